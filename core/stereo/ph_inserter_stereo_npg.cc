/*
 * Places and refines a stereo secondary in several point groups together and searches the groups'
 * offset scales one after another. dev stores one group's scale, calls place_secondary, then
 * refine_secondary three times, and returns dev_sum; opt_scale feeds it to a scan and a Fibonacci
 * search per group. These steps share `active`, which opt_scale rewrites for each group it
 * searches, and `scales`. The stored offsets are never written here, only multiplied on use.
 * `scalable` starts out false, so the caller marks the groups to search before opt_scale.
 */
#include "core/stereo/ph_inserter_stereo_npg.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/adjust/ph_newton_fits.h"
#include "core/adjust/ph_zoom_estimate.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_info.h"
#include "core/objects/ph_sb_pg.h"
#include "core/objects/ph_sbs_stat.h"
#include "core/rootframes/ph_rfs.h"
#include "core/stereo/ph_inserter_stereo.h"
#include "core/stereo/ph_stereo_scale_search.h"
#include "numerics/umath_rot.h"

namespace ph {

namespace {

constexpr int rot_iterations = 10;
constexpr int rot_extra = 3;

vec3 column(const mat3& r, int c) { return {r(0, c), r(1, c), r(2, c)}; }

// The common rotation of frame j's secondary bundles, fitted against the groups of `pgs`;
// applied to the active groups whose entry has a result.
template <class Fit>
void fit_common_rotation(Fit& fit, const std::vector<sb_const_tupel_entry>& tupel,
                         const std::map<int, ph_pgruppe*>& pgs, const std::vector<bool>& active,
                         ph_kgsequenz& sec, std::size_t j) {
  // The fit numbers its entries 0, 1, 2, while group indices may have gaps: with groups 0, 2 and
  // 5, result 1 belongs to group 2.
  std::vector<int> keys;
  for (const auto& [k, pg] : pgs) {
    fit.sbs.push_back(tupel.at(static_cast<std::size_t>(k)));
    fit.pgs.push_back(pg);
    keys.push_back(k);
  }
  fit.n_iter_max = rot_iterations;
  fit.n_iter_extra = rot_extra;
  try {
    fit.opt();
  } catch (...) {
    rethrow_if_passed_through();
    return;
  }
  try {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto k = static_cast<std::size_t>(keys[i]);
      if (!active.at(k) || !fit.rot_defd[i]) continue;
      sec.sbs.at(k).entries.at(j).second.rotieren_absolut(fit.rot[i]);
    }
  } catch (...) {
    rethrow_if_passed_through();
  }
}

}  // namespace

inserter_stereo_npg::inserter_stereo_npg(logger_base* lg, const logstream& l,
                                         ph_kgsequenz* primary, ph_kgsequenz* secondary,
                                         const std::map<int, ph_pgruppe*>& groups, int fspg)
    : logger(lg),
      log(l),
      kgs_primary(primary),
      kgs_secondary(secondary),
      pgs(groups),
      i_fspg(fspg),
      scales(secondary->sbs.size(), 1.0),
      scalable(secondary->sbs.size(), false),
      active(secondary->sbs.size(), true) {}

void inserter_stereo_npg::place_secondary() {
  // Zoom belongs to the frame, not to a group, so it is set once ahead of the group loop; a frame
  // whose primary zoom is undefined keeps the secondary's value.
  if (zoom_policy != szp_ignore)
    for (std::size_t j = 0; j < kgs_primary->kg.size(); ++j)
      if (kgs_primary->kg[j].zoom_defd)
        kgs_secondary->set_zoom(static_cast<int>(j), kgs_primary->kg[j].zoom);
  for (const auto& [key, pg] : pgs) {
    const auto k = static_cast<std::size_t>(key);
    if (!active.at(k)) continue;
    ph_sbsequenz& sec = kgs_secondary->sbs.at(k);
    for (std::size_t f = 0; f < sec.entries.size(); ++f) sec.set_defd(f, false);
    const ph_sbsequenz& prim = kgs_primary->sbs.at(k);
    for (const unsigned long j : prim.defined) {
      const ph_sbuendel& a = prim.entries.at(j).second;
      // The scale multiplies a copy, so one stored offset serves all groups: 6.5 becomes 13 in a
      // group with scale 2.
      const vec3 d = stereo_offset_of(kgs_secondary->kg.at(j)) * scales[k];
      sec.set_defd(j, true);
      ph_sbuendel& b = sec.entries.at(j).second;
      b.transformieren_absolut(igl3{a.orn, a.pos + a.orn * d});
      wichten(b, *pg);
    }
  }
}

void inserter_stereo_npg::refine_secondary() {
  const auto ref = static_cast<std::size_t>(i_fspg);
  std::vector<sb_const_tupel_entry> tupel;
  for (std::size_t j = 0; j < kgs_primary->kg.size(); ++j) {
    const int f = static_cast<int>(j);
    kgs_secondary->sb_const_tupel(f, tupel);
    if (rot_policy == srp_y) {
      anpassung_nsb_npg_dir_rot1d_newton fit(log);
      fit.dir = {0, 1, 0};
      fit_common_rotation(fit, tupel, pgs, active, *kgs_secondary, j);
    } else if (rot_policy == srp_xyz) {
      anpassung_nsb_npg_dir_rot_newton fit(log);
      fit_common_rotation(fit, tupel, pgs, active, *kgs_secondary, j);
    }
    if (zoom_policy == szp_separate) {
      // Only the reference group decides the zoom, which then holds for the whole frame. A failed
      // fit is not caught here; it ends the evaluation, which opt_scale's scan counts as an
      // infinite cost.
      anpassung_sb_pg_zoom z(kgs_secondary, f, pgs.at(i_fspg), i_fspg);
      z.opt();
      kgs_secondary->set_zoom(f, z.zoom);
    }
    const ph_sbsequenz& prim_ref = kgs_primary->sbs.at(ref);
    if (prim_ref.entries.at(j).first) {
      try {
        const ph_sbuendel& p = prim_ref.entries[j].second;
        const ph_sbuendel& s = kgs_secondary->sbs.at(ref).entries.at(j).second;
        const vec3 yp = column(p.orn, 1), zp = column(p.orn, 2), zs = column(s.orn, 2);
        // Dropping the part of zs along yp leaves the secondary's viewing direction in the
        // primary's xz plane, so only the turn about the y axis is measured.
        const vec3 v = (mat3::identity() - umath::tensq(yp)) * zs;
        // The signed angle about yp from zp to v; v needs no normalizing, as its length scales
        // both arguments alike.
        const double theta = std::atan2(yp * (zp ^ v), zp * v);
        // Half the angle turns the offset with the bisector of both viewing directions: 4 degrees
        // between them turn it by 2. With parallel axes the position equals that of
        // place_secondary.
        const mat3 h = umath::so3_map_aaa<double>(theta / 2, yp);
        // Expressed in the primary's camera axes, the turn can be reused in each group, whose own
        // orientation pk.orn carries it into that group's coordinates.
        const mat3 turn = umath::invert(p.orn) * h * p.orn;
        const vec3 d = stereo_offset_of(kgs_secondary->kg.at(j));
        for (const auto& [key, pg] : pgs) {
          const auto k = static_cast<std::size_t>(key);
          if (!active.at(k)) continue;
          const ph_sbuendel& pk = kgs_primary->sbs.at(k).entries.at(j).second;
          ph_sbuendel& sk = kgs_secondary->sbs.at(k).entries.at(j).second;
          sk.translatieren_absolut(pk.orn * (turn * (d * scales[k])) + pk.pos);
          // The secondary follows its primary, but a frame in which it sees none of the
          // group's points keeps its state.
          if (observes(*kgs_secondary, key, f)) sk.status = std::min(pk.status, CALCULATED);
        }
      } catch (...) {
        rethrow_if_passed_through();
        ph_warn_one_time<could_not_calc_secondary_frame>();
      }
    } else {
      // Without a defined primary frame in the reference group there is no pair geometry to place
      // from; secondary frames whose status ranks above THREE_POINT stay.
      for (const auto& [key, pg] : pgs) {
        const auto k = static_cast<std::size_t>(key);
        if (!active.at(k)) continue;
        ph_sbsequenz& sec = kgs_secondary->sbs.at(k);
        if (sec.entries.at(j).second.status <= THREE_POINT) sec.set_defd(j, false);
      }
    }
  }
}

double inserter_stereo_npg::dev_sum() {
  double sum = 0;
  for (const auto& [key, pg] : pgs) {
    const auto k = static_cast<std::size_t>(key);
    if (active.at(k)) sum += dev_sbs_pg(kgs_secondary->sbs.at(k), *pg);
  }
  return sum;
}

double inserter_stereo_npg::dev(int i, double s) {
  scales.at(static_cast<std::size_t>(i)) = s;
  place_secondary();
  for (int pass = 0; pass < 3; ++pass) refine_secondary();
  return dev_sum();
}

void inserter_stereo_npg::opt_scale() {
  std::ostream* os = log.stream();
  if (os != nullptr) {
    step_banner(*os, "inserter_stereo_npg::opt_scale()");
    *os << "i_fspg: " << i_fspg;
    if (*os) *os << "\n\n";
  }
  stereo_search::message_parts parts(logger);
  parts.text(" [optimizing scale for point group ");
  const int name = parts.part(0);
  parts.text(": pass ");
  const int progress = parts.progress();
  const bool any_offset = any_stereo_offset(*kgs_secondary);
  for (const auto& [i, pg_i] : pgs) {
    const auto k = static_cast<std::size_t>(i);
    stereo_search::line(os, "i_pg: ", i);
    parts.set(name, ph_info::instance().get_name_pg(i));
    if (i == i_fspg || !scalable.at(k)) continue;
    if (!any_offset) {
      // Every offset zero: every scale places the secondary alike.
      stereo_search::line(os, "no stereo offset: the point-group scale is not searched");
      continue;
    }
    for (const auto& [j, pg_j] : pgs) {
      const auto kj = static_cast<std::size_t>(j);
      // Scalable groups other than i are left out, so their frames do not enter the deviation sum:
      // with reference 0, fixed group 3 and scalable 1 and 2, the search for 1 uses 0, 1 and 3.
      active.at(kj) = !scalable.at(kj) || j == i_fspg || j == i;
    }
    double rho_i = 1.0, rho_ref = 1.0;
    try {
      rho_i = radius_fin(*pg_i);
    } catch (...) {
      rethrow_if_passed_through();
    }
    try {
      rho_ref = radius_fin(*pgs.at(i_fspg));
    } catch (...) {
      rethrow_if_passed_through();
    }
    // The ratio of the radii centres the scan on the group's size, a failed radius counting as 1:
    // radii 50 and 200 give 0.25, so the samples run from 0.0075 to about 8.3.
    const double p = rho_i / rho_ref;
    stereo_search::line(os, "prescale: ", p);
    stereo_search::line(os, "Exponentielle Abtastung");
    // dev lets exceptions pass; a failing sample has to cost infinity here, or one bad scale would
    // end the whole search.
    const std::function<double(double)> sample_cost = [&](double s) {
      try {
        return dev(i, s);
      } catch (...) {
        rethrow_if_passed_through();
        return static_cast<double>(INFINITY);
      }
    };
    const stereo_search::scan_result best =
        stereo_search::scan(p, false, sample_cost, [&](int k2, double s, double d) {
          stereo_search::line(os, "s: ", s, ", d: ", d);
          parts.set(progress, k2);
        });
    if (!best.found) {
      stereo_search::line(os, "no finite deviation in the scan: point-group scale 1");
      // The scan left its last sample, 33.3 times p, in scales[k].
      scales[k] = 1.0;
      continue;
    }
    stereo_search::line(os, "Fibonacci-Optimierung");
    const std::function<double(double)> cost = func{this, i};
    // Nothing is written back afterwards: the last evaluation leaves its scale in scales[k].
    stereo_search::refine(p, best, cost, [&](int step, double x, double d) {
      stereo_search::line(os, "s: ", x, ", d: ", d);
      parts.set(progress, step + stereo_search::fibonacci_progress_offset);
    });
  }
}

}  // namespace ph
