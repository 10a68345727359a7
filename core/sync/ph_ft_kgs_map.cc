/*
 * Keeps the camera frames that refine one point group and moves them a little at a time. insert_sb
 * stores a frame with its pivot and no passes; iter steps it only once a caller has put it in
 * `active` with a pass count, as the insertion code does. A step takes the frame out of pgi,
 * reweighs it, moves it and hands it to relink_stepped, which links and reports it. init takes the
 * deviation sum from dev as the starting point of the statistics and sets the pass counts to 0.
 */
#include "core/sync/ph_ft_kgs_map.h"

#include <iostream>
#include <vector>

#include "core/adjust/ph_weighting.h"
#include "core/objects/ph_kernels.h"
#include "core/objects/ph_sbs_stat.h"
#include "core/objects/ph_sp_fin.h"
#include "core/sync/ph_rig.h"
#include "numerics/umath.h"
#include "util/kiv_report.h"
#include "util/tab_table.h"

namespace ph {

namespace {

// The message of a registered position or active frame without its record.
void report_missing(int frame) {
  kiv::report_line(LOG_ERR) << "ft_kgs_entry::get_sb_entry: sb " << frame << " does not exist.";
}

}  // namespace

// Only the addresses of the sequence and the constraints are kept, so both must live as long as
// the entry is used. Pivots already stored in pgi stay there.
void ft_kgs_entry::reset(ph_kgsequenz* k, int i, const constraint_info* c) {
  kgs = k;
  i_pg = i;
  ci = c;
  order.clear();
  sbs.clear();
  active.clear();
}

ft_kgs_map::ft_kgs_map(int i_pg_, ph_pgruppe& pg_, pginfo& pgi_, bool is_camera_pg_,
                       logger_base& logger_, const logstream& log_)
    : logger(logger_), log(log_), i_pg(i_pg_), pg(pg_), pgi(pgi_), is_camera_pg(is_camera_pg_) {}

ft_kgs_map::~ft_kgs_map() = default;

// Looks up without creating, whereas entries[] would leave an empty entry behind for an unknown
// id.
ft_kgs_entry* ft_kgs_map::find(int id_kgs) {
  const auto it = entries.find(id_kgs);
  return it == entries.end() ? nullptr : &it->second;
}

const ft_kgs_entry* ft_kgs_map::find(int id_kgs) const {
  const auto it = entries.find(id_kgs);
  return it == entries.end() ? nullptr : &it->second;
}

void ft_kgs_map::insert_sb(const sb_ref& ref) {
  ph_sbuendel& sb = ref.sb();
  // The pivot: the frame's own points, else the whole group, else the camera itself. Both
  // centres raise on a weight sum of 0.
  pgi_pivot_info pivot;
  try {
    pivot.pivot = sp_fin(sb, pg, 1.0);
    pivot.weight = 1.0;
    pivot.semantics = pgi_pivot_info::some_points;
  } catch (...) {
    // An exception that is rethrown here leaves before any container has changed; otherwise the
    // next choice of pivot is tried.
    rethrow_if_passed_through();
    try {
      double w = 0;
      pivot.pivot = sp_fin(pg, w);
      pivot.weight = w;
      pivot.semantics = pgi_pivot_info::all_points;
    } catch (...) {
      rethrow_if_passed_through();
      pivot.pivot = sb.pos;
      pivot.weight = 1.0;
      pivot.semantics = pgi_pivot_info::sb_position;
    }
  }

  ft_kgs_entry& e = entries[ref.kgs->id];
  const int f = ref.i_frame;
  if (e.sbs.find(f) != nullptr) {
    kiv::report_line(LOG_ERR) << "ph::ft_kgs_entry: sb "
                              << "[id_tspec: " << ref.kgs->id << ";" << ref.i_pg << "," << f << "]"
                              << " is already inserted. This needs to be fixed!";
    // The positions are collected first because erasing inside the loop would change the container
    // being walked.
    std::vector<int> positions;
    for (const auto& [k, frame] : e.order)
      if (frame == f) positions.push_back(k);
    for (const int k : positions) e.order.erase(k);
    e.sbs.erase(f);
    e.active.erase(f);
  }
  // One past the highest position in use, so gaps are not refilled: with order {0:5, 1:7, 2:9},
  // registering frame 7 again drops position 1 and gives {0:5, 2:9, 3:7}.
  const int next = e.order.empty() ? 0 : e.order.map().rbegin()->first + 1;
  e.order[next] = f;
  e.sbs[f] = ft_sb_entry{ref, 0};

  pgi.pivot_info.insert(ref, pivot);
  logger.insert_hsp(ref, pivot.pivot);
  logger.insert_n_relax(ref, 0);
}

void ft_kgs_map::iter() {
  for (auto& [id, e] : entries) {
    // Frames stepped in this pass. Counting down waits for a second loop, since it erases from
    // `active`, which the first loop is walking.
    std::vector<int> visited;
    visited.reserve(20);
    for (const int i : e.active) {
      const ft_sb_entry* rec = e.sbs.find(i);
      if (rec == nullptr) {
        report_missing(i);
        continue;
      }
      const sb_ref ref = rec->ref;
      visited.push_back(ref.i_frame);
      ph_sbuendel& sb = ref.sb();

      pgi.sub(*ref.kgs, ref.i_pg, ref.i_frame);
      // Armed only after sub has returned, so the guard never links a frame that was not unlinked
      // first.
      link_restore relink(pgi, ref);
      wichten(sb, static_cast<const ph_pgruppe&>(pg));
      { weighting w(ref, pg, log); }

      // One Newton step in position, then one in rotation about the frame's pivot.
      const rig one(const_cast<ph_kgsequenz*>(ref.kgs), e.ci, false);
      const ph_pgruppe& points = pg;
      newton_pos_in(one, ref.i_pg, ref.i_frame, points);
      newton_rot_in(one, ref.i_pg, ref.i_frame, points, pgi.get_pivot(ref));

      relink_stepped(ref, relink);
    }
    for (const int i : visited) {
      ft_sb_entry& rec = e.sbs[i];
      // With relax 3 a frame is stepped in three passes: the count goes 2, 1, 0, and the third
      // pass takes it out of `active`.
      if (rec.relax > 0) {
        --rec.relax;
        if (rec.relax <= 0) e.active.erase(i);
      }
      logger.insert_n_relax(sb_ref{e.kgs, e.i_pg, i}, rec.relax);
    }
  }
}

void ft_kgs_map::relink_stepped(const sb_ref& ref, link_restore& guard) {
  pgi.add(ref);
  // Dismissed before the reports: if one of them throws, the frame is already linked and the guard
  // must not link it a second time.
  guard.dismiss();
  logger.insert_sb(ref);
  pgi.update_points_of_sb(ref, pg, false);
}

void ft_kgs_map::init() {
  const double d = dev();
  dev_orig = dev_cur = dev_prev = d;
  dev_change_pct = 0;
  num_no_progress = 0;
  reset_relax();
}

void ft_kgs_map::reset_relax() {
  for (auto& [id, e] : entries) {
    for (const int i : e.active) logger.insert_n_relax(sb_ref{e.kgs, e.i_pg, i}, 0);
    // The frames stay in `active`, so iter still steps them, but a count of 0 is not lowered and
    // does not remove them.
    for (const int i : e.active) e.sbs[i].relax = 0;
  }
}

double ft_kgs_map::dev() const {
  double s = 0;
  for (const auto& [id, e] : entries) {
    for (const auto& [f, rec] : e.sbs) {
      // A record made up for a missing one names no sequence and adds nothing.
      if (rec.ref.kgs == nullptr) continue;
      s += ph::dev(rec.ref.sb(), static_cast<const ph_pgruppe&>(pg));
    }
  }
  return s;
}

std::ostream& ft_kgs_map::out_tab(std::ostream& os) const {
  tab_table t('+');
  t.new_caption();
  t << "finetuning";
  t.new_separator();
  t.new_row();
  t << "id_kgs" << "sb" << "relax";
  t.new_separator();
  for (const auto& [id, e] : entries) {
    for (const auto& [k, f] : e.order) {
      const ft_sb_entry* rec = e.sbs.find(f);
      if (rec == nullptr || rec->ref.kgs == nullptr) {
        report_missing(f);
        continue;
      }
      t.new_row();
      t << rec->ref.kgs->id << rec->ref.i_frame << rec->relax;
    }
  }
  return os << t;
}

double kgs_dev_sum(const secondary_kgs_record& r) {
  double sum = 0;
  // A negative i_pg becomes a huge index through the cast, so at() rejects it like one past the
  // end. The group is read only inside the two loops.
  for (const secondary_kgs_record::pair_entry& e : r.pairs)
    sum += dev_sbs_pg(e.first->sbs.at(static_cast<std::size_t>(e.i_pg)), *r.pg) +
           dev_sbs_pg(e.second->sbs.at(static_cast<std::size_t>(e.i_pg)), *r.pg);
  for (const secondary_kgs_record::single_entry& e : r.singles)
    sum += dev_sbs_pg(e.kgs->sbs.at(static_cast<std::size_t>(e.i_pg)), *r.pg);
  return sum;
}

}  // namespace ph
