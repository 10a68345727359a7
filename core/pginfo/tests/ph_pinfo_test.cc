/*
 * Checks the per-point record of ray sums, in which t and v are the matrix and right-hand side
 * whose solution is the point where the rays meet. Several tests build a record through seen_from,
 * which aims camera frames at a target and adds their rays one by one, then compare the sums, the
 * contribution runs or the outcome of update with what the geometry demands. The motion test needs
 * no camera: it compares a record moved in closed form with one summed again from moved rays. The
 * last test covers the inverse kept for a group's composite matrix.
 */
#include "core/pginfo/ph_pinfo.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/pginfo/tests/pginfo_fixture.h"
#include "numerics/umath_rot.h"

namespace ph_pinfo_test {

using pgfix::kLoose;
using pgfix::kTight;

const ph::vec3 kPoint{0.4, -0.3, 1.2};

// A record of point 0 seen by frames 0..n-1 of k, from the given centres.
ph::pinfo seen_from(ph_kgsequenz& k, const std::vector<ph::vec3>& centres,
                    const ph::vec3& target) {
  pgfix::make_camera(k, static_cast<int>(centres.size()));
  ph::pinfo p;
  for (int f = 0; f < static_cast<int>(centres.size()); ++f) {
    pgfix::aim(k, f, centres[f], 0, target);
    const auto& rays = k.sbs[0].entries[f].second.rays;
    p.add_contribution(k, 0, f, rays.map().begin());
  }
  return p;
}

TEST(PinfoTest, ThreeRaysMeetInTheirPoint) {
  ph_kgsequenz k;
  const ph::pinfo p = seen_from(k, {{0, 0, 5}, {3, 0, 4}, {0, -4, 3}}, kPoint);
  ASSERT_TRUE(p.t_positive_definite());
  EXPECT_LT(pgfix::max_abs_diff(umath::invert(p.t) * p.v, kPoint), kLoose);
  EXPECT_EQ(p.num_s_contrib, 3);
  // All three rays come from one sequence, so contrib holds a single entry while num_s_contrib
  // counts the rays.
  EXPECT_EQ(p.contrib.size(), 1u);
}

TEST(PinfoTest, ParallelRaysFailTheDefinitenessTest) {
  ph_kgsequenz k;
  // Centres on a line through the point: every ray has the same direction.
  const ph::pinfo p = seen_from(k, {{0.4, -0.3, 3}, {0.4, -0.3, 5}, {0.4, -0.3, 8}}, kPoint);
  EXPECT_FALSE(p.t_positive_definite());
  // The shared direction is (0, 0, -1), so t has no part along z: that eigenvalue is 0 and with it
  // the ratio.
  EXPECT_NEAR(ph::pinfo::calc_degen(p.t), 0.0, kTight);
}

TEST(PinfoTest, DepthRatio) {
  // The equal case expects 1/sqrt(2) although the eigenvalues are 2, so the ratio must not depend
  // on scale. The zero matrix must give 0, since a NaN from 0/0 would fail EXPECT_NEAR.
  const struct {
    const char* name;
    ph::mat3 m;
    double want;
  } cases[] = {
      {"one ray", umath::ortho(ph::vec3{0.3, 0.4, -1}), 0.0},
      {"equal eigenvalues", 2.0 * ph::mat3::identity(), 1.0 / std::sqrt(2.0)},
      {"zero matrix", ph::mat3{}, 0.0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(ph::pinfo::calc_degen(c.m), c.want, kTight) << c.name;
}

// A motion of the working coordinates, applied to the record and to each ray.
struct motion {
  const char* name;
  // Moves the accumulated sums alone, without access to the rays behind them.
  std::function<void(ph::pinfo&)> record;
  // The same motion for one ray; it must describe exactly what record does, or the two sides of
  // the comparison drift apart.
  std::function<pgfix::ray(const pgfix::ray&)> ray;
};

TEST(PinfoTest, ClosedFormMotionsEqualTheRebuiltSums) {
  // Unequal weights, and a third ray that misses kPoint slightly and is not of unit length, keep
  // the comparison from passing only for rays that meet exactly.
  const std::vector<pgfix::ray> rays = {
      {{0, 0, 5}, umath::unit(kPoint - ph::vec3{0, 0, 5}), 1.0},
      {{3, 0, 4}, umath::unit(kPoint - ph::vec3{3, 0, 4}), 0.5},
      {{0, -4, 3}, umath::unit(kPoint - ph::vec3{0, -4, 3}) + ph::vec3{0.01, 0, 0}, 2.0},
  };
  const ph::vec3 a{0.7, -1.1, 0.3}, pivot{1, 2, -0.5};
  const double s = 1.7;
  const ph::mat3 r = umath::so3_map_so3alg(ph::vec3{0.3, -0.2, 0.5});
  // The linear part carries a factor 2.5, so this case combines rotation, scale and shift, and its
  // rebuilt rays have directions 2.5 times as long.
  const ph::igl3 sim{2.5 * r, {0.2, 0.4, -0.9}};
  const motion motions[] = {
      {"translate", [&](ph::pinfo& p) { p.translate(a); },
       [&](const pgfix::ray& x) { return pgfix::ray{x.c + a, x.d, x.w}; }},
      {"scale", [&](ph::pinfo& p) { p.scale(pivot, s); },
       [&](const pgfix::ray& x) { return pgfix::ray{pivot + s * (x.c - pivot), x.d, x.w}; }},
      {"rotate", [&](ph::pinfo& p) { p.rotate(r, pivot); },
       [&](const pgfix::ray& x) { return pgfix::ray{pivot + r * (x.c - pivot), r * x.d, x.w}; }},
      {"transform", [&](ph::pinfo& p) { p.transform(sim); },
       [&](const pgfix::ray& x) { return pgfix::ray{sim.m * x.c + sim.t, sim.m * x.d, x.w}; }},
  };
  for (const motion& m : motions) {
    // Each motion starts from a fresh record, so a deviation in one case cannot carry over into
    // the next.
    ph::pinfo moved = pgfix::sums_of(rays);
    m.record(moved);
    std::vector<pgfix::ray> moved_rays;
    for (const auto& x : rays) moved_rays.push_back(m.ray(x));
    const ph::pinfo want = pgfix::sums_of(moved_rays);
    EXPECT_LT(pgfix::max_abs_diff(moved.t, want.t), kTight) << m.name;
    EXPECT_LT(pgfix::max_abs_diff(moved.v, want.v), kTight) << m.name;
    EXPECT_LT(pgfix::max_abs_diff(moved.dir_sum, want.dir_sum), kTight) << m.name;
    EXPECT_LT(pgfix::max_abs_diff(moved.c_sum, want.c_sum), kTight) << m.name;
    EXPECT_LT(pgfix::max_abs_diff(moved.cc_sum, want.cc_sum), kTight) << m.name;
    EXPECT_NEAR(moved.w_sum, want.w_sum, kTight) << m.name;
  }
}

TEST(PinfoTest, RemovingTheMiddleFrameSplitsItsRun) {
  ph_kgsequenz k;
  ph::pinfo p = seen_from(k, {{0, 0, 5}, {1, 0, 5}, {2, 0, 5}}, kPoint);
  ph_sbuendel& sb = k.sbs[0].entries[1].second;
  sb.linked_to_pg = true;
  p.remove_contribution(k, 0, 1, sb.rays.map().begin());
  EXPECT_EQ(p.num_s_contrib, 2);
  // Frames 0, 1 and 2 formed one run; without frame 1, frames 0 and 2 are no longer neighbours,
  // which leaves two intervals.
  EXPECT_EQ(p.contrib.at(&k).intervals().size(), 2u);
  // Index 1 is a bundle sequence this camera does not have. The failed call must leave the count
  // at 2.
  EXPECT_THROW(p.add_contribution(k, 1, 0, sb.rays.map().begin()), std::out_of_range);
  EXPECT_EQ(p.num_s_contrib, 2);
}

TEST(PinfoTest, UpdateEdgeCases) {
  struct fixture {
    // contrib is keyed by the address of the sequence, so the sequence lives in the fixture beside
    // the record that refers to it.
    ph_kgsequenz k;
    ph_pgruppe pg;
    ph::pinfo p;
  };
  const struct {
    const char* name;
    std::function<void(fixture&)> setup;
    bool min3;  // update with min_contrib 3 instead of 1
    // In order: the return value of update, pos_def of the record, and whether the group then
    // holds point 0 as good.
    bool want_result, want_defd, want_in_pg;
  } cases[] = {
      {"fixed record is never changed",
       [](fixture& x) {
         x.p = seen_from(x.k, {{0, 0, 5}, {3, 0, 4}}, kPoint);
         x.p._fixed = true;
       },
       false, false, false, false},
      {"few rays of one camera stay undefined",
       [](fixture& x) { x.p = seen_from(x.k, {{0, 0, 5}, {3, 0, 4}}, kPoint); }, true, false,
       false, false},
      {"two rays of one camera define the point",
       [](fixture& x) { x.p = seen_from(x.k, {{0, 0, 5}, {3, 0, 4}}, kPoint); }, false, true,
       true, true},
      {"a direction is the mean ray direction",
       [](fixture& x) {
         x.p = seen_from(x.k, {{0, 0, 5}}, kPoint);
         // One ray cannot fix a finite point, but a direction is only a mean of ray directions,
         // for which a single ray is enough.
         x.p.inf = true;
       },
       false, true, true, true},
  };
  for (const auto& c : cases) {
    fixture x;
    c.setup(x);
    // The same two-ray record is updated with a minimum of 3, where it stays undefined, and with a
    // minimum of 1, where it is solved and entered in the group.
    const bool changed = x.p.update(x.pg, false, 0, c.min3 ? 3 : 1, true, 0.0);
    EXPECT_EQ(changed, c.want_result) << c.name;
    EXPECT_EQ(x.p.pos_def, c.want_defd) << c.name;
    EXPECT_EQ(x.pg.good(0), c.want_in_pg) << c.name;
  }
}

TEST(PinfoTest, CalcPosWithSingularSumsKeepsTheRecord) {
  ph_pgruppe pg;
  ph::pinfo p;  // no rays: t is zero
  // A zero t has no inverse; calc_pos has to return normally, without defining the record or the
  // group's point.
  p.calc_pos(pg, 0);
  EXPECT_FALSE(p.pos_def);
  EXPECT_FALSE(pg.good(0));
}


// The kept inverse is the one invert gives for the matrix as it stands, bit for bit, while
// the group's matrix changes between calls (once only in the signs of its zeros); a
// singular matrix throws each time.
TEST(PinfoTest, CompositeInverseIsInvertOfTheCurrentMatrix) {
  ph::mat3 a{};
  const double ea[9] = {2, 0, 0, 0, 1, 0, 0, 0, 3};
  for (int j = 0; j < 9; ++j) a.m[j] = ea[j];
  ph::mat3 a_neg_zero = a;  // -0.0 where a holds +0.0
  for (int j : {1, 2, 3, 5, 6, 7}) a_neg_zero.m[j] = -0.0;
  const ph::mat3 b = umath::so3_map_aaa(-1.1, ph::vec3{0, 0, 1});
  ph_pgruppe pg;
  // The order covers an immediate repeat, a change, and a return to an earlier matrix. The step
  // from a_neg_zero to a matters most: the two are equal under ==, so a comparison by value would
  // hand back the inverse of the other one.
  const ph::mat3* const order[] = {&a, &a, &b, &a_neg_zero, &a, &b};
  for (const ph::mat3* m : order) {
    pg.composite.m = *m;
    const ph::mat3 want = umath::invert(*m);
    const ph::mat3& got = ph::composite_inverse(pg);
    for (int j = 0; j < 9; ++j) EXPECT_EQ(std::signbit(got.m[j]), std::signbit(want.m[j]));
    // Compared as bytes because == on doubles takes -0.0 and +0.0 for equal.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof(ph::mat3)), 0);
  }
  pg.composite.m = ph::mat3{};
  // The second call shows that a failed inversion is not kept as if it had given a result.
  for (int k = 0; k < 2; ++k) EXPECT_THROW(ph::composite_inverse(pg), umath::divnull);
}

}  // namespace
