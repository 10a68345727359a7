/*
 * Measures and updates the similarity transform held by the n-point fits. The sums copy the
 * transform into a functor and run it over the pairs, so they reflect the fields at the moment of
 * the call and change nothing. The free functions serve fits that keep their own fields.
 */
#include "core/congruence/ph_pqw.h"

#include <algorithm>
#include <ostream>

#include "numerics/statistics.h"
#include "numerics/tb.h"
#include "numerics/umath_fnkt.h"
#include "numerics/umath_rot.h"

namespace ph {

namespace {
using entry = pqw_entry<vek3d>;
}  // namespace

double congruence_np_3d_weighted_base::dev() const {
  return weighted_sum<double>(entries, func_dev_3d{transform()});
}

double congruence_np_3d_weighted_base::dev_mean() const {
  double out = 0;
  {
    using acc = statistics::mean_weighted<double>;
    std::for_each(entries.begin(), entries.end(),
                  statistics::binary_compose<acc, func_dev_3d, decltype(&entry::get_w)>(
                      acc(out), func_dev_3d{transform()}, &entry::get_w));
  }
  return out;
}

mat3d congruence_np_3d_weighted_base::var_ten_q() const {
  mat3d v;
  {
    using acc = statistics::variance_tensor_1_weighted<vek3d>;
    std::for_each(entries.begin(), entries.end(),
                  statistics::binary_compose<acc, decltype(&entry::get_q), decltype(&entry::get_w)>(
                      acc(v), &entry::get_q, &entry::get_w));
  }
  const mat3d r = umath::so3_hom_hnonzero(rotation);
  // Translation and centre drop out because a variance ignores shifts. The scale enters squared:
  // variance 3 at scale 2 gives 12.
  return r * v * umath::trans(r) * (scale * scale);
}

void congruence_np_3d_weighted_base::rotate(const vek3d& omega) {
  rotation = rotate_left(rotation, omega);
}

quaternion<double> rotate_left(const quaternion<double>& h, const vek3d& w) {
  const double a = umath::norm2(w);
  quaternion<double> inc{1, {}};
  // The test avoids 0 / 0 for a zero vector. For w = (0, 0, pi) the increment is (0, (0, 0, 1)), a
  // half turn about z.
  if (a != 0) inc = {std::cos(a / 2), w * (std::sin(a / 2) / a)};
  // Normalising at every step keeps rounding from building up over many rotations.
  return umath::unit(inc ^ h);
}

umath::igl<double, 3> congruence_np_3d_weighted_base::get_transformation() const {
  const mat3d a = umath::so3_hom_hnonzero(rotation) * scale;
  return {a, translation + centre - a * centre};
}

std::ostream& congruence_np_3d_weighted_base::out_tab_entries(std::ostream& os) const {
  return ph::out_tab_entries(os, entries);
}

std::ostream& out_tab_entries(std::ostream& os, const std::vector<entry>& entries) {
  tb::table t;
  t << tb::row << tb::caption << "pqw_entries";
  t << tb::row << "i" << "w" << "sqrt_dev" << tb::separator;
  for (std::size_t i = 0; i < entries.size(); ++i)
    t << tb::row << static_cast<int>(i) << entries[i].w << entries[i].sqrt_dev;
  return os << t;
}

void congruence_np_3d_weighted_base::ds_dds_dev(double& ds, double& dds) const {
  const auto out =
      weighted_sum<umath::direct_product<double, double>>(entries, func_ds_dds_dev_3d(transform()));
  ds = out.first;
  dds = out.second;
}

// The Newton step g / (2 W) is the weighted mean residual: weights 1 and 3 with residuals 4 and 0
// give 8 / 8 = 1.
void congruence_np_3d_weighted_base::dx_ddx_dev(vek3d& g, mat3d& h) const {
  const auto out =
      weighted_sum<umath::direct_product<vek3d, mat3d>>(entries, func_dx_ddx_dev_3d{transform()});
  g = out.first;
  h = out.second;
}

quaternion<double> unit_quaternion_of(const mat3d& r) {
  return umath::unit(umath::hunit_map_so3(r));
}

// An empty list passes, so callers check the number of pairs themselves. Pass false for weights
// when the fit overwrites w anyway, as the projected fit does.
bool pairs_finite(const std::vector<entry>& entries, bool weights) {
  for (const entry& e : entries) {
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(e.p[k]) || !std::isfinite(e.q[k])) return false;
    if (weights && !std::isfinite(e.w)) return false;
  }
  return true;
}

}  // namespace ph
