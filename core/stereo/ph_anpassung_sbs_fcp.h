// ph::anpassung_sbs_fcp: the frames of one camera that only turns about one fixed position
// (a pan from a tripod), with a known zoom, solved from its own rays for one point group. All
// frames share the centre, so a point is known only as a direction from it: the working group
// (the hedgehog) starts from one frame, gains the other frames class by class through
// rotation-only fits and the rotations are refined by Newton steps. Rotations come out
// relative to the start frame's orientation in the given sequence. apply turns the result
// into a one-frame sequence with one ray per direction, weighted by the rays behind it.
//
// Calling order: init, opt, apply when opt returned true; everything works on own copies.
// The rotation fits draw from the thread's num::random, so a run repeats only after the same
// seeding.
#ifndef MRV_CORE_STEREO_PH_ANPASSUNG_SBS_FCP_H
#define MRV_CORE_STEREO_PH_ANPASSUNG_SBS_FCP_H

#include <iosfwd>
#include <map>
#include <vector>

#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_logstream.h"
#include "core/objects/ph_pgruppe.h"
#include "core/pginfo/ph_pginfo.h"
#include "core/pginfo/ph_quotspace.h"
#include "core/stereo/ph_fcp_hedgehog.h"

namespace ph {

class anpassung_sbs_fcp {
 public:
  // A frame that has been tried (the start frame and every frame of an inserted class).
  using result = fcp_result;

  anpassung_sbs_fcp(int n_ft, const logstream& log);

  // Copies the sequence, undefines every frame of bundle sequence i_pg (status UNDEFINED)
  // and prepares one direction record per record of the driver's info, with its weight.
  void init(const ph_kgsequenz& kgs, int i_pg, const pginfo& pgi_driver);
  // False when no class of frames sees a point; else every solved frame has status 4 and its
  // rotation relative to the start frame, every failed fit status -2.
  // std::out_of_range for a point group outside the sequence.
  bool opt();
  // The hedgehog sequence into target. REQUIRES: opt returned true. std::out_of_range when a
  // ray's point has no record.
  void apply(ph_kgsequenz& target);
  // The table "w_hedgehog": point index and summed ray weight per direction.
  std::ostream& out_tab_w_hedgehog(std::ostream& os) const;

  // Fits every untried frame of the class with this key against the hedgehog.
  void insert_class(unsigned long key);

  logstream log;
  ph_kgsequenz kgs;
  int i_pg = 0;
  pginfo pgi;
  ph_pgruppe pg_hedgehog;
  int n_ft = 0;
  std::vector<double> w_hedgehog;
  quotspace<unsigned long, int> qs;
  incremental_bitfilter ibf;
  std::map<int, result> results;

 private:
  // The title and a line break when the stream is still good.
  void line(const char* title);
};

}  // namespace ph

#endif
