/*
 * Reduces a bundle sequence to a few figures: mean orientation and its spread, mean view
 * direction, deviations from points, and counts of common points. The means and deviations visit
 * defined frames only, while the best frame, the largest common count and the depth counts visit
 * every entry. Rays and points are paired by cursors that init binds to a bundle and to a group or
 * slice, and that then step through the points both have. Slices are looked up by entry index, so
 * the slice list must run parallel to the entries.
 */
#include "core/objects/ph_sbs_stat.h"

#include <algorithm>
#include <limits>

#include "core/objects/ph_cc_diag.h"
#include "core/objects/ph_sb_pg.h"
#include "numerics/umath_eigen.h"
#include "numerics/umath_error.h"

namespace ph {

namespace {

umath::vek4d frame_quat(const ph_sbuendel& sb) { return umath::to_vektor(umath::hunit_map_so3(sb.orn)); }

// Calls f(bundle) for every defined frame in ascending order.
template <class F>
void for_defined(const ph_sbsequenz& s, F f) {
  // The index goes along with the bundle because dev_sbs_pslices needs it to find the frame's
  // slice.
  for (auto it = s.begin_defd(); it != s.end_defd(); ++it) f(it.index(), (*it).second.second);
}

// sum of w e^2 over the common points of sb and the group or slice behind the cursor type.
template <class Cursor, class Other>
double dev_sum(const ph_sbuendel& sb, const Other& other, const pg_point& (*point)(const Cursor&)) {
  // The reader function `point` hides the one difference between the cursors: a group cursor
  // yields the point itself, a slice cursor an item holding a pointer to it.
  double s = 0;
  Cursor it;
  for (init(it, sb, other); !it.at_end(); ++it) {
    const ph_strahl_eintrag& r = it.first();
    const pg_point& p = point(it);
    s += r.w_stat() * r.w_dyn * dev(r.trf.dir, sb.pos, p.p_trf, !p.inf);
  }
  return s;
}

const pg_point& group_point(const cc_sb_pg& it) { return it.second(); }
const pg_point& slice_point(const cc_sb_ps& it) { return *it.second().p; }

// The common points of every entry with its slice whose depth has the sign of `sign`.
int count_depth_sign(const ph_sbsequenz& s, const pslices& ps, int sign) {
  int n = 0;
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    const ph_sbuendel& sb = s.entries.at(i).second;
    const pslice& sl = ps.slices.at(i);
    cc_sb_ps it;
    for (init(it, sb, sl); !it.at_end(); ++it) {
      const pg_point& p = *it.second().p;
      // For a point at infinity p_trf is already a direction, so the camera position is not
      // subtracted. Example: camera (0, 0, 5), point at the origin, ray (0, 0, -1) give (0, 0, -5)
      // * (0, 0, -1) = 5, in front.
      const double t = (p.inf ? p.p_trf : vec3(p.p_trf - sb.pos)) * it.first().trf.dir;
      // A depth of exactly zero is counted for neither sign, so the two counts need not add up to
      // the number of common points.
      if (sign < 0 ? t < 0 : t > 0) ++n;
    }
  }
  return n;
}

}  // namespace

quat rot_mean_sbs(const ph_sbsequenz& s) {
  umath::mat4d m{};
  // q and -q are the same rotation and give the same product q q^T, so the sign chosen for each
  // frame cannot disturb the mean.
  for_defined(s, [&](unsigned long, const ph_sbuendel& sb) { m += umath::tensq(frame_quat(sb)); });
  double l1, l2, l3, l4;
  umath::vek4d e1, e2, e3, e4;
  umath::eigensystem_symm(m, l1, l2, l3, l4, e1, e2, e3, e4, 0);
  return umath::to_quaternion(e4);
}

double rot_var_sbs(const ph_sbsequenz& s, const quat& qm) {
  const umath::vek4d m = umath::to_vektor(qm);
  double sum = 0;
  for_defined(s, [&](unsigned long, const ph_sbuendel& sb) {
    umath::vek4d q = frame_quat(sb);
    // Without the flip, two nearly equal rotations of opposite sign would lie almost 2 apart. With
    // it and a unit qm, the squared distance 2 - 2 q.m is at most 2.
    if (q * m < 0) q = -q;
    const umath::vek4d d = q - m;
    sum += d * d;
  });
  return sum / static_cast<double>(static_cast<int>(s.defined.size()));
}

vec3 dir_mean_sbs(const ph_sbsequenz& s) {
  vec3 sum{};
  for_defined(s, [&](unsigned long, const ph_sbuendel& sb) {
    sum += vec3{sb.orn(0, 2), sb.orn(1, 2), sb.orn(2, 2)};
  });
  try {
    // The camera looks along its negative z axis, hence the minus. Opposite views cancel, as (0,
    // 0, 1) and (0, 0, -1) do, and unit then throws, which selects the fixed fallback below.
    return -umath::unit(sum);
  } catch (const std::exception&) {
    return {0, 0, -1};
  }
}

double dev_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg) {
  double sum = 0;
  for_defined(s, [&](unsigned long, const ph_sbuendel& sb) {
    sum += dev_sum<cc_sb_pg>(sb, pg, group_point);
  });
  return sum;
}

double dev_sbs_pslices(const ph_sbsequenz& s, const pslices& ps) {
  double sum = 0;
  for_defined(s, [&](unsigned long k, const ph_sbuendel& sb) {
    // k counts entries, not defined frames, so undefined frames before a defined one still need
    // their place in the slice list.
    sum += dev_sum<cc_sb_ps>(sb, ps.slices.at(k), slice_point);
  });
  return sum;
}

double dev_mean_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg) {
  double n = 0, w = 0;
  for_defined(s, [&](unsigned long, const ph_sbuendel& sb) {
    cc_sb_pg it;
    for (init(it, sb, pg); !it.at_end(); ++it) {
      const ph_strahl_eintrag& r = it.first();
      const pg_point& p = it.second();
      n += r.w_stat() * r.w_dyn * dev(r.trf.dir, sb.pos, p.p_trf, !p.inf);
      // The dynamic weight is left out of the divisor, so a ray turned down still counts there:
      // two rays of static weight 1 and deviation 4, with dynamic weights 1 and 0, give 4 / 2 = 2.
      w += r.w_stat();
    }
  });
  if (w == 0) return n == 0 ? 0 : std::numeric_limits<double>::infinity();
  return n / w;
}

int best_frame_sbs_pg(int& frame, const ph_sbsequenz& s, const ph_pgruppe& pg) {
  int best = 0;
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    const ph_sbuendel& sb = s.entries.at(i).second;
    int n = 0;
    cc_sb_pg it;
    for (init(it, sb, pg); !it.at_end(); ++it) {
      const ph_strahl_eintrag& r = it.first();
      if (it.second().w > 0 && r.w_stat() * r.w_dyn != 0) ++n;
    }
    // One usable point gives -1 and two give 1, so a frame needs at least two to be chosen. The
    // strict comparison keeps the earliest frame on a tie.
    const int red = 2 * n - 3;
    if (red > best) {
      best = red;
      frame = static_cast<int>(i);
    }
  }
  return best;
}

int max_common_sbs_pg(const ph_sbsequenz& s, const ph_pgruppe& pg) {
  int best = 0;
  for (std::size_t i = 0; i < s.entries.size(); ++i)
    best = std::max(best, n_common(s.entries.at(i).second, pg));
  return best;
}

int n_behind_sbs_pslices(const ph_sbsequenz& s, const pslices& ps) {
  return count_depth_sign(s, ps, -1);
}

int n_in_front_sbs_pslices(const ph_sbsequenz& s, const pslices& ps) {
  return count_depth_sign(s, ps, 1);
}

}  // namespace ph
