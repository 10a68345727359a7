/*
 * Turns a synthetic truth scene into a filled solver context, in the state the loader would leave.
 * The cameras come first, each with its rays for point group 0 and, if the scene has one, for the
 * object or mocap group 1. The point records of both groups follow, then lens, sync and stereo
 * settings. Weighting the bundles and rebuilding the camera sets come last, because they work on
 * what the earlier steps entered.
 */
#include "core/scene/context_filler.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/objects/ph_zd_func.h"
#include "core/pginfo/ph_pginfo.h"

namespace ph::scene {

namespace {

// The observations of camera k in point group i_pg: windows[p] and the pixels uv[p][m] of
// frame windows[p].first + m.
void add_rays(ph_context& c, int k, int i_pg, const std::vector<window>& windows,
              const std::vector<std::vector<umath::vek2d>>& uv) {
  ph_kgsgruppe& g = c.cameras().kgsgruppen.at(0);
  ph_kgsequenz& seq = c.get_kgs(k);
  // Frame by frame, within a frame by point: the loader's order.
  std::vector<std::pair<int, int>> obs;
  for (std::size_t p = 0; p < windows.size(); ++p)
    for (int m = 0; m < windows[p].count; ++m)
      obs.emplace_back(windows[p].first + m, static_cast<int>(p));
  // The loop above runs point by point; sorting the pairs puts the frame first. Point 0 in frames
  // 2 and 3 and point 1 in frames 1 and 2 become (1,1), (2,0), (2,1), (3,0).
  std::sort(obs.begin(), obs.end());
  const double w = g.fb_w(), h = g.fb_h(), fl = g.fl();
  ph_sbsequenz& sbs = seq.sbs.at(static_cast<std::size_t>(i_pg));
  for (const auto& [f, p] : obs) {
    const window& win = windows[static_cast<std::size_t>(p)];
    // Pixels are stored from the start of the point's window, so frame f sits at f - win.first;
    // uv[p] must hold at least count pixels.
    const umath::vek2d xy =
        from_pixel(uv[static_cast<std::size_t>(p)][static_cast<std::size_t>(f - win.first)]);
    // The ray is entered in film units: xy = (1, 0) lies at half the film width, at depth -fl. The
    // image direction below leaves out film size and focal length, and the same xy gives the unit
    // vector along (1, 0, -1).
    seq.u_orig_insert(i_pg, f, p, umath::vek3d{w * xy[0] / 2, h * xy[1] / 2, -fl});
    sbs.entries[static_cast<std::size_t>(f)].second.rays[p].img.dir =
        umath::unit(umath::vek3d{xy[0], xy[1], -1.0});
  }
  auto it = g.find_or_throw(k);
  for (std::size_t p = 0; p < windows.size(); ++p)
    for (int m = 0; m < windows[p].count; ++m) {
      g.w_stat_orig(it, i_pg, windows[p].first + m, static_cast<int>(p), 1.0);
      g.w_stat_fixed_orig(it, i_pg, windows[p].first + m, static_cast<int>(p), true);
    }
}

// The settings of a point group as the loader sets them from the scene's leaves.
void set_group_entry(ph::pg_entry& e, bool mocap) {
  // The entry owns its mapper through a raw pointer, so the old one is deleted before it is
  // replaced. The new one is built on the addresses of this entry's pgi and pg: pass the entry in
  // its place in the context, not a copy.
  delete e.pgi.conset.mapper;
  e.pgi.conset.mapper = new pntc_point_mapper(&e.pgi, &e.pg);
  e.auto_rootframes_flag = true;
  e.position_cutoff = 1.0;
  e.rotation_cutoff = 1.0;
  e.filter_mode = mocap ? 0 : filter_off;
}

// Group 1: a MOCAP group of one record per point and sample, or an OBJECT group; surveyed
// points exactly at their truth (mocap) or shape (object) positions.
void add_group(const truth_scene& s, ph_context& c) {
  const group_truth& t = s.group;
  const bool mocap = s.opt.mocap();
  const int n = t.num_points();
  c.init_pg(1, n, mocap);
  for (int i = 0; i < n; ++i) {
    const std::size_t pi = static_cast<std::size_t>(i);
    // An object point has one record, at its place in the rigid shape. A mocap point gets one per
    // frame: 3 points over 10 frames make 30. Points that are not surveyed are entered without a
    // position.
    if (!mocap) {
      if (s.group_surveyed(i))
        c.set_point(1, i, t.shape[pi], true, false, true, true, RELIABLE, true, 1.0);
      else
        c.set_point_sample(1, i, false, false, true, 1.0);
      continue;
    }
    for (int f = 0; f < s.opt.frames; ++f) {
      if (s.group_surveyed(i))
        c.set_point(1, i, f, t.at[static_cast<std::size_t>(f)][pi], true, false, true, true,
                    RELIABLE, true, 1.0);
      else
        c.set_point_sample(1, i, f, false, false, true, 1.0);
    }
  }
  ph::pg_entry& e = c.point_groups().pg_entries.at(1);
  if (mocap)
    for (int i = 0; i < n; ++i) e.pgi.get_point_filter_cutoff_mocap(i) = 1.0;
  set_group_entry(e, mocap);
}

}  // namespace

void fill_context(const truth_scene& s, ph_context& c) {
  const int n_cam = s.opt.num_cameras();
  // The id counter belongs to the class, not to the context; without the reset, the ids would
  // depend on sequences created earlier in the process.
  ph_kgsequenz::set_next_id(1);
  const unsigned n_pg = s.opt.has_group() ? 2 : 1;
  // The zeros assign each camera to camera group 0, the one add_rays reads.
  c.init(1, std::vector<int>(static_cast<std::size_t>(n_cam), 0), n_pg);
  c.point_groups().i_pg_camera = 0;
  c.point_groups().has_formal_cpg = false;
  ph::run_settings& settings = c.settings();
  settings.grid_size = 1.0 * 5.0;  // the project's grid size, in the core's units
  settings.num_ft_point = 3;
  settings.num_ft_final = 20;
  settings.num_ft_final_stereo = 20;
  settings.num_ft_final_max = 100;

  // Must precede the camera loop, since add_rays takes film back and focal length from this group.
  c.set_kgsgruppe(0, n_pg, new ph_zd_identity_func, kFilmBackWidthCm, kFilmBackHeightCm,
                  kFocalLengthCm);
  c.cameras().kgs_entries.resize(static_cast<std::size_t>(n_cam));
  for (int k = 0; k < n_cam; ++k) {
    // Of the constraints only those of the cameras that stand still.
    const bool locked = s.opt.kind == scene_kind::mocap_locked;
    constraint_info ci;
    ci.pcon(locked ? pcon_point_free : pcon_none, vec3{0, 1, 0}, vec3{0, 0, 0});
    ci.rcon(locked ? rcon_const : rcon_none);
    c.add_kgsequenz(k, s.opt.frames, ph_kgsequenz::sequence, kWidthPx, kHeightPx, 1.0, ci);
    c.cameras().kgs_entries.at(static_cast<std::size_t>(k)).focal_enabled = s.opt.zoom_of(k);
    ph_kgsequenz& seq = c.get_kgs(k);
    // A zooming camera is marked as such, but its zoom values start at 1.0 in each frame like
    // those of a fixed lens.
    seq.dynamic_zoom = s.opt.zoom_of(k);
    seq.zoom_factor = 1.0;
    for (int f = 0; f < s.opt.frames; ++f) seq.set_zoom(f, 1.0);
    const std::size_t ki = static_cast<std::size_t>(k);
    add_rays(c, k, 0, s.windows[ki], s.uv[ki]);
    if (s.opt.has_group()) {
      std::vector<window> tracked;
      // Group tracks share their first frame and differ in length: with first = 5, a track of 8
      // pixels covers frames 5 to 12.
      for (const auto& uv : s.group.uv[ki])
        tracked.push_back({s.group.tracked.first, static_cast<int>(uv.size())});
      add_rays(c, k, 1, tracked, s.group.uv[ki]);
    }
  }

  c.init_pg(0, s.opt.points, false);
  for (int i = 0; i < s.opt.points; ++i) c.set_point_sample(0, i, false, false, true, 1.0);
  set_group_entry(c.point_groups().pg_entries.at(0), false);
  if (s.opt.has_group()) add_group(s, c);
  c.clear_pg_sets();

  for (int k = 0; k < n_cam; ++k) {
    ph_kgsequenz& seq = c.get_kgs(k);
    for (int f = 0; f < s.opt.frames; ++f) seq.set_shift(f, umath::vek2d{0, 0});
    // Pixel aspect is film aspect over image aspect, so a 3:2 film back with a 3:2 image gives 1.
    // The cast keeps the pixel ratio from being cut to a whole number.
    if (seq.zd_func)
      seq.zd_func->overwrite_parameter(
          "mrv4_pixel_aspect", (kFilmBackWidthCm / kFilmBackHeightCm) /
                                   (static_cast<double>(kWidthPx) / kHeightPx));
    kgs_entry& e = c.cameras().kgs_entries.at(static_cast<std::size_t>(k));
    e.sync_mode = static_cast<int>(s.opt.sync(k));
    if (!s.opt.pairs()) continue;
    // As the loader sets a pair: the secondary names its primary and carries the offsets.
    e.stereo_mode = s.opt.secondary(k) ? MODE_SECONDARY : MODE_PRIMARY;
    if (!s.opt.secondary(k)) continue;
    // Relies on the cameras of a pair being neighbours, primary first: camera 1 names camera 0,
    // camera 3 names camera 2.
    e.i_kgs_partner = k - 1;
    e.stereo_rotation_policy = srp_y;
    e.stereo_zoom_policy = szp_ignore;
    for (ph_kgeometrie& g : seq.kg) {
      g.iocular = s.opt.interocular_cm;
      g.vshift = s.opt.vertical_shift_cm;
      g.dshift = s.opt.depth_shift_cm;
    }
  }
  const std::vector<pg_entry>& groups = c.point_groups().pg_entries;
  // Runs after the points and ray weights of both groups are entered, as each bundle is weighted
  // against the points of its own group.
  for (int k = 0; k < n_cam; ++k) {
    ph_kgsequenz& seq = c.get_kgs(k);
    for (std::size_t g = 0; g < seq.sbs.size() && g < groups.size(); ++g)
      for (auto& entry : seq.sbs[g].entries) wichten(entry.second, groups[g].pg);
  }
  c.rebuild_camera_sets();
}

}  // namespace ph::scene
