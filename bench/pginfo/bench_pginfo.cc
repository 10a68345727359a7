// Linking frames and recomputing points from their running ray sums, beside the same normal
// equations summed and solved with Eigen's fixed-size types and OpenCV's two-view
// triangulation; the radix-2 FFT beside OpenCV's DFT. Each anchor runs in the same binary.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/pginfo/func_sample.h"
#include "core/pginfo/ph_pginfo.h"

#ifdef MRV_BENCH_EIGEN
#include <Eigen/Dense>
#endif
#ifdef MRV_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

// Points per scene. The formulas point(), centre() and rays() define one synthetic scene that the
// linking, Eigen and OpenCV benchmarks all derive their input from, without any random draw.
constexpr int kPoints = 10000;
// Must be at least 20, the largest value rays() returns for a varying count (2 + 18): BM_EigenSums
// indexes its centres and directions up to that count.
constexpr int kFrames = 20;

// Points stay within 1 of the origin in x and y and within 0.5 in z, well below the centres at
// height 6.
ph::vec3 point(int i) {
  return {std::sin(0.37 * i), std::cos(0.11 * i), 0.5 * std::sin(0.05 * i)};
}
// Centres lie on a circle of radius 4 in steps of 0.3 rad. Twenty frames span 5.7 rad, less than a
// full turn, so no two coincide.
ph::vec3 centre(int f) { return {4 * std::cos(0.3 * f), 4 * std::sin(0.3 * f), 6.0}; }
// Point i is seen by frames 0 .. rays(i) - 1: 2 to 20 rays, or exactly `fixed` when given.
int rays(int i, int fixed) { return fixed > 0 ? fixed : 2 + i % 19; }

struct scene {
  explicit scene(int fixed_rays) {
    k.init(1, kFrames, 0, false, false, 0);
    for (int f = 0; f < kFrames; ++f) {
      ph_sbuendel& sb = k.sbs[0].entries[f].second;
      // The position is set first because the ray directions below are computed from it. Each ray
      // points from the centre to the exact point, so the rays of a point meet in it up to
      // rounding.
      sb.pos = centre(f);
      for (int i = 0; i < kPoints; ++i)
        if (f < rays(i, fixed_rays)) sb.rays[i].trf.dir = umath::unit(point(i) - sb.pos);
    }
    g.init(0, false, kPoints, kPoints);
  }
  ph_kgsequenz k;
  ph::pginfo g;
  ph_pgruppe pg;
};

// Times the linking of all frames plus one update of the points. The scene is built before the
// loop and is not measured.
void link_and_update(benchmark::State& state, int fixed_rays) {
  scene s(fixed_rays);
  for (auto _ : state) {
    // All 20 frames are added even with two rays per point, where frames 2 to 19 hold no rays.
    for (int f = 0; f < kFrames; ++f) s.g.add(s.k, 0, f);
    s.g.update_points(s.pg, 1, true, 0.0);
    // Undoing the links restores the start for the next pass, which adds the same frames again;
    // the clock is stopped because this is not part of the measured work.
    state.PauseTiming();
    s.g.sub_all(s.k);
    state.ResumeTiming();
  }
  // The rate is in points, not rays: a varying scene holds 109,961 rays, the two-view one 20,000.
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_LinkUpdate(benchmark::State& state) { link_and_update(state, 0); }
BENCHMARK(BM_LinkUpdate)->Unit(benchmark::kMillisecond);
// Two rays per point means frames 0 and 1, the same views that the OpenCV triangulation uses.
void BM_LinkUpdateTwoViews(benchmark::State& state) { link_and_update(state, 2); }
BENCHMARK(BM_LinkUpdateTwoViews)->Unit(benchmark::kMillisecond);

#ifdef MRV_BENCH_EIGEN
// The same work summed afresh per point: normal equations, LDLT solve, closed-form
// eigenvalues for the depth ratio.
void BM_EigenSums(benchmark::State& state) {
  std::vector<Eigen::Vector3d> c(kFrames);
  for (int f = 0; f < kFrames; ++f) c[f] = Eigen::Vector3d(centre(f)[0], centre(f)[1], centre(f)[2]);
  // Directions in one flat array, point by point: point 3 in frame 5 sits at 3 * 20 + 5 = 65. All
  // 20 are filled, though only the first rays(i, 0) are read.
  std::vector<Eigen::Vector3d> d(static_cast<std::size_t>(kPoints) * kFrames);
  for (int i = 0; i < kPoints; ++i)
    for (int f = 0; f < kFrames; ++f) {
      const ph::vec3 u = umath::unit(point(i) - centre(f));
      d[static_cast<std::size_t>(i) * kFrames + f] = Eigen::Vector3d(u[0], u[1], u[2]);
    }
  std::vector<Eigen::Vector3d> out(kPoints);
  double ratio = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) {
      Eigen::Matrix3d t = Eigen::Matrix3d::Zero();
      Eigen::Vector3d v = Eigen::Vector3d::Zero();
      for (int f = 0; f < rays(i, 0); ++f) {
        const Eigen::Vector3d& u = d[static_cast<std::size_t>(i) * kFrames + f];
        // Projects onto the plane perpendicular to the ray; for u = (0, 0, 1) it is diag(1, 1, 0).
        // Solving t x = v with the sums gives the point with the least sum of squared distances to
        // the rays.
        const Eigen::Matrix3d q = Eigen::Matrix3d::Identity() - u * u.transpose();
        t += q;
        v += q * c[f];
      }
      Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es;
      es.computeDirect(t, Eigen::EigenvaluesOnly);
      const Eigen::Vector3d l = es.eigenvalues();
      // Eigenvalues come in increasing order, and the smallest tends to zero as the rays become
      // parallel. Two rays at a right angle give 1, 1, 2 and a ratio of 1 / sqrt(5), about 0.45.
      // The running sum only keeps the computation alive.
      ratio += l[0] / std::sqrt(l[1] * l[1] + l[2] * l[2]);
      out[i] = t.ldlt().solve(v);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(ratio);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_EigenSums)->Unit(benchmark::kMillisecond);
#endif

#ifdef MRV_BENCH_OPENCV
void BM_OpenCvTriangulateTwoViews(benchmark::State& state) {
  // Two pinhole cameras looking down -z from centres 0 and 1; normalised image points.
  cv::Mat p[2];
  cv::Mat x[2];
  for (int f = 0; f < 2; ++f) {
    p[f] = cv::Mat::eye(3, 4, CV_64F);
    // With an identity rotation, the last column is minus the centre, so the camera maps X to X -
    // C.
    p[f].at<double>(0, 3) = -centre(f)[0];
    p[f].at<double>(1, 3) = -centre(f)[1];
    p[f].at<double>(2, 3) = -centre(f)[2];
    x[f] = cv::Mat(2, kPoints, CV_64F);
    for (int i = 0; i < kPoints; ++i) {
      const ph::vec3 r = point(i) - centre(f);
      // r[2] lies between -6.5 and -5.5, so the division is well defined. Point 0 is (0, 1, 0) and
      // centre 0 is (4, 0, 6): r = (-4, 1, -6) gives the image point (0.667, -0.167).
      x[f].at<double>(0, i) = r[0] / r[2];
      x[f].at<double>(1, i) = r[1] / r[2];
    }
  }
  cv::Mat out;
  for (auto _ : state) {
    // The result is homogeneous, four rows per point; the division by the fourth is not part of
    // the timing.
    cv::triangulatePoints(p[0], p[1], x[0], x[1], out);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_OpenCvTriangulateTwoViews)->Unit(benchmark::kMillisecond);
#endif

// ---- FFT ---------------------------------------------------------------------------------

constexpr int kFftSize = 16384;

// Three complex channels of 16384 = 2^14 samples, a power of two as a radix-2 transform needs.
func::sample3 fft_input() {
  func::sample3 s;
  s.init(kFftSize, 0.5, 0.0, double(kFftSize));
  for (int i = 0; i < kFftSize; ++i)
    s.set(i, {std::complex<double>(std::sin(0.01 * i), 0.3), std::complex<double>(i % 7),
              std::complex<double>(std::cos(0.002 * i), -0.1 * std::sin(i))});
  return s;
}

void BM_Fft(benchmark::State& state) {
  const func::sample3 s = fft_input();
  for (auto _ : state) {
    // The result is a new object in each pass, so creating it is timed too, whereas the OpenCV
    // loop writes into the same output matrix again.
    func::sample3 f = func::fft(s);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_Fft)->Unit(benchmark::kMicrosecond);

#ifdef MRV_BENCH_OPENCV
void BM_OpenCvDftRows(benchmark::State& state) {
  const func::sample3 s = fft_input();
  // One row per channel, each element a real and imaginary pair; DFT_ROWS then transforms the
  // three rows separately.
  cv::Mat in(3, kFftSize, CV_64FC2), out;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < kFftSize; ++i)
      in.at<cv::Vec2d>(k, i) = cv::Vec2d(s.get(i)[k].real(), s.get(i)[k].imag());
  for (auto _ : state) {
    cv::dft(in, out, cv::DFT_ROWS | cv::DFT_COMPLEX_OUTPUT);
    benchmark::DoNotOptimize(out.data);
  }
  // Agreement with the radix-2 form (which carries 1/n): largest relative difference.
  const func::sample3 f = func::fft(s);
  double err = 0, scale = 0;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < kFftSize; ++i) {
      const cv::Vec2d o = out.at<cv::Vec2d>(k, i);
      // OpenCV's forward transform is unscaled here, so it is divided by n before comparing. In
      // the middle channel, bin 0 is the sum of i % 7, 49146, which becomes about 3.
      const std::complex<double> ref(o[0] / kFftSize, o[1] / kFftSize);
      err = std::max(err, std::abs(f.get(i)[k] - ref));
      scale = std::max(scale, std::abs(ref));
    }
  // Largest deviation over the largest magnitude of all bins, rather than bin by bin, so that bins
  // near zero do not inflate it. Computed after the timed loop.
  state.counters["max_rel_diff"] = err / scale;
}
BENCHMARK(BM_OpenCvDftRows)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

// Provides main for the registered benchmarks, outside the unnamed namespace.
BENCHMARK_MAIN();
