// Directions from the subdivided icosahedron, with the icosahedron they are built on.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numerics/dist.h"
#include "numerics/plh_polyhedron.h"
#include "numerics/tests/numerics_test_util.h"

namespace dist_s2_test {

using umath::vek3d;
using ico = plh::plato::icosahedron<>;
using directions = dist::distribution_s2_polyhedron<ico, 7>;

// About four and a half double epsilons (2.2e-16): room for a few roundings near 1, while kLoose
// allows for longer chains of arithmetic.
constexpr double kTight = 1e-15;
constexpr double kLoose = 1e-12;
constexpr double kTenDigits = 1e-10;  // values given to ten decimals
constexpr double kThreeDigits = 1e-3;

TEST(Icosahedron, Tables) {
  const ico p;
  const plh::polyhedron_base<>& b = p;
  EXPECT_EQ(b.get_num_faces(), 20);
  EXPECT_EQ(b.get_num_edges(), 30);
  EXPECT_EQ(b.get_num_vertices(), 12);
  EXPECT_EQ(b.get_vertex(0), (vek3d{0, 0, 1}));
  EXPECT_TRUE(
      numtest::near(b.get_vertex(3), vek3d{-0.7236067977, 0.5257311121, 0.4472135955}, kTenDigits));
  EXPECT_TRUE(numtest::near(b.get_vertex(9), vek3d{-0.2763932023, -0.8506508084, -0.4472135955},
                            kTenDigits));
  // Vertices 0 and 1 are joined by edge 0; their distance is the length all 30 edges must share.
  const double edge = umath::norm2(b.get_vertex(0) - b.get_vertex(1));
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(umath::skalquad(b.get_vertex(i)), 1, kTight) << i;
  for (int e = 0; e < 30; ++e) {
    const plh::edge& r = b.get_edge(e);
    // The lower index comes first, which fixes the end from which the points along an edge are
    // counted.
    EXPECT_LT(r.v[0], r.v[1]) << e;
    EXPECT_NEAR(umath::norm2(b.get_vertex(r.v[0]) - b.get_vertex(r.v[1])), edge, kLoose) << e;
  }
  // Stored faces: smallest index first, counter-clockwise from outside, with their edges.
  const int stored[20][6] = {
      {0, 1, 2, 0, 5, 1},      {0, 2, 3, 1, 6, 2},     {0, 3, 4, 2, 7, 3},
      {0, 4, 5, 3, 8, 4},      {0, 5, 1, 4, 9, 0},     {1, 6, 2, 10, 11, 5},
      {2, 7, 3, 12, 13, 6},    {3, 8, 4, 14, 15, 7},   {4, 9, 5, 16, 17, 8},
      {1, 5, 10, 9, 18, 19},   {1, 10, 6, 19, 24, 10}, {2, 6, 7, 11, 20, 12},
      {3, 7, 8, 13, 21, 14},   {4, 8, 9, 15, 22, 16},  {5, 9, 10, 17, 23, 18},
      {6, 11, 7, 25, 26, 20},  {7, 11, 8, 26, 27, 21}, {8, 11, 9, 27, 28, 22},
      {9, 11, 10, 28, 29, 23}, {6, 10, 11, 24, 29, 25}};
  for (int f = 0; f < 20; ++f) {
    const plh::face& r = b.get_face(f);
    EXPECT_EQ(r.count, 3) << f;
    EXPECT_EQ(r.tag, 0) << f;
    // edge[k] joins vertex[k] to the next vertex cyclically. Faces 0 and 4 share vertices 0 and 1,
    // and edge 0 stands at k = 0 in one and at k = 2 in the other.
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(r.vertex[k], stored[f][k]) << f << " " << k;
      EXPECT_EQ(r.edge[k], stored[f][3 + k]) << f << " " << k;
    }
    for (int k = 3; k < 6; ++k) EXPECT_EQ(r.vertex[k], -1) << f;
    const vek3d &a = b.get_vertex(r.vertex[0]), &c = b.get_vertex(r.vertex[1]),
                &d = b.get_vertex(r.vertex[2]);
    // a + c + d points from the origin through the face's middle, so a positive product with the
    // normal means the corners run counter-clockwise seen from outside.
    EXPECT_GT(((c - a) ^ (d - a)) * (a + c + d), 0) << f;
  }
  // The constructor rotates the corners until the smallest leads and keeps their cyclic order: 5,
  // 10, 1 becomes 1, 5, 10. The -1 slots are not counted.
  const plh::face f(5, 10, 1, -1, -1, -1);
  EXPECT_EQ(f.count, 3);
  EXPECT_EQ(f.vertex[0], 1);
  EXPECT_EQ(f.vertex[1], 5);
  EXPECT_EQ(f.vertex[2], 10);
}

TEST(SphereDirections, WalkAndOrder) {
  const directions d;
  // 12 vertices, then 6 inner points on each of 30 edges (180), then 15 inside each of 20 faces
  // (300). Edge points therefore start at 12 and face points at 192.
  EXPECT_EQ(d.size(), 492);
  EXPECT_EQ(d.measure(), 12.566370614359172);
  EXPECT_NEAR(d.density(), 492 / (4 * M_PI), kLoose);
  EXPECT_NEAR(d.density(), 39.152, kThreeDigits);
  std::vector<vek3d> s;
  auto it = d.begin();
  for (; !(it == d.end()); ++it) s.push_back(*it);
  ASSERT_EQ(s.size(), 492u);
  EXPECT_EQ(it.running_index, 492);
  const ico& p = d.polyhedron;
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(numtest::near(s[i], p.get_vertex(i), kTight)) << i;
  const plh::edge& e0 = p.get_edge(0);
  const plh::face& f0 = p.get_face(0);
  const auto v = [&](int n) { return p.get_vertex(n); };
  // The corner weights are sevenths, and unit() makes their common scale irrelevant, so 5, 1, 1
  // serves as well as 5/7, 1/7, 1/7. On a face the weight starts at the first corner and ends at
  // the last.
  const struct {
    const char* name;
    int n;
    vek3d want;
  } cases[] = {
      {"first edge point", 12, umath::unit(v(e0.v[0]) * (6.0 / 7) + v(e0.v[1]) * (1.0 / 7))},
      {"sub_i 2 of edge 0", 14, umath::unit(v(e0.v[0]) * (4.0 / 7) + v(e0.v[1]) * (3.0 / 7))},
      {"first face point", 192,
       umath::unit(v(f0.vertex[0]) * 5.0 + v(f0.vertex[1]) * 1.0 + v(f0.vertex[2]) * 1.0)},
      {"last face point", 491,
       umath::unit(v(p.get_face(19).vertex[0]) + v(p.get_face(19).vertex[1]) +
                   v(p.get_face(19).vertex[2]) * 5.0)},
  };
  for (const auto& c : cases) EXPECT_TRUE(numtest::near(s[c.n], c.want, kLoose)) << c.name;
  for (int i = 0; i < 492; ++i) {
    ASSERT_NEAR(umath::skalquad(s[i]), 1, kLoose) << i;
    // Neighbouring edges and faces must not repeat a shared point, so all pairs are compared.
    for (int j = 0; j < i; ++j) ASSERT_GT(umath::norm2(s[i] - s[j]), 0.05) << i << " " << j;
  }
  EXPECT_EQ(d.metric(s[0], -s[0]), M_PI);
}

TEST(SphereDirections, DeformationAndEnd) {
  directions d;
  d.amplitude = 0.1;
  auto it = d.begin();
  for (int k = 0; k < 14; ++k) ++it;
  const ico& p = d.polyhedron;
  // Each weight w becomes w + amplitude * sin(2 pi w). For 4/7 and 3/7 the sines are -0.434 and
  // 0.434, giving about 0.528 and 0.472: the point moves towards the edge's middle and the sum
  // stays 1 up to rounding.
  double w[2] = {4.0 / 7 + 0.1 * std::sin(8 * M_PI / 7), 3.0 / 7 + 0.1 * std::sin(6 * M_PI / 7)};
  const double s = w[0] + w[1];
  EXPECT_TRUE(numtest::near(
      *it, umath::unit(p.get_vertex(0) * (w[0] / s) + p.get_vertex(1) * (w[1] / s)), kLoose));

  auto end = d.end();
  testing::internal::CaptureStderr();
  ++end;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vertex_iterator_subdiv_trilateral_polyhedron::operator++: terminated\n");
  // A step past the end is reported on stderr and leaves the iterator equal to end();
  // dereferencing it reports on stdout instead.
  EXPECT_TRUE(end == d.end());
  testing::internal::CaptureStdout();
  EXPECT_EQ(*end, vek3d{});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "vertex_iterator_subdiv_trilateral_polyhedron::unreachable\n");
}

}  // namespace
