/*
 * Checks how defined frames are grouped into intervals with a tangent at either end, and how
 * undefined zooms are filled in. A test inserts frame numbers in defd and values in the matching
 * map, then calls done(), which builds half-open intervals [l, r) and records for each end a code
 * that tells how its tangent was found. The position set also needs size_kg before done(). The
 * zoom tests go on to interpolate_zoom(), which works directly on a camera and extends or bridges
 * the defined zooms.
 */
#include "core/filter/ph_defd_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

namespace ph_defd_set_test {

using ph::vec3;

constexpr double kTol = 1e-12;

// The y part is quadratic, so the slope between frames a and b is 0.1 * (a + b) and reveals which
// two frames a tangent came from.
vec3 path(int f) { return vec3{double(f), 0.1 * f * f, 1.0}; }

double dist(const vec3& a, const vec3& b) { return std::sqrt((a - b) * (a - b)); }

// Each run is a half-open pair: {3, 5} defines frames 3 and 4. done() must come last, as it builds
// the intervals from what has been inserted.
ph::pos_defd_set pos_set(const std::vector<std::pair<int, int>>& runs) {
  ph::pos_defd_set s;
  s.size_kg = 40;
  for (const auto& [a, b] : runs)
    for (int f = a; f < b; ++f) {
      s.defd.insert(f);
      s.pos[f] = path(f);
    }
  s.done();
  return s;
}

struct Expect {
  ph::tcm_enum tl, tr;
  vec3 v_tl, v_tr;  // checked where the code is not tcm_none or tcm_filtered
};

TEST(PosDefdSet, TangentsAndCodes) {
  using ph::tcm_difference;
  using ph::tcm_filtered;
  using ph::tcm_neighbour1;
  using ph::tcm_neighbour2;
  using ph::tcm_none;
  using ph::tcm_zero;
  // A placeholder for the codes whose vectors are not compared, but the real expected tangent for
  // tcm_zero.
  const vec3 z{};
  struct Row {
    const char* name;
    std::vector<std::pair<int, int>> runs;
    std::vector<Expect> want;
  };
  // (4, 5.6, 0) / 4 = (1, 1.4, 0), the slope between the two single frames 5 and 9.
  const vec3 d59 = (path(9) - path(5)) / 4.0;
  // Runs of two or three frames use their own mean slope, and the runs of four or more are
  // filtered. A single frame borrows its slope from its neighbours: between [0, 4) and [9, 13) it
  // is taken from frame 3, the last before it, to frame 9, the first after it, over 6 frames,
  // giving 1.2 in y. A single first frame gets no tangent when a longer interval follows.
  const Row rows[] = {
      {"one frame", {{5, 6}}, {{tcm_zero, tcm_zero, z, z}}},
      {"two frames: mean slope", {{3, 5}}, {{tcm_difference, tcm_difference, path(4) - path(3), path(4) - path(3)}}},
      {"three frames: mean slope",
       {{3, 6}},
       {{tcm_difference, tcm_difference, (path(5) - path(3)) / 2.0, (path(5) - path(3)) / 2.0}}},
      {"two single frames", {{5, 6}, {9, 10}}, {{tcm_neighbour1, tcm_neighbour1, d59, d59}, {tcm_neighbour1, tcm_neighbour1, d59, d59}}},
      {"a single frame between longer ones",
       {{0, 4}, {6, 7}, {9, 13}},
       {{tcm_filtered, tcm_filtered, z, z},
        {tcm_neighbour2, tcm_neighbour2, (path(9) - path(3)) / 6.0, (path(9) - path(3)) / 6.0},
        {tcm_filtered, tcm_filtered, z, z}}},
      {"three single frames",
       {{2, 3}, {5, 6}, {9, 10}},
       {{tcm_neighbour1, tcm_neighbour1, (path(5) - path(2)) / 3.0, (path(5) - path(2)) / 3.0},
        {tcm_neighbour2, tcm_neighbour2, (path(9) - path(2)) / 7.0, (path(9) - path(2)) / 7.0},
        {tcm_neighbour1, tcm_neighbour1, (path(9) - path(5)) / 4.0, (path(9) - path(5)) / 4.0}}},
      {"a single first frame before a longer interval",
       {{2, 3}, {5, 9}},
       {{tcm_none, tcm_none, z, z}, {tcm_filtered, tcm_filtered, z, z}}},
  };
  for (const Row& r : rows) {
    const ph::pos_defd_set s = pos_set(r.runs);
    ASSERT_EQ(s.intervals.size(), r.want.size()) << r.name;
    for (std::size_t k = 0; k < r.want.size(); ++k) {
      const ph::pos_interval& iv = s.intervals[k];
      const Expect& e = r.want[k];
      EXPECT_EQ(iv.method_tl, e.tl) << r.name << " " << k;
      EXPECT_EQ(iv.method_tr, e.tr) << r.name << " " << k;
      // Looking at the left code is enough, because both ends carry the same code in all rows. A
      // filtered tangent is compared with the step between the outermost two stored positions, not
      // with the unfiltered path.
      if (e.tl == tcm_filtered) {
        EXPECT_LT(dist(iv.tl, iv.pos[1] - iv.pos[0]), kTol) << r.name;
        EXPECT_LT(dist(iv.tr, iv.pos[iv.pos.size() - 1] - iv.pos[iv.pos.size() - 2]), kTol) << r.name;
      } else if (e.tl != tcm_none) {
        EXPECT_LT(dist(iv.tl, e.v_tl), kTol) << r.name << " " << k;
        EXPECT_LT(dist(iv.tr, e.v_tr), kTol) << r.name << " " << k;
      }
    }
  }
}

TEST(PosDefdSet, SmoothingKeepsAStraightRunAndItsEnds) {
  ph::pos_defd_set s;
  s.size_kg = 20;
  for (int f = 2; f < 16; ++f) {
    s.defd.insert(f);
    // Each frame adds the constant step (0.5, -1, 0), which smoothing must leave alone; frame 2
    // therefore still lies at (1, -2, 2).
    s.pos[f] = vec3{0.5 * f, -1.0 * f, 2.0};
  }
  s.done();
  ASSERT_EQ(s.intervals.size(), 1u);
  const ph::pos_interval& iv = s.intervals[0];
  EXPECT_EQ(iv.l, 2);
  // One past the last defined frame, 15.
  EXPECT_EQ(iv.r, 16);
  EXPECT_LT(dist(iv.tl, vec3{0.5, -1, 0}), 1e-9);
  EXPECT_LT(dist(iv.tr, vec3{0.5, -1, 0}), 1e-9);
  EXPECT_LT(dist(iv.pos.front(), vec3{1, -2, 2}), 1e-9);
}

TEST(PosDefdSet, MissingFrameCountIsReportedAndTheTableNamesTheCodes) {
  ph::pos_defd_set s;
  s.defd.insert(3);
  s.pos[3] = vec3{1, 2, 3};
  testing::internal::CaptureStderr();
  // size_kg was not set. done() reports that on stderr but still builds the interval, so the table
  // can be printed below.
  s.done();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pos_defd_set::done: size_kg is undefined, internal error.\n");
  ASSERT_EQ(s.intervals.size(), 1u);
  std::ostringstream os;
  s.out_tab(os);
  EXPECT_NE(os.str().find("pos_defd_set"), std::string::npos);
  EXPECT_NE(os.str().find("tcm_zero"), std::string::npos);

  ph::pos_defd_set t = pos_set({{2, 3}, {5, 9}});
  std::ostringstream ot;
  t.out_tab(ot);
  EXPECT_NE(ot.str().find("tcm_none"), std::string::npos);
  EXPECT_NE(ot.str().find(" - "), std::string::npos);  // no tangent to show
}

TEST(DefdSet, FilterWidths) {
  // The values follow min(8, (n + 2) / 2): 5 frames give 3.5, and 14 frames just reach the limit
  // of 8.
  const std::pair<int, double> pos_rows[] = {{4, 3}, {5, 3.5}, {14, 8}, {40, 8}};
  for (const auto& [n, w] : pos_rows) EXPECT_EQ(ph::pos_filter_width(n), w) << n;
  // Here the same term has a lower bound instead, max(10, (n + 2) / 2): 18 frames still give 10,
  // 20 frames give 11.
  const std::pair<int, double> zoom_rows[] = {{4, 10}, {18, 10}, {20, 11}, {22, 12}};
  for (const auto& [n, w] : zoom_rows) EXPECT_EQ(ph::zoom_filter_width(n), w) << n;
}

TEST(ZoomDefdSet, OuterTangentsAreZeroAndNeighboursFaceEachOther) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, int>> runs;
    std::vector<std::pair<ph::tcm_enum, ph::tcm_enum>> want;
  };
  // The first interval's left end and the last one's right end have slope zero, so the zoom levels
  // off outside the defined range. Ends that face a gap take the other codes.
  const Row rows[] = {
      {"one frame", {{5, 6}}, {{ph::tcm_zero, ph::tcm_zero}}},
      {"two single frames", {{5, 6}, {9, 10}}, {{ph::tcm_zero, ph::tcm_neighbour1}, {ph::tcm_neighbour1, ph::tcm_zero}}},
      {"a single first frame", {{2, 3}, {5, 9}}, {{ph::tcm_zero, ph::tcm_none}, {ph::tcm_filtered, ph::tcm_zero}}},
  };
  for (const Row& r : rows) {
    ph::zoom_defd_set s;
    for (const auto& [a, b] : r.runs)
      for (int f = a; f < b; ++f) {
        s.defd.insert(f);
        s.log_zoom[f] = 0.1 * f;
      }
    s.done();
    ASSERT_EQ(s.intervals.size(), r.want.size()) << r.name;
    for (std::size_t k = 0; k < r.want.size(); ++k) {
      EXPECT_EQ(s.intervals[k].method_tl, r.want[k].first) << r.name << " " << k;
      EXPECT_EQ(s.intervals[k].method_tr, r.want[k].second) << r.name << " " << k;
      if (r.want[k].first == ph::tcm_zero) {
        EXPECT_EQ(s.intervals[k].tl, 0) << r.name;
      }
      if (r.want[k].second == ph::tcm_neighbour1) {
        // From this single frame to the first frame of the next run: 0.1 * (9 - 5) / (9 + 1 - 6) =
        // 0.1 per frame. Index k + 1 exists because the last interval's right end is tcm_zero.
        EXPECT_NEAR(s.intervals[k].tr, 0.1 * (r.runs[k + 1].first - r.runs[k].first) /
                                           (r.runs[k + 1].first + 1 - r.runs[k].second),
                    kTol)
            << r.name;
      }
    }
  }
}

// Frames not listed keep zoom 1 and stay undefined. The listed frame numbers must lie in [0, m),
// since they index kg unchecked.
ph_kgsequenz zoom_camera(int m, const std::vector<std::pair<int, double>>& defined) {
  ph_kgsequenz k;
  k.kg.resize(static_cast<std::size_t>(m));
  for (auto& g : k.kg) {
    g.zoom = 1;
    g.zoom_defd = false;
  }
  for (const auto& [f, z] : defined) {
    k.kg[static_cast<std::size_t>(f)].zoom = z;
    k.kg[static_cast<std::size_t>(f)].zoom_defd = true;
  }
  return k;
}

TEST(InterpolateZoom, HeadGapAndTailValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    int m;
    std::vector<std::pair<int, double>> defined;
    std::vector<std::pair<int, double>> want;  // frame, zoom afterwards
  };
  std::vector<std::pair<int, double>> mid, gap;
  for (int f = 10; f < 20; ++f) mid.emplace_back(f, 2.0);
  for (int f = 0; f < 20; ++f) gap.emplace_back(f, 2.0);
  for (int f = 25; f < 30; ++f) gap.emplace_back(f, 3.0);
  // The gap runs from frame 19 to 25 with 22 in its middle. Interpolating logarithms gives (ln 2 +
  // ln 3) / 2, hence sqrt(6), about 2.449, and not 2.5. Zoom 0 has no finite logarithm, so a small
  // positive value stands in for it and spreads to the other frames. The NaN frame is flagged as
  // defined, yet it is filled from its neighbours.
  const Row rows[] = {
      {"head and tail constant", 30, mid, {{0, 2.0}, {9, 2.0}, {20, 2.0}, {29, 2.0}}},
      {"gap: the cubic midpoint of the logs", 30, gap, {{22, std::sqrt(6.0)}, {19, 2.0}, {25, 3.0}}},
      {"zoom 0 counts as 0.001", 4, {{1, 0.0}}, {{0, 0.001}, {3, 0.001}}},
      {"a zoom that is not a number is filled", 3, {{0, 2.0}, {1, nan}, {2, 2.0}}, {{1, 2.0}}},
  };
  for (const Row& r : rows) {
    ph_kgsequenz k = zoom_camera(r.m, r.defined);
    ph::interpolate_zoom(k);
    for (const auto& [f, z] : r.want)
      EXPECT_NEAR(k.kg[static_cast<std::size_t>(f)].zoom, z, 1e-12) << r.name << " frame " << f;
    for (const ph_kgeometrie& g : k.kg) EXPECT_TRUE(g.zoom_defd) << r.name;
  }
}

// With no defined zoom there is nothing to extend, so neither the values nor the flags may change.
TEST(InterpolateZoom, NothingDefinedChangesNothing) {
  ph_kgsequenz k = zoom_camera(5, {});
  ph::interpolate_zoom(k);
  for (const ph_kgeometrie& g : k.kg) {
    EXPECT_FALSE(g.zoom_defd);
    EXPECT_EQ(g.zoom, 1);
  }
}

}  // namespace
