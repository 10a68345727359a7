/*
 * Exercises the small pose fits on synthetic bundles whose true pose is known. Most tests build
 * exact rays from random points, disturb the bundle's pose, run a fit and compare its result with
 * the pose the rays came from. The iterative fits are also checked for step counts, the
 * single-point fits for how many usable points they accept, and the pair-based fit for its pair
 * count and repeatability. The fits hold pointers to the bundle and the points or are handed them
 * through init, and opt does the work.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "core/adjust/ph_anpassung_sb_pg_rot.h"
#include "core/adjust/ph_newton_fits.h"
#include "core/adjust/ph_one_point_fits.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_expect_common.h"
#include "numerics/num_random.h"

namespace ph_small_fits_test {

using ph::igl3;
using ph::mat3;
using ph::vec3;

constexpr double kExact = 1e-9;
const double kDeg3 = 3 * std::acos(-1.0) / 180;

double max_diff(const mat3& a, const mat3& b) {
  double m = 0;
  for (int i = 0; i < 9; ++i) m = std::max(m, std::fabs(a.m[i] - b.m[i]));
  return m;
}
double dist(const vec3& a, const vec3& b) { return std::sqrt((a - b) * (a - b)); }

// n points in a box in front of a camera with the true pose (orn, pos); the bundle sees them
// exactly and stands at a start pose the test sets.
struct Scene {
  // The generator has a fixed seed, so scenes of equal size hold the same points, and a smaller
  // scene holds the first points of a larger one. The rays are built from the true pose, which
  // makes zero residual reachable.
  explicit Scene(int n, const vec3& pos_ = {0.5, -0.4, 9.0}) : pos(pos_) {
    num::random g(91);
    for (int i = 0; i < n; ++i) {
      const vec3 p{4 * g() - 2, 4 * g() - 2, 4 * g() - 2};
      pts.p_orig_insert(i, p, 1.0, false);
      sb.rays[i].orig.dir = umath::unit(umath::trans(orn) * (p - pos));
    }
    // The directions were written straight into the entries, so the rays are updated before the
    // bundle is posed and used.
    sb.update_rays();
    sb.transformieren_absolut({orn, pos});
  }
  // The start pose: the true one turned by 3 degrees about (1, 2, 3) and moved by `shift`.
  void start(const vec3& shift = {}) { sb.transformieren_absolut({turn() * orn, pos + shift}); }
  mat3 turn() const { return ph::turn_about(vec3{1, 2, 3}, kDeg3); }
  mat3 orn = umath::so3_map_so3alg(vec3{0.3, -0.2, 0.5});
  vec3 pos;
  ph_pgruppe pts;
  ph_sbuendel sb;
};

TEST(NewtonFits, ExactPosesFromADisturbedStart) {
  Scene sc(10);
  sc.start();
  ph::anpassung_sb_pg_rot_newton r;
  r.sb = &sc.sb;
  r.pg = &sc.pts;
  r.opt();
  EXPECT_LT(max_diff(r.rot, sc.orn), kExact);
  // More than two steps shows that the start really lay away from the solution.
  EXPECT_GT(r.n_iter, 2);
  EXPECT_LE(r.n_iter, 30);

  // rot1d about the disturbance's own (unit) axis.
  ph::anpassung_sb_pg_rot1d_newton a;
  a.sb = &sc.sb;
  a.pg = &sc.pts;
  // The start is turn * orn, so a turn about this same world axis can undo the whole error. About
  // another axis a remainder would be left.
  a.axis = umath::unit(vec3{1, 2, 3});
  a.opt();
  EXPECT_LT(max_diff(a.rot, sc.orn), kExact);

  Scene t(10);
  // The orientation stays true here and the position alone is moved, since this fit solves for
  // nothing else.
  t.sb.transformieren_absolut({t.orn, t.pos + vec3{0.05, 0, 0}});
  ph::anpassung_sb_pg_trans_newton p;
  p.sb = &t.sb;
  p.pg = &t.pts;
  p.opt(false);
  EXPECT_LT(dist(p.pos, t.pos), kExact);
  EXPECT_EQ(t.sb.pos, vec3(t.pos + vec3{0.05, 0, 0}));  // the caller's bundle is left alone
}

TEST(NewtonFits, IterationLimitsAndExtraSteps) {
  struct Row {
    const char* name;
    bool at_optimum;
    int max_iter;
    int n_extra;
    int n_iter;  // -1: only bounded
  };
  // The count is the converging step plus n_extra, capped by max_iter. At the optimum the first
  // step already converges, which gives 1 + 2 = 3 in the second row and 1 + 0 = 1 in the third. In
  // the last row the cap of 2 ends the fit first.
  const Row rows[] = {
      {"max_iter 0 takes no step", false, 0, 2, 0},
      {"at the optimum: one step, convergence, n_extra more", true, 30, 2, 3},
      {"n_extra 0 ends at the first converged step", true, 30, 0, 1},
      {"the limit comes first", false, 2, 4, 2},
  };
  for (const Row& r : rows) {
    Scene sc(8);
    if (!r.at_optimum) sc.start();
    // Copied before opt so that the zero-step row can compare bit for bit with the pose the fit
    // began from.
    const mat3 start = sc.sb.orn;
    ph::anpassung_sb_pg_rot_newton f;
    f.sb = &sc.sb;
    f.pg = &sc.pts;
    f.max_iter = r.max_iter;
    f.n_extra = r.n_extra;
    f.opt();
    EXPECT_EQ(f.n_iter, r.n_iter) << r.name;
    if (r.max_iter == 0) {
      EXPECT_EQ(f.rot, start) << r.name;
    }
  }
}

TEST(NewtonFits, RefusalsAndFailures) {
  Scene one(1);
  ph::anpassung_sb_pg_rot_newton r;
  r.sb = &one.sb;
  r.pg = &one.pts;
  EXPECT_THROW(r.opt(), ph::expect_2_common);

  Scene two(2);
  two.sb.rays[1].trf.w = 0;  // an unweighted ray does not count
  ph::anpassung_sb_pg_trans_newton p;
  p.sb = &two.sb;
  p.pg = &two.pts;
  EXPECT_THROW(p.opt(false), ph::expect_2_common);

  Scene sc(6);
  ph::anpassung_sb_pg_rot1d_newton a;
  a.sb = &sc.sb;
  a.pg = &sc.pts;
  a.axis = vec3{};
  // A known value is put in first, so the check after the throw can tell that opt stores no result
  // when it fails.
  a.rot = mat3{};
  EXPECT_THROW(a.opt(), ph::newton_no_convergence);
  EXPECT_EQ(a.rot, mat3{});  // not written
}

TEST(NewtonFits, StereoKeepsMidpointAndDistance) {
  // The eyes share one orientation and stand 0.4 apart in x, at 0.5 and 0.9.
  Scene a(8), b(8, vec3{0.9, -0.4, 9.0});
  // One group for both eyes: b's rays see a's points.
  for (auto& [i, ray] : b.sb.rays)
    ray.orig.dir = umath::unit(umath::trans(b.orn) * (a.pts.points.find(i)->p_trf - b.pos));
  b.sb.update_rays();
  const mat3 d = a.turn();
  // Both eyes are turned as one rigid pair about their midpoint m = (0.7, -0.4, 9). That leaves
  // midpoint and distance as they were, so the fit, which holds both fixed, can return to the
  // truth. Turning about any other point off the axis through m would move the midpoint out of its
  // reach.
  const vec3 m = (a.pos + b.pos) * 0.5;
  a.sb.transformieren_absolut({d * a.orn, m + d * (a.pos - m)});
  b.sb.transformieren_absolut({d * b.orn, m + d * (b.pos - m)});
  ph::anpassung_sb_stereo_pg_rot_newton s;
  s.sb_a = &a.sb;
  s.sb_b = &b.sb;
  s.pg = &a.pts;
  s.opt();
  EXPECT_LT(max_diff(s.trf_a.m, a.orn), kExact);
  EXPECT_LT(max_diff(s.trf_b.m, b.orn), kExact);
  EXPECT_LT(dist((s.trf_a.t + s.trf_b.t) * 0.5, m), kExact);
  EXPECT_NEAR(dist(s.trf_a.t, s.trf_b.t), dist(a.pos, b.pos), kExact);
}

TEST(OnePointFits, RotationOntoTheLowestUsablePoint) {
  struct Row {
    const char* name;
    vec3 point;  // where point 0 lies, in the camera's frame
    bool away;
  };
  // In the second row the ray and the target are exactly opposite, so their cross product is zero
  // and the turn axis is not unique. For that reason the test checks where the ray ends up and not
  // which turn was taken.
  const Row rows[] = {
      {"a point off the ray", {0.3, 0.1, -5}, false},
      {"a point exactly behind the camera", {0, 0, 5}, true},
      {"a point on the ray", {0, 0, -5}, false},
  };
  for (const Row& r : rows) {
    ph_pgruppe pg;
    pg.p_orig_insert(0, r.point, 1.0, false);
    pg.p_orig_insert(1, vec3{4, 4, -1}, 1.0, false);  // a higher index is not looked at
    ph_sbuendel sb;
    sb.rays[0].orig.dir = vec3{0, 0, -1};
    sb.rays[1].orig.dir = vec3{0, 0, -1};
    sb.update_rays();
    ph::anpassung_sb_pg_rot_1p f;
    f.sb = &sb;
    f.pg = &pg;
    f.opt();
    EXPECT_EQ(f.i_p, 0) << r.name;
    // No pose was set on the bundle, so the camera is at the origin and unit(point) is the
    // direction to the point.
    const vec3 turned = f.rot * vec3{0, 0, -1};
    EXPECT_LT(dist(turned, umath::unit(r.point)), kExact) << r.name;
  }
}

TEST(OnePointFits, RefusalsByUsableCount) {
  struct Row {
    const char* name;
    int n;
    bool inf;
    bool rot_throws, stereo_throws, trans_throws;
  };
  // The rotation fit needs at least one point and accepts one at infinity. The stereo fit refuses
  // two points but also accepts one at infinity. The position fit refuses both, as a point at
  // infinity gives a direction and no place to move to.
  const Row rows[] = {
      {"no point", 0, false, true, true, true},
      {"two points", 2, false, false, true, true},
      {"one point at infinity", 1, true, false, false, true},
  };
  for (const Row& r : rows) {
    ph_pgruppe pg;
    ph_sbuendel a, b;
    for (int i = 0; i < r.n; ++i) {
      // A point at infinity is entered as a unit direction: 0.36 + 0.64 = 1.
      pg.p_orig_insert(i, r.inf ? vec3{0.6, 0, -0.8} : vec3{double(i), 0, -5}, 1.0, r.inf);
      a.rays[i].orig.dir = vec3{0, 0, -1};
    }
    a.update_rays();
    b = a;
    b.translatieren(vec3{1, 0, 0});
    ph::anpassung_sb_pg_rot_1p f;
    f.sb = &a;
    f.pg = &pg;
    ph::anpassung_sb_stereo_pg_trans s;
    s.sb_a = &a;
    s.sb_b = &b;
    s.pg = &pg;
    ph::anpassung_sb_pg_trans t;
    t.sb = &a;
    t.pg = &pg;
    if (r.rot_throws) {
      EXPECT_THROW(f.opt(), ph::expect_1_common) << r.name;
    } else {
      EXPECT_NO_THROW(f.opt()) << r.name;
    }
    if (r.stereo_throws) {
      EXPECT_THROW(s.opt(), ph::expect_1_common) << r.name;
    } else {
      EXPECT_NO_THROW(s.opt()) << r.name;
    }
    if (r.trans_throws) {
      EXPECT_THROW(t.opt(), ph::expect_1_common) << r.name;
    } else {
      EXPECT_NO_THROW(t.opt()) << r.name;
    }
  }
}

TEST(OnePointFits, StereoTurnAndPositionShift) {
  ph_pgruppe pg;
  pg.p_orig_insert(0, vec3{1, 0.5, -5}, 1.0, false);
  ph_sbuendel a;
  a.rays[0].orig.dir = vec3{0, 0, -1};
  a.update_rays();
  ph_sbuendel b = a;
  b.translatieren(vec3{0.4, 0, 0});
  ph::anpassung_sb_stereo_pg_trans s;
  s.sb_a = &a;
  s.sb_b = &b;
  s.pg = &pg;
  s.opt();
  EXPECT_LT(dist((s.trf_a.t + s.trf_b.t) * 0.5, s.pivot), kExact);
  EXPECT_NEAR(dist(s.trf_a.t, s.trf_b.t), 0.4, kExact);
  EXPECT_EQ(s.trf_a.m, s.rot);  // both start at the identity: the same turn
  EXPECT_EQ(s.trf_b.m, s.rot);
  // The turn is formed from a's ray: it brings that ray onto a's direction to the point.
  EXPECT_EQ(s.i_p, 0);
  EXPECT_LT(dist(s.rot * vec3{0, 0, -1}, umath::unit(vec3{1, 0.5, -5})), kExact);

  ph::anpassung_sb_pg_trans t;
  t.sb = &a;
  t.pg = &pg;
  t.opt();
  // The ray runs along -z from the origin. Of the offset (1, 0.5, -5) the part along the ray, 5
  // units, is dropped, which leaves (1, 0.5, 0).
  EXPECT_LT(dist(t.pos, vec3{1, 0.5, 0}), kExact);  // across the ray, not along it
}

TEST(AnpassungSbPgRot, ExactOrientationAndPairCounts) {
  struct Row {
    int n;
    std::size_t min_pairs, max_pairs;
  };
  // n rays form n(n - 1) / 2 pairs: 1 for two, 21 for seven, 28 for eight. With eight the test
  // allows anything from 21 to 28, so the count may depend on the random draws.
  for (const Row& r : {Row{2, 1, 1}, Row{7, 21, 21}, Row{8, 21, 28}}) {
    Scene sc(r.n);
    sc.start();
    // Seeding right before the fit makes the draws independent of what ran earlier on this thread.
    num::thread_random().seed(7);
    ph_anpassung_sb_pg_rot f;
    f.init(sc.sb, sc.pts, false);
    ASSERT_TRUE(f.opt()) << r.n;
    EXPECT_GE(f.zsa.size(), r.min_pairs) << r.n;
    EXPECT_LE(f.zsa.size(), r.max_pairs) << r.n;
    EXPECT_LT(max_diff(f.trf.m, sc.orn), 1e-7) << r.n;
    // start() was called without a shift, so the bundle already has the true position and the fit
    // must hand it on unchanged.
    EXPECT_LT(dist(f.trf.t, sc.pos), kExact) << r.n;
  }
}

// Fixed static weights, as the loader gives a point of static weight, are kept, not refused.
TEST(AnpassungSbPgRot, FixedStaticWeightsAreKept) {
  Scene sc(7);
  for (auto& [i, r] : sc.sb.rays) r.orig.fixed = r.trf.fixed = true;
  sc.start();
  num::thread_random().seed(7);
  ph_anpassung_sb_pg_rot f;
  f.init(sc.sb, sc.pts, false);
  ASSERT_TRUE(f.opt());
  EXPECT_LT(max_diff(f.trf.m, sc.orn), 1e-7);
}

TEST(AnpassungSbPgRot, NoPairAndLinkedBundle) {
  Scene one(1);
  ph_anpassung_sb_pg_rot f;
  f.init(one.sb, one.pts, false);
  // One ray forms no pair. This is reported by the return value and leaves trf at the identity,
  // while the linked bundle below throws, and does so from opt rather than init.
  EXPECT_FALSE(f.opt());
  EXPECT_EQ(f.trf.m, mat3::identity());
  EXPECT_EQ(f.trf.t, vec3{});

  Scene sc(6);
  sc.sb.linked_to_pg = true;
  ph_anpassung_sb_pg_rot g;
  g.init(sc.sb, sc.pts, false);
  EXPECT_THROW(g.opt(), ph_sb_is_linked_to_pg);
}

TEST(AnpassungSbPgRot, SameGeneratorStateOnAnotherThreadGivesTheSameBits) {
  Scene sc(15);
  int k = 0;
  // The x offsets cycle through 0, 1e-3 and 2e-3, so no pose fits all rays exactly. With exact
  // rays any choice of pairs would give nearly the same pose and could hide a difference in the
  // draws.
  for (auto& [i, r] : sc.sb.rays) r.orig.dir = umath::unit(r.orig.dir + vec3{1e-3 * (k++ % 3), 0, 0});
  sc.sb.update_rays();
  sc.start();
  auto run = [&](igl3& out) {
    // The seed is set inside run, so it reaches the generator of the thread that does the fit.
    num::thread_random().seed(4711);
    ph_anpassung_sb_pg_rot f;
    f.init(sc.sb, sc.pts, false);
    f.opt();
    out = f.trf;
  };
  igl3 here, there;
  run(here);
  std::thread t([&] { run(there); });
  t.join();
  // Comparing bytes is stricter than ==, which would take +0 and -0 as equal.
  EXPECT_EQ(std::memcmp(&here, &there, sizeof here), 0);
}

}  // namespace
