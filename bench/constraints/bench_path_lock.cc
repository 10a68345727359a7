// The path-locked position constraints of kinds 12 (locked in x), 14 (in x and y) and 18 (in
// all three axes). Per call on 1,000 and 10,000 frames: dist, the merged rotation gradient and
// Hessian (dw_ddw_dev_p2c), and the translation gradient dx_dev_p2c in its cached centre form
// and frame by frame; the anchors compute the same sums in one plain loop on Eigen's
// fixed-size types. Pairs "<what>/pathlock" and "<what>/eigen" give the ratios. Then opt on
// 1,000 frames with 10 % outliers beside Ceres fitting the same similarity (scale, angle-axis,
// translation) with the lock as residual M (T(q) - r) under a Cauchy loss; the counter "err"
// is the RMS over the inlier frames of M (T(q) - r) after the fit.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "core/constraints/ph_constraint_info.h"
#include "core/constraints/pos/pntc2_pos_path_locked.h"
#include "numerics/umath_rot.h"

#ifdef MRV_BENCH_EIGEN
#include <Eigen/Dense>
#endif
#ifdef MRV_BENCH_CERES
#include <ceres/ceres.h>
#include <ceres/rotation.h>
#endif

namespace {

using pntc2::mat3;
using pntc2::pos_constraint_path_base;
using pntc2::pos_path;
using pntc2::vec3;

// Frames in each fit. With every tenth frame moved off the path, 100 are outliers and 900 inliers.
constexpr int n_fit_frames = 1000;
constexpr double kOutliers = 0.1;

// A camera path wandering through the scene.
std::vector<vec3> references(int n) {
  std::vector<vec3> r;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / n;
    // The parameter t stays in [0, 1), so a larger n samples the same curve more densely instead
    // of lengthening it. Frame 0 is {0, 50, 200} for any n.
    r.push_back({300 * std::sin(3 * t), 50 * std::cos(5 * t) + 20 * t, 200 * std::cos(2 * t)});
  }
  return r;
}

// The similarity the fits recover: the path is its inverse image of the references.
const mat3 kRot = umath::so3_map_so3alg(vec3{0.2, -0.3, 0.25});
// The forward map is q -> kScale * kRot * q + kShift, so a perfect fit ends with scale 0.8 in the
// locked axes.
constexpr double kScale = 0.8;
const vec3 kShift{12, -7, 30};

// Keeps the coordinates the lock holds and sets the others to zero, so the constraint and the
// anchors are given identical references.
vec3 unlocked_zero(int kind, const vec3& r) {
  // The three low bits of the mask stand for x, y and z: kind 12 gives 1 (x), 14 gives 3 (x and
  // y), 18 gives 7 (all three). Other kinds from 12 to 18 would decode the same way.
  const int mask = kind - 11;
  return {mask & 1 ? r[0] : 0.0, mask & 2 ? r[1] : 0.0, mask & 4 ? r[2] : 0.0};
}

// Builds a constraint holding one reference per frame, in the order of refs. The caller owns the
// result, which is a clone and so does not depend on the local constraint_info.
std::unique_ptr<pos_constraint_path_base> make(int kind, const std::vector<vec3>& refs,
                                               bool per_frame_dx) {
  ph::constraint_info ci;
  ci.pcon(static_cast<ph::pos_constraint_enum>(kind), {0, 1, 0}, {});
  std::unique_ptr<pos_constraint_path_base> c(
      dynamic_cast<pos_constraint_path_base*>(ci.pos_constraint->clone()));
  c->set_num_frames(static_cast<int>(refs.size()));
  for (int i = 0; i < static_cast<int>(refs.size()); ++i)
    c->insert_position(i, unlocked_zero(kind, refs[i]));
  // Runs after the last insert, so that it sees the complete set of positions.
  c->update_is_constant();
  // The flag is set through each concrete class, not through the base pointer. A cast to a class
  // the object does not have yields null and is skipped. True selects the frame-by-frame gradient,
  // false the cached centre form.
  if (auto* a = dynamic_cast<pntc2::pos_constraint_path_locked<1>*>(c.get()))
    a->ignore_pod = per_frame_dx;
  if (auto* a = dynamic_cast<pntc2::pos_constraint_path_locked<2>*>(c.get()))
    a->ignore_pod = per_frame_dx;
  if (auto* a = dynamic_cast<pntc2::pos_constraint_path_3_locked*>(c.get()))
    a->ignore_pod = per_frame_dx;
  return c;
}

// The references seen through the inverse similarity, every tenth frame (with outliers) moved
// far off.
pos_path path_of(const std::vector<vec3>& refs, bool outliers) {
  pos_path p;
  // The fixed seed gives each call the same outliers, so our fit and the Ceres fit work on
  // identical data.
  std::mt19937_64 g(0x5EED);
  std::uniform_real_distribution<double> u(-1, 1);
  // The transpose of a rotation is its inverse, so dividing it by the scale inverts the linear
  // part. The shift has to come off first, as in inv * (r - kShift).
  const mat3 inv = umath::trans(kRot) / kScale;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    pntc2::pos_path_entry e;
    vec3 x = inv * (refs[i] - kShift);
    // Hits frames 3, 13, 23 and so on, by up to 400 per axis in path space, which is up to 320
    // along a direction after the scale of 0.8. inlier_error skips by the same test, so the two
    // must change together.
    if (outliers && i % 10 == 3) x += vec3{u(g), u(g), u(g)} * 400.0;
    // Both positions start at the untransformed point. The per-call benchmarks therefore measure a
    // path that is still away from its references, with non-zero deviations.
    e.pos_orig = e.pos_trf = x;
    e.weight = 1;
    e.enabled = true;
    p.entries.push_back(e);
  }
  p.update_statistics();
  return p;
}

// Centre of rotation for the gradient and Hessian, shared with the Eigen anchor so that both
// compute the same derivatives.
const vec3 kPivot{10, 20, -5};

void bm_dist(benchmark::State& st) {
  const int kind = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
  const std::vector<vec3> refs = references(n);
  const auto c = make(kind, refs, false);
  const pos_path p = path_of(refs, false);
  for (auto _ : st) benchmark::DoNotOptimize(c->dist(p));
  // Counts frames as items, so the reported rate is frames per second and can be compared across
  // sizes.
  st.SetItemsProcessed(st.iterations() * n);
}

void bm_dw_ddw(benchmark::State& st) {
  const int kind = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
  const std::vector<vec3> refs = references(n);
  const auto c = make(kind, refs, false);
  const pos_path p = path_of(refs, false);
  for (auto _ : st) benchmark::DoNotOptimize(c->dw_ddw_dev_p2c(p, kPivot));
  st.SetItemsProcessed(st.iterations() * n);
}

void bm_dx(benchmark::State& st) {
  const int kind = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
  const std::vector<vec3> refs = references(n);
  // The third argument picks the form: 0 is the cached centre, 1 is frame by frame.
  const auto c = make(kind, refs, st.range(2) != 0);
  const pos_path p = path_of(refs, false);
  for (auto _ : st) benchmark::DoNotOptimize(c->dx_dev_p2c(p));
  st.SetItemsProcessed(st.iterations() * n);
}

// The argument order is a contract with the benchmark bodies, which read range(0) as the kind and
// range(1) as the frame count. The other generator appends the form as range(2).
void kinds_and_sizes(benchmark::internal::Benchmark* b) {
  for (int kind : {12, 14, 18})
    for (int n : {1000, 10000}) b->Args({kind, n});
}
void kinds_sizes_forms(benchmark::internal::Benchmark* b) {
  for (int kind : {12, 14, 18})
    for (int n : {1000, 10000})
      for (int per_frame : {0, 1}) b->Args({kind, n, per_frame});
}
BENCHMARK(bm_dist)->Name("dist/pathlock")->Apply(kinds_and_sizes);
BENCHMARK(bm_dw_ddw)->Name("dw_ddw/pathlock")->Apply(kinds_and_sizes);
BENCHMARK(bm_dx)->Name("dx/pathlock")->Apply(kinds_sizes_forms);

// RMS over the inlier frames of M (T(q) - r).
double inlier_error(int kind, const std::vector<vec3>& refs, const pos_path& p,
                    const pntc2::trf3& t) {
  // A fresh constraint, so nothing the fit may have left in its own one enters the error.
  const auto c = make(kind, refs, false);
  double s = 0;
  int n = 0;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (i % 10 == 3) continue;
    pntc2::pos_path one;
    pntc2::pos_path_entry e = p.entries[i];
    // Starts again from pos_orig, so the result depends only on the given transform t and not on
    // what the fit left in pos_trf.
    e.pos_trf = t * e.pos_orig;
    e.weight = 1;
    // The frame must keep its index i, since the constraint finds its reference by frame number.
    // The entries before it are default-constructed padding, which makes the whole function
    // quadratic in the frame count; the callers pause the timer around it.
    one.entries.assign(i + 1, pntc2::pos_path_entry{});
    one.entries[i] = e;
    s += c->dist(one, static_cast<int>(i));
    ++n;
  }
  // dist gives a squared distance per frame, so the root is taken after averaging. For 1,000
  // frames n is 900.
  return std::sqrt(s / n);
}

void bm_opt(benchmark::State& st) {
  const int kind = static_cast<int>(st.range(0));
  const std::vector<vec3> refs = references(n_fit_frames);
  double err = 0;
  for (auto _ : st) {
    // The fit writes its result into the path, so each iteration starts from a new constraint and
    // a new path. Building them is part of the measured time.
    auto c = make(kind, refs, false);
    pos_path p = path_of(refs, true);
    c->opt(p);
    benchmark::DoNotOptimize(p.entries.data());
    st.PauseTiming();
    err = inlier_error(kind, refs, p, p.trf_path);
    st.ResumeTiming();
  }
  st.counters["err"] = err;
}
BENCHMARK(bm_opt)->Name("opt/pathlock")->Arg(12)->Arg(14)->Arg(18)->Unit(benchmark::kMillisecond);

#ifdef MRV_BENCH_EIGEN
// The path's data in Eigen's types, one record per frame.
struct eigen_frame {
  Eigen::Vector3d p, r;
  double w;
  bool enabled;
};

struct eigen_case {
  std::vector<eigen_frame> frames;
  Eigen::Matrix3d m;
};

eigen_case eigen_of(int kind, int n) {
  eigen_case e;
  const std::vector<vec3> refs = references(n);
  const pos_path p = path_of(refs, false);
  for (int i = 0; i < n; ++i) {
    const vec3& x = p.entries[static_cast<std::size_t>(i)].pos_trf;
    const vec3 r = unlocked_zero(kind, refs[static_cast<std::size_t>(i)]);
    e.frames.push_back({{x[0], x[1], x[2]}, {r[0], r[1], r[2]}, 1.0, true});
  }
  const int mask = kind - 11;
  // Kind 14 has mask 3 and gives diag(1, 1, 0). The zero removes the path's own coordinate in an
  // unlocked axis, which the zeroed reference alone would not do.
  e.m = Eigen::Vector3d(mask & 1, (mask >> 1) & 1, (mask >> 2) & 1).asDiagonal();
  return e;
}

void bm_dist_eigen(benchmark::State& st) {
  const eigen_case e = eigen_of(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
  for (auto _ : st) {
    double s = 0, w = 0;
    for (const eigen_frame& f : e.frames) {
      if (!f.enabled || f.w == 0) continue;
      const Eigen::Vector3d d = f.p - f.r;
      // M is diagonal with entries 0 and 1, so it equals its own square and d . M d is the squared
      // length of M d.
      s += f.w * d.dot(e.m * d);
      w += f.w;
    }
    benchmark::DoNotOptimize(s / w);
  }
  st.SetItemsProcessed(st.iterations() * st.range(1));
}

// The matrix X with X v = a x v.
Eigen::Matrix3d cross(const Eigen::Vector3d& a) {
  Eigen::Matrix3d x;
  x << 0, -a.z(), a.y(), a.z(), 0, -a.x(), -a.y(), a.x(), 0;
  return x;
}

void bm_dw_ddw_eigen(benchmark::State& st) {
  const eigen_case e = eigen_of(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
  const Eigen::Vector3d c(kPivot[0], kPivot[1], kPivot[2]);
  for (auto _ : st) {
    Eigen::Vector3d g = Eigen::Vector3d::Zero();
    Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
    double w = 0;
    for (const eigen_frame& f : e.frames) {
      if (!f.enabled || f.w == 0) continue;
      // Turning p about c by a small vector v moves it by v x a + v x (v x a) / 2. Put into d . M
      // d, the first-order term gives 2 v . (a x b). The second-order terms give the three parts
      // of h: the squared motion under M, the symmetrised product of a and b, and -(a . b) I.
      const Eigen::Vector3d a = f.p - c, b = e.m * (f.p - f.r);
      const Eigen::Matrix3d ax = cross(a);
      g += f.w * a.cross(b);
      h += f.w * (ax.transpose() * e.m * ax + 0.5 * (a * b.transpose() + b * a.transpose()) -
                  a.dot(b) * Eigen::Matrix3d::Identity());
      w += f.w;
    }
    // The 2 comes from differentiating a square, and 1 / w turns the weighted sum into a mean. The
    // loop leaves the 2 out of both g and h.
    g *= 2 / w;
    h *= 2 / w;
    benchmark::DoNotOptimize(g);
    benchmark::DoNotOptimize(h);
  }
  st.SetItemsProcessed(st.iterations() * st.range(1));
}

void bm_dx_eigen(benchmark::State& st) {
  const eigen_case e = eigen_of(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
  for (auto _ : st) {
    Eigen::Vector3d g = Eigen::Vector3d::Zero();
    double w = 0;
    for (const eigen_frame& f : e.frames) {
      if (!f.enabled || f.w == 0) continue;
      g += f.w * (e.m * (f.p - f.r));
      w += f.w;
    }
    g *= 2 / w;
    benchmark::DoNotOptimize(g);
  }
  st.SetItemsProcessed(st.iterations() * st.range(1));
}
BENCHMARK(bm_dist_eigen)->Name("dist/eigen")->Apply(kinds_and_sizes);
BENCHMARK(bm_dw_ddw_eigen)->Name("dw_ddw/eigen")->Apply(kinds_and_sizes);
// Has no form argument, so both forms of dx/pathlock compare with the same anchor run.
BENCHMARK(bm_dx_eigen)->Name("dx/eigen")->Apply(kinds_and_sizes);
#endif

#ifdef MRV_BENCH_CERES
// M (s R(aa) q + t - r) of one frame; x = (s, aa[3], t[3]).
struct lock_residual {
  double q[3], r[3], m[3];
  template <typename T>
  bool operator()(const T* x, T* out) const {
    const T qi[3] = {T(q[0]), T(q[1]), T(q[2])};
    T y[3];
    ceres::AngleAxisRotatePoint(x + 1, qi, y);
    // An unlocked axis has m = 0, so its residual and derivatives vanish while the residual block
    // keeps its fixed size of three.
    for (int k = 0; k < 3; ++k) out[k] = T(m[k]) * (x[0] * y[k] + x[4 + k] - T(r[k]));
    return true;
  }
};

void bm_opt_ceres(benchmark::State& st) {
  const int kind = static_cast<int>(st.range(0));
  const std::vector<vec3> refs = references(n_fit_frames);
  const int mask = kind - 11;
  double err = 0;
  for (auto _ : st) {
    pos_path p = path_of(refs, true);
    // Starts from the identity: scale 1, no rotation, no shift.
    double x[7] = {1, 0, 0, 0, 0, 0, 0};
    ceres::Problem problem;
    for (std::size_t i = 0; i < refs.size(); ++i) {
      const vec3& q = p.entries[i].pos_orig;
      const vec3 r = unlocked_zero(kind, refs[i]);
      auto* f = new lock_residual{{q[0], q[1], q[2]},
                                  {r[0], r[1], r[2]},
                                  {double(mask & 1), double((mask >> 1) & 1), double((mask >> 2) & 1)}};
      // The problem owns the cost and loss objects by default, and the cost function owns its
      // functor, so they are freed when the problem goes out of scope in each iteration. The
      // Cauchy loss maps a squared residual s to log(1 + s): a miss of 100 counts about 9.2
      // instead of 10,000.
      problem.AddResidualBlock(new ceres::AutoDiffCostFunction<lock_residual, 3, 7>(f),
                               new ceres::CauchyLoss(1.0), x);
    }
    ceres::Solver::Options o;
    o.logging_type = ceres::SILENT;
    ceres::Solver::Summary s;
    ceres::Solve(o, &problem, &s);
    benchmark::DoNotOptimize(x);
    st.PauseTiming();
    double aa[3] = {x[1], x[2], x[3]}, rm[9];
    ceres::AngleAxisToRotationMatrix(aa, rm);  // column-major
    pntc2::trf3 t;
    // The scale is folded into the matrix, since trf3 is applied as m and t alone. Both fits are
    // then judged by the same inlier_error.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) t.m(r, c) = x[0] * rm[c * 3 + r];
    t.t = {x[4], x[5], x[6]};
    err = inlier_error(kind, refs, p, t);
    st.ResumeTiming();
  }
  st.counters["err"] = err;
}
BENCHMARK(bm_opt_ceres)->Name("opt/ceres")->Arg(12)->Arg(14)->Arg(18)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
