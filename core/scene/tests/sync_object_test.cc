// The synchronous adjustment of an object on the sync-object scene: synchronised cameras
// calculated in the camera point group see an object move rigidly; the object's points become
// its shape and its frames calculated poses in object coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/context/ph_context.h"
#include "core/scene/context_filler.h"
#include "core/scene/scene.h"
#include "core/sync/ph_anpassung_sync.h"
#include "numerics/num_random.h"

namespace sync_object_test {

using namespace ph::scene;

constexpr double kShape = 1e-6;   // relative spread of the distance ratios
constexpr double kPixel = 1e-3;   // reprojection of an object point through an object frame
constexpr double kTight = 1e-9;   // positions, cm

double distance(const umath::vek3d& a, const umath::vek3d& b) {
  const umath::vek3d d{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d * d);
}

// The camera axes of a bundle: its turn after the sequence's own.
pose pose_of(const ph_sbsequenz& sbs, const ph_sbuendel& sb) {
  return {sb.orn_trf * sbs.orn_mirror, sb.pos};
}

struct object_scene {
  explicit object_scene(const options& o) : s(make_scene(o)) { fill_context(s, c); }

  ph_sbsequenz& sbs(int k, int g) { return c.get_kgs(k).sbs.at(static_cast<std::size_t>(g)); }
  ph_sbuendel& sb(int k, int g, int f) {
    return sbs(k, g).entries.at(static_cast<std::size_t>(f)).second;
  }
  // Every camera at its truth pose in the camera point group, CALCULATED.
  void place_truth() {
    for (int k = 0; k < static_cast<int>(s.poses.size()); ++k)
      for (int f = 0; f < s.opt.frames; ++f) {
        const pose& t = s.poses[static_cast<std::size_t>(k)][static_cast<std::size_t>(f)];
        ph_sbuendel& b = sb(k, 0, f);
        b.transformieren_absolut({t.r * umath::invert(sbs(k, 0).orn_mirror), t.c});
        b.status = ph::CALCULATED;
        sbs(k, 0).set_defd(static_cast<unsigned long>(f), true);
      }
  }
  // The adjustment of the object group alone, without the driver's finetuning.
  void build() {
    anpassung_sync a(0);
    for (const int g : {0, 1}) {
      ph::pg_entry& e = c.point_groups().pg_entries.at(static_cast<std::size_t>(g));
      a.insert_pg(e.pg, e.pgi, g == 0);
    }
    for (int k = 0; k < static_cast<int>(s.poses.size()); ++k) a.insert_kgs(c.get_kgs(k));
    a.build_all();
  }
  const ph_pgruppe& object() const { return c.point_groups().pg_entries.at(1).pg; }
  ph::pginfo& object_info() { return c.point_groups().pg_entries.at(1).pgi; }

  truth_scene s;
  ph::logger_ignore logger;
  ph::logstream log;
  ph_context c{logger, log};
};

options object_options(int cameras, int fixed) {
  options o;
  o.kind = scene_kind::sync_object;
  o.frames = 10;
  o.cameras = cameras;
  o.group_survey = fixed;
  return o;
}

// The whole calculation: the camera point group is reconstructed, then the object. Its points
// are its shape after one similarity (every pairwise distance scaled alike), and every frame
// of every camera is a CALCULATED pose in object coordinates through which the object's
// points fall on their observations.
TEST(SyncObject, ObjectTakesItsShapeAndEveryFrameIsCalculated) {
  object_scene x(object_options(2, 0));
  num::thread_random().seed(1);
  x.c.calc_all_objects();
  const std::vector<umath::vek3d>& shape = x.s.group.shape;
  const ph_pgruppe& g = x.object();
  ASSERT_EQ(g.points.size(), shape.size());
  std::vector<umath::vek3d> got;
  for (int i = 0; i < kObjectPoints; ++i) {
    const ph::pg_point* p = g.points.find(i);
    ASSERT_NE(p, nullptr) << i;
    got.push_back(p->p_trf);
  }
  const double scale = distance(got[0], got[1]) / distance(shape[0], shape[1]);
  for (int i = 0; i < kObjectPoints; ++i)
    for (int j = 0; j < i; ++j)
      EXPECT_NEAR(distance(got[i], got[j]) / distance(shape[i], shape[j]) / scale, 1.0, kShape)
          << i << " " << j;
  for (int k = 0; k < 2; ++k)
    for (int f = 0; f < x.s.opt.frames; ++f) {
      const ph_sbuendel& b = x.sb(k, 1, f);
      EXPECT_EQ(b.status, ph::CALCULATED) << k << " " << f;
      EXPECT_TRUE(x.sbs(k, 1).entries[static_cast<std::size_t>(f)].first) << k << " " << f;
      const pose cam = pose_of(x.sbs(k, 1), b);
      for (int p = 0; p < kObjectPoints; ++p) {
        const umath::vek2d uv = to_pixel(project(cam, got[static_cast<std::size_t>(p)]));
        const umath::vek2d& o = x.s.group.uv[k][p][f];
        EXPECT_LT(std::hypot(uv[0] - o[0], uv[1] - o[1]), kPixel) << k << " " << f << " " << p;
      }
    }
}

// Two fixed points stop the scaling and lose their flags; from three on the flags come back
// with the surveyed positions.
TEST(SyncObject, FixedPointsOfTheObject) {
  struct row {
    int fixed;
    bool scaling;
    bool flags_back;
  };
  for (const row& r : {row{0, true, false}, row{2, false, false}, row{3, false, true}}) {
    object_scene x(object_options(2, r.fixed));
    x.place_truth();
    ph::pginfo& pgi = x.object_info();
    const bool scaling_before = pgi.restriction.scaling_enabled;
    x.build();
    EXPECT_EQ(pgi.restriction.scaling_enabled, r.scaling && scaling_before) << r.fixed;
    for (int i = 0; i < kObjectPoints; ++i) {
      const bool want = r.flags_back && i < r.fixed;
      EXPECT_EQ(pgi.record(i)._fixed, want) << r.fixed << " point " << i;
      if (want) {
        EXPECT_LT(distance(pgi.record(i).pos, x.s.group.shape[static_cast<std::size_t>(i)]), kTight)
            << r.fixed << " point " << i;
      }
    }
  }
}

// A third camera not calculated in the camera point group at one frame: its object frame there
// is neither carried nor marked; every other frame of every camera is.
TEST(SyncObject, UncalculatedCameraFrameIsNotCarried) {
  constexpr int kLate = 2, kFrame = 4;
  object_scene x(object_options(3, 0));
  x.place_truth();
  x.sb(kLate, 0, kFrame).status = ph::UNDEFINED;
  x.build();
  for (int k = 0; k < 3; ++k)
    for (int f = 0; f < x.s.opt.frames; ++f) {
      const bool carried = !(k == kLate && f == kFrame);
      EXPECT_EQ(x.sb(k, 1, f).status == ph::CALCULATED, carried) << k << " " << f;
      EXPECT_EQ(x.sbs(k, 1).entries[static_cast<std::size_t>(f)].first, carried) << k << " " << f;
    }
  // The frame is still seen by the two others: the object is rigid at every frame.
  EXPECT_EQ(x.object().points.size(), static_cast<std::size_t>(kObjectPoints));
}

}  // namespace
