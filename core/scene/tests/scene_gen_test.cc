// The program scene-gen: its output is the library's project, bad options end with status 2.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/scene/project_writer.h"

namespace scene_gen_test {

// Starts the scene-gen executable as a child process through the shell and judges it by its exit
// status and the bytes it prints. run() builds the command line, drains the pipe and turns the
// wait status into a plain exit code. The tests feed it tables of argument strings. In the
// accepting table each string stands beside options built by hand, so the program's parsing and
// defaults are compared byte for byte with what make_scene and project_bytes give in process.
// SCENE_GEN_PATH must be defined by the build.
struct run_result {
  // Stays -1 when the program could not be started or was ended by a signal; no real exit code is
  // negative, so neither test can take it for a result.
  int status = -1;
  std::string out;
};

// Runs the program with arguments (no shell metacharacters in them) and collects its
// standard output; its standard error is dropped.
run_result run(const std::string& args) {
  run_result r;
  // The shell splits args at blanks, so one string can carry several options, and an empty one
  // runs the program with its defaults.
  const std::string command = std::string(SCENE_GEN_PATH) + " " + args + " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[65536];
  // The count from fread is passed on to append because a binary project may hold zero bytes. The
  // pipe is read to its end before pclose, as a child that still has output to write could
  // otherwise block or be cut off.
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose waits for the child and gives a wait status, not the exit code: it has to be taken
  // apart with WIFEXITED and WEXITSTATUS before it can be compared with 0 or 2.
  const int w = pclose(p);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return r;
}

// A new option of the program needs a row here with its text and the same setting made by hand;
// the strings are not derived from the options, so both sides have to be kept in step.
TEST(SceneGen, WritesTheLibrarysProject) {
  using namespace ph::scene;
  struct row {
    const char* name;
    std::string args;
    options opt;
    project_form form;
  };
  options b;
  b.frames = 30;
  b.points = 5;
  b.windows = true;
  b.sigma_px = 0.5;
  b.seed = 99;
  // Copied only after b is complete, so it shares the 30 frames, 5 points, noise and seed. Its row
  // writes the seed as 0x63, which is 6 * 16 + 3 = 99, and so covers hexadecimal input too.
  options w = b;
  w.window_frames = 3;
  w.cameras = 2;
  options fc;
  fc.planes = planes::floor_and_ceiling;
  options dolly;
  dolly.path = camera_path::dolly;
  dolly.rotation.constant = true;
  options locked;
  locked.rotation.x = locked.rotation.z = true;
  options circle;
  // Filled by position: kind, has_normal, normal, has_enforce_y, enforce_y. Reordering those
  // fields in the struct would change the meaning of these lists.
  circle.position = {position_kind::circle, true, {0, 1, 0}, true, 150};
  options line;
  line.path = camera_path::dolly;
  line.position.kind = position_kind::line;
  options tilted;
  tilted.position = {position_kind::plane, true, {0.5, 2, -1}, false, 0};
  options path_y;
  path_y.lock.y = true;
  options path_xyz = locked;
  path_xyz.lock = {true, true, true};
  // A single value on the command line sets both ends of the zoom, hence from and to are equal
  // here; ramp below changes only the end, as 1.25:2 does.
  options zoom;
  zoom.zoom = true;
  zoom.zoom_from = 1.25;
  zoom.zoom_to = 1.25;
  options ramp = zoom;
  ramp.zoom_to = 2.0;
  options survey;
  survey.kind = scene_kind::mocap_survey;
  survey.cameras = 2;
  options object;
  object.kind = scene_kind::sync_object;
  options locked_mocap;
  locked_mocap.kind = scene_kind::mocap_locked;
  locked_mocap.mocap_points = 20;
  options locked_with_points = locked_mocap;
  // The row for these options passes no --mocap-points, so 12 has to agree with the number the
  // program takes by default.
  locked_with_points.mocap_points = 12;
  locked_with_points.camera_points = 30;
  options pair;
  pair.kind = scene_kind::mocap_stereo;
  pair.convergence_cm = 300;
  options nodal = zoom;
  nodal.kind = scene_kind::nodal_stereo;
  // The row's --kind tripod corresponds to a camera path here; the scene kind keeps its default.
  options beside = ramp;
  beside.cameras = 2;
  beside.free_cameras = 1;
  beside.path = camera_path::tripod;
  options shifted;
  shifted.kind = scene_kind::stereo;
  shifted.interocular_cm = 60;
  shifted.vertical_shift_cm = 1.25;
  shifted.depth_shift_cm = -100;
  options nodal_shifted = nodal;
  nodal_shifted.vertical_shift_cm = -5;
  nodal_shifted.depth_shift_cm = 2.5;
  options all = combined_options(9, 8);
  all.sigma_px = 0.5;
  const std::vector<row> rows = {
      {"every kind", "--kind all", combined_options(24, 30), project_form::binary},
      {"every kind, noisy", "--kind all --frames 9 --points 8 --sigma 0.5 --form xml", all,
       project_form::xml},
      {"floor and ceiling", "--planes floor-ceiling", fc, project_form::binary},
      {"defaults", "", options{}, project_form::binary},
      {"constant dolly", "--path dolly --rotation const", dolly, project_form::binary},
      {"x and z locked", "--rotation xz --form xml", locked, project_form::xml},
      {"circle in y = 150", "--pcon circle --normal 0,1,0 --enforce-y 150", circle,
       project_form::binary},
      {"line on the dolly", "--path dolly --pcon line", line, project_form::binary},
      {"aligned plane as text", "--pcon plane --normal 0.5,2,-1 --form xml", tilted,
       project_form::xml},
      {"path locked in y", "--lock y", path_y, project_form::binary},
      {"path and rotation locked", "--rotation xz --lock xyz --form xml", path_xyz,
       project_form::xml},
      {"constant zoom", "--zoom 1.25", zoom, project_form::binary},
      {"zoom ramp", "--zoom 1.25:2 --form xml", ramp, project_form::xml},
      {"mocap survey", "--kind mocap-survey --cameras 2", survey, project_form::binary},
      {"sync object as text", "--kind sync-object --form xml", object, project_form::xml},
      {"locked mocap cameras", "--kind mocap-locked --mocap-points 20", locked_mocap,
       project_form::binary},
      {"locked mocap cameras with camera-group points", "--kind mocap-locked --camera-points 30",
       locked_with_points, project_form::binary},
      {"converging pair", "--kind mocap-stereo --convergence 300", pair, project_form::binary},
      {"nodal stereo pair", "--kind nodal-stereo --zoom 1.25", nodal, project_form::binary},
      {"shifted stereo pair as text",
       "--kind stereo --interocular 60 --vertical-shift 1.25 --depth-shift -100 --form xml",
       shifted, project_form::xml},
      {"shifted nodal stereo pair",
       "--kind nodal-stereo --zoom 1.25 --vertical-shift -5 --depth-shift 2.5", nodal_shifted,
       project_form::binary},
      {"free camera beside a zooming tripod",
       "--cameras 2 --kind tripod --free-cameras 1 --zoom 1.25:2", beside, project_form::binary},
      {"variant B as text", "--frames 30 --points 5 --variant B --sigma 0.5 --seed 99 --form xml",
       b, project_form::xml},
      {"fixed windows", "--frames 30 --points 5 --variant B --sigma 0.5 --seed 0x63 --window 3 "
                        "--cameras 2",
       w, project_form::binary}};
  for (const row& r : rows) {
    const run_result got = run(r.args);
    EXPECT_EQ(got.status, 0) << r.name;
    // Compared inside EXPECT_TRUE so that a mismatch prints the row's name and not two whole
    // projects.
    EXPECT_TRUE(got.out == project_bytes(make_scene(r.opt), r.form)) << r.name;
  }
}

// Covers missing values, malformed numbers, numbers out of range, unknown words and options that
// do not fit together. Some differ from accepted text only slightly: zx is refused where xz is
// taken, and a window length is refused without variant B.
TEST(SceneGen, BadOptionsEndWithStatusTwo) {
  for (const char* args : {"--frames", "--frames x", "--frames 0", "--frames -3", "--seed 12ab",
                           "--variant C", "--form json", "--window 5", "--variant B --window 99",
                           "--sigma -1", "--colour red", "--path line", "--zoom 0",
                           "--zoom 1:x", "--zoom 1:-2",
                           "--rotation zx", "--planes wall", "--kind crane",
                           "--kind nodal-stereo --cameras 2",
                           "--survey -1", "--points 3 --survey 4", "--free-cameras 2", "--pcon cone", "--pcon line --normal 1,2",
                           "--pcon line --normal 1,2,x", "--pcon plane --normal nan,0,1",
                           "--pcon plane --normal 1,2,3,4", "--enforce-y 3", "--normal 0,1,0", "--lock w",
                           "--kind mocap-locked --mocap-points 0", "--convergence x",
                           "--kind mocap-stereo --convergence 0", "--mocap-points -2",
                           "--camera-points 3", "--kind sync-object --camera-points 3",
                           "--kind mocap-locked --camera-points -1", "--vertical-shift x",
                           "--depth-shift 1cm"}) {
    const run_result got = run(args);
    // The exact status matters: a crash gives -1 and a program the shell cannot find gives 127,
    // and neither may pass for a refusal.
    EXPECT_EQ(got.status, 2) << args;
    // Nothing may be printed before the refusal, so a redirected output never holds part of a
    // project.
    EXPECT_EQ(got.out, "") << args;
  }
}

}  // namespace
