// The binding templates: members, descriptors, member and value-name tables, containers,
// optional handles, and child creation by tag or id.
#include "xmlmodel/binding.h"

#include <memory>

#include "xmlmodel/tests/test_util.h"

namespace sample {
namespace binding_test {

using kivxml::node;

class BindingTest : public SchemaTest {};

// The member table belongs to the class, not to the object, hence the comparison of addresses with
// the table of a temporary. A row leads from the tag "mode" to the id 1006 and to the class name
// "point_mode"; tag and class name may differ.
TEST_F(BindingTest, ANewStructureHasEmptySlotsAndOneTableRowPerMember) {
  point_cls p;
  EXPECT_TRUE(p.children.empty());
  EXPECT_FALSE(p.name);
  EXPECT_TRUE(p.rotation == nullptr);
  EXPECT_EQ(p.order()->size(), 13u);
  EXPECT_EQ(p.order(), point_cls().order());
  EXPECT_NE(p.order(), settings_cls().order());
  const auto& row = p.order()->row("mode");
  EXPECT_EQ(row.first, 1006);
  EXPECT_STREQ(row.second.cls->get_classname(), "point_mode");
  EXPECT_EQ(p.order()->row(1006).first, "mode");
}

TEST_F(BindingTest, GetOrCreateAppendsOneChildOnce) {
  point_cls p;
  p.name->set("a");
  // Calling the operator by name yields the raw pointer and is itself what creates the child. The
  // second call finds the slot filled and must neither append nor replace, so the two children are
  // the name and the weight, in the order of first use.
  weight_t* w = p.weight.operator->();
  EXPECT_EQ(p.weight.operator->(), w);
  ASSERT_EQ(p.children.size(), 2u);
  EXPECT_EQ(p.children[1].get(), w);
  EXPECT_EQ(w->parent, &p);
  EXPECT_EQ(p.weight(), 0.0);
  EXPECT_EQ(p.name(), "a");
}

// On a const structure the arrow cannot create the member, so it throws and names the tag.
// Indexing throws on a non-const structure as well: an absent container has no element to return,
// and making an empty one would alter the document.
TEST_F(BindingTest, ConstAccessOfAnAbsentMemberThrowsAndCreatesNothing) {
  const doc_cls doc;
  EXPECT_EQ(message_of([&] { doc.settings->order(); }), "null pointer: settings");
  EXPECT_EQ(message_of([&] { doc.name(); }), "null pointer: name");
  EXPECT_EQ(message_of([&] { doc.points[0]; }), "null pointer: points");
  doc_cls plain;
  EXPECT_EQ(message_of([&] { plain.points[0]; }), "null pointer: points");
  EXPECT_TRUE(doc.children.empty());
  EXPECT_TRUE(plain.children.empty());
}

TEST_F(BindingTest, LeafValuesComeBackInTheirOwnTypes) {
  point_cls p;
  p.position->set(umath::vek3d{1, 2, 3});
  p.mode->set(2);
  p.active->set(true);
  p.count->set(-4);
  p.quat->set(umath::vek4d{1, 2, 3, 4});
  // The extra parentheses keep the macro from taking the commas inside the braces as separators of
  // its arguments.
  EXPECT_EQ(p.position(), (umath::vek3d{1, 2, 3}));
  // The value was set as the plain number 2 but comes back as the enumeration type.
  EXPECT_EQ(p.mode(), mode_enum::active);
  EXPECT_TRUE(p.active());
  EXPECT_EQ(p.count(), -4);
  EXPECT_EQ(p.quat()[3], 4.0);
}

TEST_F(BindingTest, ContainerIndexIsRangeChecked) {
  doc_cls doc;
  // The arrow creates the container on the first pass and finds it again on the next two, so all
  // three points land in one container.
  for (int i = 0; i < 3; ++i) doc.points->gen_typed()->count->set(i);
  EXPECT_EQ(doc.points[2]->count(), 2);
  EXPECT_THROW(doc.points[3], std::out_of_range);
  // A negative index must be refused, not converted to a huge unsigned one or counted from the
  // end.
  EXPECT_THROW(doc.points[-1], std::out_of_range);
  const doc_cls& c = doc;
  EXPECT_EQ(c.points[1]->count(), 1);
  // Resetting an entry deletes the point but keeps its place, so index 1 stays in range and yields
  // null. The predicates have to allow for such holes.
  doc.points.get()->children[1].reset();
  EXPECT_EQ(doc.points[1], nullptr);
  EXPECT_FALSE(doc.points->has_name(1, "x"));
}

TEST_F(BindingTest, GenOfAContainerMemberAlwaysMakesANewOne) {
  doc_cls doc;
  doc.points->gen_typed();
  ASSERT_EQ(doc.points->children.size(), 1u);
  // Unlike the arrow, gen does not reuse the container in the slot. It deletes that one together
  // with its points, so pointers into it are invalid afterwards.
  points_t* second = doc.points.gen();
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(doc.points.get(), second);
  // The old container is deleted: the structure holds the new one alone.
  ASSERT_EQ(doc.children.size(), 1u);
  EXPECT_EQ(doc.children[0].get(), second);
  EXPECT_EQ(second->parent, &doc);
  EXPECT_TRUE(second->children.empty());
}

TEST_F(BindingTest, DescriptorsLinkAndMatchOnlyTheirOwnClass) {
  point_cls p;
  // There is one descriptor for each pair of structure class and member class, shared by all
  // objects of the structure; the object concerned is passed with each call.
  auto& d = kivxml::ptr<point_cls, name_t>::d;
  name_t a, b;
  weight_t other;
  // Empty slot: matches null and nodes of other classes, not a node of its class.
  EXPECT_TRUE(d.match(&p, nullptr));
  EXPECT_TRUE(d.match(&p, &other));
  EXPECT_FALSE(d.match(&p, &a));
  // link sets the slot and nothing else: the node is not appended to children and its ownership
  // does not change. That is why nodes on the stack can be used here.
  d.link(&p, &a);
  EXPECT_EQ(p.name.get(), &a);
  EXPECT_TRUE(d.match(&p, &a));
  EXPECT_FALSE(d.match(&p, &b));
  EXPECT_FALSE(d.match(&p, nullptr));
  EXPECT_TRUE(p.children.empty());
  // A node of another class is not ignored but empties the slot, just as null does.
  d.link(&p, &other);
  EXPECT_EQ(p.name.get(), nullptr);
  d.link(&p, &a);
  d.link(&p, nullptr);
  EXPECT_EQ(p.name.get(), nullptr);
  // A second structure class with the same member class has a descriptor of its own.
  settings_cls s;
  kivxml::ptr<settings_cls, name_t>::d.link(&s, &b);
  EXPECT_EQ(s.name.get(), &b);
  EXPECT_EQ(p.name.get(), nullptr);
}

// Here a repeated name is appended beside the first one and takes over the slot, while gen on a
// container member replaces the old node.
TEST_F(BindingTest, StructureGenByTagOrIdLinksAndAppends) {
  point_cls p;
  node* first = p.gen("name");
  node* second = p.gen(1001);
  EXPECT_EQ(p.name.get(), second);
  ASSERT_EQ(p.children.size(), 2u);
  EXPECT_EQ(p.children[0].get(), first);
  EXPECT_EQ(first->parent, &p);

  settings_cls s;
  const std::string listing = "Possible tags in 'settings' are:\n- mode\n- name\n- scale\n";
  std::string msg;
  EXPECT_EQ(stderr_of([&] { msg = message_of([&] { s.gen("colour"); }); }), listing);
  EXPECT_EQ(msg, "bad string value:structure::gen: 'settings' cannot be parent to 'colour'");
  // 1003 is the id of the weight, a registered class that is not a member of settings; being known
  // to the factory is not enough.
  EXPECT_EQ(stderr_of([&] { msg = message_of([&] { s.gen(1003); }); }), listing);
  EXPECT_EQ(msg, "bad index value:structure::gen: in 'settings': '1003'");
  EXPECT_TRUE(s.children.empty());
}

TEST_F(BindingTest, ContainersMakeChildrenOfTheirClassOnly) {
  labels_t labels;
  EXPECT_EQ(labels.get_child_index(), 1051);
  // The result has no parent and is not in children, so the caller owns it and has to delete it.
  // Nodes from gen_typed and gen belong to the container and must not be deleted by hand.
  node* loose = labels.gen_child_in_container();
  EXPECT_EQ(loose->parent, nullptr);
  EXPECT_TRUE(labels.children.empty());
  delete loose;
  label_t* typed = labels.gen_typed();
  EXPECT_EQ(labels.elem(0), typed);
  EXPECT_EQ(typed->parent, &labels);
  node* by_tag = labels.gen("label");
  EXPECT_EQ(labels.children.back().get(), by_tag);
  EXPECT_EQ(message_of([&] { labels.gen("point"); }),
            "bad string value:container::gen: element 'labels' cannot be parent of 'point'");
  EXPECT_EQ(labels.children.size(), 2u);
  EXPECT_THROW(labels.elem(2), std::out_of_range);
  EXPECT_THROW(labels.has_name(-1, "x"), std::out_of_range);
}

TEST_F(BindingTest, ContainerPredicatesAskTheElement) {
  points_t points;
  // Just the address of this variable matters, as an object id that is sure to differ from null.
  int object = 0;
  point_cls* p = points.gen_typed();
  p->name->set("left cam");
  p->dbid->set(static_cast<kivxml::object_id>(&object));
  point_cls* bare = points.gen_typed();
  EXPECT_TRUE(points.has_name(0, "left cam"));
  EXPECT_FALSE(points.has_name(0, "left ca"));
  EXPECT_FALSE(points.has_name(0, "Left cam"));
  EXPECT_TRUE(points.has_dbid(0, &object));
  // The predicates treat an absent member differently: a missing dbid counts as null and matches
  // nullptr, but a missing name does not match the empty text. Neither may create the member it
  // asks for, as the check of bare's children shows.
  EXPECT_TRUE(points.has_dbid(1, nullptr));
  EXPECT_FALSE(points.has_dbid(1, &object));
  EXPECT_FALSE(points.has_name(1, ""));
  EXPECT_TRUE(bare->children.empty());
  labels_t labels;
  labels.gen_typed()->set("x");
  // A label is a bare text without a name member, so its own value "x" does not count as a name.
  EXPECT_FALSE(labels.has_name(0, "x"));
}

TEST_F(BindingTest, OptionalHandlesThrowWhenNull) {
  kivxml::optr<point_cls> none;
  EXPECT_EQ(message_of([&] { none->order(); }), "null pointer: point");
  kivxml::optr<points_t> no_points;
  EXPECT_EQ(message_of([&] { no_points[0]; }), "null pointer: points");
  doc_cls doc;
  doc.points->gen_typed()->count->set(5);
  // The handle owns nothing; doc keeps the nodes and has to outlive it.
  kivxml::optr<points_t> points = doc.points.get();
  kivxml::optr<point_cls> first = points[0];
  EXPECT_EQ(first->count(), 5);
  EXPECT_THROW(points[1], std::out_of_range);
}

TEST_F(BindingTest, NameTables) {
  kivxml::textenum t;
  t.insert("NONE", 0);
  t.insert("UNDISTORT", 1);
  t.insert("DISTORT", 2);
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t["DISTORT"], 2);
  EXPECT_EQ(t[1], "UNDISTORT");
  EXPECT_FALSE(t.exists(3));
  EXPECT_EQ(message_of([&] { t[3]; }),
            "bad index value:textenum::operator[]: 3 is not a valid index for this textenum");
  EXPECT_EQ(message_of([&] { t["X"]; }),
            "bad string value:textenum::operator[]: 'X' is not defined for this textenum");
  // Names and numbers are looked up separately. Inserting a known name with a new number redirects
  // the name to 5 and adds no name, but the old number 0 still leads to "NONE".
  t.insert("NONE", 5);
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t["NONE"], 5);
  EXPECT_EQ(t[0], "NONE");
  EXPECT_TRUE(kivxml::textenum().empty());

  kivxml::mapper m;
  EXPECT_EQ(message_of([&] { m["x"]; }),
            "bad string value:textenum_2::operator[]: 'x' is not defined for this textenum");
  EXPECT_EQ(message_of([&] { m[7]; }),
            "bad index value:textenum_2::operator[]: 7 is not a valid index for this textenum");

  EXPECT_EQ(settings_mode_t::_tags["DISTORT"], 2);
  EXPECT_EQ(settings_mode_t::_tags[-2], "MINUS");
}

// A structure and a container whose member or element class is never registered.
using unregistered_t = kivxml::numeric_base<1201>;

struct orphan_cls final : kivxml::structure_cls<orphan_cls, 1200> {
  kivxml::ptr<orphan_cls, weight_t> weight;
  // Nothing gives this class a name or an id, so the look-up that fills the member table fails
  // with an empty name.
  kivxml::ptr<orphan_cls, unregistered_t> lost;
  orphan_cls() { members(this, &orphan_cls::weight, &orphan_cls::lost); }
};

using orphans_t = kivxml::container_base<1210, unregistered_t>;

TEST_F(BindingTest, AnUnregisteredMemberClassFailsTheFirstConstruction) {
  EXPECT_EQ(message_of([] { orphan_cls o; }), "bad string value: factory::name2index('')");
  // The registered weight precedes the lost member, yet no row of it may remain: a partly filled
  // table would pass for a complete one at the next construction.
  EXPECT_TRUE(orphan_cls::_mapper.empty());
  EXPECT_THROW(orphans_t(), kivxml::error::bad_string_value);
  EXPECT_EQ(orphans_t::_child_index, 0);
}

}  // namespace
}  // namespace sample
