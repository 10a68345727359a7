// ph::ph_anpassung_sb_pg_trans_rot_zoom: the zoom of one frame of a camera sequence together
// with its pose. Each zoom value of a grid is set on the frame, the frame's bundle copied and
// fitted with ph_anpassung_sb_pg after reseeding the thread's generator (so every value sees
// the same draws); the value with the smallest zoom^2-scaled deviation wins, and a finer grid
// between its neighbours follows. The grids are evaluated one after another on the calling
// thread, in grid order. A grid without a usable value throws ph::could_not_calc_zoom. The
// frame's zoom is left at the last value evaluated: the caller sets the chosen one.
#ifndef MRV_CORE_ADJUST_PH_ZOOM_SCAN_H
#define MRV_CORE_ADJUST_PH_ZOOM_SCAN_H

#include <vector>

#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_pgruppe.h"
#include "sth/sth_mutex.h"

namespace ph {

class ph_anpassung_sb_pg_trans_rot_zoom {
 public:
  struct result_type {
    double dev;
    igl3 trf;
    double zoom;
    int index;
  };

  // The deviation of the pose fit at zoom z, for the one-dimensional searches; keeps the best
  // record in the scan.
  struct opt_func {
    ph_anpassung_sb_pg_trans_rot_zoom* scan = nullptr;
    double operator()(double z) const;
  };

  static constexpr unsigned kSeed = 9233567;

  // One zoom value; safe to call from several threads at once.
  result_type opt_mthread(int index, double zoom);
  void opt_local(double z0);
  void opt_global();
  // Fibonacci search of 8 steps on [z / 1.05, 1.05 z]; nothing in the system calls it.
  void opt_ft(double z);

  ph_kgsequenz* kgs = nullptr;
  int i_sbs = 0;
  int i_frame = 0;
  ph_pgruppe* pg = nullptr;
  igl3 trf = igl3::identity();
  double zoom = 1.0;
  double dev = 0;
  double dev_fit = 0;
  sth::mutex<true> mtx;

 private:
  // Evaluates the values in order and returns the first smallest; dev +infinity when none.
  result_type best_of(const std::vector<double>& zooms);
  void scan(double first_lo, double ratio, int n_first, int steps_first, int n_second,
            int steps_second);
};

}  // namespace ph

#endif
