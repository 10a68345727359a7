// The per-camera post filters: after a point group is calculated, the path of one camera is
// smoothed over every run of consecutive defined frames (intervals of three frames or more;
// shorter ones stay as they are) with the path filters (mode 1 Gauss, 2 Fourier, 3 Fourier
// low-pass plus Gauss on the residual; the cutoff is the filter's width or strength).
//   ph::postfilter: the positions of one camera in one group, each moved bundle's rotation
//     refitted by the rotation consistency check;
//   ph::postfilter_stereo: the pivot path of a stereo pair, both cameras moved by the pivot's
//     change so that the pair keeps its geometry, then the pair's rotation check;
//   ph::postfilter_zoom: the zoom of one camera.
// A cutoff of 1.0 or less, or a mode outside 1..3, changes nothing. A filter error is told
// to the logger and ends apply, the intervals already done keeping their new values. The
// cancel flag is tested once per frame. Moving a bundle still linked to its group raises
// ph_sb_is_linked_to_pg.
#ifndef MRV_CORE_FILTER_PH_POSTFILTER_H
#define MRV_CORE_FILTER_PH_POSTFILTER_H

#include <cstdint>

#include "core/constraints/ph_constraint_info.h"
#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/objects/ph_pgruppe.h"
#include "core/pginfo/ph_pginfo.h"
#include "util/kiv_set_interval.h"

namespace ph {

class postfilter {
 public:
  postfilter(logger_base* logger, const logstream& log, std::int32_t i_pg, bool is_cpg,
             ph_kgsequenz* kgs, const constraint_info* ci, ph_pgruppe* pg, const pginfo* pgi)
      : logger(logger), log(log), i_pg(i_pg), is_cpg(is_cpg), kgs(kgs), ci(ci), pg(pg), pgi(pgi) {}

  // std::out_of_range for an i_pg outside the camera, before anything changes.
  void apply(std::int32_t mode, double cutoff);
  // The defined frames of bundle sequence i_pg, and their line on the log stream.
  void set_defd();

  logger_base* logger;
  logstream log;
  std::int32_t i_pg;
  bool is_cpg;  // the camera point group: positions projected onto the position constraint
  ph_kgsequenz* kgs;
  const constraint_info* ci;
  ph_pgruppe* pg;
  const pginfo* pgi;
  kiv::set_interval<int> defd;
};

class postfilter_stereo {
 public:
  postfilter_stereo(logger_base* logger, const logstream& log, std::int32_t i_pg, bool is_cpg,
                    ph_kgsequenz* kgs_primary, ph_kgsequenz* kgs_secondary,
                    const constraint_info* ci, ph_pgruppe* pg, const pginfo* pgi)
      : logger(logger), log(log), i_pg(i_pg), is_cpg(is_cpg), kgs_primary(kgs_primary),
        kgs_secondary(kgs_secondary), ci(ci), pg(pg), pgi(pgi) {}

  // std::out_of_range for an i_pg outside either camera, before anything changes.
  void apply(std::int32_t mode, double cutoff);
  // The primary's defined frames of bundle sequence i_pg, and their line.
  void set_defd();

  logger_base* logger;
  logstream log;
  std::int32_t i_pg;
  bool is_cpg;
  ph_kgsequenz* kgs_primary;
  ph_kgsequenz* kgs_secondary;
  const constraint_info* ci;  // its position constraint holds the pivot path
  ph_pgruppe* pg;
  const pginfo* pgi;
  kiv::set_interval<int> defd;
};

class postfilter_zoom {
 public:
  postfilter_zoom(logger_base* logger, const logstream& log) : logger(logger), log(log) {}

  void set(ph_kgsequenz* k, ph_pgruppe* g) {
    kgs = k;
    pg = g;
  }
  void apply(std::int32_t mode, double cutoff);
  // The frames with a defined, finite zoom, and their line.
  void set_zoom_defd();

  logger_base* logger;
  logstream log;
  ph_kgsequenz* kgs = nullptr;
  ph_pgruppe* pg = nullptr;  // held; apply reads only the camera
  kiv::set_interval<int> zoom_defd;
};

}  // namespace ph

#endif
