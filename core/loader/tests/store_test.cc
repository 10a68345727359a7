// The result project the core loader writes after a calculation: its skeleton, the filter flags,
// the deviations with the frame status, and the full store. The calculation is stood in for by
// setting the context's bundles, rays and points by hand after the load.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "core/loader/core_loader.h"
#include "core/loader/loader_error.h"
#include "core/loader/tests/project_desc.h"

namespace store_test {

using namespace loader_test;
using namespace mrv4xml;

// Absolute, and tight enough to tell formulas apart: for the point used below, dividing e by the
// squared distance 1.0016 would shift the expected 0.0004 by about 6e-7 and fail. The pixel figure
// further down gets the looser 1e-9.
constexpr double kTight = 1e-12;

std::string empty_frames(int n) {
  std::string s = "<frames>";
  for (int i = 0; i < n; ++i) s += "<frame/>";
  return s + "</frames>";
}

// One camera (dbid 0x16) of three frames (frames_in_camera and the group's camera entry each with
// three frames), and `n_points` points tracked in all three frames from index 0.
project_desc three_frames(int n_points, bool filter_flag = true) {
  project_desc s;
  s.cameras[0].a = 1;
  s.cameras[0].b = 3;
  s.cameras[0].range_extra = "<enabled>true</enabled>";
  s.cameras[0].extra = empty_frames(3);
  s.pg_camera = std::string("<dbid_camera>16</dbid_camera><dev_filter_flag>") +
                (filter_flag ? "true" : "false") + "</dev_filter_flag>" + empty_frames(3);
  for (int k = 0; k < n_points; ++k) {
    point_desc p;
    // A segment is a first frame index and a frame count: {0, 3} covers frames 0, 1 and 2, and the
    // {1, 2} used in the skeleton test covers frames 1 and 2.
    p.segments = {{{0, 3}}};
    s.points.push_back(p);
  }
  return s;
}

// A loaded project and a result project beside it.
struct stored : loaded {
  // The load runs here, so tests change the context only afterwards. The result starts as a fresh
  // project node, which the store calls under test then fill.
  explicit stored(const project_desc& s) : loaded(s) {
    load();
    result.reset(gen_project_node());
  }
  // The accessors from here to group() reach into the loaded context and need a project with a
  // camera and a point group, so the empty project must not use them.
  ph_kgsequenz& seq() { return context.get_kgs(0); }
  ph_sbuendel& bundle(int f) {
    return seq().sbs.at(0).entries.at(static_cast<std::size_t>(f)).second;
  }
  ph::pg_entry& group() { return context.point_groups().pg_entries.at(0); }
  // Frame f of camera 0 defined at `pos`, with the ray of point k along d.
  ph_strahl_eintrag& define(int f, int k, const ph::vec3& pos, const ph::vec3& d) {
    // The defined flag and the status are set separately. A test that only sets a bundle's status
    // to FAILED therefore has a frame that is still undefined.
    seq().sbs.at(0).set_defd(static_cast<unsigned long>(f), true);
    ph_sbuendel& b = bundle(f);
    b.pos = pos;
    b.status = ph::CALCULATED;
    // Only the direction is set; the returned reference lets the caller add the weights w_dyn and
    // trf.w where a test needs them.
    ph_strahl_eintrag& ray = b.rays[k];
    ray.trf.dir = d;
    return ray;
  }
  // This and the two accessors below walk the result, so they need store_structure, or the full
  // store, to have run first.
  point_cls& point(int k) { return *result->pgroups[0]->points[k]; }
  // Here f counts within the first segment. It equals the camera's frame index only because the
  // points read this way have a segment that starts at 0.
  frame_in_point_cls& observation(int k, int f) {
    return *point(k).cameras_in_point[0]->segments_in_point[0]->frames_in_point[f];
  }
  frame_in_pgroup_cls& frame(int f) {
    return *result->pgroups[0]->cameras_in_pgroup[0]->frames_in_pgroup[f];
  }
  std::unique_ptr<project_cls> result;
};

TEST(StoreStructure, SkeletonCarriesTheLoadedIds) {
  project_desc s = three_frames(2, false);
  // Point 1 starts one frame later and is one frame shorter, so in the loop below start k and
  // length 3 - k hold for both points: 0 and 3, then 1 and 2.
  s.points[1].segments = {{{1, 2}}};
  stored l(s);
  l.loader.store_structure(*l.result);
  l.loader.store_dev_filter_flags(*l.result);
  const project_cls& r = *l.result;
  const project_cls& src = *l.project;

  ASSERT_EQ(r.lenses->children.size(), 1u);
  EXPECT_EQ(r.lenses[0]->dbid(), src.lenses[0]->dbid());
  ASSERT_EQ(r.cameras->children.size(), 1u);
  const camera_cls& cam = *r.cameras[0];
  EXPECT_EQ(cam.dbid(), id(0x16));
  EXPECT_EQ(cam.dbid_lens(), src.cameras[0]->dbid_lens());
  EXPECT_EQ(cam.cam_type(), db_frame_obj_type::SEQUENCE);
  EXPECT_EQ(cam.frame_range->a(), 1);
  EXPECT_EQ(cam.frame_range->b(), 3);
  EXPECT_TRUE(cam.frame_range->enabled());
  EXPECT_FALSE(cam.focal->enabled());
  EXPECT_EQ(cam.frames_in_camera->children.size(), 3u);
  EXPECT_EQ(r.misc.get(), nullptr) << "nothing but the skeleton";

  ASSERT_EQ(r.pgroups->children.size(), 1u);
  const pgroup_cls& g = *r.pgroups[0];
  EXPECT_EQ(g.dbid(), src.pgroups[0]->dbid());
  EXPECT_EQ(g.pg_type(), db_pgroup_type::CAMERA);
  ASSERT_EQ(g.points->children.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const point_cls& p = *g.points[k];
    EXPECT_EQ(p.dbid(), src.pgroups[0]->points[k]->dbid());
    const camera_in_point_cls& c = *p.cameras_in_point[0];
    EXPECT_EQ(c.dbid_camera(), id(0x16));
    EXPECT_EQ(c.segments_in_point[0]->start_index(), k);
    EXPECT_EQ(c.segments_in_point[0]->frames_in_point->children.size(), 3u - k);
    // The skeleton has no calculation status yet; the element appears only once store_deviations
    // has handled the point.
    EXPECT_EQ(p.calc_status.get(), nullptr);
  }
  const camera_in_pgroup_cls& cpg = *g.cameras_in_pgroup[0];
  EXPECT_EQ(cpg.dbid_camera(), id(0x16));
  EXPECT_EQ(cpg.frames_in_pgroup->children.size(), 3u);
  EXPECT_FALSE(cpg.dev_filter_flag()) << "the flag is copied";
}

TEST(StoreStructure, EmptyProjectGivesEmptyContainers) {
  project_desc s;
  s.lenses.clear();
  s.cameras.clear();
  s.with_pgroup = false;
  stored l(s);
  l.loader.store_structure(*l.result);
  l.loader.store_dev_filter_flags(*l.result);
  // The containers must exist even with nothing to hold, since each is dereferenced here; a
  // missing one would not count as empty.
  EXPECT_TRUE(l.result->lenses->children.empty());
  EXPECT_TRUE(l.result->cameras->children.empty());
  EXPECT_TRUE(l.result->pgroups->children.empty());
}

TEST(StoreStructure, MissingSourceElementsNameTheirClass) {
  stored l(three_frames(1));
  // The source is cut after the load, so the core still knows one camera while the group lists
  // none, and the store must throw instead of reading past the list.
  l.project->pgroups[0]->cameras_in_pgroup->children.clear();
  EXPECT_THROW(l.loader.store_structure(*l.result), std::out_of_range)
      << "fewer cameras in the group than cameras";

  project_desc s = three_frames(1);
  // This group camera entry has no dev_filter_flag. Loading and store_structure accept that, and
  // only the call that copies the flag throws, naming the element.
  s.pg_camera = "<dbid_camera>16</dbid_camera>" + empty_frames(3);
  stored m(s);
  m.loader.store_structure(*m.result);
  EXPECT_EQ(error_text<kivxml::error::null_pointer>(
                [&] { m.loader.store_dev_filter_flags(*m.result); }),
            "null pointer: dev_filter_flag");
}

// One reliable point seen in frame 1 at distance 1 and 0.04 off the ray: e = 0.0016.
struct deviation_row {
  const char* name;
  ph::point_reliability_enum reliability;
  double w_stat, w_dyn;
  dbp_calc_status status;
  double deviation, weight;  // of the point's observation in frame 1
};

TEST(StoreDeviations, ObservationsAndFrameSums) {
  const deviation_row rows[] = {
      {"reliable point", ph::RELIABLE, 2.0, 0.25, dbp_calc_status::RELIABLE, 0.0004, 2.0},
      {"backend point", ph::BACKEND, 2.0, 0.25, dbp_calc_status::BACKEND, 0.0, 0.0},
  };
  for (const deviation_row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row loads its own project, so no weight, status or reliability carries over from the
    // row before.
    stored l(three_frames(1));
    l.group().pg.p_orig_insert(0, {0.04, 0, -1}, 1.0, false);
    l.group().pgi.record(0).reliability = row.reliability;
    ph_strahl_eintrag& ray = l.define(1, 0, {0, 0, 0}, {0, 0, -1});
    // The two weights enter at different places. The observation's deviation is w_dyn * e = 0.25 *
    // 0.0016 = 0.0004 and its weight is 2.0; the frame sum then applies the static weight, 2.0 *
    // 0.0004 = 0.0008.
    ray.w_dyn = row.w_dyn;
    ray.trf.w = row.w_stat;
    // Frame 2 gets a status but is never defined, to show that the status is stored without any
    // sums beside it.
    l.bundle(2).status = ph::FAILED;

    l.loader.store_structure(*l.result);
    l.loader.store_dev_filter_flags(*l.result);
    l.loader.store_deviations(*l.result);

    // The pixel length is expected for the undefined frames 0 and 2 as well, as it comes from the
    // camera and not from the solved bundle.
    for (int f = 0; f < 3; ++f)
      EXPECT_DOUBLE_EQ(l.result->cameras[0]->frames_in_camera[f]->length_dl_to_px(),
                       l.context.cameras().kgsgruppen.at(0).length_px_by_dl(0, f))
          << "frame " << f;
    EXPECT_EQ(l.point(0).calc_status(), row.status);
    EXPECT_NEAR(l.observation(0, 1).deviation(), row.deviation, kTight);
    EXPECT_NEAR(l.observation(0, 1).weight(), row.weight, kTight);
    // In an undefined frame the observation still gets explicit zeros, unlike one whose point is
    // not in the group, where the element stays null.
    for (int f : {0, 2}) {
      EXPECT_EQ(l.observation(0, f).deviation(), 0.0) << "undefined frame " << f;
      EXPECT_EQ(l.observation(0, f).weight(), 0.0) << "undefined frame " << f;
    }
    EXPECT_EQ(l.frame(1).status_in_frame(), ph::sb_status_enum::CALCULATED);
    EXPECT_NEAR(l.frame(1).deviation(), row.w_stat * row.deviation, kTight);
    EXPECT_NEAR(l.frame(1).weight(), row.weight, kTight);
    EXPECT_EQ(l.frame(2).status_in_frame(), ph::sb_status_enum::FAILED);
    EXPECT_EQ(l.frame(2).deviation.get(), nullptr) << "an undefined frame keeps only its status";
    // Only frame 1 contributes, so the sums over the camera equal those of that frame.
    const camera_in_pgroup_cls& cpg = *l.result->pgroups[0]->cameras_in_pgroup[0];
    EXPECT_NEAR(cpg.deviation(), row.w_stat * row.deviation, kTight);
    EXPECT_NEAR(cpg.weight(), row.weight, kTight);

    // The figures of the job: one calculated frame of sqrt(D / W) pixels, or none with weight.
    const accessor acc;
    EXPECT_EQ(acc.num_frames_calculated(*l.result), 1);
    const double l1 = l.context.cameras().kgsgruppen.at(0).length_px_by_dl(0, 1);
    // With weight, D / W = 0.0008 / 2.0 = 0.0004, whose root 0.02 is scaled by the pixel length of
    // frame 1. With W = 0 the result is infinity, although the frame still counts as calculated.
    if (row.weight != 0.0)
      EXPECT_NEAR(acc.get_dev(*l.result), std::sqrt(0.0004) * l1, 1e-9);
    else
      EXPECT_EQ(acc.get_dev(*l.result), std::numeric_limits<double>::infinity());
  }
}

TEST(StoreDeviations, PointOutsideTheGroupKeepsEmptyFrames) {
  stored l(three_frames(2));
  l.group().pg.p_orig_insert(1, {0, 0, -2}, 1.0, false);
  // Point 0 leaves the group but keeps its ray in frame 1, so it is the missing point, not a
  // missing ray, that leaves its elements null.
  l.group().pg.p_erase(0);
  l.define(1, 0, {0, 0, 0}, {0, 0, -1});
  l.define(1, 1, {0, 0, 0}, {0, 0, -1});
  l.loader.store_structure(*l.result);
  l.loader.store_deviations(*l.result);
  EXPECT_EQ(l.point(0).calc_status.get(), nullptr);
  EXPECT_EQ(l.observation(0, 1).deviation.get(), nullptr);
  // No reliability was set in this test, so RELIABLE is what a point has after the load.
  EXPECT_EQ(l.point(1).calc_status(), dbp_calc_status::RELIABLE);
  EXPECT_EQ(l.observation(1, 1).deviation(), 0.0) << "on the ray";
}

TEST(StoreDeviations, PointAtInfinityIsADirection) {
  stored l(three_frames(1));
  const double s = std::sqrt(0.5);
  l.group().pg.p_orig_insert(0, {s, 0, -s}, 1.0, true);
  // The camera stands 100 units off to the side, which would dominate the deviation of a finite
  // point. For a direction the position must drop out: the cosine to the ray is s, so the squared
  // sine is 1 - 0.5 = 0.5.
  l.define(1, 0, {100, 0, 0}, {0, 0, -1});
  l.loader.store_structure(*l.result);
  l.loader.store_deviations(*l.result);
  EXPECT_NEAR(l.observation(0, 1).deviation(), 0.5, kTight) << "sin^2 of 45 degrees";
}

// A motion-capture group of one point sampled in each of the three frames (record s is
// sample s), made so after the load: sample 1 reliable, 0 and 2 backend.
TEST(StoreDeviations, MotionCaptureSamples) {
  stored l(three_frames(1));
  ph::pginfo& pgi = l.group().pgi;
  pgi.init(0, true, 3, 1);
  for (int r = 0; r < 3; ++r) {
    l.group().pg.p_orig_insert(r, {0.04 * r, 0, -1}, 1.0, false);
    // Sample 1 lies 0.04 off the ray, which repeats the e = 0.0016 of the reliable row above.
    // Sample 2 is off by 0.08, but as a backend sample it must add nothing.
    pgi.record(r).reliability = r == 1 ? ph::RELIABLE : ph::BACKEND;
  }
  pgi.record(1).pos_def = true;
  for (int f : {1, 2}) {
    ph_strahl_eintrag& ray = l.define(f, 0, {0, 0, 0}, {0, 0, -1});
    ray.w_dyn = 0.25;
    ray.trf.w = 2.0;
  }
  l.loader.store_structure(*l.result);
  // store_structure wrote the loaded type CAMERA, so the change to MOCAP has to come after it and
  // before store_deviations.
  l.result->pgroups[0]->pg_type->value = static_cast<int>(db_pgroup_type::MOCAP);
  l.loader.store_deviations(*l.result);

  const point_cls& p = l.point(0);
  ASSERT_NE(p.mocap_in_point.get(), nullptr);
  EXPECT_EQ(p.mocap_in_point->frames_in_mocap->children.size(), 3u) << "one per sample";
  EXPECT_EQ(p.calc_status(), dbp_calc_status::RELIABLE) << "one reliable sample suffices";
  EXPECT_NEAR(l.observation(0, 1).deviation(), 0.0004, kTight) << "the sample of frame 1";
  EXPECT_NEAR(l.observation(0, 1).weight(), 2.0, kTight);
  EXPECT_EQ(l.observation(0, 2).weight(), 0.0) << "a backend sample";
  EXPECT_NEAR(l.frame(1).deviation(), 0.0008, kTight);
  EXPECT_EQ(l.frame(2).weight(), 0.0);

  // The reference p is read again after this call, so the test relies on store_points filling the
  // point nodes in place.
  l.loader.store_points(*l.result);
  EXPECT_TRUE(l.point(0).is_calculated());
  // Positions are expected for the backend samples too, though only sample 1 counted in the
  // deviations.
  for (int s = 0; s < 3; ++s)
    EXPECT_EQ(p.mocap_in_point->frames_in_mocap[s]->position_3d(), (umath::vek3d{0.04 * s, 0, -1}))
        << "sample " << s;
}

TEST(StoreDeviations, SkeletonMustMatchTheCore) {
  stored l(three_frames(1));
  l.loader.store_structure(*l.result);
  // The result now has two frames against three in the core; the mismatch must throw rather than
  // leave the last frame out silently.
  l.result->cameras[0]->frames_in_camera->children.pop_back();
  EXPECT_THROW(l.loader.store_deviations(*l.result), std::out_of_range);
  // Here store_structure was never called, so the first container needed, cameras, is null.
  stored m(three_frames(1));
  EXPECT_EQ(error_text<kivxml::error::null_pointer>([&] { m.loader.store_deviations(*m.result); }),
            "null pointer: cameras");
}

TEST(Store, FullStoreWritesTheSolvedGeometry) {
  stored l(three_frames(1));
  l.group().pg.p_orig_insert(0, {1, 2, -3}, 1.0, false);
  // This drives the has_z_depth() check at the end: false here, while a point whose record is left
  // alone reads true in the next test.
  l.group().pgi.record(0).hdi = false;
  // A quarter turn about the z axis. The matrix is not symmetric, so a transposed rotation would
  // fail the comparison.
  const ph::mat3 turn{0, -1, 0, 1, 0, 0, 0, 0, 1};
  l.define(1, 0, {5, 6, 7}, {0, 0, -1});
  l.bundle(1).orn = turn;
  l.bundle(2).status = ph::FAILED;
  // The zoom belongs to one frame and the factor to the whole sequence. Frame 2 gives 2.0 * 1.5 *
  // 5.0 = 15, while frame 0, with its zoom untouched, gives 7.5.
  l.seq().kg.at(2).zoom = 2.0;
  l.seq().zoom_factor = 1.5;
  // Slot 1 refers to camera 0 and frame 2. The stored entry keeps the slot number as its index and
  // carries the camera's dbid 0x16 in place of its number.
  l.group().rootframes[1] = ph::rootframe_entry{0, 2, {}};

  l.loader.store(*l.result);

  // defd() is true even for frames 0 and 2, which the core never defined; the status is what tells
  // the frames apart.
  for (int f = 0; f < 3; ++f) EXPECT_TRUE(l.frame(f).defd()) << "frame " << f;
  EXPECT_EQ(l.frame(1).position_3d(), (umath::vek3d{5, 6, 7}));
  EXPECT_EQ(l.frame(1).rotation_3d(), turn);
  EXPECT_EQ(l.frame(0).status_in_frame(), ph::sb_status_enum::UNDEFINED);
  EXPECT_EQ(l.frame(2).status_in_frame(), ph::sb_status_enum::FAILED);
  EXPECT_EQ(l.result->pgroups[0]->cameras_in_pgroup[0]->dev_filter_flag.get(), nullptr)
      << "the full store leaves the filter flags out";

  const auto& values = l.result->cameras[0]->focal->values_cm();
  ASSERT_EQ(values.size(), 3);
  EXPECT_DOUBLE_EQ(values[0], 1.5 * 5.0);
  EXPECT_DOUBLE_EQ(values[2], 2.0 * 1.5 * 5.0);

  const pgroup_cls& g = *l.result->pgroups[0];
  ASSERT_NE(g.rootframes.get(), nullptr);
  ASSERT_EQ(g.rootframes->children.size(), 1u);
  EXPECT_EQ(g.rootframes[0]->index(), 1);
  EXPECT_EQ(g.rootframes[0]->dbid_camera(), id(0x16));
  EXPECT_EQ(g.rootframes[0]->frame_index(), 2);

  const point_cls& p = *g.points[0];
  EXPECT_TRUE(p.is_calculated());
  EXPECT_FALSE(p.has_z_depth());
  EXPECT_EQ(p.position_3d(), (umath::vek3d{1, 2, -3}));
  EXPECT_EQ(p.calc_status(), dbp_calc_status::RELIABLE);
}

TEST(Store, PointsTheCoreDidNotCalculate) {
  // Nothing is set after the load, so the group has no position for point 0 and the store must
  // leave the element out instead of writing a zero position.
  stored l(three_frames(1));
  l.loader.store(*l.result);
  const point_cls& p = *l.result->pgroups[0]->points[0];
  EXPECT_FALSE(p.is_calculated());
  EXPECT_TRUE(p.has_z_depth());
  EXPECT_EQ(p.position_3d.get(), nullptr);
  EXPECT_EQ(l.result->pgroups[0]->rootframes.get(), nullptr) << "no slot set";
}

}  // namespace
