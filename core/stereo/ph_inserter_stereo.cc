/*
 * Fits a stereo secondary to a point group by repeated full evaluations of one offset factor.
 * opt_interocular saves the offsets in offset_base and hands dev to the scan and the Fibonacci
 * search; dev writes the scaled offsets, rebuilds the frames with place_secondary and runs
 * refine_secondary three times before it measures the deviation. All of this works in place on
 * kgs_secondary, so the sequence shows whatever scale was evaluated last.
 */
#include "core/stereo/ph_inserter_stereo.h"

#include <cmath>
#include <limits>

#include "core/adjust/ph_newton_fits.h"
#include "core/adjust/ph_stereo_geometry.h"
#include "core/adjust/ph_zoom_estimate.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_sbs_stat.h"
#include "core/rootframes/ph_rfs.h"
#include "core/stereo/ph_stereo_scale_search.h"

namespace ph {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr int rot_iterations = 15;
constexpr int rot_extra = 4;

vec3 column(const mat3& r, int c) { return {r(0, c), r(1, c), r(2, c)}; }

}  // namespace

vec3 stereo_offset_of(const ph_kgeometrie& g) { return {g.iocular, g.vshift, g.dshift}; }

bool any_stereo_offset(const ph_kgsequenz& k) {
  for (const ph_kgeometrie& g : k.kg) {
    const vec3 d = stereo_offset_of(g);
    if (!(d * d == 0)) return true;
  }
  return false;
}

void set_stereo_offset(ph_kgeometrie& g, const vec3& s) {
  g.iocular = s[0];
  g.vshift = s[1];
  g.dshift = s[2];
}

inserter_stereo::inserter_stereo(logger_base* lg, const logstream& l, ph_kgsequenz* primary,
                                 ph_kgsequenz* secondary, int i, const ph_pgruppe* group,
                                 const pginfo& info, int rot, stereo_zoom_policy_enum zoom)
    : logger(lg),
      log(l),
      kgs_primary(primary),
      kgs_secondary(secondary),
      i_pg(i),
      pg(group),
      pgi(info),
      rot_policy(rot),
      zoom_policy(zoom) {}

void inserter_stereo::place_secondary() {
  const auto g = static_cast<std::size_t>(i_pg);
  ph_sbsequenz& sec = kgs_secondary->sbs.at(g);
  // Frames left from the previous scale are cleared first; a frame the primary does not define
  // would otherwise keep its old state.
  for (std::size_t f = 0; f < sec.entries.size(); ++f) sec.set_defd(f, false);
  const ph_sbsequenz& prim = kgs_primary->sbs.at(g);
  for (const unsigned long j : prim.defined) {
    const ph_sbuendel& a = prim.entries.at(j).second;
    const vec3 d = stereo_offset_of(kgs_secondary->kg.at(j));
    sec.set_defd(j, true);
    ph_sbuendel& b = sec.entries.at(j).second;
    // The offset is in camera axes, so the orientation turns it into the group's axes: with
    // identity orientation, position (10, 0, 0) and offset (6.5, 0, 0) give (16.5, 0, 0).
    b.transformieren_absolut(igl3{a.orn, a.pos + a.orn * d});
    // Under szp_separate this puts the primary's zoom back before refine_secondary fits the
    // frame's own.
    if (zoom_policy != szp_ignore)
      kgs_secondary->set_zoom(static_cast<int>(j), kgs_primary->kg.at(j).zoom);
    wichten(b, *pg);
  }
}

void inserter_stereo::refine_secondary() {
  const auto g = static_cast<std::size_t>(i_pg);
  ph_sbsequenz& sec = kgs_secondary->sbs.at(g);
  // The fits only read the group; their members are not const.
  ph_pgruppe* group = const_cast<ph_pgruppe*>(pg);
  for (std::size_t j = 0; j < sec.entries.size(); ++j) {
    if (!sec.entries[j].first) continue;
    ph_sbuendel& b = sec.entries[j].second;
    const int f = static_cast<int>(j);
    try {
      if (rot_policy == srp_y) {
        anpassung_sb_pg_rot1d_newton fit;
        fit.sb = &b;
        fit.pg = group;
        // Column 1 is the y axis of the primary's frame j, so the secondary turns only about that
        // axis.
        fit.axis = column(kgs_primary->sbs.at(g).entries.at(j).second.orn, 1);
        fit.max_iter = rot_iterations;
        fit.n_extra = rot_extra;
        fit.opt();
        b.rotieren_absolut(fit.rot);
      } else if (rot_policy == srp_xyz) {
        anpassung_sb_pg_rot_newton fit;
        fit.log.stream = log;
        fit.sb = &b;
        fit.pg = group;
        fit.max_iter = rot_iterations;
        fit.n_extra = rot_extra;
        fit.opt();
        b.rotieren_absolut(fit.rot);
      }
    } catch (...) {
      rethrow_if_passed_through();
      // The later passes skip the frame; the next place_secondary can define it again.
      sec.set_defd(j, false);
      continue;
    }
    if (zoom_policy == szp_separate) {
      try {
        anpassung_sb_pg_zoom z(sb_ref{kgs_secondary, i_pg, f}, pg);
        z.opt();
        kgs_secondary->set_zoom(f, z.zoom);
      } catch (...) {
        // A failed zoom fit keeps the frame and the zoom it had.
        rethrow_if_passed_through();
      }
    }
    try {
      // The position comes last because it depends on the orientation just fitted.
      const vec3 q = stereo_secondary_position({kgs_primary, i_pg, f}, {kgs_secondary, i_pg, f});
      b.translatieren_absolut(q);
      b.status = CALCULATED;
    } catch (...) {
      rethrow_if_passed_through();
      ph_warn_one_time<could_not_calc_secondary_frame>();
    }
  }
}

double inserter_stereo::dev(double s) {
  try {
    // Scaling from offset_base keeps the factors from piling up: a base of 6.5 gives 13 at s = 2
    // and then 3.25 at s = 0.5. Outside mode 1 the offsets stay as they are.
    if (mode == 1)
      for (std::size_t j = 0; j < kgs_secondary->kg.size(); ++j)
        set_stereo_offset(kgs_secondary->kg[j], offset_base.at(j) * s);
    scale = s;
    place_secondary();
    // Moving a frame changes the directions to the points its rotation was fitted to, hence the
    // repetition.
    for (int pass = 0; pass < 3; ++pass) {
      refine_secondary();
      check_if_cancelled();
    }
    const ph_sbsequenz& sec = kgs_secondary->sbs.at(static_cast<std::size_t>(i_pg));
    // Infinity never passes the scan's strict comparison, so a scale that loses every frame cannot
    // win.
    if (sec.defined.empty()) return infinity;
    return dev_sbs_pg(sec, *pg);
  } catch (...) {
    rethrow_if_passed_through();
    return infinity;
  }
}

void inserter_stereo::opt_interocular(int m) {
  std::ostream* os = log.stream();
  if (os != nullptr) step_banner(*os, "inserter_stereo::opt_interocular()");
  mode = m;
  scale_found = false;
  stereo_search::message_parts parts(logger);
  parts.text(" [optimizing interocular ");
  const int progress = parts.progress();

  offset_base.clear();
  for (const ph_kgeometrie& g : kgs_secondary->kg) offset_base.push_back(stereo_offset_of(g));
  logger->insert_pg(i_pg, *pg, pgi);

  // Every offset zero: every scale places the secondary alike, so none can be read.
  if (!any_stereo_offset(*kgs_secondary)) {
    stereo_search::line(os, "no stereo offset: the interocular scale is not searched");
    dev(1.0);
    return;
  }
  stereo_search::line(os, "Exponentielle Abtastung");
  const std::function<double(double)> cost = [this](double s) { return dev(s); };
  const stereo_search::scan_result best =
      stereo_search::scan(1.0, true, cost, [&](int i, double, double) { parts.set(progress, i); });
  if (!best.found) {
    stereo_search::line(os, "no finite deviation in the scan: interocular scale 1");
    // In mode 1 the scan ended at about -33.3 times the base offsets; this evaluation restores
    // them.
    dev(1.0);
    return;
  }
  stereo_search::line(os, "Fibonacci-Optimierung");
  stereo_search::refine(1.0, best, cost, [&](int k, double x, double d) {
    stereo_search::line(os, "scale: ", x, ", d: ", d);
    parts.set(progress, k + stereo_search::fibonacci_progress_offset);
  });
  // Set only here, so cancellation during the search leaves it false.
  scale_found = true;
}

}  // namespace ph
