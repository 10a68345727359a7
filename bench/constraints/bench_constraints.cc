// One optimiser trial over a point group of 2,000 points under 1,000 plane, line and ball
// constraints and 500 distance constraints: the trial similarity set about a pivot, the set's
// weighted deviation and the weighted rotation and scale derivatives of every constraint. The
// anchor runs the same formulas over the same points on Eigen's Matrix3d and Vector3d in one
// plain loop. Also the point set's index against a std::vector index, and the step subspace
// with its Newton step against SelfAdjointEigenSolver<Matrix3d>::computeDirect with the same
// solve. Pairs "<what>/constraints" and "<what>/eigen" give the ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/constraints/pntc2_conset.h"
#include "core/constraints/pntc2_point_constraints.h"
#include "bench/constraints/vector_mapper.h"
#include "numerics/umath_rot.h"

#ifdef MRV_BENCH_EIGEN
#include <Eigen/Dense>
#endif

namespace {

using pntc2::mat3;
using pntc2::vec3;

// Single-point constraints take points 0 to 999 and distance i takes points 1000 + 2i and 1001 +
// 2i, the last pair being 1998 and 1999. So n_points must stay at least n_single + 2 * n_distance,
// or indices run past the end.
constexpr int n_points = 2000;
constexpr int n_single = 1000;  // plane, line and ball in turn
constexpr int n_distance = 500;

using benchcon::vector_mapper;

// Holds the same geometry twice: plain vectors for the anchor loop, and the constraint set with
// its point set for the measured code. Both sides must be filled from the same values, or the
// ratio compares different work.
struct scene {
  std::vector<vec3> pts;
  // One entry per single-point constraint, balls included although they need no direction, so that
  // index i means the same constraint in each vector.
  std::vector<vec3> geo_pos, geo_dir;  // of the single-point constraints
  std::vector<double> radius, dist;
  pntc2::conset_pgroup set;
  pntc2::point_set ps;
  vec3 pivot{0.1, -0.2, 0.3};
  mat3 rot = umath::so3_map_so3alg(vec3{0.2, -0.1, 0.3});
  double s = 1.1;
};

// Built once, on the first call, which the benchmarks make before their timed loop, and kept until
// the process ends. The point set in it is shared and mutable: bm_trial_constraints leaves its
// trial transformation in it.
scene& the_scene() {
  static scene* sc = [] {
    auto* s = new scene;
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < n_points; ++i) s->pts.push_back({u(gen), u(gen), u(gen)});
    s->set.mapper = new vector_mapper(s->pts);
    for (int i = 0; i < n_single; ++i) {
      const vec3 p{u(gen), u(gen), u(gen)};
      // The shift by 2 keeps the z component at 1 or more, so the vector is never near zero when
      // it is normalised.
      const vec3 d = umath::unit(vec3{u(gen), u(gen), u(gen) + 2});
      s->geo_pos.push_back(p);
      s->geo_dir.push_back(d);
      s->radius.push_back(0.2);
      pntc2::constraint_base* c;
      // The remainder of i by 3 picks plane, line or ball, giving 334, 333 and 333 of them.
      // bm_trial_eigen repeats this rule, so the two must change together.
      if (i % 3 == 0) {
        auto* k = new pntc2::constraint_plane_fixed;
        k->init(p, d);
        c = k;
      } else if (i % 3 == 1) {
        auto* k = new pntc2::constraint_line_fixed;
        k->init(p, d);
        c = k;
      } else {
        auto* k = new pntc2::constraint_ball;
        k->init(p, 0.2);
        c = k;
      }
      c->indices.push_back(i);
      c->weight = 0.5 + 0.001 * i;
      // The anchor looks weights up by position in set.constraints, so it needs the singles first
      // in order of i, followed by the distances.
      s->set.insert(c);
    }
    for (int i = 0; i < n_distance; ++i) {
      auto* k = new pntc2::constraint_distance;
      s->dist.push_back(0.7);
      k->init(0.7);
      k->indices = {n_single + 2 * i, n_single + 2 * i + 1};
      k->weight = 0.5 + 0.001 * i;
      s->set.insert(k);
    }
    for (int i = 0; i < n_points; ++i) s->ps.insert(i, s->pts[i]);
    return s;
  }();
  return *sc;
}

// Sums of one trial. The derivatives are weighted sums that are not divided by the total weight.
struct trial_result {
  double dev = 0, ds = 0, dds = 0;
  vec3 dw;
  mat3 ddw;
};

void bm_trial_constraints(benchmark::State& state) {
  scene& s = the_scene();
  for (auto _ : state) {
    // Part of the timed work, as the anchor also recomputes its matrix, its translation and all
    // positions in every iteration.
    s.ps.set_rotation_scale_about(s.rot, s.pivot, s.s);
    trial_result r;
    r.dev = s.set.dev(s.ps);
    for (const pntc2::constraint_base* c : s.set.constraints) {
      const auto [dw, ddw] = c->dw_ddw_dev_p2c(s.ps, s.pivot);
      const auto [ds, dds] = c->ds_dds_dev_p2c(s.ps, s.pivot);
      r.dw += dw * c->weight;
      r.ddw += ddw * c->weight;
      r.ds += c->weight * ds;
      r.dds += c->weight * dds;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(bm_trial_constraints)->Name("trial/constraints");

void bm_pos_point_set(benchmark::State& state) {
  scene& s = the_scene();
  const pntc2::point_set& ps = s.ps;
  for (auto _ : state) {
    vec3 sum;
    for (int i = 0; i < n_points; ++i) sum += ps.pos(i);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(bm_pos_point_set)->Name("pos/constraints");

void bm_pos_vector(benchmark::State& state) {
  scene& s = the_scene();
  const std::vector<vec3> v = s.pts;
  for (auto _ : state) {
    vec3 sum;
    for (int i = 0; i < n_points; ++i) sum += v[i];
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(bm_pos_vector)->Name("pos/vector");

// The fixed seed hands both step benchmarks the same 256 symmetric matrices. In every second one
// the last term shrinks to a thousandth, which mixes well and poorly conditioned cases.
std::vector<mat3> hessians() {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<mat3> h;
  for (int i = 0; i < 256; ++i) {
    const vec3 a{u(gen), u(gen), u(gen)}, b{u(gen), u(gen), u(gen)};
    h.push_back(umath::tensq(a) + umath::tensq(b) * 0.5 + umath::tensq(a ^ b) * (i % 2 ? 1e-3 : 1.0));
  }
  return h;
}

void bm_step_constraints(benchmark::State& state) {
  const std::vector<mat3> h = hessians();
  const vec3 g{0.3, -0.2, 0.5};
  // One iteration covers all 256 matrices, so the reported time is for the whole batch, as in
  // bm_step_eigen.
  for (auto _ : state)
    for (const mat3& m : h) {
      const pntc2::subspace sub(m);
      benchmark::DoNotOptimize(sub.apply_newton(g, m));
    }
}
BENCHMARK(bm_step_constraints)->Name("step/constraints");

#ifdef MRV_BENCH_EIGEN
using M3 = Eigen::Matrix3d;
using V3 = Eigen::Vector3d;

V3 ev(const vec3& v) { return {v[0], v[1], v[2]}; }
M3 em(const mat3& m) {
  M3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) = m(i, j);
  return r;
}
// The matrix whose product with v equals r x v.
M3 cross(const V3& r) {
  M3 m;
  m << 0, -r.z(), r.y(), r.z(), 0, -r.x(), -r.y(), r.x(), 0;
  return m;
}

// The same formulas in one loop: the plane and line quadric, the ball and the distance.
void bm_trial_eigen(benchmark::State& state) {
  scene& s = the_scene();
  std::vector<V3> orig, pos(n_points), cpos, cdir;
  std::vector<M3> quad;
  for (const vec3& p : s.pts) orig.push_back(ev(p));
  for (int i = 0; i < n_single; ++i) {
    cpos.push_back(ev(s.geo_pos[i]));
    const V3 d = ev(s.geo_dir[i]);
    // With offset o from the reference point, o' q o is the squared distance to the plane or to
    // the line. For d = (0, 0, 1) and o = (3, 4, 2) that is 4 for the plane and 25 for the line.
    // Ball slots are filled only to keep the index aligned.
    quad.push_back(i % 3 == 0 ? M3(d * d.transpose()) : M3(M3::Identity() - d * d.transpose()));
  }
  std::vector<double> w;
  for (const pntc2::constraint_base* c : s.set.constraints) w.push_back(c->weight);
  const M3 r = em(s.rot);
  const V3 c = ev(s.pivot);
  for (auto _ : state) {
    const M3 a = r * s.s;
    // Chosen so that a * c + t = c: the pivot stays where it is under the trial.
    const V3 t = c - a * c;
    for (int i = 0; i < n_points; ++i) pos[i] = a * orig[i] + t;
    double dev = 0, wsum = 0, ds = 0, dds = 0;
    V3 dw = V3::Zero();
    M3 ddw = M3::Zero();
    for (int i = 0; i < n_single; ++i) {
      const V3& p = pos[i];
      const V3 rr = p - c;
      V3 e;
      M3 q;
      double d;
      if (i % 3 == 2) {
        e = p - cpos[i];
        // A point within the ball adds nothing to the deviation or derivatives, though its weight
        // still counts in wsum. Outside, the term is the squared distance to the centre less the
        // squared radius: at distance 0.5 and radius 0.2 it is 0.25 - 0.04 = 0.21.
        const bool out = e.norm() > s.radius[i];
        d = out ? e.squaredNorm() - s.radius[i] * s.radius[i] : 0;
        if (!out) e.setZero();
        q = out ? M3(M3::Identity()) : M3(M3::Zero());
      } else {
        q = quad[i];
        e = q * (p - cpos[i]);
        d = (p - cpos[i]).dot(e);
      }
      dev += w[i] * d;
      wsum += w[i];
      const M3 rx = cross(rr);
      dw += w[i] * 2 * rr.cross(e);
      // Second derivative for a rotation vector about the pivot, taken at zero. The first term
      // comes from the linear motion w x rr, the other two from the second-order part w x (w x rr)
      // / 2 acting on e.
      ddw += w[i] * 2 *
             (-rx * q * rx + 0.5 * (e * rr.transpose() + rr * e.transpose()) -
              rr.dot(e) * M3::Identity());
      // Derivatives by a further scale factor about the pivot, taken at 1, where the point moves
      // along rr.
      ds += w[i] * 2 * rr.dot(e);
      dds += w[i] * 2 * rr.dot(q * rr);
    }
    // Rotation leaves a length unchanged, so only the deviation and scale terms arise. For l = 1
    // and a target of 0.7, before weighting, they are 0.09, 0.6 and 2.
    for (int k = 0; k < n_distance; ++k) {
      const double wk = w[n_single + k];
      const double l = (pos[n_single + 2 * k + 1] - pos[n_single + 2 * k]).norm();
      dev += wk * (l - s.dist[k]) * (l - s.dist[k]);
      wsum += wk;
      ds += wk * 2 * l * (l - s.dist[k]);
      dds += wk * 2 * l * l;
    }
    dev /= wsum;
    benchmark::DoNotOptimize(dev);
    benchmark::DoNotOptimize(dw);
    benchmark::DoNotOptimize(ddw);
    benchmark::DoNotOptimize(ds);
    benchmark::DoNotOptimize(dds);
  }
}
BENCHMARK(bm_trial_eigen)->Name("trial/eigen");

void bm_step_eigen(benchmark::State& state) {
  std::vector<M3> h;
  for (const mat3& m : hessians()) h.push_back(em(m));
  const V3 g(0.3, -0.2, 0.5);
  for (auto _ : state)
    for (const M3& m : h) {
      Eigen::SelfAdjointEigenSolver<M3> es;
      es.computeDirect(m);
      const V3 l = es.eigenvalues();
      const M3 e = es.eigenvectors();
      // The same significance rule and the restricted Newton step.
      Eigen::Matrix<double, 3, 3> b;
      // Counts the accepted directions; only the first n rows of b are ever set, so nothing may
      // read beyond them.
      int n = 0;
      // computeDirect sorts eigenvalues in increasing order, so each of the two smaller ones is
      // measured against its next larger neighbour. Eigenvalues 1e-9, 0.5 and 1 drop the first and
      // keep the other two, giving n = 2.
      if (l(0) > 0 && std::fabs(l(0) / l(1)) > 1e-6) b.row(n++) = e.col(0).transpose();
      if (l(1) > 0 && std::fabs(l(1) / l(2)) > 1e-6) b.row(n++) = e.col(1).transpose();
      if (l(2) > 1e-9) b.row(n++) = e.col(2).transpose();
      V3 step = V3::Zero();
      if (n == 3) {
        step = -m.inverse() * g;
      } else if (n == 2) {
        const Eigen::Matrix<double, 2, 3> bn = b.topRows<2>();
        // Solves the Newton system in the coordinates of the kept directions and maps the result
        // back, so the step has no part along the dropped one. With n = 0 the step stays zero.
        step = -bn.transpose() * ((bn * m * bn.transpose()).inverse() * (bn * g));
      } else if (n == 1) {
        const V3 bn = b.row(0).transpose();
        step = -bn * (bn.dot(g) / bn.dot(m * bn));
      }
      benchmark::DoNotOptimize(step);
    }
}
BENCHMARK(bm_step_eigen)->Name("step/eigen");
#endif

}  // namespace

BENCHMARK_MAIN();
