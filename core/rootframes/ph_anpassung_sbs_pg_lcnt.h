// The frames of a camera whose whole position path is prescribed (every position channel
// locked to a reference path): only the orientations (and a zoom being solved) are left.
// ph::anpassung_sbs_pg_lcnt_ge_2p turns the frames class by class onto the known points of a
// group, as long as a class sees at least two of them; ph::anpassung_sbs_pg_lcnt_ge_1p
// starts from a single known point p0: two frames that see it from directions as near to
// perpendicular as possible are turned onto it, the free roll of the first about that line
// is scanned over 72 angles, the second is rolled by the coplanarity of the two bundles
// (ph::dist_sb_sb_1p_func), the points are triangulated and the rest turned as above; the
// roll of least deviation is kept. Both change the sequence, the group and its information
// in place.
#ifndef MRV_CORE_ROOTFRAMES_PH_ANPASSUNG_SBS_PG_LCNT_H
#define MRV_CORE_ROOTFRAMES_PH_ANPASSUNG_SBS_PG_LCNT_H

#include <map>

#include "core/constraints/ph_constraint_info.h"
#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/objects/ph_pgruppe.h"
#include "core/pginfo/ph_pginfo.h"
#include "core/rootframes/ph_equiclass_scan.h"

namespace ph {

class anpassung_sbs_pg_lcnt_ge_2p {
 public:
  anpassung_sbs_pg_lcnt_ge_2p(ph_kgsequenz& kgs, ph_pgruppe& pg, int i_pg, pginfo& pgi,
                              logger_base& logger, const logstream& log, bool log_flag);

  // Every frame of every class that sees at least two known points, largest first.
  void opt();
  // The untreated frames of the class: zoom (for a zoom sequence) and rotation fitted onto
  // the group, linked and CALCULATED on success; the points they see recomputed either way.
  // Whether any fit succeeded.
  bool insert_equiclass(unsigned long key);

  logger_base& logger;
  logstream log;
  bool log_flag;
  std::map<int, bool> treated;
  ph_kgsequenz& kgs;
  int i_pg;
  pginfo& pgi;
  ph_pgruppe& pg;
  quotspace<unsigned long, int> qs;
  incremental_bitfilter ibf;

 private:
  void apply_known_points();
};

// The coplanarity of frames a and b with b rolled by phi about r from orientation m_b.
class dist_sb_sb_1p_func {
 public:
  double operator()(double phi) const;

  sb_ref a;
  sb_ref b;
  mat3 m_b = mat3::identity();
  vec3 r{};
};

class anpassung_sbs_pg_lcnt_ge_1p {
 public:
  anpassung_sbs_pg_lcnt_ge_1p(ph_kgsequenz& kgs, ph_pgruppe& pg, int i_pg, pginfo& pgi,
                              const constraint_info& ci, logger_base& logger,
                              const logstream& log);

  // False when the group has no point; else the geometry scan of the best frame pair, or
  // the one-point orientation of every frame without one. ph_undefined_index when p0 has
  // no position; umath::divnull for a camera on p0.
  bool opt();
  // The 72 rolls of fa; the state of the best one (the earliest of equal deviations) stays.
  void scan_geometry(int fa, int fb);
  // fa rolled by theta, fb by coplanarity, the points triangulated, the rest turned: the
  // deviation of the whole bundle sequence.
  double dev_2p(double theta, int fa, int fb);
  // Every frame turned so that its ray to p0 points at it, INTERPOLATED. Always true.
  bool opt_1p();

  logger_base& logger;
  logstream log;
  constraint_info ci;
  ph_kgsequenz& kgs;
  int i_pg;
  pginfo& pgi;
  ph_pgruppe& pg;
  int p0 = -1;
  quotspace<unsigned long, int> qs;

 private:
  ph_sbuendel& bundle(int f);
  void define(int f, int status);
};

}  // namespace ph

#endif
