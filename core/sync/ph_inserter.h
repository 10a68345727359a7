// ph_inserter: grows the reconstruction of one point group frame by frame. It knows the camera
// sequences that film the group and, per sequence, the frames already tried (registered as
// solved, or attempted). A pass proposes candidates next to the runs of tried frames and the
// best untried frame of each sequence by overlap and by bundle size; inserting a candidate
// fits its pose (and its zoom when that is undefined), links it, refreshes the points it sees,
// the frame bit filter and the relaxation counts of the finetuning map. One calculation thread
// uses an inserter; the driver owns it, the map and the bit filter.
#ifndef MRV_CORE_SYNC_PH_INSERTER_H
#define MRV_CORE_SYNC_PH_INSERTER_H

#include <iosfwd>
#include <map>

#include "core/constraints/ph_constraint_info.h"
#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/objects/ph_pgruppe.h"
#include "core/pginfo/ph_pginfo.h"
#include "core/pginfo/ph_quotspace.h"
#include "core/sync/ph_ft_kgs_map.h"
#include "util/kiv_set_interval.h"

namespace ph {

// One camera sequence of the inserter.
struct ins_kgs_entry {
  ph_kgsequenz* kgs = nullptr;
  const constraint_info* ci = nullptr;  // handed on to the finetuning map
  int i_pg = 0;                         // bundle sequence of the point group
  kiv::set_interval<int> tried;         // frame indices
};

// One proposed frame.
struct candidate {
  sb_ref ref;
  double zoom_hint = 1.0;
  bool zoom_hint_set = false;
  int left = 0;      // distance to the nearest tried frame on the left, at most 4; 0 for none
  int right = 0;     // likewise on the right
  int n_common = 0;  // the frame's count in the bit filter
  vec3 hint_left{};  // camera position of the left neighbour, when its bundle is defined
  bool hint_left_set = false;
  vec3 hint_right{};
  bool hint_right_set = false;
};

// Frame references by camera-sequence running id, bundle sequence, frame.
struct sb_ref_less {
  bool operator()(const sb_ref& a, const sb_ref& b) const;
};

}  // namespace ph

class ph_inserter {
 public:
  using candidates_type = std::map<ph::sb_ref, ph::candidate, ph::sb_ref_less>;

  // Writes the banner to the log stream and resets the bit filter to the points of pg.
  ph_inserter(ph::ft_kgs_map& ft, int i_pg, ph_pgruppe& pg, ph::pginfo& pgi,
              ph::incremental_bitfilter& bits, int num_relax, ph::logger_base& logger,
              const ph::logstream& log);
  virtual ~ph_inserter();
  ph_inserter(const ph_inserter&) = delete;
  ph_inserter& operator=(const ph_inserter&) = delete;

  // Registers a camera sequence (its tried set emptied) and its entry in the finetuning map.
  void insert_kgs(ph_kgsequenz& kgs, int i_pg_sbs, const ph::constraint_info& ci);
  // Registers a solved frame: tried, defined, CALCULATED, and in the finetuning map.
  // REQUIRES: kgs is registered with insert_kgs.
  void insert_sb(const ph_kgsequenz& kgs, int frame);

  // ---- The driver's pass operations --------------------------------------------------------
  // Collects the candidates of a pass (mode 0: only frames whose zoom is defined; mode 1: all);
  // true when there is one.
  virtual bool update_candidates(int mode);
  // Fits and inserts one candidate; true when inserted. The frame counts as tried either way.
  virtual bool insert_candidate(const ph::candidate& c);
  // Forgets tried frames whose bundle is not defined.
  virtual void remove_undefined();
  // New dynamic and statistical weights for every tried, linked frame.
  virtual void reweight();
  // The table "candidates".
  virtual std::ostream& print_candidates(std::ostream& os) const;
  // The candidates of the last update_candidates, in map order.
  virtual const candidates_type& candidates() const { return candidates_; }

  // The nearest tried frames at most 4 away on each side of `frame`: distances 0 and frames
  // -1 where there is none.
  void find_neighbours(const ph::ins_kgs_entry& e, int frame, int& left, int& right, int& f_left,
                       int& f_right) const;

  // The registered sequences by running id.
  const std::map<int, ph::ins_kgs_entry>& sequences() const { return sequences_; }

 private:
  // Adds a proposal for frame f of e unless the frame already has one, or the filter has no
  // row for it, or mode 0 meets an undefined zoom; the zoom hint from frame zoom_from (-1:
  // none) when its zoom is defined.
  void propose(const ph::ins_kgs_entry& e, int f, int zoom_from, int mode);
  // The frame's bit-filter count; false when the filter has no row for it.
  bool filter_count(const ph::sb_ref& ref, int& n) const;
  // Sets the filter's bit of point i to `on` and adjusts every row's count.
  void set_filter_bit(int i, bool on);

  ph::logger_base& logger_;
  ph::logstream log_;
  int i_pg_;
  ph_pgruppe& pg_;
  ph::pginfo& pgi_;
  std::map<int, ph::ins_kgs_entry> sequences_;
  candidates_type candidates_;
  ph::incremental_bitfilter& bits_;
  ph::ft_kgs_map& ft_;
  int num_relax_;
};

#endif
