// The stereo rig on a fixed camera position: two eyes on either side of one fixed point, the
// per-frame stereo offset between them, panning and tilting. ph::opt_sbs_fcp_stereo_func
// reconstructs the rig completely for one start zoom on private copies and returns its
// deviation; ph::anpassung_sbs_fcp_stereo scans the start zoom over a pool of such functions,
// one per worker thread, evaluates the best once more and writes that result back. Every
// evaluation starts from the same reset state and reseeds the thread's generator (1103), so
// the bits of a result do not depend on the worker that computed it nor on the pool's size.
#ifndef MRV_CORE_STEREO_PH_ANPASSUNG_SBS_FCP_STEREO_H
#define MRV_CORE_STEREO_PH_ANPASSUNG_SBS_FCP_STEREO_H

#include <atomic>
#include <set>
#include <vector>

#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_stereo_policies.h"
#include "core/pginfo/ph_pginfo.h"
#include "core/pginfo/ph_quotspace.h"
#include "core/rootframes/ph_equiclass_scan.h"

namespace ph {

// The cost of a symmetric toe-in phi of the start pair: A turned by -phi, B by +phi about
// (0, 1, 0), points triangulated from both into a temporary group, both bundles' deviation.
struct stereo_convergence_func {
  sb_ref a, b;
  pginfo* pgi = nullptr;
  double operator()(double phi) const;
};

// The toe-in of the start pair from a scan of 81 convergence distances, 5000 |d| down to
// |d| / 2 (20 per decade), d the start frame's interocular distance (6.5, with a warning,
// when it is 0). The first of the smallest costs wins; without a finite cost, the first.
struct stereo_convergence {
  stereo_convergence(const sb_ref& a, const sb_ref& b, const pginfo& pgi)
      : a(a), b(b), pgi(pgi) {}
  void scan();

  sb_ref a, b;
  pginfo pgi;
  double phi = 0;
  double distance = 0;
};

class opt_sbs_fcp_stereo_func {
 public:
  void init(const ph_kgsequenz& primary, const ph_kgsequenz& secondary, const pginfo& info,
            int i_pg, const frame_index_classes& classes, int f0, bool zoom,
            stereo_zoom_policy_enum zoom_policy);
  // The deviation of the rig reconstructed from start zoom z; +infinity when cancelled.
  double operator()(double z);
  void init_rootframe(double z);
  void insert_equiclass(std::uint64_t key);

  ph_kgsequenz kgs_primary, kgs_secondary;
  pginfo pgi;
  ph_pgruppe pg;
  frame_index_classes classes;
  incremental_bitfilter bits;
  int i_pg = 0;
  int f0 = 0;
  vec3 s0{};
  bool zoom = false;
  stereo_zoom_policy_enum zoom_policy = szp_separate;
  std::set<int> inserted;

 private:
  void reset();
};

class anpassung_sbs_fcp_stereo {
 public:
  // Every frame of both sequences' bundle sequence i_pg becomes undefined. The pool starts
  // `worker_threads` threads (0: one per processor), never more than there are processors.
  anpassung_sbs_fcp_stereo(ph_kgsequenz& primary, ph_kgsequenz& secondary, int i_pg,
                           ph_pgruppe& pg, pginfo& pgi, bool zoom,
                           stereo_zoom_policy_enum zoom_policy, logger_base& logger,
                           const logstream& log, int worker_threads = 0);

  // The solve; true. ph::fcp_stereo_failed without a class of two shared points; ph::cancelled
  // after a cancelled pass; an evaluation's exception on the calling thread.
  bool opt();
  // The cost at zoom z from worker w's own function.
  double opt_mthread(int w, double z);

  logstream log;
  ph_kgsequenz& kgs_primary;
  ph_kgsequenz& kgs_secondary;
  int i_pg;
  ph_pgruppe& pg;
  pginfo& pgi;
  bool zoom;
  stereo_zoom_policy_enum zoom_policy;
  logger_base& logger;
  int worker_threads;
  frame_index_classes classes;
  int steps_total = 0;
  std::atomic<int> steps_done{0};
  int id_done = -1, id_total = -1;
  std::vector<opt_sbs_fcp_stereo_func> funcs;

 private:
  // The costs of the zooms, in their order, through the pool.
  std::vector<double> run_pass(const std::vector<double>& zooms);
};

// Threads for a pool: min(processors, requested), one per processor for 0 or less.
int pool_threads(int processors, int requested);

}  // namespace ph

#endif
