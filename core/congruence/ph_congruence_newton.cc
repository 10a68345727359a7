#include "core/congruence/ph_congruence_newton.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>

#include "numerics/statistics.h"
#include "numerics/umath_fnkt.h"
#include "numerics/umath_psd.h"
#include "numerics/umath_rot.h"

namespace ph {

namespace {

constexpr int kMaxIterations = 15;
constexpr double kStopRms = 1e-15;

using entry = pqw_entry<vek3d>;

void adjust_weights(congruence_np_3d_weighted_base& f) {
  const double n = static_cast<double>(f.entries.size());
  double w = 0;
  for (const entry& e : f.entries) w += e.w;
  if (!(w > 2 * n / 3)) return;
  const double r = std::sqrt(f.dev_mean());
  const func_dev_3d dev{f.transform()};
  for (entry& e : f.entries) {
    e.sqrt_dev = std::sqrt(dev(e));
    e.w = robust_weight(e.sqrt_dev, r, 2);
  }
}

// t += the exact weighted least-squares step; newton_fail when every weight is 0.
void translation_step(congruence_np_3d_weighted_base& f) {
  vek3d g;
  mat3d h;
  f.dx_ddx_dev(g, h);
  f.translation += umath::newton_psd_rank_3(g, h);
}

// s <- (1 - ds/dds) s, the minimiser over s. A second derivative that is not positive and
// finite (scale 0, every weighted q at the centre, or non-finite sums) skips the step rather
// than divide by it.
void scale_step(congruence_np_3d_weighted_base& f) {
  double ds, dds;
  f.ds_dds_dev(ds, dds);
  if (!(dds > 0) || !std::isfinite(dds)) return;
  f.scale *= 1 - ds / dds;
}

// The eigenvectors of the variance tensor of the mapped q, ascending; zero vectors when the
// tensor has no positive trace, which makes the projectors below zero.
void spread_axes(const congruence_np_3d_weighted_base& f, vek3d& es, vek3d& em, vek3d& el) {
  es = em = el = vek3d{};
  double l1, l2, l3;
  umath::fnkt_matrix_typ_3_3<>::eig_psd(f.var_ten_q(), l1, l2, l3, es, em, el);
}

// The full rotation step, kept only when dev does not rise; false when it was refused or
// raised an error, the rotation then as before.
bool rotation_step(congruence_np_3d_weighted_base& f) {
  const quaternion<double> h0 = f.rotation;
  try {
    vek3d g;
    mat3d h;
    sum_dw_ddw_dev(f, g, h);
    const double f0 = f.dev();
    f.rotate(umath::newton_psd_rank_3(g, h));
    if (!(f.dev() > f0)) return true;
  } catch (const std::exception&) {
  }
  f.rotation = h0;
  return false;
}

// After a refused full step: a step in the plane normal to the axis of largest spread,
// unchecked, then a checked step about that axis alone.
void rotation_fallback(congruence_np_3d_weighted_base& f) {
  vek3d es, em, el, g;
  mat3d h;
  spread_axes(f, es, em, el);
  sum_dw_ddw_dev(f, g, h);
  mat3d p = umath::tensq(es) + umath::tensq(em);
  try {
    f.rotate(umath::newton_psd_rank_2(p * g, p * h * p));
  } catch (const std::exception&) {
  }
  spread_axes(f, es, em, el);
  sum_dw_ddw_dev(f, g, h);
  p = umath::tensq(el);
  const quaternion<double> h1 = f.rotation;
  const double f1 = f.dev();
  try {
    f.rotate(umath::newton_psd_rank_1(p * g, p * h * p));
    if (f.dev() > f1) f.rotation = h1;
  } catch (const std::exception&) {
    f.rotation = h1;
  }
}

}  // namespace

void sum_dw_ddw_dev(const congruence_np_3d_weighted_base& f, vek3d& g, mat3d& h) {
  const auto out = weighted_sum<umath::direct_product<vek3d, mat3d>>(
      f.entries, func_dw_ddw_dev_3d{f.transform()});
  g = out.first;
  h = out.second;
}

bool congruence_np_3d_newton_pass(congruence_np_3d_weighted_base& f, bool trace) {
  adjust_weights(f);
  if (trace) {
    std::cout << "Nach Anpassung der Gewichte:" << std::endl;
    f.out_tab_entries(std::cout);
  }
  translation_step(f);
  scale_step(f);
  if (!rotation_step(f)) rotation_fallback(f);
  return std::sqrt(f.dev_mean()) < kStopRms;
}

bool congruence_np_3d_newton(congruence_np_3d_weighted_base& f) {
  if (!pairs_finite(f.entries, true)) return false;
  const std::size_t n = f.entries.size();
  if (n == 0) return true;
  if (n == 1) {
    f.translation += f.entries[0].p - f.entries[0].q;
    return true;
  }
  if (n == 2) {
    try {
      const vek3d u = umath::unit(f.entries[1].q - f.entries[0].q);
      const vek3d v = umath::unit(f.entries[1].p - f.entries[0].p);
      const vek3d axis = u ^ v;
      const mat3d r = umath::so3_map_aaa(std::atan2(umath::norm2(axis), u * v), axis);
      const quaternion<double> hr =
          umath::h_exp_so3(umath::fnkt_matrix_typ_3_3<>::inv_exp_so3(r));
      f.rotation = umath::unit(hr ^ f.rotation);
      translation_step(f);
      scale_step(f);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  for (int i = 0; i < kMaxIterations; ++i)
    if (congruence_np_3d_newton_pass(f, false)) break;
  return true;
}

}  // namespace ph
