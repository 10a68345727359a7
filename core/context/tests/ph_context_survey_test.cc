#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/objects/ph_no_rootframes.h"
#include "core/adjust/tests/max_diff.h"
#include "core/context/tests/stage_fixture.h"
#include "numerics/num_random.h"

namespace ph_context_survey_test {

constexpr double kPose = 1e-6;  // the start is finetuned from noise-free data

const stage_camera kMono{};


// The true poses of stage_fixture::place.
ph::vec3 true_pos(int f) { return {0.3 * f, 0.05 * f, 0}; }
ph::mat3 true_orn(int f) {
  return umath::so3_map_so3alg(ph::vec3{0.01 * f, -0.02 * f, 0.015 * f});
}

// Group 0 of 12 records whose points `surveyed` carry their true positions, exactly surveyed
// (the fixture's first three points lie on one line, which no resection can use).
struct surveyed_scene : stage_fixture {
  explicit surveyed_scene(const std::vector<int>& surveyed) : stage_fixture({kMono}, {{12}}, 0, 6) {
    for (const int p : surveyed)
      c.set_point(0, p, point(p), true, false, true, true, ph::RELIABLE, true, 1.0);
    place(0, 0, false);
  }
};

// The start the initial calculation chooses by the count of surveyed points: the poses come
// out in survey coordinates, every frame unlinked, only solved frames defined.
TEST(ContextSurveyStart, PosesInSurveyCoordinates) {
  struct Row {
    const char* name;
    std::vector<int> surveyed;
  };
  const Row rows[] = {{"six surveyed points", {0, 1, 2, 5, 6, 9}},
                      {"three surveyed points", {0, 1, 5}}};
  for (const Row& r : rows) {
    surveyed_scene s(r.surveyed);
    num::thread_random().seed(3);
    s.c.calc_simple_pg_primary_kgs(0);
    const ph_sbsequenz& q = s.c.get_kgs(0).sbs[0];
    for (int f = 0; f < 6; ++f) {
      const ph_sbuendel& sb = s.sb(0, 0, f);
      EXPECT_FALSE(sb.linked_to_pg) << r.name << f;
      EXPECT_EQ(q.entries[f].first, sb.status == ph::CALCULATED) << r.name << f;
      EXPECT_EQ(sb.status, ph::CALCULATED) << r.name << f;
      EXPECT_LT(max_diff(sb.pos, true_pos(f)), kPose) << r.name << f;
      EXPECT_LT(max_diff(sb.orn, true_orn(f)), kPose) << r.name << f;
    }
    EXPECT_TRUE(s.logger.has(" done.   ")) << r.name;
    EXPECT_NE(s.log_text().find("\n" + std::string(64, '*') +
                                "\n* begin ph_context::calc_simple_pg_by_survey" +
                                std::string(19, ' ') + "*\n"),
              std::string::npos)
        << r.name;
  }
}

TEST(ContextSurveyStart, SurveyStartIgnoresTheFrameClasses) {
  surveyed_scene s({0, 1, 2, 5, 6, 9});
  ph::frame_classes q, none;
  s.c.scan_frame_classes(0, q);
  ph::incremental_bitfilter b;
  ph::extract(b, q);
  s.c.calc_simple_pg_by_survey(0, none, b, 0);
  for (int f = 0; f < 6; ++f) {
    EXPECT_EQ(s.sb(0, 0, f).status, ph::CALCULATED) << f;
    EXPECT_LT(max_diff(s.sb(0, 0, f).pos, true_pos(f)), kPose) << f;
  }
}

// Three surveyed points of which one lies at infinity: no frame resects, reason 8 before any
// frame is linked.
TEST(ContextSurveyStart, ThreePointStartWithoutAPoseFailsBeforeLinking) {
  surveyed_scene s({0, 1});
  s.c.set_point(0, 5, umath::unit(stage_fixture::point(5)), true, true, false, true, ph::RELIABLE,
                true, 1.0);
  ph::frame_classes q;
  s.c.scan_frame_classes(0, q);
  ph::incremental_bitfilter b;
  ph::extract(b, q);
  EXPECT_EQ(reason_of([&] { s.c.calc_simple_pg_by_3_survey_points(0, q, b, 0); }),
            ph::no_rootframes::survey_alignment_failed);
  for (int f = 0; f < 6; ++f) EXPECT_FALSE(s.sb(0, 0, f).linked_to_pg) << f;
  EXPECT_EQ(reason_of([&] {
              ph::frame_classes empty;
              s.c.calc_simple_pg_by_3_survey_points(0, empty, b, 0);
            }),
            ph::no_rootframes::insufficient_common_points);
}

}  // namespace
