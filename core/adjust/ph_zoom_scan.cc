/*
 * Searches for a frame's zoom by fitting its pose at trial values. opt_local and opt_global just
 * choose the bounds and counts of two geometric grids; scan runs both through best_of, which hands
 * opt_mthread one value at a time. A value without a usable fit carries an infinite deviation and
 * so loses to every finite one. kgs and pg must be set before a search starts.
 */
#include "core/adjust/ph_zoom_scan.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "core/adjust/ph_anpassung_sb_pg.h"
#include "numerics/num_random.h"
#include "numerics/num_search_1d.h"

namespace ph {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

ph_anpassung_sb_pg_trans_rot_zoom::result_type ph_anpassung_sb_pg_trans_rot_zoom::opt_mthread(
    int index, double z) {
  result_type r{kInf, igl3::identity(), z, index};
  ph_sbuendel local;
  {
    // The lock spans both setting the zoom and copying the bundle, so the copy belongs to this z;
    // the longer fit then runs on the copy without holding it.
    sth::scoped_lock lock(mtx);
    try {
      kgs->set_zoom(i_frame, z);
      local = kgs->sbs.at(static_cast<std::size_t>(i_sbs))
                  .entries.at(static_cast<std::size_t>(i_frame))
                  .second;
    } catch (...) {
      rethrow_if_passed_through();  // the fit goes on with what was copied
    }
  }
  num::thread_random().seed(kSeed);
  try {
    ph_anpassung_sb_pg fit;
    fit.init(local, *pg);
    fit.opt();
    r.dev = z * z * fit.dev;
    r.trf = fit.trf;
  } catch (...) {
    rethrow_if_passed_through();
    r.dev = kInf;
  }
  return r;
}

ph_anpassung_sb_pg_trans_rot_zoom::result_type ph_anpassung_sb_pg_trans_rot_zoom::best_of(
    const std::vector<double>& zooms) {
  result_type best{kInf, igl3::identity(), 1.0, 0};
  for (std::size_t i = 0; i < zooms.size(); ++i) {
    const result_type r = opt_mthread(static_cast<int>(i), zooms[i]);
    // The strict comparison keeps the first of equal values and lets neither NaN nor infinity win.
    if (r.dev < best.dev) best = r;
  }
  return best;
}

// First grid: n_first values first_lo * exp(i ln(ratio) / steps_first); second grid: the
// n_second values strictly between the first grid's neighbours of its best, in steps_second
// equal ratios.
void ph_anpassung_sb_pg_trans_rot_zoom::scan(double first_lo, double ratio, int n_first,
                                             int steps_first, int n_second, int steps_second) {
  std::vector<double> grid;
  for (int i = 0; i < n_first; ++i)
    grid.push_back(first_lo * std::exp(i * std::log(ratio) / steps_first));
  const result_type first = best_of(grid);
  if (first.dev == kInf) ph_throw_one_time<could_not_calc_zoom>();
  // If the best value lies at an end of the first grid, this range reaches one step past that end.
  const double lo = first.zoom * std::exp(-std::log(ratio) / steps_first);
  const double hi = first.zoom * std::exp(std::log(ratio) / steps_first);
  grid.clear();
  for (int j = 1; j <= n_second; ++j)
    grid.push_back(lo * std::exp(j * std::log(hi / lo) / steps_second));
  const result_type second = best_of(grid);
  if (second.dev == kInf) ph_throw_one_time<could_not_calc_zoom>();
  // The members are written after both grids have succeeded, so a throw above leaves the earlier
  // result in place.
  trf = second.trf;
  zoom = second.zoom;
  dev = second.dev;
  dev_fit = dev / (zoom * zoom);
}

void ph_anpassung_sb_pg_trans_rot_zoom::opt_local(double z0) {
  // For z0 = 1 the first grid runs from 0.909 to 1.1 in 15 steps of about 1.3 percent, the second
  // in steps of about 0.17 percent. With 15 steps the first winner falls midway between the second
  // grid's values 7 and 8, so it is not fitted twice.
  const double a = z0 / 1.1;
  scan(a, (1.1 * z0) / a, 16, 15, 14, 15);
}

void ph_anpassung_sb_pg_trans_rot_zoom::opt_global() {
  scan(0.1666667, 35.999992800001436, 42, 41, 30, 31);
}

double ph_anpassung_sb_pg_trans_rot_zoom::opt_func::operator()(double z) const {
  const result_type r = scan->opt_mthread(0, z);
  if (r.dev < scan->dev) {
    scan->trf = r.trf;
    scan->zoom = r.zoom;
    scan->dev = r.dev;
    scan->dev_fit = r.dev / (r.zoom * r.zoom);
  }
  return r.dev;
}

void ph_anpassung_sb_pg_trans_rot_zoom::opt_ft(double z) {
  std::cout << "ph_anpassung_sb_pg_trans_rot_zoom::opt_ft(" << z << ")" << std::endl;
  num::fibonacci<double, opt_func> search;
  search.init(opt_func{this}, 8, z / 1.05, z * 1.05);
  while (search.iterieren()) {
  }
}

}  // namespace ph
