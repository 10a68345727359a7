// The driver of one calculation: which solving paths the project's cameras and point groups
// select, in their fixed order, and the final entry of the calculated points into the
// primary point groups.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "core/context/ph_context.h"
#include "core/context/ph_context_errors.h"
#include "core/objects/ph_no_rootframes.h"

void ph_context::banner(const char* title) {
  std::ostream* os = log.stream();
  if (os == nullptr) return;
  const std::string t(title);
  const std::string stars(64, '*');
  // The title line comes to 64 characters like the stars: two in front, the title padded to 61,
  // one closing star. A title of 30 characters gets 31 blanks. Past 61 the pad would be negative
  // and turn into a huge size, so it becomes 0 and the line runs over.
  const int pad = 61 - static_cast<int>(t.size());
  *os << stars << '\n'
      << "* " << t << std::string(pad > 0 ? static_cast<std::size_t>(pad) : 0, ' ') << "*\n"
      << stars << '\n';
}

// Both conditions must hold for the same camera, and two such cameras are needed.
// calc_mocap_from_cameras throws cannot_calculate_mpg_1 without them when there is no stereo
// secondary.
bool ph_context::has_locked_camera_pair() const {
  int n = 0;
  for (const int i : kgs_non_secondary) {
    const ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(i));
    if (e.fixed_position() && e.ci.rot_kind == ph::rcon_const) ++n;
  }
  return n >= 2;
}

// One group must have six or more fixed points by itself. The counts are not added up, so two
// groups with five each give false.
bool ph_context::has_fixed_mocap_points() const {
  for (const int i : pg_mocap)
    if (pg_entries.at(static_cast<std::size_t>(i)).pgi.num_p_fixed() > 5) return true;
  return false;
}

// The test for -1 has to come first, since the camera point group is looked up by that index
// below.
bool ph_context::mocap_by_insertion() const {
  if (i_pg_camera == -1 || pg_mocap.empty() || !has_fixed_mocap_points()) return false;
  const ph::pg_entry& cpg = pg_entries.at(static_cast<std::size_t>(i_pg_camera));
  return cpg.pgi.n_records() == 0 || cpg.pg.points.map().size() <= 3;
}

// Frames below min_status keep the weights they have. The cameras must already have a bundle
// sequence for i_pg, otherwise at() throws.
void ph_context::wichten_frames(int i_pg, int min_status) {
  const ph_pgruppe& pg = pg_entries.at(static_cast<std::size_t>(i_pg)).pg;
  for (const int c : kgs_all) {
    ph_sbsequenz& sbs = get_kgs(c).sbs.at(static_cast<std::size_t>(i_pg));
    for (auto& [defd, sb] : sbs.entries)
      if (sb.status >= min_status) ph::wichten(sb, pg);
  }
}

// The point groups solved first (with a synchronised camera only the camera point group) and
// those synchronised to them afterwards.
struct ph_context::pg_lists {
  // Indices into pg_entries, in the order of pg_non_mocap. synced stays empty unless
  // kgs_sync_primary names a camera.
  std::vector<int> primary, synced;
  bool cpg_primary = false;  // the camera point group is among the first
};

// The order is binding: secondaries and synchronised groups build on the primary groups, and the
// points are entered last. Each of the first two stages may be the whole calculation, and then
// nothing after it runs. place_ is set ahead of a stage so that a failure in it can be located.
void ph_context::calc_all_objects() {
  banner("ph_context::calc_all_objects()");
  const pg_lists l = split_primary_pgs();
  place_ = {calc_stage::mocap_from_cameras, i_pg_camera, -1};
  if (calc_mocap_from_cameras()) return;
  place_ = {calc_stage::stereo_on_fixed_position, i_pg_camera, 0};
  if (calc_stereo_on_fixed_position(l)) return;
  calc_primary_pgs(l);
  place_ = {calc_stage::secondary_stereo, pg_non_mocap.size() == 1 && !l.primary.empty()
                                              ? l.primary.front()
                                              : -1,
            -1};
  calc_secondary_stereo_cameras(l);
  place_ = {calc_stage::synchronised_groups, -1, -1};
  if (!pg_mocap.empty()) insert_sync_pending();
  calc_synchronised_pgs(l);
  insert_primary_points(l);
}

// With groups 0, 1, 2 and camera point group 1, an empty kgs_sync_primary gives primary {0, 1, 2}.
// Otherwise primary is {1} and synced is {0, 2}. Without a camera point group the second case
// leaves primary empty.
ph_context::pg_lists ph_context::split_primary_pgs() const {
  pg_lists l;
  std::vector<int>& a = l.primary;
  if (kgs_sync_primary.empty()) {
    for (const int i : pg_non_mocap) a.push_back(i);
  } else {
    if (i_pg_camera != -1) a.push_back(i_pg_camera);
    for (const int i : pg_non_mocap)
      if (i != i_pg_camera) l.synced.push_back(i);
  }
  l.cpg_primary =
      i_pg_camera != -1 && !a.empty() && std::find(a.begin(), a.end(), i_pg_camera) != a.end();
  return l;
}

// Motion capture from the cameras alone; true when that was the whole calculation.
bool ph_context::calc_mocap_from_cameras() {
  if (i_pg_camera == -1) return false;
  // Asked first because it also covers a camera point group without records. When the test below
  // is reached with no records and some mocap group, it follows that none of those groups has more
  // than five fixed points.
  if (mocap_by_insertion()) {
    insert_sync();
    return true;
  }
  const ph::pg_entry& cpg = pg_entries.at(static_cast<std::size_t>(i_pg_camera));
  if (cpg.pgi.n_records() == 0 && !pg_mocap.empty()) {
    if (kgs_stereo_secondary.empty()) {
      if (!has_locked_camera_pair()) throw ph::cannot_calculate_mpg_1();
      run_finetuning();
      return true;
    }
    scan_stereo_convergence();
    return true;
  }
  return false;
}

// A stereo pair on a fixed camera position; true when that was the whole calculation.
bool ph_context::calc_stereo_on_fixed_position(const pg_lists& l) {
  if (!(kgs_entries.size() == 2 && kgs_entries[0].stereo_mode != ph::MODE_OFF &&
        kgs_entries[1].stereo_mode != ph::MODE_OFF && i_pg_camera != -1))
    return false;
  const bool few = pg_entries.at(static_cast<std::size_t>(i_pg_camera)).pgi.num_p_defd() <= 3;
  const bool fixed = kgs_entries[0].fixed_position() || kgs_entries[1].fixed_position();
  // As the only group, the camera point group is finished by the stereo solution. With more groups
  // the solution is just a preparation: the result stays false, so calc_all_objects goes on to the
  // primary groups.
  if (pg_all.size() == 1) {
    if (l.cpg_primary && few && fixed) {
      calc_stereo_fcp();
      return true;
    }
  } else if (pg_all.size() > 1 && few && fixed) {
    calc_stereo_fcp();
  }
  return false;
}

// The initial calculation of the primary point groups, the camera point group first.
void ph_context::calc_primary_pgs(const pg_lists& l) {
  const bool cam0_fixed = !kgs_entries.empty() && kgs_entries[0].fixed_position();
  place_ = {calc_stage::start_of_group, l.cpg_primary ? i_pg_camera : -1, -1};
  // Built ahead of the branches, as two of them switch place_ to it when they fall back to
  // calc_pure_fcp.
  const calc_place fixed{calc_stage::start_on_fixed_position, i_pg_camera, pure_fcp_camera()};
  if (l.cpg_primary) {
    if (cam0_fixed && kgs_entries.size() > 1) {
      try {
        calc_simple_pg_primary_kgs(i_pg_camera);
      } catch (const ph::no_rootframes& e) {
        // Too few common points is the one failure that the fixed position can make up for. Other
        // reasons are passed on to the caller.
        if (e.reason != ph::no_rootframes::insufficient_common_points) throw;
        place_ = fixed;
        calc_pure_fcp(i_pg_camera);
      }
    } else if (cam0_fixed) {
      // With a single fixed camera four points are needed for the ordinary start. Three or fewer
      // go straight to calc_pure_fcp.
      if (pg_entries.at(static_cast<std::size_t>(i_pg_camera)).pg.points.map().size() > 3) {
        calc_simple_pg_primary_kgs(i_pg_camera);
      } else {
        place_ = fixed;
        calc_pure_fcp(i_pg_camera);
      }
    } else {
      calc_simple_pg_primary_kgs(i_pg_camera);
    }
  }
  for (const int i : l.primary)
    if (i != i_pg_camera) {
      place_ = {calc_stage::start_of_group, i, -1};
      calc_simple_pg_primary_kgs(i);
    }
}

void ph_context::calc_secondary_stereo_cameras(const pg_lists& l) {
  if (kgs_stereo_secondary.empty()) return;
  if (i_pg_camera == -1 && !has_formal_cpg)
    logger.append_msg(
        "\nWarning! This is a stereo project, but there is no camera point group.\nPlease "
        "add at least an empty camera point group.\n");
  if (pg_non_mocap.size() == 1) {
    // primary can be empty even with one group: a synchronised primary camera without a camera
    // point group puts that group into synced.
    if (!l.primary.empty()) calc_secondary_kgs_1pg(l.primary.front());
  } else if (pg_non_mocap.size() > 1) {
    calc_secondary_kgs_npg();
  }
}

// The synchronised point groups, when any camera is synchronised.
void ph_context::calc_synchronised_pgs(const pg_lists& l) {
  bool any_sync = false;
  for (const int c : kgs_all)
    if (kgs_entries.at(static_cast<std::size_t>(c)).sync_mode != ph::MODE_OFF) {
      any_sync = true;
      break;
    }
  if (any_sync && !l.synced.empty()) apply_anpassung_sync(l.synced);
}

// The calculated points into the primary point groups, and their frames weighted anew.
void ph_context::insert_primary_points(const pg_lists& l) {
  for (const int i : l.primary) {
    place_ = {calc_stage::entering_points, i, -1};
    ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(i));
    // The frames are linked while the points are computed and taken out again before
    // wichten_frames changes their weights. calc_simple_pg_by_3_survey_points keeps the same
    // order: take out, reweight, add.
    link_all_frames(i);
    e.pgi.insert_points_into_pg(e.pg, 1e-9);
    logger.insert_pg(i, e.pg, e.pgi);
    unlink_all_frames(i);
    wichten_frames(i, ph::CALCULATED);
  }
}
