// The single-frame fits and the kernels beside their anchors, in one process:
//  - the pose fit of one frame from 100 correspondences (0.5 px noise at a focal length of
//    1000 px, 5 % gross outliers) beside OpenCV's solvePnPRansac followed by solvePnP on the
//    same pixels; both report their rotation error in degrees;
//  - per ray, dx, ddx, dw, ddw and dxdw together beside a Ceres AutoDiffCostFunction of
//    d x (p - x) over (rotation vector, translation), its Jacobian reduced to J^T J and J^T r;
//  - the three-point resection beside OpenCV's solveP3P.
// The ratios printed at the end are our time over the anchor's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "core/adjust/ph_anpassung_sb_pg.h"
#include "core/adjust/ph_dreibein.h"
#include "core/objects/ph_sb_pg.h"
#include "numerics/num_random.h"

#ifdef MRV_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#endif
#ifdef MRV_BENCH_CERES
#include <ceres/autodiff_cost_function.h>
#include <ceres/rotation.h>
#endif

namespace {

constexpr int kPoints = 100;
constexpr double kFocal = 1000;     // px
constexpr double kNoise = 0.5;      // px
constexpr double kOutliers = 0.05;  // share of gross outliers
constexpr double kImageHalf = 500;  // px, half the image width

// One frame: true pose, points, noisy pixels (OpenCV convention: +z in front, y down) and
// the matching bundle (our convention: the camera looks along -z).
struct Frame {
  explicit Frame(std::uint64_t seed = 2024) {
    num::random g(seed);
    auto gauss = [&] {
      const double u = g() + 1e-300, v = g();
      return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v);
    };
    for (int i = 0; i < kPoints; ++i) {
      const ph::vec3 p{4 * g() - 2, 4 * g() - 2, 4 * g() - 2};
      const ph::vec3 qc = umath::trans(orn) * (p - pos);  // our camera frame
      double u = kFocal * qc[0] / -qc[2], v = kFocal * -qc[1] / -qc[2];
      if (g() < kOutliers) {
        u = (2 * g() - 1) * kImageHalf;
        v = (2 * g() - 1) * kImageHalf;
      } else {
        u += kNoise * gauss();
        v += kNoise * gauss();
      }
      pts.p_orig_insert(i, p, 1.0, false);
      px.push_back({u, v});
      world.push_back(p);
      sb.rays[i].orig.dir = umath::unit(ph::vec3{u / kFocal, -v / kFocal, -1});
    }
    sb.update_rays();
  }
  ph::mat3 orn = umath::so3_map_so3alg(ph::vec3{0.3, -0.2, 0.4});
  ph::vec3 pos{0.3, -0.4, 9};
  ph_pgruppe pts;
  ph_sbuendel sb;
  std::vector<umath::vek2d> px;
  std::vector<ph::vec3> world;
};

Frame& frame() {
  static Frame f;
  return f;
}

double angle_deg(const ph::mat3& a, const ph::mat3& b) {
  const ph::mat3 d = umath::trans(a) * b;
  const double c = std::max(-1.0, std::min(1.0, (d(0, 0) + d(1, 1) + d(2, 2) - 1) / 2));
  return std::acos(c) * 180 / M_PI;
}

// The rotation errors are averaged over this many frames of their own noise and outliers,
// outside the timing, so one unlucky draw does not decide the comparison.
constexpr int kErrorFrames = 20;

ph::mat3 our_pose(const Frame& f) {
  num::thread_random().seed(1103);
  ph_anpassung_sb_pg a;
  ph_sbuendel sb = f.sb;
  ph_pgruppe pts = f.pts;
  a.init(sb, pts);
  a.opt();
  return a.trf.m;
}

void bm_pose_fit(benchmark::State& state) {
  Frame& f = frame();
  for (auto _ : state) benchmark::DoNotOptimize(our_pose(f));
  double err = 0;
  for (int s = 1; s <= kErrorFrames; ++s) {
    const Frame g(static_cast<std::uint64_t>(s));
    err += angle_deg(our_pose(g), g.orn);
  }
  state.counters["rot_err_deg"] = err / kErrorFrames;
}

// ---- Kernels per ray --------------------------------------------------------------------

void bm_kernels(benchmark::State& state) {
  Frame& f = frame();
  ph_sbuendel sb = f.sb;
  sb.pos = f.pos;
  sb.orn = f.orn;
  sb.update_rays();
  const ph::vec3 c = ph::sp_fin(f.pts);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ph::dx_dev(sb, f.pts));
    benchmark::DoNotOptimize(ph::ddx_dev(sb, f.pts));
    benchmark::DoNotOptimize(ph::dw_dev(sb, f.pts, c));
    benchmark::DoNotOptimize(ph::ddw_dev(sb, f.pts, c));
    benchmark::DoNotOptimize(ph::dxdw_dev(sb, f.pts, c));
  }
  state.counters["per_ray"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPoints,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#ifdef MRV_BENCH_CERES
// sqrt(w) d' x (p - x'), d' = R(w) d turned about the pivot c, x' = c + R(w)(x - c) + t.
struct RayResidual {
  double d[3], p[3], x[3], c[3], sw;
  template <typename T>
  bool operator()(const T* const pose, T* r) const {
    T dd[3] = {T(d[0]), T(d[1]), T(d[2])}, dr[3];
    T b[3] = {T(x[0] - c[0]), T(x[1] - c[1]), T(x[2] - c[2])}, br[3];
    ceres::AngleAxisRotatePoint(pose, dd, dr);
    ceres::AngleAxisRotatePoint(pose, b, br);
    T v[3];
    for (int i = 0; i < 3; ++i) v[i] = T(p[i]) - (T(c[i]) + br[i] + pose[3 + i]);
    r[0] = T(sw) * (dr[1] * v[2] - dr[2] * v[1]);
    r[1] = T(sw) * (dr[2] * v[0] - dr[0] * v[2]);
    r[2] = T(sw) * (dr[0] * v[1] - dr[1] * v[0]);
    return true;
  }
};

void bm_ceres_kernels(benchmark::State& state) {
  Frame& f = frame();
  ph_sbuendel sb = f.sb;
  sb.pos = f.pos;
  sb.orn = f.orn;
  sb.update_rays();
  const ph::vec3 c = ph::sp_fin(f.pts);
  std::vector<ceres::AutoDiffCostFunction<RayResidual, 3, 6>> costs;
  costs.reserve(kPoints);
  for (const auto& [i, ray] : sb.rays) {
    const ph::vec3& p = f.pts.points.find(i)->p_trf;
    RayResidual* r = new RayResidual{{ray.trf.dir[0], ray.trf.dir[1], ray.trf.dir[2]},
                                     {p[0], p[1], p[2]},
                                     {sb.pos[0], sb.pos[1], sb.pos[2]},
                                     {c[0], c[1], c[2]},
                                     std::sqrt(ray.w_stat() * ray.w_dyn)};
    costs.emplace_back(r);
  }
  double pose[6] = {};
  const double* params[1] = {pose};
  for (auto _ : state) {
    double jtj[36] = {}, jtr[6] = {};
    for (auto& cost : costs) {
      double res[3] = {}, jac[18] = {};
      double* jacs[1] = {jac};
      cost.Evaluate(params, res, jacs);
      for (int a = 0; a < 6; ++a) {
        for (int k = 0; k < 3; ++k) jtr[a] += jac[k * 6 + a] * res[k];
        for (int b = 0; b < 6; ++b)
          for (int k = 0; k < 3; ++k) jtj[a * 6 + b] += jac[k * 6 + a] * jac[k * 6 + b];
      }
    }
    benchmark::DoNotOptimize(jtj);
    benchmark::DoNotOptimize(jtr);
  }
  state.counters["per_ray"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPoints,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
#endif

// ---- Three-point resection ----------------------------------------------------------------

void bm_dreibein(benchmark::State& state) {
  Frame& f = frame();
  ph_vec3l r[3], p[3];
  for (int k = 0; k < 3; ++k) {
    const ph::vec3 d = f.sb.rays.find(k)->orig.dir;
    r[k] = {d[0], d[1], d[2]};
    p[k] = {f.world[k][0], f.world[k][1], f.world[k][2]};
  }
  ph_dreibeinoptimierung d;
  for (auto _ : state) {
    d.set_input(r[0], r[1], r[2], p[0], p[1], p[2]);
    d.solve();
    benchmark::DoNotOptimize(d.n_solutions);
  }
}

#ifdef MRV_BENCH_OPENCV
cv::Mat camera_matrix() { return (cv::Mat_<double>(3, 3) << kFocal, 0, 0, 0, kFocal, 0, 0, 0, 1); }

// RANSAC resection, then the iterative refinement on its inliers. OpenCV's rotation maps the
// world to a camera looking along +z with y down: R_cv = F R^T with F = diag(1, -1, -1), so
// our orientation is R_cv^T F.
ph::mat3 opencv_pose(const Frame& f) {
  std::vector<cv::Point3d> obj;
  std::vector<cv::Point2d> img;
  for (int i = 0; i < kPoints; ++i) {
    obj.emplace_back(f.world[i][0], f.world[i][1], f.world[i][2]);
    img.emplace_back(f.px[i][0], f.px[i][1]);
  }
  const cv::Mat k = camera_matrix();
  cv::Mat rvec, tvec;
  std::vector<int> inliers;
  cv::solvePnPRansac(obj, img, k, cv::noArray(), rvec, tvec, false, 100, 8.0, 0.99, inliers);
  std::vector<cv::Point3d> o;
  std::vector<cv::Point2d> m;
  for (int i : inliers) {
    o.push_back(obj[i]);
    m.push_back(img[i]);
  }
  cv::solvePnP(o, m, k, cv::noArray(), rvec, tvec, true, cv::SOLVEPNP_ITERATIVE);
  cv::Mat rm;
  cv::Rodrigues(rvec, rm);
  ph::mat3 est;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) est(i, j) = rm.at<double>(j, i) * (j == 0 ? 1 : -1);
  return est;
}

void bm_opencv_pnp(benchmark::State& state) {
  Frame& f = frame();
  for (auto _ : state) benchmark::DoNotOptimize(opencv_pose(f));
  double err = 0;
  for (int s = 1; s <= kErrorFrames; ++s) {
    const Frame g(static_cast<std::uint64_t>(s));
    err += angle_deg(opencv_pose(g), g.orn);
  }
  state.counters["rot_err_deg"] = err / kErrorFrames;
}

void bm_opencv_p3p(benchmark::State& state) {
  Frame& f = frame();
  std::vector<cv::Point3d> obj;
  std::vector<cv::Point2d> img;
  for (int k = 0; k < 3; ++k) {
    const ph::vec3 d = f.sb.rays.find(k)->orig.dir;
    obj.emplace_back(f.world[k][0], f.world[k][1], f.world[k][2]);
    img.emplace_back(kFocal * d[0] / -d[2], kFocal * -d[1] / -d[2]);
  }
  const cv::Mat k = camera_matrix();
  std::vector<cv::Mat> rvecs, tvecs;
  for (auto _ : state) {
    const int n = cv::solveP3P(obj, img, k, cv::noArray(), rvecs, tvecs, cv::SOLVEPNP_P3P);
    benchmark::DoNotOptimize(n);
  }
}
#endif


void ratio(const ratio_reporter& r, const char* ours, const char* anchor, double target) {
  const auto a = r.ns.find(ours), b = r.ns.find(anchor);
  if (a == r.ns.end() || b == r.ns.end() || b->second <= 0) return;
  std::printf("%-28s %6.2f x %-32s (target <= %.0f x)\n", ours, a->second / b->second, anchor,
              target);
}

}  // namespace

int main(int argc, char** argv) {
  frame();
  benchmark::RegisterBenchmark("adjust/pose_fit", bm_pose_fit)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("adjust/kernels", bm_kernels)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("adjust/dreibein", bm_dreibein)->Unit(benchmark::kMicrosecond);
#ifdef MRV_BENCH_OPENCV
  benchmark::RegisterBenchmark("opencv/pnp_ransac+pnp", bm_opencv_pnp)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("opencv/p3p", bm_opencv_p3p)->Unit(benchmark::kMicrosecond);
#endif
#ifdef MRV_BENCH_CERES
  benchmark::RegisterBenchmark("ceres/autodiff_normal_equations", bm_ceres_kernels)
      ->Unit(benchmark::kMicrosecond);
#endif
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  ratio(reporter, "adjust/pose_fit", "opencv/pnp_ransac+pnp", 2);
  ratio(reporter, "adjust/kernels", "ceres/autodiff_normal_equations", 1);
  ratio(reporter, "adjust/dreibein", "opencv/p3p", 3);
#ifndef MRV_BENCH_OPENCV
  std::printf("OpenCV not installed: the resection comparisons are skipped.\n");
#endif
#ifndef MRV_BENCH_CERES
  std::printf("Ceres not installed: the kernel comparison is skipped.\n");
#endif
  benchmark::Shutdown();
  return 0;
}
