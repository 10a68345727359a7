// A small scene for the derivative kernels: a point group with finite points and points at
// infinity, a bundle whose rays miss their points a little, and the deviation summed the plain
// way, so that the kernels can be checked against central differences of it.
#ifndef MRV_CORE_OBJECTS_TESTS_KERNEL_SCENE_H
#define MRV_CORE_OBJECTS_TESTS_KERNEL_SCENE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "core/objects/ph_kernels.h"

namespace kernelscene {

// The deviation of sb against the points of g, with the rays' directions as they stand.
inline double dev(const ph_sbuendel& sb, const ph_pgruppe& g) {
  double s = 0;
  for (const auto& [i, ray] : sb.rays) {
    const ph::pg_point* p = g.points.find(i);
    if (p == nullptr) continue;
    s += ray.w_stat() * ray.w_dyn * ph::dev(ray.trf.dir, sb.pos, p->p_trf, !p->inf);
  }
  return s;
}

// Points 0..7 (3 and 6 at infinity); rays at 1, 2, 3, 5, 6, 7 and 9 (9 is not in the group, 0
// and 4 have no ray); ray 5 has weight 0.
inline void make(ph_pgruppe& g, ph_sbuendel& sb, const ph::vec3& pos = {0.3, -0.2, 5.0}) {
  const ph::vec3 pts[8] = {{0, 0, 0},  {1, 0.5, -0.3},    {-0.7, 1.2, 0.4}, {0.2, 0.1, -1},
                           {2, -1, 1}, {-1.1, -0.6, 0.2}, {-0.6, 0.8, 0.1}, {0.4, -1.3, -0.8}};
  for (int i = 0; i < 8; ++i) {
    const bool inf = i == 3 || i == 6;
    g.p_orig_insert(i, inf ? umath::unit(pts[i]) : pts[i], 1.0, inf);
  }
  sb.pos = pos;
  sb.orn = umath::so3_map_so3alg(ph::vec3{0.2, -0.4, 0.3});
  sb.rays.clear();
  const int rays[] = {1, 2, 3, 5, 6, 7, 9};
  int k = 0;
  for (int i : rays) {
    ++k;
    const ph::vec3 miss{0.03 * k, -0.02 * k, 0.01 * (k % 3)};
    ph_strahl_eintrag& r = sb.rays[i];
    const ph::pg_point* p = g.points.find(i);
    const ph::vec3 target = p == nullptr ? ph::vec3{0, 0, 0} : p->p_trf;
    r.trf.dir = umath::unit((p != nullptr && p->inf ? target : target - sb.pos) + miss);
    r.trf.w = 0.5 + 0.25 * k;
    r.w_dyn = i == 5 ? 0.0 : 1.0 + 0.1 * k;
  }
}

// Turns sb by Q about c: position, orientation and world directions.
inline void turn(ph_sbuendel& sb, const ph::mat3& q, const ph::vec3& c) {
  sb.pos = c + q * (sb.pos - c);
  sb.orn = q * sb.orn;
  for (auto& [i, ray] : sb.rays) ray.trf.dir = q * ray.trf.dir;
}

// Stretches every direction's component along v by 1 + z.
inline void zoom(ph_sbuendel& sb, const ph::vec3& v, double z) {
  for (auto& [i, ray] : sb.rays) {
    const ph::vec3 d = ray.trf.dir;
    ray.trf.dir = umath::unit(d + v * (z * (d * v)));
  }
}

using move_fn = std::function<void(ph_sbuendel&, const std::vector<double>&)>;

// D after the move with parameters x.
inline double moved(const ph_sbuendel& sb, const ph_pgruppe& g, const move_fn& move,
                    const std::vector<double>& x) {
  ph_sbuendel m = sb;
  move(m, x);
  return dev(m, g);
}

constexpr double kStep1 = 1e-6;  // central-difference step of first derivatives
constexpr double kStep2 = 1e-4;  // of second derivatives

inline std::vector<double> cd_gradient(const ph_sbuendel& sb, const ph_pgruppe& g,
                                       const move_fn& move, int n) {
  std::vector<double> out(n);
  for (int i = 0; i < n; ++i) {
    std::vector<double> p(n), m(n);
    p[i] = kStep1;
    m[i] = -kStep1;
    out[i] = (moved(sb, g, move, p) - moved(sb, g, move, m)) / (2 * kStep1);
  }
  return out;
}

// Row-major n x n.
inline std::vector<double> cd_hessian(const ph_sbuendel& sb, const ph_pgruppe& g,
                                      const move_fn& move, int n) {
  std::vector<double> out(n * n);
  const double h = kStep2;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      auto at = [&](double si, double sj) {
        std::vector<double> x(n);
        x[i] += si * h;
        x[j] += sj * h;
        return moved(sb, g, move, x);
      };
      out[i * n + j] = (at(1, 1) - at(1, -1) - at(-1, 1) + at(-1, -1)) / (4 * h * h);
    }
  return out;
}

// umath values as flat lists, and their closeness relative to the larger of 1 and the
// reference's largest entry.
template <int N>
std::vector<double> flat(const umath::vektor<double, N>& v) {
  return std::vector<double>(v.v, v.v + N);
}
template <int R, int C>
std::vector<double> flat(const umath::matrix<double, R, C>& m) {
  return std::vector<double>(m.m, m.m + R * C);
}
inline ::testing::AssertionResult close(const std::vector<double>& a, const std::vector<double>& b,
                                        double tol) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
  double scale = 1;
  for (double x : b) scale = std::max(scale, std::fabs(x));
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(std::fabs(a[i] - b[i]) <= tol * scale))
      return ::testing::AssertionFailure()
             << "entry " << i << ": " << a[i] << " vs reference " << b[i];
  return ::testing::AssertionSuccess();
}

}  // namespace kernelscene

#endif
