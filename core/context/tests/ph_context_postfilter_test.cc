/*
 * Runs apply_postfilter_sync on a stage of one camera, an empty camera point group and a six-point
 * mocap group, varying the surveyed points and the extraction mode, then reads the outcome from
 * the groups and the logger.
 */
#include <gtest/gtest.h>

#include "core/context/tests/stage_fixture.h"

namespace ph_context_postfilter_test {

// Must follow the wording the post filter logs; if the two drift apart, the row expecting the
// warning fails, but the rows expecting none still pass.
const char* const kIgnored =
    "\n Warning: 'Extract Overall Motion' is ignored due to survey data in Mocap Point Group. ";

// Joins the six flags so that one assertion covers a group; a flag added to the restriction has to
// be added here, or it could stay set unnoticed.
bool any_transform_flag(const ph::pg_transform_restriction& r) {
  return r.scaling_enabled || r.scaling_encouraged || r.rotation_enabled ||
         r.rotation_encouraged || r.translation_enabled || r.translation_encouraged;
}

// The synchronous post filter's entry: every group's transform flags cleared, a mocap group
// marked for the overall-motion extraction unless surveyed, where an asked-for extraction is
// refused with a warning.
TEST(ContextPostfilterSync, FlagsMarksAndTheSurveyWarning) {
  struct Row {
    const char* name;
    int n_fixed;
    ph::eom_mode_enum mode;
    bool marked;
    bool warned;
  };
  const Row rows[] = {
      {"free mocap group", 0, ph::eom_mode_enum::AUTO, true, false},
      {"surveyed, extraction asked for", 2, ph::eom_mode_enum::AUTO, false, true},
      {"surveyed, no extraction asked for", 2, ph::eom_mode_enum::NONE, false, false},
  };
  for (const Row& r : rows) {
    stage_fixture s({stage_camera{}}, {stage_group{0}, stage_group{6, 0, r.n_fixed, true}});
    s.track_all(0, 1);
    s.c.point_groups().pg_entries[1].pgi.eom_mode = r.mode;
    EXPECT_NO_THROW(s.c.apply_postfilter_sync()) << r.name;
    for (int g = 0; g < 2; ++g)
      EXPECT_FALSE(any_transform_flag(s.c.point_groups().pg_entries[g].pgi.restriction))
          << r.name << " group " << g;
    EXPECT_EQ(s.c.point_groups().pg_entries[1].pgi.eom_applicable, r.marked) << r.name;
    EXPECT_EQ(s.logger.has(kIgnored), r.warned) << r.name;
    EXPECT_EQ(s.logger.n_pg, 2) << r.name;
  }
}

}  // namespace
