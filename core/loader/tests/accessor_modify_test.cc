// Selector lookup, modifiers and their dry runs on one small project.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/loader/accessor.h"
#include "core/loader/tests/project_text.h"
#include "xmlmodel/error.h"
#include "xmlmodel/reader.h"

namespace accessor_modify_test {

using loader_test::id;
using loader_test::read_project;

constexpr double kTight = 1e-12;

std::string vertex_xml(int dbid, double px, double py) {
  std::ostringstream os;
  // The id is written in hexadecimal because the reader takes it so: 0x41 becomes the text 41.
  // Everything but id and position is the same for each vertex.
  os << "<vertex><dbid>" << std::hex << dbid << std::dec << "</dbid><px>" << px << "</px><py>"
     << py << "</py><t1x>-1</t1x><t1y>0</t1y><t2x>1</t2x><t2y>0</t2y><mode>LINEAR</mode>"
     << "<fixed>false</fixed><selected>false</selected></vertex>";
  return os.str();
}

// Camera 0x10 starts at frame 1001; point 0x30 is tracked in it from frame index 10 on and
// is also the key of a position constraint; curve 0x40 holds vertices 0x41 and 0x42.
std::string project_xml() {
  // The tests depend on these numbers. The point's segments cover frame indices 0 to 1 and 10 to
  // 13, so 12 is the frame with a position_2d and 14 is the first one past the end. The matrix is
  // the identity, which makes a write to the wrong component visible, and values_cm has three
  // entries, so its row 3 is out of range.
  return R"(<project><misc><grid_size>1</grid_size></misc>
<cameras><camera><dbid>10</dbid><name>cam0</name><dbid_lens>50</dbid_lens><type>SEQUENCE</type>
  <index>0</index><frame_range><enabled>false</enabled><a>1001</a><b>1024</b></frame_range>
  <focal><mode>STATIC</mode><value_cm>3.5</value_cm><values_cm>1 2 3</values_cm>
    <curve><dbid>40</dbid><name>zoom</name><f_default>7</f_default><vertices>)" +
         vertex_xml(0x41, 1, 2) + vertex_xml(0x42, 3, 4) + R"(</vertices></curve></focal>
  <sync><mode>SYNC_PRIMARY</mode></sync></camera></cameras>
<pgroups><pgroup><dbid>20</dbid>
  <cameras><camera><dbid_camera>10</dbid_camera><frames><frame>
    <rotation_3d>1 0 0 0 1 0 0 0 1</rotation_3d></frame></frames></camera></cameras>
  <points><point><dbid>30</dbid><name>p30</name><weighting_mode>WEIGHTING_STATIC</weighting_mode>
    <weight>0.5</weight><position_3d>1 2 3</position_3d>
    <cameras><camera><dbid_camera>10</dbid_camera><segments>
      <segment><start_index>0</start_index><frames><frame/><frame/></frames></segment>
      <segment><start_index>10</start_index><frames><frame/><frame/>
        <frame><position_2d>0.5 0.25</position_2d></frame><frame/></frames></segment>
    </segments></camera></cameras>
    <mocap><frames><frame/><frame/><frame/></frames></mocap></point></points>
  <constraints><position_constraints>
    <position_constraint><dbid_point>30</dbid_point></position_constraint>
  </position_constraints></constraints>
</pgroup></pgroups>
<lenses><lens><dbid>50</dbid><index>0</index><focal_length_cm>2.8</focal_length_cm>
  <focus_distance_cm>120</focus_distance_cm></lens></lenses>
</project>)";
}

std::unique_ptr<mrv4xml::modifier_cls> read_modifier(const std::string& pars) {
  loader_test::register_once();
  std::istringstream in("<modifier><pars>" + pars + "</pars></modifier>");
  // The node stays owned here until the cast has succeeded, so a root of another kind is deleted
  // on the early return. It is released only afterwards, which keeps two pointers from owning the
  // same node.
  std::unique_ptr<kivxml::node> n(kivxml::read_xml(in));
  auto* m = kivxml::node_cast<mrv4xml::modifier_cls>(n.get());
  if (m == nullptr) return nullptr;
  n.release();
  return std::unique_ptr<mrv4xml::modifier_cls>(m);
}

// One parameter entry; empty parts are left out.
std::string par(const std::string& selector, const std::string& atomic,
                const std::string& extra = "", const std::string& name = "n") {
  // The extra text lands beside the atomic element, not inside it; at_row, at_col and curve are
  // given that way. An empty atomic drops the element altogether, which makes the entry a curve
  // entry. The default name n is what the dry run messages print as "parameter n".
  std::string s = "<par><selector>" + selector + "</selector>";
  if (!name.empty()) s += "<name>" + name + "</name>";
  if (!atomic.empty()) s += "<atomic>" + atomic + "</atomic>";
  return s + extra + "</par>";
}

struct fixture {
  fixture() : p(read_project(project_xml())) {
    // A fatal assertion cannot be used in a constructor, so a failed read leaves p null and the
    // accessor unbound. The helpers below dereference p without a check.
    if (p != nullptr) a.init(p.get());
  }
  mrv4xml::camera_cls* camera() const { return p->cameras[0]; }
  mrv4xml::point_cls* point() const { return p->pgroups[0]->points[0]; }
  // The frame index is relative to the segment: segment 1 starts at 10, so (1, 2) is the point's
  // frame 12.
  mrv4xml::frame_in_point_cls* segment_frame(int s, int f) const {
    return point()->cameras_in_point[0]->segments_in_point[s]->frames_in_point[f];
  }
  // The accessor is bound to this project by raw pointer. Members are destroyed in reverse order,
  // so keep p declared before a: the accessor then goes first, while the project still exists.
  std::unique_ptr<mrv4xml::project_cls> p;
  mrv4xml::accessor a;
};

// Comparing this text before and after a call shows a change in any part of the project that gets
// written, without naming the nodes.
std::string bytes_of(const kivxml::node& n) {
  std::ostringstream os;
  n.write(os, true);
  return os.str();
}

// ---- Selectors -----------------------------------------------------------------------------

TEST(Selectors, NameTheirNodes) {
  fixture fx;
  ASSERT_NE(fx.p, nullptr);
  struct row {
    const char* name;
    const char* selector;
    // A function and not a pointer, since the nodes differ from one fixture to the next and are
    // known only once the project has been read.
    std::function<kivxml::node*(const fixture&)> expected;
  };
  // A selector that leads nowhere gives null, not an exception. Id 0x30 occurs twice, as the point
  // and as the constraint's key, and the point wins. The frames alias takes an index across all
  // segments, while frame takes a number counted from the camera's first frame, 1001; in the mocap
  // row 1003 - 1001 = 2. One part too many after a leaf still yields the leaf.
  const row rows[] = {
      {"root", "project", [](const fixture& f) { return f.p.get(); }},
      {"misc below root", "project.misc", [](const fixture& f) { return f.p->misc.get(); }},
      {"first tag must be the start's", "misc", [](const fixture&) { return nullptr; }},
      {"empty selector", "", [](const fixture&) { return nullptr; }},
      {"camera id then tag", "@0x10.focal", [](const fixture& f) { return f.camera()->focal.get(); }},
      {"point before constraint", "@0x30", [](const fixture& f) { return f.point(); }},
      {"index beyond container", "project.cameras.7", [](const fixture&) { return nullptr; }},
      {"quoted name", "project.cameras.\"cam0\"", [](const fixture& f) { return f.camera(); }},
      {"id in container", "@0x20.points.@0x30", [](const fixture& f) { return f.point(); }},
      {"vertex id", "@0x42",
       [](const fixture& f) { return f.camera()->focal->curve->vertices[1]; }},
      {"frames alias", "@0x30.cameras.0.frames.12",
       [](const fixture& f) { return f.segment_frame(1, 2); }},
      // Frame number 1013 of a camera starting at 1001 is frame index 12.
      {"frame alias", "@0x30.cameras.0.frame.1013",
       [](const fixture& f) { return f.segment_frame(1, 2); }},
      {"frames alias then leaf", "@0x30.cameras.0.frames.12.position_2d",
       [](const fixture& f) { return f.segment_frame(1, 2)->position_2d.get(); }},
      {"frame not tracked", "@0x30.cameras.0.frames.14", [](const fixture&) { return nullptr; }},
      {"frame alias elsewhere", "@0x30.mocap.frame.1003",
       [](const fixture& f) { return f.point()->mocap_in_point->frames_in_mocap[2]; }},
      {"frame alias on a camera", "@0x10.frame.1001", [](const fixture&) { return nullptr; }},
      {"leaf and one more", "@0x10.focal.value_cm.x",
       [](const fixture& f) { return f.camera()->focal->value_cm.get(); }},
      {"unknown id", "@0x99", [](const fixture&) { return nullptr; }},
  };
  // Addresses are compared, so a row passes only for the very node, not for one with equal
  // content.
  for (const row& r : rows)
    EXPECT_EQ(fx.a.find(r.selector), r.expected(fx)) << r.name;
}

TEST(Selectors, TypedFormChecksTheKind) {
  fixture fx;
  kivxml::numeric* num = nullptr;
  kivxml::text* txt = nullptr;
  // The name is a text, so the numeric form must give null even though the selector itself finds a
  // node.
  fx.a.find("@0x30.name", num);
  fx.a.find("@0x30.name", txt);
  EXPECT_EQ(num, nullptr);
  EXPECT_EQ(txt, fx.point()->name.get());
  mrv4xml::curve_cls* c = nullptr;
  fx.a.find("@0x40", c);
  EXPECT_EQ(c, fx.camera()->focal->curve.get());
}

TEST(Selectors, Failures) {
  fixture fx;
  EXPECT_THROW(fx.a.find(nullptr, ""), mrv4xml::error::null_pointer);
  // The parts are @0x10, focal, value_cm, x and y, with indices 0 to 4. Past the leaf at index 2
  // one more part is accepted only as the last one; here x has index 3 while the last index is 4.
  // The table above has the accepted case, which ends at x.
  EXPECT_THROW(fx.a.find("@0x10.focal.value_cm.x.y"), mrv4xml::error::implementation);
  // Malformed selectors throw, unlike an unknown id, which gives null. The oversized id is tried
  // alone, as the first part and inside a container, since a selector can hold an id in each of
  // these places.
  for (const char* s : {"@0x10000000000000000", "@0x10000000000000000.focal",
                        "@0x20.points.@0x10000000000000000", "@0x10.#"})
    EXPECT_THROW(fx.a.find(s), kivxml::error::expected_character) << s;
  try {
    fx.a.find("@0x10.focal.value_cm.x.y");
  } catch (const mrv4xml::error::implementation& e) {
    EXPECT_STREQ(e.what(),
                 "implementation, value_cm: assertion failed: i != sel.size() - 1: i is 3, "
                 "sel.size() - 1 is 4");
  }
}

// ---- Modify --------------------------------------------------------------------------------

struct outcome {
  const char* error;  // the expected text, or null for success
  // Called after a failure as well, so it can show what an aborted run left behind. It may be
  // null.
  std::function<void(const fixture&, const std::string&)> check;
};

void run_modify(const char* name, const std::string& pars, const outcome& o) {
  // Each row gets its own project, so one row's writes cannot reach the next.
  fixture fx;
  auto m = read_modifier(pars);
  // This leaves run_modify only; the caller's loop goes on with the next row.
  ASSERT_NE(m, nullptr) << name;
  try {
    fx.a.modify(*m);
    EXPECT_EQ(o.error, nullptr) << name << ": no failure";
  } catch (const std::exception& e) {
    if (o.error == nullptr)
      ADD_FAILURE() << name << ": " << e.what();
    else
      EXPECT_STREQ(e.what(), o.error) << name;
  }
  if (o.check) o.check(fx, name);
}

TEST(Modify, EntryKinds) {
  const std::string rot = "@0x20.cameras.0.frames.0.rotation_3d";
  struct row {
    const char* name;
    std::string pars;
    outcome o;
  };
  // The order of the checks shows in the rows. A boolean in the atomic decides which kind of node
  // is looked for, before any number. An entry with at_row needs a d value, and that is checked
  // before the lookup: the row with @0x99 reports the value, not the unknown id. The empty atomic
  // is spelled out by hand because par would leave it out.
  const row rows[] = {
      {"matrix component", par(rot, "<d>5</d>", "<at_row>2</at_row><at_col>1</at_col>"),
       {nullptr,
        [](const fixture& f, const std::string& n) {
          auto* r = f.p->pgroups[0]->cameras_in_pgroup[0]->frames_in_pgroup[0]->rotation_3d.get();
          // Storage is by rows: row 2, column 1 is 2 * 3 + 1 = 7. With row and column swapped the
          // write would hit 1 * 3 + 2 = 5, which must still be 0.
          EXPECT_EQ(r->value[7], 5.0) << n;
          EXPECT_EQ(r->value[5], 0.0) << n;
        }}},
      {"matrix row out of range, earlier entries stay",
       par("project.misc.grid_size", "<d>2.5</d>") + par("@0x10.focal.value_cm", "<d>4</d>") +
           par(rot, "<d>5</d>", "<at_row>3</at_row><at_col>1</at_col>") +
           par("@0x10.focal.value_cm", "<d>9</d>"),
       {"kivxml::array2d::set_comp",
        [](const fixture& f, const std::string& n) {
          // Entries are applied in order, with no rollback. The first two have been written, the
          // third throws, and the fourth is not reached, so value_cm is 4 and not 9.
          EXPECT_EQ(f.p->misc->grid_size(), 2.5) << n;
          EXPECT_EQ(f.camera()->focal->value_cm(), 4.0) << n;
        }}},
      {"boolean before numeric", par("@0x10.frame_range.enabled", "<d>3</d><b>true</b>"),
       {nullptr,
        [](const fixture& f, const std::string& n) {
          EXPECT_TRUE(f.camera()->frame_range->enabled()) << n;
        }}},
      {"boolean decides the kind", par("@0x10.focal.value_cm", "<d>3</d><b>true</b>"),
       {"object not found: in accessor::modify, while locating a boolean element.", nullptr}},
      {"numeric on an integer", par("@0x10.frame_range.a", "<d>3</d>"),
       {"object not found: in accessor::modify, while locating a numeric element.",
        [](const fixture& f, const std::string& n) {
          // A d value is not converted for an integer node; the lookup by kind fails before
          // anything is written.
          EXPECT_EQ(f.camera()->frame_range->a(), 1001) << n;
        }}},
      {"at_col alone is a whole value", par("@0x10.focal.value_cm", "<d>6</d>", "<at_col>1</at_col>"),
       {nullptr,
        [](const fixture& f, const std::string& n) {
          // Only at_row selects a component, so at_col without it is ignored and the whole value
          // is replaced.
          EXPECT_EQ(f.camera()->focal->value_cm(), 6.0) << n;
        }}},
      {"vector component", par("@0x30.cameras.0.frames.12.position_2d", "<d>-1</d>", "<at_row>1</at_row>"),
       {nullptr,
        [](const fixture& f, const std::string& n) {
          auto* v = f.segment_frame(1, 2)->position_2d.get();
          EXPECT_EQ(v->value[0], 0.5) << n;
          EXPECT_EQ(v->value[1], -1.0) << n;
        }}},
      {"vector index out of range", par("@0x30.position_3d", "<d>1</d>", "<at_row>3</at_row>"),
       {"kivxml::array1d::set_comp", nullptr}},
      {"run-time vector index out of range",
       par("@0x10.focal.values_cm", "<d>1</d>", "<at_row>3</at_row>"),
       {"kivxml::array1d_rt::set_comp", nullptr}},
      {"vector component on a matrix", par(rot, "<d>1</d>", "<at_row>0</at_row>"),
       {"object not found: in accessor::modify.", nullptr}},
      {"component without value_d", par("@0x99", "<i>1</i>", "<at_row>0</at_row>"),
       {"object not found: accessor::modify: value element has no value.", nullptr}},
      {"run-time vector takes the new length", par("@0x10.focal.values_cm", "<vnd>5 4 3 2 1</vnd>"),
       {nullptr,
        [](const fixture& f, const std::string& n) {
          const auto& v = f.camera()->focal->values_cm.get()->value;
          // The vector had three entries. The length must be asserted first, because the loop
          // reads up to index 4.
          ASSERT_EQ(v.size(), 5) << n;
          for (int k = 0; k < 5; ++k) EXPECT_EQ(v[k], 5.0 - k) << n;
        }}},
      {"no value", "<par><selector>@0x10.focal.value_cm</selector><atomic/></par>",
       {"object not found: accessor::modify: value element has no value "
        "(b,d,i,s,p,v2d,v3d,v4d,v8d,vnd,m3d).",
        nullptr}},
      {"entry without selector", "<par><atomic><d>1</d></atomic></par>",
       {"null pointer: selector", nullptr}},
  };
  for (const row& r : rows) run_modify(r.name, r.pars, r.o);
}

TEST(Modify, WithoutParameterContainer) {
  fixture fx;
  loader_test::register_once();
  // Built directly, this modifier has no pars child at all, whereas read_modifier always writes
  // one, even if empty.
  mrv4xml::modifier_cls m;
  try {
    fx.a.modify(m);
    ADD_FAILURE() << "no failure";
  } catch (const kivxml::error::null_pointer& e) {
    EXPECT_STREQ(e.what(), "null pointer: pars_in_mod");
  }
}

// The curve takes exactly the entry's three vertices; its own members stay. Afterwards the
// removed vertex ids name nothing and the new ones their new nodes, in the same modifier.
TEST(Modify, CurveEntryRefreshesVertexIds) {
  fixture fx;
  const std::string curve = "<curve><vertices>" + vertex_xml(0x51, 10, 1) +
                            vertex_xml(0x52, 20, 2) + vertex_xml(0x53, 30, 3) +
                            "</vertices></curve>";
  // The order matters. The second entry can find 0x52 only if the ids were refreshed right after
  // the curve was replaced. The entry for the removed 0x41 comes last because its failure ends the
  // run.
  auto m = read_modifier(par("@0x40", "", curve) + par("@0x52.px", "<d>21</d>") +
                         par("@0x41.px", "<d>5</d>"));
  ASSERT_NE(m, nullptr);
  try {
    fx.a.modify(*m);
    ADD_FAILURE() << "a removed vertex id was found";
  } catch (const mrv4xml::error::object_not_found& e) {
    EXPECT_STREQ(e.what(), "object not found: in accessor::modify, while locating a numeric element.");
  }
  const mrv4xml::curve_cls* c = fx.camera()->focal->curve.get();
  ASSERT_EQ(c->vertices->children.size(), 3u);
  // The middle vertex came in with 20 and was then set to 21 by the second entry.
  const double px[] = {10, 21, 30};
  for (int k = 0; k < 3; ++k) {
    const mrv4xml::vertex_cls* v = c->vertices[k];
    EXPECT_NEAR(v->px(), px[k], kTight) << k;
    EXPECT_NEAR(v->py(), k + 1.0, kTight) << k;
    EXPECT_EQ(v->ck_mode(), std::as_const(*fx.camera()->focal->curve->vertices[0]).ck_mode()) << k;
  }
  // The entry's curve carries none of these three, so they must survive from the project's own
  // curve.
  EXPECT_EQ(c->dbid(), id(0x40));
  EXPECT_EQ(c->name(), "zoom");
  EXPECT_EQ(c->f_default(), 7.0);
  EXPECT_FALSE(fx.a.has_vertex_node(id(0x41)));
  EXPECT_FALSE(fx.a.has_vertex_node(id(0x42)));
  EXPECT_EQ(fx.a.find_vertex_node(id(0x53)), c->vertices[2]);
  EXPECT_NO_THROW(c->is_consistent(c->parent));
}

TEST(Modify, CurveEntryWithoutCurveEmptiesTheList) {
  fixture fx;
  // With neither atomic nor curve the entry still counts as a curve entry, one with no vertices,
  // so the existing ones are removed along with their ids.
  auto m = read_modifier(par("@0x40", ""));
  fx.a.modify(*m);
  EXPECT_TRUE(fx.camera()->focal->curve->vertices->children.empty());
  EXPECT_FALSE(fx.a.has_vertex_node(id(0x41)));
  // The same form aimed at a node that is not a curve is an error.
  auto bad = read_modifier(par("@0x10.focal", ""));
  EXPECT_THROW(fx.a.modify(*bad), mrv4xml::error::object_not_found);
}

// ---- Dry run -------------------------------------------------------------------------------

TEST(DryRun, ChecksWithoutWriting) {
  const std::string rot = "@0x20.cameras.0.frames.0.rotation_3d";
  struct row {
    const char* name;
    std::string pars;
    const char* error;  // null: passes
  };
  // The dry run is not a full forecast of modify. An index beyond a vector's length passes here
  // although modify throws for it, while matrix indices are checked in both. Messages for atomic
  // entries include the parameter name, so a missing name turns the report into a null pointer
  // error; the curve message does without it.
  const row rows[] = {
      {"vector index beyond length passes", par("@0x30.position_3d", "<d>1</d>", "<at_row>5</at_row>"),
       nullptr},
      {"matrix inside passes", par(rot, "<d>1</d>", "<at_row>1</at_row><at_col>2</at_col>"), nullptr},
      {"matrix row out of range", par(rot, "<d>1</d>", "<at_row>3</at_row><at_col>0</at_col>"),
       "kivxml::array2d::set_comp"},
      {"whole value names nothing", par("@0x99", "<d>1</d>"),
       "object not found: in accessor::modify_dryrun, while locating a numeric element,\n"
       "selector @0x99\nparameter n\n"},
      {"whole value without name", par("@0x99", "<d>1</d>", "", ""), "null pointer: name"},
      {"component names nothing", par("@0x99", "<d>1</d>", "<at_row>0</at_row>"),
       "object not found: in accessor::modify_dryrun,\nselector @0x99\nparameter n\n"},
      {"vector component on a matrix", par(rot, "<d>1</d>", "<at_row>0</at_row>"),
       "object not found: in accessor::modify_dryrun:\n selector "
       "@0x20.cameras.0.frames.0.rotation_3d\nparameter n\n"},
      {"curve names nothing", par("@0x10", "", "", ""),
       "object not found: in accessor::modify_dryrun, while locating a curve element: @0x10"},
      {"curve without curve passes", par("@0x40", ""), nullptr},
  };
  for (const row& r : rows) {
    fixture fx;
    auto m = read_modifier(r.pars);
    ASSERT_NE(m, nullptr) << r.name;
    const std::string before = bytes_of(*fx.p);
    try {
      fx.a.modify_dryrun(*m, 0);
      EXPECT_EQ(r.error, nullptr) << r.name << ": no failure";
    } catch (const std::exception& e) {
      if (r.error == nullptr)
        ADD_FAILURE() << r.name << ": " << e.what();
      else
        EXPECT_STREQ(e.what(), r.error) << r.name;
    }
    // This is reached whether the check passed or threw, so a rejected entry must leave the
    // project untouched too.
    EXPECT_EQ(bytes_of(*fx.p), before) << r.name << ": project changed";
  }
}

TEST(DryRun, EntryIndexOutOfRange) {
  fixture fx;
  auto m = read_modifier(par("@0x10.focal.value_cm", "<d>1</d>"));
  // The only entry has index 0; these are the nearest values on either side of it.
  for (int i : {-1, 1}) {
    try {
      fx.a.modify_dryrun(*m, i);
      ADD_FAILURE() << i;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "vector::_M_range_check") << i;
    }
  }
}

TEST(DryRun, CollectingForm) {
  const std::string broken = "@0x10.focal.value_cm.x.y";  // the lookup's own error
  const std::string good = par("@0x10.focal.value_cm", "<d>1</d>");
  // By index: 0 and 3 fail inside the lookup, 1 and 4 are good, and 2 names an unknown id.
  auto m = read_modifier(par(broken, "<d>1</d>") + good + par("@0x99", "<d>1</d>") +
                         par(broken, "<d>1</d>") + good);
  ASSERT_NE(m, nullptr);
  fixture fx;
  const std::string before = bytes_of(*fx.p);
  // The value already there shows that the call appends and does not clear the list.
  std::vector<int> failed = {-7};
  // The lookup error of entry 0 is recorded and the run goes on, but the dry run's own
  // object_not_found for entry 2 is passed to the caller. Entry 3 is therefore not reached, and
  // the list holds what was collected up to then.
  EXPECT_THROW(fx.a.modify_dryrun_collect(*m, failed), mrv4xml::error::object_not_found);
  EXPECT_EQ(failed, (std::vector<int>{-7, 0}));
  // This form records nothing and stops at entry 0, hence the other error type.
  EXPECT_THROW(fx.a.modify_dryrun_all(*m), mrv4xml::error::implementation);
  EXPECT_EQ(bytes_of(*fx.p), before);

  // Unbound, every lookup fails inside the accessor: each entry is listed.
  mrv4xml::accessor unbound;
  auto lookups = read_modifier(good + good + par("@0x40", ""));
  // Needed because the collecting call appends; the two old values would otherwise remain in
  // front.
  failed.clear();
  // The call returns normally although all three entries fail, so a caller has to look at the list
  // as well as catch exceptions.
  unbound.modify_dryrun_collect(*lookups, failed);
  EXPECT_EQ(failed, (std::vector<int>{0, 1, 2}));
}

}  // namespace
