/*
 * Grows a point group by fitting further camera frames to it, one candidate at a time. insert_kgs
 * must come first for a sequence; insert_sb then enters frames that already have a pose.
 * update_candidates picks untried frames by their neighbours and by the point counts in the bit
 * filter, and insert_candidate fits one, links it, updates the points it sees and wakes the frames
 * that share them in the relaxation store. Those updates change the filter counts, so the next
 * update_candidates sees the grown group. A frame that fails stays in `tried` and is passed over
 * until remove_undefined releases it.
 */
#include "core/sync/ph_inserter.h"

#include <iostream>
#include <limits>
#include <set>
#include <string>

#include "core/adjust/ph_anpassung_3p.h"
#include "core/adjust/ph_anpassung_sb_pg.h"
#include "core/adjust/ph_weighting.h"
#include "core/adjust/ph_zoom_scan.h"
#include "core/objects/ph_kernels.h"
#include "core/objects/ph_sb_pg.h"
#include "core/pginfo/ph_index_set.h"
#include "util/kiv_report.h"
#include "util/tab_table.h"

namespace ph {

// Sequences compare by running id and not by address, so two references to the same frame are one
// key and the order does not depend on where objects lie in memory. Both references need a
// sequence.
bool sb_ref_less::operator()(const sb_ref& a, const sb_ref& b) const {
  if (a.kgs->id != b.kgs->id) return a.kgs->id < b.kgs->id;
  if (a.i_pg != b.i_pg) return a.i_pg < b.i_pg;
  return a.i_frame < b.i_frame;
}

}  // namespace ph

namespace {

// How many frames to either side find_neighbours searches for a tried one.
constexpr int kNeighbourReach = 4;
// Sweep C looks only at frames that share this many points with the group.
constexpr int kLargeOverlap = 500;
constexpr double kSeenTolerance = 1e-5;
constexpr int kSeenMinContrib = 4;
constexpr double kThresholdZoom = 0.0005;
constexpr double kThresholdFixedZoom = 0.001;

ph_sbsequenz& bundles(const ph::ins_kgs_entry& e) {
  return e.kgs->sbs.at(static_cast<std::size_t>(e.i_pg));
}

ph_kgeometrie& geometry(const ph::ins_kgs_entry& e, int f) {
  return e.kgs->kg.at(static_cast<std::size_t>(f));
}

// Unlinks the frame linked by an insertion when an exception leaves before it is marked.
class unlink_on_throw {
 public:
  // The reverse of link_restore: here the frame has just been linked, and an exception must take
  // it out again.
  unlink_on_throw(ph::pginfo& pgi, const ph::sb_ref& ref) : pgi_(pgi), ref_(ref) {}
  ~unlink_on_throw() {
    if (armed_) pgi_.sub(*ref_.kgs, ref_.i_pg, ref_.i_frame);
  }
  unlink_on_throw(const unlink_on_throw&) = delete;
  unlink_on_throw& operator=(const unlink_on_throw&) = delete;
  void dismiss() { armed_ = false; }

 private:
  ph::pginfo& pgi_;
  ph::sb_ref ref_;
  bool armed_ = true;
};

}  // namespace

ph_inserter::ph_inserter(ph::ft_kgs_map& ft, int i_pg, ph_pgruppe& pg, ph::pginfo& pgi,
                         ph::incremental_bitfilter& bits, int num_relax, ph::logger_base& logger,
                         const ph::logstream& log)
    : logger_(logger),
      log_(log),
      i_pg_(i_pg),
      pg_(pg),
      pgi_(pgi),
      bits_(bits),
      ft_(ft),
      num_relax_(num_relax) {
  // The name is padded to 61 characters so that "* ", the name and the closing star make 64, the
  // width of the star lines.
  if (std::ostream* os = log_.stream()) {
    const std::string stars(64, '*');
    std::string name = "ph_inserter";
    name.resize(61, ' ');
    *os << stars << "\n"
        << "* " << name << "*"
        << "\n"
        << stars << "\n";
  }
  // Count per frame only the points the group holds. A filter without a range has no rows.
  if (bits_.lo <= bits_.hi) {
    kiv::set_interval<int> held;
    ph::index_set(pg_, held);
    bits_.apply_filter(held);
  }
}

ph_inserter::~ph_inserter() = default;

// Registers a sequence or starts it afresh: the tried frames and the relaxation entry are both
// emptied. The addresses of kgs and ci are kept, so both must outlive their use here.
void ph_inserter::insert_kgs(ph_kgsequenz& kgs, int i_pg_sbs, const ph::constraint_info& ci) {
  ph::ins_kgs_entry& e = sequences_[kgs.id];
  e.kgs = &kgs;
  e.ci = &ci;
  e.i_pg = i_pg_sbs;
  e.tried.clear();
  ft_.entries[kgs.id].reset(&kgs, i_pg_sbs, &ci);
  // The store has a single threshold for all its sequences, so the latest call sets it.
  ft_.threshold = kgs.dynamic_zoom ? kThresholdZoom : kThresholdFixedZoom;
}

// Enters a frame whose pose is already known; nothing is fitted or linked here. at() throws for a
// sequence that insert_kgs has not registered.
void ph_inserter::insert_sb(const ph_kgsequenz& kgs, int frame) {
  ph::ins_kgs_entry& e = sequences_.at(kgs.id);
  ph_sbsequenz& s = bundles(e);
  // Comes first so that a bad frame number throws before the unchecked index below is used.
  s.set_defd(static_cast<unsigned long>(frame), true);  // range-checked
  s.entries[static_cast<std::size_t>(frame)].second.status = ph::CALCULATED;
  e.tried.insert(frame);
  ft_.insert_sb(ph::sb_ref{e.kgs, e.i_pg, frame});
}

// Gives distances and frame numbers of the nearest tried frames. For frame 10 with 7 and 12 tried,
// left is 3 with f_left 7, and right is 2 with f_right 12. If only 5 is tried, it lies beyond the
// reach and both distances stay 0 with frame numbers -1.
void ph_inserter::find_neighbours(const ph::ins_kgs_entry& e, int frame, int& left, int& right,
                                  int& f_left, int& f_right) const {
  left = right = 0;
  f_left = f_right = -1;
  for (int k = frame - 1; k >= frame - kNeighbourReach && k >= 0; --k) {
    if (e.tried.contains(k)) {
      left = frame - k;
      f_left = k;
      break;
    }
  }
  const int n = e.kgs->n_kg();
  for (int k = frame + 1; k <= frame + kNeighbourReach && k < n; ++k) {
    if (e.tried.contains(k)) {
      right = k - frame;
      f_right = k;
      break;
    }
  }
}

// False means the filter has no sample for the frame, which differs from a sample with count 0; n
// is then left as it was.
bool ph_inserter::filter_count(const ph::sb_ref& ref, int& n) const {
  const auto it = bits_.samples.find(ref.hash());
  if (it == bits_.samples.end()) return false;
  n = it->second.n_filtered;
  return true;
}

void ph_inserter::propose(const ph::ins_kgs_entry& e, int f, int zoom_from, int mode) {
  const ph::sb_ref ref{e.kgs, e.i_pg, f};
  // The first proposal of a frame wins. Sweep A runs first and is the one that passes a frame to
  // take the zoom from, so its hint is not lost when B or C picks the same frame.
  if (candidates_.count(ref) != 0) return;
  int n = 0;
  if (!filter_count(ref, n)) return;
  // Mode 0 admits only frames with a known zoom; other modes leave the zoom to be found in
  // insert_candidate.
  if (mode == 0 && !geometry(e, f).zoom_defd) return;

  ph::candidate c;
  c.ref = ref;
  c.n_common = n;
  int f_left = -1, f_right = -1;
  find_neighbours(e, f, c.left, c.right, f_left, f_right);
  const ph_sbsequenz& s = bundles(e);
  // A tried neighbour may have failed to fit, so its position serves as a hint only if its pose is
  // defined.
  if (f_left >= 0 && s.entries.at(static_cast<std::size_t>(f_left)).first) {
    c.hint_left = s.entries[static_cast<std::size_t>(f_left)].second.pos;
    c.hint_left_set = true;
  }
  if (f_right >= 0 && s.entries.at(static_cast<std::size_t>(f_right)).first) {
    c.hint_right = s.entries[static_cast<std::size_t>(f_right)].second.pos;
    c.hint_right_set = true;
  }
  if (zoom_from >= 0 && geometry(e, zoom_from).zoom_defd) {
    c.zoom_hint = geometry(e, zoom_from).zoom;
    c.zoom_hint_set = true;
  }
  candidates_.emplace(ref, c);
}

bool ph_inserter::update_candidates(int mode) {
  candidates_.clear();
  // A: the frames just outside every run of tried frames.
  for (const auto& [id, e] : sequences_) {
    const int n = e.kgs->n_kg();
    // The intervals are half open. With frames 3, 4 and 5 tried, lo is 3 and hi is 6: frame 2 is
    // proposed with the zoom of 3, and frame 6 with the zoom of 5.
    for (const auto& [lo, hi] : e.tried.intervals()) {
      if (lo - 1 >= 0) propose(e, lo - 1, lo, mode);
      if (hi < n) propose(e, hi, hi - 1, mode);
    }
  }
  // B: the untried frame that shares the most points with the group.
  for (const auto& [id, e] : sequences_) {
    int best = -1, best_n = 0;
    for (int f = 0; f < e.kgs->n_kg(); ++f) {
      int n = 0;
      if (e.tried.contains(f) || !filter_count(ph::sb_ref{e.kgs, e.i_pg, f}, n)) continue;
      // The test for best < 0 lets a frame with count 0 be chosen when there is no better one; on
      // equal counts the lowest frame stays.
      if (best < 0 || n > best_n) {
        best = f;
        best_n = n;
      }
    }
    if (best >= 0) propose(e, best, -1, mode);
  }
  // C: among the untried frames of large overlap, the one with the most rays.
  for (const auto& [id, e] : sequences_) {
    const ph_sbsequenz& s = bundles(e);
    int best = -1;
    std::size_t best_rays = 0;
    for (int f = 0; f < e.kgs->n_kg(); ++f) {
      int n = 0;
      if (e.tried.contains(f) || !filter_count(ph::sb_ref{e.kgs, e.i_pg, f}, n)) continue;
      if (n < kLargeOverlap) continue;
      const std::size_t rays = s.entries.at(static_cast<std::size_t>(f)).second.rays.size();
      if (best < 0 || rays > best_rays) {
        best = f;
        best_rays = rays;
      }
    }
    if (best >= 0) propose(e, best, -1, mode);
  }
  // False also when frames were found but propose turned all of them down, for instance for want
  // of a zoom in mode 0.
  return !candidates_.empty();
}

// Switches one point in the filter and corrects the counts in place instead of filtering again.
// With lo 100, point 103 is bit 3: switching it on raises n_filtered by 1 in each sample that has
// bit 3 set, and leaves the other samples alone.
void ph_inserter::set_filter_bit(int i, bool on) {
  if (i < bits_.lo || i > bits_.hi) return;
  const std::size_t k = static_cast<std::size_t>(i - bits_.lo);
  if (k >= bits_.mask.size() || bits_.mask[k] == on) return;
  bits_.mask[k] = on;
  for (auto& [key, r] : bits_.samples) {
    if (k >= r.bits.size() || !r.bits[k]) continue;
    // The filtered row may be shorter than the mask, so it is lengthened before bit k is read.
    if (r.filtered.size() <= k) r.filtered.resize(bits_.mask.size(), false);
    if (r.filtered[k] == on) continue;
    r.filtered[k] = on;
    r.n_filtered += on ? 1 : -1;
  }
}

// Runs in two halves. Up to the check of ok only the frame's own pose and zoom are worked on, and
// a failure just marks it tried. After that the frame is linked, and the group, the filter and the
// relaxation counts follow.
bool ph_inserter::insert_candidate(const ph::candidate& c) {
  ph::ins_kgs_entry& e = sequences_.at(c.ref.kgs->id);
  const ph::sb_ref ref{e.kgs, e.i_pg, c.ref.i_frame};
  const int f = ref.i_frame;
  ph_sbuendel& sb = ref.sb();

  // Weak means that the test for two finite points or the test for one infinite point fails. It
  // rules a frame out only at three common points or fewer; with four or more the fit decides.
  const bool weak = !ph::common_weighted_fin_at_least(sb, pg_, 2) ||
                    !ph::common_weighted_inf_at_least(sb, pg_, 1);
  if (c.n_common <= 3 && weak) {
    e.tried.insert(f);
    return false;
  }

  bool ok = false;
  try {
    if (!geometry(e, f).zoom_defd) {
      ph::ph_anpassung_sb_pg_trans_rot_zoom z;
      z.kgs = e.kgs;
      z.i_sbs = e.i_pg;
      z.i_frame = f;
      z.pg = &pg_;
      z.dev = z.dev_fit = std::numeric_limits<double>::infinity();
      // A neighbour's zoom allows a local search around it; without one the whole range has to be
      // searched.
      if (c.zoom_hint_set)
        z.opt_local(c.zoom_hint);
      else
        z.opt_global();
      // Zoom and pose were fitted together, so both are taken over before the frame's zoom counts
      // as defined.
      e.kgs->set_zoom(f, z.zoom);
      sb.transformieren_absolut(z.trf);
      geometry(e, f).zoom_defd = true;
      ok = true;
    } else if (c.n_common == 3 && !weak) {
      // The three-point resection keeps the pose nearest a neighbour's camera; on equal
      // distances the right one.
      const ph::vec3* near = nullptr;
      if (c.hint_left_set && c.hint_right_set)
        near = c.left < c.right ? &c.hint_left : &c.hint_right;
      else if (c.hint_left_set)
        near = &c.hint_left;
      else if (c.hint_right_set)
        near = &c.hint_right;
      // Without a neighbour's position there is nothing to choose a pose by, so ok stays false and
      // the frame is only marked tried.
      if (near != nullptr) {
        ph::anpassung_sb_pg_trans_rot_3p a;
        a.pg = &pg_;
        a.sb = &sb;
        ok = a.opt(ph::subspace_point(*near));
        if (ok) sb.transformieren_absolut(a.trf);
      }
    } else {
      ph_anpassung_sb_pg a;
      a.init(sb, pg_);
      ok = a.opt();
      sb.transformieren_absolut(a.trf);
    }
  } catch (const ph::could_not_calc_zoom&) {
    std::cout << "Sb " << f << ": couldn't calc zoom" << std::endl;
    ok = false;
  } catch (...) {
    // Exceptions not rethrown here count as a failed fit, so one bad frame does not end the run.
    ph::rethrow_if_passed_through();
    ok = false;
  }
  if (!ok) {
    // Keeps the next update_candidates from offering the same frame again at once.
    e.tried.insert(f);
    return false;
  }

  ph::wichten(sb, static_cast<const ph_pgruppe&>(pg_));
  // The weights are set before linking, and the guard is armed only once the frame is linked.
  pgi_.add(*e.kgs, e.i_pg, f);
  unlink_on_throw unlink(pgi_, ref);

  std::set<int> updated;
  pgi_.update_points_seen(updated, sb, pg_, kSeenMinContrib, false, kSeenTolerance);

  if (std::ostream* os = log_.stream(); os != nullptr && os->good()) {
    const double d = ph::dev(sb, static_cast<const ph_pgruppe&>(pg_));
    *os << "ph_inserter: "
        << "[id_tspec: " << e.kgs->id << ";" << e.i_pg << "," << f << "]"
        << ": " << d << "\n";
  }

  for (const int i : updated) {
    // The bit follows whether the point now has a defined position, which keeps the common point
    // counts of the remaining frames current.
    set_filter_bit(i, pgi_.record(i).pos_def);
    logger_.insert_p(i_pg_, i, pg_);
  }

  // Relax every defined frame of this camera that tracks an updated point.
  const ph::track_info& tracks = e.kgs->track.at(static_cast<std::size_t>(e.i_pg));
  // A set, because one frame usually tracks several of the updated points and needs waking only
  // once.
  kiv::set_interval<int> frames;
  for (const int i : updated)
    for (const int k : tracks.presence(i).frames) frames.insert(k);
  const ph_sbsequenz& s = bundles(e);
  for (const int k : frames) {
    // Tracks past the camera's frames carry no bundle.
    if (k < 0 || k >= e.kgs->n_kg()) continue;
    // The new frame is marked defined only further down, so it is normally passed over here and
    // starts with relax 0.
    if (!s.entries[static_cast<std::size_t>(k)].first) continue;
    ph::ft_kgs_entry* fe = ft_.find(e.kgs->id);
    if (fe == nullptr) {
      kiv::report_line(LOG_ERR) << "ph::finetuning::set_n_relax: kgs " << e.kgs->id
                                << " does not exist.";
      continue;
    }
    ph::ft_sb_entry* rec = fe->sbs.find(k);
    if (rec == nullptr) continue;
    // The count is set, not added to: with num_relax_ 5, a frame that had 2 passes left has 5
    // again. `active` is changed along with it so that it holds just frames with a positive count.
    rec->relax = num_relax_;
    if (num_relax_ < 1)
      fe->active.erase(k);
    else
      fe->active.insert(k);
  }

  logger_.insert_sb(ref, static_cast<ph::logger_sb_reliability_enum>(0),
                    static_cast<ph::logger_sb_function_enum>(0));
  ph_sbsequenz& sm = bundles(e);
  sm.set_defd(static_cast<unsigned long>(f), true);
  sm.entries[static_cast<std::size_t>(f)].second.status = ph::CALCULATED;
  // From here on the frame is marked defined and must stay linked, even if registering it throws.
  unlink.dismiss();
  ft_.insert_sb(ref);
  e.tried.insert(f);
  return true;
}

// Gives failed frames another chance: with 3, 4 and 5 tried and 4 undefined, 4 leaves the set and
// can be proposed again. The loop runs over frame numbers because it erases from `tried`.
void ph_inserter::remove_undefined() {
  for (auto& [id, e] : sequences_) {
    const ph_sbsequenz& s = bundles(e);
    for (int f = 0; f < e.kgs->n_kg(); ++f)
      if (e.tried.contains(f) && !s.entries.at(static_cast<std::size_t>(f)).first) e.tried.erase(f);
  }
}

void ph_inserter::reweight() {
  for (auto& [id, e] : sequences_) {
    for (const int f : e.tried) {
      const ph::sb_ref ref{e.kgs, e.i_pg, f};
      ph_sbuendel& sb = ref.sb();
      // Tried frames include failed ones that were never linked; sub must not be called for those.
      if (!sb.linked_to_pg) continue;
      // Weights change only while the frame is out of pgi, so what sub takes out is what was
      // linked under the old weights. The guard links it again if weighting throws.
      pgi_.sub(*e.kgs, e.i_pg, f);
      ph::link_restore relink(pgi_, ref);
      ph::wichten(sb, static_cast<const ph_pgruppe&>(pg_));
      { ph::weighting w(ref, pg_, log_); }
      pgi_.add(ref);
      relink.dismiss();
      logger_.insert_sb(ref);
    }
  }
}

std::ostream& ph_inserter::print_candidates(std::ostream& os) const {
  tab_table t('+');
  t.new_caption();
  t << "candidates";
  t.new_separator();
  t.new_row();
  t << "id_kgs_tspec"
    << "sbs"
    << "sb"
    << "left"
    << "right"
    << "hint_left"
    << "hint_right"
    << "n_common";
  t.new_separator();
  for (const auto& [ref, c] : candidates_) {
    t.new_row();
    // A distance of 0 means no tried frame within reach. A distance can appear with "-" as its
    // hint when that neighbour has no defined pose.
    t << ref.kgs->id << ref.i_pg << ref.i_frame << c.left << c.right;
    if (c.hint_left_set)
      t << c.hint_left;
    else
      t << "-";
    if (c.hint_right_set)
      t << c.hint_right;
    else
      t << "-";
    t << c.n_common;
  }
  return os << t;
}
