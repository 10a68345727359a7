// The node model: set on every leaf kind, set_comp, initial values, leaf kinds, consistency,
// the two equalities and the order of deletion.
#include "xmlmodel/node.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "numerics/umath_error.h"
#include "xmlmodel/tests/test_util.h"

namespace sample {
namespace node_test {

using kivxml::node;

// Common start of the messages for refused calls. The tests append the tag, the overload and a
// newline, as in "count::set(bool)\n", so that the whole output is compared and not just a part of
// it.
const std::string illegal = "kivxml::node: missing implementation or illegal call: ";

// One row of the set table. make returns a new node that the loop takes over; call works through
// node&, so the overload is picked from those of the base class, whatever the leaf kind; check
// then looks at the stored value.
struct set_case {
  const char* what;
  std::function<node*()> make;
  std::function<void(node&)> call;
  std::string expected_stderr;
  std::function<void(const node&)> check;
};

// Casts a reference, so a node of another class throws std::bad_cast instead of giving a null
// pointer that the checks would have to test.
template <typename T>
const T& as(const node& n) {
  return dynamic_cast<const T&>(n);
}

class NodeTest : public SchemaTest {};

// A refused call must report itself and leave the old value alone. Rows that start from a value of
// their own show this: count holds 7, gets set(true), and must still hold 7, not 1.
TEST_F(NodeTest, SetStoresTheAcceptedKindAndReportsEveryOtherCall) {
  // Lends its address to the object id row; the id is compared as a pointer, and the int behind it
  // is not read.
  int object = 0;
  // The C string rows guard the choice of overload: C++ prefers the built-in conversion from const
  // char* to bool over the one to std::string, so without care "1.5" would arrive as true. The
  // numeric row expects the std::string overload in the message, and the text row expects the
  // characters themselves.
  const set_case cases[] = {
      {"boolean int 5", [] { return new active_t; }, [](node& n) { n.set(5); }, "",
       [](const node& n) { EXPECT_TRUE(as<active_t>(n).value); }},
      {"boolean int 0", [] { return (new active_t)->set(true); }, [](node& n) { n.set(0); }, "",
       [](const node& n) { EXPECT_FALSE(as<active_t>(n).value); }},
      {"boolean double", [] { return new active_t; }, [](node& n) { n.set(1.0); },
       illegal + "active::set(double)\n", [](const node& n) { EXPECT_FALSE(as<active_t>(n).value); }},
      {"integer bool", [] { return (new count_t)->set(7); }, [](node& n) { n.set(true); },
       illegal + "count::set(bool)\n", [](const node& n) { EXPECT_EQ(as<count_t>(n).value, 7); }},
      {"integer object id", [] { return new count_t; }, [](node& n) { n.set(kivxml::object_id{}); },
       illegal + "count::set(void*)\n", [](const node&) {}},
      {"numeric C string", [] { return (new weight_t)->set(3.0); }, [](node& n) { n.set("1.5"); },
       illegal + "weight::set(const std::string&)\n",
       [](const node& n) { EXPECT_EQ(as<weight_t>(n).value, 3.0); }},
      {"numeric double", [] { return new weight_t; }, [](node& n) { n.set(2.5); }, "",
       [](const node& n) { EXPECT_EQ(as<weight_t>(n).value, 2.5); }},
      {"text C string", [] { return new name_t; }, [](node& n) { n.set("1.5"); }, "",
       [](const node& n) { EXPECT_EQ(as<name_t>(n).value, "1.5"); }},
      {"text int", [] { return new name_t; }, [](node& n) { n.set(3); },
       illegal + "name::set(int)\n", [](const node& n) { EXPECT_EQ(as<name_t>(n).value, ""); }},
      {"enumeration unnamed", [] { return new mode_t; }, [](node& n) { n.set(-7); }, "",
       [](const node& n) { EXPECT_EQ(as<mode_t>(n).value, -7); }},
      {"pointer object id", [] { return new dbid_t; },
       [&object](node& n) { n.set(static_cast<kivxml::object_id>(&object)); }, "",
       [&object](const node& n) { EXPECT_EQ(as<dbid_t>(n).value, &object); }},
      {"vec2d", [] { return new uv_t; }, [](node& n) { n.set(umath::vek2d{1, 2}); }, "",
       [](const node& n) {
         EXPECT_EQ(as<uv_t>(n).value[0], 1);
         EXPECT_EQ(as<uv_t>(n).value[1], 2);
       }},
      {"vec3d", [] { return new position_t; }, [](node& n) { n.set(umath::vek3d{1, 2, 3}); }, "",
       [](const node& n) { EXPECT_EQ(as<position_t>(n).value[2], 3); }},
      {"vec4d", [] { return new quat_t; }, [](node& n) { n.set(umath::vek4d{1, 2, 3, 4}); }, "",
       [](const node& n) { EXPECT_EQ(as<quat_t>(n).value[3], 4); }},
      {"vec8d with vek3d", [] { return new coeffs_t; }, [](node& n) { n.set(umath::vek3d{1, 2, 3}); },
       illegal + "coeffs::set(const umath::vek3d&)\n",
       [](const node& n) { EXPECT_EQ(as<coeffs_t>(n).value[0], 0); }},
      {"vecnd with vek3d", [] { return new samples_t; },
       [](node& n) { n.set(umath::vek3d{1, 2, 3}); }, illegal + "samples::set(const umath::vek3d&)\n",
       [](const node& n) { EXPECT_EQ(as<samples_t>(n).value.size(), 0); }},
      {"vec4d with mat3d", [] { return new quat_t; }, [](node& n) { n.set(umath::mat3d{}); },
       illegal + "quat::set(const umath::mat3d&)\n", [](const node&) {}},
      {"mat3d with vek2d", [] { return new rotation_t; }, [](node& n) { n.set(umath::vek2d{}); },
       illegal + "rotation::set(const umath::vek2d&)\n", [](const node&) {}},
      {"mat3d row-major", [] { return new rotation_t; },
       [](node& n) {
         umath::mat3d m;
         // Gives each element its own index, so that a transposed copy would show: row 1, column 2
         // holds 5, while row 2, column 1 holds 7.
         for (int i = 0; i < 9; ++i) m.m[i] = i;
         n.set(m);
       },
       "",
       [](const node& n) {
         EXPECT_EQ(as<rotation_t>(n).value[1 * 3 + 2], 5);  // (row 1, column 2)
       }},
      {"structure double", [] { return new point_cls; }, [](node& n) { n.set(1.0); },
       illegal + "point::set(double)\n", [](const node&) {}},
      {"container string", [] { return new points_t; }, [](node& n) { n.set(std::string("x")); },
       illegal + "points::set(const std::string&)\n", [](const node&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes over the raw pointer from make, so the node is freed at the end of the pass. Some rows
    // hand over the result of set, which is the node itself.
    std::unique_ptr<node> n(c.make());
    node* returned = nullptr;
    // An accepted call has the empty string as its expected output, so the same comparison also
    // proves that it prints nothing.
    EXPECT_EQ(stderr_of([&] {
                c.call(*n);
                returned = n.get();
              }),
              c.expected_stderr);
    c.check(*n);
    // returned is assigned after the call, so a null here would mean that the call did not come
    // back normally.
    EXPECT_EQ(returned, n.get());
  }
}

// A refused call returns the node just as an accepted one does. The table above depends on the
// returned pointer in rows such as (new count_t)->set(7).
TEST_F(NodeTest, SetReturnsTheNode) {
  weight_t w;
  EXPECT_EQ(w.set(1.0), &w);
  count_t c;
  // The inner expectation runs while stderr is captured, so one call is tested both for its result
  // and for its message.
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(c.set(true), &c); }), illegal + "count::set(bool)\n");
}

TEST_F(NodeTest, SetCompChecksRowAndColumn) {
  rotation_t m;
  // Row 2, column 2 of a 3 by 3 matrix lands at 2 * 3 + 2 = 8, the last element.
  m.set_comp(2, 2, 9.0);
  EXPECT_EQ(m.value[8], 9.0);
  // Each pair has one index just outside 0 to 2 and the other inside, so both bounds of row and
  // column are tested apart. A test of the flat position alone would not do: {0, 3} gives 0 * 3 +
  // 3 = 3, which lies inside the array but belongs to row 1.
  const int bad[][2] = {{3, 0}, {0, 3}, {-1, 0}, {0, -1}};
  for (const auto& rc : bad) {
    try {
      m.set_comp(rc[0], rc[1], 1.0);
      ADD_FAILURE() << rc[0] << "," << rc[1];
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "kivxml::array2d::set_comp");
    }
  }
  // The refused calls must not have written before they threw; element 8 is left out because it
  // holds the 9.0 from above.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m.value[i], 0.0);

  position_t v;
  v.set_comp(2, 1.0);
  EXPECT_EQ(v.value[2], 1.0);
  EXPECT_THROW(v.set_comp(3, 1.0), std::out_of_range);
  EXPECT_THROW(v.set_comp(-1, 1.0), std::out_of_range);

  samples_t s;
  // For a run-time array the limit is its present size. With two entries, index 1 is the last one
  // accepted, and index 2 throws instead of making the array longer.
  s.value = umath::vektor_rt<double>{1, 2};
  s.set_comp(1, 5.0);
  EXPECT_EQ(s.value[1], 5.0);
  EXPECT_THROW(s.set_comp(2, 1.0), std::out_of_range);
  EXPECT_THROW(s.set_comp(-1, 1.0), std::out_of_range);
}

TEST_F(NodeTest, NewNodesHoldZerosAndNothing) {
  EXPECT_EQ(weight_t().value, 0.0);
  EXPECT_EQ(count_t().value, 0);
  EXPECT_FALSE(active_t().value);
  EXPECT_EQ(dbid_t().value, nullptr);
  EXPECT_EQ(name_t().value, "");
  EXPECT_EQ(mode_t().value, 0);
  const position_t v;
  EXPECT_EQ(v.get(), (umath::vek3d{0, 0, 0}));
  EXPECT_EQ(samples_t().value.size(), 0);
  const rotation_t m;
  for (double x : m.value) EXPECT_EQ(x, 0.0);
  point_cls p;
  EXPECT_TRUE(p.children.empty());
  // get() looks at the slot without filling it. Using -> on an empty slot creates the child, as
  // the other tests do with name->set, so a check for absence has to go through get().
  EXPECT_EQ(p.name.get(), nullptr);
  EXPECT_EQ(p.parent, nullptr);
}

TEST_F(NodeTest, LeafTypesAndChildren) {
  // The type string also tells leaves from inner nodes: the loop expects can_have_children() to be
  // true exactly for the rows with the "not a leaf" text, here the structure and the container.
  const std::pair<std::unique_ptr<node>, const char*> kinds[] = {
      {std::make_unique<weight_t>(), "numeric"},   {std::make_unique<count_t>(), "integer"},
      {std::make_unique<active_t>(), "boolean"},   {std::make_unique<dbid_t>(), "pointer"},
      {std::make_unique<name_t>(), "text"},        {std::make_unique<mode_t>(), "enumeration"},
      {std::make_unique<uv_t>(), "vec2d"},         {std::make_unique<position_t>(), "vec3d"},
      {std::make_unique<quat_t>(), "vec4d"},       {std::make_unique<coeffs_t>(), "vec8d"},
      {std::make_unique<samples_t>(), "vecnd"},    {std::make_unique<faces_t>(), "vecni"},
      {std::make_unique<rotation_t>(), "mat3d"},   {std::make_unique<point_cls>(), "<error: not a leaf>"},
      {std::make_unique<points_t>(), "<error: not a leaf>"},
  };
  for (const auto& [n, type] : kinds) {
    EXPECT_STREQ(n->leaf_type(), type);
    EXPECT_EQ(n->can_have_children(), std::string(type) == "<error: not a leaf>") << type;
  }
  // The qualified call bypasses the override in point_cls and tests the default of the base class.
  EXPECT_FALSE(point_cls().node::has_name("x"));
  // A leaf answers false even for a null id, whereas point_cls::has_dbid answers true for null.
  // Code that searches by id must not expect the two to agree.
  EXPECT_FALSE(weight_t().has_dbid(nullptr));
}

// The defaults print a message and return; they do not throw. gen on a leaf gives nullptr, so a
// caller has to test the result before using it.
TEST_F(NodeTest, DefaultGenAndPcdataReportAMissingImplementation) {
  weight_t w;
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(w.gen("x"), nullptr); }), illegal + "gen(...)\n");
  point_cls p;
  EXPECT_EQ(stderr_of([&] { p.pcdata("x"); }), illegal + "pcdata(const std::string&)\n");
}

// ---- consistency ---------------------------------------------------------------------------

std::string failure_of(const node& root) {
  // Null is the parent a root is expected to have. The result is the text of the library's error,
  // or an empty string for a consistent tree; exceptions of other types pass through and fail the
  // test.
  try {
    root.is_consistent(nullptr);
  } catch (const kivxml::error::base& e) {
    return e.what();
  }
  return "";
}

TEST_F(NodeTest, ConsistencyTestsParentsMembersAndChildren) {
  // A structure whose class has members but no children fails the first pass.
  settings_cls empty;
  EXPECT_EQ(failure_of(empty), "inconsistency: in structure of tag [1] settings");

  // One member held, the others empty: consistent.
  settings_cls one;
  one.scale->set(2.0);
  EXPECT_EQ(failure_of(one), "");

  // A child that no slot holds and that is of a member's class fails the second pass.
  settings_cls twice;
  twice.mode->set(1);
  twice.scale->set(1.0);
  twice.name->set("a");
  // Adds a second child of tag name next to the one made through the slot. There is one slot for
  // two such children, so one of them is left without a slot. The number in brackets in the
  // message tells which pass failed.
  twice.gen("name");
  EXPECT_EQ(failure_of(twice), "inconsistency: in structure of tag [2] settings");

  // A wrong parent pointer, found on the way down.
  doc_cls doc;
  doc.name->set("d");
  point_cls* p = doc.points->gen_typed();
  p->weight->set(1.0);
  // The tree must pass before it is damaged, so that the failures below come from the changed
  // parent pointers alone.
  EXPECT_EQ(failure_of(doc), "");
  p->weight.get()->parent = &doc;
  EXPECT_EQ(failure_of(doc), "bad parent pointer: in structure of tag weight");
  // Each pointer is put right before the next is broken, since the check throws at its first
  // finding. The three changes cover a leaf, a structure and a container, and the last has a
  // wording of its own.
  p->weight.get()->parent = p;
  p->parent = nullptr;
  EXPECT_EQ(failure_of(doc), "bad parent pointer: in structure of tag point");
  p->parent = doc.points.get();
  doc.points.get()->parent = nullptr;
  EXPECT_EQ(failure_of(doc), "bad parent pointer: in container of tag points");

  // A root passes the parent test with a null parent, a child does not.
  weight_t w;
  // The argument is the parent that the node should have, not a place to start from: the same leaf
  // passes with null and fails with &doc, because its parent is null.
  EXPECT_NO_THROW(w.is_consistent(nullptr));
  EXPECT_THROW(w.is_consistent(&doc), kivxml::error::bad_parent_pointer);
}

// ---- equality ------------------------------------------------------------------------------

// Leaf classes of their own: a numeric and an integer sharing one tag.
using shared_numeric = kivxml::numeric_base<1101>;
using shared_integer = kivxml::integer_base<1102>;

TEST_F(NodeTest, EqualFormComparesTagsAndShapesAndEqualValuesTheValues) {
  // Gives the two classes different names but the same tag, which is what the comparison of n and
  // i below needs: their form can then be equal although their kinds differ.
  kivxml::cls_obj<shared_numeric>("shared_numeric", "shared");
  kivxml::cls_obj<shared_integer>("shared_integer", "shared");

  weight_t a, b;
  a.set(1.0);
  b.set(2.0);
  EXPECT_TRUE(a.equal_form(&b));
  EXPECT_FALSE(a.equal_values(&b));
  b.set(1.0);
  EXPECT_TRUE(a.equal_values(&b));
  // Values compare as floating-point numbers, not as bits. Zeros of either sign are equal, and a
  // NaN differs even from itself, so a tree that holds one is not equal to itself by value.
  a.set(-0.0);
  b.set(0.0);
  EXPECT_TRUE(a.equal_values(&b));
  a.set(std::nan(""));
  EXPECT_FALSE(a.equal_values(&a));
  EXPECT_FALSE(a.equal_form(nullptr));

  shared_numeric n;
  shared_integer i;
  EXPECT_TRUE(n.equal_form(&i));
  // Both nodes hold zero and have the same tag, yet the values count as different because one leaf
  // is numeric and the other integer.
  EXPECT_FALSE(n.equal_values(&i));
  EXPECT_FALSE(n.equal_form(&a));  // other tag

  points_t points;
  labels_t labels;
  // The containers have different tags, points and labels, and still match: neither has children,
  // and the tag that separates the leaves above does not separate them. A container against a leaf
  // fails even so.
  EXPECT_TRUE(points.equal_form(&labels));
  EXPECT_TRUE(points.equal_values(&labels));
  EXPECT_FALSE(points.equal_form(&a));

  uv_t uv;
  quat_t quat;
  EXPECT_FALSE(uv.equal_form(&quat));
  uv_t uv2;
  // Changes the second component alone, so a comparison that stopped after the first would wrongly
  // find the two equal.
  uv2.set(umath::vek2d{0, 1});
  EXPECT_TRUE(uv.equal_form(&uv2));
  EXPECT_FALSE(uv.equal_values(&uv2));
}

// The length of a run-time array is not part of the form, so arrays of two and three entries have
// equal form. Comparing their values then throws umath::incompatible, and a caller of equal_values
// has to expect that as well as a plain false.
TEST_F(NodeTest, RunTimeArraysCompareAsRunTimeVectors) {
  samples_t two, three, empty, zero_one;
  two.value = umath::vektor_rt<double>{1, 2};
  three.value = umath::vektor_rt<double>{1, 2, 3};
  zero_one.value = umath::vektor_rt<double>{0, 1};
  EXPECT_TRUE(two.equal_form(&three));
  EXPECT_THROW(two.equal_values(&three), umath::incompatible);
  // An empty array is the exception to the rule on lengths: against {0, 1} the answer is false,
  // with no exception.
  EXPECT_FALSE(empty.equal_values(&zero_one));
  EXPECT_TRUE(empty.equal_values(&empty));
  faces_t faces;
  EXPECT_FALSE(two.equal_form(&faces));
}

TEST_F(NodeTest, InnerNodesCompareChildByChild) {
  // Builds a doc with two children, the name and the points container, the latter with one point
  // whose weight is w. Trees from different w thus differ in a single value three levels down.
  auto make = [](double w) {
    auto d = std::make_unique<doc_cls>();
    d->name->set("d");
    d->points->gen_typed()->weight->set(w);
    return d;
  };
  auto x = make(1.0), y = make(1.0), z = make(2.0);
  EXPECT_TRUE(x->equal_form(z.get()));
  EXPECT_TRUE(x->equal_values(y.get()));
  EXPECT_FALSE(x->equal_values(z.get()));
  // Adds a second, empty point to y. The first points still match, but the child counts of the
  // containers are now 1 and 2, and that makes both comparisons false.
  y->points->gen_typed();
  EXPECT_FALSE(x->equal_form(y.get()));
  EXPECT_FALSE(x->equal_values(y.get()));
  settings_cls s;
  EXPECT_FALSE(x->equal_form(&s));  // other child count
  EXPECT_FALSE(x->equal_form(x->points.get()));
}

// ---- deletion ------------------------------------------------------------------------------

std::vector<double> deleted;

// Writes down its value as it is destroyed, which makes the order of deletion visible. It works
// through a node pointer because the destructor overrides a virtual one.
struct tracked : weight_t {
  ~tracked() override { deleted.push_back(value); }
};

TEST_F(NodeTest, DeletingARootDeletesEachSubtreeBeforeTheNextSibling) {
  // The list is global and would keep the entries of an earlier run when the test is repeated in
  // one process.
  deleted.clear();
  auto* d = new doc_cls;
  // Adds a tracked leaf by hand, since gen makes nodes of the registered classes. For that reason
  // it must set the parent itself; the list takes over the new node, and deleting the root frees
  // it.
  auto add = [](kivxml::child_list& list, node* parent, double v) {
    auto* t = new tracked;
    t->value = v;
    t->parent = parent;
    list.emplace_back(t);
  };
  add(d->children, d, 1);
  // The operator is spelled out to get the plain pointer. On the empty slot it creates the labels
  // node, which thereby becomes the child of d between the leaves 1 and 4.
  labels_t* labels = d->labels.operator->();
  add(labels->children, labels, 2);
  add(labels->children, labels, 3);
  add(d->children, d, 4);
  delete d;
  // The children of d are 1, labels with 2 and 3, and 4. Finishing labels before its next sibling
  // gives 1, 2, 3, 4; going level by level would give 1, 4, 2, 3.
  EXPECT_EQ(deleted, (std::vector<double>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace sample
