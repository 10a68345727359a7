// Camera groups: lens values and functions reach every camera's rays; focal lengths in pixels;
// static weights through img and u_orig; the report.
#include "core/objects/ph_kgsgruppe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "core/objects/tests/core_test_util.h"

namespace ph_kgsgruppe_test {

using coretest::kTight;
using coretest::squeeze;
using coretest::near;
using ph::vec3;

// A group with cameras 0 and 3, one bundle sequence of two frames each, one ray in frame 1.
ph_kgsgruppe sample_group() {
  ph_kgsgruppe g;
  g.set_n_sbs(1);
  for (int i : {0, 3}) {
    ph_kgsequenz& k = g.kgs[i];
    k.init(g.n_sbs(), 2, 0, false, false, i);
    k.u_orig_insert(0, 1, 5, vec3{0, 0, -1});
    // Writing img directly leaves u_orig at the inserted (0,0,-1) until a lens setter recomputes
    // it from img. The new direction lies 45 degrees off the axis, so expected values can be
    // worked out by hand.
    k.sbs[0].entries[1].second.rays[5].img.dir = umath::unit(vec3{1, 0, -1});
  }
  return g;
}

// The angles follow from the default sizes: half the filmback over the focal length is 1/1, so
// both are 2 * atan(1) = 90 degrees.
TEST(PhKgsgruppe, NewGroupReport) {
  std::ostringstream os;
  os << ph_kgsgruppe();
  const std::string t = squeeze(os.str());
  for (const char* row : {"| n_sbs (by init) | 0 |", "| n_kgs (current) | 0 |",
                          "| filmback width | 2 |", "| filmback height | 2 |", "| focal | 1 |",
                          "| film aspect | 1 |", "| horizontal angle | 90 |",
                          "| vertical angle | 90 |", "ph_kgsgruppe"})
    EXPECT_NE(t.find(row), std::string::npos) << row << "\n" << os.str();
}

TEST(PhKgsgruppe, SizeIsFixedOnceInUse) {
  ph_kgsgruppe g;
  g.set_n_sbs(2);
  g.set_n_sbs(3);
  // operator[] creates camera 0, which puts the group in use. Until then set_n_sbs may be
  // repeated; afterwards it throws and the 3 stays.
  g.kgs[0];
  EXPECT_THROW(g.set_n_sbs(4), ph_object_already_in_use);
  EXPECT_EQ(g.n_sbs(), 3);
}

TEST(PhKgsgruppe, LookupsAndFocalLengthInPixels) {
  ph_kgsgruppe g = sample_group();
  EXPECT_DOUBLE_EQ(g.length_px_by_dl(3, 1), 1000);
  g.kgs[3].zoom_factor = 2;
  g.kgs[3].kg[1].zoom = 1.5;
  g.kgs[3].fov_width_px = 1000;
  g.kgs[3].fov_height_px = 500;
  // Root mean square of the focal lengths along both axes. With focal 1 and filmback 2 these are
  // 1000 / 2 = 500 and 500 / 2 = 250; the leading 3 is zoom_factor 2 times the frame's zoom 1.5.
  EXPECT_NEAR(g.length_px_by_dl(3, 1), 3 * std::sqrt((500.0 * 500 + 250 * 250) * 0.5), kTight);
  // init made frames 0 and 1. A bad frame gives std::out_of_range, an unknown camera
  // ph_undefined_index.
  EXPECT_THROW(g.length_px_by_dl(3, 2), std::out_of_range);
  g.w(0, 0.5);
  EXPECT_EQ(g.get(0).weight, 0.5);
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { g.find_or_throw(4); }, [&] { g.get(4); }, [&] { g.w(4, 1); },
           [&] { g.length_px_by_dl(4, 0); }}) {
    try {
      call();
      ADD_FAILURE() << "no throw";
    } catch (const ph_undefined_index& e) {
      EXPECT_STREQ(e.what(), "undefined index: 4");
    }
  }
}

TEST(PhKgsgruppe, LensValuesRecomputeTheRays) {
  ph_kgsgruppe g = sample_group();
  g.set_fl(2);
  for (int i : {0, 3}) {
    const ph_strahl_eintrag& r = g.kgs[i].sbs[0].entries[1].second.rays[5];
    // Doubling the focal length halves x against z: (1,0,-1) becomes (1,0,-2), whose length is
    // sqrt(5).
    EXPECT_TRUE(near(r.u_orig.dir, vec3{1 / std::sqrt(5.0), 0, -2 / std::sqrt(5.0)}, kTight));
    EXPECT_TRUE(near(r.trf.dir, r.u_orig.dir, kTight)) << "camera " << i;
  }
  g.set_fb_fl(4, 2, 1);
  // The computation starts from img again, not from the result of set_fl: half width 2 at focal 1
  // turns (1,0,-1) into (2,0,-1).
  EXPECT_TRUE(near(g.kgs[0].sbs[0].entries[1].second.rays[5].u_orig.dir,
                   umath::unit(vec3{2 / std::sqrt(2.0), 0, -1 / std::sqrt(2.0)}), kTight));
}

// The identity with a fixed focal value multiplied in.
struct double_focal : ph_zd_identity_func {
  // The cameras hold clones, so without this override they would get a plain identity and the
  // dynamic_cast checks below would fail.
  double_focal* clone() const override { return new double_focal(*this); }
  void init(double focal, double focus) override { ph_zd_identity_func::init(2 * focal, focus); }
};

TEST(PhKgsgruppe, EveryCameraGetsItsOwnCopyOfTheFunction) {
  ph_kgsgruppe g = sample_group();
  g.set_zd_func(new double_focal);
  EXPECT_NE(g.kgs[0].zd_func.get(), g.zd_func());
  EXPECT_NE(g.kgs[0].zd_func.get(), g.kgs[3].zd_func.get());
  EXPECT_NE(dynamic_cast<double_focal*>(g.kgs[3].zd_func.get()), nullptr);
  EXPECT_NEAR(g.kgs[3].sbs[0].entries[1].second.rays[5].cam.dir[2], -1, kTight);
  // Passing in the function already held must not destroy it before it has been taken over and
  // cloned.
  g.set_zd_func(const_cast<ph_zoom_distortion_func*>(g.zd_func()));  // its own again
  EXPECT_NE(dynamic_cast<const double_focal*>(g.zd_func()), nullptr);
  g.kgs[0].zd_func.reset(new ph_zd_identity_func);
  EXPECT_NE(dynamic_cast<const double_focal*>(g.zd_func()), nullptr);
  EXPECT_NE(dynamic_cast<double_focal*>(g.kgs[3].zd_func.get()), nullptr);
}

TEST(PhKgsgruppe, StaticWeightsAndFixedFlags) {
  ph_kgsgruppe g = sample_group();
  auto it = g.find_or_throw(3);
  g.w_stat_orig(it, 0, 1, 5, 0.4);
  const ph_strahl_eintrag& r = g.kgs[3].sbs[0].entries[1].second.rays[5];
  EXPECT_EQ(r.img.w, 0.4);
  EXPECT_EQ(r.w_stat(), 0.4);
  EXPECT_EQ(r.w_stat_orig(), 0.4);
  g.w_stat_fixed_orig(it, 0, 1, 5, true);
  EXPECT_TRUE(r.w_s_fixed());
  EXPECT_THROW(g.w_stat_orig(it, 0, 1, 5, 0.9), ph_changing_fixed_weight);
  EXPECT_EQ(r.img.w, 0.4);
  EXPECT_EQ(r.w_stat(), 0.4);
  // Only u_orig fixed: img takes the weight, the ray is not recomputed.
  ph_strahl_eintrag& q = g.kgs[3].sbs[0].entries[1].second.rays[5];
  q.img.fixed = false;
  // img is written before u_orig refuses, so an exception here does not mean that nothing changed.
  EXPECT_THROW(g.w_stat_orig(it, 0, 1, 5, 0.9), ph_changing_fixed_weight);
  EXPECT_EQ(q.img.w, 0.9);
  EXPECT_EQ(q.w_stat(), 0.4);
  EXPECT_THROW(g.w_stat_orig(it, 1, 1, 5, 1), std::out_of_range);
  EXPECT_THROW(g.w_stat_fixed_orig(it, 0, 2, 5, true), std::out_of_range);
}

TEST(PhKgsgruppe, MotionsReachEveryCamera) {
  ph_kgsgruppe g = sample_group();
  g.translatieren(vec3{1, 0, 0});
  g.rotieren(vec3{0, 0, M_PI / 2}, vec3{});
  // The centre comes first here, the factor second. Frame 0's bundle goes from the origin to
  // (1,0,0), by the quarter turn to (0,1,0), doubled to (0,2,0), and lastly to (0,2,1).
  g.skalieren(vec3{}, 2);
  g.transformieren({ph::mat3::identity(), vec3{0, 0, 1}});
  for (int i : {0, 3}) {
    const ph_sbuendel& b = g.kgs[i].sbs[0].entries[0].second;
    EXPECT_TRUE(near(b.pos, vec3{0, 2, 1}, kTight)) << "camera " << i;
    EXPECT_TRUE(coretest::bundle_invariants(b, kTight)) << "camera " << i;
  }
  ph_kgsgruppe copy = g;
  copy.kgs[0].weight = 9;
  EXPECT_EQ(g.kgs[0].weight, 1);
  EXPECT_NE(copy.zd_func(), g.zd_func());
}

}  // namespace
