// ph::inserter_fcp_zoom: one zooming camera on a fixed position for a point group that has no
// 3-D points yet, seen only from fixed positions. The frames are solved as a hedgehog at each
// trial zoom (ph_fcp_zoom_trial.h) and a trial costs the frames' own deviation from the
// directions, each frame's weighted by its zoom squared (ph::dev_zoom). The zoom is scanned
// over 70 values from 0.17 to 10 and, when the scan shows a local minimum, refined around the
// best sample by a Fibonacci search of 17 evaluations whose last evaluation is the result;
// otherwise the camera is solved once more at the best zoom over the smallest frame zoom.
// The thread's num::random is reseeded to 1103 before every solve, so each trial repeats
// whatever ran before it.
#ifndef MRV_CORE_STEREO_PH_INSERTER_FCP_ZOOM_H
#define MRV_CORE_STEREO_PH_INSERTER_FCP_ZOOM_H

#include <iosfwd>
#include <map>
#include <vector>

#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/stereo/ph_fcp_hedgehog.h"
#include "core/stereo/ph_fcp_zoom_scan.h"
#include "core/stereo/ph_fcp_zoom_trial.h"

namespace ph {

// Sum over the defined frames of bundle sequence i_pg of z_f^2 D(bundle f, pg); 0 without a
// defined frame, std::out_of_range for a point group outside the sequence.
double dev_zoom(const ph_kgsequenz& kgs, int i_pg, const ph_pgruppe& pg);

class inserter_fcp_zoom {
 public:
  using result = fcp_result;
  using zoom_dev = fcp_zoom_dev;
  // One evaluation of a zoom for the Fibonacci search, recorded in zoom_dev_fibonacci.
  struct fib_func {
    inserter_fcp_zoom* solver = nullptr;
    double operator()(double z) const;
  };

  // The point weights of pgi_weights (the driver's info of the group) must outlive the
  // inserter.
  inserter_fcp_zoom(const ph_kgsequenz& kgs, int i_pg, const pginfo* pgi_weights, int n_ft,
                    logger_base* logger, const logstream& log);

  // The root frame; ph::no_rootframe_fcp without one.
  void init();
  // The zoom search; the result is the state of the last solve in kgs. Without any finite
  // cost every frame ends undefined at zoom 1 and no frame has status 4.
  void opt();
  // The hedgehog of the last solve into h.
  void build_hedgehog(ph_kgsequenz& h);
  std::ostream& out_tab_zoom_dev(std::ostream& os) const;
  std::ostream& out_tab_w_hedgehog(std::ostream& os) const;

  // ---- The steps of one trial ------------------------------------------------------------
  void init_zoom(double z);
  bool opt_rot();
  // ph::cancelled once the job is to stop.
  void insert_class(unsigned long key);
  // Reseed, init_zoom, opt_rot, dev_zoom, appended to `records`.
  double evaluate(double z, std::vector<zoom_dev>& records);

  logger_base* logger;
  logstream log;
  ph_kgsequenz kgs;
  int i_pg;
  const pginfo* pge;
  pginfo pgi;
  ph_pgruppe pg_hedgehog;
  int i_sb_root = 0;
  double zoom = 1.0;
  int n_ft;
  std::vector<double> w_hedgehog;
  quotspace<unsigned long, int> qs;
  incremental_bitfilter ibf;
  std::map<int, result> results;
  std::vector<zoom_dev> zoom_dev_brute_force;
  std::vector<zoom_dev> zoom_dev_fibonacci;
};

}  // namespace ph

#endif
