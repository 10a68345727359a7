// The optimizer's total deviation, which the grid searches evaluate for every candidate: a
// camera point group of 200 points under 20 plane, line, ball and distance constraints, with
// 4 cameras of 100 frames each under identity camera constraints. The anchor sums the same
// point-constraint deviations in one plain loop over Eigen's Vector3d arrays (the identity
// camera constraints add nothing). Pair "total_dev/optimizer" and "total_dev/eigen".
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/constraints/pntc2_optimizer.h"
#include "core/constraints/pntc2_point_constraints.h"
#include "bench/constraints/vector_mapper.h"

#ifdef MRV_BENCH_EIGEN
#include <Eigen/Dense>
#endif

namespace {

using pntc2::vec3;

constexpr int n_points = 200;
constexpr int n_each = 5;  // of plane, line, ball and distance
constexpr int n_cameras = 4;
constexpr int n_frames = 100;
constexpr double kRadius = 0.2;
constexpr double kDist = 0.7;

using benchcon::vector_mapper;

struct scene {
  std::vector<vec3> pts, geo_pos, geo_dir;
  pntc2::conset_pgroup set;
  pntc2::point_set ps;
  pntc2::pos_constraint_id pos[n_cameras];
  pntc2::rot_constraint_id rot[n_cameras];
  pntc2::conset_camera cams;
};

scene& the_scene() {
  static scene* sc = [] {
    auto* s = new scene;
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < n_points; ++i) s->pts.push_back({u(gen), u(gen), u(gen)});
    s->set.mapper = new vector_mapper(s->pts);
    for (int i = 0; i < 3 * n_each; ++i) {
      const vec3 p{u(gen), u(gen), u(gen)};
      const vec3 d = umath::unit(vec3{u(gen), u(gen), u(gen) + 2});
      s->geo_pos.push_back(p);
      s->geo_dir.push_back(d);
      pntc2::constraint_base* c;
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
        k->init(p, kRadius);
        c = k;
      }
      c->indices.push_back(i);
      s->set.insert(c);
    }
    for (int i = 0; i < n_each; ++i) {
      auto* k = new pntc2::constraint_distance;
      k->init(kDist);
      k->indices = {3 * n_each + 2 * i, 3 * n_each + 2 * i + 1};
      s->set.insert(k);
    }
    for (int i = 0; i < n_points; ++i) s->ps.insert(i, s->pts[i]);
    for (int k = 0; k < n_cameras; ++k) {
      pntc2::conset_camera::camera& c = s->cams.cameras[k];
      c.pos = &s->pos[k];
      c.rot = &s->rot[k];
      c.enabled = true;
      c.pos_path.entries.resize(n_frames);
      c.rot_path.entries.resize(n_frames);
      for (int f = 0; f < n_frames; ++f) {
        c.pos_path.entries[f].pos_orig = c.pos_path.entries[f].pos_trf = {u(gen), u(gen), 5};
        c.pos_path.entries[f].enabled = c.rot_path.entries[f].enabled = true;
      }
      c.update_statistics();
    }
    return s;
  }();
  return *sc;
}

void bm_total_dev_optimizer(benchmark::State& state) {
  scene& s = the_scene();
  pntc2::optimizer o(true, &s.set, &s.ps, &s.cams);
  for (auto _ : state) benchmark::DoNotOptimize(o.total_dev(false));
}
BENCHMARK(bm_total_dev_optimizer)->Name("total_dev/optimizer");

#ifdef MRV_BENCH_EIGEN
using M3 = Eigen::Matrix3d;
using V3 = Eigen::Vector3d;

V3 ev(const vec3& v) { return {v[0], v[1], v[2]}; }

// The weighted mean of the same deviations: the plane and line quadrics, the ball outside its
// radius and the squared distance error, each with the optimizer's weight 1 / multiplicity.
void bm_total_dev_eigen(benchmark::State& state) {
  scene& s = the_scene();
  pntc2::optimizer o(true, &s.set, &s.ps, &s.cams);  // sets the weights
  std::vector<V3> pos, cpos;
  std::vector<M3> quad;
  std::vector<double> w;
  for (const vec3& p : s.pts) pos.push_back(ev(p));
  for (int i = 0; i < 3 * n_each; ++i) {
    cpos.push_back(ev(s.geo_pos[i]));
    const V3 d = ev(s.geo_dir[i]);
    quad.push_back(i % 3 == 0 ? M3(d * d.transpose()) : M3(M3::Identity() - d * d.transpose()));
  }
  for (const pntc2::constraint_base* c : s.set.constraints) w.push_back(c->weight);
  for (auto _ : state) {
    double dev = 0, wsum = 0;
    for (int i = 0; i < 3 * n_each; ++i) {
      const V3 e = pos[i] - cpos[i];
      double d;
      if (i % 3 == 2) {
        d = e.norm() > kRadius ? e.squaredNorm() - kRadius * kRadius : 0;
      } else {
        d = e.dot(quad[i] * e);
      }
      dev += w[i] * d;
      wsum += w[i];
    }
    for (int k = 0; k < n_each; ++k) {
      const double wk = w[3 * n_each + k];
      const double l = (pos[3 * n_each + 2 * k + 1] - pos[3 * n_each + 2 * k]).norm();
      dev += wk * (l - kDist) * (l - kDist);
      wsum += wk;
    }
    benchmark::DoNotOptimize(dev / wsum);
  }
}
BENCHMARK(bm_total_dev_eigen)->Name("total_dev/eigen");
#endif

}  // namespace
