// The camera-path filters and fills beside their anchors, in one process:
//  - ph::postfilter_zoom::apply(3, 3.0) over one interval of 8,192 frames beside OpenCV doing
//    the same steps: the odd extension of the detrended zoom, cv::dft, the same bins cleared,
//    cv::idft, and the same Gaussian on the residual with cv::sepFilter2D;
//  - one frame's rotation (60 points, 0.5 px noise at 1000 px, a start 3 degrees off): the
//    Newton fit (30 iterations, 2 extra) and the robust fit ph_anpassung_sb_pg_rot beside Ceres
//    rotation-only solves (angle-axis, centre fixed; Huber loss beside the robust fit), with
//    the rotation error of each;
//  - ph::interpolate::run over 1,000 frames, 20 % of them undefined in gaps of 1 to 10, beside
//    an Eigen loop of cubic Hermite positions and normalised quaternion blends over the same
//    gaps.
// The ratios printed at the end are our time over the anchor's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "core/adjust/ph_anpassung_sb_pg_rot.h"
#include "core/adjust/ph_newton_fits.h"
#include "core/filter/ph_interpolate.h"
#include "core/filter/ph_postfilter.h"
#include "core/pginfo/path_filter.h"
#include "numerics/num_random.h"

#ifdef MRV_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef MRV_BENCH_CERES
#include <ceres/ceres.h>
#include <ceres/rotation.h>
#endif
#ifdef MRV_BENCH_EIGEN
#include <Eigen/Geometry>
#endif

namespace {

// Box-Muller transform: two uniform draws give one normal value, and the sine partner is not used.
// The 1e-300 keeps the logarithm finite if the first draw is 0; the result is then at most about
// 37 in size.
double gauss(num::random& g) {
  const double u = g() + 1e-300, v = g();
  return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v);
}

// ---- The zoom filter ----------------------------------------------------------------------------

constexpr int kZoomFrames = 8192;
constexpr int kZoomMode = 3;
constexpr double kZoomCutoff = 3.0;
constexpr double kLowPassStrength = 7.5;  // of the Fourier part of mode 3

// A linear ramp from 1.0 towards 1.5 with noise of sigma 0.01; frame 4096 lies at 1.25 before
// noise. z keeps the unfiltered values, because the filter works on the zooms inside k.
struct ZoomPath {
  ZoomPath() {
    num::random g(7);
    k.init(1, kZoomFrames, 0, false, false, 0);
    for (int f = 0; f < kZoomFrames; ++f) {
      z.push_back(1.0 + 0.5 * f / kZoomFrames + 0.01 * gauss(g));
      k.set_zoom(f, z.back());
    }
  }
  ph_kgsequenz k;
  std::vector<double> z;
};

ZoomPath& zoom_path() {
  static ZoomPath p;
  return p;
}

void bm_zoom_filter(benchmark::State& state) {
  ZoomPath& p = zoom_path();
  ph::logger_ignore logger;
  const ph::logstream none;
  for (auto _ : state) {
    state.PauseTiming();
    // The previous iteration left filtered zooms in k, so the input is restored with the clock
    // stopped. Without this, each pass would smooth an already smoothed path.
    for (int f = 0; f < kZoomFrames; ++f) p.k.kg[static_cast<std::size_t>(f)].zoom = p.z[f];
    state.ResumeTiming();
    ph::postfilter_zoom pf(&logger, none);
    pf.set(&p.k, nullptr);
    pf.apply(kZoomMode, kZoomCutoff);
    benchmark::DoNotOptimize(p.k.kg.data());
  }
}

#ifdef MRV_BENCH_OPENCV
void bm_opencv_zoom(benchmark::State& state) {
  const std::vector<double>& z = zoom_path().z;
  const int n = kZoomFrames, l = 2 * n;
  // The kernel weights come from the project's own gauss_kernel with the cutoff handed to the
  // filter, so the smoothing widths do not differ between the two sides.
  const func::kernel<double> gk = func::gauss_kernel<double>(kZoomCutoff);
  // cv::Mat wraps the weights without copying them, hence the const_cast; gk has to outlive kx.
  const cv::Mat kx(1, static_cast<int>(gk.weights.size()), CV_64F,
                   const_cast<double*>(gk.weights.data()));
  // A 1x1 column kernel of one makes the separable filter act along the row only.
  const cv::Mat ky = cv::Mat::ones(1, 1, CV_64F);
  std::vector<double> out(static_cast<std::size_t>(n));
  for (auto _ : state) {
    // The slope of the chord from the first to the last zoom. Subtracting the chord makes p zero
    // at both ends, so the odd extension joins without a jump.
    const double g = (z[n - 1] - z[0]) / (n - 1);
    cv::Mat p(1, l, CV_64F);
    for (int i = 0; i < n; ++i) p.at<double>(i) = z[i] - z[0] - g * i;
    p.at<double>(n) = 0;
    // Mirrors with changed sign about index n: p[n + m] = -p[n - m]. For n = 4 this sets p[5] =
    // -p[3], p[6] = -p[2] and p[7] = -p[1], while p[4] is the zero set above.
    for (int j = 0; j < n - 1; ++j) p.at<double>(n + 1 + j) = -p.at<double>(n - 1 - j);
    cv::Mat f;
    // The full complex spectrum is requested, because the loop below addresses bins on both sides
    // of the middle.
    cv::dft(p, f, cv::DFT_COMPLEX_OUTPUT);
    const int k = func::fourier_cleared_half_band(l, kLowPassStrength);
    // The cleared block runs from l/2 - k to l/2 + k - 1, around the highest frequency at l/2; the
    // low frequencies lie at the two ends of the array. With l = 16384, j = 0 clears bins 8191 and
    // 8192.
    for (int j = 0; j < k; ++j) {
      f.at<cv::Vec2d>(l / 2 - 1 - j) = cv::Vec2d(0, 0);
      f.at<cv::Vec2d>(l / 2 + j) = cv::Vec2d(0, 0);
    }
    cv::Mat lp;
    // DFT_SCALE divides by the length, so lp has the amplitude of p and can be subtracted from it
    // directly.
    cv::idft(f, lp, cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    cv::Mat res(1, 2 * n - 2, CV_64F);
    for (int i = 0; i < n; ++i) res.at<double>(i) = p.at<double>(i) - lp.at<double>(i);
    // The residual is continued oddly about its last sample n - 1, giving 2n - 2 entries. For n =
    // 4, res[4] = -res[2] and res[5] = -res[1].
    for (int j = 0; j <= n - 3; ++j) res.at<double>(n + j) = -res.at<double>(n - 2 - j);
    cv::Mat smooth;
    cv::sepFilter2D(res, smooth, CV_64F, kx, ky, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
    // Puts the path together again from chord, low-pass part and smoothed residual; only the first
    // n samples of the extended arrays are read.
    for (int i = 0; i < n; ++i)
      out[static_cast<std::size_t>(i)] =
          z[0] + g * i + lp.at<double>(i) + smooth.at<double>(i);
    benchmark::DoNotOptimize(out.data());
  }
}
#endif

// ---- The rotation fits of one frame -------------------------------------------------------------

constexpr int kPoints = 60;
constexpr double kFocal = 1000;  // px
constexpr double kNoise = 0.5;   // px
// The noise of 0.5 px at a focal length of 1000 px is 5e-4 in the image plane, and four times that
// is 2e-3.
constexpr double kHuberDelta = 2e-3;  // of a unit-direction residual, about 4 sigma

struct RotFrame {
  RotFrame() {
    num::random g(2025);
    for (int i = 0; i < kPoints; ++i) {
      const ph::vec3 p{4 * g() - 2, 4 * g() - 2, 4 * g() - 2};
      const ph::vec3 qc = umath::trans(orn) * (p - pos);
      // The camera looks along -z, so dividing by -qc[2] projects to focal length 1. The pixel
      // noise is divided by kFocal to match that scale.
      const double u = qc[0] / -qc[2] + kNoise / kFocal * gauss(g);
      const double v = qc[1] / -qc[2] + kNoise / kFocal * gauss(g);
      pts.p_orig_insert(i, p, 1.0, false);
      cam.push_back(umath::unit(ph::vec3{u, v, -1}));
      // The world direction is taken without noise, so the fits' error against orn comes from the
      // disturbed camera rays.
      world.push_back(umath::unit(p - pos));
      sb.rays[i].orig.dir = cam.back();
    }
    sb.update_rays();
    start = ph::turn_about(ph::vec3{1, 2, 3}, 3 * M_PI / 180) * orn;
    // The bundle is placed at the true position with the turned start rotation, so rotation is the
    // only thing left to find.
    sb.transformieren_absolut({start, pos});
  }
  // The initialisers of orn and pos run before the constructor body, which already needs both to
  // project the points.
  ph::mat3 orn = umath::so3_map_so3alg(ph::vec3{0.3, -0.2, 0.4});
  ph::vec3 pos{0.3, -0.4, 9};
  ph::mat3 start;
  ph_pgruppe pts;
  ph_sbuendel sb;
  std::vector<ph::vec3> cam, world;
};

RotFrame& rot_frame() {
  static RotFrame f;
  return f;
}

double angle_deg(const ph::mat3& a, const ph::mat3& b) {
  const ph::mat3 d = umath::trans(a) * b;
  // The trace of a rotation by angle t is 1 + 2 cos t. Rounding can push the cosine slightly past
  // 1 for nearly equal matrices, where acos would return NaN, hence the clamp.
  const double c = (d(0, 0) + d(1, 1) + d(2, 2) - 1) / 2;
  return std::acos(std::max(-1.0, std::min(1.0, c))) * 180 / M_PI;
}

ph::mat3 ours_newton() {
  RotFrame& fr = rot_frame();
  ph::anpassung_sb_pg_rot_newton f;
  f.sb = &fr.sb;
  f.pg = &fr.pts;
  f.max_iter = 30;
  f.n_extra = 2;
  // Every call begins again from the 3 degree offset, so repeated iterations do not continue from
  // an earlier solution.
  f.rot = fr.start;
  f.opt();
  return f.rot;
}

ph::mat3 ours_robust() {
  RotFrame& fr = rot_frame();
  ph_anpassung_sb_pg_rot a;
  // No start rotation is passed here; the bundle itself carries it, placed by the RotFrame
  // constructor.
  a.init(fr.sb, fr.pts, false);
  a.opt();
  return a.trf.m;
}

void bm_rot_newton(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ours_newton());
}

void bm_rot_robust(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ours_robust());
}

#ifdef MRV_BENCH_CERES
// The world direction of a camera ray under the angle-axis rotation, against the direction
// from the fixed centre to its point.
struct RayCost {
  RayCost(const ph::vec3& c, const ph::vec3& w) : c_(c), w_(w) {}
  template <typename T>
  bool operator()(const T* aa, T* r) const {
    const T u[3] = {T(c_[0]), T(c_[1]), T(c_[2])};
    T x[3];
    ceres::AngleAxisRotatePoint(aa, u, x);
    // Both vectors have unit length, so for small errors the residual's length is about the angle
    // between them in radians, the scale in which kHuberDelta is given.
    for (int i = 0; i < 3; ++i) r[i] = x[i] - T(w_[i]);
    return true;
  }
  ph::vec3 c_, w_;
};

ph::mat3 ceres_rotation(bool robust) {
  RotFrame& fr = rot_frame();
  double aa[3];
  const double* start = fr.start.m;
  ceres::RotationMatrixToAngleAxis(ceres::RowMajorAdapter3x3(start), aa);
  ceres::Problem problem;
  // The problem takes ownership of each cost and loss object. Building it is part of this function
  // and so counts in the benchmark time.
  for (int i = 0; i < kPoints; ++i)
    problem.AddResidualBlock(
        new ceres::AutoDiffCostFunction<RayCost, 3, 3>(new RayCost(fr.cam[i], fr.world[i])),
        robust ? new ceres::HuberLoss(kHuberDelta) : nullptr, aa);
  ceres::Solver::Options o;
  // The system is small and dense, 180 residuals for 3 unknowns, so a plain QR factorisation
  // suffices.
  o.linear_solver_type = ceres::DENSE_QR;
  o.max_num_iterations = 30;
  ceres::Solver::Summary s;
  ceres::Solve(o, &problem, &s);
  ph::mat3 m;
  ceres::AngleAxisToRotationMatrix(aa, ceres::RowMajorAdapter3x3(m.m));
  return m;
}

void bm_ceres_rot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ceres_rotation(false));
}

void bm_ceres_rot_huber(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ceres_rotation(true));
}
#endif

// ---- The camera-path interpolation --------------------------------------------------------------

constexpr int kPathFrames = 1000;

struct Path {
  Path() {
    num::random g(11);
    k.init(1, kPathFrames, 0, false, false, 0);
    std::vector<bool> defd(kPathFrames, true);
    // Gaps of 1 to 10 frames until a fifth of the frames is undefined.
    int undefined = 0;
    while (undefined < kPathFrames / 5) {
      const int len = 1 + static_cast<int>(g() * 10);
      // The start lies in 1 to 988 and a gap has at most 10 frames, so the last one touched is
      // 997. Frames 0, 998 and 999 stay defined, and the Eigen loop relies on a defined frame on
      // both sides of every gap.
      const int at = 1 + static_cast<int>(g() * (kPathFrames - 12));
      for (int f = at; f < at + len; ++f) {
        // Only frames that were still defined are counted, so overlapping draws, which merge into
        // longer gaps, are not counted twice. The total can end up to 9 above 200.
        if (defd[f]) ++undefined;
        defd[f] = false;
      }
    }
    for (int f = 0; f < kPathFrames; ++f) {
      ph_sbuendel& b = k.sbs[0].entries[static_cast<std::size_t>(f)].second;
      const double a = 0.01 * f;
      b.transformieren_absolut({umath::so3_map_so3alg(ph::vec3{0.1 * std::sin(a), a, 0.05}),
                                ph::vec3{100 * std::cos(a), 10 * std::sin(3 * a), 100 * std::sin(a)}});
      // Undefined frames still receive a pose above; what marks them as gaps is the bundle's
      // status together with the flag of the sequence, and the two are kept in step.
      b.status = defd[f] ? ph::CALCULATED : ph::UNDEFINED;
      k.sbs[0].set_defd(static_cast<unsigned long>(f), defd[f]);
      if (!defd[f]) ++filled;
    }
    pgi.init(0, true, 0, 0);
  }
  ph_kgsequenz k;
  ph_pgruppe pg;
  ph::pginfo pgi;
  int filled = 0;
};

Path& path() {
  static Path p;
  return p;
}

void bm_interpolate(benchmark::State& state) {
  Path& p = path();
  ph::logger_ignore logger;
  const ph::logstream none;
  ph::constraint_info ci;
  ph_kgsequenz work;
  for (auto _ : state) {
    state.PauseTiming();
    // run() works on this copy, so it is renewed with the clock stopped; otherwise later
    // iterations could meet gaps that are already filled.
    work = p.k;
    state.ResumeTiming();
    ph::interpolate ip(logger, none, work, p.pg, p.pgi, 0, false, ci);
    ip.run();
    benchmark::DoNotOptimize(work.sbs.data());
  }
  state.counters["filled"] = p.filled;
}

#ifdef MRV_BENCH_EIGEN
void bm_eigen_interpolate(benchmark::State& state) {
  Path& p = path();
  const ph_sbsequenz& s = p.k.sbs[0];
  std::vector<Eigen::Vector3d> pos(kPathFrames);
  std::vector<Eigen::Quaterniond> rot(kPathFrames);
  std::vector<bool> defd(kPathFrames);
  for (int f = 0; f < kPathFrames; ++f) {
    const ph_sbuendel& b = s.entries[static_cast<std::size_t>(f)].second;
    pos[f] = Eigen::Vector3d(b.pos[0], b.pos[1], b.pos[2]);
    Eigen::Matrix3d m;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m(i, j) = b.orn(i, j);
    rot[f] = Eigen::Quaterniond(m);
    defd[f] = s.entries[static_cast<std::size_t>(f)].first;
  }
  // Starting from copies lets the loop write only the gap frames, while the defined ones keep
  // their poses.
  std::vector<Eigen::Vector3d> out_pos(pos);
  std::vector<Eigen::Quaterniond> out_rot(rot);
  for (auto _ : state) {
    for (int f = 0; f < kPathFrames;) {
      if (defd[f]) {
        ++f;
        continue;
      }
      // f is the first undefined frame, so a is the last defined one before it and b becomes the
      // first defined one after it. For a gap of frames 11 to 13, a = 10, b = 14 and span = 4, and
      // frame 12 gets t = 0.5.
      const int a = f - 1;
      int b = f;
      while (b < kPathFrames && !defd[b]) ++b;
      const double span = b - a;
      const Eigen::Vector3d p0 = pos[a], p1 = pos[b];
      // With a defined neighbour, the tangent is the one-frame step next to the gap; multiplying
      // by span converts it from per frame to per unit of t.
      const Eigen::Vector3d m0 = (a > 0 && defd[a - 1] ? p0 - pos[a - 1] : p1 - p0) * span;
      const Eigen::Vector3d m1 = (b + 1 < kPathFrames && defd[b + 1] ? pos[b + 1] - p1 : p1 - p0) * span;
      Eigen::Quaterniond q1 = rot[b];
      // q and -q describe the same rotation. Flipping the sign when the dot product is negative
      // makes the blend take the shorter way and keeps it away from zero length.
      if (rot[a].dot(q1) < 0) q1.coeffs() = -q1.coeffs();
      for (int g = f; g < b; ++g) {
        const double t = (g - a) / span, t2 = t * t, t3 = t2 * t;
        // The cubic Hermite weights give p0 at t = 0 and p1 at t = 1. At t = 0.5 they are 0.5 for
        // both positions, 0.125 for m0 and -0.125 for m1.
        out_pos[g] = (2 * t3 - 3 * t2 + 1) * p0 + (t3 - 2 * t2 + t) * m0 + (-2 * t3 + 3 * t2) * p1 +
                     (t3 - t2) * m1;
        Eigen::Quaterniond q;
        // A linear blend of the coefficients, normalised afterwards instead of a true slerp, so
        // the turning speed is not exactly even across a gap.
        q.coeffs() = (1 - t) * rot[a].coeffs() + t * q1.coeffs();
        out_rot[g] = q.normalized();
      }
      f = b;
    }
    benchmark::DoNotOptimize(out_pos.data());
    benchmark::DoNotOptimize(out_rot.data());
  }
}
#endif


void ratio(const ratio_reporter& r, const char* ours, const char* anchor, double target) {
  const auto a = r.ns.find(ours), b = r.ns.find(anchor);
  // A pair with a missing side prints nothing, for instance when its library was not built in. The
  // target is only printed beside the ratio; a miss does not change the exit code.
  if (a == r.ns.end() || b == r.ns.end() || b->second <= 0) return;
  std::printf("%-26s %6.2f x %-28s (target <= %.1f x)\n", ours, a->second / b->second, anchor,
              target);
}

}  // namespace

int main(int argc, char** argv) {
  // The shared inputs are built here, ahead of the benchmarks, so that no first iteration pays for
  // them.
  zoom_path();
  rot_frame();
  path();
  benchmark::RegisterBenchmark("filter/zoom_postfilter", bm_zoom_filter)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("filter/rot_newton", bm_rot_newton)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("filter/rot_robust", bm_rot_robust)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("filter/interpolate", bm_interpolate)
      ->Unit(benchmark::kMicrosecond);
#ifdef MRV_BENCH_OPENCV
  benchmark::RegisterBenchmark("opencv/dft_idft_sepfilter", bm_opencv_zoom)
      ->Unit(benchmark::kMicrosecond);
#endif
#ifdef MRV_BENCH_CERES
  benchmark::RegisterBenchmark("ceres/rotation", bm_ceres_rot)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ceres/rotation_huber", bm_ceres_rot_huber)
      ->Unit(benchmark::kMicrosecond);
#endif
#ifdef MRV_BENCH_EIGEN
  benchmark::RegisterBenchmark("eigen/hermite_slerp_loop", bm_eigen_interpolate)
      ->Unit(benchmark::kMicrosecond);
#endif
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  ratio(reporter, "filter/zoom_postfilter", "opencv/dft_idft_sepfilter", 1.5);
  ratio(reporter, "filter/rot_newton", "ceres/rotation", 0.5);
  ratio(reporter, "filter/rot_robust", "ceres/rotation_huber", 1.0);
  ratio(reporter, "filter/interpolate", "eigen/hermite_slerp_loop", 3.0);
  const RotFrame& fr = rot_frame();
  // The errors come from separate solves after the timed runs. The frame is seeded with a
  // constant, so they describe the same problem that was timed.
  std::printf("rotation error (deg): newton %.5f, robust %.5f", angle_deg(ours_newton(), fr.orn),
              angle_deg(ours_robust(), fr.orn));
#ifdef MRV_BENCH_CERES
  std::printf(", ceres %.5f, ceres huber %.5f", angle_deg(ceres_rotation(false), fr.orn),
              angle_deg(ceres_rotation(true), fr.orn));
#endif
  std::printf("\n");
#ifndef MRV_BENCH_OPENCV
  std::printf("OpenCV not installed: the zoom filter comparison is skipped.\n");
#endif
#ifndef MRV_BENCH_CERES
  std::printf("Ceres not installed: the rotation fit comparison is skipped.\n");
#endif
#ifndef MRV_BENCH_EIGEN
  std::printf("Eigen not installed: the interpolation comparison is skipped.\n");
#endif
  benchmark::Shutdown();
  return 0;
}
