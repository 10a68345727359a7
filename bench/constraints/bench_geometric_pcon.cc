// The geometric camera position constraints (planes, lines, circles: kinds 3 to 11) on a
// camera path of 1,000 frames. The optimizer calls dist_anticipated per camera on each of its
// samples and the path derivatives per Newton step: "anticipated/pcon/<kind>" and
// "derivatives/pcon/<kind>" run them, "anticipated/eigen/<kind>" and "derivatives/eigen/<kind>"
// the same formulas in plain loops on Eigen's fixed-size types (SelfAdjointEigenSolver's
// computeDirect for the covariances). The counter "allocs" counts heap allocations per call.
// Then the robust fits on 1,000 frames of which 10 % lie off the curve: the plane, line and
// point opt ("opt/pcon/<family>", 0 plane, 1 line, 2 point) beside the same 20 passes on
// Eigen ("opt/eigen/<family>") and Ceres fitting the plane (normal on SphereManifold<3>,
// CauchyLoss; "opt/ceres/0").
// The counter "rejected" counts the frames each drops: weight 0 after opt, a Cauchy weight
// below e^-2 for Ceres.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench/heap_count.h"
#include "core/constraints/pntc2_point_constraints.h"
#include "core/constraints/pos/pntc2_pos_circle.h"
#include "core/constraints/pos/pntc2_pos_line.h"
#include "core/constraints/pos/pntc2_pos_plane.h"
#include "core/constraints/pos/pntc2_pos_point.h"

#ifdef MRV_BENCH_EIGEN
#include <Eigen/Dense>
#include <Eigen/Geometry>
#endif
#ifdef MRV_BENCH_CERES
#include <ceres/ceres.h>
#endif

namespace {

using pntc2::mat3;
using pntc2::vec3;

constexpr int n_frames = 1000;
constexpr double kRadius = 8;
const vec3 kNormal = umath::unit(vec3{0.2, 1, -0.3});
const vec3 kPoint{0.5, 1.5, -2};

// A slightly noisy arc of radius 8 about kPoint in the plane of kNormal, weights 0.5 to 1.5
// (kinds 3 to 5 and 9 to 11), or a noisy line through kPoint in that plane (6 to 8).
pntc2::pos_path camera_path(int kind) {
  std::mt19937_64 g(0x9C0);
  std::normal_distribution<double> noise(0, 0.01);
  std::uniform_real_distribution<double> w(0.5, 1.5);
  const vec3 a = umath::unit(pntc2::perpendicular(kNormal)), b = umath::unit(kNormal ^ a);
  const bool line = kind >= 6 && kind <= 8;
  pntc2::pos_path p;
  for (int i = 0; i < n_frames; ++i) {
    const double t = 2.0 * i / n_frames;
    const vec3 on = line ? kPoint + a * (10 * t - 10) : kPoint + (a * std::cos(t) + b * std::sin(t)) * kRadius;
    pntc2::pos_path_entry e;
    e.pos_orig = e.pos_trf = on + vec3{noise(g), noise(g), noise(g)};
    e.weight = w(g);
    e.enabled = true;
    p.entries.push_back(e);
  }
  return p;
}

std::unique_ptr<pntc2::pos_constraint_base> make(int kind) {
  switch (kind) {
    case 3: return std::make_unique<pntc2::pos_constraint_plane_free>();
    case 4: return std::make_unique<pntc2::pos_constraint_plane_aligned>(kNormal);
    case 5: return std::make_unique<pntc2::pos_constraint_plane_fixed>(kNormal, kPoint);
    case 6: return std::make_unique<pntc2::pos_constraint_line_free>();
    case 7: return std::make_unique<pntc2::pos_constraint_line_aligned_by_plane>(kNormal);
    case 8: return std::make_unique<pntc2::pos_constraint_line_fixed_by_plane>(kNormal, kPoint);
    case 9: return std::make_unique<pntc2::pos_constraint_circle_free>();
    case 10: return std::make_unique<pntc2::pos_constraint_circle_aligned>(kNormal);
    default: return std::make_unique<pntc2::pos_constraint_circle_fixed_by_plane>(kNormal, kPoint);
  }
}

void count_allocations(benchmark::State& st, std::uint64_t before) {
  st.counters["allocs"] = benchmark::Counter(
      static_cast<double>(heap_allocations.load() - before) / static_cast<double>(st.iterations()));
  st.SetItemsProcessed(st.iterations() * n_frames);
}

void bm_anticipated(benchmark::State& st) {
  const int kind = static_cast<int>(st.range(0));
  const auto c = make(kind);
  const pntc2::pos_path p = camera_path(kind);
  const std::uint64_t before = heap_allocations.load();
  for (auto _ : st) benchmark::DoNotOptimize(c->dist_anticipated(p));
  count_allocations(st, before);
}
BENCHMARK(bm_anticipated)->Name("anticipated/pcon")->DenseRange(3, 11);

// What the Newton steps ask: the scale, rotation and translation derivatives about a pivot.
void bm_derivatives(benchmark::State& st) {
  const int kind = static_cast<int>(st.range(0));
  const auto c = make(kind);
  const pntc2::pos_path p = camera_path(kind);
  const vec3 pivot{1, 2, 3};
  const std::uint64_t before = heap_allocations.load();
  for (auto _ : st) {
    benchmark::DoNotOptimize(c->ds_dds_dev_p2c(p, pivot));
    benchmark::DoNotOptimize(c->dw_ddw_dev_p2c(p, pivot));
    benchmark::DoNotOptimize(c->dx_ddx_dev_p2c(p));
  }
  count_allocations(st, before);
}
BENCHMARK(bm_derivatives)->Name("derivatives/pcon")->DenseRange(3, 11);

// 1,000 frames on the plane y = 0 (or the x axis, or the origin) with noise 0.01, every
// tenth frame lifted off by 0.5 to 2.
pntc2::pos_path outlier_path(int family) {
  std::mt19937_64 g(0x0071);
  std::normal_distribution<double> noise(0, 0.01);
  std::uniform_real_distribution<double> u(-10, 10), off(0.5, 2);
  pntc2::pos_path p;
  for (int i = 0; i < n_frames; ++i) {
    vec3 x{family == 2 ? 0 : u(g), 0, family == 0 ? u(g) : 0};
    x += vec3{noise(g), noise(g), noise(g)};
    if (i % 10 == 0) x[1] += (i % 20 == 0 ? 1 : -1) * off(g);
    pntc2::pos_path_entry e;
    e.pos_orig = e.pos_trf = x;
    e.enabled = true;
    p.entries.push_back(e);
  }
  return p;
}

int rejected(const pntc2::pos_path& p) {
  int n = 0;
  for (const pntc2::pos_path_entry& e : p.entries) n += e.weight == 0 ? 1 : 0;
  return n;
}

// Family 0 the fixed plane y = 0, 1 the free line, 2 the free point.
void bm_opt(benchmark::State& st) {
  const int family = static_cast<int>(st.range(0));
  const pntc2::pos_path start = outlier_path(family);
  std::unique_ptr<pntc2::pos_constraint_base> c;
  if (family == 0) c = std::make_unique<pntc2::pos_constraint_plane_fixed>(vec3{0, 1, 0}, vec3());
  else if (family == 1) c = std::make_unique<pntc2::pos_constraint_line_free>();
  else c = std::make_unique<pntc2::pos_constraint_point_free>();
  int dropped = 0;
  for (auto _ : st) {
    pntc2::pos_path p = start;
    c->opt(p);
    dropped = rejected(p);
  }
  st.counters["rejected"] = dropped;
  st.SetItemsProcessed(st.iterations() * n_frames);
}
BENCHMARK(bm_opt)->Name("opt/pcon")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

#ifdef MRV_BENCH_EIGEN
using V3 = Eigen::Vector3d;
using M3 = Eigen::Matrix3d;

struct eigen_path {
  std::vector<V3> x;
  std::vector<double> w;
};

eigen_path eigen_of(const pntc2::pos_path& p) {
  eigen_path e;
  for (const pntc2::pos_path_entry& f : p.entries) {
    e.x.emplace_back(f.pos_trf[0], f.pos_trf[1], f.pos_trf[2]);
    e.w.push_back(f.weight);
  }
  return e;
}

V3 v3(const vec3& v) { return {v[0], v[1], v[2]}; }

struct moments {
  double w;
  V3 m;
  M3 c;
};

moments covariance(const eigen_path& p) {
  double w = 0;
  V3 s = V3::Zero();
  M3 ss = M3::Zero();
  for (std::size_t i = 0; i < p.x.size(); ++i) {
    if (p.w[i] == 0) continue;
    w += p.w[i];
    s += p.w[i] * p.x[i];
    ss += p.w[i] * p.x[i] * p.x[i].transpose();
  }
  const V3 m = s / w;
  return {w, m, ss / w - m * m.transpose()};
}

Eigen::Vector3d eigenvalues(const M3& c) {
  Eigen::SelfAdjointEigenSolver<M3> es;
  es.computeDirect(c);
  return es.eigenvalues();
}

V3 perp(const V3& u) {
  const vec3 p = pntc2::perpendicular(vec3{u[0], u[1], u[2]});
  return v3(p);
}

// sum w |x - ref|^2 - (d.(x - ref))^2 / W over the best in-plane d, as the plane-bound lines.
double in_plane_line(const eigen_path& p, const V3& n, const V3& ref) {
  const V3 a = perp(n).normalized(), b = n.cross(a).normalized();
  double s00 = 0, s01 = 0, s11 = 0, w = 0;
  for (std::size_t i = 0; i < p.x.size(); ++i) {
    const V3 r = p.x[i] - ref;
    const double y0 = a.dot(r), y1 = b.dot(r);
    s00 += p.w[i] * y0 * y0, s01 += p.w[i] * y0 * y1, s11 += p.w[i] * y1 * y1, w += p.w[i];
  }
  double sn, cs;
  pntc2::moment_axis_angle(s00, s01, s11, sn, cs);
  auto mom = [&](double x, double y) { return x * x * s00 + 2 * x * y * s01 + y * y * s11; };
  const V3 d = (mom(sn, cs) >= mom(cs, -sn) ? V3(a * sn + b * cs) : V3(a * cs - b * sn)).normalized();
  double sum = 0;
  for (std::size_t i = 0; i < p.x.size(); ++i) {
    const V3 r = p.x[i] - ref;
    sum += p.w[i] * (r.squaredNorm() - d.dot(r) * d.dot(r));
  }
  return sum / w;
}

// The Kasa circle of normal n through ref, then the weighted mean squared distance from it.
double kasa(const eigen_path& p, const V3& n, const V3& ref) {
  Eigen::SelfAdjointEigenSolver<M3> es;
  es.computeDirect(M3::Identity() - n * n.transpose());
  const V3 b1 = es.eigenvectors().col(1), b2 = es.eigenvectors().col(2);
  Eigen::Vector2d m = Eigen::Vector2d::Zero(), k = Eigen::Vector2d::Zero();
  Eigen::Matrix2d mm = Eigen::Matrix2d::Zero();
  double w = 0, s = 0;
  for (std::size_t i = 0; i < p.x.size(); ++i) {
    const Eigen::Vector2d q(b1.dot(p.x[i]), b2.dot(p.x[i]));
    const double qq = q.squaredNorm();
    w += p.w[i], m += p.w[i] * q, mm += p.w[i] * q * q.transpose(), s += p.w[i] * qq,
        k += p.w[i] * qq * q;
  }
  m /= w, mm /= w, s /= w, k /= w;
  const Eigen::Vector2d c = 0.5 * (mm - m * m.transpose()).inverse() * (k - s * m);
  const double r = std::sqrt(std::max(0.0, s - 2 * c.dot(m) + c.squaredNorm()));
  const V3 centre = ref + b1 * (c[0] - b1.dot(ref)) + b2 * (c[1] - b2.dot(ref));
  const M3 o = M3::Identity() - n * n.transpose();
  double sum = 0;
  for (std::size_t i = 0; i < p.x.size(); ++i) {
    const V3 q = p.x[i] - centre, pq = o * q;
    sum += p.w[i] * (r * pq.normalized() - q).squaredNorm();
  }
  return sum / w;
}

double spread(const eigen_path& p, const V3& n) {
  const moments mo = covariance(p);
  double d = 0;
  for (std::size_t i = 0; i < p.x.size(); ++i) {
    const double h = n.dot(p.x[i] - mo.m);
    d += p.w[i] * h * h;
  }
  return d / mo.w;
}

double anticipated_eigen(int kind, const eigen_path& p) {
  const V3 n = v3(kNormal), x0 = v3(kPoint);
  switch (kind) {
    case 3: return std::max(0.0, eigenvalues(covariance(p).c)[0]);
    case 4: return spread(p, n);
    case 5: {
      double d = 0, w = 0;
      for (std::size_t i = 0; i < p.x.size(); ++i) {
        if (p.w[i] == 0) continue;  // the usable frames, as the constraints count them
        const double h = n.dot(p.x[i] - x0);
        d += p.w[i] * h * h, w += p.w[i];
      }
      return d / w;
    }
    case 6: {
      const V3 l = eigenvalues(covariance(p).c);
      return std::max(0.0, l[0]) + std::max(0.0, l[1]);
    }
    case 7: return in_plane_line(p, n, covariance(p).m);
    case 8: return in_plane_line(p, n, x0);
    case 9: {
      const moments mo = covariance(p);
      Eigen::SelfAdjointEigenSolver<M3> es;
      es.computeDirect(mo.c);
      return kasa(p, es.eigenvectors().col(0), mo.m);
    }
    case 10: return kasa(p, n, covariance(p).m);
    default: return kasa(p, n, x0);
  }
}

void bm_anticipated_eigen(benchmark::State& st) {
  const int kind = static_cast<int>(st.range(0));
  const eigen_path p = eigen_of(camera_path(kind));
  const std::uint64_t before = heap_allocations.load();
  for (auto _ : st) benchmark::DoNotOptimize(anticipated_eigen(kind, p));
  count_allocations(st, before);
}
BENCHMARK(bm_anticipated_eigen)->Name("anticipated/eigen")->DenseRange(3, 11);

M3 cross(const V3& v) {
  M3 m;
  m << 0, -v[2], v[1], v[2], 0, -v[0], -v[1], v[0], 0;
  return m;
}

// The distance from a plane (kinds 5, 8, 11): the five derivative loops; the spread along
// the normal (4, 7, 10): the two rotation loops; the free kinds answer zero.
void derivatives_eigen(int kind, const eigen_path& p, const V3& c) {
  const V3 n = v3(kNormal), x0 = v3(kPoint);
  const M3 nn = n * n.transpose();
  if (kind == 5 || kind == 8 || kind == 11) {
    double ds = 0, dds = 0, w = 0;
    for (std::size_t i = 0; i < p.x.size(); ++i) {
      ds += p.w[i] * (p.x[i] - c).dot(nn * (p.x[i] - x0)), w += p.w[i];
    }
    for (std::size_t i = 0; i < p.x.size(); ++i) dds += p.w[i] * (p.x[i] - c).dot(nn * (p.x[i] - c));
    V3 dw = V3::Zero(), dx = V3::Zero();
    M3 ddw = M3::Zero();
    for (std::size_t i = 0; i < p.x.size(); ++i) {
      const V3 d = p.x[i] - x0, e = p.x[i] - c, nd = nn * d;
      const M3 ex = cross(e);
      ddw += p.w[i] * (ex * nn * ex.transpose() + 0.5 * (nd * e.transpose() + e * nd.transpose()) -
                       nd.dot(e) * M3::Identity());
    }
    for (std::size_t i = 0; i < p.x.size(); ++i) dw += p.w[i] * cross(p.x[i] - c) * (nn * (p.x[i] - x0));
    for (std::size_t i = 0; i < p.x.size(); ++i) dx += p.w[i] * (nn * (p.x[i] - x0));
    benchmark::DoNotOptimize(2 * ds / w + 2 * dds / w);
    benchmark::DoNotOptimize((2 / w * ddw).eval());
    benchmark::DoNotOptimize((2 / w * (dw + dx)).eval());
  } else if (kind == 4 || kind == 7 || kind == 10) {
    for (int twice = 0; twice < 2; ++twice) {
      const moments mo = covariance(p);
      V3 dw = V3::Zero();
      M3 ddw = M3::Zero();
      for (std::size_t i = 0; i < p.x.size(); ++i) {
        const V3 b = p.x[i] - mo.m;
        const double nb = n.dot(b);
        if (twice == 0) {
          dw += p.w[i] * cross(b) * (nn * b);
        } else {
          const V3 bn = b.cross(n);
          ddw += p.w[i] * (bn * bn.transpose() + 0.5 * nb * (n * b.transpose() + b * n.transpose()) -
                           nb * nb * M3::Identity());
        }
      }
      benchmark::DoNotOptimize((2 / mo.w * dw).eval());
      benchmark::DoNotOptimize((2 / mo.w * ddw).eval());
    }
  }
}

void bm_derivatives_eigen(benchmark::State& st) {
  const int kind = static_cast<int>(st.range(0));
  const eigen_path p = eigen_of(camera_path(kind));
  const V3 pivot(1, 2, 3);
  const std::uint64_t before = heap_allocations.load();
  for (auto _ : st) derivatives_eigen(kind, p, pivot);
  count_allocations(st, before);
}
BENCHMARK(bm_derivatives_eigen)->Name("derivatives/eigen")->DenseRange(3, 11);

// The robust weight of a squared distance against the pass's weighted mean m.
double profile(double d, double m) {
  const double r = d / m;
  if (r < 3) return 1;
  if (r < 5) return std::exp(-2 * (r - 3) / 2);
  return 0;
}

// The 20 passes and the last alignment of opt: move the path (plane: centroid to the origin,
// normal onto y; line: main axis onto x; point: centroid to the origin), then reweigh.
void opt_eigen(int family, eigen_path& p) {
  const std::size_t n = p.x.size();
  std::vector<double> d(n);
  auto align = [&] {
    const moments mo = covariance(p);
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    if (family != 2) {
      Eigen::SelfAdjointEigenSolver<M3> es;
      es.computeDirect(mo.c);
      q = family == 0 ? Eigen::Quaterniond::FromTwoVectors(es.eigenvectors().col(0), V3(0, 1, 0))
                      : Eigen::Quaterniond::FromTwoVectors(es.eigenvectors().col(2), V3(1, 0, 0));
    }
    const M3 r = q.toRotationMatrix();
    for (V3& x : p.x) x = r * (x - mo.m);
  };
  for (int pass = 0; pass < 20; ++pass) {
    align();
    double sd = 0, sw = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const V3& x = p.x[i];
      d[i] = family == 0 ? x[1] * x[1] : family == 1 ? x[1] * x[1] + x[2] * x[2] : x.squaredNorm();
      sd += p.w[i] * d[i], sw += p.w[i];
    }
    const double m = std::max(sd / sw, 1e-12);
    double f = 0;
    for (std::size_t i = 0; i < n; ++i) f += profile(d[i], m);
    if (f > 0.75 * static_cast<double>(n))
      for (std::size_t i = 0; i < n; ++i) p.w[i] = profile(d[i], m);
  }
  align();
}

void bm_opt_eigen(benchmark::State& st) {
  const int family = static_cast<int>(st.range(0));
  const eigen_path start = eigen_of(outlier_path(family));
  int dropped = 0;
  for (auto _ : st) {
    eigen_path p = start;
    opt_eigen(family, p);
    dropped = 0;
    for (double w : p.w) dropped += w == 0 ? 1 : 0;
  }
  st.counters["rejected"] = dropped;
  st.SetItemsProcessed(st.iterations() * n_frames);
}
BENCHMARK(bm_opt_eigen)->Name("opt/eigen")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
#endif

#ifdef MRV_BENCH_CERES
// n . x - offset of one frame, n on the unit sphere.
struct plane_residual {
  double x[3];
  template <typename T>
  bool operator()(const T* n, const T* offset, T* out) const {
    out[0] = n[0] * T(x[0]) + n[1] * T(x[1]) + n[2] * T(x[2]) - offset[0];
    return true;
  }
};

constexpr double kCauchyScale = 0.05;

void bm_opt_ceres(benchmark::State& st) {
  const pntc2::pos_path start = outlier_path(0);
  int dropped = 0;
  for (auto _ : st) {
    double n[3] = {0.1, 1, 0.1}, offset[1] = {0};
    ceres::Problem::Options po;
    ceres::Problem problem(po);
    for (const pntc2::pos_path_entry& e : start.entries) {
      auto* f = new plane_residual{{e.pos_trf[0], e.pos_trf[1], e.pos_trf[2]}};
      problem.AddResidualBlock(new ceres::AutoDiffCostFunction<plane_residual, 1, 3, 1>(f),
                               new ceres::CauchyLoss(kCauchyScale), n, offset);
    }
    problem.SetManifold(n, new ceres::SphereManifold<3>);
    ceres::Solver::Options o;
    o.logging_type = ceres::SILENT;
    ceres::Solver::Summary s;
    ceres::Solve(o, &problem, &s);
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    dropped = 0;
    for (const pntc2::pos_path_entry& e : start.entries) {
      const double r = (n[0] * e.pos_trf[0] + n[1] * e.pos_trf[1] + n[2] * e.pos_trf[2]) / len -
                       offset[0] / len;
      // The Cauchy weight 1 / (1 + r^2 / c^2).
      dropped += 1 / (1 + r * r / (kCauchyScale * kCauchyScale)) < std::exp(-2.0) ? 1 : 0;
    }
  }
  st.counters["rejected"] = dropped;
  st.SetItemsProcessed(st.iterations() * n_frames);
}
BENCHMARK(bm_opt_ceres)->Name("opt/ceres")->Arg(0)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
