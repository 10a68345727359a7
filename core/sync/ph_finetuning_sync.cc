// The finetuning pass: its fixed order of guarded steps, the projection before a run and the
// statistics with the no-progress counters.
#include "core/sync/ph_finetuning_sync.h"

#include <iomanip>
#include <iostream>

#include "core/objects/ph_error.h"
#include "core/adjust/ph_stereo_geometry.h"
#include "core/sync/ph_sync_detail.h"

namespace ph {

namespace {

// Runs f; cancellation passes, any other standard exception is swallowed
// and, in debug mode, written after the step's prefix (with its text unless told otherwise).
template <class F>
void guarded(const object_base_sync& s, const char* prefix, F f, bool with_text = true) {
  // Nothing is rolled back: what f changed before it threw stays in place, and the caller goes on
  // with its next step.
  try {
    f();
  } catch (const std::exception& e) {
    // Comes before the debug output, so a cancellation leaves at once and is not reported as a
    // failed step.
    rethrow_if_passed_through();
    if (s.debug) {
      std::cerr << prefix;
      if (with_text) std::cerr << e.what();
      std::cerr << std::endl;
    }
  }
}

}  // namespace

// Compares the roots of the two deviations, so the threshold is a relative gain in the root. From
// 4 to 3.61 the roots go from 2 to 1.9, a gain of 0.05: no progress for a threshold of 0.1,
// progress for 0.01. Negative input counts as 0. A rise returns true before the division, which
// also covers a previous value of 0 followed by a larger one.
bool is_no_progress(double prev, double cur, double threshold) {
  const double a = std::sqrt(std::max(prev, 0.0));
  const double b = std::sqrt(std::max(cur, 0.0));
  return b > a || threshold > (a - b) / a;
}

// The base class finishes first, so the deviations are measured on the groups as it leaves them.
void finetuning_sync::done() {
  object_base_sync::done();
  reset_statistics();
}

// Rebases each group on its present deviation and this object on their sum, so the next
// update_statistics measures progress from here.
void finetuning_sync::reset_statistics() {
  double sum = 0;
  for (auto p = pgs.begin(); p != pgs.end(); ++p) {
    const double d = dev_pg(p);
    rebase_statistics(*p->second, d);
    sum += d;
  }
  rebase_statistics(*this, sum);
}

std::ostream& finetuning_sync::print_devs(std::ostream& os) {
  // The width is set anew for each value because the stream drops it after one output. The stored
  // deviations are printed; nothing is recalculated.
  for (auto& [id, g] : pgs) os << std::setw(16) << g->dev_cur;
  return os;
}

namespace {

// The plain pivot records of every camera in every group, each call under its own guard.
void build_plain_pivots(object_base_sync& s) {
  for (auto p = s.pgs.begin(); p != s.pgs.end(); ++p) {
    for (const mono_entry& e : s.async_mono) {
      guarded(s, "ph::finetuning_sync: build_pivot_info_mono (async): error: ",
              [&] { s.build_pivot_info_mono(p, e); });
    }
    for (const stereo_entry& e : s.async_stereo) {
      guarded(s, "ph::finetuning_sync: build_pivot_info_stereo (async): error: ",
              [&] { s.build_pivot_info_stereo(p, e); });
    }
    for (const mono_entry& e : s.sync_mono) {
      guarded(s, "ph::finetuning_sync: build_pivot_info_mono (sync): error: ",
              [&] { s.build_pivot_info_mono(p, e); });
    }
    for (const stereo_entry& e : s.sync_stereo) {
      guarded(s, "ph::finetuning_sync: build_pivot_info_stereo (sync): error: ",
              [&] { s.build_pivot_info_stereo(p, e); });
    }
  }
}

}  // namespace

void finetuning_sync::project() {
  build_plain_pivots(*this);
  // Without a primary group the pass ends with the pivot records built and no camera projected.
  // The stereo entries get their pivots too but have no projection step here.
  if (pg_primary == pgs.end()) return;
  for (const mono_entry& e : async_mono) {
    // Rotation and position share one guard: if the rotation's projection throws, the position of
    // that camera is left alone and the next camera follows.
    guarded(*this, "ph::finetuning_sync: project_rot/pos_async_mono: error: ", [&] {
      project_rot_async_mono(e);
      project_pos_async_mono(e);
    });
  }
  for (const mono_entry& e : sync_mono) {
    guarded(*this, "ph::finetuning_sync: project_rot/pos_sync_mono: error: ", [&] {
      project_rot_sync_mono(e);
      project_pos_sync_mono(e);
    });
  }
}

// One pass in a fixed order: pivot records, unsynchronised mono and stereo cameras, the joint
// step, synchronised cameras, statistics. Later steps start from the poses the earlier ones left,
// so moving a block changes the result. The argument is not used. A status line follows each group
// of steps, whether or not guarded calls in it failed.
void finetuning_sync::iter(int) {
  std::ostream& out = std::cout;
  // When there is no primary, pg_primary is the end iterator; the loops below then never match it
  // and go through all groups.
  const bool primary = pg_primary != pgs.end();
  // True for groups that are not mocap groups; used to leave mocap groups out of the
  // unsynchronised mono loop and of the joint step's mocap branch.
  auto single_sample = [](pg_pos p) { return !is_mocap_group(*p->second->pgi); };

  print_status(out, "start");
  build_plain_pivots(*this);
  if (primary) {
    guarded(*this, "ph::finetuning_sync: build_pivot_info_hsync: error: ",
            [&] { build_pivot_info_hsync(pg_primary); });
  }
  // The primary was done above and is skipped, so its records are not built twice.
  for (auto p = pgs.begin(); p != pgs.end(); ++p) {
    if (p == pg_primary) continue;
    guarded(*this, "ph::finetuning_sync: build_pivot_info_hsync: error: ",
            [&] { build_pivot_info_hsync(p); });
  }
  for (const mono_entry& e : sync_mono) {
    guarded(*this, "ph::finetuning_sync: build_pivot_info_mono_sync (sync): error: ",
            [&] { build_pivot_info_mono_sync(e); });
  }
  for (const stereo_entry& e : sync_stereo) {
    guarded(*this, "ph::finetuning_sync: build_pivot_info_stereo_sync (sync): error: ",
            [&] { build_pivot_info_stereo_sync(e); });
  }

  // ---- Unsynchronised mono cameras
  for (const mono_entry& e : async_mono) {
    // The status line is inside the guard, so it is missing for a camera whose step threw. Without
    // a primary it is still printed for each camera.
    guarded(*this, "ph::finetuning_sync: iter_pos_rot_async_mono: error: ", [&] {
      if (primary) iter_pos_rot_async_mono(pg_primary, e);
      print_status(out, "in kgs-loop async mono");
    });
  }
  for (auto p = pgs.begin(); p != pgs.end(); ++p) {
    if (p == pg_primary || !single_sample(p)) continue;
    for (const mono_entry& e : async_mono) {
      guarded(*this, "ph::finetuning_sync: iter_pos_rot_async_mono: error: ",
              [&] { iter_pos_rot_async_mono(p, e); });
    }
  }
  print_status(out, "iter_pos_rot_async_mono");
  // Starts once the position and rotation steps of all groups are through.
  for (mono_entry& e : async_mono) {
    guarded(*this, "ph::finetuning_sync: iter_constraint_subspace_async_mono: error: ",
            [&] { iter_constraint_subspace_async_mono(e); });
  }
  print_status(out, "iter_constraint_subspace_async_mono");
  for (const mono_entry& e : async_mono) {
    // Cameras without dynamic zoom keep their zoom.
    if (!e.kgs->dynamic_zoom) continue;
    guarded(*this, "ph::finetuning_sync: iter_zoom_mono: error: ", [&] { iter_zoom_mono(e); });
  }
  print_status(out, "iter_zoom_mono");

  // ---- Unsynchronised stereo pairs
  if (primary) {
    // The primary group goes before the others, as for the mono cameras.
    for (const stereo_entry& e : async_stereo) {
      guarded(*this, "ph::finetuning_sync: iter_pos_rot_async_stereo: error: ",
              [&] { iter_pos_rot_async_stereo(pg_primary, e); });
    }
  }
  for (auto p = pgs.begin(); p != pgs.end(); ++p) {
    if (p == pg_primary) continue;
    for (const stereo_entry& e : async_stereo) {
      guarded(*this, "ph::finetuning_sync: iter_pos_rot_async_stereo: error: ",
              [&] { iter_pos_rot_async_stereo(p, e); });
    }
  }
  print_status(out, "iter_pos_rot_async_stereo");
  for (const stereo_entry& e : async_stereo) {
    // The number in the prefix tells this call from the one for synchronised pairs, which reports
    // as error (2).
    guarded(*this, "ph::finetuning_sync: iter_srp_stereo: error (1): ",
            [&] { iter_srp_stereo(e); });
  }
  print_status(out, "iter_srp_stereo");
  for (stereo_entry& e : async_stereo) {
    guarded(*this, "ph::finetuning_sync: iter_constraint_subspace_async_stereo: error: ",
            [&] { iter_constraint_subspace_async_stereo(e); });
  }
  print_status(out, "iter_constraint_subspace_async_stereo");
  for (const stereo_entry& e : async_stereo) {
    // The primary camera's flag decides for the pair; the secondary's is not consulted.
    if (!e.kgs_prim->dynamic_zoom) continue;
    guarded(*this, "ph::finetuning_sync: iter_zoom_stereo: error: ",
            [&] { iter_zoom_stereo(e); });
  }
  print_status(out, "iter_zoom_stereo[async]");

  // ---- The joint step of the synchronised cameras, group by group
  const char* joint = "ph::finetuning_sync: iter_pos_rot_sync: error: ";
  // Outside mocap the primary takes part only while no sync constraint is established, and the
  // remaining groups follow in either case. In mocap mode the primary is left out altogether, as
  // are the mocap groups among the others. If the unguarded primary call throws, the synchronised
  // steps and update_statistics are not reached, so the deviations and counters keep the values of
  // the previous pass.
  if (!is_mocap) {
    // The primary's call is not guarded: its failure ends the pass.
    if (primary && !has_established_sync_constraint()) iter_pos_rot_sync(pg_primary);
    for (auto p = pgs.begin(); p != pgs.end(); ++p) {
      if (p == pg_primary) continue;
      guarded(*this, joint, [&] { iter_pos_rot_sync(p); });
    }
  } else {
    for (auto p = pgs.begin(); p != pgs.end(); ++p) {
      if (p == pg_primary || !single_sample(p)) continue;
      guarded(*this, joint, [&] { iter_pos_rot_sync(p); });
    }
  }
  print_status(out, "iter_pos_rot_sync");

  // ---- Synchronised cameras
  for (const mono_entry& e : sync_mono) {
    guarded(*this, "ph::finetuning_sync: iter_pos_rot_sync_mono: error: ",
            [&] { iter_pos_rot_sync_mono(e); });
  }
  print_status(out, "iter_pos_rot_sync_mono");
  for (const stereo_entry& e : sync_stereo) {
    guarded(*this, "ph::finetuning_sync: iter_pos_rot_sync_stereo: error: ",
            [&] { iter_pos_rot_sync_stereo(e); });
  }
  print_status(out, "iter_pos_rot_sync_stereo");
  for (mono_entry& e : sync_mono) {
    guarded(*this, "ph::finetuning_sync: iter_constraint_subspace_sync_mono: error: ",
            [&] { iter_constraint_subspace_sync_mono(e); });
  }
  print_status(out, "iter_constraint_subspace_sync_mono");
  for (const mono_entry& e : sync_mono) {
    if (!e.kgs->dynamic_zoom) continue;
    guarded(*this, "ph::finetuning_sync: iter_zoom_mono: error: ", [&] { iter_zoom_mono(e); });
  }
  print_status(out, "iter_zoom_mono");
  for (const stereo_entry& e : sync_stereo) {
    // The last argument drops the exception's text, so in debug mode the prefix is all that is
    // written.
    guarded(*this, "ph::finetuning_sync: iter_srp_stereo: error (2)", [&] { iter_srp_stereo(e); },
            false);
  }
  print_status(out, "iter_srp_stereo");
  for (stereo_entry& e : sync_stereo) {
    guarded(*this, "ph::finetuning_sync: iter_constraint_subspace_sync_stereo: error: ",
            [&] { iter_constraint_subspace_sync_stereo(e); });
  }
  print_status(out, "iter_constraint_subspace_sync_stereo");
  for (const stereo_entry& e : sync_stereo) {
    if (!e.kgs_prim->dynamic_zoom) continue;
    guarded(*this, "ph::finetuning_sync: iter_zoom_stereo: error: ",
            [&] { iter_zoom_stereo(e); });
  }
  print_status(out, "iter_zoom_stereo[sync]");

  if (debug) {
    for (const stereo_entry& e : async_stereo) {
      report_stereo_consistency(e, "ph::object_base_sync::iter (async)");
    }
    for (const stereo_entry& e : sync_stereo) {
      report_stereo_consistency(e, "ph::object_base_sync::iter (sync)");
    }
  }
  // Comes last, so the deviations describe the poses after every step of the pass.
  update_statistics();
}

void finetuning_sync::report_stereo_consistency(const stereo_entry& e, const char* name) {
  std::cout << rays_closest_points(*e.kgs_prim, *e.kgs_sec, name);
}

// Measures each group again, active or not, and advances its record; this object's record advances
// with the sum over the groups.
void finetuning_sync::update_statistics() {
  double sum = 0;
  for (auto p = pgs.begin(); p != pgs.end(); ++p) {
    const double d = dev_pg(p);
    advance_statistics(*p->second, d);
    sum += d;
  }
  advance_statistics(*this, sum);
  // Runs after the counters have advanced: counts up to 4 leave a group active, a count of 5
  // switches it off. Nothing in this pass switches it on again.
  for (auto& [id, g] : pgs) {
    if (g->num_no_progress > 4) g->active = false;
  }
  // A loop of its own, so the logger receives the groups after their active flags are settled.
  for (auto& [id, g] : pgs) logger->insert_pg(id, *g->pg, *g->pgi);
}

}  // namespace ph
