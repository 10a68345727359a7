// Small hand-made contexts for the tests of the stages: one lens, a few cameras whose kinds
// and modes a test sets, a camera point group and optional further groups. Frames can see
// every point of a group through rays along the camera's -z axis, or through the true
// directions of a placed scene.
#ifndef MRV_CORE_CONTEXT_TESTS_STAGE_FIXTURE_H
#define MRV_CORE_CONTEXT_TESTS_STAGE_FIXTURE_H

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/context/ph_context.h"
#include "core/objects/ph_no_rootframes.h"
#include "numerics/umath_rot.h"
#include "core/context/tests/recording_logger.h"
#include "core/sync/ph_ft_kgs_map.h"

struct stage_camera {
  ph::pos_constraint_enum pos_kind = ph::pcon_none;
  ph::rot_constraint_enum rot_kind = ph::rcon_none;
  int stereo = ph::MODE_OFF;
  int partner = -1;  // of a secondary: its primary
  int sync = ph::MODE_OFF;
  bool focal = false;
};

struct stage_group {
  int n_points = 0;    // records
  int n_placed = 0;    // of them with a position in the group (set_point)
  int n_fixed = 0;     // of the placed ones, exactly surveyed
  bool mocap = false;  // a mocap group has n_points per sample
};

struct stage_fixture {
  // i_cpg -1 for a project without camera point group.
  stage_fixture(const std::vector<stage_camera>& cams, const std::vector<stage_group>& groups,
                int i_cpg = 0, int n_frames = 4)
      : log(new std::ostringstream), c(logger, log) {
    const int n = static_cast<int>(cams.size());
    c.init(1, std::vector<int>(static_cast<std::size_t>(n), 0),
           static_cast<unsigned>(groups.size()));
    c.set_kgsgruppe(0, static_cast<unsigned>(groups.size()), new ph_zd_identity_func, 3.6, 2.4,
                    3.5);
    c.cameras().kgs_entries.resize(static_cast<std::size_t>(n));
    c.point_groups().i_pg_camera = i_cpg;
    for (int i = 0; i < n; ++i) {
      ph::constraint_info ci;
      ci.pos_kind = cams[i].pos_kind;
      ci.rot_kind = cams[i].rot_kind;
      c.add_kgsequenz(i, n_frames, 0, 1920, 1080, 1.0, ci);
      ph::kgs_entry& e = c.cameras().kgs_entries[i];
      e.stereo_mode = cams[i].stereo;
      e.i_kgs_partner = cams[i].partner;
      e.sync_mode = cams[i].sync;
      e.focal_enabled = cams[i].focal;
      c.get_kgs(i).dynamic_zoom = cams[i].focal;
    }
    for (int g = 0; g < static_cast<int>(groups.size()); ++g) {
      const stage_group& s = groups[g];
      c.init_pg(g, s.n_points, s.mocap);
      for (int p = 0; p < s.n_points; ++p) {
        if (s.mocap) {
          c.set_point_sample(g, p, 0, p < s.n_fixed, false, true, 1.0);
        } else if (p < s.n_placed) {
          c.set_point(g, p, point(p), p < s.n_fixed, false, true, p < s.n_fixed, ph::RELIABLE,
                      true, 1.0);
        } else {
          c.set_point_sample(g, p, false, false, true, 1.0);
        }
      }
    }
    c.clear_pg_sets();
    c.rebuild_camera_sets();
  }

  // A point in front of every camera at the origin looking along -z.
  static ph::vec3 point(int p) { return {0.3 * (p % 4) - 0.5, 0.2 * (p / 4) - 0.3, -5.0 - p}; }

  // Camera k sees every point of group g in every frame along its -z axis.
  void track_all(int k, int g) {
    ph_kgsequenz& kgs = c.get_kgs(k);
    const int n_p = c.point_groups().pg_entries[g].pgi.n_records();
    for (int f = 0; f < kgs.n_kg(); ++f)
      for (int p = 0; p < n_p; ++p) kgs.u_orig_insert(g, f, p, umath::unit(point(p)));
  }

  // Camera k on a line, each frame turned a little, sees every point of group g at its true
  // direction; the group holds the true points when `points` is set. Frames stay undefined.
  void place(int k, int g, bool points) {
    ph_kgsequenz& kgs = c.get_kgs(k);
    const int n_p = c.point_groups().pg_entries[g].pgi.n_records();
    for (int f = 0; f < kgs.n_kg(); ++f) {
      const ph::vec3 pos{0.3 * f, 0.05 * f, 0};
      const ph::mat3 orn = umath::so3_map_so3alg(ph::vec3{0.01 * f, -0.02 * f, 0.015 * f});
      for (int p = 0; p < n_p; ++p)
        kgs.u_orig_insert(g, f, p, umath::trans(orn) * (point(p) - pos));
      sb(k, g, f).transformieren_absolut(ph::igl3{orn, pos});
    }
    if (points)
      for (int p = 0; p < n_p; ++p)
        c.point_groups().pg_entries[g].pg.p_orig_insert(p, point(p), 1.0, false);
  }

  ph_sbuendel& sb(int k, int g, int f) { return c.get_kgs(k).sbs.at(g).entries.at(f).second; }
  // A fresh finetuning map of group g.
  ph::ft_kgs_map& map(int g) {
    ph::pg_entry& e = c.point_groups().pg_entries.at(g);
    const bool cpg = g == c.point_groups().i_pg_camera;
    ftm = std::make_unique<ph::ft_kgs_map>(g, e.pg, e.pgi, cpg, logger, log);
    return *ftm;
  }
  std::string log_text() { return static_cast<std::ostringstream*>(log.stream())->str(); }

  recording_logger logger;
  ph::logstream log;
  ph_context c;
  std::unique_ptr<ph::ft_kgs_map> ftm;
};

// The text of what f throws; "" when it returns.
template <class F>
std::string thrown_text(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The reason of the ph::no_rootframes that f throws; -1 when it returns.
inline int reason_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ph::no_rootframes& e) {
    return e.reason;
  }
  return -1;
}

#endif
