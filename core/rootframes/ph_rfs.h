// The rootframe search of one point group: the pair space (per pair of frame classes the
// candidate frame pairs, best score first), the frames of the search grouped by class, and
// the hot list, which keeps the few best-scored pairs, solves each with the two-bundle solver
// that fits its mix of finite and infinite points, scores the solutions by the remaining
// coplanarity deviation (+1 when the group's depth hint is violated) and returns the best.
// Scores ("strangeness") are ph::ang_div_score: larger is better.
#ifndef MRV_CORE_ROOTFRAMES_PH_RFS_H
#define MRV_CORE_ROOTFRAMES_PH_RFS_H

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/objects/ph_logstream.h"
#include "core/pginfo/ph_pginfo.h"
#include "core/rootframes/ph_equiclass_scan.h"

namespace ph {

// Selection rules of a candidate pair and their report labels.
#define PH_RFS_SELECTION_RULES(X)           \
  X(0, "undefined")                         \
  X(1, "boundary, 1 eqc, 1 kgs")            \
  X(2, "random, 1 eqc, 1 kgs")              \
  X(3, "random, 1 eqc, 2 kgs")              \
  X(4, "random, 2 eqc")                     \
  X(5, "user-defined")

// The label of a rule; "" for other values.
const char* rfs_rule_text(int rule);

struct rfs_equipair {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  friend bool operator<(const rfs_equipair& a, const rfs_equipair& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  }
};

struct rfs_sb_ref_pair {
  sb_ref a;
  sb_ref b;
  int rule = 0;
  int n_fin = 0;
  int n_inf = 0;
};

struct rfs_eqp_entry {
  std::multimap<double, rfs_sb_ref_pair, std::greater<double>> candidates;
  std::set<std::pair<sb_ref, sb_ref>> tried;
  int n_sb_sb = 0;
  int n_fin = 0;
  int n_inf = 0;
};

class rfs_pairspace : public std::map<rfs_equipair, rfs_eqp_entry> {
 public:
  // Creates the entry or resets it: no candidates, nothing tried, the three counts.
  void insert(std::uint64_t k1, std::uint64_t k2, int n_sb_sb, int n_fin, int n_inf);
  // The table "rfs_pairspace".
  std::ostream& print(std::ostream& os) const;
};

// The frames of a search by class; frames of zoom sequences only when with_zoom is set.
class rfs_sb_array {
 public:
  rfs_sb_array(const frame_classes& classes, bool with_zoom);

  bool has_class(std::uint64_t key) const { return frames.count(key) != 0; }
  // Member k of the i-th sequence of the class; std::out_of_range for a missing class or a
  // position outside the lists.
  sb_ref get_sb(std::uint64_t key, int i, int k) const;

  std::map<std::uint64_t, std::set<const ph_kgsequenz*>> kgs_set;
  std::map<std::uint64_t, std::vector<const ph_kgsequenz*>> kgs_list;
  std::map<std::uint64_t, std::vector<sb_ref>> frames;
  std::map<std::uint64_t, std::map<const ph_kgsequenz*, std::vector<sb_ref>>> frames_by_kgs;
};

struct rfs_sb_ref_hot {
  sb_ref a;
  sb_ref b;
  int rule = 0;
  int n_fin = 0;
  int n_inf = 0;
  double dev;
  igl3 pose = igl3::identity();
  double angle = 0;
  bool hints_ok = false;
  rfs_sb_ref_hot();
};

class rfs_hotlist {
 public:
  using map_type = std::map<double, rfs_sb_ref_hot, std::greater<double>>;

  rfs_hotlist() = default;
  explicit rfs_hotlist(const logstream& log) : log_(log) {}

  // At most max_entries pairs from the pair space, strong class pairs first.
  void build(const rfs_pairspace& ps, int max_entries, const pginfo& pgi);
  // The user's pair as one entry (rule 5).
  void insert_pair(const sb_ref& a, const sb_ref& b, const pginfo& pgi);
  // Solves every entry; the best (smallest dev, larger strangeness on ties) or the end.
  // Frames of solved pairs are left posed: b at the identity, a at its pose.
  map_type::iterator opt();
  // Whether the far point of the hint lies deeper than the near one in both frames.
  bool hints_ok(const ph_sbuendel& a, const ph_sbuendel& b) const;
  // The table "rfs_hotlist".
  std::ostream& print(std::ostream& os) const;

  map_type hot;

 private:
  logstream log_;
  const pginfo* pgi_ = nullptr;
};

// The banner of a solver step: 64 "*", "* " and the title padded to column 63 with "*", 64 "*".
void step_banner(std::ostream& os, const std::string& title);

// The text of a frame reference in the tables.
std::ostream& operator<<(std::ostream& os, const sb_ref& r);

}  // namespace ph

#endif
