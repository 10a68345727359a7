/*
 * Keeps weighted sums over the rays of one point and solves them for a position or, without finite
 * depth, a unit direction. Rays enter and leave through accumulate, while contrib and
 * num_s_contrib track their frames; the motion methods rewrite the sums in place. After such
 * changes update judges the sums, sets hdi, and leaves the point, erases it from the group or
 * calls calc_pos, which hands the result to enter. The place_ methods and set_pos write pos
 * themselves and end in enter too.
 */
#include "core/pginfo/ph_pinfo.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>

#include "core/constraints/pntc2_conset.h"
#include "core/objects/ph_error.h"
#include "numerics/umath_fnkt.h"
#include "util/kiv_range_check.h"

namespace ph {

namespace {

// The at calls throw before any sum is touched, so a bad index leaves the record as it was.
const ph_sbuendel& bundle_of(const ph_kgsequenz& kgs, int i_sbs, int frame) {
  return kgs.sbs.at(i_sbs).entries.at(frame).second;
}

double trace(const mat3& m) { return m(0, 0) + m(1, 1) + m(2, 2); }

}  // namespace

void pinfo::clear() {
  t = mat3{};
  v = vec3{};
  dir_sum = vec3{};
  c_sum = vec3{};
  cc_sum = mat3{};
  w_sum = 0;
  contrib.clear();
  num_s_contrib = 0;
}

void pinfo::add_contribution(const ph_kgsequenz& kgs, int i_sbs, int frame, ray_iterator ray) {
  add_ray(kgs, bundle_of(kgs, i_sbs, frame), frame, ray->second);
}

void pinfo::remove_contribution(const ph_kgsequenz& kgs, int i_sbs, int frame,
                                ray_iterator ray) {
  remove_ray(kgs, bundle_of(kgs, i_sbs, frame), frame, ray->second);
}

// Subtraction cancels an earlier addition only while kgs.weight, sb.pos and the ray direction
// still have the same values, so a ray must leave before its bundle or weight changes.
void pinfo::accumulate(const ph_kgsequenz& kgs, const ph_sbuendel& sb,
                       const ph_strahl_eintrag& ray, double sign) {
  const vec3& c = sb.pos;
  const vec3& d = ray.trf.dir;
  const mat3 q = umath::ortho(d);
  const double w = sign * kgs.weight;
  t += w * q;
  v += w * (q * c);
  dir_sum += w * d;
  c_sum += w * c;
  cc_sum += w * umath::tensq(c);
  w_sum += w;
}

// Expects a frame not yet listed: unlike put_back_ray, it raises the counter without checking.
void pinfo::add_ray(const ph_kgsequenz& kgs, const ph_sbuendel& sb, int frame,
                    const ph_strahl_eintrag& ray) {
  accumulate(kgs, sb, ray, 1.0);
  contrib[&kgs].insert(frame);
  ++num_s_contrib;
}

void pinfo::remove_ray(const ph_kgsequenz& kgs, const ph_sbuendel& sb, int frame,
                       const ph_strahl_eintrag& ray) {
  if (!sb.linked_to_pg) return;
  accumulate(kgs, sb, ray, -1.0);
  const auto it = contrib.find(&kgs);
  if (it != contrib.end() && it->second.erase(frame) != 0) {
    // An empty entry has to go, because update and camera_spread_ok read contrib.size() as the
    // number of sequences seeing the point.
    if (it->second.empty()) contrib.erase(it);
    --num_s_contrib;
  }
}

// The frame stays counted until put_back_ray, so an update in between would judge sums that lack
// one of the counted rays.
void pinfo::lift_ray(const ph_kgsequenz& kgs, const ph_sbuendel& sb,
                     const ph_strahl_eintrag& ray) {
  if (!sb.linked_to_pg) return;
  accumulate(kgs, sb, ray, -1.0);
}

void pinfo::put_back_ray(const ph_kgsequenz& kgs, const ph_sbuendel& sb, int frame,
                         const ph_strahl_eintrag& ray) {
  accumulate(kgs, sb, ray, 1.0);
  kiv::set_interval<int>& frames = contrib[&kgs];
  if (frames.contains(frame)) return;
  frames.insert(frame);
  ++num_s_contrib;
}

// ---- Motions ----------------------------------------------------------------------------

void pinfo::translate(const vec3& a) {
  if (finite_with_depth()) {
    if (pos_def) pos += a;
    v += t * a;
  }
  // Needs the c_sum from before the move, so c_sum follows. One centre at 1 with weight 1, moved
  // by 2 along an axis: 1 + 2 + 2 + 4 = 9, the square of 3.
  cc_sum += umath::ten(a, c_sum) + umath::ten(c_sum, a) + w_sum * umath::tensq(a);
  c_sum += w_sum * a;
}

void pinfo::scale(const vec3& p, double s) {
  if (finite_with_depth()) {
    if (pos_def) pos = p + s * (pos - p);
    const vec3 tp = t * p;
    v = tp + s * (v - tp);
  }
  // A centre c becomes s c + q, and the terms below are that square expanded; t stays because
  // scaling keeps the ray directions.
  const vec3 q = (1 - s) * p;
  cc_sum = s * s * cc_sum + s * (umath::ten(q, c_sum) + umath::ten(c_sum, q)) +
           w_sum * umath::tensq(q);
  c_sum = s * c_sum + w_sum * q;
}

void pinfo::rotate(const mat3& r, const vec3& p) {
  const mat3 rt = umath::trans(r);
  const mat3 t_new = r * t * rt;
  dir_sum = r * dir_sum;
  // e is the sum of w (c - p). cc_sum is shifted to the pivot, rotated and shifted back using the
  // old c_sum, so c_sum is replaced after it.
  const vec3 e = c_sum - w_sum * p;
  const vec3 re = r * e;
  const mat3 pp = umath::tensq(p);
  cc_sum = r * (cc_sum - umath::ten(p, c_sum) - umath::ten(c_sum, p) + w_sum * pp) * rt +
           umath::ten(re, p) + umath::ten(p, re) + w_sum * pp;
  c_sum = re + w_sum * p;
  if (finite_with_depth()) {
    // Uses the old t, which is why t is replaced last.
    v = r * v - r * (t * p) + t_new * p;
    if (pos_def) pos = p + r * (pos - p);
  } else {
    v = r * v;
    if (pos_def) pos = r * pos;
  }
  t = t_new;
}

void pinfo::transform(const igl3& x) {
  const mat3& l = x.m;
  const vec3& b = x.t;
  const mat3 li = umath::invert(l);  // refuses a singular L before anything changes
  // For L = s R the scale cancels, leaving R t R^T as in rotate. dir_sum does pick up s, but
  // calc_pos normalises it.
  const mat3 t_new = l * t * li;
  dir_sum = l * dir_sum;
  const vec3 lc = l * c_sum;
  cc_sum = l * cc_sum * umath::trans(l) + umath::ten(lc, b) + umath::ten(b, lc) +
           w_sum * umath::tensq(b);
  c_sum = lc + w_sum * b;
  if (finite_with_depth()) {
    v = l * v + t_new * b;
    if (pos_def) pos = l * pos + b;
  } else {
    v = l * v;
    if (pos_def) pos = l * pos;
  }
  t = t_new;
}

// ---- Recomputation ----------------------------------------------------------------------

double pinfo::calc_degen(const mat3& m) {
  double l1 = 0, l2 = 0, l3 = 0;
  if (!umath::fnkt_matrix_typ_3_3<>::eig_values_psd(m, l1, l2, l3)) return 0;
  if (l3 <= 0) return 0;
  // Two rays of weight 1 at angle a give the eigenvalues 1 - cos a, 1 + cos a and 2: 1 / sqrt(1 +
  // 4) = 0.447 at 90 degrees, about 0.005 at 10 degrees.
  return l1 / std::sqrt(l2 * l2 + l3 * l3);
}

bool pinfo::t_positive_definite() const {
  if (!(t(0, 0) > 0)) return false;
  const double m2 = t(0, 0) * t(1, 1) - t(0, 1) * t(1, 0);
  if (!(m2 > 0)) return false;
  const double d = t(2, 0) * (t(0, 1) * t(1, 2) - t(1, 1) * t(0, 2)) +
                   t(2, 1) * (t(1, 0) * t(0, 2) - t(0, 0) * t(1, 2)) + t(2, 2) * m2;
  return d > 0;
}

double pinfo::camera_spread() const {
  if (w_sum == 0) return std::numeric_limits<double>::infinity();
  const vec3 m = c_sum / w_sum;
  // Mean of |c|^2 minus |mean|^2: centres at 0 and 2 on one axis, weight 1 each, give 4 / 2 - 1 =
  // 1. The result, and so eps in camera_spread_ok, is a squared length.
  return trace(cc_sum) / w_sum - m * m;
}

bool pinfo::camera_spread_ok(double eps) const {
  if (contrib.size() != 1) return true;
  if (!contrib.begin()->first->is_lcnt) return true;
  if (w_sum == 0) return true;
  return !(camera_spread() < eps);
}

void pinfo::remove(ph_pgruppe& pg, int i_p) {
  pos_def = false;
  pg.p_erase(i_p);
}

bool pinfo::update(ph_pgruppe& pg, bool is_cpg, int i_p, int min_contrib, bool set_hdi,
                   double tol) {
  // With tol 0, any non-negative degen passes the tests below.
  if (!allow_backend_triangulation) tol = 0;
  if (_fixed) return false;
  const bool was_defd = pos_def;
  const auto result = [&] { return pos_def != was_defd; };
  const std::size_t n = contrib.size();

  // The minimum counts only while at most one sequence sees the point; a position already defined
  // is then kept.
  const bool few = num_s_contrib < min_contrib && !(inf && hdi);
  if (few && n <= 1) {
    if (!pos_def) remove(pg, i_p);
    return false;
  }

  // calc_degen of t at most once: t stays as it is through the update.
  double degen_t = 0;
  bool have_degen_t = false;
  const auto degen_of_t = [&] {
    if (!have_degen_t) degen_t = calc_degen(t), have_degen_t = true;
    return degen_t;
  };

  bool changed = false;
  const bool single_fcp = n == 1 && contrib.begin()->first->is_fcp && is_cpg;
  // A failed test here does not clear hdi; that happens only in the single-sequence branch below.
  if (set_hdi && n >= 2) {
    if (t_positive_definite() && degen_of_t() >= tol) {
      if (!hdi) changed = true;
      hdi = true;
    }
  } else if (set_hdi && n == 1 && !was_defd) {
    if (single_fcp) {
      changed = hdi;
      hdi = false;
    }
    // A slice of a mocap point set has no depth from a single camera.
    if (pg.points_per_sample != 0 && hdi) {
      hdi = false;
      changed = true;
    }
  } else if (!set_hdi && n == 1 && single_fcp) {
    changed = true;
    if (hdi) {
      if (pos_given) return false;
      remove(pg, i_p);
      return result();
    }
  }

  if (!finite_with_depth()) {
    calc_pos(pg, i_p);
    return result();
  }

  // Without a positive definite t, an undefined point is erased and an unchanged one keeps its
  // position; a changed one goes on to the tests below.
  if (t_positive_definite()) {
    degen = degen_of_t();
  } else if (!pos_def) {
    remove(pg, i_p);
    return result();
  } else if (!changed) {
    return false;
  } else {
    degen = degen_of_t();
  }

  // The order is the priority: good geometry, then a constraint, then erasing an undefined point,
  // then a new solve after a change; otherwise the old position stands.
  if (degen >= tol && camera_spread_ok(1e-4)) {
    calc_pos(pg, i_p);
  } else if (pntc != -1) {
    calc_pos(pg, i_p);  // its constraint may still give it a position
  } else if (!pos_def) {
    remove(pg, i_p);
  } else if (changed) {
    calc_pos(pg, i_p);
  } else {
    return false;
  }
  return result();
}

// The next call on this thread with another matrix overwrites the returned reference's target, so
// use it before then.
const mat3& composite_inverse(const ph_pgruppe& pg) {
  struct cache {
    mat3 m{};
    mat3 inverse{};
    bool held = false;
  };
  thread_local cache c;
  const mat3& m = pg.composite.m;
  if (!c.held || std::memcmp(&c.m, &m, sizeof(mat3)) != 0) {
    // Cleared first, so that a throwing invert leaves no stale pair marked as held.
    c.held = false;
    c.inverse = umath::invert(m);
    c.m = m;
    c.held = true;
  }
  return c.inverse;
}

void pinfo::enter(ph_pgruppe& pg, int i_p) const {
  // Undoes x = m x0 + t; a direction has no origin, so its translation is left out.
  const mat3& ai = composite_inverse(pg);
  if (finite_with_depth())
    pg.p_orig_insert(i_p, ai * (pos - pg.composite.t), weight, false);
  else
    pg.p_orig_insert(i_p, ai * pos, weight, true);
}

void pinfo::calc_pos(ph_pgruppe& pg, int i_p) {
  if (_fixed) return;
  vec3 x;
  try {
    if (finite_with_depth()) {
      bool from_constraint = false;
      // An established constraint takes precedence over the sums. A null conset or a singular t
      // throws into the catch below, which keeps the old position.
      if (pntc >= 0) {
        if (conset == nullptr) kiv::throw_range_check();
        const pntc2::constraint_base* c = conset->constraints.at(pntc);
        if (c->is_established()) {
          x = c->established_position(i_p);
          from_constraint = true;
        }
      }
      if (!from_constraint) x = umath::invert(t) * v;
    } else {
      x = umath::unit(dir_sum);
    }
  } catch (...) {
    rethrow_if_passed_through();
    return;
  }
  // enter reads pos, so this comes first; pos_def follows once the group has taken the point.
  pos = x;
  try {
    enter(pg, i_p);
  } catch (...) {
    rethrow_if_passed_through();
    return;
  }
  pos_def = true;
}

namespace {

// Runs f; any failure inside gives false (cancellation passes on).
template <typename F>
bool guarded(F f) {
  try {
    f();
  } catch (...) {
    rethrow_if_passed_through();
    return false;
  }
  return true;
}

}  // namespace

bool pinfo::place_on_ray(ph_pgruppe& pg, int i_sbs, int frame, int i_p, const vec3& x_ref) {
  if (num_s_contrib != 1 || contrib.empty()) return false;
  return guarded([&] {
    const vec3& c = bundle_of(*contrib.begin()->first, i_sbs, frame).pos;
    // pos is read as the ray direction, then replaced by the point of the ray's line nearest
    // x_ref: c = 0, u = (0, 0, 1), x_ref = (1, 2, 5) give (0, 0, 5).
    const vec3 u = umath::unit(pos);
    const vec3 x = c + u * (u * (x_ref - c));
    reliability = BACKEND;
    hdi = true;
    pos = x;
    pos_def = true;
    enter(pg, i_p);
  });
}

bool pinfo::place_on_line(const vec3& c, const vec3& d, ph_pgruppe& pg, int i_p,
                          const vec3& x_ref) {
  // hdi stays as it is, so enter stores a point only if finite_with_depth already holds; d need
  // not have unit length.
  return guarded([&] {
    const vec3 u = umath::unit(d);
    pos = c + u * (u * (x_ref - c));
    pos_def = true;
    enter(pg, i_p);
  });
}

bool pinfo::set_pos(ph_pgruppe& pg, int i_p, const vec3& x, bool hdi_flag) {
  return guarded([&] {
    reliability = BACKEND;
    // Set before enter, which stores x as a direction when the flag is false.
    hdi = hdi_flag;
    pos = x;
    pos_def = true;
    enter(pg, i_p);
  });
}

// ---- Debug output -----------------------------------------------------------------------

std::ostream& pinfo::out_normal_equations(std::ostream& os) const {
  double sp = 0;
  for (double x : t.m) sp += x * x;
  return os << "sp(t^T*t) = " << sp << ", v^T*v = " << v * v;
}

std::ostream& operator<<(std::ostream& os, const pinfo& p) {
  os << "pos_def: " << (p.pos_def ? 1 : 0) << ", ";
  if (p.pos_def) os << "pos: " << p.pos << ", ";
  for (const auto& [kgs, frames] : p.contrib) {
    os << "contrib[" << static_cast<const void*>(kgs) << "]: ";
    // Runs are half open, hence b - 1: frames 3 to 5 are held as [3, 6) and print as [3,5].
    for (const auto& [a, b] : frames.intervals()) os << "[" << a << "," << b - 1 << "] ";
    os << ", ";
  }
  return os << "_fixed: " << (p._fixed ? 1 : 0) << ", num_s_contrib: " << p.num_s_contrib;
}

}  // namespace ph
