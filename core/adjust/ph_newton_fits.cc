/*
 * Newton iterations that turn or shift ray bundles to fit point groups. Each fit demands two
 * common weighted points, moves copies of its bundles and takes the step -h^-1 g from the first
 * and second derivatives; a curvature that is not positive ends it with newton_no_convergence.
 * newton_loop repeats the step and receives its change measure, while guarded decides which errors
 * leave and which end the fit quietly. n_iter and the resulting poses are assigned only after a
 * normal end.
 */
#include "core/adjust/ph_newton_fits.h"

#include <cmath>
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
  // Handlers are tried in order, so the two specific ones must stay ahead of std::exception. What
  // a handler throws is not caught by its siblings: no_convergence() below leaves the function.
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
    // n is assigned only when newton_loop returns; after an error it keeps the caller's value.
    n = newton_loop(max_iter, n_extra, [&] {
      step();
      const quat q = unit_quat_of(measured.orn);
      const double d = quat_distance(q, q_prev);
      q_prev = q;
      return d;
    });
  });
}

// The common scheme of the several-group fits. `solve` (g, H in the camera's axes) returns
// the step's rotation S and its change measure.
struct camera_step {
  mat3 s;
  double change;
};

template <class Fit, class Solve>
void several_group_turn(Fit& fit, Solve solve) {
  const std::size_t n = fit.sbs.size();
  int count = 0;
  bool enough = false;
  // count lives outside the loop, so the two points may come from different groups.
  for (std::size_t i = 0; i < n && i < fit.pgs.size() && !enough; ++i)
    enough = detail::count_weighted(*fit.sbs[i].sb, *fit.pgs[i], 2, count);
  if (!enough) throw expect_2_common();
  std::vector<ph_sbuendel> copies;
  copies.reserve(n);
  for (const sb_const_tupel_entry& e : fit.sbs) copies.push_back(*e.sb);
  fit.rot.resize(n);
  // Cleared before the iteration: after an error no rotation counts as defined.
  fit.rot_defd.assign(n, false);
  int k = 0;
  const bool ok = guarded(true, [&] {
    std::vector<mat3> l(n);
    // Taken from the starting orientations and kept for all steps; the sums and the turn below
    // must use the same l[i].
    for (std::size_t i = 0; i < n; ++i)
      if (fit.sbs[i].defd) l[i] = umath::invert(fit.sbs[i].sb->orn);
    k = newton_loop(fit.n_iter_max, fit.n_iter_extra, [&] {
      vec3 g{};
      mat3 h{};
      for (std::size_t i = 0; i < n; ++i) {
        if (!fit.sbs[i].defd) continue;
        // For a defined bundle without a point group, at() throws std::out_of_range, which ends
        // the fit quietly.
        const ph_pgruppe& pg = *fit.pgs.at(i);
        // Derivatives can be added only in shared axes. With orn a quarter turn about z, a
        // gradient (0, 2, 0) enters the sum as (2, 0, 0); h needs l[i] on both sides.
        g += l[i] * dw_dev(copies[i], pg);
        h += l[i] * ddw_dev(copies[i], pg) * umath::trans(l[i]);
      }
      const camera_step step = solve(g, h);
      // The common rotation goes back into each bundle's own axes. The transpose stands for the
      // inverse here, which requires an orthonormal orn.
      for (std::size_t i = 0; i < n; ++i)
        if (fit.sbs[i].defd) copies[i].rotieren(mat3(umath::trans(l[i]) * step.s * l[i]));
      return step.change;
    });
  });
  if (!ok) return;
  fit.n_iter = k;
  for (std::size_t i = 0; i < n; ++i) {
    if (!fit.sbs[i].defd) continue;
    fit.rot[i] = copies[i].orn;
    fit.rot_defd[i] = true;
  }
}

}  // namespace

void anpassung_nsb_npg_dir_rot1d_newton::opt() {
  double theta_prev = 0;
  several_group_turn(*this, [&](const vec3& g, const mat3& h) {
    const double dd = dir * (h * dir);
    // Written as a negation so that NaN fails too.
    if (!(dd > 0)) no_convergence();
    const double theta = -(dir * g) / dd;
    // Compares the sizes of successive step angles, not their signs: 0.03 after -0.05 gives 0.02.
    // The first step is compared with 0.
    const double change = std::fabs(std::fabs(theta_prev) - std::fabs(theta));
    theta_prev = theta;
    return camera_step{umath::so3_map_aaa<double>(theta, dir), change};
  });
}

void anpassung_nsb_npg_dir_rot_newton::opt() {
  quat q_prev{0, {}};
  several_group_turn(*this, [&](const vec3& g, const mat3& h) {
    if (!positive_definite(h)) no_convergence();
    const vec3 delta = -(umath::invert(h) * g);
    // The step's own quaternion, not folded to a non-negative scalar part.
    const double t = std::sqrt(delta * delta);
    // The branch avoids 0/0. For delta = (0, 0, 0.2), t is 0.2 and q is (cos 0.1, (0, 0, sin
    // 0.1)).
    const quat q = t == 0 ? quat{1, {}} : quat{std::cos(t / 2), delta * (std::sin(t / 2) / t)};
    const double change = quat_distance(q, q_prev);
    q_prev = q;
    return camera_step{umath::so3_map_so3alg(delta), change};
  });
}

// Keeps the part along the axis and turns the part across it; the length of axis does not matter.
// Angle 0 gives the identity.
mat3 turn_about(const vec3& axis, double angle) {
  const vec3 n = umath::unit(axis);
  const mat3 nn = umath::tensq(n);
  return (mat3::identity() - nn) * std::cos(angle) + cross_matrix(n) * std::sin(angle) + nn;
}

void anpassung_sb_pg_rot_newton::opt() {
  if (!common_weighted_at_least(*sb, *pg, 2)) throw expect_2_common();
  ph_sbuendel b = *sb;
  int n = 0;
  // b is also the bundle rotation_steps watches, by reference; handing it a separate copy would
  // hide the turns from the change measure.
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
    // Slope and curvature along the axis alone: g = 0.3 and h = 6 give a turn of -0.05.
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
  // Both bundles take the same turn about their midpoint, so watching a's orientation is enough.
  // Unlike in the single-bundle rotation fits, umath::divnull ends this one quietly.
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
  // With a positive s the infinite start makes the first change infinite, so the first step cannot
  // pass for a settled one.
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
          // The object is not read afterwards; it is built for what its construction does, after
          // wichten.
          if (reweight) weighting recomputed(b, *pg, log.stream);
        });
  });
  if (!ok) return;
  n_iter = n;
  pos = b.pos;
}

}  // namespace ph
