// ph::anpassung_sbs_pg_fcp_rot_zoom: one zooming camera on a fixed position against a point
// group whose points are known in 3-D. For a trial zoom the frames are solved as a hedgehog
// (ph_fcp_hedgehog.h), each inserted frame by a zoom estimate and a rotation-only fit; the
// hedgehog bundle is then fitted by a pose fit to the group, and its deviation times the
// square of the zoom is the trial's cost. The zoom is scanned over 70 values from 0.1 to 10
// and refined by a Fibonacci search of 17 evaluations; the final zoom is evaluated once more
// and its state (kgs, trf) is the result. 88 solves in all.
//
// Calling order: init, opt, read kgs and trf. The fits draw from the thread's num::random;
// the solver does not reseed it.
#ifndef MRV_CORE_STEREO_PH_ANPASSUNG_SBS_PG_FCP_ROT_ZOOM_H
#define MRV_CORE_STEREO_PH_ANPASSUNG_SBS_PG_FCP_ROT_ZOOM_H

#include <iosfwd>
#include <map>
#include <vector>

#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/stereo/ph_fcp_hedgehog.h"
#include "core/stereo/ph_fcp_zoom_scan.h"
#include "core/stereo/ph_fcp_zoom_trial.h"

namespace ph {

class anpassung_sbs_pg_fcp_rot_zoom {
 public:
  using result = fcp_result;
  using zoom_dev = fcp_zoom_dev;
  // One evaluation of a zoom for the Fibonacci search, recorded in zoom_dev_fibonacci.
  struct fib_func {
    anpassung_sbs_pg_fcp_rot_zoom* solver = nullptr;
    double operator()(double z) const;
  };

  // pg and the point weights of pgi_weights (the driver's info of the group) must outlive
  // the solver.
  anpassung_sbs_pg_fcp_rot_zoom(const ph_kgsequenz& kgs, const ph_pgruppe* pg, int i_pg,
                                const pginfo* pgi_weights, int n_ft, logger_base* logger,
                                const logstream& log);

  // The root frame; ph::no_rootframe_fcp without one, std::out_of_range for a point group
  // outside the sequence.
  void init();
  // The zoom search; the result is left in kgs (frames, zooms) and trf. Without any finite
  // cost the frames end undefined at zoom 1 and trf is the identity.
  void opt();
  std::ostream& out_tab_zoom_dev(std::ostream& os) const;
  std::ostream& out_tab_w_hedgehog(std::ostream& os) const;

  // ---- The steps of one trial ------------------------------------------------------------
  void init_zoom(double z);
  bool opt_rot();
  void insert_class(unsigned long key);
  void build_hedgehog(ph_kgsequenz& h);
  // D(hedgehog bundle posed on pg, pg) z^2; +infinity when the pose fit fails.
  double dev_hedgehog(const ph_kgsequenz& h, const ph_pgruppe& group, double z);
  // The pose fit's pose of the hedgehog bundle, successful or not.
  igl3 opt_pose(const ph_kgsequenz& h);
  // init_zoom, opt_rot, a hedgehog and its cost, appended to `records`.
  double evaluate(double z, std::vector<zoom_dev>& records);

  logger_base* logger;
  logstream log;
  ph_kgsequenz kgs;
  int i_pg;
  const pginfo* pge;
  pginfo pgi;
  ph_pgruppe pg_hedgehog;
  const ph_pgruppe* pg;
  int i_sb_root = 0;
  double zoom = 1.0;
  int n_ft;
  std::vector<double> w_hedgehog;
  quotspace<unsigned long, int> qs;
  incremental_bitfilter ibf;
  std::map<int, result> results;
  igl3 trf = igl3::identity();
  std::vector<zoom_dev> zoom_dev_brute_force;
  std::vector<zoom_dev> zoom_dev_fibonacci;
};

}  // namespace ph

#endif
