/*
 * Solves zoom and rotations of a camera on a fixed position by trying zooms and comparing the
 * costs of complete rotation solves. init() must come first, as it finds the root frame and the
 * classes that each trial starts from. A trial resets the working state, grows and refines the
 * hedgehog, and records its cost; opt() runs the scan, then refines around its best sample or
 * solves once more.
 */
#include "core/stereo/ph_inserter_fcp_zoom.h"

#include <cmath>
#include <ostream>

#include "numerics/num_random.h"
#include "util/kiv_report.h"

namespace ph {

namespace {

// Tied to the ratio below: 10 / 0.17 equals 1 / 0.017, about 58.8. Changing one alone moves the
// end of the scan.
constexpr double kZoomFirst = 0.17;
const double kZoomLogRatio = std::log(1 / 0.017);  // the scan ends at 10
constexpr std::int64_t kSeed = 1103;
constexpr const char* kOptTitle = "inserter_fcp_zoom::opt()";

// Each trial restarts the generator, so random draws do not make the costs of two zooms
// incomparable.
void reseed() { num::thread_random().seed(kSeed); }

}  // namespace

double dev_zoom(const ph_kgsequenz& kgs, int i_pg, const ph_pgruppe& pg) {
  const ph_sbsequenz& q = kgs.sbs.at(static_cast<std::size_t>(i_pg));
  double d = 0;
  for (const unsigned long f : q.defined) {
    const double z = kgs.kg.at(f).zoom;
    // Scales each deviation by the square of the frame's own zoom, which may differ from the
    // trial's: 0.5 at zoom 2 counts as 2.
    d += z * z * dev(q.entries.at(f).second, pg);
  }
  return d;
}

inserter_fcp_zoom::inserter_fcp_zoom(const ph_kgsequenz& k, int i, const pginfo* weights, int ft,
                                     logger_base* lg, const logstream& ls)
    : logger(lg), log(ls), kgs(k), i_pg(i), pge(weights), n_ft(ft) {
  // Works on the solver's own copy, so the caller's link flags are untouched.
  fcp_unlink_copy(kgs);
}

void inserter_fcp_zoom::init() { fcp_zoom_root(*this, "inserter_fcp_zoom::init(...)"); }

void inserter_fcp_zoom::init_zoom(double z) { fcp_init_zoom(*this, z); }

bool inserter_fcp_zoom::opt_rot() { return fcp_opt_rot(*this, kOptTitle); }

void inserter_fcp_zoom::insert_class(unsigned long key) {
  check_if_cancelled();
  fcp_insert_zoom_class(*this, key);
}

void inserter_fcp_zoom::build_hedgehog(ph_kgsequenz& h) { fcp_build_hedgehog(*this, h); }

double inserter_fcp_zoom::evaluate(double z, std::vector<zoom_dev>& records) {
  reseed();
  init_zoom(z);
  opt_rot();
  const double d = dev_zoom(kgs, i_pg, pg_hedgehog);
  records.push_back({z, d});
  return d;
}

double inserter_fcp_zoom::fib_func::operator()(double z) const {
  // Uses a separate list, so an index into the scan's list remains its sample number.
  return solver->evaluate(z, solver->zoom_dev_fibonacci);
}

void inserter_fcp_zoom::opt() {
  std::ostream* os = log.stream();
  if (os != nullptr) step_banner(*os, kOptTitle);
  fcp_progress progress(logger);
  for (int i = 0; i < kFcpScanSamples; ++i) {
    progress.attempt(i + 1);
    const double z = fcp_scan_zoom(kZoomFirst, kZoomLogRatio, i);
    const double d = evaluate(z, zoom_dev_brute_force);
    if (os != nullptr) {
      *os << "zoom/dev: " << z << ", " << d;
      if (*os) *os << '\n';
    }
  }
  // Leaving out the last sample keeps b at 68 or less, so the upper bracket end b + 1 stays within
  // the scan.
  const int b = fcp_best_sample(zoom_dev_brute_force, kFcpScanSamples - 1);
  if (b < 0) {
    // No trial gave a finite cost: nothing to refine and no frame to trust.
    kiv::report(LOG_ERR, "inserter_fcp_zoom::opt(): no zoom with a finite deviation, the "
                         "frames stay undefined");
    // Resets the frames to undefined, so the last trial's rotations are not left as a result.
    init_zoom(1.0);
    return;
  }
  // True exactly when the scan has a local minimum somewhere; costs that only fall or only rise go
  // on to the single solve below.
  if (fcp_best_sample_with_minimum(zoom_dev_brute_force) == b) {
    fcp_refine(fib_func{this}, fcp_scan_zoom(kZoomFirst, kZoomLogRatio, b - 1),
               fcp_scan_zoom(kZoomFirst, kZoomLogRatio, b + 1), progress);
    if (os != nullptr && *os) out_tab_zoom_dev(*os) << '\n';
    return;
  }
  double m = INFINITY;
  for (const ph_kgeometrie& g : kgs.kg) m = std::min(m, g.zoom);
  reseed();
  init_zoom(zoom_dev_brute_force[static_cast<std::size_t>(b)].zoom / m);
  opt_rot();
}

std::ostream& inserter_fcp_zoom::out_tab_zoom_dev(std::ostream& os) const {
  return fcp_out_tab_zoom_dev(os, zoom_dev_brute_force, zoom_dev_fibonacci);
}

std::ostream& inserter_fcp_zoom::out_tab_w_hedgehog(std::ostream& os) const {
  return fcp_out_tab_w_hedgehog(os, pg_hedgehog, w_hedgehog);
}

}  // namespace ph
