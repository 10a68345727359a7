/*
 * Checks a Nelder-Mead simplex search in three dimensions. Vertices come from init_para or place,
 * and their values are computed lazily by the first iter, which then ranks them and replaces the
 * worst or shrinks towards the best. Most tests choose vertices and function so that one
 * particular branch is taken, and read the outcome from kind, vertex and value. Drawing goes
 * through an optional sink.
 */
#include "numerics/num_simplex_3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "numerics/tests/numerics_test_util.h"

namespace num_simplex_3d_test {

using umath::vek3d;

// A handle that logs the points it is called on.
struct logged {
  std::function<double(const vek3d&)> f;
  std::vector<vek3d>* log = nullptr;
  double operator()(const vek3d& x) const {
    if (log != nullptr) log->push_back(x);
    return f(x);
  }
};

double bowl(const vek3d& x) { return umath::skalquad(x - vek3d{1, -2, 0.5}); }

TEST(SimplexNm, RegularStartSimplex) {
  num::opt_spx_3d_nm<logged> s;
  const vek3d p{1, 2, 3};
  s.init_para(p, 0.5);
  for (int i = 0; i < 4; ++i) {
    // All vertices lie at the given radius around p. A regular tetrahedron of radius r has edges r
    // * sqrt(8/3), here about 0.816.
    EXPECT_NEAR(umath::norm2(s.vertex[i] - p), 0.5, 1e-15);
    EXPECT_FALSE(s.known[i]);
    for (int j = i + 1; j < 4; ++j)
      EXPECT_NEAR(umath::norm2(s.vertex[i] - s.vertex[j]), 0.5 * std::sqrt(8.0 / 3), 1e-15);
  }
}

TEST(SimplexNm, FirstStepEvaluatesPlacedVerticesOnce) {
  std::vector<vek3d> log;
  num::opt_spx_3d_nm<logged> s;
  s.func = logged{[](const vek3d& x) { return umath::skalquad(x); }, &log};
  s.init_para(vek3d{}, 1);
  vek3d placed[4];
  for (int i = 0; i < 4; ++i) placed[i] = s.vertex[i];
  s.iter();
  ASSERT_GE(log.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(log[i], placed[i]);  // in index order, then the trials
  // The centroid leaves out the worst vertex. The saved positions are needed because the step has
  // already moved a vertex, while i_worst still names the one it ranked worst.
  vek3d c{};
  for (int i = 0; i < 4; ++i)
    if (i != s.i_worst) c += placed[i];
  c /= 3.0;
  EXPECT_TRUE(numtest::near(log[4], c + (c - placed[s.i_worst]), 1e-15));
  for (int i = 0; i < 4; ++i) placed[i] = s.vertex[i];
  const std::size_t before = log.size();
  s.iter();  // every value is known now: the step starts with its reflection
  ASSERT_GT(log.size(), before);
  // A repeated vertex here would mean a known value had been computed again.
  for (int i = 0; i < 4; ++i) EXPECT_NE(log[before], placed[i]);
}

TEST(SimplexNm, EqualBestValuesGoToTheLaterVertex) {
  num::opt_spx_3d_nm<logged> s;
  // The cost is the x coordinate, so the values are 0, 5, 0 and 7, with vertices 0 and 2 tied for
  // best.
  s.func = logged{[](const vek3d& x) { return x[0]; }};
  const vek3d v[4] = {{0, 0, 0}, {5, 0, 0}, {0, 1, 0}, {7, 0, 1}};
  for (int i = 0; i < 4; ++i) s.place(i, v[i]);
  s.iter();
  EXPECT_EQ(s.i_best, 2);
  EXPECT_EQ(s.i_worst, 3);
  EXPECT_EQ(s.i_second, 1);
}

TEST(SimplexNm, ReflectionEqualToTheBestIsAPlainReflection) {
  // f = |y|: values 0, 3, 3 and 4 at the worst; the centroid of the others has y = 2, so the
  // reflection has y = 0: the best value, below the second (3).
  num::opt_spx_3d_nm<logged> s;
  s.func = logged{[](const vek3d& x) { return std::fabs(x[1]); }};
  const vek3d v[4] = {{0, 0, 0}, {1, 3, 0}, {0, 3, 1}, {1, 4, 1}};
  for (int i = 0; i < 4; ++i) s.place(i, v[i]);
  s.iter();
  EXPECT_EQ(s.kind, 0);
  // The centroid is (1/3, 2, 1/3), and twice it minus (1, 4, 1) gives this point. Only a value
  // strictly below the best would call for more than a plain reflection.
  EXPECT_TRUE(numtest::near(s.vertex[3], vek3d{-1.0 / 3, 0, -1.0 / 3}, 1e-15));
  EXPECT_EQ(s.value[3], 0);
  // p_prev keeps the position that the step replaced.
  EXPECT_EQ(s.p_prev, v[3]);
}

TEST(SimplexNm, ContractionEqualToTheWorstShrinks) {
  // Values 0, 1, 2 and 3 at the worst; reflection and contractions all cost 3.
  num::opt_spx_3d_nm<logged> s;
  const vek3d v[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // The vertices are captured by value and compared exactly, so any other point costs 3.
  s.func = logged{[v](const vek3d& x) {
    for (int i = 0; i < 3; ++i)
      if (x == v[i]) return double(i);
    return 3.0;
  }};
  for (int i = 0; i < 4; ++i) s.place(i, v[i]);
  s.iter();
  // Equal to the worst is no improvement, so the step shrinks: the other vertices move halfway to
  // the best one at the origin.
  EXPECT_EQ(s.kind, 5);
  EXPECT_EQ(s.vertex[0], v[0]);  // the best stays
  EXPECT_EQ(s.vertex[1], (vek3d{0.5, 0, 0}));
  EXPECT_EQ(s.vertex[3], (vek3d{0, 0, 0.5}));
  // The moved vertices are evaluated within the same step, so the next one can rank them at once.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(s.known[i]);
}

TEST(SimplexNm, NanReflectionLeavesTheSimplex) {
  num::opt_spx_3d_nm<logged> s;
  const vek3d v[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  s.func = logged{[v](const vek3d& x) {
    for (int i = 0; i < 4; ++i)
      if (x == v[i]) return double(i);
    return std::numeric_limits<double>::quiet_NaN();
  }};
  for (int i = 0; i < 4; ++i) s.place(i, v[i]);
  // Set beforehand to show that the step leaves kind alone. Comparisons with NaN are false, so a
  // NaN trial must not be taken for an improvement.
  s.kind = 4;
  s.iter();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.vertex[i], v[i]);
  EXPECT_EQ(s.kind, 4);
}

TEST(SimplexNm, MinimisesABowl) {
  num::opt_spx_3d_nm<logged> s;
  s.func = logged{bowl};
  s.init_para(vek3d{4, 4, 4}, 1);
  for (int k = 0; k < 300; ++k) s.iter();
  EXPECT_TRUE(numtest::near(s.vertex[s.i_best], vek3d{1, -2, 0.5}, 1e-6));
}

// Counts the drawing calls and ignores their arguments.
struct counting_sink : num::draw_sink {
  int points = 0, segments = 0, frames = 0;
  void end_frame() override { ++frames; }
  void draw_point(int, const vek3d&) override { ++points; }
  void draw_segment(int, const vek3d&, const vek3d&) override { ++segments; }
};

TEST(SimplexNm, DrawsEveryStep) {
  counting_sink sink;
  num::opt_spx_3d_nm<logged> s;
  s.func = logged{bowl};
  s.sink = &sink;
  s.init_para(vek3d{4, 4, 4}, 1);
  s.iter();
  EXPECT_EQ(sink.frames, 1);
  // A shrink moves three vertices and draws a point for each; other steps draw one.
  EXPECT_EQ(sink.points, s.kind == 5 ? 3 : 1);
  EXPECT_EQ(sink.segments, 3);
}

}  // namespace
