/*
 * Finds the pose of one ray bundle against another by fixing the rotation from the infinite rays
 * first and then moving the bundle along a voted baseline. Both solvers work on copies, so the
 * bundles given to init stay as they are, and both finish in place_on_baseline. init must run
 * before opt and keeps only pointers, so the bundles have to outlive the solver's use of them.
 */
#include "core/adjust/ph_anpassung_sb_sb_inf.h"

#include <cmath>
#include <set>

#include "core/adjust/ph_newton_loop.h"
#include "core/objects/ph_expect_common.h"
#include "core/objects/ph_sb_sb.h"
#include "core/pginfo/ph_index_set.h"
#include "numerics/num_search_1d.h"
#include "numerics/umath_fnkt.h"
#include "util/kiv_report.h"

using ph::mat3;
using ph::vec3;

namespace {


constexpr double kBaseline = 10;     // the length the first bundle is moved along the baseline
constexpr int kScanSamples = 96;
constexpr int kSectioSteps = 24;

// The result: the first bundle at its own position - 10 t, t the voted unit baseline.
ph::igl3 place_on_baseline(ph_sbuendel& a, const ph_sbuendel& b, const ph::pginfo& pgi) {
  vec3 t{};
  ph::basis_sb_sb(a, b, pgi.index_set_w_zero(), t);
  a.translatieren(t * -kBaseline);
  return {a.orn, a.pos};
}

}  // namespace

namespace ph {

void anpassung_sb_sb_rot_newton::opt() {
  // A single direction pair leaves the turn about that direction free and the Hessian singular,
  // hence the minimum of two.
  if (!common_weighted_at_least(sb_, ref_, 2)) throw expect_2_common();
  ph_sbuendel a = sb_;
  quat q_prev{};
  n_iter = newton_loop(limit, further, [&] {
    vec3 g;
    mat3 h;
    dw_dev_dir_sb_sb(g, a, ref_);
    ddw_dev_dir_sb_sb(h, a, ref_);
    // A Newton step is sure to point downhill only for a positive definite Hessian; elsewhere it
    // could settle on a saddle or a maximum.
    if (!positive_definite(h)) ph_throw_one_time<newton_no_convergence>();
    a.rotieren(vec3(-(umath::invert(h) * g)));
    const quat q = unit_quat_of(a.orn);
    const double d = quat_distance(q, q_prev);
    q_prev = q;
    return d;
  });
  // The whole orientation, not the turn from the start, so the caller applies it with
  // rotieren_absolut.
  r = a.orn;
}

}  // namespace ph

bool ph_anpassung_sb_sb_ge_2_fin_ge_2_inf::opt() {
  const std::set<int> inf = pgi_.index_set_inf();
  ph_sbuendel a_inf, b_inf;
  a_inf.assign_subset(*first_, inf);
  b_inf.assign_subset(*second_, inf);
  ph::ausrichten_sb_sb(a_inf, b_inf);
  ph::anpassung_sb_sb_rot_newton rn(log_, a_inf, b_inf);
  rn.limit = 30;
  rn.further = 2;
  rn.opt();
  ph_sbuendel a = *first_;
  a.rotieren_absolut(rn.r);
  const ph_sbuendel b = *second_;
  result_ = place_on_baseline(a, b, pgi_);
  return true;
}

double ph_anpassung_sb_sb_ge_4_fin_eq_1_inf::opt_func::operator()(double angle) const {
  // A fresh copy for each call keeps the angle counted from the same start instead of adding up
  // over the search.
  ph_sbuendel a = *sb;
  a.rotieren(umath::so3_map_aaa(angle, axis));
  return ph::dev_sb_sb(a, *ref);
}

bool ph_anpassung_sb_sb_ge_4_fin_eq_1_inf::opt() {
  std::set<int> wa, wb, common;
  ph::index_set_wght_nonzero(*first_, wa);
  ph::index_set_wght_nonzero(*second_, wb);
  const std::set<int> inf = pgi_.index_set_inf();
  // The index must carry weight in both bundles, which also lets the two find calls below go
  // unchecked.
  for (const int i : wa)
    if (wb.count(i) && inf.count(i)) common.insert(i);
  if (common.empty()) {
    kiv::report_line(LOG_ERR)
        << "ph_anpassung_sb_sb_ge_4_fin_eq_1_inf: no common infinite ray found, "
        << "internal error, need to be fixed.";
    return false;
  }
  const int k = *common.begin();
  const vec3 da = first_->rays.find(k)->trf.dir, db = second_->rays.find(k)->trf.dir;
  ph_sbuendel a = *first_;
  const ph_sbuendel& b = *second_;
  const vec3 ua = umath::unit(da), ub = umath::unit(db);
  const vec3 axis0 = ua ^ ub;
  // Opposite directions have no axis: left as the identity, the scan cannot mend it.
  const mat3 r0 = axis0 * axis0 == 0
                      ? mat3::identity()
                      : umath::so3_map_aaa(std::atan2(std::sqrt(axis0 * axis0), ua * ub), axis0);
  a.rotieren(r0);
  // Turning about db keeps the aligned ray parallel to its partner, so one unknown angle is left.
  const opt_func f{&a, &b, db};
  num::opt_linear_scan_1d<opt_func> scan;
  scan.init_func(f);
  scan.init_para(-M_PI, M_PI, kScanSamples);
  while (scan.iter()) {
  }
  const int i_best = scan.i_opt();
  double theta = scan.x_opt();
  // An inner best sample has a neighbour on each side to bracket the minimum. 24 golden-section
  // steps shrink that bracket by about 0.618^24, roughly 1e-5.
  if (i_best > 0 && i_best < kScanSamples - 1) {
    num::sectio_aurea<opt_func> gold;
    gold.init_func(f);
    gold.init_para(theta - scan.dx(), theta + scan.dx());
    for (int s = 0; s < kSectioSteps; ++s) gold.iter();
    theta = gold.x_opt();
  }
  angle_ = theta;
  ph_sbuendel a2 = *first_;
  a2.rotieren(umath::so3_map_aaa(theta, db) * r0);
  result_ = place_on_baseline(a2, b, pgi_);
  return true;
}
