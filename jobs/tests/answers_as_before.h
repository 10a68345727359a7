// Valid projects across the synthetic scene's options, each with the answer the node gives it:
// the deviation to the bit, the frames that contributed and, per camera, which per-frame values
// are finite. answers_as_before_test.cc fails on any row the build answers otherwise.
//
// A row is a scene of the scene library (what scene-gen writes for the options in its `line`),
// optionally with points of weight 0 and a modifier that narrows one camera's frame range. Its
// answer is that of the build the table was taken from (commit 415441b) unless `changed` says
// why it differs. A failing row prints the answer it got in the table's syntax (answer_text);
// a program built on another build's libraries and this header recomputes every row (run_row).
#ifndef MRV_JOBS_TESTS_ANSWERS_AS_BEFORE_H
#define MRV_JOBS_TESTS_ANSWERS_AS_BEFORE_H

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/scene/project_writer.h"
#include "core/scene/scene.h"
#include "jobs/core_job.h"
#include "jobs/tests/job_runs.h"
#include "schema/tests/schema_support.h"

namespace answers_as_before {

namespace sc = ph::scene;

// What a job answered. `frames` names each camera's per-frame values in the project's camera
// order, "first-last/count" for its finite ones among `count` values, runs joined by commas
// ("1-23/24 0-23/24": camera 0 without frame 0, camera 1 over all 24; "none/24" for none).
struct answer {
  double dev = 0;
  int n = 0;
  std::string frames;
};

// A camera's range narrowed by the job's modifier to frames a..b (the range's own numbers).
struct narrowed_range {
  int camera = -1;
  int a = 0, b = 0;
};

struct row {
  const char* id;    // the test's name
  const char* line;  // the scene-gen options of the scene, and the change to its project
  void (*scene)(sc::options&);
  // Every `zero_weight_every`-th point of the camera point group (index 0, k, 2k, ...) has
  // weight 0; 0 for none.
  int zero_weight_every;
  narrowed_range range;
  // The answer: dev as each kind of the C library's mathematical functions gives it, the same
  // on every processor maker, any other value being a change (first in their FMA variants;
  // then, where its last bits differ, in the baseline ones taken without FMA and AVX2, as
  // GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2 has them taken); n and the finite values.
  std::vector<double> dev;
  int n;
  const char* frames;
  const char* changed = nullptr;  // why the answer differs from that build's, where it does
};

// A row as the tests name it: by its id (CTest names each test case so).
inline void PrintTo(const row& r, std::ostream* os) { *os << r.id; }

// The scene's project in the binary node form, with the row's points of weight 0.
inline std::string project_of(const row& r) {
  sc::ensure_schema();
  sc::options o;
  r.scene(o);
  if (o.kind == sc::scene_kind::all) {
    // As scene-gen makes it: one fixed mix, of which only the sizes and the noise are options.
    sc::options all = sc::combined_options(o.frames, o.points);
    all.sigma_px = o.sigma_px;
    o = all;
  }
  std::unique_ptr<mrv4xml::project_cls> p = sc::make_project(sc::make_scene(o));
  if (r.zero_weight_every > 0) {
    mrv4xml::pgroup_cls* pg = p->pgroups[0];
    for (std::size_t i = 0; i < pg->points->children.size();
         i += static_cast<std::size_t>(r.zero_weight_every))
      pg->points[static_cast<int>(i)]->weight->value = 0;
  }
  return schema_test::bytes_of(*p);
}

// The modifier of the row's job: the narrowed range (the selector names the camera by its
// object id), or none.
inline std::string modifier_of(const row& r) {
  if (r.range.camera < 0) return jobs_test::modifier_bytes("");
  char camera[32];
  std::snprintf(camera, sizeof camera, "@0x%x", 0x200 + r.range.camera);
  const auto entry = [&](const char* end, int v) {
    return std::string("<par><selector>") + camera + ".frame_range." + end +
           "</selector><name>range</name><atomic><i>" + std::to_string(v) + "</i></atomic></par>";
  };
  return jobs_test::modifier_bytes(entry("a", r.range.a) + entry("b", r.range.b));
}

// The answer in the record of a job that ended.
inline answer answer_of(const qbn::job& record) {
  answer a;
  a.dev = record.dev;
  a.n = record.n;
  for (const auto& [camera, values] : record.values) {
    (void)camera;
    if (!a.frames.empty()) a.frames += ' ';
    std::string runs;
    for (std::size_t f = 0; f < values.size();) {
      if (!std::isfinite(values[f])) {
        ++f;
        continue;
      }
      std::size_t last = f;
      while (last + 1 < values.size() && std::isfinite(values[last + 1])) ++last;
      if (!runs.empty()) runs += ',';
      runs += std::to_string(f);
      if (last > f) runs += '-' + std::to_string(last);
      f = last + 1;
    }
    a.frames += (runs.empty() ? std::string("none") : runs) + '/' + std::to_string(values.size());
  }
  return a;
}

// The row's job on this thread, the solvers' pools on `worker_threads` threads (0: one per
// processor); run_core_job's exceptions propagate.
inline answer run_row(const row& r, int worker_threads) {
  qbn::job record;
  record.n = 0;
  double seconds = 0;
  qbn::run_core_job(project_of(r), modifier_of(r), record, seconds, nullptr, worker_threads);
  return answer_of(record);
}

// A deviation as the table writes it: the double's exact value in hexadecimal.
inline std::string dev_text(double dev) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", dev);
  return text;
}

// The row's answer in the table's syntax.
inline std::string answer_text(const answer& a) {
  std::string text = "{";
  text += dev_text(a.dev);
  text += "}, ";
  text += std::to_string(a.n);
  text += ", \"";
  text += a.frames;
  text += '"';
  return text;
}

// ---- the table -------------------------------------------------------------------------------

// Why a row's answer differs from that build's. The C library's long-double sinh and cosh ran
// an x87 instruction whose last bits differ between processor makers; the resolvent cubic of
// the three-point pose now computes them in long-double arithmetic, and the last bits of its
// roots, and of the answers solved from them, moved. Its trigonometric angle, also taken without
// the x87 instruction, is as accurate as the long-double acos was and moves no answer of its
// own (mono_cameras2, moved by an angle in double precision, answers again as with the sinh
// and cosh alone).
constexpr const char* kCubicInArithmetic =
    "the resolvent cubic's sinh and cosh in long-double arithmetic, alike on every processor";

inline const std::vector<row>& rows() {
  static const std::vector<row> table = {
  // id, scene-gen options and the change to the project, the scene, every k-th point of
  // weight 0, the narrowed range; dev, n, the finite per-frame values.
  // -- one camera, and several on their own arcs
  {"mono", "",
   [](sc::options&) {},
   0, {}, {0x1.520fb1def742bp-39}, 24, "0-23/24", kCubicInArithmetic},
  {"mono_sigma05", "--sigma 0.5",
   [](sc::options& o) { o.sigma_px = 0.5; },
   0, {}, {0x1.519e2731b39adp-1}, 24, "0-23/24", kCubicInArithmetic},
  {"mono_seed7", "--seed 7 --sigma 0.3",
   [](sc::options& o) { o.seed = 7; o.sigma_px = 0.3; },
   0, {}, {0x1.91e14675082f7p-2}, 24, "0-23/24", kCubicInArithmetic},
  {"mono_cameras2", "--cameras 2 --sigma 0.3",
   [](sc::options& o) { o.cameras = 2; o.sigma_px = 0.3; },
   0, {}, {0x1.9709230ba90ecp-2}, 48, "0-23/24 0-23/24", kCubicInArithmetic},
  {"mono_cameras3", "--cameras 3",
   [](sc::options& o) { o.cameras = 3; },
   0, {}, {0x1.6096991dbc4c7p-39}, 72, "0-23/24 0-23/24 0-23/24", kCubicInArithmetic},
  // -- variant B: each point tracked over one window
  {"b_window12", "--variant B --window 12 --sigma 0.3",
   [](sc::options& o) { o.windows = true; o.window_frames = 12; o.sigma_px = 0.3; },
   0, {}, {0x1.9d42f7b6dc4bep-2, 0x1.9d42f7b31a42fp-2}, 23, "1-23/24", kCubicInArithmetic},
  {"b_window13", "--variant B --window 13 --sigma 0.3",
   [](sc::options& o) { o.windows = true; o.window_frames = 13; o.sigma_px = 0.3; },
   0, {}, {0x1.a5735065af571p-2}, 23, "1-23/24", kCubicInArithmetic},
  {"b", "--variant B --sigma 0.3",
   [](sc::options& o) { o.windows = true; o.sigma_px = 0.3; },
   0, {}, {0x1.9689ac46d801fp-2}, 24, "0-23/24", kCubicInArithmetic},
  {"b_seed1", "--variant B --sigma 0.3 --seed 1",
   [](sc::options& o) { o.windows = true; o.sigma_px = 0.3; o.seed = 1; },
   0, {}, {0x1.96e037e6261f2p-2}, 24, "0-23/24", kCubicInArithmetic},
  {"b_seed2", "--variant B --sigma 0.3 --seed 2",
   [](sc::options& o) { o.windows = true; o.sigma_px = 0.3; o.seed = 2; },
   0, {}, {0x1.7df29696449b4p-2}, 24, "0-23/24", kCubicInArithmetic},
  {"b_seed3", "--variant B --sigma 0.3 --seed 3",
   [](sc::options& o) { o.windows = true; o.sigma_px = 0.3; o.seed = 3; },
   0, {}, {0x1.74d5d07088412p-2}, 23, "1-23/24", kCubicInArithmetic},
  {"b_seed17", "--variant B --sigma 0.3 --seed 17",
   [](sc::options& o) { o.windows = true; o.sigma_px = 0.3; o.seed = 17; },
   0, {}, {0x1.6a0770c8bc188p-2}, 23, "1-23/24", kCubicInArithmetic},
  {"b_cameras2_window12", "--variant B --window 12 --cameras 2 --sigma 0.3",
   [](sc::options& o) { o.windows = true; o.window_frames = 12; o.cameras = 2; o.sigma_px = 0.3; },
   0, {}, {0x1.796f3c1b548c3p+0}, 45, "1-23/24 2-23/24", kCubicInArithmetic},
  {"b_cameras3_window13", "--variant B --window 13 --cameras 3 --sigma 0.3",
   [](sc::options& o) { o.windows = true; o.window_frames = 13; o.cameras = 3; o.sigma_px = 0.3; },
   0, {}, {0x1.7de44f81100ep-2}, 68, "1-23/24 1-23/24 1-22/24", kCubicInArithmetic},
  // -- planes, survey, paths and the camera constraints
  {"floor", "--frames 12 --points 12 --planes floor",
   [](sc::options& o) { o.frames = 12; o.points = 12; o.planes = sc::planes::floor; },
   0, {}, {0x1.c0dcbfd7c393cp-8}, 12, "0-11/12"},
  {"survey", "--survey 4 --sigma 0.3",
   [](sc::options& o) { o.survey = 4; o.sigma_px = 0.3; },
   0, {}, {0x1.93e72b6e1cbe2p-2}, 24, "0-23/24", kCubicInArithmetic},
  {"dolly_const", "--path dolly --rotation const",
   [](sc::options& o) {
     o.path = sc::camera_path::dolly; o.rotation = {true, false, false, false};
   },
   0, {}, {0x1.4beeeff0a5367p-39, 0x1.b4a24541859dfp-39}, 24, "0-23/24", kCubicInArithmetic},
  {"tripod", "--kind tripod --sigma 0.3",
   [](sc::options& o) { o.path = sc::camera_path::tripod; o.sigma_px = 0.3; },
   0, {}, {0x1.a0a803df37e58p-2, 0x1.a0a803df37e44p-2}, 24, "0-23/24"},
  {"rotation_xz", "--frames 12 --points 12 --rotation xz",
   [](sc::options& o) { o.frames = 12; o.points = 12; o.rotation = {false, true, false, true}; },
   0, {}, {0x1.24a5ed522f71cp-39, 0x1.754af85e6567bp-40}, 12, "0-11/12", kCubicInArithmetic},
  {"lock_xyz", "--frames 8 --points 12 --lock xyz --sigma 0.3",
   [](sc::options& o) {
     o.frames = 8; o.points = 12; o.lock = {true, true, true}; o.sigma_px = 0.3;
   },
   0, {}, {0x1.7e6d11f040a9dp-2, 0x1.7e6d11f040b84p-2}, 8, "0-7/8", kCubicInArithmetic},
  {"pcon_plane", "--frames 12 --points 12 --pcon plane --normal 0,1,0 --enforce-y 150",
   [](sc::options& o) {
     o.frames = 12; o.points = 12; o.position.kind = sc::position_kind::plane;
     o.position.has_normal = true; o.position.has_enforce_y = true; o.position.enforce_y = 150;
   },
   0, {}, {0x1.5df666651aeeep-36}, 12, "0-11/12", kCubicInArithmetic},
  {"pcon_line", "--path dolly --pcon line --sigma 0.3",
   [](sc::options& o) {
     o.path = sc::camera_path::dolly; o.position.kind = sc::position_kind::line; o.sigma_px = 0.3;
   },
   0, {}, {0x1.97c5bcaa54cc3p-2}, 24, "0-23/24", kCubicInArithmetic},
  {"pcon_circle", "--frames 12 --points 12 --pcon circle --normal 0,1,0",
   [](sc::options& o) {
     o.frames = 12; o.points = 12; o.position.kind = sc::position_kind::circle;
     o.position.has_normal = true;
   },
   0, {}, {0x1.4810ab16ce925p-39}, 12, "0-11/12", kCubicInArithmetic},
  // -- zoom
  {"zoom", "--frames 12 --points 12 --zoom 1.2",
   [](sc::options& o) {
     o.frames = 12; o.points = 12; o.zoom = true; o.zoom_from = o.zoom_to = 1.2;
   },
   0, {}, {0x1.bcef6a1360e43p-2, 0x1.bcef6a13547c5p-2}, 12, "0-11/12", kCubicInArithmetic},
  {"zoom_ramp", "--frames 12 --points 12 --zoom 1:1.3 --sigma 0.3",
   [](sc::options& o) {
     o.frames = 12; o.points = 12; o.zoom = true; o.zoom_to = 1.3; o.sigma_px = 0.3;
   },
   0, {}, {0x1.1ef547db971f4p+2}, 12, "0-11/12", kCubicInArithmetic},
  {"free_beside_tripod",
   "--frames 8 --points 12 --cameras 2 --kind tripod --free-cameras 1 --zoom 1:1.4",
   [](sc::options& o) {
     o.frames = 8; o.points = 12; o.cameras = 2; o.path = sc::camera_path::tripod;
     o.free_cameras = 1; o.zoom = true; o.zoom_to = 1.4;
   },
   0, {}, {0x1.317746c4170a1p-13}, 16, "0-7/8 0-7/8", kCubicInArithmetic},
  // -- points of weight 0, narrowed ranges
  {"weight0", "--sigma 0.3, every 5th point of weight 0",
   [](sc::options& o) { o.sigma_px = 0.3; },
   5, {}, {0x1.8369f3fbf70e5p-2}, 24, "0-23/24", kCubicInArithmetic},
  {"b_weight0", "--variant B --window 13 --sigma 0.3, every 4th point of weight 0",
   [](sc::options& o) { o.windows = true; o.window_frames = 13; o.sigma_px = 0.3; },
   4, {}, {0x1.966922ce13465p-2}, 22, "1-22/24", kCubicInArithmetic},
  {"range_1_10", "--sigma 0.3, camera 0's range 1-10",
   [](sc::options& o) { o.sigma_px = 0.3; },
   0, {0, 1, 10}, {0x1.84c370fdb1ae9p-2}, 10, "0-9/24", kCubicInArithmetic},
  {"range_5_24", "camera 0's range 5-24",
   [](sc::options&) {},
   0, {0, 5, 24}, {0x1.4221bb3e06c95p-39}, 20, "0-19/24", kCubicInArithmetic},
  {"cameras2_range_5_20", "--cameras 2, camera 1's range 5-20",
   [](sc::options& o) { o.cameras = 2; },
   0, {1, 5, 20}, {0x1.5197c7f9ca383p-39, 0x1.0e67237e8d334p-39}, 40, "0-23/24 0-15/24",
   kCubicInArithmetic},
  // -- the stereo pair
  {"stereo", "--kind stereo --sigma 0.3",
   [](sc::options& o) { o.kind = sc::scene_kind::stereo; o.sigma_px = 0.3; },
   0, {}, {0x1.9de8015c233a8p-2}, 48, "0-23/24 0-23/24", kCubicInArithmetic},
  {"stereo_io0_01", "--frames 16 --points 20 --kind stereo --interocular 0.01",
   [](sc::options& o) {
     o.frames = 16; o.points = 20; o.kind = sc::scene_kind::stereo; o.interocular_cm = 0.01;
   },
   0, {}, {0x1.7c3c346b5db9ep-23}, 32, "0-15/16 0-15/16", kCubicInArithmetic},
  {"stereo_io60", "--frames 16 --points 20 --kind stereo --interocular 60 --sigma 0.3",
   [](sc::options& o) {
     o.frames = 16; o.points = 20; o.kind = sc::scene_kind::stereo; o.interocular_cm = 60;
     o.sigma_px = 0.3;
   },
   0, {}, {0x1.a087a0b803c53p-2}, 32, "0-15/16 0-15/16"},
  {"stereo_io80", "--frames 16 --points 20 --kind stereo --interocular 80",
   [](sc::options& o) {
     o.frames = 16; o.points = 20; o.kind = sc::scene_kind::stereo; o.interocular_cm = 80;
   },
   0, {}, {0x1.9ae66ffb6e5aep-11}, 32, "0-15/16 0-15/16", kCubicInArithmetic},
  {"stereo_io120", "--frames 16 --points 20 --kind stereo --interocular 120 --sigma 0.3",
   [](sc::options& o) {
     o.frames = 16; o.points = 20; o.kind = sc::scene_kind::stereo; o.interocular_cm = 120;
     o.sigma_px = 0.3;
   },
   0, {}, {0x1.a1b187e001e76p-2}, 32, "0-15/16 0-15/16"},
  {"stereo_io200", "--frames 16 --points 20 --kind stereo --interocular 200",
   [](sc::options& o) {
     o.frames = 16; o.points = 20; o.kind = sc::scene_kind::stereo; o.interocular_cm = 200;
   },
   0, {}, {0x1.8a2ce444b174bp-10}, 32, "0-15/16 0-15/16", kCubicInArithmetic},
  {"stereo_io1000", "--frames 16 --points 20 --kind stereo --interocular 1000 --sigma 0.3",
   [](sc::options& o) {
     o.frames = 16; o.points = 20; o.kind = sc::scene_kind::stereo; o.interocular_cm = 1000;
     o.sigma_px = 0.3;
   },
   0, {}, {0x1.4bf49a2379223p-2}, 32, "0-15/16 0-15/16"},
  {"stereo_io5000", "--frames 16 --points 20 --kind stereo --interocular 5000",
   [](sc::options& o) {
     o.frames = 16; o.points = 20; o.kind = sc::scene_kind::stereo; o.interocular_cm = 5000;
   },
   0, {}, {0x1.357819bff0ad6p-8}, 32, "0-15/16 0-15/16", kCubicInArithmetic},
  {"stereo_toe_in", "--frames 16 --points 20 --kind stereo --toe-in 1 --sigma 0.3",
   [](sc::options& o) {
     o.frames = 16; o.points = 20; o.kind = sc::scene_kind::stereo; o.toe_in_deg = 1;
     o.sigma_px = 0.3;
   },
   0, {}, {0x1.9fd04982dd3ebp-2}, 32, "0-15/16 0-15/16"},
  {"stereo_b_window12", "--kind stereo --variant B --window 12 --sigma 0.3",
   [](sc::options& o) {
     o.kind = sc::scene_kind::stereo; o.windows = true; o.window_frames = 12; o.sigma_px = 0.3;
   },
   0, {}, {0x1.9e0927c206da5p-2}, 46, "1-23/24 1-23/24", kCubicInArithmetic},
  {"stereo_range_5_16", "--frames 16 --points 20 --kind stereo, camera 0's range 5-16",
   [](sc::options& o) { o.frames = 16; o.points = 20; o.kind = sc::scene_kind::stereo; },
   0, {0, 5, 16}, {0x1.dc19c643908efp-14, 0x1.dc19c65aaaa89p-14}, 24, "0-11/16 0-11/16",
   kCubicInArithmetic},
  // -- the nodal stereo pair
  {"nodal", "--frames 12 --points 12 --kind nodal-stereo --sigma 0.3",
   [](sc::options& o) {
     o.frames = 12; o.points = 12; o.kind = sc::scene_kind::nodal_stereo; o.sigma_px = 0.3;
   },
   0, {}, {0x1.a2b36b9532d07p-2, 0x1.a2b36b95337a4p-2}, 24, "0-11/12 0-11/12"},
  {"nodal_zoom", "--frames 12 --points 12 --kind nodal-stereo --zoom 1.3",
   [](sc::options& o) {
     o.frames = 12; o.points = 12; o.kind = sc::scene_kind::nodal_stereo; o.zoom = true;
     o.zoom_from = o.zoom_to = 1.3;
   },
   0, {}, {0x1.e79a4c26a1075p-6, 0x1.e79a4c26a47c4p-6}, 24, "0-11/12 0-11/12"},
  {"nodal_io0_01", "--frames 12 --points 18 --kind nodal-stereo --interocular 0.01",
   [](sc::options& o) {
     o.frames = 12; o.points = 18; o.kind = sc::scene_kind::nodal_stereo; o.interocular_cm = 0.01;
   },
   0, {}, {0x1.d739c0b172479p-7, 0x1.d739c0b16cc55p-7}, 24, "0-11/12 0-11/12"},
  {"nodal_io60", "--frames 12 --points 12 --kind nodal-stereo --interocular 60 --sigma 0.3",
   [](sc::options& o) {
     o.frames = 12; o.points = 12; o.kind = sc::scene_kind::nodal_stereo; o.interocular_cm = 60;
     o.sigma_px = 0.3;
   },
   0, {}, {0x1.6befc093247fcp-1, 0x1.6befc09324abcp-1}, 24, "0-11/12 0-11/12"},
  {"nodal_io200", "--frames 16 --points 20 --kind nodal-stereo --interocular 200",
   [](sc::options& o) {
     o.frames = 16; o.points = 20; o.kind = sc::scene_kind::nodal_stereo; o.interocular_cm = 200;
   },
   0, {}, {0x1.8e3e0eb93134fp+0, 0x1.8e3e0eb930cap+0}, 32, "0-15/16 0-15/16"},
  {"nodal_b_window12",
   "--frames 24 --points 18 --kind nodal-stereo --variant B --window 12 --sigma 0.3",
   [](sc::options& o) {
     o.frames = 24; o.points = 18; o.kind = sc::scene_kind::nodal_stereo; o.windows = true;
     o.window_frames = 12; o.sigma_px = 0.3;
   },
   0, {}, {0x1.0730559f4403ep-1, 0x1.0730559f442c5p-1}, 28, "1-14/24 1-14/24"},
  // -- motion capture
  {"mocap_survey", "--kind mocap-survey",
   [](sc::options& o) { o.kind = sc::scene_kind::mocap_survey; },
   0, {}, {0x1.af9be66e9d275p-39}, 48, "0-23/24", kCubicInArithmetic},
  {"mocap_survey_cameras3", "--kind mocap-survey --cameras 3 --sigma 0.3",
   [](sc::options& o) { o.kind = sc::scene_kind::mocap_survey; o.cameras = 3; o.sigma_px = 0.3; },
   0, {}, {0x1.7d2186899bd34p-2}, 144, "0-23/24 0-23/24 0-23/24", kCubicInArithmetic},
  {"mocap_survey_b", "--kind mocap-survey --camera-points 12 --variant B --window 12 --sigma 0.3",
   [](sc::options& o) {
     o.kind = sc::scene_kind::mocap_survey; o.camera_points = 12; o.windows = true;
     o.window_frames = 12; o.sigma_px = 0.3;
   },
   0, {}, {0x1.8fb2d688b3b09p-2}, 48, "0-23/24", kCubicInArithmetic},
  {"mocap_locked", "--kind mocap-locked --sigma 0.3",
   [](sc::options& o) { o.kind = sc::scene_kind::mocap_locked; o.sigma_px = 0.3; },
   0, {}, {0x1.3ba3b7a214ec9p-2}, 144, "0-23/24 0-23/24 0-23/24"},
  {"mocap_stereo", "--kind mocap-stereo --sigma 0.3",
   [](sc::options& o) { o.kind = sc::scene_kind::mocap_stereo; o.sigma_px = 0.3; },
   0, {}, {0x1.e1ea6adef40cp-3}, 96, "0-23/24 0-23/24"},
  {"mocap_stereo_io60", "--kind mocap-stereo --interocular 60",
   [](sc::options& o) { o.kind = sc::scene_kind::mocap_stereo; o.interocular_cm = 60; },
   0, {}, {0x1.07e20c68657bdp-3}, 96, "0-23/24 0-23/24"},
  {"mocap_stereo_io150", "--kind mocap-stereo --interocular 150 --sigma 0.3",
   [](sc::options& o) {
     o.kind = sc::scene_kind::mocap_stereo; o.interocular_cm = 150; o.sigma_px = 0.3;
   },
   0, {}, {0x1.b78843c66eb7p-1}, 96, "0-23/24 0-23/24"},
  {"mocap_stereo_io200", "--kind mocap-stereo --interocular 200 --sigma 0.3",
   [](sc::options& o) {
     o.kind = sc::scene_kind::mocap_stereo; o.interocular_cm = 200; o.sigma_px = 0.3;
   },
   0, {}, {0x1.7c25a3be95b94p+0}, 96, "0-23/24 0-23/24"},
  {"mocap_stereo_convergence400", "--kind mocap-stereo --convergence 400",
   [](sc::options& o) { o.kind = sc::scene_kind::mocap_stereo; o.convergence_cm = 400; },
   0, {}, {0x1.b8aba058b6bf1p-9}, 96, "0-23/24 0-23/24"},
  // -- an object filmed by synchronised cameras
  {"sync_object", "--kind sync-object --sigma 0.3",
   [](sc::options& o) { o.kind = sc::scene_kind::sync_object; o.sigma_px = 0.3; },
   0, {}, {0x1.912dfcc6efb64p-2, 0x1.912dfcc6efbd1p-2}, 96, "0-23/24 0-23/24", kCubicInArithmetic},
  {"sync_object_range_5_20", "--kind sync-object, camera 0's range 5-20",
   [](sc::options& o) { o.kind = sc::scene_kind::sync_object; },
   0, {0, 5, 20}, {0x1.7c87b15eda4e4p-40, 0x1.e3ff7be047be9p-40}, 72, "0-15/24 0-23/24",
   kCubicInArithmetic},
  {"sync_object_cameras3_b", "--kind sync-object --cameras 3 --variant B --window 13",
   [](sc::options& o) {
     o.kind = sc::scene_kind::sync_object; o.cameras = 3; o.windows = true; o.window_frames = 13;
   },
   0, {}, {0x1.e39bfea65cc1ap-40, 0x1.c0b27ecf4199ep-40}, 136, "1-23/24 1-23/24 1-22/24",
   kCubicInArithmetic},
  // -- every kind in one project
  {"all", "--frames 16 --points 20 --kind all",
   [](sc::options& o) { o.frames = 16; o.points = 20; o.kind = sc::scene_kind::all; },
   0, {}, {0x1.1c4e555bb6cebp-38, 0x1.e25d9f1b2bb3ep-39}, 128,
   "0-15/16 0-15/16 0-15/16 0-15/16 0-15/16 0-15/16 0-15/16", kCubicInArithmetic},
  {"all_range_4_13", "--frames 16 --points 20 --kind all, camera 0's range 4-13",
   [](sc::options& o) { o.frames = 16; o.points = 20; o.kind = sc::scene_kind::all; },
   0, {0, 4, 13}, {0x1.d4e0b320b1f9p-39, 0x1.051d704491c49p-38}, 118,
   "0-9/16 0-15/16 0-15/16 0-15/16 0-15/16 0-15/16 0-15/16", kCubicInArithmetic},
  };
  return table;
}

}  // namespace answers_as_before

#endif
