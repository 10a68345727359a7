/*
 * Checks the run that finds the relative pose of two locked cameras from the mocap rays they
 * share. The first tests feed tables of numbers to the helpers that choose trial points, penalise
 * an angle and keep the better of successive trials. The later ones build a stage_fixture context,
 * call run_finetuning on it and judge the outcome by the exception text and by the poses left in
 * the context. thrown_text serves both of these: an empty text stands for a run that completed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/context/ph_finetuning_run.h"
#include "core/context/tests/stage_fixture.h"
#include "core/objects/ph_error.h"
#include "numerics/num_random.h"

namespace ph_context_run_finetuning_test {

TEST(FinetuningRun, TrialPointsReachIntoTheNextFramesBlock) {
  struct Row {
    int n, m, k;
    std::vector<int> want;
  };
  // k shifts the whole pick: with n 3 and m 4, k 0 gives 0, 4, 8, 9 and k 2 gives 2, 6, 10, 11.
  // With n 0 the list comes back empty.
  const Row rows[] = {{3, 4, 2, {2, 6, 10, 11}},
                      {3, 2, 0, {0, 4}},
                      {2, 3, 1, {1, 4, 5}},
                      {3, 4, 0, {0, 4, 8, 9}},
                      {0, 4, 0, {}}};
  for (const Row& r : rows)
    EXPECT_EQ(ph::rootframe_trial_points(r.n, r.m, r.k), r.want)
        << "N " << r.n << " M " << r.m << " k " << r.k;
}

TEST(FinetuningRun, PenaltyOutsideTenToHundredSeventyDegrees) {
  // Both limits belong to the free range, so 10 and 170 cost nothing. Outside it the penalty is
  // the distance in degrees to the nearer limit: 10 - 5 = 5 and 175 - 170 = 5.
  const std::pair<double, double> rows[] = {{5, 5}, {10, 0}, {90, 0}, {170, 0}, {175, 5}};
  for (const auto& [angle, pen] : rows)
    EXPECT_DOUBLE_EQ(ph::rootframe_trial_penalty(angle), pen) << angle;
}

// One run of offers in order: the behind count must not grow, the penalty must not grow, a
// penalised equal penalty replaces, without penalty the smaller deviation wins.
TEST(FinetuningRun, TheKeptTrial) {
  struct Offer {
    const char* name;
    int n_behind;
    double pen, dev;
    bool taken;
  };
  // The rows depend on their order, since best carries its state from one to the next. The fifth
  // row shows that a refused offer still counts: its 2 rays behind equal those of the kept trial,
  // but the refused fourth row has already brought the count down to 1, so 2 is too many.
  const Offer offers[] = {
      {"first, penalised", 2, 3, 9, true},
      {"equal penalty replaces", 2, 3, 9, true},
      {"more rays behind", 3, 0, 1, false},
      {"larger penalty, fewer behind", 1, 4, 1, false},
      {"more behind than the last offer", 2, 0, 1, false},
      {"no penalty", 1, 0, 2, true},
      {"equal deviation stays", 1, 0, 2, false},
      {"smaller deviation", 1, 0, 1, true},
      {"penalised after an unpenalised one", 0, 1, 0, false},
  };
  ph::rootframe_trial_best best;
  int i = 0;
  for (const Offer& o : offers) {
    ph::igl3 t = ph::igl3::identity();
    // The row number goes into the x translation as a tag, so that best.t tells which offer was
    // kept.
    t.t = ph::vec3{double(++i), 0, 0};
    EXPECT_EQ(best.offer(t, o.n_behind, o.pen, o.dev), o.taken) << o.name;
    if (o.taken) {
      EXPECT_EQ(best.t.t[0], double(i)) << o.name;
    }
  }
}

std::string thrown_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(FinetuningRun, NoRootframesBeforeAnyChange) {
  const stage_camera locked{ph::pcon_point_fixed_by_plane, ph::rcon_const};
  const stage_camera free{};
  struct Row {
    const char* name;
    std::vector<stage_camera> cams;
    bool rays;
  };
  const Row rows[] = {{"one fixed camera", {locked, free}, true},
                      {"two fixed cameras without common rays", {locked, locked}, false}};
  for (const Row& r : rows) {
    stage_fixture s(r.cams, {stage_group{0}, stage_group{6, 0, 0, true}});
    if (r.rays) s.track_all(0, 1);
    EXPECT_EQ(thrown_text([&] { s.c.run_finetuning(); }), "No rootframes available (mocap).")
        << r.name;
    // The failure has to come before a pose is written, so camera 0 must have no defined frame in
    // the mocap group.
    EXPECT_TRUE(s.c.get_kgs(0).sbs[1].defined.empty()) << r.name;
  }
}

}  // namespace

namespace ph_context_run_finetuning_test {

// Two locked cameras 3 apart, the second turned 20 degrees towards the first, film six points
// for twelve frames. The run solves their relative pose, writes it into every frame and
// completes through the insertion pass and the finetuning, which resects a free synchronised
// camera beside them against the triangulated samples. In the regular scene some trials'
// solver meets a singular step: those trials are passed over. A second mocap group that no
// camera sees is calculated in no frame: its frames keep their state.
TEST(FinetuningRun, TwoLockedCamerasTakeTheirRelativePose) {
  const stage_camera locked{ph::pcon_point_fixed_by_plane, ph::rcon_const};
  const stage_camera synced{ph::pcon_none, ph::rcon_none, ph::MODE_OFF, -1, ph::MODE_PRIMARY};
  constexpr int kFrames = 12, kPoints = 6;
  constexpr double kRotTol = 1e-6;
  struct Row {
    const char* name;
    bool scattered;
    bool with_synced;
    bool unseen_group = false;  // group 2: a mocap group no camera sees
  };
  const Row rows[] = {{"points scattered at random", true, false},
                      {"points on a regular drifting grid", false, false},
                      {"a free synchronised camera beside them", true, true},
                      {"a mocap group that no camera sees", true, false, true}};
  for (const Row& r : rows) {
    std::vector<stage_camera> cams{locked, locked};
    if (r.with_synced) cams.push_back(synced);
    std::vector<stage_group> groups{stage_group{0}, stage_group{kPoints * kFrames, 0, 0, true}};
    if (r.unseen_group) groups.push_back(groups.back());
    stage_fixture s(cams, groups, 0, kFrames);
    // Each mocap group has 6 * 12 = 72 records; num_p divides them into six for each of the twelve
    // frames.
    for (std::size_t g = 1; g < groups.size(); ++g)
      s.c.point_groups().pg_entries[g].pgi.num_p = kPoints;
    const ph::vec3 c1{3, 0, 0}, c2{1.5, 0.8, 1.0};
    const ph::mat3 r1 = ph::rotation_of_vector(ph::vec3{0, 0.349066, 0});
    const ph::mat3 r2 = ph::rotation_of_vector(ph::vec3{0.1, 0.15, -0.05});
    // Seeded anew for each row, so the scattered rows film the same points.
    num::random g(11);
    for (int f = 0; f < kFrames; ++f) {
      for (int p = 0; p < kPoints; ++p) {
        const ph::vec3 x =
            r.scattered ? ph::vec3{3 * g() - 0.5, 2 * g() - 1, -5 - 3 * g()}
                        : ph::vec3{0.4 * p - 1 + 0.05 * f, 0.3 * (p % 3) - 0.3 + 0.02 * f,
                                   -6.0 - 0.3 * p};
        s.c.get_kgs(0).u_orig_insert(1, f, p, umath::unit(x));
        // A ray is the unit direction in the camera's own axes: the offset from its centre, turned
        // back by its rotation. Camera 0 sits unturned at the origin, so its ray above is just
        // unit(x).
        s.c.get_kgs(1).u_orig_insert(1, f, p, umath::unit(umath::trans(r1) * (x - c1)));
        if (r.with_synced)
          s.c.get_kgs(2).u_orig_insert(1, f, p, umath::unit(umath::trans(r2) * (x - c2)));
      }
    }
    EXPECT_EQ(thrown_text([&] { s.c.run_finetuning(); }), "") << r.name;
    const ph_sbsequenz& a = s.c.get_kgs(0).sbs[1];
    std::vector<std::pair<int, ph::mat3>> others{{1, r1}};
    if (r.with_synced) others.emplace_back(2, r2);
    for (const auto& [k, truth] : others) {
      const ph_sbsequenz& b = s.c.get_kgs(k).sbs[1];
      for (int f = 0; f < kFrames; ++f) {
        ASSERT_TRUE(a.entries[f].first && b.entries[f].first) << r.name << " " << k << " " << f;
        EXPECT_EQ(a.entries[f].second.status, ph::CALCULATED) << r.name << " " << f;
        EXPECT_EQ(b.entries[f].second.status, ph::CALCULATED) << r.name << " " << k << " " << f;
        // The rotation of camera k relative to camera 0 does not depend on how the solution is
        // turned as a whole, so it can be compared with the rotation that made the rays.
        const ph::mat3 rel = umath::trans(a.entries[f].second.orn) * b.entries[f].second.orn;
        for (int i = 0; i < 9; ++i)
          EXPECT_NEAR(rel.m[i], truth.m[i], kRotTol) << r.name << " " << k << " " << f;
      }
    }
    if (!r.unseen_group) continue;
    for (std::size_t k = 0; k < cams.size(); ++k)
      for (int f = 0; f < kFrames; ++f) {
        // Rays went into group 1 only, so group 2 has to stay undefined while the cameras still
        // get their poses in group 0.
        EXPECT_EQ(s.c.get_kgs(static_cast<int>(k)).sbs[2].entries[f].second.status, ph::UNDEFINED)
            << r.name << " " << k << " " << f;
        EXPECT_EQ(s.c.get_kgs(static_cast<int>(k)).sbs[0].entries[f].second.status,
                  ph::CALCULATED)
            << r.name << " " << k << " " << f;
      }
  }
}

}  // namespace
