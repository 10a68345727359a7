// ph::interpolate: fills the camera path of one camera's undefined frames in one point group
// after the group's first calculation. Positions follow polynomial segments between the runs
// of defined frames and, before the first and after the last run, a parabola that meets the
// run with its end slope and comes to rest one frame past the path; in the camera point group
// they are projected onto the camera's position constraint. Orientations are sign-aligned
// quaternion blends. A camera held on a fixed position first has its undefined frames that see
// three points resected. Every filled frame's rotation is then checked against its rays; frames
// that pass become defined and the remaining frames are filled again from the larger set.
// Frames filled but not accepted keep their status (INTERPOLATED or EXTRAPOLATED) undefined:
// the caller defines them.
#ifndef MRV_CORE_FILTER_PH_INTERPOLATE_H
#define MRV_CORE_FILTER_PH_INTERPOLATE_H

#include "core/constraints/ph_constraint_info.h"
#include "core/filter/ph_defd_set.h"
#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/objects/ph_pgruppe.h"
#include "core/pginfo/ph_pginfo.h"

namespace ph {

class interpolate {
 public:
  interpolate(logger_base& logger, const logstream& log, ph_kgsequenz& kgs, ph_pgruppe& pg,
              const pginfo& pgi, int i_pg, bool is_cpg, const constraint_info& ci)
      : logger(&logger), log(log), kgs(&kgs), pg(&pg), pgi(&pgi), i_pg(i_pg), is_cpg(is_cpg),
        ci(&ci) {}

  // Fills and checks the undefined frames. std::out_of_range for an i_pg outside the camera.
  void run();

  // ---- The passes ---------------------------------------------------------------------------
  void fill_pos_defd_set();
  void interpolate_positions();
  void interpolate_rotations();
  void resect_fcp_frames();
  void check_frames();
  void check_frame(int frame);

  logger_base* logger;
  logstream log;
  ph_kgsequenz* kgs;
  ph_pgruppe* pg;
  const pginfo* pgi;  // held for the caller; the passes do not read it
  int i_pg;
  bool is_cpg;
  const constraint_info* ci;
  pos_defd_set defd_set;

 private:
  ph_sbsequenz& sbs();
  void report(int frame);
};

}  // namespace ph

#endif
