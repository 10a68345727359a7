#include "core/adjust/ph_newton_fits.h"

#include <iostream>
#include <limits>

#include "core/adjust/ph_newton_loop.h"
#include "core/adjust/ph_weighting.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_expect_common.h"
#include "core/objects/ph_kernels.h"
#include "core/objects/ph_sb_pg.h"

namespace ph {

namespace {

[[noreturn]] void no_convergence() { ph_throw_one_time<newton_no_convergence>(); }

// Runs `iterate`; true when it ended normally. ph::newton_no_convergence leaves, and so does
// umath::divnull when `divnull_fails` (turned into ph::newton_no_convergence after its note on
// the standard output); every other error ends the fit quietly.
template <class F>
bool guarded(bool divnull_fails, F iterate) {
  try {
    iterate();
    return true;
  } catch (const newton_no_convergence&) {
    throw;
  } catch (const umath::divnull&) {
    if (!divnull_fails) return false;
    std::cout << "caught umath::divnull";
    no_convergence();
  } catch (const std::exception&) {
    return false;
  } catch (...) {
    rethrow_if_passed_through();
    return false;
  }
}

// The rotation fits: Newton steps on `measured` (a copy the steps turn) until the unit
// quaternion of its orientation settles; false when an error ended them quietly.
template <class Step>
bool rotation_steps(int max_iter, int n_extra, const ph_sbuendel& measured, bool divnull_fails,
                    Step step, int& n) {
  quat q_prev{0, {}};
  return guarded(divnull_fails, [&] {
    n = newton_loop(max_iter, n_extra, [&] {
      step();
      const quat q = unit_quat_of(measured.orn);
      const double d = quat_distance(q, q_prev);
      q_prev = q;
      return d;
    });
  });
}

}  // namespace

mat3 turn_about(const vec3& axis, double angle) {
  const vec3 n = umath::unit(axis);
  const mat3 nn = umath::tensq(n);
  return (mat3::identity() - nn) * std::cos(angle) + cross_matrix(n) * std::sin(angle) + nn;
}

void anpassung_sb_pg_rot_newton::opt() {
  if (!common_weighted_at_least(*sb, *pg, 2)) throw expect_2_common();
  ph_sbuendel b = *sb;
  int n = 0;
  const bool ok = rotation_steps(max_iter, n_extra, b, true, [&] {
    const vec3 g = dw_dev(b, *pg);
    const mat3 h = ddw_dev(b, *pg);
    if (!positive_definite(h)) no_convergence();
    b.rotieren(vec3(-(umath::invert(h) * g)));
  }, n);
  if (!ok) return;
  n_iter = n;
  rot = b.orn;
}

void anpassung_sb_pg_rot1d_newton::opt() {
  if (!common_weighted_at_least(*sb, *pg, 2)) throw expect_2_common();
  ph_sbuendel b = *sb;
  int n = 0;
  const bool ok = rotation_steps(max_iter, n_extra, b, true, [&] {
    const double g = axis * dw_dev(b, *pg);
    const double h = axis * (ddw_dev(b, *pg) * axis);
    if (!(h > 0)) no_convergence();
    b.rotieren(turn_about(axis, -g / h));
  }, n);
  if (!ok) return;
  n_iter = n;
  rot = b.orn;
}

void anpassung_sb_stereo_pg_rot_newton::opt() {
  if (!common2_weighted_at_least(*sb_a, *sb_b, *pg, 2)) throw expect_2_common();
  ph_sbuendel a = *sb_a, b = *sb_b;
  int n = 0;
  const bool ok = rotation_steps(max_iter, n_extra, a, false, [&] {
    const vec3 m = (a.pos + b.pos) * 0.5;
    const vec3 g = dw_dev(a, *pg, m) + dw_dev(b, *pg, m);
    const mat3 h = ddw_dev(a, *pg, m) + ddw_dev(b, *pg, m);
    if (!positive_definite(h)) no_convergence();
    const vec3 delta = -(umath::invert(h) * g);
    a.rotieren(delta, m);
    b.rotieren(delta, m);
  }, n);
  if (!ok) return;
  n_iter = n;
  trf_a = {a.orn, a.pos};
  trf_b = {b.orn, b.pos};
}

void anpassung_sb_pg_trans_newton::opt(bool reweight) {
  if (!common_weighted_fin_at_least(*sb, *pg, 2)) throw expect_2_common();
  ph_sbuendel b = *sb;
  double s = 1;
  try {
    const vec3 e = b.pos - sp_fin(*pg);
    s = std::sqrt(e * e);
  } catch (const ph_division_by_zero&) {
    s = 1;
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  vec3 c_prev{inf, inf, inf};
  int n = 0;
  const bool ok = guarded(false, [&] {
    n = newton_loop(
        max_iter, n_extra,
        [&] {
          const vec3 g = dx_dev(b, *pg);
          const mat3 h = ddx_dev(b, *pg);
          if (!positive_definite(h)) no_convergence();
          b.translatieren(vec3(-(umath::invert(h) * g)));
          const vec3 d = b.pos - c_prev;
          c_prev = b.pos;
          return std::sqrt(d * d) * s;
        },
        [&] {
          wichten(b, *pg);
          if (reweight) weighting recomputed(b, *pg, log.stream);
        });
  });
  if (!ok) return;
  n_iter = n;
  pos = b.pos;
}

}  // namespace ph
