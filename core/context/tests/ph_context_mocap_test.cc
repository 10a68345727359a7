#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/context/tests/stage_fixture.h"
#include "numerics/umath_rot.h"

namespace ph_context_mocap_test {

constexpr double kTight = 1e-12;

const stage_camera kMono{};
const stage_camera kStereoPrimary{ph::pcon_none, ph::rcon_none, ph::MODE_PRIMARY};
const stage_camera kStereoSecondary{ph::pcon_none, ph::rcon_none, ph::MODE_SECONDARY, 0};
const stage_group kEmptyCpg{0};
const stage_group kMocap{6, 0, 0, true};

double max_diff(const ph::mat3& a, const ph::mat3& b) {
  double m = 0;
  for (int i = 0; i < 9; ++i) m = std::max(m, std::abs(a.m[i] - b.m[i]));
  return m;
}

TEST(ConvergenceScan, WithoutAPairNothingHappens) {
  for (const auto& cams : {std::vector<stage_camera>{kStereoPrimary, kMono},
                           std::vector<stage_camera>{kMono, kMono}}) {
    stage_fixture s(cams, {kEmptyCpg, kMocap});
    s.c.scan_stereo_convergence();
    EXPECT_EQ(s.logger.n_pg, 0);
    EXPECT_EQ(s.logger.n_sb, 0);
    EXPECT_TRUE(s.logger.items.empty());
  }
}

// Without rays every placement deviates alike: every interior sample is a minimum, the last
// of them (23) is the best and no refinement sample is strictly better. The pair is placed
// there in every frame, but a frame that sees no point is not calculated: every frame keeps
// its state, and the camera point group takes no pose.
TEST(ConvergenceScan, EqualDeviationsKeepTheLastInteriorSample) {
  stage_fixture s({kStereoPrimary, kStereoSecondary}, {kEmptyCpg, kMocap});
  const ph::vec3 v{6.5, 0, 0};
  ph_kgsequenz& sec = s.c.get_kgs(1);
  for (auto& g : sec.kg) g.iocular = v[0];
  s.c.scan_stereo_convergence();

  const std::string f = "Scanning convergence: %i/%i";
  EXPECT_EQ(s.logger.field(f, 2), "43");
  const int cur = [&] {
    for (const auto& [id, t] : s.logger.items)
      if (t == f) return id + 1;
    return -1;
  }();
  std::vector<int> progress;
  for (const auto& [id, value] : s.logger.int_sets)
    if (id == cur) progress.push_back(value);
  ASSERT_EQ(progress.size(), 43u);
  for (int k = 0; k < 43; ++k) EXPECT_EQ(progress[static_cast<std::size_t>(k)], k + 1);

  const double d = std::pow(1000.0, 23.0 / 24);
  EXPECT_EQ(s.logger.field(" done. Best convergence distance: ", 1), std::to_string(d));
  EXPECT_EQ(s.logger.field(" done. Best convergence distance: ", 2), " cm\n");

  // The pair at that placement: the primary at the identity, the secondary turned in twice
  // the half angle, at its offset turned by the half angle.
  const double a = std::atan2(v[0] / 2, d);
  const ph::mat3 r = umath::so3_map_aaa(a, ph::vec3{0, 1, 0});
  for (int j = 0; j < 4; ++j) {
    for (const int k : {0, 1})
      for (const int g : {0, 1}) {
        EXPECT_FALSE(s.c.get_kgs(k).sbs[g].entries[j].first) << k << " " << g << " " << j;
        EXPECT_EQ(s.sb(k, g, j).status, ph::UNDEFINED) << k << " " << g << " " << j;
      }
    const ph_sbuendel& p = s.sb(0, 1, j);
    const ph_sbuendel& q = s.sb(1, 1, j);
    EXPECT_LT(max_diff(p.orn, ph::mat3::identity()), kTight) << j;
    EXPECT_LT(umath::norm2(p.pos), kTight) << j;
    EXPECT_LT(max_diff(q.orn, r * r), kTight) << j;
    EXPECT_LT(umath::norm2(q.pos - r * v), kTight) << j;
  }
  EXPECT_EQ(s.logger.n_pg, 2);
}

// The scan calculates a frame of a camera where it sees the mocap group's points, in that
// group and in the camera point group, which takes the pair's pose there; every other frame
// keeps its state. Frames 0 and 3 are seen by both cameras, frame 1 by the primary alone,
// frame 2 by neither.
TEST(ConvergenceScan, AFrameIsCalculatedOnlyWhereTheCameraSeesTheGroup) {
  stage_fixture s({kStereoPrimary, kStereoSecondary}, {kEmptyCpg, kMocap});
  for (auto& g : s.c.get_kgs(1).kg) g.iocular = 6.5;
  const bool sees[2][4] = {{true, true, false, true}, {true, false, false, true}};
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 4; ++j)
      if (sees[k][j])
        for (int p = 0; p < kMocap.n_points; ++p)
          s.c.get_kgs(k).u_orig_insert(1, j, p, umath::unit(stage_fixture::point(p)));
  s.c.scan_stereo_convergence();
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 4; ++j)
      for (const int g : {0, 1}) {
        const std::string at = "camera " + std::to_string(k) + ", group " +
                               std::to_string(g) + ", frame " + std::to_string(j);
        EXPECT_EQ(s.c.get_kgs(k).sbs[g].entries[j].first, sees[k][j]) << at;
        EXPECT_EQ(s.sb(k, g, j).status, sees[k][j] ? ph::CALCULATED : ph::UNDEFINED) << at;
        if (!sees[k][j]) continue;
        EXPECT_LT(max_diff(s.sb(k, 0, j).orn, s.sb(k, 1, j).orn), kTight) << at;
        EXPECT_LT(umath::norm2(s.sb(k, 0, j).pos - s.sb(k, 1, j).pos), kTight) << at;
      }
}

// The partner lookups return the partner whatever the camera's mode, and report a wrong mode.
TEST(MocapServices, StereoPartnerLookups) {
  stage_fixture s({kStereoPrimary, kStereoSecondary}, {kEmptyCpg, kMocap});
  s.c.cameras().kgs_entries[0].i_kgs_partner = 1;
  struct Case {
    const char* name;
    bool primary_lookup;
    int camera;
    int partner;
    std::string err;
  };
  const Case cases[] = {
      {"primary of the secondary", true, 1, 0, ""},
      {"secondary of the primary", false, 0, 1, ""},
      {"primary of the primary", true, 0, 1,
       "ph_context::get_stereo_primary: called for non-secondary camera, internal error, needs "
       "fix.\n"},
      {"secondary of the secondary", false, 1, 0,
       "ph_context::get_stereo_secondary: called for non-primary camera, internal error, needs "
       "fix.\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    ph_kgsequenz& k = c.primary_lookup ? s.c.get_stereo_primary(c.camera)
                                       : s.c.get_stereo_secondary(c.camera);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
    EXPECT_EQ(&k, &s.c.get_kgs(c.partner)) << c.name;
  }
}

// The camera point group's defined poses are carried onto the mocap group, whose frames end
// unlinked. A frame that sees the group's points is defined and takes the status too; frame 2,
// which sees none of them, takes the pose and keeps its state.
TEST(MocapServices, PrepareCarriesTheCameraGroupPoses) {
  stage_fixture s({kMono, kMono}, {kEmptyCpg, kMocap});
  const ph::igl3 pose{umath::so3_map_so3alg(ph::vec3{0.1, -0.2, 0.05}), ph::vec3{1, 2, 3}};
  for (const int f : {1, 2}) {
    s.sb(0, 0, f).transformieren_absolut(pose);
    s.sb(0, 0, f).status = ph::THREE_POINT;
    s.c.get_kgs(0).sbs[0].set_defd(static_cast<unsigned long>(f), true);
  }
  for (int p = 0; p < kMocap.n_points; ++p)
    s.c.get_kgs(0).u_orig_insert(1, 1, p, umath::unit(stage_fixture::point(p)));
  s.c.prepare_mocap_pg(1);
  for (int k = 0; k < 2; ++k)
    for (int f = 0; f < 4; ++f) {
      const bool carried = k == 0 && f == 1;
      EXPECT_EQ(s.c.get_kgs(k).sbs[1].entries[f].first, carried) << k << " " << f;
      EXPECT_FALSE(s.sb(k, 1, f).linked_to_pg) << k << " " << f;
    }
  EXPECT_EQ(s.sb(0, 1, 1).status, ph::THREE_POINT);
  EXPECT_EQ(s.sb(0, 1, 2).status, ph::UNDEFINED);
  for (const int f : {1, 2}) {
    EXPECT_LT(max_diff(s.sb(0, 1, f).orn, pose.m), kTight) << f;
    EXPECT_LT(umath::norm2(s.sb(0, 1, f).pos - pose.t), kTight) << f;
  }
}

}  // namespace
