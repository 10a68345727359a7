// Mocap services of the context: the stereo partner lookups, carrying the camera point group's
// poses onto a mocap group, smoothing a mocap group against its reference cameras; and the
// convergence scan of a mocap project filmed by a stereo pair, which places the pair (primary
// at the origin, secondary at the interocular offset, both turned in towards a convergence
// distance d) at the d whose rays agree best with the points they triangulate.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/context/ph_context.h"
#include "core/filter/ph_postfilter_sync.h"
#include "core/objects/ph_sbs_stat.h"
#include "core/sync/ph_reweight.h"
#include "numerics/num_grid.h"
#include "numerics/umath_rot.h"
#include "util/kiv_report.h"

namespace {

using ph::bundle;

bool defd(const ph_kgsequenz& k, int g, int j) {
  return k.sbs.at(static_cast<std::size_t>(g)).entries.at(static_cast<std::size_t>(j)).first;
}
void mark_defd(ph_kgsequenz& k, int g, int j) {
  k.sbs.at(static_cast<std::size_t>(g)).set_defd(static_cast<unsigned long>(j), true);
}

// The secondary's position in its primary's coordinates at frame j, cm.
ph::vec3 interocular(const ph_kgsequenz& s, int j) {
  return ph::secondary_offset(s.kg.at(static_cast<std::size_t>(j)));
}

// The dynamic weights of the cameras' defined frames in mocap group g from the group's slices,
// which are built here.
void reweight_by_slices(ph::pslices& slices, ph::pg_entry& e, int g,
                        const std::vector<ph_kgsequenz*>& cams) {
  e.pgi.get_mocap_constellation(e.pg, slices);
  for (ph_kgsequenz* k : cams) {
    const ph_sbsequenz& gs = k->sbs.at(static_cast<std::size_t>(g));
    for (const unsigned long f : gs.defined)
      ph::wichten(bundle(*k, g, static_cast<int>(f)), slices.slices.at(f));
  }
}

// Grid points of the scan: 1000^(k / 24) cm.
double grid_distance(double k) { return std::pow(1000.0, k / 24); }

}  // namespace

bool ph_context::observes_mocap(const ph_kgsequenz& k, int j) const {
  for (const int g : pg_mocap)
    if (ph::observes(k, g, j)) return true;
  return false;
}

ph_kgsequenz& ph_context::get_stereo_primary(int s) {
  const ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(s));
  if (e.stereo_mode != ph::MODE_SECONDARY)
    kiv::report_line(LOG_ERR) << "ph_context::get_stereo_primary: called for non-secondary "
                                 "camera, internal error, needs fix.";
  return get_kgs(e.i_kgs_partner);
}

ph_kgsequenz& ph_context::get_stereo_secondary(int p) {
  const ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(p));
  if (e.stereo_mode != ph::MODE_PRIMARY)
    kiv::report_line(LOG_ERR) << "ph_context::get_stereo_secondary: called for non-primary "
                                 "camera, internal error, needs fix.";
  return get_kgs(e.i_kgs_partner);
}

void ph_context::prepare_mocap_pg(int g) {
  ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(g));
  const int c = i_pg_camera;
  for (std::size_t i = 0; i < kgs_entries.size(); ++i) {
    ph_kgsequenz& k = get_kgs(static_cast<int>(i));
    const ph_sbsequenz& cs = k.sbs.at(static_cast<std::size_t>(c));
    for (const unsigned long f : cs.defined) {
      const int j = static_cast<int>(f);
      const ph_sbuendel& s = bundle(k, c, j);
      ph_sbuendel& d = bundle(k, g, j);
      d.transformieren_absolut({s.orn, s.pos});
      // The pose reaches every frame; its state only a frame that sees the group's points.
      if (!ph::observes(k, g, j)) continue;
      mark_defd(k, g, j);
      d.status = s.status;
      e.pgi.add(k, g, j);
    }
  }
  e.pgi.update_points(e.pg, 2, false, 1e-7);
  unlink_all_frames(g);
  std::vector<ph_kgsequenz*> cams;
  for (std::size_t i = 0; i < kgs_entries.size(); ++i) cams.push_back(&get_kgs(static_cast<int>(i)));
  ph::pslices slices(e.pgi.num_p, e.pgi.n_samples());
  reweight_by_slices(slices, e, g, cams);
}

void ph_context::filter_mocap_pg(int g) {
  std::vector<const ph_kgsequenz*> cams;
  if (!kgs_sync_primary.empty()) {
    const int c = *kgs_sync_primary.begin();
    cams.push_back(&get_kgs(c));
    if (kgs_entries.at(static_cast<std::size_t>(c)).stereo_mode == ph::MODE_PRIMARY)
      cams.push_back(&get_stereo_secondary(c));
  } else if (!kgs_stereo_secondary.empty()) {
    const int s = *kgs_stereo_secondary.begin();
    cams.push_back(&get_stereo_primary(s));
    cams.push_back(&get_kgs(s));
  } else {
    cams.push_back(&get_kgs(0));
  }
  const ph::sample_span span = observed_span(g);
  ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(g));
  e.pgi.filter_mocap(cams, e.pg, span.first, span.end);
}

ph::sample_span ph_context::observed_span(int g) const {
  int first = std::numeric_limits<int>::max(), end = 0;
  // Every camera's sequence, by lens: the loader asks before the camera sets are built.
  for (const ph_kgsgruppe& lens : kgsgruppen) {
    for (const auto& entry : lens.kgs) {
      const ph_kgsequenz& k = entry.second;
      for (int j = 0; j < k.n_kg(); ++j) {
        if (!ph::observes(k, g, j)) continue;
        first = std::min(first, j);
        end = std::max(end, j + 1);
      }
    }
  }
  if (end == 0) return {};
  return {first, end};
}

double ph_context::convergence_deviation(double d) {
  ph_kgsequenz& p = get_kgs(*kgs_stereo_primary.begin());
  ph_kgsequenz& s = get_kgs(*kgs_stereo_secondary.begin());
  double sum = 0;
  for (const int g : pg_mocap) {
    ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(g));
    for (int j = 0; j < p.n_kg(); ++j) {
      // Turned in by the same angle in opposite directions about the y axis, then carried
      // into the primary's frame so that the primary sits at the identity.
      const ph::vec3 v = interocular(s, j);
      const double a = std::atan2(v[0] / 2, d);
      const ph::vec3 y{0, 1, 0};
      ph_sbuendel& bp = bundle(p, g, j);
      ph_sbuendel& bs = bundle(s, g, j);
      bp.translatieren_absolut(v * -0.5);
      bs.translatieren_absolut(v * 0.5);
      bp.rotieren_absolut(umath::so3_map_aaa(-a, y));
      bs.rotieren_absolut(umath::so3_map_aaa(a, y));
      const ph::mat3 ri = umath::invert(bp.orn);
      const ph::igl3 to_p{ri, -(ri * bp.pos)};
      bp.transformieren_absolut(ph::igl3::identity());
      bs.transformieren(to_p);
      e.pgi.add(p, g, j);
      e.pgi.add(s, g, j);
    }
    e.pgi.update_points(e.pg, 2, false, 1e-7);
    unlink_all_frames(g);
    ph::pslices slices(e.pgi.num_p, e.pgi.n_samples());
    reweight_by_slices(slices, e, g, {&p, &s});
    const double dev_p = ph::dev_sbs_pslices(p.sbs.at(static_cast<std::size_t>(g)), slices);
    const double dev_s = ph::dev_sbs_pslices(s.sbs.at(static_cast<std::size_t>(g)), slices);
    sum += dev_p;
    sum += dev_s;
  }
  return sum;
}

void ph_context::scan_stereo_convergence() {
  if (kgs_stereo_primary.empty() || kgs_stereo_secondary.empty()) return;
  ph_kgsequenz& p = get_kgs(*kgs_stereo_primary.begin());
  ph_kgsequenz& s = get_kgs(*kgs_stereo_secondary.begin());
  const int n = p.n_kg();

  // Parallel start: the primary at the origin, the secondary at its offset.
  for (const int g : pg_mocap) {
    ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(g));
    logger.insert_pg(g, e.pg, e.pgi);
    for (int j = 0; j < n; ++j) {
      ph_sbuendel& bp = bundle(p, g, j);
      ph_sbuendel& bs = bundle(s, g, j);
      bp.translatieren_absolut({});
      bs.translatieren_absolut(interocular(s, j));
      bp.rotieren_absolut(ph::mat3::identity());
      bs.rotieren_absolut(ph::mat3::identity());
      logger.insert_sb({&p, g, j}, ph::logger_sb_reliability_enum{0},
                       ph::logger_sb_function_enum{0});
      logger.insert_sb({&s, g, j}, ph::logger_sb_reliability_enum{0},
                       ph::logger_sb_function_enum{0});
      // Placed in every frame, calculated only where the camera sees the group's points.
      for (ph_kgsequenz* k : {&p, &s}) {
        if (!ph::observes(*k, g, j)) continue;
        mark_defd(*k, g, j);
        bundle(*k, g, j).status = ph::CALCULATED;
      }
    }
  }

  int cur = 0, total = 0;
  logger.format_msg("Scanning convergence: %i/%i", cur, total);
  logger.set_msg(total, 43);

  num::grid_analysis_1d<double, double> grid;
  grid.resize(25);
  for (int k = 0; k < 25; ++k) {
    logger.set_msg(cur, k + 1);
    const double dk = grid_distance(k);
    grid.set(k, dk, convergence_deviation(dk));
  }
  grid.done();
  // The lowest interior minimum, else the lowest sample; none (all NaN) is a range error.
  const int b = !grid.minima.empty() ? grid.i_lowest_minimum : grid.i_min;
  const std::pair<double, double>& best = grid.at(b);
  double d_best = best.first, f_best = best.second;

  // Eight equal logarithmic steps from lo to lo r; only a strictly smaller deviation replaces
  // the best. Returns the best sample's index, `keep` when none was better.
  const auto refine = [&](double lo, double r, int msg0, int keep) {
    for (int m = 0; m < 9; ++m) {
      logger.set_msg(cur, msg0 + m);
      const double x = lo * std::pow(r, m * 0.125);
      const double f = convergence_deviation(x);
      if (f < f_best) {
        f_best = f;
        d_best = x;
        keep = m;
      }
    }
    return keep;
  };
  const double lo = grid_distance(b - 1);
  const double r = grid_distance(b + 1) / lo;
  const int b1 = refine(lo, r, 26, 4);
  const double lo2 = lo * std::pow(r, (b1 - 1) * 0.125);
  refine(lo2, lo * std::pow(r, (b1 + 1) * 0.125) / lo2, 35, 4);

  for (int j = 0; j < n; ++j) {
    logger.insert_sb({&p, 0, j});
    logger.insert_sb({&s, 0, j});
  }
  convergence_deviation(d_best);
  logger.append_msg(" done. Best convergence distance: ");
  logger.append_msg(d_best);
  logger.append_msg(" cm\n");

  // Frames of the camera point group without a pose take each camera's from the first mocap
  // group that has it, where the camera sees a mocap point; every mocap group places the pair
  // alike. A mocap group's frame that the camera does not observe keeps its state.
  for (int j = 0; j < n; ++j) {
    for (ph_kgsequenz* k : {&p, &s}) {
      if (!observes_mocap(*k, j)) continue;
      int src = -1;
      for (const int g : pg_mocap)
        if (defd(*k, g, j)) {
          src = g;
          break;
        }
      if (src < 0) continue;
      const ph_sbuendel& b = bundle(*k, src, j);
      const ph::igl3 pose{b.orn, b.pos};
      for (const int h : pg_cpg_mocap) {
        if (defd(*k, h, j) || (h != i_pg_camera && !ph::observes(*k, h, j))) continue;
        ph_sbuendel& d = bundle(*k, h, j);
        d.transformieren_absolut(pose);
        mark_defd(*k, h, j);
        d.status = ph::CALCULATED;
      }
    }
  }

  settle_mocap_samples();
  logger.set_i_pg_current(pg_mocap.empty() ? 0 : *pg_mocap.begin(), false);
  for (const int g : pg_mocap) {
    ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(g));
    logger.insert_pg(g, e.pg, e.pgi);
  }
}
