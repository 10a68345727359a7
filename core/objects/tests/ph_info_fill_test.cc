// Name tables filled from a project: once per process, positions as keys, placeholders for
// what is missing, and the lock released (the table left unfilled) when an element lacks its
// name.
#include <gtest/gtest.h>

#include <string>

#include "core/objects/ph_info.h"
#include "schema/mrv4xml.h"
#include "xmlmodel/error.h"

namespace ph_info_fill_test {

void register_schema_once() {
  static const bool done = [] {
    mrv4xml_register_schema();
    kivxml::global_factory.init_node_classes();
    return true;
  }();
  (void)done;
}

// Point groups "A" (points "a0", "a1") and "B" (no points), camera "cam", lens "lens".
void build(mrv4xml::project_cls& prj) {
  auto* a = prj.pgroups->gen_typed();
  a->name->value = "A";
  a->points->gen_typed()->name->value = "a0";
  a->points->gen_typed()->name->value = "";
  prj.pgroups->gen_typed()->name->value = "B";
  prj.cameras->gen_typed()->name->value = "cam";
  prj.lenses->gen_typed()->name->value = "lens";
}

TEST(PhInfoFill, FillsOnceFromTheProject) {
  register_schema_once();
  mrv4xml::project_cls prj;
  build(prj);
  ph_info info;
  info.pg_names[9] = "stale";
  info.fill(prj);
  EXPECT_TRUE(info.filled);
  EXPECT_EQ(info.get_name_pg(0), "A");
  EXPECT_EQ(info.get_name_pg(1), "B");
  EXPECT_EQ(info.get_name_pg(9), "<no name: pg 9>");
  EXPECT_EQ(info.get_name_p(0, 0, 0), "a0");
  EXPECT_EQ(info.get_name_p(0, 1, 0), "");
  EXPECT_EQ(info.get_name_p(1, 0, 0), "<no name: p 1,0>");
  EXPECT_EQ(info.get_name_kgs(0), "cam");
  EXPECT_EQ(info.lens_names.at(0), "lens");

  mrv4xml::project_cls other;
  other.pgroups->gen_typed()->name->value = "Z";
  info.fill(other);
  EXPECT_EQ(info.get_name_pg(0), "A");

  mrv4xml::project_cls empty;
  ph_info none;
  none.fill(empty);
  EXPECT_TRUE(none.pg_names.empty() && none.kgs_names.empty() && none.lens_names.empty());
}

TEST(PhInfoFill, MissingNameThrowsAndReleasesTheLock) {
  register_schema_once();
  mrv4xml::project_cls prj;
  prj.pgroups->gen_typed()->name->value = "first";
  prj.pgroups->gen_typed();  // no name
  ph_info info;
  EXPECT_THROW(info.fill(prj), kivxml::error::null_pointer);
  EXPECT_FALSE(info.filled) << "a fill that threw is no fill";
  EXPECT_EQ(info.get_name_pg(0), "first");  // would wait forever on a held lock
  EXPECT_EQ(info.get_name_pg(1), "<no name: pg 1>");
  // The next job of the same project fails the same way, rather than passing on a table
  // marked filled.
  EXPECT_THROW(info.fill(prj), kivxml::error::null_pointer);
  EXPECT_FALSE(info.filled);
}

}  // namespace
