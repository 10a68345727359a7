/*
 * Each fit walks the indices shared by bundle and group, picks the first usable point and forms
 * its result in closed form, without iteration. The two rotation fits share turn_onto_point and
 * absorb its umath::divnull, while the position fit projects across the ray instead. The bundles
 * are only read; the new pose waits in the result members for the caller to apply.
 */
#include "core/adjust/ph_one_point_fits.h"

#include <cmath>
#include <numbers>

#include "core/adjust/ph_closed_form.h"
#include "core/adjust/ph_newton_fits.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_expect_common.h"
#include "core/objects/ph_kernels.h"
#include "core/objects/ph_sb_pg.h"

namespace ph {

namespace {

// The first usable common point (finite only, when `fin_only`); the walk's end when none.
template <class Visit>
bool first_usable(const ph_sbuendel& sb, const ph_pgruppe& pg, bool fin_only, Visit visit) {
  for (cc_iterator<ph_pgruppe> it(sb, pg); it.valid(); ++it) {
    if (it.ray().w_stat() == 0 || (fin_only && it.point().inf)) continue;
    visit(it.index(), it.ray(), it.point());
    return true;
  }
  return false;
}

}  // namespace

mat3 turn_onto_point(const ph_sbuendel& sb, const ph_strahl_eintrag& ray, const pg_point& p) {
  const vec3 r = umath::unit(ray.trf.dir);
  // A point at infinity has no position, so p_trf itself serves as its direction and the camera
  // position drops out.
  const vec3 u = umath::unit(p.inf ? p.p_trf : vec3(p.p_trf - sb.pos));
  const vec3 n = r ^ u;
  if (n * n == 0) {
    if (r * u >= 0) return mat3::identity();
    return turn_about(perpendicular(r), std::numbers::pi);
  }
  // |n| is the sine and r * u the cosine of the angle, so atan2 covers 0 to pi. With r = (0,0,1)
  // and u = (1,0,0), n is (0,1,0) and the turn is pi/2 about y.
  return turn_about(n, std::atan2(std::sqrt(n * n), r * u));
}

void anpassung_sb_pg_rot_1p::opt() {
  i_p = -1;
  const ph_strahl_eintrag* ray = nullptr;
  const pg_point* point = nullptr;
  first_usable(*sb, *pg, false, [&](int i, const ph_strahl_eintrag& r, const pg_point& p) {
    i_p = i;
    ray = &r;
    point = &p;
  });
  if (i_p == -1) throw expect_1_common();
  try {
    rot = turn_onto_point(*sb, *ray, *point) * sb->orn;
  } catch (const umath::divnull&) {
    // the caller's value stands
  }
}

bool anpassung_sb_stereo_pg_trans::rot_1p(const ph_sbuendel& sb) {
  bool ok = false;
  first_usable(sb, *pg, false, [&](int i, const ph_strahl_eintrag& r, const pg_point& p) {
    try {
      const mat3 q = turn_onto_point(sb, r, p);
      i_p = i;
      rot = q;
      ok = true;
    } catch (const umath::divnull&) {
    }
  });
  return ok;
}

void anpassung_sb_stereo_pg_trans::opt() {
  if (common_weighted_excl_at_least(*sb_a, *sb_b, *pg, 2)) throw expect_1_common();
  pivot = (sb_a->pos + sb_b->pos) * 0.5;
  // The second bundle is tried only when the first gives no turn, which includes a turn that could
  // not be formed.
  if (!rot_1p(*sb_a) && !rot_1p(*sb_b)) throw expect_1_common();
  // Both poses make the same rigid turn about pivot, so the midpoint and the pose of one bundle
  // relative to the other are kept.
  trf_a = {rot * sb_a->orn, pivot + rot * (sb_a->pos - pivot)};
  trf_b = {rot * sb_b->orn, pivot + rot * (sb_b->pos - pivot)};
}

void anpassung_sb_pg_trans::opt() {
  if (common_weighted_fin_at_least(*sb, *pg, 2)) throw expect_1_common();
  i_p = -1;
  vec3 d{}, p{};
  first_usable(*sb, *pg, true, [&](int i, const ph_strahl_eintrag& r, const pg_point& pt) {
    i_p = i;
    d = r.trf.dir;
    p = pt.p_trf;
  });
  if (i_p == -1) throw expect_1_common();
  try {
    // Only the offset across the ray is added: with d = (0,0,1), the camera at the origin and p =
    // (1,2,5), the position becomes (1,2,0) and the depth is left alone.
    pos = sb->pos + umath::ortho(d) * (p - sb->pos);
  } catch (const umath::divnull&) {
  }
}

}  // namespace ph
