// The direction searches of four pairs, rank 1 (along a line) and rank 2 (in a plane).
#include "core/congruence/dist_search_s2.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/congruence/tests/congruence_test_util.h"
#include "numerics/umath_error.h"

namespace dist_search_s2_test {

using cgtest::kLoose;
using cgtest::kPi;
using cgtest::kTight;
using dist::quad;
using umath::mat3d;
using umath::vek3d;

constexpr double kRounding = 1e-20;  // squared residuals at rounding level

// A frame with b1 along d.
template <int K>
void frame_from(dist::search_s2_record<K>& r, const vek3d& d, const vek3d& hint) {
  const vek3d b1 = umath::unit(d);
  const vek3d b2 = umath::unit(hint - b1 * (hint * b1));
  const vek3d rows[3] = {b1, b2, b1 ^ b2};
  dist::set_frame<typename dist::search_s2_record<K>::subspace_type, K>(r.subspace, rows);
}

template <int K>
void exact_case(const char* name) {
  const cgtest::similarity m = cgtest::make_similarity(1.6, {0.7, -0.4, 1.1}, {3, -2, 1});
  const quad q = {vek3d{1, 0.2, -0.3}, {-0.4, 1, 0.5}, {0.1, -0.8, 1}, {-0.9, -0.3, -0.6}};
  dist::search_s2_record<K> r;
  frame_from(r, {0.3, -0.5, 0.8}, {1, 0, 0});
  for (int k = 0; k < 4; ++k) {
    r.q[k] = q[k];
    r.p[k] = m(q[k]);
  }
  dist::search_s2(r);
  EXPECT_LT(r.residual, kRounding) << name;
  EXPECT_NEAR(r.scale, m.s, kLoose) << name;
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(r.frame(0) * (r.rotation * q[k] * r.scale + r.translation - r.p[k]), 0, kLoose)
        << name << " " << k;

  // Without Newton steps: the grid's best, whose value the returned transform reproduces.
  dist::search_s2_record<K> g = r;
  g.num_newton = 0;
  dist::search_s2(g);
  quad tq;
  for (int k = 0; k < 4; ++k) tq[k] = g.rotation * q[k] * g.scale + g.translation;
  EXPECT_NEAR(g.residual, g.dev_proj(g.p, tq), kTight) << name;
  EXPECT_GT(g.residual, r.residual) << name;

  // All q moved by d: the same rotation and scale, the translation moved by -s R d.
  dist::search_s2_record<K> moved = r;
  const vek3d d{0.5, -1.5, 2};
  for (vek3d& x : moved.q) x += d;
  dist::search_s2(moved);
  EXPECT_NEAR(moved.scale, r.scale, kLoose) << name;
  EXPECT_TRUE(numtest::near(moved.rotation, r.rotation, kLoose)) << name;
  EXPECT_TRUE(numtest::near(moved.translation, r.translation - r.rotation * d * r.scale, kLoose))
      << name;

  // Four coincident q: no grid value wins and the reduced Hessian is zero.
  dist::search_s2_record<K> same = r;
  for (vek3d& x : same.q) x = {1, 1, 1};
  EXPECT_THROW(dist::search_s2(same), umath::divnull) << name;
}

TEST(SearchS2, Rank1) { exact_case<1>("rank 1"); }
TEST(SearchS2, Rank2) { exact_case<2>("rank 2"); }

TEST(SearchS2, Rank1NegativeFactor) {
  // p_z = -2 q_z: the first direction (0, 0, 1) already fits with the factor -2, which ends
  // positive with the half turn about b2.
  dist::search_s2_record<1> r;
  const vek3d rows[3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  dist::set_frame<dist::search_s2_record<1>::subspace_type, 1>(r.subspace, rows);
  const quad q = {vek3d{1, 0.2, -0.3}, {-0.4, 1, 0.5}, {0.1, -0.8, 1}, {-0.9, -0.3, -0.6}};
  for (int k = 0; k < 4; ++k) {
    r.q[k] = q[k];
    r.p[k] = {q[k][0], q[k][1], -2 * q[k][2]};
  }
  dist::search_s2_newton_2d(r);
  EXPECT_NEAR(r.scale, 2, kTight);
  EXPECT_TRUE(numtest::near(r.rotation, umath::so3_map_aaa(kPi, vek3d{1, 0, 0}), kTight));
  EXPECT_LT(r.residual, kRounding);
}

}  // namespace
