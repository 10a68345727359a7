// The rotation constraints on a camera path. Per trial scene rotation on 1,000 frames, for
// every class and lock: apply_trf with dist, and the rotation gradient and Hessian
// (dw_ddw_dev_p2c); the anchors run the constant and three-angle formulas in one plain loop
// on Eigen's Quaterniond, Vector4d and Matrix4d. Pairs "<what>/rotcon" and "<what>/eigen"
// give the ratios. Then the fits on 200 noise-free frames at 100 random scene rotations: ours
// (opt_rot, opt_rot_simplex, opt_rot_newton) beside Ceres minimising the three-angle distance
// on a QuaternionManifold from the identity; the counter "reached" counts the runs that end at
// dist <= 1e-12.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "core/constraints/rot/pntc2_rot.h"
#include "core/constraints/rot/pntc2_rot_path.h"
#include "numerics/umath_rot.h"

#ifdef MRV_BENCH_EIGEN
#include <Eigen/Dense>
#include <Eigen/Geometry>
#endif
#ifdef MRV_BENCH_CERES
#include <ceres/ceres.h>
#include <ceres/rotation.h>
#endif

namespace {

using pntc2::quat;
using pntc2::vec3;

constexpr int n_trial_frames = 1000;
constexpr int n_fit_frames = 200;
constexpr int n_fits = 100;
constexpr double kReached = 1e-12;

// Frame angles of a smooth camera path.
std::vector<vec3> path_angles(int n) {
  std::vector<vec3> a;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / n;
    a.push_back({0.8 * std::sin(3 * t), 0.3 * std::cos(5 * t), 0.2 * std::sin(7 * t + 1)});
  }
  return a;
}

// The constraint of a kind (8 to 15) filled with the angles.
std::unique_ptr<pntc2::rot_constraint_base> make(int kind, const std::vector<vec3>& a) {
  std::unique_ptr<pntc2::rot_constraint_base> c;
  switch (kind) {
    case 8: {
      auto* k = new pntc2::rot_constraint_const;
      k->rotq_const = pntc2::quat_of_angles(a[0][0], a[0][1], a[0][2]);
      c.reset(k);
      return c;
    }
    case 9: c.reset(new pntc2::rot_constraint_path_1_locked(pntc2::rot_lock_the)); break;
    case 10: c.reset(new pntc2::rot_constraint_path_1_locked(pntc2::rot_lock_phi)); break;
    case 12: c.reset(new pntc2::rot_constraint_path_1_locked(pntc2::rot_lock_psi)); break;
    case 11: c.reset(new pntc2::rot_constraint_path_2_locked(pntc2::rot_lock_phi_the)); break;
    case 13: c.reset(new pntc2::rot_constraint_path_2_locked(pntc2::rot_lock_the_psi)); break;
    case 14: c.reset(new pntc2::rot_constraint_path_2_locked(pntc2::rot_lock_phi_psi)); break;
    default: c.reset(new pntc2::rot_constraint_path_3_locked); break;
  }
  auto& p = dynamic_cast<pntc2::rot_constraint_path_base&>(*c);
  p.set_num_frames(static_cast<int>(a.size()));
  for (int i = 0; i < static_cast<int>(a.size()); ++i) p.insert_angles(i, a[i][0], a[i][1], a[i][2]);
  return c;
}

// The path of the angles seen through the scene rotation r: r * rotq_orig is the truth.
pntc2::rot_path path_of(const std::vector<vec3>& a, const quat& r) {
  pntc2::rot_path p;
  const quat inv = pntc2::conj(r);
  for (const vec3& x : a) {
    pntc2::rot_path_entry e;
    e.rotq_orig = umath::unit(inv ^ pntc2::quat_of_angles(x[0], x[1], x[2]));
    e.rotq_trf = e.rotq_orig;
    e.enabled = true;
    p.entries.push_back(e);
  }
  return p;
}

const quat kTrial = umath::h_exp_so3(vec3{0.01, -0.02, 0.015});

// The fits' scene rotations, uniform on the rotations from a fixed seed.
std::vector<quat> scene_rotations() {
  std::mt19937_64 g(0x5EED);
  std::normal_distribution<double> n01;
  std::vector<quat> rs;
  for (int i = 0; i < n_fits; ++i)
    rs.push_back(umath::unit(quat{n01(g), {n01(g), n01(g), n01(g)}}));
  return rs;
}

void bm_dist(benchmark::State& st) {
  const std::vector<vec3> a = path_angles(n_trial_frames);
  const auto c = make(static_cast<int>(st.range(0)), a);
  pntc2::rot_path p = path_of(a, umath::h_exp_so3(vec3{0.1, 0.2, -0.1}));
  p.trf = kTrial;
  for (auto _ : st) {
    p.apply_trf();
    benchmark::DoNotOptimize(c->dist(p));
  }
  st.SetItemsProcessed(st.iterations() * n_trial_frames);
}
BENCHMARK(bm_dist)->Name("dist/rotcon")->DenseRange(8, 15);

void bm_derivatives(benchmark::State& st) {
  const std::vector<vec3> a = path_angles(n_trial_frames);
  const auto c = make(static_cast<int>(st.range(0)), a);
  pntc2::rot_path p = path_of(a, umath::h_exp_so3(vec3{0.1, 0.2, -0.1}));
  p.apply_trf();
  for (auto _ : st) benchmark::DoNotOptimize(c->dw_ddw_dev_p2c(p));
  st.SetItemsProcessed(st.iterations() * n_trial_frames);
}
BENCHMARK(bm_derivatives)->Name("derivatives/rotcon")->DenseRange(8, 15);

// opt_rot, then the simplex and Newton polish, from a fresh constraint at every scene rotation.
void bm_fit(benchmark::State& st) {
  const int kind = static_cast<int>(st.range(0));
  const std::vector<vec3> a = path_angles(n_fit_frames);
  const std::vector<quat> rs = scene_rotations();
  int reached = 0, runs = 0;
  for (auto _ : st) {
    for (const quat& r : rs) {
      auto c = make(kind, a);
      pntc2::rot_path p = path_of(a, r);
      c->opt_rot(p);
      c->opt_rot_simplex(p);
      c->opt_rot_newton(p);
      p.trf = c->trf();
      p.apply_trf();
      reached += c->dist(p) <= kReached ? 1 : 0;
      ++runs;
    }
  }
  st.counters["reached"] = benchmark::Counter(static_cast<double>(reached) * n_fits / runs);
  st.SetItemsProcessed(st.iterations() * n_fits);
}
BENCHMARK(bm_fit)->Name("fit/rotcon")->DenseRange(9, 15)->Unit(benchmark::kMillisecond);

#ifdef MRV_BENCH_EIGEN
// The three-angle path's data in Eigen's types.
struct eigen_path {
  std::vector<Eigen::Quaterniond> orig, trf, locked;
};

eigen_path eigen_of(const std::vector<vec3>& a, const quat& r) {
  eigen_path e;
  const pntc2::rot_path p = path_of(a, r);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const quat& o = p.entries[i].rotq_orig;
    const quat l = pntc2::quat_of_angles(a[i][0], a[i][1], a[i][2]);
    e.orig.emplace_back(o.w, o.v[0], o.v[1], o.v[2]);
    e.locked.emplace_back(l.w, l.v[0], l.v[1], l.v[2]);
  }
  e.trf = e.orig;
  return e;
}

void bm_dist_eigen(benchmark::State& st) {
  eigen_path e = eigen_of(path_angles(n_trial_frames), umath::h_exp_so3(vec3{0.1, 0.2, -0.1}));
  const Eigen::Quaterniond t(kTrial.w, kTrial.v[0], kTrial.v[1], kTrial.v[2]);
  const bool constant = st.range(0) == 8;
  for (auto _ : st) {
    double num = 0, den = 0;
    for (std::size_t i = 0; i < e.orig.size(); ++i) {
      e.trf[i] = (t * e.orig[i]).normalized();
      const Eigen::Vector4d d = e.trf[i].coeffs() - (constant ? e.locked[0] : e.locked[i]).coeffs();
      num += d.squaredNorm();
      den += 1;
    }
    benchmark::DoNotOptimize(num / den);
  }
  st.SetItemsProcessed(st.iterations() * n_trial_frames);
}
BENCHMARK(bm_dist_eigen)->Name("dist/eigen")->Arg(8)->Arg(15);

// The three-angle gradient and Hessian: B(u) rows, K = 2 w B B^T - (u . b) / 4 I.
void bm_derivatives_eigen(benchmark::State& st) {
  eigen_path e = eigen_of(path_angles(n_trial_frames), umath::h_exp_so3(vec3{0.1, 0.2, -0.1}));
  for (std::size_t i = 0; i < e.orig.size(); ++i)
    e.trf[i] = (Eigen::Quaterniond(std::cos(0.05), 0, std::sin(0.05), 0) * e.orig[i]).normalized();
  for (auto _ : st) {
    Eigen::Vector3d g = Eigen::Vector3d::Zero();
    Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
    for (std::size_t i = 0; i < e.orig.size(); ++i) {
      const Eigen::Quaterniond& q = e.trf[i];
      const double w = q.w(), x = q.x(), y = q.y(), z = q.z();
      Eigen::Matrix4d b;  // rows and columns in (w, x, y, z) order
      b << w, x, y, z, -x, w, -z, y, -y, z, w, -x, -z, -y, x, w;
      b *= 0.5;
      const Eigen::Vector4d u(w, x, y, z);
      const Eigen::Vector4d bi =
          2 * (u - Eigen::Vector4d(e.locked[i].w(), e.locked[i].x(), e.locked[i].y(), e.locked[i].z()));
      const Eigen::Vector4d bb = b * bi;
      g += bb.tail<3>();
      const Eigen::Matrix4d k = 2 * b * b.transpose() - 0.25 * u.dot(bi) * Eigen::Matrix4d::Identity();
      h += k.bottomRightCorner<3, 3>();
    }
    g /= static_cast<double>(e.orig.size());
    h /= static_cast<double>(e.orig.size());
    benchmark::DoNotOptimize(g);
    benchmark::DoNotOptimize(h);
  }
  st.SetItemsProcessed(st.iterations() * n_trial_frames);
}
BENCHMARK(bm_derivatives_eigen)->Name("derivatives/eigen")->Arg(15);
#endif

#ifdef MRV_BENCH_CERES
// r_i = R * q_i - l_i of one frame, R on the unit quaternions.
struct frame_residual {
  double q[4], l[4];
  template <typename T>
  bool operator()(const T* r, T* out) const {
    const T qi[4] = {T(q[0]), T(q[1]), T(q[2]), T(q[3])};
    T p[4];
    ceres::QuaternionProduct(r, qi, p);
    for (int k = 0; k < 4; ++k) out[k] = p[k] - T(l[k]);
    return true;
  }
};

void bm_fit_ceres(benchmark::State& st) {
  const std::vector<vec3> a = path_angles(n_fit_frames);
  const std::vector<quat> rs = scene_rotations();
  const auto c = make(15, a);
  int reached = 0, runs = 0;
  for (auto _ : st) {
    for (const quat& r : rs) {
      pntc2::rot_path p = path_of(a, r);
      double x[4] = {1, 0, 0, 0};
      ceres::Problem problem;
      for (int i = 0; i < n_fit_frames; ++i) {
        const quat& o = p.entries[i].rotq_orig;
        const quat l = pntc2::quat_of_angles(a[i][0], a[i][1], a[i][2]);
        auto* f = new frame_residual{{o.w, o.v[0], o.v[1], o.v[2]}, {l.w, l.v[0], l.v[1], l.v[2]}};
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<frame_residual, 4, 4>(f), nullptr, x);
      }
      problem.SetManifold(x, new ceres::QuaternionManifold);
      ceres::Solver::Options o;
      o.logging_type = ceres::SILENT;
      o.function_tolerance = 1e-16;
      o.gradient_tolerance = 1e-16;
      o.parameter_tolerance = 1e-16;
      ceres::Solver::Summary s;
      ceres::Solve(o, &problem, &s);
      p.trf = quat{x[0], {x[1], x[2], x[3]}};
      p.apply_trf();
      reached += c->dist(p) <= kReached ? 1 : 0;
      ++runs;
    }
  }
  st.counters["reached"] = benchmark::Counter(static_cast<double>(reached) * n_fits / runs);
  st.SetItemsProcessed(st.iterations() * n_fits);
}
BENCHMARK(bm_fit_ceres)->Name("fit/ceres")->Arg(15)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
