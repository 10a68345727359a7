/*
 * Checks the text reports: the table of transform restrictions, the group report and the two mocap
 * overviews. Each test streams a report into a string and looks for a table cell or a fragment, so
 * column widths and the order of rows stay free to change.
 */
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/pginfo/ph_pginfo.h"

namespace pginfo_report_test {

// The second cell of the row whose first cell is `name`, without blanks.
std::string cell_after(const std::string& table, const std::string& name) {
  // The blank after the name stops a match on a longer name that merely begins with it.
  const auto at = table.find(name + " ");
  // This text equals none of the wanted values, so an absent row fails with a readable message.
  if (at == std::string::npos) return "<missing>";
  std::istringstream rest(table.substr(at + name.size()));
  std::string sep, value;
  rest >> sep >> value;  // the column frame, then the value
  return value;
}

TEST(PgTransformRestrictionTest, Rows) {
  ph::pg_transform_restriction fresh;
  ph::pg_transform_restriction fixed_cameras;
  // Only the translation flags change; the `rotation_enabled` row below shows that the others keep
  // their defaults.
  fixed_cameras.translation_enabled = fixed_cameras.translation_encouraged = false;
  const struct {
    const char* name;
    const ph::pg_transform_restriction* r;
    const char* row;
    const char* want;
  } cases[] = {
      {"fresh", &fresh, "scaling_enabled", "true"},
      {"fresh", &fresh, "translation_encouraged", "true"},
      {"fresh", &fresh, "pivot_fixed", "false"},
      {"fresh", &fresh, "axis_recommended", "false"},
      {"fixed cameras", &fixed_cameras, "translation_enabled", "false"},
      {"fixed cameras", &fixed_cameras, "translation_encouraged", "false"},
      {"fixed cameras", &fixed_cameras, "rotation_enabled", "true"},
  };
  for (const auto& c : cases) {
    std::ostringstream os;
    os << *c.r;
    EXPECT_NE(os.str().find("pg_transform_restriction"), std::string::npos) << c.name;
    EXPECT_EQ(cell_after(os.str(), c.row), c.want) << c.name << " " << c.row;
  }
}

TEST(PginfoReportTest, EmptyGroupWritesCaptionsHeaderAndRestriction) {
  ph::pginfo g;
  // No records at all: captions, column headers and the restriction table must still be written,
  // while `id_kgs_tspec` must not appear.
  g.init(0, false, 0, 0);
  std::ostringstream os;
  g.out_tab(os);
  const std::string s = os.str();
  for (const char* part : {"pginfo: '", "scaling enabled: true", "punkt", "<c^2> - <c>^2", "pia",
                           "pg_transform_restriction"})
    EXPECT_NE(s.find(part), std::string::npos) << part << "\n" << s;
  EXPECT_EQ(s.find("id_kgs_tspec"), std::string::npos) << s;
}

TEST(PginfoReportTest, MocapOverviewsOneCharacterPerSample) {
  ph::pginfo g;
  g.init(0, false, 12, 3);
  // Twelve records at three per sample make four samples, and record 3 is 1 * 3 + 0. The row of
  // point 0 therefore has its mark in the second of four places: `:` for ten contributions in one
  // overview, `*` for a defined position in the other.
  g.pinfos[3].num_s_contrib = 10;  // point 0, sample 1
  g.pinfos[3].pos_def = true;
  std::ostringstream num_s, constellation;
  g.out_tab_mocap_num_s(num_s);
  g.out_tab_mocap_constellation(constellation);
  EXPECT_NE(num_s.str().find(".:.."), std::string::npos) << num_s.str();
  EXPECT_NE(constellation.str().find(".*.."), std::string::npos) << constellation.str();
  // Points 1 and 2 are undefined in all four samples, which gives a row of dots alone.
  EXPECT_NE(constellation.str().find("...."), std::string::npos) << constellation.str();
}

}  // namespace
