// Test helpers for the position constraints: paths built frame by frame, and one uneven path
// with a frame of weight 0 and a disabled frame far off, which must never count.
#ifndef MRV_CONSTRAINTS_TESTS_PNTC2_POS_FIXTURES_H
#define MRV_CONSTRAINTS_TESTS_PNTC2_POS_FIXTURES_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/constraints/pos/pntc2_pos.h"
#include "core/constraints/tests/pntc2_fixtures.h"
#include "numerics/umath_rot.h"

namespace pntc2test {

inline void add(pntc2::pos_path& p, const pntc2::vec3& x, double w = 1, bool enabled = true) {
  pntc2::pos_path_entry e;
  e.pos_orig = x;
  e.pos_trf = x;
  e.weight = w;
  e.enabled = enabled;
  p.entries.push_back(e);
}

inline pntc2::pos_path uneven_path() {
  pntc2::pos_path p;
  add(p, {1, 2, 0.5}, 1);
  add(p, {-2, 1.5, 1}, 0.5);
  add(p, {0.5, -1, 2}, 2);
  add(p, {3, 0.2, -1}, 1.5);
  add(p, {100, 100, 100}, 0);
  add(p, {-100, 50, 9}, 1, false);
  return p;
}

// The path after moving every position.
inline pntc2::pos_path moved(const pntc2::pos_path& p,
                             const std::function<pntc2::vec3(const pntc2::vec3&)>& f) {
  pntc2::pos_path q = p;
  for (pntc2::pos_path_entry& e : q.entries) e.pos_trf = f(e.pos_trf);
  return q;
}

// The path derivatives of c against central differences of the measure f of the moved path:
// scaled and rotated about the pivot, translated. A class that is not `scaled` answers 0 to
// the scale derivatives (the aligned kinds differentiate their spread by rotation only).
inline void expect_path_derivatives(const pntc2::pos_constraint_base& c,
                                    const std::function<double(const pntc2::pos_path&)>& f,
                                    const pntc2::pos_path& path, const pntc2::vec3& pivot,
                                    const std::string& name, bool scaled = true) {
  using pntc2::mat3;
  using pntc2::vec3;
  constexpr double kGradTol = 1e-6, kHessTol = 1e-5;
  const auto sc = [&](const std::vector<double>& x) {
    return f(moved(path, [&](const vec3& p) { return pivot + (p - pivot) * (1 + x[0]); }));
  };
  const auto rot = [&](const std::vector<double>& x) {
    const mat3 r = umath::so3_map_so3alg(v3(x));
    return f(moved(path, [&](const vec3& p) { return pivot + r * (p - pivot); }));
  };
  const auto tr = [&](const std::vector<double>& x) {
    return f(moved(path, [&](const vec3& p) { return p + v3(x); }));
  };
  EXPECT_NEAR(c.ds_dev_p2c(path, pivot), scaled ? cd_gradient(sc, 1)[0] : 0, kGradTol) << name;
  EXPECT_NEAR(c.dds_dev_p2c(path, pivot), scaled ? cd_hessian(sc, 1)[0] : 0, kHessTol) << name;
  const vec3 dw = c.dw_dev_p2c(path, pivot), dx = c.dx_dev_p2c(path);
  const mat3 ddw = c.ddw_dev_p2c(path, pivot), ddx = c.ddx_dev_p2c(path);
  const std::vector<double> gw = cd_gradient(rot, 3), hw = cd_hessian(rot, 3);
  const std::vector<double> gx = cd_gradient(tr, 3), hx = cd_hessian(tr, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(dw[i], gw[i], kGradTol) << name << " dw " << i;
    EXPECT_NEAR(dx[i], gx[i], kGradTol) << name << " dx " << i;
  }
  for (int i = 0; i < 9; ++i) {
    EXPECT_NEAR(ddw.m[i], hw[i], kHessTol) << name << " ddw " << i;
    EXPECT_NEAR(ddx.m[i], hx[i], kHessTol) << name << " ddx " << i;
  }
}

}  // namespace pntc2test

#endif
