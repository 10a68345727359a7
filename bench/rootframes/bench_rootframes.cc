// The relative orientation of two frames beside its anchors, in one process:
//  - ph_anpassung_sb_sb_fin on a pair of 30 common points (0.5 px noise at a focal length of
//    1000 px) beside OpenCV's findEssentialMat (RANSAC) and recoverPose on the same pixels;
//    both report their rotation error in degrees;
//  - one ph_fsf Newton step beside the same step written in Eigen fixed-size types;
//  - the five-point search of one tuple, counting the calls of operator new it makes, beside
//    the same iterations one rotation after the other (ph_fsf_iterate).
// The ratios printed at the end are our time over the anchor's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "core/adjust/ph_anpassung_sb_sb.h"
#include "numerics/num_random.h"
#include "numerics/uebersaehung.h"
#include "numerics/umath_fnkt.h"

#ifdef MRV_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#endif
#ifdef MRV_BENCH_EIGEN
#include <Eigen/Dense>
#endif

namespace {
std::atomic<long> g_news{0};
}  // namespace

void* operator new(std::size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kPoints = 30;
constexpr double kFocal = 1000;  // px
constexpr double kNoise = 0.5;   // px

// Two frames: the second at the origin, the first at pos turned by orn; noisy pixels of the
// common points in both (OpenCV convention: +z in front, y down) and the matching bundles.
struct Pair {
  Pair() {
    num::random g(2024);
    auto gauss = [&] {
      const double u = g() + 1e-300, v = g();
      return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v);
    };
    auto pixel = [&](const ph::vec3& qc, std::vector<cv_point>& out) {
      const double u = kFocal * qc[0] / -qc[2] + kNoise * gauss();
      const double v = kFocal * -qc[1] / -qc[2] + kNoise * gauss();
      out.push_back({u, v});
      return umath::unit(ph::vec3{u / kFocal, -v / kFocal, -1});
    };
    for (int i = 0; i < kPoints; ++i) {
      const ph::vec3 p{4 * g() - 2, 4 * g() - 2, -8 - 4 * g()};
      first.rays[i].orig.dir = pixel(umath::trans(orn) * (p - pos), px1);
      second.rays[i].orig.dir = pixel(p, px2);
    }
    first.update_rays();
    second.update_rays();
  }
  struct cv_point {
    double u, v;
  };
  ph::mat3 orn = umath::so3_map_so3alg(ph::vec3{0.05, -0.1, 0.08});
  ph::vec3 pos{1.0, 0.3, 0.2};
  ph_sbuendel first, second;
  std::vector<cv_point> px1, px2;
};

const Pair& pair() {
  static const Pair p;
  return p;
}

double rot_err_deg(const ph::mat3& r, const ph::mat3& truth) {
  const ph::mat3 d = umath::trans(truth) * r;
  const double c = std::min(1.0, std::max(-1.0, (d(0, 0) + d(1, 1) + d(2, 2) - 1) / 2));
  return std::acos(c) * 180 / M_PI;
}

void bm_relor(benchmark::State& state) {
  const Pair& p = pair();
  ph::logstream log;
  double err = 0;
  for (auto _ : state) {
    ph_anpassung_sb_sb_fin s(log);
    s.init(p.first, p.second);
    benchmark::DoNotOptimize(s.opt());
    err = rot_err_deg(s.trf().m, p.orn);
  }
  state.counters["rot_err_deg"] = err;
}

// The search of one tuple on a solver whose lists are already reserved by a first opt.
void bm_search_tuple(benchmark::State& state) {
  const Pair& p = pair();
  ph::logstream log;
  ph_anpassung_sb_sb_fin s(log);
  s.init(p.first, p.second);
  s.opt();
  long news = 0;
  for (auto _ : state) {
    auto& l = const_cast<std::vector<ph_fsf_nss_entry>&>(s.candidates()[0]);
    l.clear();
    const long before = g_news.load();
    s.search_tuple(0);
    news = g_news.load() - before;
  }
  state.counters["operator_new"] = static_cast<double>(news);
}

// The same search one rotation after the other, as the iteration is written for one: the
// anchor of the lanes.
void bm_search_tuple_serial(benchmark::State& state) {
  const Pair& p = pair();
  ph::logstream log;
  ph_anpassung_sb_sb_fin s(log);
  s.init(p.first, p.second);
  s.opt();
  const ph_quintupel& q = s.tuples()[0];
  ph_fsf start;
  for (int k = 0; k < 5; ++k) {
    const int i = s.common()[static_cast<std::size_t>(q.i[k])];
    start.a[k] = p.first.rays.find(i)->orig.dir;
    start.u[k] = p.second.rays.find(i)->orig.dir;
  }
  const auto& cover = thread_rotation_covering();
  int candidates = 0;
  for (auto _ : state) {
    ph_fsf f = start;
    candidates = 0;
    for (int i = 0; i < cover.size(); ++i) candidates += ph_fsf_iterate(f, cover.punkt(i)).candidate;
    benchmark::DoNotOptimize(candidates);
  }
  state.counters["candidates"] = candidates;
}

ph_fsf fsf_start() {
  const Pair& p = pair();
  ph_fsf s;
  for (int k = 0; k < 5; ++k) {
    s.a[k] = p.first.rays.find(k)->orig.dir;
    s.u[k] = p.second.rays.find(k)->orig.dir;
  }
  s.set_rotation(umath::so3_map_so3alg(ph::vec3{0.2, -0.1, 0.1}));
  return s;
}

void bm_fsf_step(benchmark::State& state) {
  const ph_fsf start = fsf_start();
  for (auto _ : state) {
    ph_fsf s = start;
    benchmark::DoNotOptimize(s.newton_step());
    benchmark::DoNotOptimize(s.R);
  }
}

#ifdef MRV_BENCH_EIGEN
void bm_eigen_step(benchmark::State& state) {
  const ph_fsf start = fsf_start();
  Eigen::Vector3d u[5], a[5];
  Eigen::Matrix3d r0;
  for (int k = 0; k < 5; ++k)
    for (int i = 0; i < 3; ++i) {
      u[k][i] = start.u[k][i];
      a[k][i] = start.a[k][i];
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r0(i, j) = start.R(i, j);
  for (auto _ : state) {
    Eigen::Matrix3d r = r0;
    Eigen::Vector3d v[5], c[5];
    Eigen::Matrix3d d[5];
    for (int k = 0; k < 5; ++k) {
      v[k] = r * a[k];
      c[k] = u[k].cross(v[k]);
      d[k] = u[k].dot(v[k]) * Eigen::Matrix3d::Identity() - u[k] * v[k].transpose();
    }
    const Eigen::Vector3d c01 = c[0].cross(c[1]), c23 = c[2].cross(c[3]);
    const Eigen::Vector3d f(c01.dot(c[2]), c01.dot(c[3]), c23.dot(c[4]));
    Eigen::Matrix3d j;
    j.row(0) = d[2] * c01 + d[1] * c[2].cross(c[0]) + d[0] * c[1].cross(c[2]);
    j.row(1) = d[3] * c01 + d[1] * c[3].cross(c[0]) + d[0] * c[1].cross(c[3]);
    j.row(2) = d[4] * c23 + d[3] * c[4].cross(c[2]) + d[2] * c[3].cross(c[4]);
    const Eigen::Vector3d delta = -(j.inverse() * f);
    const double th = delta.norm();
    if (th > 0) r = Eigen::AngleAxisd(th, delta / th).toRotationMatrix() * r;
    benchmark::DoNotOptimize(r);
  }
}
#endif

#ifdef MRV_BENCH_OPENCV
void bm_opencv_essential(benchmark::State& state) {
  const Pair& p = pair();
  std::vector<cv::Point2d> x1, x2;
  for (int i = 0; i < kPoints; ++i) {
    x1.emplace_back(p.px1[i].u, p.px1[i].v);
    x2.emplace_back(p.px2[i].u, p.px2[i].v);
  }
  const cv::Mat k = (cv::Mat_<double>(3, 3) << kFocal, 0, 0, 0, kFocal, 0, 0, 0, 1);
  double err = 0;
  for (auto _ : state) {
    cv::Mat mask, r, t;
    // x2 = R x1 + t: the first camera's frame into the second's.
    const cv::Mat e = cv::findEssentialMat(x1, x2, k, cv::RANSAC, 0.999, 1.0, mask);
    cv::recoverPose(e, x1, x2, k, r, t, mask);
    // OpenCV's camera axes (x right, y down, z forward) against ours (y up, z backward).
    ph::mat3 ro;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) ro(i, j) = r.at<double>(i, j);
    const ph::mat3 flip{1, 0, 0, 0, -1, 0, 0, 0, -1};
    err = rot_err_deg(flip * ro * flip, pair().orn);
  }
  state.counters["rot_err_deg"] = err;
}
#endif


// Our time over the anchor's, with the target where there is one, else the note.
void ratio(const ratio_reporter& r, const char* ours, const char* anchor, double target,
           const char* note = "") {
  const auto a = r.ns.find(ours), b = r.ns.find(anchor);
  if (a == r.ns.end() || b == r.ns.end() || b->second <= 0) return;
  if (target > 0)
    std::printf("%-28s %8.2f x %-32s (target <= %.1f x)\n", ours, a->second / b->second,
                anchor, target);
  else
    std::printf("%-28s %8.2f x %-32s (%s)\n", ours, a->second / b->second, anchor, note);
}

}  // namespace

int main(int argc, char** argv) {
  pair();
  benchmark::RegisterBenchmark("rootframes/relor_fin", bm_relor)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("rootframes/search_tuple", bm_search_tuple)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("rootframes/search_tuple_serial", bm_search_tuple_serial)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("rootframes/fsf_step", bm_fsf_step);
#ifdef MRV_BENCH_EIGEN
  benchmark::RegisterBenchmark("eigen/fsf_step", bm_eigen_step);
#endif
#ifdef MRV_BENCH_OPENCV
  benchmark::RegisterBenchmark("opencv/essential+recover", bm_opencv_essential)
      ->Unit(benchmark::kMillisecond);
#endif
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  ratio(reporter, "rootframes/fsf_step", "eigen/fsf_step", 1.2);
  ratio(reporter, "rootframes/search_tuple", "rootframes/search_tuple_serial", 0,
        "the lanes against one rotation at a time");
  ratio(reporter, "rootframes/relor_fin", "opencv/essential+recover", 2.0);
#ifndef MRV_BENCH_OPENCV
  std::printf("OpenCV not installed: the essential-matrix comparison is skipped.\n");
#endif
#ifndef MRV_BENCH_EIGEN
  std::printf("Eigen3 not installed: the Newton-step comparison is skipped.\n");
#endif
  benchmark::Shutdown();
  return 0;
}
