/*
 * Checks coverings of the unit sphere and of the rotation group, both built from an icosahedron.
 * The solid's tables come first, since the later tests take vertices and edges from them as
 * reference. A sphere covering is empty until init(level) fills it with the 12 vertices, then edge
 * points, then the rest; the tests rely on this index order. The rotation covering starts with the
 * identity, followed by rotations about the vertices. Its last test covers the object that each
 * thread owns.
 */
#include "numerics/uebersaehung.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "numerics/tests/numerics_test_util.h"
#include "numerics/umath_rot.h"

namespace uebersaehung_test {

using umath::mat3d;
using umath::vek3d;
using sphere = uebersaehung_s2_ikosaeder<ph_u_types>;
using onion = uebersaehung_so3_m_zwiebel<ph_u_types>;

// The tight bound is for values a few operations from the reference, the loose one for longer
// chains of rounding.
constexpr double kTight = 1e-15;
constexpr double kLoose = 1e-13;

TEST(Ikosaeder, Tables) {
  const plato_ikosaeder<ph_u_types> k;
  const plato_koerper<ph_u_types>& b = k;
  EXPECT_EQ(b.anzahl_ecken(), 12);
  EXPECT_EQ(b.anzahl_ecken_pro_flaeche(), 3);
  EXPECT_EQ(b.anzahl_flaechen(), 20);
  EXPECT_EQ(b.anzahl_flaechen_pro_ecke(), 5);
  EXPECT_EQ(b.anzahl_kanten(), 30);
  EXPECT_STREQ(b.bezeichnung(), "ikosaeder");
  EXPECT_EQ(b.ecke(1), (vek3d{0.8944271909999159, 0, 0.4472135954999579}));
  // Negative zeros compare equal to zeros, so this checks the values and not the signs of the
  // zeros.
  EXPECT_EQ(b.ecke(11), (vek3d{-0.0, -0.0, -1}));
  EXPECT_EQ(b.ecke(6), -b.ecke(4));
  EXPECT_EQ(b.kante(29)[0], 10);
  EXPECT_EQ(b.kante(29)[1], 11);
  // A face has room for five corners. A triangle fills three, and -1 marks the unused places.
  const plato_flaeche& f = b.flaeche(9);
  EXPECT_EQ(f[0], 5);
  EXPECT_EQ(f[1], 10);
  EXPECT_EQ(f[2], 1);
  EXPECT_EQ(f[3], -1);
  EXPECT_EQ(f[4], -1);
}

TEST(SphereCovering, Levels) {
  // The counts follow 10 n^2 + 2, for example 10 * 49 + 2 = 492 at level 7.
  const struct { int level, points; } cases[] = {{1, 12}, {2, 42}, {3, 92}, {4, 162}, {7, 492}};
  for (const auto& c : cases) {
    sphere s;
    s.init(c.level);
    EXPECT_EQ(s.size(), c.points) << c.level;
    EXPECT_EQ(s.level, c.level);
    for (int i = 0; i < s.size(); ++i)
      ASSERT_NEAR(umath::skalquad(s.punkt(i)), 1, kLoose) << c.level << " " << i;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(s.punkt(i), s.ikosaeder.ecke(i)) << c.level;
  }
  sphere s;
  s.init(2);
  // Level 2 adds one point per edge, so 12 + 30 = 42. Point 12 + e is the midpoint of edge e
  // pushed out to the sphere.
  for (int e = 0; e < 30; ++e) {
    const vek3d& a = s.ikosaeder.ecke(s.ikosaeder.kante(e)[0]);
    const vek3d& b = s.ikosaeder.ecke(s.ikosaeder.kante(e)[1]);
    EXPECT_TRUE(numtest::near(s.punkt(12 + e), umath::unit((a + b) / 2.0), kTight)) << e;
  }
  s.init(0);  // below the vertices' level: no points rather than writes past the list
  EXPECT_EQ(s.size(), 0);
}

TEST(SphereCovering, Correction) {
  // Edge 0 at level 8: relative distances 3/4, 1/2, 1/4 from the midpoint for k = 1, 2, 3 (and
  // 7, 6, 5). A point at 3/4 moves towards the midpoint by c h, one at 1/4 away from it, one at
  // 1/2 stays on its chord.
  sphere s;
  // Level 8 puts seven points inside each edge. Those of edge 0 follow the 12 vertices, so step k
  // has index 11 + k.
  s.init(8);
  const vek3d a = s.ikosaeder.ecke(0), b = s.ikosaeder.ecke(1);
  const vek3d m = (a + b) / 2.0;
  const double h = umath::norm2(a - m);
  const struct {
    int k;
    double shift;  // along the unit offset from the midpoint, in units of c h
  } cases[] = {{1, -1}, {2, 0}, {3, 1}, {5, 1}, {6, 0}, {7, -1}};
  for (const auto& c : cases) {
    const vek3d q = a + (b - a) * (c.k / 8.0);
    const vek3d d = (q - m) / h;
    // For k = 1 the offset d has length 0.75 and becomes 0.7345 before the point is projected onto
    // the sphere.
    const vek3d want = umath::unit(m + (d + umath::unit(d) * (0.0155 * c.shift)) * h);
    EXPECT_TRUE(numtest::near(s.punkt(11 + c.k), want, kLoose)) << c.k;
  }
  EXPECT_TRUE(numtest::near(s.punkt(11 + 4), umath::unit(m), kTight));  // the midpoint itself
}

TEST(SphereCovering, Density) {
  sphere s;
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.radius, 1.0);
  EXPECT_EQ(s.korrektur, 0.0155);
  EXPECT_EQ(s.dichte(1, 1.0), 12 / 12.566370614359172);
  EXPECT_EQ(s.n_min_dichte(1.0, s.dichte(4, 1.0)), 4);
  // Level 4 on radius 1 has 162 points on 4 pi. At radius 0.5 the area is a quarter, so 40.5
  // points would do, and level 2 with its 42 is the first to reach that.
  EXPECT_EQ(s.n_min_dichte(0.5, s.dichte(4, 1.0)), 2);
  // A density out of reach and one that compares false with everything both end in level 0 and a
  // message.
  for (double d : {1e9, double(NAN)}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.n_min_dichte(1.0, d), 0) << d;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "uebersaehung_s2_ikosaeder<types>::n_min_dichte: Dichte konnte nicht erreicht "
              "werden.\n")
        << d;
  }
  s.init(3);
  // Changed after init: the area and the density follow the new radius, while the 92 points stay.
  s.radius = 2;
  EXPECT_EQ(s.volumen(), 12.566370614359172 * 4);
  EXPECT_EQ(s.uebersaehung_s2<ph_u_types>::dichte(), 92 / (12.566370614359172 * 4));
  EXPECT_EQ(s.metrik(vek3d{0, 0, 1}, vek3d{0, 0, -1}), M_PI);
  // The dot product is not clamped: just above 1 gives NaN.
  EXPECT_TRUE(std::isnan(s.metrik(vek3d{1 + 1e-15, 0, 0}, vek3d{1, 0, 0})));
}

TEST(RotationCovering, Level4) {
  onion o;
  EXPECT_EQ(o.size(), 0);
  EXPECT_EQ(o.level, 1);
  o.init(4);
  ASSERT_EQ(o.size(), 795);
  EXPECT_EQ(o.punkt(0), mat3d::identity());
  const plato_ikosaeder<ph_u_types> k;
  for (int i = 0; i < 12; ++i) {
    // The first shell turns by pi / 7 about each of the 12 vertices.
    EXPECT_TRUE(numtest::near(o.punkt(1 + i), umath::so3_map_aaa(M_PI / 7, k.ecke(i)), kLoose))
        << i;
  }
  for (int i = 0; i < o.size(); ++i) {
    const mat3d& r = o.punkt(i);
    ASSERT_TRUE(numtest::near(r * umath::trans(r), mat3d::identity(), kLoose)) << i;
    ASSERT_NEAR(umath::det(r), 1, kLoose) << i;
  }
  EXPECT_EQ(o.volumen(), 12.566370614359172);
  // The distance is half the angle between the rotations: pi / 7 gives pi / 14.
  EXPECT_NEAR(o.metrik(o.punkt(0), o.punkt(1)), M_PI / 14, kLoose);
}

TEST(RotationCovering, SizesByLevel) {
  const int sizes[] = {25, 139, 423, 795, 1479, 2533, 3907};
  for (int level = 1; level <= 7; ++level) {
    onion o;
    o.init(level);
    EXPECT_EQ(o.size(), sizes[level - 1]) << level;
  }
}

TEST(RotationCovering, OnePerThread) {
  onion& mine = thread_rotation_covering();
  // The object outlives this test, so it may already be filled if the test is repeated in the same
  // thread.
  if (mine.size() == 0) mine.init(4);
  EXPECT_EQ(thread_rotation_covering().size(), 795);
  EXPECT_EQ(&thread_rotation_covering(), &mine);
  // Neither of the sizes expected here, so a thread that never stored its result cannot pass for
  // an empty covering.
  int other = -1;
  std::thread([&] { other = thread_rotation_covering().size(); }).join();
  EXPECT_EQ(other, 0);
}

}  // namespace
