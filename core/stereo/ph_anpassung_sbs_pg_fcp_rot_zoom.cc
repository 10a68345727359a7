/*
 * Finds the zoom of a camera on a fixed position by solving its frames at trial zooms and
 * comparing the bundle of directions with known 3-D points. evaluate is the common step of the
 * coarse scan and the refinement: set the zoom, solve the rotations, build the bundle, measure its
 * cost and record it. Trials share the solver's members and overwrite one another, so what remains
 * after the search belongs to the last trial, and opt solves once more at the chosen zoom.
 */
#include "core/stereo/ph_anpassung_sbs_pg_fcp_rot_zoom.h"

#include <cmath>
#include <ostream>

#include "core/adjust/ph_anpassung_sb_pg.h"
#include "util/kiv_report.h"

namespace ph {

no_rootframe_fcp::~no_rootframe_fcp() = default;

namespace {

constexpr double kZoomFirst = 0.1;
const double kZoomLogRatio = std::log(100.0);  // the scan ends at 10
constexpr const char* kOptTitle = "anpassung_sbs_pg_fcp_rot_zoom::opt()";

}  // namespace

anpassung_sbs_pg_fcp_rot_zoom::anpassung_sbs_pg_fcp_rot_zoom(
    const ph_kgsequenz& k, const ph_pgruppe* group, int i, const pginfo* weights, int ft,
    logger_base* lg, const logstream& ls)
    : logger(lg), log(ls), kgs(k), i_pg(i), pge(weights), pg(group), n_ft(ft) {
  fcp_unlink_copy(kgs);
}

void anpassung_sbs_pg_fcp_rot_zoom::init() {
  fcp_zoom_root(*this, "anpassung_sbs_pg_fcp_rot_zoom::init(...)");
}

void anpassung_sbs_pg_fcp_rot_zoom::init_zoom(double z) { fcp_init_zoom(*this, z); }

bool anpassung_sbs_pg_fcp_rot_zoom::opt_rot() { return fcp_opt_rot(*this, kOptTitle); }

void anpassung_sbs_pg_fcp_rot_zoom::insert_class(unsigned long key) {
  fcp_insert_zoom_class(*this, key);
}

// The weights start from zero on every build: summed over all trials they would grow with the
// number of evaluations, and the costs of later zooms would not compare with earlier ones.
void anpassung_sbs_pg_fcp_rot_zoom::build_hedgehog(ph_kgsequenz& h) {
  w_hedgehog.clear();
  fcp_build_hedgehog(*this, h);
}

double anpassung_sbs_pg_fcp_rot_zoom::dev_hedgehog(const ph_kgsequenz& h, const ph_pgruppe& group,
                                                   double z) {
  // Takes the one bundle of the hedgehog sequence, which must have been filled by build_hedgehog;
  // at throws on an empty one.
  ph_sbuendel b = h.sbs.at(0).entries.at(0).second;
  ph_anpassung_sb_pg fit;
  // The pose fit works on copies and changes neither argument.
  fit.init(b, const_cast<ph_pgruppe&>(group));
  // An infinite cost keeps a zoom without a pose from being taken for a good one.
  if (!fit.opt()) return INFINITY;
  b.transformieren_absolut(fit.trf);
  wichten(b, group);
  return dev(b, group) * z * z;
}

igl3 anpassung_sbs_pg_fcp_rot_zoom::opt_pose(const ph_kgsequenz& h) {
  ph_sbuendel b = h.sbs.at(0).entries.at(0).second;
  ph_anpassung_sb_pg fit;
  fit.init(b, const_cast<ph_pgruppe&>(*pg));
  fit.opt();
  return fit.trf;
}

double anpassung_sbs_pg_fcp_rot_zoom::evaluate(double z, std::vector<zoom_dev>& records) {
  init_zoom(z);
  opt_rot();
  ph_kgsequenz h;
  build_hedgehog(h);
  const double d = dev_hedgehog(h, *pg, z);
  records.push_back({z, d});
  return d;
}

double anpassung_sbs_pg_fcp_rot_zoom::fib_func::operator()(double z) const {
  // The functor holds a pointer, so copies of it made by the search still record into the same
  // solver.
  return solver->evaluate(z, solver->zoom_dev_fibonacci);
}

void anpassung_sbs_pg_fcp_rot_zoom::opt() {
  if (std::ostream* os = log.stream()) step_banner(*os, kOptTitle);
  fcp_progress progress(logger);
  for (int i = 0; i < kFcpScanSamples; ++i) {
    progress.attempt(i + 1);
    evaluate(fcp_scan_zoom(kZoomFirst, kZoomLogRatio, i), zoom_dev_brute_force);
  }
  double z = 1.0;
  const int b = fcp_best_local_minimum(zoom_dev_brute_force);
  // The samples on either side of the minimum bound the refinement, so b needs a neighbour both
  // below and above.
  if (b >= 0) {
    z = fcp_refine(fib_func{this}, fcp_scan_zoom(kZoomFirst, kZoomLogRatio, b - 1),
                   fcp_scan_zoom(kZoomFirst, kZoomLogRatio, b + 1), progress);
  } else {
    // With no local minimum, for example when the cost falls all the way to one end of the range,
    // the best single sample is used unrefined.
    const int best = fcp_best_sample(zoom_dev_brute_force, kFcpScanSamples - 1);
    if (best < 0) {
      // No trial gave a finite cost: nothing to refine and no frame to trust.
      kiv::report(LOG_ERR, "anpassung_sbs_pg_fcp_rot_zoom::opt(): no zoom with a finite "
                           "deviation, the frames stay undefined");
      init_zoom(1.0);
      trf = igl3::identity();
      return;
    }
    z = zoom_dev_brute_force[static_cast<std::size_t>(best)].zoom;
  }
  // Restores frames, weights and directions for the chosen zoom before the pose is read from them;
  // without this, trf would describe the last trial.
  init_zoom(z);
  opt_rot();
  ph_kgsequenz h;
  build_hedgehog(h);
  trf = opt_pose(h);
  std::ostream* os = log.stream();
  if (os != nullptr && *os) out_tab_zoom_dev(*os) << '\n';
}

std::ostream& anpassung_sbs_pg_fcp_rot_zoom::out_tab_zoom_dev(std::ostream& os) const {
  return fcp_out_tab_zoom_dev(os, zoom_dev_brute_force, zoom_dev_fibonacci);
}

std::ostream& anpassung_sbs_pg_fcp_rot_zoom::out_tab_w_hedgehog(std::ostream& os) const {
  return fcp_out_tab_w_hedgehog(os, pg_hedgehog, w_hedgehog);
}

}  // namespace ph
