// Small scenes for the relation kernels: bundles built from world directions or from the points
// they look at, groups from positions, and the central difference quotients that every
// gradient and Hessian is checked against.
#ifndef MRV_CORE_OBJECTS_TESTS_REL_FIXTURES_H
#define MRV_CORE_OBJECTS_TESTS_REL_FIXTURES_H

#include <functional>
#include <initializer_list>
#include <vector>

#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbuendel.h"

namespace reltest {

using ph::mat3;
using ph::vec3;

constexpr double kDiffStep = 1e-6;  // step of the central differences
constexpr double kDiffRel = 1e-7;   // their agreement, relative to the largest entry

struct ray_spec {
  int i;
  vec3 dir;
  double w_stat = 1;
};

// A bundle at pos with identity orientation and the given world directions.
inline ph_sbuendel bundle(const vec3& pos, std::initializer_list<ray_spec> rays) {
  ph_sbuendel sb;
  sb.pos = pos;
  for (const auto& r : rays) {
    ph_strahl_eintrag& e = sb.rays[r.i];
    e.orig.dir = r.dir;
    e.trf.w = r.w_stat;
  }
  sb.update_rays();
  return sb;
}

// A bundle at pos whose ray i points at pts[i], oriented by orn (rays expressed in its frame).
inline ph_sbuendel bundle_at(const vec3& pos, const std::vector<vec3>& pts,
                             const mat3& orn = mat3::identity()) {
  ph_sbuendel sb;
  sb.pos = pos;
  sb.orn = orn;
  for (int i = 0; i < static_cast<int>(pts.size()); ++i) {
    ph_strahl_eintrag& e = sb.rays[i];
    e.orig.dir = umath::trans(orn) * umath::unit(pts[i] - pos);
    e.trf.w = 1;
  }
  sb.update_rays();
  return sb;
}

struct point_spec {
  int i;
  vec3 p;
  double w = 1;
  bool inf = false;
};

inline ph_pgruppe group(std::initializer_list<point_spec> pts) {
  ph_pgruppe g;
  for (const auto& p : pts) g.p_orig_insert(p.i, p.p, p.w, p.inf);
  return g;
}

inline ph_pgruppe group(const std::vector<vec3>& pts, double w = 1) {
  ph_pgruppe g;
  for (int i = 0; i < static_cast<int>(pts.size()); ++i) g.p_orig_insert(i, pts[i], w, false);
  return g;
}

// Central difference gradient of f at x.
inline vec3 num_grad(const std::function<double(const vec3&)>& f, const vec3& x) {
  vec3 g;
  for (int k = 0; k < 3; ++k) {
    vec3 a = x, b = x;
    a[k] += kDiffStep;
    b[k] -= kDiffStep;
    g[k] = (f(a) - f(b)) / (2 * kDiffStep);
  }
  return g;
}

// Central difference Jacobian of the vector function g at x (row k: derivative of g_k).
inline mat3 num_jac(const std::function<vec3(const vec3&)>& g, const vec3& x) {
  mat3 h;
  for (int l = 0; l < 3; ++l) {
    vec3 a = x, b = x;
    a[l] += kDiffStep;
    b[l] -= kDiffStep;
    const vec3 d = (g(a) - g(b)) / (2 * kDiffStep);
    for (int k = 0; k < 3; ++k) h(k, l) = d[k];
  }
  return h;
}

// Central difference second derivative of f at x by its numeric gradient: derivative of the
// analytic-free gradient, so the Hessian is checked independently of the gradient code.
inline mat3 num_hess(const std::function<double(const vec3&)>& f, const vec3& x) {
  mat3 h;
  const double s = 1e-4;  // second differences need a larger step than the first
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l) {
      auto at = [&](double dk, double dl) {
        vec3 y = x;
        y[k] += dk;
        y[l] += dl;
        return f(y);
      };
      h(k, l) = (at(s, s) - at(s, -s) - at(-s, s) + at(-s, -s)) / (4 * s * s);
    }
  return h;
}

// |a - b| within rel times the largest magnitude of b (or of 1 when b is small), entry-wise.
template <typename X>
::testing::AssertionResult agrees(const X& a, const X& b, double rel) {
  double scale = 1;
  for (int i = 0; i < X::n_elements; ++i) scale = std::max(scale, std::fabs(b.data()[i]));
  for (int i = 0; i < X::n_elements; ++i)
    if (!(std::fabs(a.data()[i] - b.data()[i]) <= rel * scale))
      return ::testing::AssertionFailure()
             << "entry " << i << ": " << a.data()[i] << " vs " << b.data()[i];
  return ::testing::AssertionSuccess();
}

}  // namespace reltest

#endif
