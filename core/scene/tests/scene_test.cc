// The truth scene, its project in both forms loaded by the core loader, and the context
// filled straight from the scene.
#include "core/scene/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/adjust/ph_stereo_geometry.h"
#include "core/loader/core_loader.h"
#include "core/scene/context_filler.h"
#include "core/scene/project_writer.h"

namespace scene_test {

using namespace ph::scene;

// Follows a synthetic scene along the path its data takes: options become poses, points and pixel
// observations, these are written as a project, read back and loaded by the core into a context.
// The tests recompute the expected values from the scene's truth and compare them with what
// arrives at each stage. A second path, filling a context straight from the scene, is held against
// the loader's result. A scene must be made and its project loaded before the context can be
// examined, and the loaded objects have to outlive the references taken from them. This bound is
// absolute and serves unit vectors, centimetres and degrees alike.
constexpr double kTight = 1e-12;

// Loads the project into the context; the lines written meanwhile go to `messages`.
void load(ph::core_loader& loader, mrv4xml::project_cls* project, ph_context& context,
          std::string& messages) {
  // std::cerr is shared by the whole process, so the swap also catches what other code prints
  // there during the load.
  std::ostringstream out;
  std::streambuf* before = std::cerr.rdbuf(out.rdbuf());
  try {
    loader.load(project, context, 0, ph::core_loader::points_survey, ph::UNDEFINED);
  } catch (...) {
    // The old buffer goes back before the exception leaves: out is destroyed on the way, and
    // std::cerr would keep a pointer to its dead buffer. In this case messages keeps its former
    // value.
    std::cerr.rdbuf(before);
    throw;
  }
  std::cerr.rdbuf(before);
  // Replaces the former content, so a caller that expects an empty string learns of this load
  // alone.
  messages = out.str();
}

// The direction p = R^T (X - C) of a truth point in camera coordinates, unit length.
umath::vek3d camera_direction(const pose& cam, const umath::vek3d& x) {
  // Must start at zero because the loop adds to it. Summing over the row index i applies the
  // transpose: the columns of r are the camera's axes in world coordinates. With r the identity, C
  // = (0, 0, 800) and X the origin the sum is (0, 0, -800), so straight ahead is -z.
  umath::vek3d p{};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) p[j] += cam.r(i, j) * (x[i] - cam.c[i]);
  // Unit length makes the result comparable with the direction of a loaded ray, whatever the
  // point's distance. X must not coincide with the camera centre, where there is no direction.
  return umath::unit(p);
}

// Between two unit vectors this is practically the angle in radians when they are close, so the
// same function measures both positions and ray directions.
double distance(const umath::vek3d& a, const umath::vek3d& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

// Looks up camera k, point group g, frame f and point p. The indices of group and frame are
// checked by at(), which throws. The result refers into the context and is valid only as long as
// the context and its rays stay as they are.
const ph_strahl_eintrag& ray(ph_context& c, int k, int f, int p, int g = 0) {
  const ph_strahl_eintrag* r = c.get_kgs(k).sbs.at(static_cast<std::size_t>(g))
                                   .entries.at(static_cast<std::size_t>(f))
                                   .second.rays.find(p);
  // A missing ray ends the test with an exception instead of a null dereference. Code that expects
  // no ray has to call find itself, as the window check further down does.
  if (r == nullptr) throw std::runtime_error("no ray");
  return *r;
}

TEST(Scene, GeometryAndSeeds) {
  const truth_scene s = make_scene(options{});
  EXPECT_DOUBLE_EQ(kFocalPx, 1750.0);
  // The default counts of 30 points and 24 frames are relied on elsewhere: a window of 25 frames
  // is refused in BadOptions because the default run has 24.
  ASSERT_EQ(s.points.size(), 30u);
  ASSERT_EQ(s.poses.at(0).size(), 24u);
  for (const auto& x : s.points)
    for (int a = 0; a < 3; ++a) EXPECT_LE(std::abs(x[a]), kBoxHalfCm[a]);
  // The arc's ends 40 degrees apart at radius 800 and height 150, each looking at the origin.
  const pose& first = s.poses[0].front();
  const pose& last = s.poses[0].back();
  EXPECT_NEAR(first.c[1], kArcHeightCm, kTight);
  EXPECT_NEAR(std::hypot(first.c[0], first.c[2]), kArcRadiusCm, kTight);
  // Both centres lie 800 from the y axis, so the dot product of their horizontal parts over 800
  // squared is the cosine of the angle between them, about 0.766 for 40 degrees. The common height
  // does not enter.
  const double cos_span = (first.c[0] * last.c[0] + first.c[2] * last.c[2]) /
                          (kArcRadiusCm * kArcRadiusCm);
  EXPECT_NEAR(cos_span, std::cos(40.0 * M_PI / 180.0), kTight);
  // A camera that looks at the origin must image it at (0, 0), since project gives coordinates
  // relative to the image centre.
  const umath::vek2d centre = project(first, umath::vek3d{0, 0, 0});
  EXPECT_NEAR(centre[0], 0.0, kTight);
  EXPECT_NEAR(centre[1], 0.0, kTight);
  // Up in the world is up in the image: y grows towards +1 at the top.
  EXPECT_GT(project(first, umath::vek3d{0, 50, 0})[1], 0.0);
  // Every observation lands in the image.
  for (const auto& cam : s.uv)
    for (const auto& obs : cam)
      for (const umath::vek2d& uv : obs) {
        // The bounds are strict: an observation exactly on the border counts as outside.
        EXPECT_GT(uv[0], 0.0);
        EXPECT_LT(uv[0], kWidthPx);
        EXPECT_GT(uv[1], 0.0);
        EXPECT_LT(uv[1], kHeightPx);
      }
  // Fixed seeds: the same options give the same scene, another seed another.
  const truth_scene again = make_scene(options{});
  // Compared without tolerance: equal seeds must give bit-identical points, which the tests that
  // compare two scenes of otherwise equal options depend on.
  EXPECT_EQ(again.points, s.points);
  options other;
  other.seed = 7;
  EXPECT_NE(make_scene(other).points, s.points);
}

// The dolly: frame f at (-140 + 280 f / (F - 1), 150, 800), every frame oriented as the arc's
// middle; one frame stands at x = 0.
TEST(Scene, DollyPath) {
  // The single frame has its own row because the formula for x divides by F - 1, which is zero
  // there.
  const struct {
    const char* name;
    int frames;
  } rows[] = {{"24 frames", 24}, {"one frame", 1}};
  for (const auto& r : rows) {
    options o;
    o.frames = r.frames;
    o.path = camera_path::dolly;
    const truth_scene s = make_scene(o);
    // One rotation serves as the reference for the whole run, since the dolly shifts the camera
    // without turning it.
    const pose middle = look_at_origin({0, kArcHeightCm, kArcRadiusCm});
    for (int f = 0; f < r.frames; ++f) {
      const pose& p = s.poses[0][f];
      // With 24 frames f = 0 gives -140 and f = 23 gives 140, in steps of 280 / 23, about 12.17.
      // The condition keeps a single frame from computing 0 / 0.
      const double x = r.frames > 1 ? -140.0 + 280.0 * f / (r.frames - 1) : 0.0;
      EXPECT_NEAR(p.c[0], x, kTight) << r.name << " frame " << f;
      EXPECT_NEAR(p.c[1], kArcHeightCm, kTight) << r.name;
      EXPECT_NEAR(p.c[2], kArcRadiusCm, kTight) << r.name;
      // Exact equality, not nearness: each frame has to carry the same rotation bits as
      // look_at_origin gives for the middle.
      EXPECT_EQ(p.r, middle.r) << r.name << " frame " << f;
    }
  }
}

// The written rotation constraint: its type, flags and the truth's angles (x the, y phi, z psi).
TEST(SceneProject, RotationConstraints) {
  // The flags are filled by position, the constant flag first and then the axes x, y and z, so the
  // third one locks y.
  const struct {
    const char* name;
    rotation_constraint kind;
    const char* type;
  } rows[] = {{"none", {}, "RCONSTR_NONE"},
              {"const", {true, false, false, false}, "RCONSTR_CONST"},
              {"y locked", {false, false, true, false}, "RCONSTR_LOCK_CHANNELS"}};
  for (const auto& r : rows) {
    options o;
    o.frames = 3;
    o.rotation = r.kind;
    const truth_scene s = make_scene(o);
    const std::string xml = project_bytes(s, project_form::xml);
    // The type is searched together with the angle brackets around it, so it must be the whole
    // text of an element and cannot match as part of a longer name.
    EXPECT_NE(xml.find(std::string(">") + r.type + "<"), std::string::npos) << r.name;
    const std::unique_ptr<mrv4xml::project_cls> p = read_project(xml);
    // The operator-> call takes the plain pointer out of the tree's wrapper. These pointers refer
    // into p and must not be used after it is gone.
    const auto* cons = p->cameras[0]->constraints_in_camera.operator->();
    const auto* rot = cons->rotation_in_constraints.operator->();
    EXPECT_EQ(rot->lock_channel_y(), r.kind.y) << r.name;
    // Angles are compared only for a constraint that locks something; the unconstrained row ends
    // with its type and flag.
    if (!r.kind.locked()) continue;
    for (int f = 0; f < 3; ++f) {
      const umath::vek3d e = cons->frames_in_constraints[f]->roteuler_3d();
      // euler_degrees gives phi first and the second, while the project stores the as x and phi as
      // y. The comparison therefore crosses the first two indices and leaves the third in place.
      const umath::vek3d want = euler_degrees(s.poses[0][f]);
      EXPECT_NEAR(e[0], want[1], kTight) << r.name << ": x is the";
      EXPECT_NEAR(e[1], want[0], kTight) << r.name << ": y is phi";
      EXPECT_NEAR(e[2], want[2], kTight) << r.name;
      // The frames of a locked constraint carry the camera's position as well as its angles, so
      // both have to come from the same pose.
      const umath::vek3d c = cons->frames_in_constraints[f]->position_3d();
      EXPECT_NEAR(c[0], s.poses[0][f].c[0], kTight) << r.name;
    }
  }
}

// The two flags of a row decide whether the optional elements exist at all, apart from what they
// hold. The rows cover neither, each one alone and both together.
TEST(SceneProject, PositionConstraints) {
  const struct {
    const char* name;
    position_constraint pc;
    const char* type;
  } rows[] = {{"none", {}, "PCONSTR_NOTHING"},
              {"free line", {position_kind::line, false, {0, 1, 0}, false, 0}, "PCONSTR_LINE"},
              {"aligned circle", {position_kind::circle, true, {0, 0, 2}, false, 0},
               "PCONSTR_CIRCLE"},
              {"fixed plane", {position_kind::plane, true, {0, 1, 0}, true, 150}, "PCONSTR_PLANE"},
              {"point in a plane", {position_kind::point, false, {0, 1, 0}, true, -3},
               "PCONSTR_FIXED_CAM_POS"}};
  for (const auto& r : rows) {
    options o;
    o.frames = 3;
    o.position = r.pc;
    const std::string xml = project_bytes(make_scene(o), project_form::xml);
    EXPECT_NE(xml.find(std::string(">") + r.type + "<"), std::string::npos) << r.name;
    const std::unique_ptr<mrv4xml::project_cls> p = read_project(xml);
    const auto* pos = p->cameras[0]->constraints_in_camera->position_in_constraints.operator->();
    // Presence is asserted, not merely expected, because the lines below read the elements and
    // need them to be there.
    ASSERT_EQ(pos->normal_3d.get() != nullptr, r.pc.has_normal) << r.name;
    ASSERT_EQ(pos->enforce_y_value.get() != nullptr, r.pc.has_enforce_y) << r.name;
    if (r.pc.has_normal) {
      // The normal must come back exactly as given: (0, 0, 2) keeps its length of 2, so writing it
      // may not normalise it.
      EXPECT_EQ(umath::vek3d(pos->normal_3d()), r.pc.normal) << r.name;
    }
    if (r.pc.has_enforce_y) {
      EXPECT_EQ(pos->enforce_y_value(), r.pc.enforce_y) << r.name;
    }
  }
}

// Each row gives the shortest and longest window it allows, and every point of camera 0 is checked
// against them. Equal limits, as in the last two rows, demand one exact length.
TEST(Scene, WindowsOfVariantB) {
  struct row {
    const char* name;
    options opt;
    int shortest, longest;
  };
  options b;
  b.windows = true;
  b.frames = 40;
  b.points = 60;
  options fixed = b;
  fixed.window_frames = 4;
  // With only 5 frames each window has to cover the whole run: its count must be 5, and the bounds
  // below then force its first frame to be 0.
  options short_run = b;
  short_run.frames = 5;
  const std::vector<row> rows = {{"random", b, kMinWindow, 40},
                                 {"fixed", fixed, 4, 4},
                                 {"fewer frames than the shortest window", short_run, 5, 5}};
  for (const row& r : rows) {
    const truth_scene s = make_scene(r.opt);
    for (std::size_t i = 0; i < s.windows[0].size(); ++i) {
      const window& w = s.windows[0][i];
      EXPECT_GE(w.count, r.shortest) << r.name;
      EXPECT_LE(w.count, r.longest) << r.name;
      EXPECT_GE(w.first, 0) << r.name;
      // A window covers the frames from first up to, but without, first + count. In a run of 40 a
      // window of 4 may start at 36, ending at 40, but not at 37.
      EXPECT_LE(w.first + w.count, r.opt.frames) << r.name;
      // Observations are stored per window and not per frame of the run: index 0 belongs to frame
      // w.first. Code that looks one up by frame has to subtract first.
      EXPECT_EQ(s.uv[0][i].size(), static_cast<std::size_t>(w.count)) << r.name;
    }
  }
}

// A zoom camera's images: every image coordinate scaled by the frame's truth zoom, which is
// constant or runs linearly from the first frame to the last; the project lets the zoom vary.
TEST(Scene, ZoomCamera) {
  struct row {
    const char* name;
    double from, to;
  };
  for (const row& r : {row{"constant", 1.4, 1.4}, row{"ramp", 1.0, 2.0}}) {
    options o;
    o.frames = 11;
    o.zoom = true;
    o.zoom_from = r.from;
    o.zoom_to = r.to;
    // Only the zoom differs between the two option sets, so poses and points agree and any
    // difference in the observations comes from the zoom.
    options plain = o;
    plain.zoom = false;
    const truth_scene z = make_scene(o), p = make_scene(plain);
    for (int f : {0, 5, 10}) {
      // Eleven frames make the divisor 10: on the ramp from 1 to 2, frame 5 must have a zoom of
      // 1.5 and frame 10 of 2.
      const double want = r.from + (r.to - r.from) * f / 10.0;
      EXPECT_NEAR(z.zoom(f), want, kTight) << r.name << f;
      EXPECT_EQ(p.zoom(f), 1.0) << r.name;
      // The pixels are first taken back to coordinates around the image centre, because the zoom
      // scales about the centre. The factor would not hold between raw pixel values. Indexing by
      // frame is valid here since the scene has no windows.
      const umath::vek2d a = from_pixel(z.uv[0][3][static_cast<std::size_t>(f)]);
      const umath::vek2d b = from_pixel(p.uv[0][3][static_cast<std::size_t>(f)]);
      EXPECT_NEAR(a[0], want * b[0], 1e-9) << r.name << f;
      EXPECT_NEAR(a[1], want * b[1], 1e-9) << r.name << f;
    }
    // pixel_rms has to apply the scene's own zoom when it projects the truth; at zoom 1 the
    // residuals would be far from zero.
    EXPECT_LT(pixel_rms(z, z.poses, z.points), 1e-9) << r.name;
    const std::string bytes = project_bytes(z, project_form::xml);
    EXPECT_NE(bytes, project_bytes(p, project_form::xml)) << r.name;
  }
}

// Each row breaks one rule and leaves the other options at their defaults, so the exception can be
// put down to that rule.
TEST(Scene, BadOptions) {
  struct row {
    const char* name;
    options opt;
  };
  options no_frames;
  no_frames.frames = 0;
  options no_points;
  no_points.points = 0;
  options negative;
  negative.sigma_px = -1;
  options long_window;
  // The window length is tried with windows switched on: 25 is one more than the 24 frames of a
  // default run.
  long_window.windows = true;
  long_window.window_frames = 25;
  options zero_zoom;
  zero_zoom.zoom = true;
  zero_zoom.zoom_to = 0;
  options nan_zoom;
  nan_zoom.zoom = true;
  // NaN has a row of its own because every ordered comparison with it is false: a test such as
  // zoom <= 0 would let it through.
  nan_zoom.zoom_from = std::numeric_limits<double>::quiet_NaN();
  options two_rigs;
  // A nodal scene makes both eyes out of one camera, so asking for two cameras would mean two
  // pairs, which is refused.
  two_rigs.kind = scene_kind::nodal_stereo;
  two_rigs.cameras = 2;
  for (const row& r : std::vector<row>{{"frames", no_frames}, {"points", no_points},
                                       {"sigma", negative}, {"window", long_window},
                                       {"zoom 0", zero_zoom}, {"zoom NaN", nan_zoom},
                                       {"two nodal pairs", two_rigs}})
    EXPECT_THROW(make_scene(r.opt), std::invalid_argument) << r.name;
}

// Covers the measure itself: its value under known noise, zero without noise, infinity for a point
// behind a camera, and refusal of a list of the wrong length.
TEST(Scene, PixelRms) {
  options noisy;
  // 100 frames of 200 points give 20000 observations per camera. The RMS then scatters by about
  // 0.0025 around 0.7071, well inside the tolerance of 0.01.
  noisy.frames = 100;
  noisy.points = 200;
  noisy.sigma_px = 0.5;
  const truth_scene s = make_scene(noisy);
  // The truth against noisy observations: sigma times sqrt 2 (two axes).
  EXPECT_NEAR(pixel_rms(s, s.poses, s.points), 0.5 * std::sqrt(2.0), 0.01);
  // Exactly zero is expected: projecting the truth must repeat the very arithmetic that made the
  // observations. A rounding difference between the two would show here.
  EXPECT_EQ(pixel_rms(make_scene(options{}), make_scene(options{}).poses,
                      make_scene(options{}).points),
            0.0);
  // One point moved behind the first camera.
  std::vector<umath::vek3d> behind = s.points;
  // The camera stands at (x, 150, z) and looks at the origin. The point at (2x, 150, 2z) is as far
  // again from the axis, so the vector to it runs against the viewing direction.
  behind[0] = umath::vek3d{s.poses[0][0].c[0] * 2, 150, s.poses[0][0].c[2] * 2};
  // One observation behind its camera makes the whole result infinite; it is neither skipped nor
  // averaged in. Anyone who uses the measure to rate a solution gets no finite number for such a
  // point.
  EXPECT_EQ(pixel_rms(s, s.poses, behind), std::numeric_limits<double>::infinity());
  std::vector<umath::vek3d> fewer(s.points.begin(), s.points.end() - 1);
  // Points are matched by index, so the list must have as many entries as the scene has points.
  EXPECT_THROW(pixel_rms(s, s.poses, fewer), std::invalid_argument);
}

// Loads a written project and checks every loaded ray against its truth point.
struct loaded_scene {
  ph::logger_ignore logger;
  ph::logstream log;
  // Built from logger and log, which therefore have to be declared above it: members are
  // constructed in the order of declaration and destroyed in reverse.
  ph_context context{logger, log};
  ph::core_loader loader;
  // Owns the tree whose plain pointer is handed to the loader, and keeps it alive for as long as
  // the checks run.
  std::unique_ptr<mrv4xml::project_cls> project;

  // Writes the scene's project in `form`, reads and loads it; false when it cannot be read.
  bool load_scene(const truth_scene& s, project_form form, std::string& messages) {
    project = read_project(project_bytes(s, form));
    // An unreadable project leaves messages and context untouched. An exception from the loader is
    // not turned into false but passes on to the test.
    if (project == nullptr) return false;
    load(loader, project.get(), context, messages);
    return true;
  }
};

// Rows differ in form, windows and number of cameras, and each loaded direction is compared with
// one computed from pose and point alone, without going through pixels.
TEST(SceneProject, RaysOfTheLoadedProjectMeetTheTruth) {
  struct row {
    const char* name;
    options opt;
    project_form form;
  };
  options b;
  b.windows = true;
  options two;
  two.cameras = 2;
  two.frames = 13;
  two.windows = true;
  const std::vector<row> rows = {{"binary", options{}, project_form::binary},
                                 {"xml", options{}, project_form::xml},
                                 {"variant B", b, project_form::binary},
                                 {"two cameras", two, project_form::xml}};
  for (const row& r : rows) {
    const truth_scene s = make_scene(r.opt);
    loaded_scene l;
    l.project = read_project(project_bytes(s, r.form));
    ASSERT_NE(l.project, nullptr) << r.name;
    std::string messages;
    load(l.loader, l.project.get(), l.context, messages);
    EXPECT_EQ(messages, "") << r.name;
    // Asserted because the loop below asks the context for each camera by index.
    ASSERT_EQ(l.context.num_kgs(), static_cast<unsigned>(r.opt.cameras)) << r.name;
    EXPECT_EQ(l.loader.num_p(0), r.opt.points) << r.name;
    // The largest error over all rays is kept and tested once at the end, so a systematic error
    // gives one failure per row and not thousands.
    double worst = 0;
    int rays = 0;
    for (int k = 0; k < r.opt.cameras; ++k) {
      EXPECT_EQ(l.context.get_kgs(k).n_kg(), r.opt.frames) << r.name;
      for (int p = 0; p < r.opt.points; ++p) {
        const window& w = s.windows[static_cast<std::size_t>(k)][static_cast<std::size_t>(p)];
        for (int f = w.first; f < w.first + w.count; ++f) {
          const umath::vek3d want =
              camera_direction(s.poses[static_cast<std::size_t>(k)][static_cast<std::size_t>(f)],
                               s.points[static_cast<std::size_t>(p)]);
          worst = std::max(worst, distance(ray(l.context, k, f, p).cam.dir, want));
          ++rays;
        }
        // Outside its window a point has no ray.
        if (w.first > 0) {
          // Checked with find, since ray() would throw here. Only the frame just before the window
          // is looked at, and a window that starts at frame 0 has none.
          EXPECT_EQ(l.context.get_kgs(k).sbs[0].entries[static_cast<std::size_t>(w.first - 1)]
                        .second.rays.find(p),
                    nullptr)
              << r.name;
        }
      }
    }
    // The count ties the windows to the observations: the sum of all window lengths must equal the
    // number the scene reports.
    EXPECT_EQ(rays, s.num_observations()) << r.name;
    EXPECT_LT(worst, kTight) << r.name;
  }
}

// A tripod: one centre for every frame, a pan and a tilt; the loaded camera stands on a fixed
// position. The first K points are exactly surveyed at their truth; the rest are free.
TEST(SceneProject, TripodAndSurveyedPoints) {
  // The two rows are opposites, and several checks below compare a condition with r.tripod, so one
  // line demands equality for the tripod and difference for the moving camera.
  const struct {
    const char* name;
    bool tripod;
    int survey;
  } rows[] = {{"tripod, nothing surveyed", true, 0}, {"free camera, six surveyed", false, 6}};
  for (const auto& r : rows) {
    options o;
    o.frames = 12;
    o.survey = r.survey;
    if (r.tripod) o.path = camera_path::tripod;
    const truth_scene s = make_scene(o);
    for (int f = 1; f < 12; ++f) {
      // Frame 0 is the reference, so the loop starts at 1. The result of the exact comparison must
      // be true for the tripod and false on the arc.
      EXPECT_EQ(s.poses[0][f].c == s.poses[0][0].c, r.tripod) << r.name << f;
      // The camera has to turn in both rows, so every later frame differs in rotation from the
      // first.
      EXPECT_NE(s.poses[0][f].r, s.poses[0][0].r) << r.name << f;
    }
    loaded_scene l;
    std::string messages;
    ASSERT_TRUE(l.load_scene(s, project_form::xml, messages)) << r.name;
    EXPECT_EQ(messages, "") << r.name;
    EXPECT_EQ(l.context.cameras().kgs_entries[0].fixed_position(), r.tripod) << r.name;
    const ph::pg_entry& e = l.context.point_groups().pg_entries[0];
    // One alignment entry is expected per surveyed point, so the tripod row must have none.
    EXPECT_EQ(e.pgi.pinfos_align.size(), static_cast<std::size_t>(r.survey)) << r.name;
    for (int i = 0; i < r.survey; ++i) {
      // good is asserted first because the next line dereferences the result of find for this
      // point.
      ASSERT_TRUE(e.pg.good(i)) << r.name << i;
      EXPECT_LT(distance(e.pg.points.find(i)->p_orig, s.points[i]), kTight) << r.name << i;
      EXPECT_TRUE(e.pgi.record(i)._fixed) << r.name << i;
    }
    // r.survey is also the index of the first point that is not surveyed: 0 for the tripod and 6
    // for the other row. Such a point has no position yet after loading.
    EXPECT_FALSE(e.pg.good(r.survey)) << r.name;
  }
  options bad;
  bad.points = 4;
  // Five surveyed points out of four cannot be met, so the scene is refused.
  bad.survey = 5;
  EXPECT_THROW(make_scene(bad), std::invalid_argument);
}

// A nodal stereo pair: the eyes' midpoint is one point in every frame, the eyes the
// interocular apart along the primary's x axis with its orientation; every point lies 150 to
// 600 cm from that point and inside every image, also at the largest zoom. The loaded pair:
// camera 0 on a fixed position, both solving the zoom, primary and secondary.
TEST(SceneProject, NodalStereoPair) {
  // The first row leaves the zoom off and expects a factor of 1; the second holds it at 2, where
  // the image shows a smaller part of the view and the points have to fit into it.
  const struct {
    const char* name;
    bool zoom;
    double z;
  } rows[] = {{"true zoom 1", false, 1.0}, {"true zoom 2", true, 2.0}};
  for (const auto& r : rows) {
    options o;
    o.frames = 12;
    o.kind = scene_kind::nodal_stereo;
    o.zoom = r.zoom;
    o.zoom_from = o.zoom_to = r.z;
    const truth_scene s = make_scene(o);
    ASSERT_EQ(s.poses.size(), 2u) << r.name;
    // Taken from frame 0, so the comparison proves something only from frame 1 on, when the eyes
    // have turned about this point.
    const umath::vek3d pivot = (s.poses[0][0].c + s.poses[1][0].c) * 0.5;
    for (int f = 0; f < o.frames; ++f) {
      const pose& a = s.poses[0][f];
      const pose& b = s.poses[1][f];
      EXPECT_LT(distance((a.c + b.c) * 0.5, pivot), kTight) << r.name << ", frame " << f;
      // Column 0 of the rotation is the camera's x axis in world coordinates. The step from the
      // primary to the secondary must be this axis times the interocular, in sign as well as
      // length.
      const umath::vek3d x{a.r(0, 0), a.r(1, 0), a.r(2, 0)};
      EXPECT_LT(distance(b.c - a.c, x * kInterocularCm), kTight) << r.name << ", frame " << f;
      EXPECT_EQ(a.r, b.r) << r.name << ", frame " << f;
      // Frame 0 is left out because it would be compared with itself.
      if (f > 0) {
        EXPECT_NE(a.r, s.poses[0][0].r) << r.name << ", frame " << f;
      }
    }
    for (int i = 0; i < o.points; ++i) {
      const double d = distance(s.points[i], pivot);
      EXPECT_GE(d, kNodalNearCm) << r.name << ", point " << i;
      EXPECT_LE(d, kNodalFarCm) << r.name << ", point " << i;
      for (int k = 0; k < 2; ++k)
        for (int f = 0; f < o.frames; ++f) {
          const umath::vek2d xy = project(s.poses[k][f], s.points[i], s.zoom(f));
          // The edges lie at -1 and 1, so testing the larger of the two absolute values covers all
          // four sides at once.
          EXPECT_LE(std::max(std::abs(xy[0]), std::abs(xy[1])), 1.0)
              << r.name << ", point " << i << ", camera " << k << ", frame " << f;
        }
    }
    loaded_scene l;
    std::string messages;
    ASSERT_TRUE(l.load_scene(s, project_form::xml, messages)) << r.name;
    EXPECT_EQ(messages, "") << r.name;
    const auto& entries = l.context.cameras().kgs_entries;
    // Both entries are read by index below, so a wrong count has to end the test here.
    ASSERT_EQ(entries.size(), 2u) << r.name;
    EXPECT_TRUE(entries[0].fixed_position()) << r.name;
    EXPECT_FALSE(entries[1].fixed_position()) << r.name;
    EXPECT_EQ(entries[0].stereo_mode, ph::MODE_PRIMARY) << r.name;
    EXPECT_EQ(entries[1].stereo_mode, ph::MODE_SECONDARY) << r.name;
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(entries[k].focal_enabled) << r.name << k;
  }
}

// A shifted rig of every stereo kind: in every frame the secondary stands where the core
// places it from the primary and the project's offsets (the core's inverse of that placement
// gives the offsets back), also turned in by a toe-in; the nodal eyes keep one midpoint. The
// project carries the offsets STATIC, and the unshifted rig is placed as before.
TEST(SceneProject, ShiftedStereoSecondary) {
  // Each row is built twice, without and with offsets, so the test can tell what the offsets may
  // change from what they must leave alone.
  struct row {
    const char* name;
    scene_kind kind;
    double toe_in_deg;
  };
  const row rows[] = {{"stereo", scene_kind::stereo, 0.0},
                      {"stereo turned in", scene_kind::stereo, 3.0},
                      {"mocap stereo", scene_kind::mocap_stereo, 0.0},
                      {"nodal stereo", scene_kind::nodal_stereo, 0.0}};
  for (const row& r : rows) {
    options o;
    o.kind = r.kind;
    o.frames = 6;
    o.toe_in_deg = r.toe_in_deg;
    // Made before the offsets are set, from options that already hold kind, frames and toe-in.
    // Moving this line down would turn the reference into a shifted rig.
    const truth_scene plain = make_scene(o);
    o.interocular_cm = 10;
    o.vertical_shift_cm = 3;
    o.depth_shift_cm = -4;
    const truth_scene s = make_scene(o);
    ASSERT_EQ(s.poses.size(), 2u) << r.name;
    const umath::vek3d pivot = (s.poses[0][0].c + s.poses[1][0].c) * 0.5;
    for (int f = 0; f < o.frames; ++f) {
      const pose& a = s.poses[0][f];
      const pose& b = s.poses[1][f];
      // Runs the core's computation backwards from the two poses. The result must be interocular,
      // vertical and depth shift in this order: (10, 3, -4).
      const umath::vek3d got = ph::stereo_offset(a.c, a.r, b.c, b.r);
      EXPECT_LT(distance(got, {10, 3, -4}), 1e-9) << r.name << ", frame " << f;
      if (r.kind == scene_kind::nodal_stereo) {
        // In a nodal pair the primary moves as well when the offsets change, because the midpoint
        // is what stays. It is therefore compared by the midpoint, and the other kinds by an
        // unmoved primary.
        EXPECT_LT(distance((a.c + b.c) * 0.5, pivot), 1e-9) << r.name << ", frame " << f;
      } else {
        EXPECT_EQ(a.c, plain.poses[0][f].c) << r.name << ", frame " << f;
      }
      // Places the secondary anew from the unshifted primary with only the default interocular,
      // and must hit the scene's own pose exactly. The toe-in comes from the options stored in the
      // scene.
      const pose unshifted =
          stereo_secondary(plain.poses[0][f], {kInterocularCm, 0, 0}, plain.opt.toe_in_deg);
      EXPECT_EQ(unshifted.c, plain.poses[1][f].c) << r.name << ", frame " << f;
    }
    loaded_scene l;
    std::string messages;
    ASSERT_TRUE(l.load_scene(s, project_form::xml, messages)) << r.name;
    // Entry 1 is the secondary, and each of its frames has to hold the offsets. They are compared
    // exactly, since 10, 3 and -4 have exact binary values and must survive the text form.
    for (const ph_kgeometrie& g : l.context.cameras().kgs_entries.at(1).kgs->kg) {
      EXPECT_EQ(g.iocular, 10.0) << r.name;
      EXPECT_EQ(g.vshift, 3.0) << r.name;
      EXPECT_EQ(g.dshift, -4.0) << r.name;
    }
  }
}

// A free camera beside a zooming tripod: camera 0 moves on the arc at the lens's focal
// length and loads free, camera 1 keeps one centre, images at the zoom and loads on a fixed
// position with the zoom calculated. More free cameras than cameras are refused.
TEST(SceneProject, FreeCameraBesideAZoomingTripod) {
  options o;
  o.frames = 12;
  o.cameras = 2;
  // Free cameras are counted from the front: camera 0 leaves the tripod and the zoom, and camera 1
  // keeps both.
  o.free_cameras = 1;
  o.path = camera_path::tripod;
  o.zoom = true;
  o.zoom_to = 1.4;
  const truth_scene s = make_scene(o);
  const struct {
    int camera;
    bool fixed;  // one centre, a fixed position and the zoom calculated
  } rows[] = {{0, false}, {1, true}};
  loaded_scene l;
  l.project = read_project(project_bytes(s, project_form::xml));
  ASSERT_NE(l.project, nullptr);
  std::string messages;
  load(l.loader, l.project.get(), l.context, messages);
  EXPECT_EQ(messages, "");
  for (const auto& r : rows) {
    const int k = r.camera;
    // Frame 11 is the last of 12, where the ramp has reached its end value of 1.4; a free camera
    // must report exactly 1.
    EXPECT_EQ(s.zoom(k, 11), r.fixed ? 1.4 : 1.0) << k;
    for (int f = 1; f < 12; ++f) EXPECT_EQ(s.poses[k][f].c == s.poses[k][0].c, r.fixed) << k << f;
    // Projects point 0 in the last frame with the camera's own zoom. It would miss the stored
    // observation if the scene used one zoom for both cameras.
    const umath::vek2d uv = to_pixel(project(s.poses[k][11], s.points[0], s.zoom(k, 11)));
    // Both pixel positions get a zero as third coordinate because distance takes vectors of three.
    EXPECT_LT(distance({uv[0], uv[1], 0}, {s.uv[k][0][11][0], s.uv[k][0][11][1], 0}), kTight) << k;
    const ph::kgs_entry& e = l.context.cameras().kgs_entries[static_cast<std::size_t>(k)];
    EXPECT_EQ(e.fixed_position(), r.fixed) << k;
    // The same flag stands for a fixed position and for a calculated zoom, as in this scene the
    // two always go together.
    EXPECT_EQ(e.focal_enabled, r.fixed) << k;
  }
  options bad = o;
  // Three free cameras out of two is the smallest excess that is refused here and not cut down to
  // fit.
  bad.free_cameras = 3;
  EXPECT_THROW(make_scene(bad), std::invalid_argument);
}

// The plane kinds move only the plane points (onto y = -80 and 80) and the loaded group holds
// one plane constraint per constrained point.
TEST(SceneProject, PlaneConstraintsOfTheScene) {
  const struct {
    const char* name;
    planes kind;
    std::size_t want_constraints;
  } rows[] = {{"none", planes::none, 0},
              {"floor", planes::floor, 10},
              {"floor and ceiling", planes::floor_and_ceiling, 20}};
  // The scene without planes is the baseline: its seed and counts are those of the other rows, so
  // point i is the same point before it is moved.
  const truth_scene plain = make_scene(options{});
  for (const auto& r : rows) {
    options o;
    o.planes = r.kind;
    const truth_scene s = make_scene(o);
    for (int i = 0; i < o.points; ++i) {
      const auto& x = s.points[static_cast<std::size_t>(i)];
      const auto& y = plain.points[static_cast<std::size_t>(i)];
      // x and z are compared exactly, because moving a point onto a plane may change its height
      // alone.
      EXPECT_EQ(x[0], y[0]) << r.name << ", point " << i;
      EXPECT_EQ(x[2], y[2]) << r.name << ", point " << i;
      // Plane 0 is the floor and plane 1 the ceiling; a point on neither keeps its own height. In
      // the row without planes the baseline must be met by all points.
      const double want_y = s.on_plane(i, 0) ? kFloorCm : s.on_plane(i, 1) ? kCeilingCm : y[1];
      EXPECT_EQ(x[1], want_y) << r.name << ", point " << i;
    }
    loaded_scene l;
    std::string messages;
    ASSERT_TRUE(l.load_scene(s, project_form::xml, messages)) << r.name;
    EXPECT_EQ(messages, "") << r.name;
    // Ten points belong to each plane, so two planes give 20 constraints and not two.
    EXPECT_EQ(l.context.point_groups().pg_entries[0].pgi.conset.constraints.size(),
              r.want_constraints)
        << r.name;
  }
}

// Noise and random windows give coordinates with full mantissas, so a text form that dropped
// digits would fail here.
TEST(SceneProject, BothFormsHoldTheSameTree) {
  options b;
  b.windows = true;
  b.sigma_px = 0.5;
  const truth_scene s = make_scene(b);
  auto from_binary = read_project(project_bytes(s, project_form::binary));
  auto from_text = read_project(project_bytes(s, project_form::xml));
  ASSERT_NE(from_binary, nullptr);
  ASSERT_NE(from_text, nullptr);
  EXPECT_TRUE(from_binary->equal_values(from_text.get()));
  std::ostringstream bytes;
  // Stricter than equal trees: the project read from text is written as binary and must give the
  // same bytes as the direct way, so nothing may be lost or reordered.
  write_project(*from_text, project_form::binary, bytes);
  EXPECT_EQ(bytes.str(), project_bytes(s, project_form::binary));
}

// Keeps two independent routes in step: the loader, which reads a written project, and
// fill_context, which sets the context from the scene. A field the loader sets for these scenes
// has to be set by the filler as well, or the comparison fails.
TEST(SceneContext, FillerAgreesWithTheLoader) {
  struct row {
    const char* name;
    options opt;
  };
  options b;
  b.windows = true;
  b.sigma_px = 0.5;
  options two;
  two.cameras = 2;
  two.windows = true;
  std::vector<row> rows = {{"plain", options{}}, {"variant B, noisy", b}, {"two cameras", two}};
  for (const auto& [name, kind] : {std::pair{"mocap survey", scene_kind::mocap_survey},
                                   std::pair{"sync object", scene_kind::sync_object},
                                   std::pair{"mocap locked", scene_kind::mocap_locked},
                                   std::pair{"mocap stereo", scene_kind::mocap_stereo}}) {
    options o;
    o.kind = kind;
    o.frames = 6;
    o.cameras = 2;
    o.sigma_px = 0.5;
    // Only the object group asks for three surveyed points; the other kinds settle the number
    // themselves, as SecondGroupKinds shows for the mocap survey.
    o.group_survey = kind == scene_kind::sync_object ? 3 : 0;
    rows.push_back({name, o});
  }
  options shifted;
  shifted.kind = scene_kind::stereo;
  shifted.vertical_shift_cm = 3;
  shifted.depth_shift_cm = -4;
  rows.push_back({"shifted stereo pair", shifted});
  for (const row& r : rows) {
    const truth_scene s = make_scene(r.opt);
    loaded_scene l;
    l.project = read_project(project_bytes(s, project_form::binary));
    std::string messages;
    load(l.loader, l.project.get(), l.context, messages);
    ph::logger_ignore logger;
    ph::logstream log;
    // Has its own logger and stream, so the two contexts share nothing and equal values must come
    // from equal work.
    ph_context filled(logger, log);
    fill_context(s, filled);

    // The comparisons below run over the filled context and index the loaded one in parallel,
    // which needs equal counts; each count is asserted before its loop.
    ASSERT_EQ(filled.num_kgs(), l.context.num_kgs()) << r.name;
    const ph::run_settings& sa = filled.settings();
    const ph::run_settings& sb = l.context.settings();
    EXPECT_EQ(sa.grid_size, sb.grid_size) << r.name;
    EXPECT_EQ(sa.num_ft_final, sb.num_ft_final) << r.name;
    EXPECT_EQ(sa.num_ft_final_stereo, sb.num_ft_final_stereo) << r.name;
    EXPECT_EQ(sa.num_ft_point, sb.num_ft_point) << r.name;
    EXPECT_EQ(sa.num_ft_final_max, sb.num_ft_final_max) << r.name;
    EXPECT_EQ(filled.point_groups().i_pg_camera, l.context.point_groups().i_pg_camera) << r.name;
    // The layout holds the cameras and groups sorted by role. A role set on an entry but not
    // entered here would show only in this comparison.
    const ph::context_layout& la = filled.layout();
    const ph::context_layout& lb = l.context.layout();
    EXPECT_EQ(la.num_frames_max, lb.num_frames_max) << r.name;
    EXPECT_EQ(la.kgs_all, lb.kgs_all) << r.name;
    EXPECT_EQ(la.kgs_non_secondary, lb.kgs_non_secondary) << r.name;
    EXPECT_EQ(la.pg_all, lb.pg_all) << r.name;
    EXPECT_EQ(la.pg_mocap, lb.pg_mocap) << r.name;
    EXPECT_EQ(la.kgs_sync_primary, lb.kgs_sync_primary) << r.name;
    EXPECT_EQ(la.kgs_sync_secondary, lb.kgs_sync_secondary) << r.name;
    EXPECT_EQ(la.kgs_stereo_secondary, lb.kgs_stereo_secondary) << r.name;
    ASSERT_EQ(filled.point_groups().pg_entries.size(), l.context.point_groups().pg_entries.size())
        << r.name;
    for (std::size_t g = 0; g < filled.point_groups().pg_entries.size(); ++g) {
    const ph::pg_entry& pa = filled.point_groups().pg_entries.at(g);
    const ph::pg_entry& pb = l.context.point_groups().pg_entries.at(g);
    EXPECT_EQ(pa.pg.points_per_sample, pb.pg.points_per_sample) << r.name;
    EXPECT_EQ(pa.pgi.num_p, pb.pgi.num_p) << r.name;
    EXPECT_EQ(pa.pgi.is_cpg, pb.pgi.is_cpg) << r.name;
    EXPECT_EQ(pa.pgi.hint_enabled, pb.pgi.hint_enabled) << r.name;
    EXPECT_EQ(pa.position_cutoff, pb.position_cutoff) << r.name;
    EXPECT_EQ(pa.rotation_cutoff, pb.rotation_cutoff) << r.name;
    EXPECT_EQ(pa.filter_mode, pb.filter_mode) << r.name;
    EXPECT_EQ(pa.auto_rootframes_flag, pb.auto_rootframes_flag) << r.name;
    // Only the presence of a mapper is compared, since each context has its own and the pointers
    // could not be equal.
    EXPECT_EQ(pa.pgi.conset.mapper != nullptr, pb.pgi.conset.mapper != nullptr) << r.name;
    ASSERT_EQ(pa.pgi.pinfos.size(), pb.pgi.pinfos.size()) << r.name;
    for (std::size_t i = 0; i < pa.pgi.pinfos.size(); ++i) {
      EXPECT_EQ(pa.pgi.pinfos[i].inf, pb.pgi.pinfos[i].inf) << r.name;
      EXPECT_EQ(pa.pgi.pinfos[i].weight, pb.pgi.pinfos[i].weight) << r.name;
      EXPECT_EQ(pa.pgi.pinfos[i]._fixed, pb.pgi.pinfos[i]._fixed) << r.name;
      EXPECT_EQ(pa.pgi.pinfos[i].hdi, pb.pgi.pinfos[i].hdi) << r.name;
      EXPECT_EQ(pa.pgi.pinfos[i].pos_given, pb.pgi.pinfos[i].pos_given) << r.name;
      EXPECT_EQ(pa.pgi.pinfos[i].pos, pb.pgi.pinfos[i].pos) << r.name;
    }
    }
    for (unsigned k = 0; k < filled.num_kgs(); ++k) {
      ph_kgsequenz& a = filled.get_kgs(static_cast<int>(k));
      ph_kgsequenz& want = l.context.get_kgs(static_cast<int>(k));
      EXPECT_EQ(a.fov_width_px, want.fov_width_px) << r.name;
      EXPECT_EQ(a.fov_height_px, want.fov_height_px) << r.name;
      EXPECT_EQ(a.zoom_factor, want.zoom_factor) << r.name;
      EXPECT_EQ(a.frame_type, want.frame_type) << r.name;
      EXPECT_EQ(a.dynamic_zoom, want.dynamic_zoom) << r.name;
      const ph::kgs_entry& ea = filled.cameras().kgs_entries.at(k);
      const ph::kgs_entry& eb = l.context.cameras().kgs_entries.at(k);
      EXPECT_EQ(ea.ci.pos_kind, eb.ci.pos_kind) << r.name;
      EXPECT_EQ(ea.ci.rot_kind, eb.ci.rot_kind) << r.name;
      EXPECT_EQ(ea.focal_enabled, eb.focal_enabled) << r.name;
      EXPECT_EQ(ea.sync_mode, eb.sync_mode) << r.name;
      EXPECT_EQ(ea.stereo_mode, eb.stereo_mode) << r.name;
      ASSERT_EQ(a.n_kg(), want.n_kg()) << r.name;
      // Differing frames are counted and tested once, so a failure names row and camera with one
      // number. The values are compared exactly, as both routes only hand them on.
      int geometry_mismatches = 0;
      for (std::size_t f = 0; f < a.kg.size(); ++f)
        if (a.kg[f].zoom != want.kg[f].zoom || a.kg[f].shift != want.kg[f].shift ||
            a.kg[f].iocular != want.kg[f].iocular || a.kg[f].vshift != want.kg[f].vshift ||
            a.kg[f].dshift != want.kg[f].dshift)
          ++geometry_mismatches;
      EXPECT_EQ(geometry_mismatches, 0) << r.name << " camera " << k;
      // The worst direction difference and the weight mismatches over every ray.
      double worst = 0;
      int weight_mismatches = 0;
      for (int p = 0; p < s.opt.points; ++p) {
        // Group 0 is visited inside its windows alone: outside them there is no ray, and ray()
        // would throw.
        const window& w = s.windows[k][static_cast<std::size_t>(p)];
        for (int f = w.first; f < w.first + w.count; ++f) {
          const ph_strahl_eintrag& x = ray(filled, static_cast<int>(k), f, p);
          const ph_strahl_eintrag& y = ray(l.context, static_cast<int>(k), f, p);
          // Directions may differ by rounding, as the two routes compute them differently, and are
          // held to the tight bound. Camera, image and original direction all count towards the
          // same worst value.
          worst = std::max({worst, distance(x.cam.dir, y.cam.dir), distance(x.img.dir, y.img.dir),
                            distance(x.u_orig.dir, y.u_orig.dir)});
          // Weights are compared without tolerance, because they are settings and not results of
          // the projection.
          if (x.w_stat() != y.w_stat() || x.w_s_fixed() != y.w_s_fixed() || x.w_dyn != y.w_dyn)
            ++weight_mismatches;
        }
      }
      // The second group is compared in every frame. For a scene without one this loop must not
      // run, because ray() would throw on group 1.
      for (int p = 0; p < s.group.num_points(); ++p)
        for (int f = 0; f < r.opt.frames; ++f) {
          const ph_strahl_eintrag& x = ray(filled, static_cast<int>(k), f, p, 1);
          const ph_strahl_eintrag& y = ray(l.context, static_cast<int>(k), f, p, 1);
          worst = std::max({worst, distance(x.cam.dir, y.cam.dir), distance(x.img.dir, y.img.dir),
                            distance(x.u_orig.dir, y.u_orig.dir)});
          if (x.w_stat() != y.w_stat() || x.w_s_fixed() != y.w_s_fixed() || x.w_dyn != y.w_dyn)
            ++weight_mismatches;
        }
      EXPECT_LT(worst, kTight) << r.name << " camera " << k;
      EXPECT_EQ(weight_mismatches, 0) << r.name << " camera " << k;
    }
  }
}

// The second group of each kind: who films it, how it moves, its sync and stereo roles.
TEST(Scene, SecondGroupKinds) {
  struct row {
    const char* name;
    scene_kind kind;
    int camera_points;  // of the mocap kinds
    // What the scene must end up with and not what is asked for: three cameras are requested
    // throughout, and a mocap stereo pair still has two.
    int cameras, points, group_points;
  };
  const row rows[] = {
      {"mocap survey", scene_kind::mocap_survey, 0, 3, 0, 12},
      {"sync object", scene_kind::sync_object, 0, 3, 30, kObjectPoints},
      {"mocap locked", scene_kind::mocap_locked, 0, 3, 0, 12},
      {"mocap stereo", scene_kind::mocap_stereo, 0, 2, 0, 12},
      {"mocap locked, camera-group points", scene_kind::mocap_locked, 30, 3, 30, 12},
      {"mocap stereo, camera-group points", scene_kind::mocap_stereo, 5, 2, 5, 12}};
  for (const row& r : rows) {
    options o;
    o.kind = r.kind;
    o.cameras = 3;
    o.camera_points = r.camera_points;
    const truth_scene s = make_scene(o);
    ASSERT_EQ(s.poses.size(), static_cast<std::size_t>(r.cameras)) << r.name;
    EXPECT_EQ(s.points.size(), static_cast<std::size_t>(r.points)) << r.name;
    ASSERT_EQ(s.group.at.size(), static_cast<std::size_t>(o.frames)) << r.name;
    EXPECT_EQ(s.group.num_points(), r.group_points) << r.name;
    // The surveyed count is read from the scene's own options, because make_scene changes them:
    // the survey kind ends with all 12 points surveyed though none was requested here.
    EXPECT_EQ(s.opt.group_survey, r.kind == scene_kind::mocap_survey ? 12 : 0) << r.name;
    for (int k = 0; k < r.cameras; ++k) {
      // A stereo pair has no sync roles. In the other kinds camera 0 leads and all further cameras
      // follow it.
      const sync_role want = r.kind == scene_kind::mocap_stereo ? sync_role::off
                             : k == 0                          ? sync_role::primary
                                                               : sync_role::secondary;
      EXPECT_EQ(s.opt.sync(k), want) << r.name << " camera " << k;
      EXPECT_EQ(s.opt.secondary(k), r.kind == scene_kind::mocap_stereo && k == 1) << r.name;
    }
    // Every observation of either group lands in the image.
    for (const auto* group : {&s.uv, &s.group.uv})
      for (const auto& cam : *group)
        for (const auto& obs : cam)
          for (const umath::vek2d& uv : obs) {
            // The four bounds form one expectation, and strictly: no observation may lie on the
            // border.
            EXPECT_TRUE(uv[0] > 0 && uv[0] < kWidthPx && uv[1] > 0 && uv[1] < kHeightPx)
                << r.name;
          }
    // The camera-group points stand still: the truth's poses and points reproduce every
    // observation.
    EXPECT_LT(pixel_rms(s, s.poses, s.points), kTight) << r.name;
    // The group moves: its first and last frames differ.
    EXPECT_NE(s.group.at.front(), s.group.at.back()) << r.name;
  }
}

// How the cameras of the kinds stand and how the object moves.
TEST(Scene, CamerasAndMotionOfTheKinds) {
  options obj;
  obj.kind = scene_kind::sync_object;
  const truth_scene o = make_scene(obj);
  // The object: each frame its shape carried by that frame's rigid motion.
  for (std::size_t f = 0; f < o.group.at.size(); ++f)
    for (std::size_t p = 0; p < o.group.shape.size(); ++p) {
      const pose& m = o.group.motion[f];
      // The shape is given in the object's own coordinates. A frame's motion first turns it and
      // then adds the translation, and the order matters as soon as the rotation is not the
      // identity.
      const umath::vek3d x = m.r * o.group.shape[p];
      EXPECT_LT(distance(o.group.at[f][p], {x[0] + m.c[0], x[1] + m.c[1], x[2] + m.c[2]}), kTight);
    }
  // Its two cameras' arcs: the middles 35 degrees apart.
  const pose& a = o.poses[0][static_cast<std::size_t>(obj.frames / 2)];
  const pose& b = o.poses[1][static_cast<std::size_t>(obj.frames / 2)];
  // As on the single arc, the horizontal dot product over the squared radius is the cosine of the
  // angle between the cameras, about 0.819 for 35 degrees.
  const double cos_apart = (a.c[0] * b.c[0] + a.c[2] * b.c[2]) / (kArcRadiusCm * kArcRadiusCm);
  EXPECT_NEAR(cos_apart, std::cos(kSyncArcApartDeg * M_PI / 180.0), 1e-3);

  options locked;
  locked.kind = scene_kind::mocap_locked;
  const truth_scene l = make_scene(locked);
  // Neither constraint was requested above: this kind sets a fixed point and a constant rotation
  // itself, and they can be read from the scene's options.
  EXPECT_EQ(l.opt.position.kind, position_kind::point);
  EXPECT_TRUE(l.opt.rotation.constant);
  for (std::size_t k = 0; k < l.poses.size(); ++k) {
    for (const pose& p : l.poses[k]) {
      EXPECT_EQ(p.c, l.poses[k].front().c) << k;
      EXPECT_EQ(p.r, l.poses[k].front().r) << k;
    }
    // The modulo pairs the last camera with the first. A cosine of -0.5 means neighbours stand 120
    // degrees apart around the y axis.
    const pose& next = l.poses[(k + 1) % l.poses.size()].front();
    const pose& here = l.poses[k].front();
    EXPECT_NEAR((here.c[0] * next.c[0] + here.c[2] * next.c[2]) / (kArcRadiusCm * kArcRadiusCm),
                -0.5, kTight)
        << k;
  }

  // The pair's viewing axes meet at the convergence distance from the pair's middle.
  for (const double d : {150.0, 800.0}) {
    options st;
    st.kind = scene_kind::mocap_stereo;
    st.convergence_cm = d;
    const truth_scene s = make_scene(st);
    const pose& p = s.poses[0].front();
    const pose& q = s.poses[1].front();
    const double half = st.interocular_cm / 2;
    // The meeting point lies d in front of the pair's middle, and each eye stands half the
    // interocular to the side, so the way along an eye's own axis is the hypotenuse. For d = 150
    // and an interocular of 60 it is sqrt(22500 + 900), about 153.
    const double reach = std::sqrt(d * d + half * half);
    // Column 2 of the rotation is the camera's z axis, which points backwards, so going forward
    // subtracts it.
    const umath::vek3d meet{p.c[0] - reach * p.r(0, 2), p.c[1] - reach * p.r(1, 2),
                            p.c[2] - reach * p.r(2, 2)};
    // The meeting point lies on the secondary's axis, straight ahead of it.
    const umath::vek3d dir = camera_direction(q, meet);
    // Seen from the secondary, a point on its axis has the direction (0, 0, -1). The point was
    // built from the primary alone, so this ties the two toe-ins together.
    EXPECT_NEAR(dir[0], 0.0, 1e-9) << d;
    EXPECT_NEAR(dir[1], 0.0, 1e-9) << d;
    EXPECT_NEAR(dir[2], -1.0, 1e-9) << d;
    // The toe-in was not set by the test: the scene has to derive it from the convergence distance
    // and keep it in its options.
    EXPECT_NEAR(s.opt.toe_in_deg, convergence_toe_in_deg(st.interocular_cm, d), kTight);
  }
}

TEST(Scene, BadOptionsOfTheKinds) {
  options no_points;
  no_points.kind = scene_kind::mocap_locked;
  no_points.mocap_points = 0;
  options survey;
  survey.kind = scene_kind::sync_object;
  // One more surveyed point than the object has, which is the smallest number that must fail.
  survey.group_survey = kObjectPoints + 1;
  options converge;
  converge.kind = scene_kind::mocap_stereo;
  converge.convergence_cm = 0;
  options nan = converge;
  // Next to the zero distance NaN needs a case of its own, since it fails no ordinary comparison
  // with zero.
  nan.convergence_cm = std::numeric_limits<double>::quiet_NaN();
  // Camera-group points are an option of the mocap kinds only, and a count.
  options object_points;
  object_points.kind = scene_kind::sync_object;
  object_points.camera_points = 3;
  options negative_points;
  negative_points.kind = scene_kind::mocap_locked;
  negative_points.camera_points = -1;
  for (const options& o : {no_points, survey, converge, nan, object_points, negative_points})
    EXPECT_THROW(make_scene(o), std::invalid_argument);
}

// The project of each kind loads with its groups, roles, constraints and surveyed samples, and
// every ray of the second group meets its truth point.
TEST(SceneProject, KindsLoadWithTheirGroupsAndRoles) {
  struct row {
    const char* name;
    scene_kind kind;
    project_form form;
    // Rows that leave this out get 0, so a mocap scene then has an empty camera group, and the
    // loader must report no points for group 0.
    int camera_points = 0;  // of the mocap kinds
  };
  const row rows[] = {
      {"mocap survey", scene_kind::mocap_survey, project_form::binary},
      {"sync object", scene_kind::sync_object, project_form::xml},
      {"mocap locked", scene_kind::mocap_locked, project_form::binary},
      {"mocap stereo", scene_kind::mocap_stereo, project_form::xml},
      {"mocap locked, camera-group points", scene_kind::mocap_locked, project_form::xml, 9}};
  for (const row& r : rows) {
    options o;
    o.kind = r.kind;
    o.frames = 7;
    o.cameras = 3;
    o.camera_points = r.camera_points;
    o.group_survey = r.kind == scene_kind::sync_object ? 3 : 0;
    const truth_scene s = make_scene(o);
    loaded_scene l;
    l.project = read_project(project_bytes(s, r.form));
    ASSERT_NE(l.project, nullptr) << r.name;
    std::string messages;
    load(l.loader, l.project.get(), l.context, messages);
    EXPECT_EQ(messages, "") << r.name;
    // Taken from the poses and not from the 3 requested above, because the stereo kind has two
    // cameras.
    const int n_cam = static_cast<int>(s.poses.size());
    ASSERT_EQ(l.context.num_kgs(), static_cast<unsigned>(n_cam)) << r.name;
    EXPECT_EQ(l.loader.num_p(0), static_cast<int>(s.points.size())) << r.name;
    EXPECT_EQ(l.loader.num_p(1), s.group.num_points()) << r.name;
    const ph::context_layout& lay = l.context.layout();
    EXPECT_EQ(lay.pg_mocap.contains(1), s.opt.mocap()) << r.name;
    EXPECT_EQ(lay.pg_non_mocap.contains(1), !s.opt.mocap()) << r.name;
    EXPECT_EQ(l.context.point_groups().i_pg_camera, 0) << r.name;
    for (int k = 0; k < n_cam; ++k) {
      const ph::kgs_entry& e = l.context.cameras().kgs_entries.at(static_cast<std::size_t>(k));
      // The scene's role is compared by its number, so the enumerators of sync_role have to keep
      // the values the core uses for its sync modes.
      EXPECT_EQ(e.sync_mode, static_cast<int>(s.opt.sync(k))) << r.name << " camera " << k;
      const int stereo = r.kind != scene_kind::mocap_stereo ? ph::MODE_OFF
                         : k == 0                          ? ph::MODE_PRIMARY
                                                           : ph::MODE_SECONDARY;
      EXPECT_EQ(e.stereo_mode, stereo) << r.name << " camera " << k;
      // Only the locked kind fixes cameras, and there position and rotation must be constant
      // together.
      const bool locked = r.kind == scene_kind::mocap_locked;
      EXPECT_EQ(e.fixed_position(), locked) << r.name << " camera " << k;
      EXPECT_EQ(e.ci.rot_kind == ph::rcon_const, locked) << r.name << " camera " << k;
    }
    const ph::pginfo& gi = l.context.point_groups().pg_entries.at(1).pgi;
    const int n = s.group.num_points();
    // A mocap group holds one record per point and sample; the surveyed ones fixed at the truth.
    EXPECT_EQ(gi.n_records(), s.opt.mocap() ? n * o.frames : n) << r.name;
    for (int i = 0; i < n; ++i)
      for (int f = 0; f < (s.opt.mocap() ? o.frames : 1); ++f) {
        // The records lie frame by frame, all points of a frame together: with n = 12, point 5 in
        // frame 2 has the index 29. An object group uses frame 0 only, so the index is then simply
        // i.
        const ph::pinfo& rec = gi.record(f * n + i);
        EXPECT_EQ(rec._fixed, s.group_surveyed(i)) << r.name << " point " << i;
        if (!s.group_surveyed(i)) continue;
        // A mocap point is surveyed where it is in that frame, in world coordinates, and an object
        // point once in the object's own shape coordinates.
        const umath::vek3d& want = s.opt.mocap() ? s.group.at[static_cast<std::size_t>(f)]
                                                             [static_cast<std::size_t>(i)]
                                                 : s.group.shape[static_cast<std::size_t>(i)];
        EXPECT_LT(distance(rec.pos, want), kTight) << r.name << " point " << i;
      }
    // Shared by the loops over both groups, so a single expectation at the end covers all rays of
    // the row.
    double worst = 0;
    for (int k = 0; k < n_cam; ++k)
      for (int p = 0; p < n; ++p)
        for (int f = 0; f < o.frames; ++f) {
          // Uses the point's position in that very frame. With one position for all frames only a
          // group at rest would pass.
          const umath::vek3d want =
              camera_direction(s.poses[static_cast<std::size_t>(k)][static_cast<std::size_t>(f)],
                               s.group.at[static_cast<std::size_t>(f)][static_cast<std::size_t>(p)]);
          worst = std::max(worst, distance(ray(l.context, k, f, p, 1).cam.dir, want));
        }
    // So does every ray of the camera point group, its points standing still.
    for (int k = 0; k < n_cam; ++k)
      for (std::size_t p = 0; p < s.points.size(); ++p)
        for (int f = 0; f < o.frames; ++f) {
          const umath::vek3d want = camera_direction(
              s.poses[static_cast<std::size_t>(k)][static_cast<std::size_t>(f)], s.points[p]);
          worst = std::max(
              worst, distance(ray(l.context, k, f, static_cast<int>(p), 0).cam.dir, want));
        }
    EXPECT_LT(worst, kTight) << r.name;
  }
}

// The kind all: every camera stands as its own settings say and loads with its own stereo
// and sync roles, constraint kinds and zoom; every ray of a camera without zoom meets its
// truth point, of the object group in the frames it is tracked in.
TEST(SceneProject, CombinedCamerasLoadWithTheirOwnSettings) {
  const truth_scene s = make_scene(combined_options(7, 12));
  // Row k describes camera k, so the order here has to follow the order of setups in
  // combined_options.
  const struct {
    const char* name;
    int stereo;
    ph::rot_constraint_enum rot;
    ph::pos_constraint_enum pos;
    bool zoom;
    sync_role sync;
  } rows[] = {
      {"arc", ph::MODE_OFF, ph::rcon_none, ph::pcon_none, false, sync_role::primary},
      {"dolly primary", ph::MODE_PRIMARY, ph::rcon_none, ph::pcon_none, false, sync_role::off},
      {"dolly secondary", ph::MODE_SECONDARY, ph::rcon_none, ph::pcon_none, false, sync_role::off},
      {"zoom", ph::MODE_OFF, ph::rcon_none, ph::pcon_none, true, sync_role::off},
      {"tripod", ph::MODE_OFF, ph::rcon_none, ph::pcon_point_free, false, sync_role::off},
      {"rotation locked", ph::MODE_OFF, ph::rcon_lock_the_psi, ph::pcon_none, false,
       sync_role::off},
      {"path locked", ph::MODE_OFF, ph::rcon_none, ph::pcon_lock_xyz, false,
       sync_role::secondary}};
  // Must hold before the loops, which use one index for the rows, the poses and the loaded
  // cameras.
  ASSERT_EQ(s.poses.size(), std::size(rows));
  loaded_scene l;
  l.project = read_project(project_bytes(s, project_form::binary));
  ASSERT_NE(l.project, nullptr);
  std::string messages;
  load(l.loader, l.project.get(), l.context, messages);
  EXPECT_EQ(messages, "");
  ASSERT_EQ(l.context.num_kgs(), std::size(rows));
  EXPECT_EQ(l.loader.num_p(0), 12);
  EXPECT_EQ(l.loader.num_p(1), kObjectPoints);
  // The object is followed in 5 of the 7 frames, from 1 to 5, so the first and the last have no
  // observation of it.
  EXPECT_EQ(s.group.tracked.first, 1);
  EXPECT_EQ(s.group.tracked.count, 5);
  for (int k = 0; k < static_cast<int>(std::size(rows)); ++k) {
    const auto& r = rows[k];
    const ph::kgs_entry& e = l.context.cameras().kgs_entries.at(static_cast<std::size_t>(k));
    EXPECT_EQ(e.stereo_mode, r.stereo) << r.name;
    EXPECT_EQ(e.ci.rot_kind, r.rot) << r.name;
    EXPECT_EQ(e.ci.pos_kind, r.pos) << r.name;
    EXPECT_EQ(e.focal_enabled, r.zoom) << r.name;
    EXPECT_EQ(e.sync_mode, static_cast<int>(r.sync)) << r.name;
    const auto& frames = s.poses[static_cast<std::size_t>(k)];
    for (int f = 0; f < 7; ++f) {
      const pose& p = frames[static_cast<std::size_t>(f)];
      if (r.stereo == ph::MODE_SECONDARY) {
        // Row 1 is the primary of the only pair, hence the fixed index. No rig is turned in or
        // shifted here, so the centres are exactly the interocular apart.
        EXPECT_NEAR(distance(p.c, s.poses[1][static_cast<std::size_t>(f)].c), kInterocularCm,
                    kTight) << r.name;
      }
      if (r.pos == ph::pcon_point_free) {
        // The tripod's centre is compared without tolerance: it must be one stored point and not
        // one computed anew for each frame.
        EXPECT_EQ(distance(p.c, frames[0].c), 0) << r.name;
      }
      // The ramp runs from 1 to 1.3 over the 6 steps between 7 frames: frame 3 has 1.15 and frame
      // 6 has 1.3.
      EXPECT_NEAR(s.zoom(k, f), r.zoom ? 1.0 + 0.3 * f / 6 : 1.0, kTight) << r.name << " frame " << f;
    }
    if (r.zoom) continue;  // the loader knows only the lens's focal length
    double worst = 0;
    for (int f = 0; f < 7; ++f)
      for (int i = 0; i < 12; ++i)
        worst = std::max(worst, distance(ray(l.context, k, f, i).cam.dir,
                                         camera_direction(frames[static_cast<std::size_t>(f)],
                                                          s.points[static_cast<std::size_t>(i)])));
    EXPECT_LT(worst, kTight) << r.name;
    // A camera without a sync role does not film the object, and its list for a point is empty.
    // The others hold 5 entries, where index 0 stands for frame 1.
    EXPECT_EQ(s.group.uv[static_cast<std::size_t>(k)][0].size(),
              r.sync == sync_role::off ? 0u : 5u) << r.name;
    if (r.sync == sync_role::off) continue;
    // Reset so that the object's rays are judged apart from those of the camera group, and a
    // failure tells which of the two is off.
    worst = 0;
    // Only the tracked frames are visited; ray() would throw for an object point in frame 0 or 6.
    for (int f = 1; f < 6; ++f)
      for (int i = 0; i < kObjectPoints; ++i)
        worst = std::max(worst, distance(ray(l.context, k, f, i, 1).cam.dir,
                                         camera_direction(frames[static_cast<std::size_t>(f)],
                                                          s.group.at[static_cast<std::size_t>(f)]
                                                                    [static_cast<std::size_t>(i)])));
    EXPECT_LT(worst, kTight) << r.name << ": object";
  }
}

// Starts from the valid settings of combined_options and breaks one rule in each case, so a change
// to those settings can alter what a case tests.
TEST(Scene, BadCombinedOptions) {
  options none = combined_options(5, 5);
  none.setups.clear();
  options first = combined_options(5, 5);
  // A secondary is placed from the camera before it, and the first camera has none.
  first.setups[0].secondary = true;
  options twice = combined_options(5, 5);
  // Cameras 2 and 3 are both marked, so the second of them would follow a secondary where it needs
  // a primary.
  twice.setups[3].secondary = true;
  twice.setups[2].secondary = true;
  options zoom = combined_options(5, 5);
  // Infinity is greater than zero, so a check of the sign alone would accept it; the zoom has to
  // be finite as well.
  zoom.setups[3].zoom_to = std::numeric_limits<double>::infinity();
  // Nothing is changed afterwards: three points are already too few for what the combined settings
  // ask of the camera group.
  options surveyed = combined_options(5, 3);
  options tracked = combined_options(5, 5);
  // Tracking the object in all 5 frames is refused, whereas the run of 7 frames above tracks it in
  // 5 and leaves both ends free.
  tracked.group_frames = 5;
  for (const options& o : {none, first, twice, zoom, surveyed, tracked})
    EXPECT_THROW(make_scene(o), std::invalid_argument);
}

}  // namespace
