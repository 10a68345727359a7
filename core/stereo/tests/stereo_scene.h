// A small stereo rig for the inserter tests: a primary camera solved in every point group, a
// secondary whose rays are exact for the pose its true offset (6.5, 0, 0) and a toe-in about
// its own y axis give. Group g is the world under its own similarity (scale 1 + g/2), so the
// offset that fits group g is 6.5 (1 + g/2). The secondary's offsets start at the truth of
// group 0 and its frames undefined.
#ifndef MRV_CORE_STEREO_TESTS_STEREO_SCENE_H
#define MRV_CORE_STEREO_TESTS_STEREO_SCENE_H

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/adjust/ph_stereo_geometry.h"
#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_pgruppe.h"
#include "core/pginfo/ph_pginfo.h"
#include "core/stereo/ph_inserter_stereo.h"
#include "core/sync/tests/sync_scene.h"
#include "numerics/umath_rot.h"

namespace stereoscene {

inline constexpr int kPoints = 14;
inline constexpr double kToeIn = 0.01;
inline const ph::vec3 kOffset{6.5, 0, 0};

inline ph::vec3 point(int p) {
  return {40.0 * (p % 4) - 60, 30.0 * ((p / 4) % 3) - 30 + 5.0 * (p % 2), -300.0 - 35.0 * p};
}
inline ph::mat3 cam_orn(int f) {
  return umath::so3_map_so3alg(ph::vec3{0.02 * f, -0.05 * f + 0.03, 0.01 * f});
}
inline ph::vec3 cam_pos(int f) { return {10.0 * f, 2.0 * f, -3.0 * f}; }
inline double group_scale(int g) { return 1.0 + 0.5 * g; }
inline ph::mat3 group_rot(int g) { return umath::so3_map_so3alg(ph::vec3{0.1 * g, 0.3 * g, 0}); }
inline ph::vec3 group_shift(int g) { return {100.0 * g, -20.0 * g, 5.0 * g}; }
inline ph::vec3 to_group(int g, const ph::vec3& x) {
  return group_rot(g) * x * group_scale(g) + group_shift(g);
}

// Records every set_msg of an integer part and the texts appended. The threaded zoom scan sets
// its progress from every worker at once, so the records are taken under a mutex.
class progress_logger : public ph::logger_ignore {
 public:
  int new_msg(ph::msg_type_enum) override {
    std::lock_guard<std::mutex> hold(m);
    return next();
  }
  int append_msg(const std::string& t) override {
    std::lock_guard<std::mutex> hold(m);
    text += t;
    return next();
  }
  int append_msg(int v) override {
    std::lock_guard<std::mutex> hold(m);
    text += std::to_string(v);
    return next();
  }
  void set_msg(int, int v) override {
    std::lock_guard<std::mutex> hold(m);
    progress.push_back(v);
  }
  void set_msg(int, const std::string& t) override {
    std::lock_guard<std::mutex> hold(m);
    names.push_back(t);
  }
  void delete_msg(int) override {
    std::lock_guard<std::mutex> hold(m);
    ++deleted;
  }
  void insert_pg(int, const ph_pgruppe&, const ph::pginfo&) override {
    std::lock_guard<std::mutex> hold(m);
    ++n_pg;
  }
  int next() { return ++ids; }

  std::mutex m;

  int ids = 0, deleted = 0, n_pg = 0;
  std::string text;
  std::vector<int> progress;
  std::vector<std::string> names;
};

struct scene {
  explicit scene(int n_groups = 1, int n_frames = 4) : pgs(static_cast<std::size_t>(n_groups)) {
    prim.init(n_groups, n_frames, 0, false, false, 0);
    sec.init(n_groups, n_frames, 0, false, false, 1);
    for (int g = 0; g < n_groups; ++g)
      for (int p = 0; p < kPoints; ++p) pgs[g].p_orig_insert(p, to_group(g, point(p)), 1.0, false);
    for (int f = 0; f < n_frames; ++f) {
      // The true secondary in the world: turned inward about its own y axis, placed by the
      // offset between both viewing axes.
      const ph::mat3 ra = cam_orn(f);
      const ph::mat3 rb = ra * umath::so3_map_aaa<double>(kToeIn, ph::vec3{0, 1, 0});
      ph::set_stereo_offset(sec.kg.at(f), kOffset);
      sb(prim, 0, f).transformieren_absolut(ph::igl3{ra, cam_pos(f)});
      sb(sec, 0, f).transformieren_absolut(ph::igl3{rb, cam_pos(f)});
      const ph::vec3 pb = ph::stereo_secondary_position({&prim, 0, f}, {&sec, 0, f});
      sec_truth_pos.push_back(pb);
      sec_truth_orn.push_back(rb);
      for (int p = 0; p < kPoints; ++p) {
        for (int g = 0; g < n_groups; ++g) {
          prim.u_orig_insert(g, f, p, umath::unit(umath::trans(ra) * (point(p) - cam_pos(f))));
          sec.u_orig_insert(g, f, p, umath::unit(umath::trans(rb) * (point(p) - pb)));
        }
      }
      for (int g = 0; g < n_groups; ++g) {
        const ph::mat3 rg = group_rot(g) * ra;
        sb(prim, g, f).transformieren_absolut(ph::igl3{rg, to_group(g, cam_pos(f))});
        sb(prim, g, f).status = ph::CALCULATED;
        prim.sbs[g].set_defd(static_cast<unsigned long>(f), true);
        sb(sec, g, f).transformieren_absolut(ph::igl3::identity());
        sb(prim, g, f).update_rays();
      }
    }
  }
  static ph_sbuendel& sb(ph_kgsequenz& k, int g, int f) {
    return k.sbs.at(g).entries.at(f).second;
  }
  // The secondary's true pose of frame f in group g.
  ph::vec3 truth_pos(int g, int f) const { return to_group(g, sec_truth_pos[f]); }
  ph::mat3 truth_orn(int g, int f) const { return group_rot(g) * sec_truth_orn[f]; }
  std::string log_text() const { return static_cast<std::ostringstream*>(log.stream())->str(); }
  ph::inserter_stereo inserter(int rot_policy, ph::stereo_zoom_policy_enum zoom, int g = 0) {
    return ph::inserter_stereo(&logger, log, &prim, &sec, g, &pgs[g], pgi, rot_policy, zoom);
  }

  ph_kgsequenz prim, sec;
  std::vector<ph_pgruppe> pgs;
  ph::pginfo pgi;
  ph::logstream log{new std::ostringstream};
  progress_logger logger;
  std::vector<ph::vec3> sec_truth_pos;
  std::vector<ph::mat3> sec_truth_orn;
};

// The largest componentwise difference of two vectors or matrices.
using syncscene::max_abs_diff;

}  // namespace stereoscene

#endif
