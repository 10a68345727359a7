// One job through the calculation core from project and modifier bytes: what a failing job
// leaves in the record, the random state every job starts from, and a synthetic scene solved
// with its figures, its full result store and a digest of every result bit.
#include "jobs/core_job.h"
#include "jobs/exec_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <ios>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/constraints/pntc2_error.h"
#include "core/context/ph_context.h"
#include "core/context/ph_context_errors.h"
#include "core/loader/core_loader.h"
#include "core/loader/loader_error.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/objects/ph_no_rootframes.h"
#include "core/pginfo/func_sample.h"
#include "numerics/umath_error.h"
#include "core/loader/tests/project_desc.h"
#include "core/loader/tests/project_text.h"
#include "core/scene/project_writer.h"
#include "core/scene/scene.h"
#include "core/scene/tests/digest.h"
#include "jobs/tests/job_runs.h"
#include "jobs/tests/sprj_client.h"
#include "numerics/num_random.h"
#include "schema/tests/schema_support.h"
#include "xmlmodel/error.h"
#include "xmlmodel/reader.h"

namespace core_job_test {

using jobs_test::modifier_bytes;

constexpr double kInf = std::numeric_limits<double>::infinity();
// A noise-free scene solves to well below a thousandth of a pixel.
constexpr double kSolvedPx = 1e-3;

// The binary node form, class id first, of an XML text.
std::string bytes_of_xml(const std::string& xml) {
  ph::scene::ensure_schema();
  std::istringstream in(xml);
  std::unique_ptr<kivxml::node> n(kivxml::read_xml(in));
  if (n == nullptr) return {};
  std::ostringstream os;
  n->write(os, true);
  return os.str();
}

std::string project_bytes(const loader_test::project_desc& d) {
  return bytes_of_xml(loader_test::xml(d));
}

// The record as exec_core's caller prepares it.
qbn::job fresh_record() {
  qbn::job r;
  r.dev = kInf;
  r.n = 0;
  r.dev2 = kInf;
  return r;
}

TEST(CoreJob, FailingJobsThrowAndLeaveTheRecord) {
  loader_test::project_desc no_misc;
  no_misc.misc = "";
  const std::string project = project_bytes(loader_test::project_desc{});
  struct row {
    const char* name;
    std::string project, modifier;
  };
  const row rows[] = {
      {"unreadable project", "no project", modifier_bytes("")},
      {"project bytes of a modifier", modifier_bytes(""), modifier_bytes("")},
      {"unreadable modifier", project, "no modifier"},
      {"empty modifier bytes", project, ""},
      {"modifier without its entry list", project, schema_test::hex("7A 2B 00 00")},
      {"selector names nothing", project,
       modifier_bytes("<par><selector>@0x99</selector><name>n</name><atomic><d>1</d></atomic>"
                      "</par>")},
      {"load fails", project_bytes(no_misc), modifier_bytes("")},
  };
  for (const row& r : rows) {
    ASSERT_FALSE(r.project.empty()) << r.name;
    qbn::job record = fresh_record();
    record.values[reinterpret_cast<void*>(1)] = {2.0};
    double seconds = -1;
    EXPECT_ANY_THROW(qbn::run_core_job(r.project, r.modifier, record, seconds)) << r.name;
    EXPECT_EQ(record.dev, kInf) << r.name;
    EXPECT_EQ(record.n, 0) << r.name;
    EXPECT_EQ(record.dev2, kInf) << r.name;
    EXPECT_EQ(record.values.size(), 1u) << r.name;
    EXPECT_EQ(seconds, 0) << r.name;
  }
}

// The modifier that changes nothing, as a client writes it without the schema at hand, is the
// schema's own modifier with an empty entry list.
TEST(CoreJob, SmallestModifierIsTheEmptyEntryList) {
  EXPECT_EQ(jobs_test::smallest_modifier, modifier_bytes(""));
}

// The generator is reseeded before the load, so a job that fails in the load has drawn
// nothing from it yet, whatever the thread drew before.
TEST(CoreJob, EveryJobStartsFromTheSameRandomState) {
  loader_test::project_desc no_misc;
  no_misc.misc = "";
  const std::string project = project_bytes(no_misc);
  for (std::uint64_t before : {std::uint64_t{0}, std::uint64_t{12345}}) {
    num::thread_random().state = before;
    qbn::job record = fresh_record();
    double seconds = 0;
    EXPECT_ANY_THROW(qbn::run_core_job(project, modifier_bytes(""), record, seconds));
    EXPECT_EQ(num::thread_random().state, qbn::job_random_state) << "state before " << before;
  }
}

// The scene of the CI size, noise-free unless given a noise, as the node receives it.
struct scene_job {
  explicit scene_job(double sigma_px = 0, ph::scene::planes planes = ph::scene::planes::none) {
    ph::scene::ensure_schema();
    ph::scene::options o;
    o.sigma_px = sigma_px;
    o.planes = planes;
    scene = ph::scene::make_scene(o);
    project = ph::scene::project_bytes(scene, ph::scene::project_form::binary);
    xml = ph::scene::project_bytes(scene, ph::scene::project_form::xml);
  }
  ph::scene::truth_scene scene;
  std::string project, xml;
};

TEST(CoreJob, SceneIsSolvedAndFullyStored) {
  scene_job j;
  const int frames = j.scene.opt.frames;
  qbn::job record = fresh_record();
  double seconds = 0;
  std::unique_ptr<mrv4xml::project_cls> full(mrv4xml::gen_project_node());
  ASSERT_NE(full, nullptr);
  qbn::run_core_job(j.project, modifier_bytes(""), record, seconds, full.get());

  EXPECT_LE(record.dev, kSolvedPx);
  EXPECT_EQ(record.dev2, record.dev);
  EXPECT_EQ(record.n, frames);
  EXPECT_GT(seconds, 0);
  ASSERT_EQ(record.values.size(), 1u);
  ASSERT_EQ(record.values.count(ph::scene::camera_id(0)), 1u);
  EXPECT_EQ(record.values[ph::scene::camera_id(0)].size(), static_cast<std::size_t>(frames));

  // The stored poses and points reproduce the observations.
  const mrv4xml::camera_in_pgroup_cls& cam = *full->pgroups[0]->cameras_in_pgroup[0];
  ASSERT_EQ(cam.frames_in_pgroup->children.size(), static_cast<std::size_t>(frames));
  std::vector<std::vector<ph::scene::pose>> poses(1);
  for (int f = 0; f < frames; ++f) {
    const mrv4xml::frame_in_pgroup_cls& fr = *cam.frames_in_pgroup[f];
    EXPECT_TRUE(fr.defd()) << "frame " << f;
    EXPECT_EQ(fr.status_in_frame(), ph::sb_status_enum::CALCULATED) << "frame " << f;
    poses[0].push_back({fr.rotation_3d(), fr.position_3d()});
  }
  std::vector<umath::vek3d> points;
  const auto& stored_points = *full->pgroups[0]->points.get();
  for (int k = 0; k < static_cast<int>(stored_points.children.size()); ++k) {
    EXPECT_TRUE(stored_points.elem(k)->is_calculated()) << "point " << k;
    points.push_back(stored_points.elem(k)->position_3d());
  }
  EXPECT_LE(ph::scene::pixel_rms(j.scene, poses, points), kSolvedPx);
}

// Equal jobs give equal figures, bit for bit, whatever the thread ran before.
TEST(CoreJob, SameJobOnAnotherThreadIsBitIdentical) {
  scene_job j;
  const std::string modifier = modifier_bytes("");
  qbn::job here = fresh_record(), there = fresh_record();
  double seconds = 0, seconds_there = 0;
  qbn::run_core_job(j.project, modifier, here, seconds);
  std::thread t([&] {
    num::thread_random()();
    qbn::run_core_job(j.project, modifier, there, seconds_there);
  });
  t.join();
  EXPECT_EQ(here.dev, there.dev);
  EXPECT_EQ(here.n, there.n);
  EXPECT_EQ(here.values, there.values);
}

// The job's whole result, its record and every stored pose, point and deviation, bit for bit:
// the full store in the binary node form, whose values are the doubles' exact bytes.
std::uint64_t result_digest(const qbn::job& record, const mrv4xml::project_cls& stored) {
  scene_test::digest g;
  g.d(record.dev);
  g.i(record.n);
  g.d(record.dev2);
  for (const auto& [key, values] : record.values) {
    g.i(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(key)));
    g.i(static_cast<std::int64_t>(values.size()));
    for (double v : values) g.d(v);
  }
  g.bytes(schema_test::bytes_of(stored));
  return g.h;
}

// Any changed result bit fails here; the noisy scene takes more finetuning steps. To renew
// after an intended change of the results, put the digests this test prints into the table.
// A row holds the digest of each kind of the C library's mathematical functions, the same on
// every processor maker: first in their FMA variants, then, where it differs, in the baseline
// ones (GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2); any other value is a change. The digests
// changed with the resolvent cubic's sinh and cosh, now in long-double arithmetic.
TEST(CoreJobDigest, EveryResultBitAsBefore) {
  using ph::scene::planes;
  struct row {
    const char* name;
    double sigma_px;
    planes constrained;
    std::vector<std::uint64_t> want;
  };
  const row rows[] = {
      {"noise-free", 0, planes::none, {0xcda8b10aa0ff3b89ull}},
      {"noisy, 0.5 px", 0.5, planes::none, {0x0e31a47cecca5c1bull}},
      {"floor", 0, planes::floor, {0x9fafaf101c830c6dull}},
      {"floor and ceiling", 0, planes::floor_and_ceiling, {0xf753c9e79c0c931full}},
  };
  for (const row& r : rows) {
    scene_job j(r.sigma_px, r.constrained);
    qbn::job record = fresh_record();
    double seconds = 0;
    std::unique_ptr<mrv4xml::project_cls> full(mrv4xml::gen_project_node());
    ASSERT_NE(full, nullptr);
    qbn::run_core_job(j.project, modifier_bytes(""), record, seconds, full.get());
    ASSERT_EQ(record.n, j.scene.opt.frames) << r.name;
    const std::uint64_t got = result_digest(record, *full);
    EXPECT_NE(std::find(r.want.begin(), r.want.end(), got), r.want.end())
        << r.name << ": digest " << scene_test::hex_of(got);
  }
}

// A cancel request seen by the core ends the job with ph::cancelled and leaves the record.
TEST(CoreJob, CancelRequestEndsTheJob) {
  scene_job j;
  qbn::job record = fresh_record();
  double seconds = 0;
  ph::cancel_flag.store(1);
  EXPECT_THROW(qbn::run_core_job(j.project, modifier_bytes(""), record, seconds), ph::cancelled);
  ph::cancel_flag.store(0);
  EXPECT_EQ(record.dev, kInf);
  EXPECT_EQ(record.n, 0);
  EXPECT_EQ(seconds, 0);
}

// The per-frame step reads reduce_dev_peaks only when the values are asked for; a project
// without it fails after the figures, which stay, unless the values are not asked for.
TEST(CoreJob, PerFrameValuesAndThePeakSwitch) {
  scene_job j;
  const std::string key = "<reduce_dev_peaks>false</reduce_dev_peaks>";
  const std::size_t at = j.xml.find(key);
  ASSERT_NE(at, std::string::npos);
  std::string without = j.xml;
  without.erase(at, key.size());

  qbn::job record = fresh_record();
  double seconds = 0;
  try {
    qbn::run_core_job(bytes_of_xml(without), modifier_bytes(""), record, seconds);
    ADD_FAILURE() << "no failure";
  } catch (const kivxml::error::null_pointer& e) {
    EXPECT_STREQ(e.what(), "null pointer: reduce_dev_peaks");
  }
  EXPECT_LE(record.dev, kSolvedPx);
  EXPECT_EQ(record.n, j.scene.opt.frames);
  EXPECT_EQ(record.values.size(), 1u);
  EXPECT_EQ(seconds, 0);

  qbn::job reduced = fresh_record();
  qbn::run_core_job(j.project,
                    modifier_bytes("<par><selector>project.misc.reduce_dev_peaks</selector>"
                                   "<name>n</name><atomic><b>true</b></atomic></par>"),
                    reduced, seconds);
  qbn::job expected = reduced;
  qbn::set_dev2(expected, true);
  EXPECT_EQ(reduced.dev2, expected.dev2);

  // Not asked for: no values, dev2 is dev, and the switch is not looked at.
  qbn::job plain = fresh_record();
  qbn::run_core_job(bytes_of_xml(without),
                    modifier_bytes("<par><selector>project.misc.request_dev_per_frame</selector>"
                                   "<name>n</name><atomic><b>false</b></atomic></par>"),
                    plain, seconds);
  EXPECT_TRUE(plain.values.empty());
  EXPECT_EQ(plain.dev2, plain.dev);
  EXPECT_EQ(plain.n, j.scene.opt.frames);
}

// Projects that would come back as results they are not: each is a failed job, and a loader
// failure names the element and the value. The unchanged scene is the reference.
TEST(CoreJob, ValuesTheCoreCannotComputeWithFailTheJob) {
  scene_job j;
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  using project = mrv4xml::project_cls;
  auto first_frame = [](project& p) { return p.pgroups[0]->points[0]->cameras_in_point[0]->segments_in_point[0]->frames_in_point[0]; };
  struct row {
    const char* name;
    std::function<void(project&)> change;
    const char* names;  // in the loader's error; null: the job fails after the calculation
  };
  const row rows[] = {
      {"NaN 2D observation", [&](project& p) { first_frame(p)->position_2d->value[0] = kNaN; },
       "position_2d = nan"},
      {"huge 2D observation", [&](project& p) { first_frame(p)->position_2d->value[1] = 1e300; },
       nullptr},
      {"NaN point weight", [](project& p) { p.pgroups[0]->points[0]->weight->value = kNaN; },
       "point 0: weight = nan"},
      {"-inf point weight", [](project& p) { p.pgroups[0]->points[0]->weight->value = -kInf; },
       "point 0: weight = -inf"},
      {"negative focal length", [](project& p) { p.lenses[0]->focal_length_cm->value = -3; },
       "lens 0: focal_length_cm = -3"},
      {"0x0 image",
       [](project& p) {
         p.cameras[0]->image->width_px->value = 0;
         p.cameras[0]->image->height_px->value = 0;
       },
       "camera 0: width_px = 0"},
      {"negative film back",
       [](project& p) { p.lenses[0]->film_back_width_cm->value = -2.7e-184; },
       "lens 0: film_back_width_cm = -2.7e-184"},
      {"zero pixel aspect", [](project& p) { p.lenses[0]->pixel_aspect->value = 0; },
       "lens 0: pixel_aspect = 0"},
  };
  for (const row& r : rows) {
    std::unique_ptr<project> tree(mrv4xml::gen_project_node());
    ASSERT_NE(tree, nullptr);
    std::istringstream in(j.project);
    tree->read(in, true);
    r.change(*tree);
    std::ostringstream out;
    tree->write(out, true);
    qbn::job record = fresh_record();
    double seconds = 0;
    try {
      qbn::run_core_job(out.str(), modifier_bytes(""), record, seconds);
      ADD_FAILURE() << r.name << ": a result of " << record.dev << " px";
    } catch (const ph::error_invalid_value& e) {
      if (r.names == nullptr)
        ADD_FAILURE() << r.name << ": " << e.what();
      else
        EXPECT_NE(std::string(e.what()).find(r.names), std::string::npos) << r.name << ": " << e.what();
    } catch (const std::exception& e) {
      EXPECT_EQ(r.names, nullptr) << r.name << ": " << e.what();
    }
    EXPECT_EQ(record.dev, kInf) << r.name;
    EXPECT_EQ(record.n, 0) << r.name;
  }
  qbn::job reference = fresh_record();
  double seconds = 0;
  qbn::run_core_job(j.project, modifier_bytes(""), reference, seconds);
  EXPECT_LE(reference.dev, kSolvedPx);
  EXPECT_EQ(reference.n, j.scene.opt.frames);
}

// The element at position i of container c entered a second time right after it: the same
// id and the same content.
void enter_twice(kivxml::container* c, std::size_t i) {
  ASSERT_NE(c, nullptr);
  ASSERT_LT(i, c->children.size());
  std::istringstream in(schema_test::bytes_of(*c->children[i]));
  std::unique_ptr<kivxml::node> copy(c->gen_child_in_container());
  copy->parent = c;
  copy->read(in, true);
  c->children.insert(c->children.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(copy));
}

// Elements the project names by id, entered twice over scenes of several kinds: each job
// fails in the load with the element and the id named, where it would otherwise count the
// element twice or read one camera's observations as another's.
TEST(CoreJob, AnIdHeldTwiceFailsTheJob) {
  ph::scene::ensure_schema();
  using project = mrv4xml::project_cls;
  namespace sc = ph::scene;
  auto kind = [](sc::scene_kind k) {
    sc::options o;
    o.frames = 8;
    o.points = 12;
    o.kind = k;
    return o;
  };
  sc::options zoom = kind(sc::scene_kind::mono);
  zoom.zoom = true;
  zoom.zoom_from = 1.0;
  zoom.zoom_to = 1.5;
  struct row {
    const char* name;
    sc::options scene;
    std::function<kivxml::container*(project&)> container;
    std::size_t position;
    const char* names;  // in the loader's error
  };
  const row rows[] = {
      {"lens, mono", kind(sc::scene_kind::mono), [](project& p) { return p.lenses.get(); }, 0,
       " in lens 1: dbid "},
      {"camera, stereo", kind(sc::scene_kind::stereo),
       [](project& p) { return p.cameras.get(); }, 1, " in camera 2: dbid "},
      {"point group, stereo", kind(sc::scene_kind::stereo),
       [](project& p) { return p.pgroups.get(); }, 0, " in point group 1: dbid "},
      {"point group, nodal stereo", kind(sc::scene_kind::nodal_stereo),
       [](project& p) { return p.pgroups.get(); }, 0, " in point group 1: dbid "},
      {"point group, zoom", zoom, [](project& p) { return p.pgroups.get(); }, 0,
       " in point group 1: dbid "},
      {"point, mocap survey", kind(sc::scene_kind::mocap_survey),
       [](project& p) { return p.pgroups[1]->points.get(); }, 3,
       " in point group 1, point 4: dbid "},
      {"first camera entry of a point, all", sc::combined_options(8, 12),
       [](project& p) { return p.pgroups[0]->points[0]->cameras_in_point.get(); }, 0,
       " in point group 0, point 0, camera entry 1: dbid_camera "},
      {"camera entry of a point group, sync object", kind(sc::scene_kind::sync_object),
       [](project& p) { return p.pgroups[1]->cameras_in_pgroup.get(); }, 0,
       " in point group 1, camera entry 1: dbid_camera "},
  };
  for (const row& r : rows) {
    const sc::truth_scene s = sc::make_scene(r.scene);
    std::unique_ptr<project> tree(mrv4xml::gen_project_node());
    ASSERT_NE(tree, nullptr);
    std::istringstream in(sc::project_bytes(s, sc::project_form::binary));
    tree->read(in, true);
    enter_twice(r.container(*tree), r.position);
    qbn::job record = fresh_record();
    double seconds = 0;
    try {
      qbn::run_core_job(schema_test::bytes_of(*tree), modifier_bytes(""), record, seconds);
      ADD_FAILURE() << r.name << ": a result of " << record.dev << " px over " << record.n
                    << " frames";
    } catch (const ph::error_duplicate_id& e) {
      EXPECT_NE(std::string(e.what()).find(r.names), std::string::npos)
          << r.name << ": " << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << r.name << ": " << e.what();
    }
    EXPECT_EQ(record.dev, kInf) << r.name;
    EXPECT_EQ(record.n, 0) << r.name;
    EXPECT_EQ(seconds, 0) << r.name;
  }
}

// The project tree of a scene, as the node reads it from its bytes.
std::unique_ptr<mrv4xml::project_cls> scene_tree(const ph::scene::truth_scene& s) {
  std::unique_ptr<mrv4xml::project_cls> tree(mrv4xml::gen_project_node());
  std::istringstream in(ph::scene::project_bytes(s, ph::scene::project_form::binary));
  if (tree != nullptr) tree->read(in, true);
  return tree;
}

// A job that should fail in the load: the whole text of what it fails with ("a result of ..."
// when it gives one), and whether it left the record as a failed job's.
struct refused_job {
  std::string text;
  bool record_kept = false;
};

refused_job run_refused(const mrv4xml::project_cls& tree, const std::string& modifier) {
  qbn::job record = fresh_record();
  double seconds = 0;
  refused_job r;
  try {
    qbn::run_core_job(schema_test::bytes_of(tree), modifier, record, seconds);
    r.text = "a result of " + std::to_string(record.dev) + " px over " +
             std::to_string(record.n) + " frames";
  } catch (const std::exception& e) {
    r.text = ph::error_text(e);
  }
  r.record_kept = record.dev == kInf && record.n == 0 && seconds == 0;
  return r;
}

// Every camera's focal length given by a curve of its own holding the lens's focal length:
// camera k's curve holds the id 0x500 + k, its one vertex 0x510 + k.
void add_focal_curves(mrv4xml::project_cls& p) {
  for (std::size_t k = 0; k < p.cameras->children.size(); ++k) {
    kivxml::node* focal = p.cameras[static_cast<int>(k)]->focal.operator->();
    focal->gen("mode")->pcdata("DYNAMIC");
    kivxml::node* curve = focal->gen("curve");
    curve->gen("dbid")->set(loader_test::id(0x500 + k));
    curve->gen("f_default")->set(ph::scene::kFocalLengthCm);
    kivxml::node* vertex = curve->gen("vertices")->gen("vertex");
    vertex->gen("dbid")->set(loader_test::id(0x510 + k));
    const std::pair<const char*, double> at[] = {
        {"px", 1.0}, {"py", ph::scene::kFocalLengthCm}, {"t1x", -1.0}, {"t1y", 0.0},
        {"t2x", 1.0}, {"t2y", 0.0}};
    for (const auto& [tag, v] : at) vertex->gen(tag)->set(v);
    vertex->gen("mode")->pcdata("LINEAR");
    vertex->gen("fixed")->set(false);
    vertex->gen("selected")->set(false);
  }
}

template <typename C>
void reverse_children(C* c) {
  std::reverse(c->children.begin(), c->children.end());
}

// A selector's first segment finds the first kind that holds its id (cameras, point groups,
// points, lenses, constraints, vertices, curves), and a camera entry stands for the camera at
// its position: an id held by two elements of any of these kinds, or an entry naming another
// camera, fails the job in the load naming both. Otherwise a modifier aimed at the id changes
// one of them only, and an entry list in another order than the cameras reads one camera's
// observations as another's.
TEST(CoreJob, EveryIdNamesOneElementAndEveryEntryItsCamera) {
  ph::scene::ensure_schema();
  using project = mrv4xml::project_cls;
  namespace sc = ph::scene;
  sc::options two;
  two.frames = 8;
  two.points = 12;
  two.cameras = 2;
  sc::options nodal = two;
  nodal.cameras = 1;
  nodal.kind = sc::scene_kind::nodal_stereo;
  nodal.zoom = true;
  nodal.zoom_to = 1.2;
  struct row {
    const char* name;
    const sc::options& scene;
    bool focal_curves;  // add_focal_curves first
    void (*change)(project& p);
    const char* expected;  // the loader's error
  };
  const row rows[] = {
      {"two focal curves hold one id", two, true,
       [](project& p) { p.cameras[1]->focal->curve->dbid->value = loader_test::id(0x500); },
       "mrv4xml::error: duplicate id in camera 1, focal.curve: dbid 0x500, as camera 0, "
       "focal.curve"},
      {"two first vertices hold one id", two, true,
       [](project& p) {
         p.cameras[1]->focal->curve->vertices[0]->dbid->value = loader_test::id(0x510);
       },
       "mrv4xml::error: duplicate id in camera 1, focal.curve.vertices.0: dbid 0x510, as "
       "camera 0, focal.curve.vertices.0"},
      {"a curve holds a point's id", two, true,
       [](project& p) { p.cameras[0]->focal->curve->dbid->value = sc::point_id(3); },
       "mrv4xml::error: duplicate id in camera 0, focal.curve: dbid 0x10003, as point group 0, "
       "point 3"},
      {"a camera holds the lens's id", two, false,
       [](project& p) { p.cameras[1]->dbid->value = sc::lens_id(); },
       "mrv4xml::error: duplicate id in camera 1: dbid 0x100, as lens 0"},
      {"cameras in reverse order, nodal stereo", nodal, false,
       [](project& p) { reverse_children(p.cameras.get()); },
       "mrv4xml::error: inconsistent project in point group 0, camera entry 0: dbid_camera "
       "0x200, camera 0 holds 0x201"},
      {"every camera entry list reversed, nodal stereo", nodal, false,
       [](project& p) {
         reverse_children(p.pgroups[0]->cameras_in_pgroup.get());
         for (std::size_t i = 0; i < p.pgroups[0]->points->children.size(); ++i)
           reverse_children(p.pgroups[0]->points[static_cast<int>(i)]->cameras_in_point.get());
       },
       "mrv4xml::error: inconsistent project in point group 0, camera entry 0: dbid_camera "
       "0x201, camera 0 holds 0x200"},
      {"one point's camera entries reversed", two, false,
       [](project& p) { reverse_children(p.pgroups[0]->points[3]->cameras_in_point.get()); },
       "mrv4xml::error: inconsistent project in point group 0, point 3, camera entry 0: "
       "dbid_camera 0x201, camera 0 holds 0x200"},
  };
  for (const row& r : rows) {
    std::unique_ptr<project> tree = scene_tree(sc::make_scene(r.scene));
    ASSERT_NE(tree, nullptr) << r.name;
    if (r.focal_curves) add_focal_curves(*tree);
    r.change(*tree);
    const refused_job j = run_refused(*tree, modifier_bytes(""));
    EXPECT_EQ(j.text, r.expected) << r.name;
    EXPECT_TRUE(j.record_kept) << r.name;
  }
}

// Points 0 and 1 of the camera point group held at their true distance.
void add_distance_constraint(mrv4xml::project_cls& p, const ph::scene::truth_scene& s) {
  kivxml::node* d = p.pgroups[0]->constraints_in_pgroup->gen("distance_constraints")
                        ->gen("distance_constraint");
  d->gen("dbid")->set(loader_test::id(0x700));
  d->gen("dbid_point_1")->set(ph::scene::point_id(0));
  d->gen("dbid_point_2")->set(ph::scene::point_id(1));
  d->gen("distance")->set(std::sqrt(umath::norm2(s.points[0] - s.points[1])));
}

// Of a scene with plane constraints: point 0 on a ball of radius 10 instead of its plane,
// about a position 10 above its own.
void add_ball_constraint(mrv4xml::project_cls& p, const ph::scene::truth_scene&) {
  p.pgroups[0]->points[0]->position_3d->value[1] += 10;
  kivxml::node* c = p.pgroups[0]->constraints_in_pgroup->position_constraints[0];
  c->gen("type")->pcdata("BALL");
  c->gen("radius")->set(10.0);
}

// The numbers the loader hands the core beside the geometry: a distance or a ball radius that
// is no positive size, a weight that is negative, not finite or beyond the bound that keeps
// its products finite, a grid size that is no size, a camera's constraint frames that are not
// one per frame, and a stereo secondary of interocular 0 (no offset at all) whose pair alone
// films a mocap group. Each fails the job in the load naming the element and the value, where
// the job solved as if the constraint were not there, answered a deviation far from the
// scene's, or an exact 0 px.
TEST(CoreJob, NumbersTheCoreCannotComputeWithFailTheJob) {
  ph::scene::ensure_schema();
  using project = mrv4xml::project_cls;
  namespace sc = ph::scene;
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  sc::options tripod;
  tripod.path = sc::camera_path::tripod;
  sc::options floor;
  floor.planes = sc::planes::floor;
  sc::options floor_ceiling;
  floor_ceiling.planes = sc::planes::floor_and_ceiling;
  sc::options stereo;
  stereo.kind = sc::scene_kind::stereo;
  sc::options mocap_stereo;
  mocap_stereo.kind = sc::scene_kind::mocap_stereo;
  const sc::options all =
      sc::combined_options(sc::kCombinedTests.frames, sc::kCombinedTests.points);
  struct row {
    const char* name;
    const sc::options& scene;
    void (*fixture)(project&, const sc::truth_scene&);  // null: none
    std::function<void(project&)> change;               // null: none
    std::string modifier;                               // the entries of the job's modifier
    std::string expected;                               // the loader's error
  };
  auto distance = [](double v) {
    return [v](project& p) {
      p.pgroups[0]->constraints_in_pgroup->distance_constraints[0]->distance->value = v;
    };
  };
  auto radius = [](double v) {
    return [v](project& p) {
      p.pgroups[0]->constraints_in_pgroup->position_constraints[0]->radius->value = v;
    };
  };
  auto grid_size = [](double v) { return [v](project& p) { p.misc->grid_size->value = v; }; };
  const row rows[] = {
      {"distance NaN, tripod", tripod, add_distance_constraint, distance(kNaN), "",
       "mrv4xml::error: invalid value in point group 0, distance constraint 0: distance = nan"},
      {"distance 0, tripod", tripod, add_distance_constraint, distance(0), "",
       "mrv4xml::error: invalid value in point group 0, distance constraint 0: distance = 0"},
      {"ball radius NaN, floor", floor, add_ball_constraint, radius(kNaN), "",
       "mrv4xml::error: invalid value in point group 0, position constraint 0: radius = nan"},
      {"ball radius 0, floor", floor, add_ball_constraint, radius(0), "",
       "mrv4xml::error: invalid value in point group 0, position constraint 0: radius = 0"},
      {"camera weight -1 by a modifier, every kind", all, nullptr, nullptr,
       "<par><selector>@0x206.weight</selector><name>w</name><atomic><d>-1</d></atomic></par>",
       "mrv4xml::error: invalid value in camera 6: weight = -1"},
      {"camera weight 1e308, every kind", all, nullptr,
       [](project& p) { p.cameras[6]->weight->value = 1e308; }, "",
       "mrv4xml::error: invalid value in camera 6: weight = 1e+308"},
      {"point weight -1e308, stereo", stereo, nullptr,
       [](project& p) { p.pgroups[0]->points[0]->weight->value = -1e308; }, "",
       "mrv4xml::error: invalid value in point group 0, point 0: weight = -1e+308"},
      {"point weight 1e308, mocap stereo", mocap_stereo, nullptr,
       [](project& p) { p.pgroups[1]->points[0]->weight->value = 1e308; }, "",
       "mrv4xml::error: invalid value in point group 1, point 0: weight = 1e+308"},
      {"grid size NaN, stereo", stereo, nullptr, grid_size(kNaN), "",
       "mrv4xml::error: invalid value in misc: grid_size = nan"},
      {"grid size 1e308, stereo", stereo, nullptr, grid_size(1e308), "",
       "mrv4xml::error: invalid value in misc: grid_size = 1e+308"},
      {"grid size 0, floor and ceiling", floor_ceiling, nullptr, grid_size(0), "",
       "mrv4xml::error: invalid value in misc: grid_size = 0"},
      {"first constraint frame twice, every kind", all, nullptr,
       [](project& p) {
         enter_twice(p.cameras[6]->constraints_in_camera->frames_in_constraints.get(), 0);
       },
       "", "core_loader: camera 6: 25 constraint frames, frame_range gives 24 frames"},
      {"interocular 0, mocap stereo", mocap_stereo, nullptr,
       [](project& p) { p.cameras[1]->stereo->interocular->value_cm->value = 0; }, "",
       "mrv4xml::error: invalid value in camera 1: interocular value_cm = 0"
       " (admitted: 0.01 to 10000 cm)"},
      {"interocular DYNAMIC without a curve, mocap stereo", mocap_stereo, nullptr,
       [](project& p) { p.cameras[1]->stereo->interocular->gen("mode")->pcdata("DYNAMIC"); },
       "", "mrv4xml::error: invalid value in camera 1, frame 0: interocular value_cm = 0"
           " (admitted: 0.01 to 10000 cm)"},
  };
  for (const row& r : rows) {
    const sc::truth_scene s = sc::make_scene(r.scene);
    std::unique_ptr<project> tree = scene_tree(s);
    ASSERT_NE(tree, nullptr) << r.name;
    if (r.fixture != nullptr) r.fixture(*tree, s);
    if (r.change) r.change(*tree);
    const refused_job j = run_refused(*tree, modifier_bytes(r.modifier));
    EXPECT_EQ(j.text, r.expected) << r.name;
    EXPECT_TRUE(j.record_kept) << r.name;
  }
}

// A modifier is one document: whatever follows its root element makes it unreadable, and the
// job says so in one line.
TEST(CoreJob, BytesAfterTheModifierFailTheJob) {
  scene_job j;
  const struct {
    const char* name;
    std::string after;
  } rows[] = {
      {"1 byte", "!"},
      {"5 bytes", "junk!"},
      {"9 bytes", std::string("\x01\x00\x00\x00\x07\x00\x00\x00\x00", 9)},
      {"a whole project", j.project},
  };
  for (const auto& r : rows) {
    qbn::job record = fresh_record();
    double seconds = 0;
    testing::internal::CaptureStderr();
    EXPECT_THROW(qbn::run_core_job(j.project, modifier_bytes("") + r.after, record, seconds),
                 kivxml::error::bad_index_value)
        << r.name;
    const std::string lines = testing::internal::GetCapturedStderr();
    const std::string line = "run_core_job: unreadable modifier, " +
                             std::to_string(r.after.size()) +
                             (r.after.size() == 1 ? " byte" : " bytes") + " after its root element";
    EXPECT_NE(lines.find(line), std::string::npos) << r.name << ": " << lines;
    EXPECT_EQ(record.dev, kInf) << r.name;
    EXPECT_EQ(record.n, 0) << r.name;
    EXPECT_EQ(seconds, 0) << r.name;
  }
}

TEST(ExecCore, PoolThreadsShareTheCoresAmongTheWorkers) {
  struct Row {
    int cores, service_workers, expected;
  };
  for (const Row& r : {Row{8, 1, 8}, Row{8, 3, 2}, Row{8, 8, 1}, Row{2, 8, 1}, Row{8, 0, 8},
                       Row{1, 1, 1}}) {
    EXPECT_EQ(qbn::core_worker_threads(r.cores, r.service_workers), r.expected)
        << r.cores << " cores, " << r.service_workers << " workers";
  }
}

// The pair kinds: noise-free, the job solves both cameras (one value vector each, a value per
// frame), with the same bits on pools of one and of three threads. The nodal pair (a fixed
// position, the zoom solved) keeps the zoom scan's resolution (under 1 %), which leaves a few
// hundredths of a pixel.
constexpr double kNodalSolvedPx = 0.1;

TEST(CoreJob, StereoScenesSolveBothCameras) {
  ph::scene::ensure_schema();
  struct Kind {
    const char* name;
    ph::scene::scene_kind kind;
    double solved_px;
  };
  struct Row {
    const char* name;
    int worker_threads;
  };
  for (const Kind& kind : {Kind{"stereo", ph::scene::scene_kind::stereo, kSolvedPx},
                           Kind{"nodal stereo", ph::scene::scene_kind::nodal_stereo,
                                kNodalSolvedPx}}) {
    ph::scene::options o;
    o.frames = 12;
    o.kind = kind.kind;
    const ph::scene::truth_scene s = ph::scene::make_scene(o);
    const std::string project = ph::scene::project_bytes(s, ph::scene::project_form::binary);
    std::string reference;
    for (const Row& r : {Row{"one pool thread", 1}, Row{"three pool threads", 3}}) {
      qbn::job record = fresh_record();
      double seconds = 0;
      qbn::run_core_job(project, modifier_bytes(""), record, seconds, nullptr, r.worker_threads);
      EXPECT_LE(record.dev, kind.solved_px) << kind.name << ", " << r.name;
      EXPECT_EQ(record.n, 2 * o.frames) << kind.name << ", " << r.name;
      ASSERT_EQ(record.values.size(), 2u) << kind.name << ", " << r.name;
      std::ostringstream bits;
      bits.write(reinterpret_cast<const char*>(&record.dev), sizeof record.dev);
      for (int k = 0; k < 2; ++k) {
        const std::vector<double>& v = record.values[ph::scene::camera_id(k)];
        EXPECT_EQ(v.size(), static_cast<std::size_t>(o.frames))
            << kind.name << ", " << r.name << ", camera " << k;
        bits.write(reinterpret_cast<const char*>(v.data()),
                   static_cast<std::streamsize>(v.size() * sizeof(double)));
      }
      if (reference.empty()) reference = bits.str();
      EXPECT_EQ(bits.str(), reference) << kind.name << ", " << r.name;
    }
  }
}

// The calculation takes one stereo pair: every secondary with the project's first primary. A
// project of two or three pairs (zooming and over a floor too), whose second secondary was
// placed from the first primary and answered hundreds of pixels as a solve, fails the job in
// the load naming that secondary and both primaries, the record left as a failed job's. The
// same scene of one pair answers over every frame of both eyes, and solves without the floor
// and the zoom.
TEST(CoreJob, ASecondStereoPairFailsTheJob) {
  ph::scene::ensure_schema();
  const std::string refusal =
      "mrv4xml::error: invalid stereo project in camera 3: the secondary of primary camera 2; "
      "the node pairs a secondary only with the first primary, camera 0 (one stereo pair per "
      "project)";
  struct row {
    const char* name;
    int pairs;
    bool floor, zoom;
  };
  const row rows[] = {{"two pairs", 2, false, false},
                      {"three pairs", 3, false, false},
                      {"two pairs over a floor", 2, true, false},
                      {"three pairs zooming", 3, false, true},
                      {"two pairs zooming over a floor", 2, true, true}};
  for (const row& r : rows) {
    ph::scene::options o;
    o.frames = 10;
    o.points = 16;
    o.kind = ph::scene::scene_kind::stereo;
    if (r.floor) o.planes = ph::scene::planes::floor;
    if (r.zoom) {
      o.zoom = true;
      o.zoom_from = o.zoom_to = 1.1;
    }
    o.cameras = r.pairs;
    const refused_job j = run_refused(*scene_tree(ph::scene::make_scene(o)), modifier_bytes(""));
    EXPECT_EQ(j.text, refusal) << r.name;
    EXPECT_TRUE(j.record_kept) << r.name;
    o.cameras = 1;
    qbn::job record = fresh_record();
    double seconds = 0;
    qbn::run_core_job(schema_test::bytes_of(*scene_tree(ph::scene::make_scene(o))),
                      modifier_bytes(""), record, seconds);
    EXPECT_EQ(record.n, 2 * o.frames) << r.name << ", one pair";
    EXPECT_TRUE(std::isfinite(record.dev)) << r.name << ", one pair";
    if (!r.floor && !r.zoom) {
      EXPECT_LE(record.dev, kSolvedPx) << r.name << ", one pair";
    }
  }
}

// Noise-free motion capture whose camera point group has static points of its own: the camera
// group places every camera exactly, and the mocap trajectories are smoothed last (the Fourier
// low-pass with the Gauss filter of the points' cutoff on what it leaves), each sample moved
// along the line of sight of the synchronised primary only. So the primary's frames and every
// camera's first and last frame stay exact, and the other cameras' inner frames keep what the
// smoothing moved: 0.127607 px for the whole job.
TEST(CoreJob, MocapTrajectoriesAreSmoothedLast) {
  constexpr double kFigurePx = 0.127607;
  constexpr double kFigureTolerancePx = 1e-6;
  constexpr double kExactPx = 1e-9;    // where the smoothing moves nothing one sees
  constexpr double kSmoothedPx = 0.05;  // the least it leaves in an inner frame (0.096)
  ph::scene::ensure_schema();
  ph::scene::options o;
  o.kind = ph::scene::scene_kind::mocap_locked;
  o.camera_points = 30;
  const ph::scene::truth_scene s = ph::scene::make_scene(o);
  qbn::job record = fresh_record();
  double seconds = 0;
  qbn::run_core_job(ph::scene::project_bytes(s, ph::scene::project_form::binary),
                    modifier_bytes(""), record, seconds);
  EXPECT_NEAR(record.dev, kFigurePx, kFigureTolerancePx);
  for (int k = 0; k < o.num_cameras(); ++k) {
    const std::vector<double>& v = record.values[ph::scene::camera_id(k)];
    ASSERT_EQ(v.size(), static_cast<std::size_t>(o.frames)) << "camera " << k;
    for (int f = 0; f < o.frames; ++f) {
      if (k == 0 || f == 0 || f == o.frames - 1)
        EXPECT_LT(v[f], kExactPx) << "camera " << k << ", frame " << f;
      else
        EXPECT_GT(v[f], kSmoothedPx) << "camera " << k << ", frame " << f;
    }
  }
}

// A scene of `kind` with 10 frames and 16 points.
ph::scene::options small_scene(ph::scene::scene_kind kind) {
  ph::scene::options o;
  o.frames = 10;
  o.points = 16;
  o.kind = kind;
  return o;
}

// A project in the binary form holds an enumeration as one byte, any byte: a mode outside its
// table fails the job as reading the project, as the XML form refuses its name, where the
// job answered a figure computed with a mode no document can give.
TEST(CoreJob, AModeOutsideItsTableFailsTheJob) {
  ph::scene::ensure_schema();
  using project = mrv4xml::project_cls;
  namespace sc = ph::scene;
  const sc::options stereo = small_scene(sc::scene_kind::stereo);
  const struct {
    const char* name;
    void (*change)(project&);
    const char* tag;
  } rows[] = {
      {"weighting_mode 99", [](project& p) { p.pgroups[0]->points[0]->weighting_mode->set(99); },
       "weighting_mode"},
      {"stereo mode 99", [](project& p) { p.cameras[1]->stereo->stereo_mode->set(99); }, "mode"},
      {"stereo_rotation_policy 99",
       [](project& p) { p.cameras[1]->stereo->stereo_rotation_policy->set(99); },
       "stereo_rotation_policy"},
      {"task 99", [](project& p) { p.misc->task->set(99); }, "task"},
  };
  for (const auto& r : rows) {
    std::unique_ptr<project> tree = scene_tree(sc::make_scene(stereo));
    ASSERT_NE(tree, nullptr) << r.name;
    r.change(*tree);
    const refused_job j = run_refused(*tree, modifier_bytes(""));
    EXPECT_EQ(j.text, "bad enum value:enumeration::read: 99 is not valid for element '" +
                          std::string(r.tag) + "'")
        << r.name;
    EXPECT_TRUE(j.record_kept) << r.name;
  }
}

// Camera k's frame range from `a` to `b`, its per-frame lists (frames_in_camera,
// frames_in_pgroup of every group), every point's segments in it and every mocap point's
// samples cut to the range (of the one camera of a mocap scene).
void cut_to_range(mrv4xml::project_cls& p, int k, int a, int b) {
  const auto n = static_cast<std::size_t>(b - a + 1);
  mrv4xml::camera_cls* cam = p.cameras[k];
  cam->frame_range->a->set(a);
  cam->frame_range->b->set(b);
  cam->frames_in_camera->children.resize(n);
  for (std::size_t g = 0; g < p.pgroups->children.size(); ++g) {
    mrv4xml::pgroup_cls* pg = p.pgroups[static_cast<int>(g)];
    pg->cameras_in_pgroup[k]->frames_in_pgroup->children.resize(n);
    for (std::size_t i = 0; i < pg->points->children.size(); ++i) {
      mrv4xml::point_cls* pt = pg->points[static_cast<int>(i)];
      if (auto* mocap = pt->mocap_in_point.get())
        if (auto* samples = mocap->frames_in_mocap.get()) samples->children.resize(n);
      auto* segs = pt->cameras_in_point[k]->segments_in_point.get();
      for (std::size_t s = 0; s < segs->children.size(); ++s) {
        mrv4xml::segment_in_point_cls* seg = segs->elem(static_cast<int>(s));
        auto& frames = seg->frames_in_point->children;
        const long long keep = static_cast<long long>(n) - seg->start_index();
        frames.resize(static_cast<std::size_t>(
            std::clamp<long long>(keep, 0, static_cast<long long>(frames.size()))));
      }
    }
  }
}

// A modifier that narrows a camera's range, at either end, on a mono, a stereo and a mocap
// scene (whose samples follow the frames): the job is calculated over the range, its figures
// those of the project whose lists, tracks and samples end with the range, bit for bit; the
// longer lists' entries beyond it are not calculated.
TEST(CoreJob, ARangeNarrowedByAModifierIsCalculatedOverIt) {
  ph::scene::ensure_schema();
  namespace sc = ph::scene;
  sc::options mono;
  sc::options stereo;
  stereo.kind = sc::scene_kind::stereo;
  sc::options mocap;
  mocap.kind = sc::scene_kind::mocap_survey;
  const auto entry = [](const char* end, int v) {
    return modifier_bytes("<par><selector>@0x200.frame_range." + std::string(end) +
                          "</selector><name>range</name><atomic><i>" + std::to_string(v) +
                          "</i></atomic></par>");
  };
  struct row {
    const char* name;
    const sc::options& scene;
    const char* end;
    int value;
    int a, b;  // camera 0's range after the modifier
  };
  const row rows[] = {
      {"b to 10, mono", mono, "b", 10, 1, 10},
      {"a to 5, mono", mono, "a", 5, 5, 24},
      {"b to 10, stereo", stereo, "b", 10, 1, 10},
      {"a to 5, stereo", stereo, "a", 5, 5, 24},
      {"b to 10, mocap survey", mocap, "b", 10, 1, 10},
      {"a to 5, mocap survey", mocap, "a", 5, 5, 24},
  };
  for (const row& r : rows) {
    const sc::truth_scene s = sc::make_scene(r.scene);
    std::unique_ptr<mrv4xml::project_cls> tree = scene_tree(s);
    ASSERT_NE(tree, nullptr) << r.name;
    ASSERT_EQ(tree->cameras[0]->frame_range->a(), 1) << r.name;
    ASSERT_EQ(tree->cameras[0]->frame_range->b(), r.scene.frames) << r.name;
    qbn::job narrowed = fresh_record(), cut = fresh_record();
    double seconds = 0;
    try {
      qbn::run_core_job(schema_test::bytes_of(*tree), entry(r.end, r.value), narrowed, seconds);
    } catch (const std::exception& e) {
      ADD_FAILURE() << r.name << ": " << ph::error_text(e);
      continue;
    }
    cut_to_range(*tree, 0, r.a, r.b);
    qbn::run_core_job(schema_test::bytes_of(*tree), modifier_bytes(""), cut, seconds);
    EXPECT_LE(narrowed.dev, kSolvedPx) << r.name;
    EXPECT_EQ(narrowed.dev, cut.dev) << r.name;
    EXPECT_EQ(narrowed.n, cut.n) << r.name;
    // The list entries beyond the range are there, not calculated frames.
    ASSERT_EQ(narrowed.values.size(), cut.values.size()) << r.name;
    for (const auto& [camera, values] : cut.values) {
      const std::vector<double>& v = narrowed.values[camera];
      ASSERT_GE(v.size(), values.size()) << r.name << ", camera " << camera;
      EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + values.size()), values)
          << r.name << ", camera " << camera;
      for (std::size_t f = values.size(); f < v.size(); ++f)
        EXPECT_EQ(v[f], kInf) << r.name << ", camera " << camera << ", frame " << f;
    }
  }
}

// The scene's project changed by `bad` fails the job with `expected`, the record left as a
// failed job's; changed by `twin` instead, it answers a finite figure over `frames` frames
// (0: over some).
void expect_refused_beside_twin(const std::string& name, const ph::scene::truth_scene& s,
                                const std::function<void(mrv4xml::project_cls&)>& bad,
                                const std::function<void(mrv4xml::project_cls&)>& twin,
                                const std::string& expected, int frames) {
  std::unique_ptr<mrv4xml::project_cls> tree = scene_tree(s);
  ASSERT_NE(tree, nullptr) << name;
  bad(*tree);
  const refused_job j = run_refused(*tree, modifier_bytes(""));
  EXPECT_EQ(j.text, expected) << name;
  EXPECT_TRUE(j.record_kept) << name;
  std::unique_ptr<mrv4xml::project_cls> valid = scene_tree(s);
  twin(*valid);
  qbn::job record = fresh_record();
  double seconds = 0;
  try {
    qbn::run_core_job(schema_test::bytes_of(*valid), modifier_bytes(""), record, seconds);
    EXPECT_TRUE(std::isfinite(record.dev)) << name << ", the twin";
    if (frames == 0)
      EXPECT_GT(record.n, 0) << name << ", the twin";
    else
      EXPECT_EQ(record.n, frames) << name << ", the twin";
  } catch (const std::exception& e) {
    ADD_FAILURE() << name << ", the twin: " << ph::error_text(e);
  }
}

// The stereo value `element` (interocular, vertical_shift, depth_shift) of camera 1, the
// scenes' secondary, set to `cm`.
void set_rig_value(mrv4xml::project_cls& p, const std::string& element, double cm) {
  mrv4xml::stereo_cls& st = *p.cameras[1]->stereo.operator->();
  if (element == "interocular") st.interocular->value_cm->value = cm;
  if (element == "vertical_shift") st.vertical_shift->value_cm->value = cm;
  if (element == "depth_shift") st.depth_shift->value_cm->value = cm;
}

// Values that loaded and answered a figure as success, or failed with a library's text, each
// against its valid twin: a field of view without width or height, or reversed (one axis
// dropped, or taken as its mirror); an interocular that is not positive, in every stereo
// kind; stereo offsets so large, or so far from the footage, that the secondary was left out;
// a lens-centre offset that leaves the rays without direction; an index other than the
// element's position (read as another's); a mocap group without a frame; a point's segment
// entered twice in one camera (its observations counted twice). Each fails the job naming
// the element and the value; the twin loads and answers a finite figure.
TEST(CoreJob, ValuesBesideTheirValidTwins) {
  ph::scene::ensure_schema();
  using project = mrv4xml::project_cls;
  namespace sc = ph::scene;
  const sc::options mono = small_scene(sc::scene_kind::mono);
  const sc::options stereo = small_scene(sc::scene_kind::stereo);
  const sc::options nodal = small_scene(sc::scene_kind::nodal_stereo);
  sc::options nodal_zoom = nodal;
  nodal_zoom.zoom = true;
  nodal_zoom.zoom_to = 1.2;
  const sc::options mocap_stereo = small_scene(sc::scene_kind::mocap_stereo);
  const sc::options mocap_survey = small_scene(sc::scene_kind::mocap_survey);
  using change = std::function<void(project&)>;
  const auto fov = [](double xa, double xb, double ya, double yb) -> change {
    return [=](project& p) {
      mrv4xml::fov_cls& f = *p.cameras[0]->fov.operator->();
      f.xa->value = xa;
      f.xb->value = xb;
      f.ya->value = ya;
      f.yb->value = yb;
    };
  };
  const auto offset = [](const std::string which, double cm) -> change {
    return [=](project& p) { set_rig_value(p, which, cm); };
  };
  // Point 0's first segment in camera 0 entered again after it; the twin splits it in two
  // halves that meet.
  const change segment_twice = [](project& p) {
    enter_twice(p.pgroups[0]->points[0]->cameras_in_point[0]->segments_in_point.get(), 0);
  };
  const change segment_split = [](project& p) {
    auto* segs = p.pgroups[0]->points[0]->cameras_in_point[0]->segments_in_point.get();
    enter_twice(segs, 0);
    auto& first = segs->elem(0)->frames_in_point->children;
    auto& second = segs->elem(1)->frames_in_point->children;
    const std::size_t half = first.size() / 2;
    first.resize(half);
    second.erase(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(half));
    segs->elem(1)->start_index->value += static_cast<int>(half);
  };
  struct row {
    const char* name;
    const sc::options& scene;
    change bad, twin;
    std::string expected;  // the loader's error for `bad`
  };
  const row rows[] = {
      {"fov without width, mono", mono, fov(0.5, 0.5, 0, 1), fov(0.5, 0.75, 0, 1),
       "mrv4xml::error: invalid value in camera 0: fov xa = 0.5, xb = 0.5"},
      {"fov without height, mono", mono, fov(0, 1, 0.25, 0.25), fov(0, 1, 0.25, 0.5),
       "mrv4xml::error: invalid value in camera 0: fov ya = 0.25, yb = 0.25"},
      {"fov reversed, mono", mono, fov(1, 0, 0, 1), fov(0, 1, 0, 1),
       "mrv4xml::error: invalid value in camera 0: fov xa = 1, xb = 0"},
      {"interocular -1, nodal stereo", nodal, offset("interocular", -1),
       offset("interocular", 1),
       "mrv4xml::error: invalid value in camera 1: interocular value_cm = -1"
       " (admitted: 0.01 to 10000 cm)"},
      {"interocular -1, nodal stereo with zoom", nodal_zoom, offset("interocular", -1),
       offset("interocular", 1),
       "mrv4xml::error: invalid value in camera 1: interocular value_cm = -1"
       " (admitted: 0.01 to 10000 cm)"},
      {"interocular 0, nodal stereo", nodal, offset("interocular", 0),
       offset("interocular", ph::core_loader::min_interocular_cm),
       "mrv4xml::error: invalid value in camera 1: interocular value_cm = 0"
       " (admitted: 0.01 to 10000 cm)"},
      {"interocular -1, stereo", stereo, offset("interocular", -1), offset("interocular", 1),
       "mrv4xml::error: invalid value in camera 1: interocular value_cm = -1"
       " (admitted: 0.01 to 10000 cm)"},
      {"interocular -1, mocap stereo", mocap_stereo, offset("interocular", -1),
       offset("interocular", 1),
       "mrv4xml::error: invalid value in camera 1: interocular value_cm = -1"
       " (admitted: 0.01 to 10000 cm)"},
      {"interocular 1e308, stereo", stereo, offset("interocular", 1e308),
       offset("interocular", 10),
       "mrv4xml::error: invalid value in camera 1: interocular value_cm = 1e+308"
       " (admitted: 0.01 to 10000 cm)"},
      {"interocular 2e4 where the eyes filmed 6.5 apart, stereo", stereo,
       offset("interocular", 2e4), offset("interocular", 10),
       "mrv4xml::error: invalid value in camera 1: interocular value_cm = 20000"
       " (admitted: 0.01 to 10000 cm)"},
      {"interocular just beyond 1e4, stereo", stereo, offset("interocular", 10000.01),
       offset("interocular", 10),
       "mrv4xml::error: invalid value in camera 1: interocular value_cm = 10000.01"
       " (admitted: 0.01 to 10000 cm)"},
      {"interocular 1e50, stereo", stereo, offset("interocular", 1e50),
       offset("interocular", 10),
       "mrv4xml::error: invalid value in camera 1: interocular value_cm = 1e+50"
       " (admitted: 0.01 to 10000 cm)"},
      {"interocular beyond 1e50, stereo", stereo, offset("interocular", 2e50),
       offset("interocular", 10),
       "mrv4xml::error: invalid value in camera 1: interocular value_cm = 2e+50"
       " (admitted: 0.01 to 10000 cm)"},
      {"vertical shift 1e4, stereo", stereo, offset("vertical_shift", 1e4),
       offset("vertical_shift", 1),
       "mrv4xml::error: invalid value in camera 1: vertical_shift value_cm = 10000"
       " (admitted: -100 to 100 cm)"},
      {"vertical shift -1e308, stereo", stereo, offset("vertical_shift", -1e308),
       offset("vertical_shift", -1),
       "mrv4xml::error: invalid value in camera 1: vertical_shift value_cm = -1e+308"
       " (admitted: -100 to 100 cm)"},
      {"depth shift 1e308, stereo", stereo, offset("depth_shift", 1e308),
       offset("depth_shift", 1),
       "mrv4xml::error: invalid value in camera 1: depth_shift value_cm = 1e+308"
       " (admitted: -100 to 100 cm)"},
      {"lens-centre offset 1e308, mono", mono,
       [](project& p) { p.lenses[0]->lco_x_cm->value = 1e308; },
       [](project& p) { p.lenses[0]->lco_x_cm->value = 0.01; },
       "mrv4xml::error: invalid value in camera 0: lco_x_cm = 1e+308"},
      {"camera index -1, mono", mono, [](project& p) { p.cameras[0]->index->value = -1; },
       [](project& p) { p.cameras[0]->index->value = 0; },
       "mrv4xml::error: inconsistent project in camera 0: index -1, at position 0"},
      {"the secondary's index that of its primary, stereo", stereo,
       [](project& p) { p.cameras[1]->index->value = 0; },
       [](project& p) { p.cameras[1]->index->value = 1; },
       "mrv4xml::error: inconsistent project in camera 1: index 0, at position 1"},
      {"lens index 1 of one lens, mono", mono, [](project& p) { p.lenses[0]->index->value = 1; },
       [](project& p) { p.lenses[0]->index->value = 0; },
       "mrv4xml::error: inconsistent project in lens 0: index 1, at position 0"},
      {"two points of one index, mono", mono,
       [](project& p) { p.pgroups[0]->points[3]->index->value = 2; },
       [](project& p) { p.pgroups[0]->points[3]->index->value = 3; },
       "mrv4xml::error: inconsistent project in point group 0, point 3: index 2, at position 3"},
      {"a mocap group over a camera range of no frames, mocap survey", mocap_survey,
       [](project& p) { p.cameras[0]->frame_range->b->value = 0; },
       [](project& p) { p.cameras[0]->frame_range->b->value = 10; },
       "mrv4xml::error: invalid value in camera 0: frame_range a = 1, b = 0, no frame"},
      {"a segment entered twice, mono", mono, segment_twice, segment_split,
       "mrv4xml::error: inconsistent project in point group 0, point 0, camera 0, segment 1: "
       "start_index 0, 10 frames, overlaps segment 0: start_index 0, 10 frames"},
  };
  for (const row& r : rows)
    expect_refused_beside_twin(r.name, sc::make_scene(r.scene), r.bad, r.twin, r.expected, 0);
}

// Each of these answered a figure as success: over the frames the calculation kept, from the
// solver's rounding (0 px from an observed noise), of the one axis left to a field of view
// below a pixel, or no answer at all. The values a rig, a window or a range cannot have are
// refused at the load with the element and the value. Each twin, the same project with a
// value it can have, answers over every frame it observes.
TEST(CoreJob, AnAnswerIsJudgedBeforeItIsSent) {
  ph::scene::ensure_schema();
  using project = mrv4xml::project_cls;
  namespace sc = ph::scene;
  const sc::options mono = small_scene(sc::scene_kind::mono);
  const sc::options nodal = small_scene(sc::scene_kind::nodal_stereo);
  const sc::options mocap_stereo = small_scene(sc::scene_kind::mocap_stereo);
  const sc::options sync_object = small_scene(sc::scene_kind::sync_object);
  const sc::options mocap_locked = small_scene(sc::scene_kind::mocap_locked);
  using change = std::function<void(project&)>;
  const change none = [](project&) {};
  const auto stereo_value = [](const std::string which, double cm) -> change {
    return [=](project& p) { set_rig_value(p, which, cm); };
  };
  const auto fov_y = [](double ya, double yb) -> change {
    return [=](project& p) {
      p.cameras[0]->fov->ya->value = ya;
      p.cameras[0]->fov->yb->value = yb;
    };
  };
  // Camera 0's range begins one past its end.
  const change no_frame = [](project& p) {
    p.cameras[0]->frame_range->a->value = p.cameras[0]->frame_range->b() + 1;
  };
  struct row {
    const char* name;
    const sc::options& scene;
    change bad, twin;
    std::string expected;  // the failure of `bad`
  };
  const std::string invalid = "mrv4xml::error: invalid value in camera ";
  const row rows[] = {
      {"vertical_shift 1e49, nodal stereo", nodal, stereo_value("vertical_shift", 1e49), none,
       invalid + "1: vertical_shift value_cm = 1e+49 (admitted: -100 to 100 cm)"},
      {"depth_shift 1e4, nodal stereo", nodal, stereo_value("depth_shift", 1e4), none,
       invalid + "1: depth_shift value_cm = 10000 (admitted: -100 to 100 cm)"},
      {"interocular 1e-300, mocap stereo", mocap_stereo, stereo_value("interocular", 1e-300),
       none, invalid + "1: interocular value_cm = 1e-300 (admitted: 0.01 to 10000 cm)"},
      {"interocular 0.001, nodal stereo", nodal, stereo_value("interocular", 0.001), none,
       invalid + "1: interocular value_cm = 0.001 (admitted: 0.01 to 10000 cm)"},
      {"interocular 5e-324, nodal stereo", nodal, stereo_value("interocular", 5e-324), none,
       invalid + "1: interocular value_cm = 4.94066e-324 (admitted: 0.01 to 10000 cm)"},
      {"fov 1e-7 high, mono", mono, fov_y(0.9999999, 1), fov_y(0.999, 1),
       invalid + "0: fov ya = 0.9999999, yb = 1"},
      {"frame range a beyond b, sync object", sync_object, no_frame, none,
       invalid + "0: frame_range a = 11, b = 10, no frame"},
      {"frame range a beyond b, mocap locked", mocap_locked, no_frame, none,
       invalid + "0: frame_range a = 11, b = 10, no frame"},
  };
  for (const row& r : rows) {
    const sc::truth_scene s = sc::make_scene(r.scene);
    const int every_frame =
        r.scene.frames * r.scene.num_cameras() * (s.opt.has_group() ? 2 : 1);
    expect_refused_beside_twin(r.name, s, r.bad, r.twin, r.expected, every_frame);
  }
}

// A scene tracked over windows (variant B): `window` frames each (0: windows of random length).
ph::scene::options windowed(int window, double sigma_px = 0, int cameras = 1,
                            ph::scene::scene_kind kind = ph::scene::scene_kind::mono) {
  ph::scene::options o;
  o.windows = true;
  o.window_frames = window;
  o.sigma_px = sigma_px;
  o.cameras = cameras;
  o.kind = kind;
  return o;
}

// Per camera, in the order of the cameras' ids, the frames whose value is +infinity.
std::vector<std::vector<int>> frames_not_calculated(const qbn::job& r) {
  std::vector<std::vector<int>> cameras;
  for (const auto& [camera, values] : r.values) {
    std::vector<int>& frames = cameras.emplace_back();
    for (std::size_t f = 0; f < values.size(); ++f)
      if (values[f] == kInf) frames.push_back(static_cast<int>(f));
  }
  return cameras;
}

// Frames first..last.
std::vector<int> frames_from(int first, int last) {
  std::vector<int> frames;
  for (int f = first; f <= last; ++f) frames.push_back(f);
  return frames;
}

// A frame the calculation leaves out of a camera it places in other frames is answered as a
// frame not calculated: +infinity among the camera's values, not counted, the figure over the
// frames calculated. Tracks that begin and end leave such frames wherever a frame is seen by
// too few points to place the camera (frame 0 of the first row is seen by one point), in every
// kind; a sync object's cameras are placed in the object group only over the frames both
// ranges hold. Each answers as the build before the answer was judged did, over the same
// frames, its figure to the bit as the resolvent cubic's sinh and cosh in long-double
// arithmetic give it.
TEST(CoreJob, AFrameLeftOutIsAnsweredAsNotCalculated) {
  ph::scene::ensure_schema();
  using project = mrv4xml::project_cls;
  namespace sc = ph::scene;
  using change = std::function<void(project&)>;
  const change none = [](project&) {};
  const change camera_0_frames_5_to_20 = [](project& p) {
    p.cameras[0]->frame_range->a->value = 5;
    p.cameras[0]->frame_range->b->value = 20;
  };
  sc::options seed_3 = windowed(0);
  seed_3.seed = 3;
  sc::options windows_12_seed_2 = windowed(12);
  windows_12_seed_2.seed = 2;
  sc::options sync_object;
  sync_object.kind = sc::scene_kind::sync_object;
  const sc::options mono = small_scene(sc::scene_kind::mono);
  const std::vector<int> ends = {0, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
  struct row {
    const char* name;
    sc::options scene;
    change changed;
    // The figure to the bit, of each kind of the C library's mathematical functions: first in
    // their FMA variants, then, where it differs, in the baseline ones (GLIBC_TUNABLES=
    // glibc.cpu.hwcaps=-FMA,-AVX2).
    std::vector<double> dev;
    int n;
    std::vector<std::vector<int>> left_out;  // per camera, the frames of value +infinity
  };
  const row rows[] = {
      {"windows of 12, 0.3 px", windowed(12, 0.3), none,
       {0x1.9d42f7b6dc4bep-2, 0x1.9d42f7b31a42fp-2}, 23, {{0}}},
      {"windows of random length, seed 3", seed_3, none, {0x1.e53b5cf0c7166p-39}, 23, {{0}}},
      {"windows of 12, seed 2", windows_12_seed_2, none, {0x1.c838bb3fcd998p-39}, 20,
       {{0, 1, 2, 23}}},
      {"windows of 12, 2 cameras, 0.3 px", windowed(12, 0.3, 2), none, {0x1.796f3c1b548c3p+0}, 45,
       {{0}, {0, 1}}},
      {"windows of 13, 3 cameras, 0.3 px", windowed(13, 0.3, 3), none, {0x1.7de44f81100ep-2}, 68,
       {{0}, {0}, {0, 23}}},
      {"windows of 12, stereo", windowed(12, 0, 1, sc::scene_kind::stereo), none,
       {0x1.915aff6522626p-14, 0x1.915aff6efc58cp-14}, 46, {{0}, {0}}},
      {"windows of 12, nodal stereo", windowed(12, 0, 1, sc::scene_kind::nodal_stereo), none,
       {0x1.3baba01404992p+0}, 26, {ends, ends}},
      {"windows of 12, sync object", windowed(12, 0, 1, sc::scene_kind::sync_object), none,
       {0x1.08980d5f2e50dp-39, 0x1.b9f6e337ce9fcp-40}, 89, {{0}, {0, 1}}},
      {"sync object, camera 0 over frames 5 to 20", sync_object, camera_0_frames_5_to_20,
       {0x1.7c87b15eda4e4p-40, 0x1.e3ff7be047be9p-40}, 72, {frames_from(16, 23), {}}},
      {"every kind, camera 0 over frames 3 to 8", sc::combined_options(10, 16),
       [](project& p) {
         p.cameras[0]->frame_range->a->value = 3;
         p.cameras[0]->frame_range->b->value = 8;
       },
       {0x1.12681fe0016d1p-38, 0x1.4992e1d1bab2dp-38}, 74,
       {frames_from(6, 9), {}, {}, {}, {}, {}, {}}},
      {"frame 4 seen by 2 points", mono,
       [](project& p) { jobs_test::unseen_in_frames(p, 0, 0, 4, 4, 2); },
       {0x1.4333fe8ef09ebp-39, 0x1.aeafa2ccd599cp-40}, 9, {{4}}},
      {"frame 4 seen only by 2 points of weight 0", mono,
       [](project& p) {
         jobs_test::unseen_in_frames(p, 0, 0, 4, 4, 2);
         for (int i = 0; i < 2; ++i) p.pgroups[0]->points[i]->weight->value = 0;
       },
       {0x1.c0b3ec619a3a3p-40, 0x1.256d2bae52ca3p-39}, 9, {{4}}},
  };
  for (const row& r : rows) {
    std::unique_ptr<project> tree = scene_tree(sc::make_scene(r.scene));
    ASSERT_NE(tree, nullptr) << r.name;
    r.changed(*tree);
    try {
      const jobs_test::core_run j =
          jobs_test::run_in_process(schema_test::bytes_of(*tree), modifier_bytes(""));
      EXPECT_NE(std::find(r.dev.begin(), r.dev.end(), j.record.dev), r.dev.end())
          << r.name << ": " << std::hexfloat << j.record.dev;
      EXPECT_EQ(j.record.n, r.n) << r.name;
      EXPECT_EQ(frames_not_calculated(j.record), r.left_out) << r.name;
    } catch (const std::exception& e) {
      ADD_FAILURE() << r.name << ": " << ph::error_text(e);
    }
  }
}

// A camera, or an eye of a stereo pair, that sees a group's points and of which the
// calculation places no frame at all fails the job, naming the camera and, group by group, the
// frames it sees them in. The build before answered each with a figure over the other cameras
// as success: 2e-12 px over camera 0's 10 frames, 0.1 px over 20, 2e-12 px over 62 of 82
// (the whole pair left out, primary and secondary). The sync object's camera sees both groups.
TEST(CoreJob, ACameraPlacedInNoFrameFailsTheJob) {
  ph::scene::ensure_schema();
  using project = mrv4xml::project_cls;
  namespace sc = ph::scene;
  sc::options two_cameras = small_scene(sc::scene_kind::mono);
  two_cameras.cameras = 2;
  const sc::options every_kind = sc::combined_options(10, 16);
  // Camera k sees no point of group 0 but the first `keep` in any frame.
  const auto seen_by = [](int k, int keep) {
    return [=](project& p) { jobs_test::unseen_in_frames(p, 0, k, 0, 9, keep); };
  };
  struct row {
    const char* name;
    sc::options scene;
    std::function<void(project&)> bad;
    std::string expected;
  };
  const std::string incomplete = "mrv4xml::error: incomplete result in camera ";
  const row rows[] = {
      {"camera 1 of two seen by 2 points in every frame", two_cameras, seen_by(1, 2),
       incomplete + "1, point group 0: observed frames 0-9 not calculated"},
      {"sync object, camera 1 seen by 2 of the camera group's points",
       small_scene(sc::scene_kind::sync_object), seen_by(1, 2),
       incomplete + "1, point group 0: observed frames 0-9 not calculated; point group 1: "
                    "observed frames 0-9 not calculated"},
      {"every kind, the stereo primary seen by 2 points", every_kind, seen_by(1, 2),
       incomplete + "1, point group 0: observed frames 0-9 not calculated"},
      {"every kind, the stereo primary seeing nothing, its secondary placed nowhere",
       every_kind, seen_by(1, 0),
       incomplete + "2, point group 0: observed frames 0-9 not calculated"},
  };
  for (const row& r : rows) {
    std::unique_ptr<project> tree = scene_tree(sc::make_scene(r.scene));
    ASSERT_NE(tree, nullptr) << r.name;
    r.bad(*tree);
    const refused_job j = run_refused(*tree, modifier_bytes(""));
    EXPECT_EQ(j.text, r.expected) << r.name;
    EXPECT_TRUE(j.record_kept) << r.name;
  }
}

}  // namespace

namespace core_job_test {
namespace {

// One modifier entry setting the component of the element at `selector` that `at` gives
// (at_row, and at_col for a matrix) to `v`.
std::string component_entry(const std::string& selector, double v, const std::string& at) {
  return modifier_bytes("<par><selector>" + selector + "</selector><name>n</name><atomic><d>" +
                        std::to_string(v) + "</d></atomic>" + at + "</par>");
}

// What the job answered: the whole text of its failure, or its figures.
std::string outcome_of(const std::string& project, const std::string& modifier) {
  qbn::job record = fresh_record();
  double seconds = 0;
  try {
    qbn::run_core_job(project, modifier, record, seconds);
  } catch (const std::exception& e) {
    return ph::error_text(e);
  }
  return std::isfinite(record.dev) && record.n > 0 ? "solved"
                                                   : "a figure of " + std::to_string(record.dev);
}

}  // namespace

// A modifier entry whose position lies outside what it names (a component beyond its vector
// or matrix, a list position beyond its list) fails the job with a reason naming the entry,
// its selector and the position, never the text of the code that refused it; its twin, the
// same entry within range, solves.
TEST(CoreJob, AModifierPositionOutsideItsElementIsNamed) {
  ph::scene::ensure_schema();
  const ph::scene::truth_scene s = ph::scene::make_scene(small_scene(ph::scene::scene_kind::mono));
  std::unique_ptr<mrv4xml::project_cls> tree = scene_tree(s);
  ASSERT_NE(tree, nullptr);
  // A rotation matrix for the matrix entries: the identity of point group 0's camera 0, frame 0.
  auto* rotation =
      tree->pgroups[0]->cameras_in_pgroup[0]->frames_in_pgroup[0]->rotation_3d.operator->();
  for (int k = 0; k < 9; ++k) rotation->value[k] = k % 4 == 0 ? 1 : 0;
  const std::string project = schema_test::bytes_of(*tree);
  const std::string xy = "@0x10000.cameras.0.frames.3.position_2d";
  const std::string rot = "@0x300.cameras.0.frames.0.rotation_3d";
  const auto row_at = [](int r) { return "<at_row>" + std::to_string(r) + "</at_row>"; };
  const auto cell_at = [](int r, int c) {
    return "<at_row>" + std::to_string(r) + "</at_row><at_col>" + std::to_string(c) +
           "</at_col>";
  };
  struct row {
    const char* name;
    std::string bad, twin;
    std::string expected;
  };
  const std::string entry = "mrv4xml::error: invalid value in modifier entry 0 (parameter n, ";
  const row rows[] = {
      {"vector component past the end", component_entry(xy, 0.1, row_at(2)),
       component_entry(xy, 0.1, row_at(1)),
       entry + "selector " + xy + "): at_row 2, outside its 2 components"},
      {"negative vector component", component_entry(xy, 0.1, row_at(-1)),
       component_entry(xy, 0.1, row_at(0)),
       entry + "selector " + xy + "): at_row -1, outside its 2 components"},
      {"vector component through the frame alias",
       component_entry("@0x10000.cameras.0.frame.4.position_2d", 0.1, row_at(2)),
       component_entry("@0x10000.cameras.0.frame.4.position_2d", 0.1, row_at(1)),
       entry + "selector @0x10000.cameras.0.frame.4.position_2d): at_row 2, outside its 2 "
               "components"},
      {"matrix row past the end", component_entry(rot, 1, cell_at(3, 0)),
       component_entry(rot, 1, cell_at(2, 2)),
       entry + "selector " + rot + "): at_row 3, at_col 0, outside its 3 by 3 components"},
      {"negative matrix column", component_entry(rot, 0, cell_at(0, -1)),
       component_entry(rot, 0, cell_at(0, 1)),
       entry + "selector " + rot + "): at_row 0, at_col -1, outside its 3 by 3 components"},
      {"point position past its list",
       component_entry("@0x300.points.99.cameras.0.frames.3.position_2d", 0.1, row_at(1)),
       component_entry("@0x300.points.1.cameras.0.frames.3.position_2d", 0.1, row_at(1)),
       "object not found: in modifier entry 0 (parameter n, selector "
       "@0x300.points.99.cameras.0.frames.3.position_2d)"},
      {"frame position past the camera's frames",
       component_entry("@0x10000.cameras.0.frames.99.position_2d", 0.1, row_at(1)),
       component_entry("@0x10000.cameras.0.frames.9.position_2d", 0.1, row_at(1)),
       "object not found: in modifier entry 0 (parameter n, selector "
       "@0x10000.cameras.0.frames.99.position_2d)"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(outcome_of(project, r.bad), r.expected) << r.name;
    EXPECT_EQ(outcome_of(project, r.twin), "solved") << r.name;
  }
}

// A failure the standard library raised is told by its class and its text: what it means
// replaces the library's words, where the core says it lay stays; the project's own texts in
// the same classes, and a refused allocation, are left as they are.
TEST(CoreJob, ALibraryFailureIsToldByWhatItMeans) {
  struct row {
    const char* name;
    std::exception_ptr failure;
    std::string expected;
  };
  const row rows[] = {
      {"a range check with where it lay",
       std::make_exception_ptr(
           std::out_of_range("vector::_M_range_check in point group 0, point 3")),
       "a position outside a list in point group 0, point 3"},
      {"the library's own range check",
       std::make_exception_ptr(std::out_of_range(
           "vector::_M_range_check: __n (which is 5) >= this->size() (which is 3)")),
       "a position outside a list"},
      {"a size", std::make_exception_ptr(std::length_error("vector::reserve")),
       "a size beyond what a list can hold"},
      {"a conversion", std::make_exception_ptr(std::invalid_argument("stoi")),
       "a value out of its domain"},
      {"a thread not started",
       std::make_exception_ptr(
           std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))),
       "a refusal of the system (Resource temporarily unavailable)"},
      {"the loader's own text",
       std::make_exception_ptr(
           std::out_of_range("core_loader: camera 0: frame_range gives -5 frames")),
       ""},
      {"a text of the job's own",
       std::make_exception_ptr(std::runtime_error("run_core_job: deviation is not finite")), ""},
      {"a project error",
       std::make_exception_ptr(ph::error_invalid_value(" in lens 0: vector::x")), ""},
      {"a refused allocation", std::make_exception_ptr(std::bad_alloc()), ""},
  };
  for (const row& r : rows) {
    try {
      std::rethrow_exception(r.failure);
    } catch (const std::exception& e) {
      EXPECT_EQ(qbn::library_failure(e), r.expected) << r.name;
    }
  }
}

}  // namespace core_job_test

namespace core_job_test {
namespace {

// A modifier entry setting the element at `selector` to `value`, an atomic's child ("<d>5</d>"),
// with more of the entry after it.
std::string value_entry(const std::string& selector, const std::string& value,
                        const std::string& more = "") {
  return modifier_bytes("<par><selector>" + selector + "</selector><name>n</name><atomic>" +
                        value + "</atomic>" + more + "</par>");
}

// What a job tells of its failure: its reason, and the whole text of its exception.
struct told_failure {
  std::string reason, text;
};

// A camera on a tripod, the scene of a fixed camera position.
ph::scene::options tripod_scene() {
  ph::scene::options o = small_scene(ph::scene::scene_kind::mono);
  o.path = ph::scene::camera_path::tripod;
  return o;
}

told_failure failure_of(const std::string& project, const std::string& modifier) {
  qbn::job record = fresh_record();
  double seconds = 0;
  told_failure f;
  try {
    qbn::run_core_job(project, modifier, record, seconds, nullptr, 0, &f.reason);
    f.text = "a result of " + std::to_string(record.dev) + " px over " +
             std::to_string(record.n) + " frames";
  } catch (const std::exception& e) {
    f.text = ph::error_text(e);
  }
  return f;
}

}  // namespace

// A failed job's reason names the modifier entry or the element and says what is wrong in
// the project's words; the exception keeps the accessor's or the data model's own text, which
// the reason starts with. Each entry's twin, the same element set rightly, solves.
TEST(CoreJob, AFailedJobsReasonNamesTheProject) {
  ph::scene::ensure_schema();
  const ph::scene::truth_scene s = ph::scene::make_scene(small_scene(ph::scene::scene_kind::mono));
  const std::string project = schema_test::bytes_of(*scene_tree(s));
  const std::string entry = " in modifier entry 0 (parameter n, selector ";
  const std::string b = "@0x200.frame_range.b";
  const std::string xy = "@0x10000.cameras.0.frames.3.position_2d";
  // The accessor's text for a whole value that finds no element of its kind.
  const auto locating = [&](const std::string& kind, const std::string& selector) {
    return "object not found: in accessor::modify, while locating " + kind + " element." +
           entry + selector + ")";
  };
  struct row {
    const char* name;
    std::string modifier, twin;  // twin empty: none
    std::string kept;            // the exception's own text, as the accessor writes it
    std::string words;           // what the reason adds
  };
  const row rows[] = {
      {"a modifier without its entry list", schema_test::hex("7A 2B 00 00"), modifier_bytes(""),
       "null pointer: pars_in_mod", ": the modifier holds no entry list"},
      {"an entry without selector",
       modifier_bytes("<par><name>n</name><atomic><i>5</i></atomic></par>"), "",
       "null pointer: selector",
       " in modifier entry 0 (parameter n): the entry names no element, it has no selector"},
      {"an integer leaf sent a number", value_entry(b, "<d>5</d>"), value_entry(b, "<i>5</i>"),
       locating("a numeric", b), ": frame_range.b is an integer, the entry sends a number"},
      {"a number leaf sent an integer", value_entry("@0x100.focal_length_cm", "<i>4</i>"),
       value_entry("@0x100.focal_length_cm", "<d>3.5</d>"),
       locating("an integer", "@0x100.focal_length_cm"),
       ": focal_length_cm is a number, the entry sends an integer"},
      {"a structure sent a number", value_entry("@0x200.frame_range", "<d>5</d>"), "",
       locating("a numeric", "@0x200.frame_range"),
       ": frame_range is a structure, the entry sends a number"},
      {"an enumeration sent an integer", value_entry("@0x200.focal.mode", "<i>1</i>"), "",
       locating("an integer", "@0x200.focal.mode"),
       ": focal.mode is an enumeration, the entry sends an integer"},
      {"a selector naming nothing", value_entry("@0x200.no_such_member", "<i>5</i>"), "",
       locating("an integer", "@0x200.no_such_member"), ": the selector names no element"},
      {"an unreadable selector", value_entry("@@", "<i>5</i>"), "",
       "expected character: [0-9] or [a-zA-Z_], something that looks like a segment.",
       entry + "@@): its selector cannot be read"},
      {"an entry without value", value_entry(b, ""), "",
       "object not found: accessor::modify: value element has no value "
       "(b,d,i,s,p,v2d,v3d,v4d,v8d,vnd,m3d)." + entry + b + ")",
       ": the entry sends no value"},
      {"a component of an integer", value_entry(b, "<d>5</d>", "<at_row>0</at_row>"), "",
       "object not found: in accessor::modify." + entry + b + ")",
       ": frame_range.b is an integer, the entry sets a component of a vector"},
      {"a component sent an integer", value_entry(xy, "<i>1</i>", "<at_row>1</at_row>"),
       value_entry(xy, "<d>0.1</d>", "<at_row>1</at_row>"),
       "object not found: accessor::modify: value element has no value." + entry + xy + ")",
       ": the entry sends an integer for a component, which takes a number"},
      {"a curve entry on a structure",
       modifier_bytes("<par><selector>@0x200.frame_range</selector><name>n</name></par>"), "",
       "object not found:" + entry + "@0x200.frame_range)",
       ": frame_range is a structure, an entry without a value sets a curve's vertices"},
      {"a lens the project lacks", value_entry("@0x200.dbid_lens", "<p>0x999</p>"),
       value_entry("@0x200.dbid_lens", "<p>0x100</p>"),
       "object not found: accessor::find_lens_node(0x999) in camera 0: dbid_lens 0x999, no lens "
       "0x999",
       ""},
  };
  for (const row& r : rows) {
    const told_failure f = failure_of(project, r.modifier);
    EXPECT_EQ(f.text, r.kept) << r.name;
    EXPECT_EQ(f.reason, r.kept + r.words) << r.name;
    if (r.twin.empty()) continue;
    qbn::job record = fresh_record();
    double seconds = 0;
    std::string reason;
    EXPECT_NO_THROW(qbn::run_core_job(project, r.twin, record, seconds, nullptr, 0, &reason))
        << r.name << ", the twin: " << reason;
    EXPECT_TRUE(std::isfinite(record.dev) && record.n > 0) << r.name << ", the twin";
  }
}


// A failure of the calculation is told by the step, what was being calculated (the stage, its
// point group and camera) and what it means, never by the numeric library's text or by a bare
// type; the core's own messages, the loader's errors and the project's texts in the library's
// classes stay as they are, and a cancel request or a refused allocation tells nothing.
TEST(CoreJob, ACalculationFailureNamesWhatWasCalculated) {
  ph::scene::ensure_schema();
  using place = ph_context::calc_place;
  using stage = ph_context::calc_stage;
  std::unique_ptr<mrv4xml::project_cls> tree = scene_tree(ph::scene::make_scene(tripod_scene()));
  ASSERT_NE(tree, nullptr);
  tree->cameras[0]->frame_range->b->value = 0;
  ph::logstream log(nullptr);
  ph::logger_ignore logger;
  ph_context context(logger, log);
  const std::string calc = "run_core_job: calculating the project, ";
  struct row {
    const char* name;
    const char* step;
    place at;
    bool in_context;  // else no context is given
    std::exception_ptr failure;
    std::string expected;
  };
  const auto raise_text = [](const char* text) {
    try {
      throw text;
    } catch (...) {
      return std::current_exception();
    }
  };
  // A counted error as the jobs of a process meet it: the text of an occurrence tells the
  // count, or nothing once silenced.
  ph_division_by_zero quiet;
  quiet.silence();
  const std::exception_ptr silenced = std::make_exception_ptr(quiet);
  ph_division_by_zero again;
  again.append("1 more occurence of: %s", ph_division_by_zero::message);
  const std::exception_ptr counted_again = std::make_exception_ptr(again);
  const row rows[] = {
      {"no start on a fixed position", "calculating the project",
       {stage::start_on_fixed_position, 0, 0}, true,
       std::make_exception_ptr(ph::could_no_calc_fixed_camera_position_sequence()),
       calc + "the start of point group 0 from camera 0 on its fixed position: no start found "
              "in its 0 frames (frame_range 1 to 0)"},
      {"a division by zero in the nodal stereo pair", "calculating the project",
       {stage::stereo_on_fixed_position, 0, 0}, true,
       std::make_exception_ptr(umath::divnull("unit")),
       calc + "the stereo pair of cameras 0 and 1 on a fixed position of point group 0: a "
              "division by zero"},
      {"a negative square root in a group's start", "calculating the project",
       {stage::start_of_group, 1, -1}, true, std::make_exception_ptr(umath::sqrtneg("sqrt")),
       calc + "the start of point group 1: a square root of a negative number"},
      {"a Newton step of the secondary cameras", "calculating the project",
       {stage::secondary_stereo, -1, -1}, true, std::make_exception_ptr(umath::newton_fail()),
       calc + "the secondary stereo cameras: a Newton step without a solution"},
      {"a mirrored scale from a secondary's offset", "calculating the project",
       {stage::secondary_stereo, 0, 1}, true,
       std::make_exception_ptr(ph::negative_scale_detected()),
       calc + "the secondary stereo camera 1 of point group 0: " + ph::negative_scale_text},
      {"an internal failure entering points", "calculating the project",
       {stage::entering_points, 2, -1}, true, std::make_exception_ptr(ph::unexpected()),
       calc + "entering the calculated points of point group 2: an internal failure"},
      {"a path of no samples", "calculating the project", {stage::synchronised_groups, -1, -1},
       true, std::make_exception_ptr(func::size_zero()),
       calc + "the synchronised point groups: a camera path of no samples"},
      {"a bare text of the core", "calculating the project", {stage::mocap_from_cameras, 0, -1},
       true, raise_text("cfft: size not power of 2"),
       calc + "the motion capture from the cameras of point group 0: cfft: size not power of 2"},
      {"an empty class of the core", "calculating the project", {stage::start_of_group, 0, -1},
       true, std::make_exception_ptr(pntc2::symm::error::unreachable()),
       calc + "the start of point group 0: an internal failure "
              "(pntc2::symm::error::unreachable)"},
      {"a counted error, the count silencing it", "calculating the project",
       {stage::start_of_group, 0, -1}, true, silenced,
       calc + "the start of point group 0: division by zero"},
      {"a counted error after others", "calculating the project",
       {stage::start_of_group, 0, -1}, true, counted_again,
       calc + "the start of point group 0: division by zero"},
      {"a library's range check", "calculating the project", {stage::start_of_group, 0, -1},
       true, std::make_exception_ptr(std::out_of_range("vector::_M_range_check")),
       calc + "the start of point group 0: a position outside a list"},
      {"a zero normal in the load", "loading the project", {}, false,
       std::make_exception_ptr(pntc2::error::invalid_geometry()),
       "run_core_job: loading the project: a constraint's normal of zero length, or a point "
       "that is not finite"},
      {"a required element the results lack", "storing the results", {}, false,
       std::make_exception_ptr(kivxml::error::null_pointer() << " reduce_dev_peaks"),
       "run_core_job: storing the results: the project lacks reduce_dev_peaks, an element it "
       "needs (null pointer: reduce_dev_peaks)"},
      // Texts that name what is wrong themselves.
      {"the core's own message", "calculating the project", {stage::start_of_group, 0, -1}, true,
       std::make_exception_ptr(ph::no_rootframes(ph::no_rootframes::too_few_common_points, -1)),
       ph::no_rootframes(ph::no_rootframes::too_few_common_points, -1).what()},
      {"the loader's error", "loading the project", {}, false,
       std::make_exception_ptr(ph::error_invalid_value(" in camera 0: fov xa = 1, xb = 0")),
       "mrv4xml::error: invalid value in camera 0: fov xa = 1, xb = 0"},
      {"the loader's text in a library class", "loading the project", {}, false,
       std::make_exception_ptr(std::out_of_range("core_loader::init_mocap: point group 1: "
                                                 "overall-motion point index 7")),
       "core_loader::init_mocap: point group 1: overall-motion point index 7"},
      {"a cancel request", "calculating the project", {stage::start_of_group, 0, -1}, true,
       std::make_exception_ptr(ph::cancelled()), ""},
      {"a refused allocation", "calculating the project", {stage::start_of_group, 0, -1}, true,
       std::make_exception_ptr(std::bad_alloc()), ""},
  };
  for (const row& r : rows) {
    context.set_place(r.at);
    std::string reason = "(none)";
    try {
      std::rethrow_exception(r.failure);
    } catch (...) {
      reason = qbn::step_failure_reason(r.step, r.in_context ? &context : nullptr, tree.get());
    }
    EXPECT_EQ(reason, r.expected) << r.name;
  }
  // A camera of one frame, in the count's own number.
  tree->cameras[0]->frame_range->b->value = 1;
  context.set_place({stage::start_on_fixed_position, 0, 0});
  std::string reason = "(none)";
  try {
    throw ph::could_no_calc_fixed_camera_position_sequence();
  } catch (...) {
    reason = qbn::step_failure_reason("calculating the project", &context, tree.get());
  }
  EXPECT_EQ(reason, calc + "the start of point group 0 from camera 0 on its fixed position: no "
                           "start found in its 1 frame (frame_range 1 to 1)");
}


// The failures seen from outside, each as its project and modifier: the job's reason names the
// camera or the entry and what is wrong, whichever step refuses it (the calculation, or a
// bound of the load in its place), and never carries the numeric library's text or a bare
// type.
TEST(CoreJob, TheFailuresSeenFromOutsideNameTheProject) {
  ph::scene::ensure_schema();
  namespace sc = ph::scene;
  using project = mrv4xml::project_cls;
  const sc::options tripod = tripod_scene();
  const sc::options nodal = small_scene(sc::scene_kind::nodal_stereo);
  const sc::options mono = small_scene(sc::scene_kind::mono);
  const sc::options stereo = small_scene(sc::scene_kind::stereo);
  struct row {
    const char* name;
    const sc::options& scene;
    std::function<void(project&)> change;
    std::string modifier;
    std::vector<std::string> named;  // what the reason names
  };
  const auto none = [](project&) {};
  const row rows[] = {
      {"nodal stereo, interocular 1e-300", nodal,
       [](project& p) { p.cameras[1]->stereo->interocular->value_cm->value = 1e-300; },
       modifier_bytes(""), {"camera"}},
      {"the 6.5-cm stereo pair's footage, the secondary 100 cm lower", stereo,
       [](project& p) { p.cameras[1]->stereo->vertical_shift->value_cm->value = -100; },
       modifier_bytes(""),
       {"run_core_job: calculating the project, the secondary stereo camera 1 of point group 0: " +
        std::string(ph::negative_scale_text)}},
      {"tripod, frame_range.b 0", tripod,
       [](project& p) { p.cameras[0]->frame_range->b->value = 0; }, modifier_bytes(""),
       {"camera 0", "frame_range"}},
      {"a modifier without its list", mono, none, schema_test::hex("7A 2B 00 00"),
       {"the modifier holds no entry list"}},
      {"a dbid_lens no lens has", mono, none,
       modifier_bytes("<par><selector>@0x200.dbid_lens</selector><name>n</name><atomic>"
                      "<p>0x999</p></atomic></par>"),
       {"camera 0", "no lens 0x999"}},
      {"an integer leaf sent a number", mono, none,
       modifier_bytes("<par><selector>@0x200.frame_range.b</selector><name>n</name><atomic>"
                      "<d>5</d></atomic></par>"),
       {"modifier entry 0", "frame_range.b is an integer, the entry sends a number"}},
  };
  for (const row& r : rows) {
    std::unique_ptr<project> tree = scene_tree(sc::make_scene(r.scene));
    ASSERT_NE(tree, nullptr) << r.name;
    r.change(*tree);
    const told_failure f = failure_of(schema_test::bytes_of(*tree), r.modifier);
    EXPECT_FALSE(f.reason.empty()) << r.name << ": " << f.text;
    for (const std::string& n : r.named)
      EXPECT_NE(f.reason.find(n), std::string::npos) << r.name << ": " << f.reason;
    for (const char* bare : {"umath::", "an exception of type", "Division by zero"})
      EXPECT_EQ(f.reason.find(bare), std::string::npos) << r.name << ": " << f.reason;
  }
}

}  // namespace core_job_test
