// The whole calculation in process: a noise-free truth scene filled into a context, solved by
// ph_context::calc_all_objects, compared with the truth up to the similarity a reconstruction
// from images cannot fix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "core/adjust/ph_stereo_geometry.h"
#include "core/context/ph_context.h"
#include "core/loader/core_loader.h"
#include "core/scene/context_filler.h"
#include "core/scene/project_writer.h"
#include "core/scene/scene.h"
#include "numerics/num_random.h"

namespace calc_all_objects_test {

using namespace ph::scene;

constexpr double kPixel = 1e-3;   // reprojection error of one observation, px
constexpr double kRadius = 1e-6;  // pose error relative to the scene radius
constexpr double kAngle = 1e-6;   // orientation error, rad

struct solution {
  std::vector<int> status;
  std::vector<pose> poses;  // camera 0
  std::vector<umath::vek3d> points;
  std::vector<bool> have_point;
  std::string failure;
};

solution solve(const truth_scene& s) {
  solution out;
  ph::logger_ignore logger;
  ph::logstream log;
  ph_context c(logger, log);
  fill_context(s, c);
  num::thread_random().seed(1);
  try {
    c.calc_all_objects();
  } catch (const std::exception& e) {
    out.failure = e.what();
    return out;
  }
  const ph_sbsequenz& sbs = c.get_kgs(0).sbs.at(0);
  for (const auto& [defd, sb] : sbs.entries) {
    out.status.push_back(sb.status);
    // The camera axes: the bundle's turn after the sequence's own (orig = orn_mirror cam).
    out.poses.push_back(pose{sb.orn_trf * sbs.orn_mirror, sb.pos});
  }
  const ph_pgruppe& pg = c.point_groups().pg_entries.at(0).pg;
  for (int i = 0; i < s.opt.points; ++i) {
    const ph::pg_point* p = pg.points.find(i);
    out.have_point.push_back(p != nullptr && !p->inf);
    out.points.push_back(p != nullptr ? p->p_trf : umath::vek3d{});
  }
  return out;
}

double norm(const umath::vek3d& v) { return std::sqrt(v * v); }

// Every frame calculated, every observation reprojected within kPixel, and the poses those of
// the truth after one similarity (from frame 0's orientation and the centres' spread).
void expect_truth(const truth_scene& s, const solution& x, const char* name) {
  ASSERT_EQ(x.failure, "") << name;
  ASSERT_EQ(x.status.size(), static_cast<std::size_t>(s.opt.frames)) << name;
  for (int f = 0; f < s.opt.frames; ++f)
    EXPECT_EQ(x.status[f], ph::CALCULATED) << name << ", frame " << f;
  for (int i = 0; i < s.opt.points; ++i) {
    ASSERT_TRUE(x.have_point[i]) << name << ", point " << i;
    const window& w = s.windows[0][i];
    for (int m = 0; m < w.count; ++m) {
      const umath::vek2d uv = to_pixel(project(x.poses[w.first + m], x.points[i]));
      const umath::vek2d& o = s.uv[0][i][m];
      EXPECT_LT(std::hypot(uv[0] - o[0], uv[1] - o[1]), kPixel)
          << name << ", point " << i << ", frame " << w.first + m;
    }
  }
  const std::vector<pose>& truth = s.poses[0];
  const int n = s.opt.frames;
  umath::vek3d ct{}, ce{};
  for (int f = 0; f < n; ++f) {
    ct = ct + truth[f].c * (1.0 / n);
    ce = ce + x.poses[f].c * (1.0 / n);
  }
  double st = 0, se = 0;
  for (int f = 0; f < n; ++f) {
    st += norm(truth[f].c - ct);
    se += norm(x.poses[f].c - ce);
  }
  const double scale = st / se;
  const umath::mat3d rot = truth[0].r * umath::trans(x.poses[0].r);
  for (int f = 0; f < n; ++f) {
    const umath::vek3d c = ct + (rot * (x.poses[f].c - ce)) * scale;
    EXPECT_LT(norm(c - truth[f].c), kRadius * kArcRadiusCm) << name << ", centre " << f;
    const umath::mat3d r = rot * x.poses[f].r;
    double d = 0;
    for (int i = 0; i < 9; ++i) d = std::max(d, std::abs(r.m[i] - truth[f].r.m[i]));
    EXPECT_LT(d, kAngle) << name << ", orientation " << f;
  }
}

TEST(CalcAllObjects, NoiseFreeSceneIsSolved) {
  struct Row {
    const char* name;
    bool windows;
  };
  for (const Row& r : {Row{"full tracks", false}, Row{"windows", true}}) {
    options o;
    o.frames = 24;
    o.points = 30;
    o.windows = r.windows;
    const truth_scene s = make_scene(o);
    expect_truth(s, solve(s), r.name);
  }
}

TEST(CalcAllObjects, TwoFreshThreadsAgreeBitForBit) {
  options o;
  o.frames = 24;
  o.points = 30;
  const truth_scene s = make_scene(o);
  solution a, b;
  std::thread ta([&] { a = solve(s); });
  ta.join();
  std::thread tb([&] { b = solve(s); });
  tb.join();
  ASSERT_EQ(a.failure, "");
  ASSERT_EQ(a.poses.size(), b.poses.size());
  for (std::size_t f = 0; f < a.poses.size(); ++f) {
    EXPECT_EQ(a.poses[f].r, b.poses[f].r) << "frame " << f;
    EXPECT_EQ(a.poses[f].c, b.poses[f].c) << "frame " << f;
  }
  EXPECT_EQ(a.points, b.points);
}

// A stereo pair: the primary solved with the point group, the secondary derived from it with
// the group's scale read from the interocular distance.
TEST(CalcAllObjects, StereoPairWithItsMetricScale) {
  struct Row {
    const char* name;
    double toe_in_deg;
  };
  for (const Row& r : {Row{"parallel axes", 0.0}, Row{"toe-in 1 degree", 1.0}}) {
    options opt;
    opt.frames = 12;
    opt.points = 30;
    opt.kind = scene_kind::stereo;
    opt.toe_in_deg = r.toe_in_deg;
    const truth_scene s = make_scene(opt);
    ASSERT_EQ(s.poses.size(), 2u) << r.name;
    ph::logger_ignore logger;
    ph::logstream log;
    ph_context c(logger, log);
    fill_context(s, c);
    num::thread_random().seed(1);
    ASSERT_NO_THROW(c.calc_all_objects()) << r.name;
    for (int k = 0; k < 2; ++k)
      for (int f = 0; f < opt.frames; ++f)
        EXPECT_EQ(c.get_kgs(k).sbs[0].entries[f].second.status, ph::CALCULATED)
            << r.name << ", camera " << k << ", frame " << f;
    const ph::stereo_ivd_report rep = ph::stereo_ivd_check(c.get_kgs(0), c.get_kgs(1), r.name);
    EXPECT_EQ(rep.n_compared, opt.frames) << r.name;
    EXPECT_EQ(rep.n_failed, 0) << r.name << ": " << rep.max_dx << " " << rep.max_dy << " "
                               << rep.max_dz;
    // The metric scale: the points' spread as the truth's, to the resolution of the scale
    // search (16 Fibonacci evaluations over a factor of 1110^(2/31), about 2e-4).
    const ph_pgruppe& pg = c.point_groups().pg_entries.at(0).pg;
    double spread = 0, truth = 0;
    for (int i = 1; i < opt.points; ++i) {
      const umath::vek3d d = pg.points.find(i)->p_trf - pg.points.find(0)->p_trf;
      const umath::vek3d t = s.points[i] - s.points[0];
      spread += std::sqrt(d * d);
      truth += std::sqrt(t * t);
    }
    EXPECT_NEAR(spread / truth, 1.0, 1e-3) << r.name;
  }
}

// The poses of every camera in point group g ([camera][frame]) and the positions of a mocap
// group's samples ([frame][point]).
std::vector<std::vector<pose>> group_poses(ph_context& c, int n_cam, int g) {
  std::vector<std::vector<pose>> out(static_cast<std::size_t>(n_cam));
  for (int k = 0; k < n_cam; ++k) {
    const ph_sbsequenz& sbs = c.get_kgs(k).sbs.at(static_cast<std::size_t>(g));
    for (const auto& [defd, sb] : sbs.entries)
      out[k].push_back(pose{sb.orn_trf * sbs.orn_mirror, sb.pos});
  }
  return out;
}

std::vector<std::vector<umath::vek3d>> mocap_samples(ph_context& c, const truth_scene& s) {
  const ph_pgruppe& g = c.point_groups().pg_entries.at(1).pg;
  const int n = s.group.num_points();
  std::vector<std::vector<umath::vek3d>> out(static_cast<std::size_t>(s.opt.frames));
  for (int f = 0; f < s.opt.frames; ++f)
    for (int p = 0; p < n; ++p) {
      const ph::pg_point* q = g.points.find(f * n + p);
      out[f].push_back(q != nullptr ? q->p_trf : umath::vek3d{NAN, NAN, NAN});
    }
  return out;
}

// The mocap kinds from their cameras alone, noise-free: the locked cameras' run reprojects
// every sample to the noise-free bound; the stereo pair's convergence scan lands on the
// truth's distance to its finest step (about 1.8 %, so within 1 %).
TEST(CalcAllObjects, MocapKindsSolveFromTheirCameras) {
  constexpr double kConvergence = 1e-2;
  for (const scene_kind kind : {scene_kind::mocap_locked, scene_kind::mocap_stereo}) {
    const bool pair = kind == scene_kind::mocap_stereo;
    options o;
    o.kind = kind;
    o.frames = 24;
    const truth_scene s = make_scene(o);
    ph::logger_ignore logger;
    ph::logstream log;
    ph_context c(logger, log);
    fill_context(s, c);
    num::thread_random().seed(1);
    ASSERT_NO_THROW(c.calc_all_objects()) << pair;
    const auto poses = group_poses(c, static_cast<int>(s.poses.size()), 1);
    if (!pair) {
      EXPECT_LE(pixel_rms(s, poses, {}, mocap_samples(c, s)), kPixel);
      continue;
    }
    // The distance at which the pair's axes meet, from the secondary's turn against the primary.
    const umath::mat3d rel = umath::trans(poses[0][0].r) * poses[1][0].r;
    const double turn = std::acos(std::min(1.0, (rel.m[0] + rel.m[4] + rel.m[8] - 1) / 2));
    const double d = o.interocular_cm / 2 / std::tan(turn / 2);
    EXPECT_NEAR(d / o.convergence_cm, 1.0, kConvergence);
  }
}

// A nodal stereo pair loaded from its project: the rig on its fixed position, the zoom
// scanned. Noise-free, every frame of both eyes is calculated near the truth zoom and fits its
// rays; the group may no longer be scaled and no frame stays linked to it. The zoom keeps
// the scan's resolution (16 steps over about 15 %, under 1 %): the refinement of the eyes'
// zoom barely moves a zoom that the pan and tilt of a few degrees hardly determine.
constexpr double kZoomScan = 1e-2;
constexpr double kNodalDev = 1e-6;  // a frame's deviation, the core's unit

TEST(CalcAllObjects, NodalStereoPairOnItsFixedPosition) {
  struct Row {
    const char* name;
    double zoom;
  };
  for (const Row& r : {Row{"true zoom 1", 1.0}, Row{"true zoom 1.4", 1.4}}) {
    options opt;
    opt.frames = 12;
    opt.kind = scene_kind::nodal_stereo;
    opt.zoom = true;
    opt.zoom_from = opt.zoom_to = r.zoom;
    const truth_scene s = make_scene(opt);
    ph::logger_ignore logger;
    ph::logstream log;
    ph_context c(logger, log);
    ph::core_loader loader;
    const auto project = read_project(project_bytes(s, project_form::binary));
    ASSERT_NE(project, nullptr) << r.name;
    loader.load(project.get(), c, 0, ph::core_loader::points_survey, ph::UNDEFINED);
    num::thread_random().seed(1);
    ASSERT_NO_THROW(c.calc_all_objects()) << r.name;
    const ph::pg_entry& e = c.point_groups().pg_entries.at(0);
    for (int k = 0; k < 2; ++k)
      for (int f = 0; f < opt.frames; ++f) {
        const ph_sbuendel& sb = c.get_kgs(k).sbs[0].entries[f].second;
        EXPECT_EQ(sb.status, ph::CALCULATED) << r.name << ", camera " << k << ", frame " << f;
        EXPECT_FALSE(sb.linked_to_pg) << r.name << ", camera " << k << ", frame " << f;
        EXPECT_NEAR(c.get_kgs(k).kg[f].zoom / r.zoom, 1.0, kZoomScan)
            << r.name << ", camera " << k << ", frame " << f;
        EXPECT_LE(ph::dev(sb, e.pg), kNodalDev) << r.name << ", camera " << k << ", frame " << f;
      }
    EXPECT_FALSE(e.pgi.restriction.scaling_enabled) << r.name;
    EXPECT_FALSE(e.pgi.restriction.scaling_encouraged) << r.name;
  }
}

}  // namespace
