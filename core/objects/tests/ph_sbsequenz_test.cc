// Bundle sequences: motions reach every entry and keep composite and mirror in step; the
// reports and diagnostics.
#include "core/objects/ph_sbsequenz.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "core/objects/tests/core_test_util.h"

namespace ph_sbsequenz_test {

using coretest::kLoose;
using coretest::kTight;
using coretest::squeeze;
using coretest::near;
using ph::mat3;
using ph::vec3;

// Three frames, the middle one undefined, each bundle with rays whose cam directions are set.
ph_sbsequenz sample_sequence() {
  ph_sbsequenz s;
  s.resize(3, ph_sbuendel());
  // Entry 1 stays stored with its rays and position; only its flag goes, so tests can tell code
  // that visits every entry from code that skips undefined frames.
  s.set_defd(1, false);
  for (int f = 0; f < 3; ++f) {
    ph_sbuendel& b = s.entries[f].second;
    b.pos = vec3{double(f), 0, 1};
    // Only cam is set, so orig and trf hold their defaults until a sequence rotation or set_mirror
    // derives them. For p = 4, f = 0 the direction is (0.4, 0, -1), normalised.
    for (int p : {0, 4}) b.rays[p].cam.dir = umath::unit(vec3{0.1 * p, 0.1 * f, -1});
  }
  return s;
}

TEST(PhSbsequenz, MotionsReachEveryEntryAndKeepTheComposite) {
  const mat3 q = umath::so3_map_so3alg(vec3{0.2, -0.4, 0.1});
  ph_sbsequenz s = sample_sequence();
  // A bundle's own motions would throw on the link and warn on the fixed pose. The sequence has to
  // move both entries all the same, or they would part from its composite.
  s.entries[0].second.linked_to_pg = true;
  s.entries[2].second.trans_fixed = 1;
  s.rotieren(q, vec3{1, 1, 1});
  s.translatieren(vec3{0, 2, 0});
  s.skalieren(vec3{1, 0, 0}, 2);
  // The factor 2 in the matrix multiplies the sequence's scale, already 2 from skalieren, to the 4
  // expected below.
  s.transformieren({2 * q, vec3{0, 0, 1}});
  EXPECT_TRUE(coretest::orthonormal(s.orn, kTight));
  EXPECT_TRUE(near(s.composite.m, ph::mat3(s.scale * s.orn), kTight));
  EXPECT_EQ(s.composite.t, s.pos);
  EXPECT_NEAR(s.scale, 4, kTight);
  for (int f = 0; f < 3; ++f) {
    const ph_sbuendel& b = s.entries[f].second;
    EXPECT_TRUE(coretest::bundle_invariants(b, kTight)) << "frame " << f;
    EXPECT_TRUE(near(b.orn_ref, s.orn, kLoose)) << "frame " << f;  // follows the sequence
    EXPECT_NEAR(b.scale, 2, kTight) << "frame " << f;  // a transform keeps a bundle's scale
    for (const auto& [p, r] : b.rays)
      EXPECT_TRUE(near(r.orig.dir, umath::unit(s.orn_mirror * r.cam.dir), kTight)) << p;
  }
}

TEST(PhSbsequenz, CopiesAreDeep) {
  const ph_sbsequenz s = sample_sequence();
  ph_sbsequenz copy = s;
  copy.entries[0].second.rays[4].w_dyn = 3;
  copy.set_defd(1, true);
  copy.translatieren(vec3{1, 1, 1});
  EXPECT_EQ(s.entries[0].second.rays.find(4)->w_dyn, 1);
  EXPECT_EQ(s.defined.size(), 2u);
  EXPECT_EQ(s.pos, vec3{});
  // The copied lookup has to lead to the copy's own ray; one that still pointed into s would fail
  // here.
  EXPECT_EQ(copy.entries[0].second.rays.find(4), &copy.entries[0].second.rays[4]);
}

TEST(PhSbsequenz, TransformByTwiceTheIdentityScalesFromTheOrigin) {
  ph_sbsequenz s = sample_sequence();
  s.transformieren({2 * mat3::identity(), vec3{}});
  EXPECT_EQ(s.scale, 2);
  EXPECT_TRUE(near(s.orn, mat3::identity(), kTight));
  EXPECT_TRUE(near(s.entries[2].second.pos, vec3{4, 0, 2}, kTight));
}

TEST(PhSbsequenz, RefusesLinearPartsWithoutPositiveDeterminant) {
  // The determinants are -1, 0 and NaN. NaN fails every ordered comparison, so a guard written as
  // det <= 0 would let the third matrix through.
  const struct {
    const char* name;
    mat3 a;
  } cases[] = {
      {"mirror", {-1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"singular", {1, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"not a number", {NAN, 0, 0, 0, 1, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    ph_sbsequenz s = sample_sequence();
    EXPECT_THROW(s.transformieren({c.a, vec3{1, 0, 0}}), umath::illop) << c.name;
    // The shift of (1, 0, 0) would show in pos if the refusal came after part of the work.
    EXPECT_EQ(s.pos, vec3{}) << c.name;
    EXPECT_EQ(s.scale, 1) << c.name;
    EXPECT_EQ(s.entries[2].second.pos, (vec3{2, 0, 1})) << c.name;
  }
}

// The viewing axis is the world image of the camera's -z axis, the world direction of a ray
// through the image centre, also once the sequence has turned (orn_ref no longer the
// identity).
TEST(PhSbsequenz, ViewingAxisIsTheWorldImageOfTheCameraAxis) {
  const mat3 q = umath::so3_map_so3alg(vec3{0.2, -0.4, 0.1});
  const struct {
    const char* name;
    std::function<void(ph_sbsequenz&)> move;
  } rows[] = {
      {"unmoved", [](ph_sbsequenz&) {}},
      {"bundle turned", [&](ph_sbsequenz& s) { s.entries[0].second.rotieren(q); }},
      {"sequence turned", [&](ph_sbsequenz& s) { s.rotieren(q, vec3{1, 1, 1}); }},
      {"sequence transformed, bundle turned",
       [&](ph_sbsequenz& s) {
         s.transformieren({2 * q, vec3{0, 0, 1}});
         s.entries[0].second.rotieren(mat3(umath::trans(q)));
       }},
  };
  for (const auto& r : rows) {
    ph_sbsequenz s = sample_sequence();
    ph_sbuendel& b = s.entries[0].second;
    // Ray 7 is the probe: its cam direction is the camera axis itself, so its trf direction is
    // what z_trf has to return.
    b.rays[7].cam.dir = vec3{0, 0, -1};
    b.rotieren(vec3{0.3, 0.1, -0.2});
    s.set_mirror(-1);  // every ray from its cam direction
    r.move(s);
    EXPECT_TRUE(near(b.z_trf(), b.rays[7].trf.dir, kTight)) << r.name;
  }
}

TEST(PhSbsequenz, MirrorAndZeroRotationRefreshTheRays) {
  ph_sbsequenz s = sample_sequence();
  s.set_mirror(2);
  EXPECT_EQ(s.orn_mirror, s.orn);
  // Argument 0 negates x: ray 4 of entry 0 has a cam x of about 0.371, so its orig x becomes about
  // -0.371.
  s.set_mirror(0);
  EXPECT_EQ(s.orn_mirror(0, 0), -1);
  EXPECT_NEAR(s.entries[0].second.rays[4].orig.dir[0], -s.entries[0].second.rays[4].cam.dir[0],
              kTight);
  s.set_mirror(-1);
  // A wrong direction is planted, so a rotation that returned early on the zero vector would leave
  // it standing.
  s.entries[0].second.rays[4].orig.dir = vec3{1, 0, 0};
  s.rotieren(vec3{}, vec3{5, 5, 5});
  EXPECT_TRUE(near(s.entries[0].second.rays[4].orig.dir, s.entries[0].second.rays[4].cam.dir,
                   kTight));
  EXPECT_EQ(s.entries[2].second.pos, (vec3{2, 0, 1}));
}

TEST(PhSbsequenz, ResetRefusesLinkedBundlesAfterResettingTheEarlierOnes) {
  ph_sbsequenz s = sample_sequence();
  s.translatieren(vec3{1, 0, 0});
  // Entry 1 is undefined, yet its link stops the reset, so the loop visits undefined frames too.
  // By then the sequence's pos and entry 0 are reset, while entry 2 keeps its shifted (3, 0, 1):
  // whoever catches the error holds a partly reset sequence.
  s.entries[1].second.linked_to_pg = true;
  EXPECT_THROW(s.reset_trf(), ph_sb_is_linked_to_pg);
  EXPECT_EQ(s.pos, vec3{});
  EXPECT_EQ(s.entries[0].second.pos, vec3{});
  EXPECT_EQ(s.entries[2].second.pos, (vec3{3, 0, 1}));
}

TEST(PhSbsequenz, ReportsAndDiagnostics) {
  ph_sbsequenz s = sample_sequence();
  s.entries[0].second.status = 0;
  s.entries[2].second.status = ph::CALCULATED;
  s.entries[1].second.rays[9];  // seen by an undefined frame only
  s.entries[2].second.linked_to_pg = true;

  std::ostringstream presence;
  s.out_tab_presence(presence);
  // Each strip has one character per frame. The status strip reads ? for status 0, a dot for the
  // undefined frame and c for CALCULATED; ray presence, in contrast, is shown for the undefined
  // frame too.
  for (const char* line : {"| s | presence |", "| 0 | *** |", "| 4 | *** |", "| 9 | .*. |",
                           "| stat | ?.c |", "| defd | *.* |", "| lnkd | ..l |"})
    EXPECT_NE(squeeze(presence.str()).find(line), std::string::npos) << line << "\n"
                                                                     << presence.str();

  std::ostringstream chart;
  s.out_point_chart(chart);
  // The chart leaves undefined frames out: rays 0 and 4 get two stars, not three, and ray 9 gets
  // no row.
  EXPECT_EQ(chart.str(), "0:\t**\n4:\t**\n");

  std::ostringstream table;
  table << s;
  EXPECT_NE(table.str().find("ph_sbsequenz"), std::string::npos);
  EXPECT_NE(squeeze(table.str()).find("| 0 | ja | nein | ? |"), std::string::npos) << table.str();
  EXPECT_NE(squeeze(table.str()).find("| 1 | nein | nein | . |"), std::string::npos);

  ph_sbsequenz twelve;
  twelve.resize(12, ph_sbuendel());
  std::ostringstream ruler;
  twelve.out_ruler(ruler);
  // One character per frame, twelve in all: bars at 0 and 10, a plus at 5.
  EXPECT_EQ(ruler.str(), "|----+----|-\n");

  EXPECT_TRUE(near(s.mean_pos(), vec3{1, 0, 1}, kTight));
  // Only frames 0 and 2 count: their x deviates from the mean by -1 and 1, and the squares divided
  // by 2 give 1. Taking in frame 1 would give 2/3, dividing by n - 1 would give 2.
  EXPECT_TRUE(near(s.cov_pos(), mat3{1, 0, 0, 0, 0, 0, 0, 0, 0}, kTight));
  const ph_sbsequenz empty;
  // Without entries the result is zero, not the NaN of 0/0.
  EXPECT_EQ(empty.mean_pos(), vec3{});
  EXPECT_EQ(empty.cov_pos(), mat3{});
  std::ostringstream empty_presence;
  empty.out_tab_presence(empty_presence);
  EXPECT_NE(squeeze(empty_presence.str()).find("| stat | |"), std::string::npos)
      << empty_presence.str();
}

TEST(PhSbsequenz, AngleTableShowsDegrees) {
  ph_sbsequenz s;
  s.resize(2, ph_sbuendel());
  s.entries[1].second.orn = umath::so3_map_so3alg(vec3{0, M_PI / 2, 0});
  std::ostringstream os;
  s.out_tab_angles(os);
  const std::string t = os.str();
  EXPECT_NE(t.find("ph_sequenz: angles(deg)"), std::string::npos) << t;
  EXPECT_NE(t.find("phi(deg)"), std::string::npos) << t;
  EXPECT_NE(t.find("90"), std::string::npos) << t;
  const vec3 a = ph::angles_yxz_deg(s.entries[1].second.orn);
  EXPECT_TRUE(near(a, vec3{90, 0, 0}, kLoose));
  EXPECT_TRUE(near(ph::angles_yxz_deg(mat3::identity()), vec3{}, kTight));
}

}  // namespace
