#include "core/sync/ph_pg_accumulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/objects/ph_motion.h"
#include "numerics/umath_error.h"
#include "util/kiv_report.h"

namespace ph_pg_accumulator_test {

constexpr double kTight = 1e-9;  // exact fits of noise-free copies
constexpr double kNoise = 2e-2;  // the mean of noisy copies (sigma 0.01)

const std::vector<ph::vec3> kShape = {{0, 0, 0},   {1, 0, 0},    {0, 1.5, 0}, {0, 0, 2},
                                      {1, 1, 0.5}, {-1, 0.5, 1}, {0.3, -1, 0.7}};

// The shape carried by a similarity x -> s R x + t.
ph_pgruppe moved(const std::vector<ph::vec3>& pts, double s, const ph::vec3& w,
                 const ph::vec3& t, const std::vector<int>& keep = {}) {
  const ph::mat3 r = ph::rotation_of_vector(w);
  ph_pgruppe g;
  for (int i = 0; i < static_cast<int>(pts.size()); ++i) {
    bool take = keep.empty();
    for (int k : keep) take = take || k == i;
    if (take) g.p_orig_insert(i, r * pts[i] * s + t, 1, false);
  }
  return g;
}

double max_diff(const ph::vec3& a, const ph::vec3& b) {
  double m = 0;
  for (int i = 0; i < 3; ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

// The largest distance between the reference and the shape after fitting one onto the
// other through the first entry: the reference of exact copies is the first copy's frame.
double shape_error(const ph_pgruppe& ref, const std::vector<ph::vec3>& shape) {
  double m = 0;
  for (int i = 0; i < static_cast<int>(shape.size()); ++i)
    for (int j = 0; j < i; ++j) {
      const ph::vec3 a = ref.points.find(i)->p_trf - ref.points.find(j)->p_trf;
      const ph::vec3 b = shape[i] - shape[j];
      m = std::max(m, std::abs(std::sqrt(a * a) - std::sqrt(b * b)));
    }
  return m;
}

TEST(PgAccumulator, RelativeWeight) {
  struct Case {
    double d, w;
  };
  const Case cases[] = {{0, 1},
                        {2.999, 1},
                        {3, 1},
                        {4, std::sqrt(0.1)},
                        {4.999, std::pow(0.1, 0.9995)},
                        {5, 0},
                        {7, 0},
                        {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const Case& c : cases)
    EXPECT_NEAR(ph::pg_accumulator::relative_weight(c.d), c.w, 1e-12) << c.d;
}

TEST(PgAccumulator, InitKeepsThreePointsOrEmptiesToIdentity) {
  for (const int n : {2, 3}) {
    ph_pgruppe g = moved(kShape, 2, {0.1, 0.2, 0.3}, {1, 2, 3}, n == 2 ? std::vector{0, 1}
                                                                        : std::vector{0, 1, 2});
    g.translatieren(ph::vec3{5, 0, 0});
    ph::pg_accumulator a;
    a.init(g);
    EXPECT_EQ(a.reference.points.size(), n == 2 ? 0u : 3u) << n;
    if (n == 2) {
      EXPECT_EQ(a.reference.scale, 1);
      EXPECT_EQ(max_diff(a.reference.composite.t, {}), 0);
      EXPECT_EQ(a.reference.point_set_key_cache, 0u);
    } else {
      EXPECT_EQ(max_diff(a.reference.composite.t, g.composite.t), 0);
    }
  }
}

TEST(PgAccumulator, ExactCopiesGiveTheShapeAndFrameTransforms) {
  ph::pg_accumulator a;
  // The first copy becomes the reference, fitted onto itself, weight 1.
  ASSERT_TRUE(a.insert(0, moved(kShape, 1, {}, {})));
  EXPECT_EQ(a.entries[0].w, 1);
  EXPECT_TRUE(a.entries[0].linked);
  struct Pose {
    double s;
    ph::vec3 w, t;
  };
  const Pose poses[] = {{1.5, {0.3, -0.2, 0.1}, {4, 0, -1}}, {0.7, {-1, 0.5, 0.2}, {0, 3, 2}},
                        {1.0, {0, 0, 2.5}, {-2, -2, 0}}};
  int f = 1;
  for (const Pose& p : poses) ASSERT_TRUE(a.insert(f++, moved(kShape, p.s, p.w, p.t)));
  a.adjust_all();
  for (const auto& e : a.entries) {
    EXPECT_TRUE(e.linked) << e.frame;
    EXPECT_EQ(e.w, 1) << e.frame;
    for (const auto& [i, q] : e.points)
      EXPECT_LT(max_diff(q.p_trf, kShape[i]), kTight) << e.frame << " point " << i;
  }
  EXPECT_LT(shape_error(a.reference, kShape), kTight);
  // The frame transform carries the frame's original points into reference coordinates.
  const ph_pgruppe orig = moved(kShape, poses[0].s, poses[0].w, poses[0].t);
  for (const auto& [i, q] : orig.points) {
    const ph::vec3 x = a.entries[1].composite.m * q.p_orig + a.entries[1].composite.t;
    EXPECT_LT(max_diff(x, kShape[i]), kTight) << i;
  }
}

// A copy whose points do not answer to the reference's (as the points of a frame whose cameras
// meet in one place) can fit it only by a negative scale, a reflection: no similarity, refused
// before the entry moves. Beside it a turned and scaled copy of the shape fits.
TEST(PgAccumulator, CopyFittingByNoSimilarityIsRefused) {
  ph::pg_accumulator a;
  ASSERT_TRUE(a.insert(0, moved(kShape, 1, {}, {})));
  ASSERT_TRUE(a.insert(1, moved(kShape, 2, {0.2, 0.1, -0.3}, {1, 2, 3})));
  const int swapped[] = {1, 0, 5, 6, 4, 2, 3};
  ph_pgruppe copy;
  for (int i = 0; i < static_cast<int>(kShape.size()); ++i)
    copy.p_orig_insert(i, kShape[static_cast<std::size_t>(swapped[i])], 1, false);
  EXPECT_THROW(a.insert(2, copy), umath::illop);
  ASSERT_EQ(a.entries.size(), 3u);
  EXPECT_FALSE(a.entries[2].linked);
  for (const auto& [i, q] : a.entries[2].points)
    EXPECT_EQ(q.p_trf, kShape[static_cast<std::size_t>(swapped[i])]) << i;
  EXPECT_LT(shape_error(a.reference, kShape), kTight);
}

TEST(PgAccumulator, OneCommonPointOnlyTranslates) {
  ph::pg_accumulator a;
  a.init(moved(kShape, 1, {}, {}));
  ph_pgruppe g;
  g.p_orig_insert(2, {5, 5, 5}, 1, false);
  g.p_orig_insert(9, {6, 5, 5}, 1, false);
  ASSERT_TRUE(a.insert(0, g));
  const auto& e = a.entries[0];
  EXPECT_LT(max_diff(e.composite.m * ph::vec3{1, 0, 0}, {1, 0, 0}), kTight);
  EXPECT_LT(max_diff(e.composite.t, kShape[2] - ph::vec3{5, 5, 5}), kTight);
  // The new point joins the reference, carried by the same translation.
  ASSERT_NE(a.reference.points.find(9), nullptr);
  EXPECT_LT(max_diff(a.reference.points.find(9)->p_trf, kShape[2] + ph::vec3{1, 0, 0}), kTight);
}

TEST(PgAccumulator, RefusesDisjointFramesAndReportsMisuse) {
  ph::pg_accumulator a;
  a.init(moved(kShape, 1, {}, {}, {0, 1, 2}));
  ph_pgruppe far;
  far.p_orig_insert(5, {1, 1, 1}, 1, false);
  EXPECT_FALSE(a.insert(3, far));
  EXPECT_TRUE(a.entries.empty());
  ASSERT_TRUE(a.insert(4, moved(kShape, 1, {}, {1, 0, 0}, {0, 1, 2})));
  struct Case {
    void (ph::pg_accumulator::*op)(int);
    const char* line;
  };
  const Case cases[] = {{&ph::pg_accumulator::add, "pg_accumulator::add: pg[0] already linked\n"},
                        {&ph::pg_accumulator::adjust, "pg_accumulator::adjust: pg[0] is linked\n"}};
  for (const Case& c : cases) {
    const double dev = a.sum_dev, ws = a.sum_wsum;
    testing::internal::CaptureStderr();
    (a.*c.op)(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(a.sum_dev, dev);
    EXPECT_EQ(a.sum_wsum, ws);
  }
  a.sub(0);
  testing::internal::CaptureStderr();
  a.sub(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "pg_accumulator::sub: pg[0] not linked\n");
  for (auto op : {&ph::pg_accumulator::add, &ph::pg_accumulator::sub, &ph::pg_accumulator::adjust})
    EXPECT_THROW((a.*op)(1), std::out_of_range);

  // A program's sink receives each of them at the error level, the error stream nothing.
  static std::string sunk;
  sunk.clear();
  kiv::set_report_sink([](int level, const char* text) {
    sunk += std::to_string(level) + " " + text + "\n";
  });
  testing::internal::CaptureStderr();
  a.sub(0);
  a.add(0);
  a.add(0);
  a.adjust(0);
  const std::string err = testing::internal::GetCapturedStderr();
  kiv::set_report_sink(nullptr);
  EXPECT_EQ(err, "");
  EXPECT_EQ(sunk, "3 pg_accumulator::sub: pg[0] not linked\n"
                  "3 pg_accumulator::add: pg[0] already linked\n"
                  "3 pg_accumulator::adjust: pg[0] is linked\n");
}

// An entry is weighed against the pooled residual of the others: d times the pool's RMS.
TEST(PgAccumulator, EntryWeightFollowsItsRelativeResidual) {
  struct Case {
    double d, w;
  };
  const Case cases[] = {{2, 1}, {4, std::sqrt(0.1)}, {6, 0}};
  for (const Case& c : cases) {
    ph::pg_accumulator a;
    a.init(moved(kShape, 1, {}, {}));
    std::vector<ph::vec3> bent = kShape;
    bent[3] = bent[3] + ph::vec3{0.3, -0.2, 0.1};
    a.entries.emplace_back(moved(bent, 1, {}, {}), 0);
    auto& e = a.entries[0];
    a.adjust(0);  // no pool yet: the weight stays 1
    ASSERT_EQ(e.w, 1);
    const double mean = e.dev / e.wsum;
    ASSERT_GT(mean, 0);
    a.sum_wsum = 1;
    a.sum_dev = mean / (c.d * c.d);
    a.adjust(0);
    EXPECT_NEAR(e.w, c.w, 1e-6) << c.d;
  }
}

TEST(PgAccumulator, AllWeightsZeroGiveTheUnweightedMean) {
  ph::pg_accumulator a;
  ASSERT_TRUE(a.insert(0, moved(kShape, 1, {}, {})));
  ASSERT_TRUE(a.insert(1, moved(kShape, 1, {}, {})));
  for (int j = 0; j < 2; ++j) {
    a.sub(j);
    a.entries[j].w = 0;
    a.add(j);
  }
  a.update_reference();
  for (const auto& [i, p] : a.reference.points) {
    EXPECT_EQ(p.w, 0) << i;
    EXPECT_LT(max_diff(p.p_trf, kShape[i]), kTight) << i;
  }
}

// Noisy rigid copies, one with a gross outlier: that frame loses its weight and the reference
// keeps the shape.
TEST(PgAccumulator, NoisyCopiesWithOutliers) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 0.01);
  ph::pg_accumulator a;
  for (int f = 0; f < 30; ++f) {
    std::vector<ph::vec3> pts = kShape;
    for (auto& p : pts) p = p + ph::vec3{noise(rng), noise(rng), noise(rng)};
    if (f == 13) pts[4] = pts[4] + ph::vec3{3, -2, 1};
    ASSERT_TRUE(a.insert(f, moved(pts, 1 + 0.02 * f, {0.1 * f, -0.05 * f, 0.2}, {1.0 * f, 0, -1})));
  }
  a.adjust_all();
  for (const auto& e : a.entries) {
    EXPECT_EQ(e.w, e.frame == 13 ? 0 : 1) << e.frame;
  }
  EXPECT_LT(shape_error(a.reference, kShape), kNoise);
}

}  // namespace
