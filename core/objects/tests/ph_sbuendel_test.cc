// Ray bundles: guarded motions refuse linked bundles before any change, warn on fixed poses,
// keep their rays in step; weights, subsets, reports and copies.
#include "core/objects/ph_sbuendel.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "core/objects/ph_pgruppe.h"
#include "core/objects/tests/core_test_util.h"

namespace ph_sbuendel_test {

using coretest::kLoose;
using coretest::kTight;
using coretest::near;
using ph::mat3;
using ph::vec3;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

const mat3 kQuarterZ = umath::so3_map_so3alg(vec3{0, 0, M_PI / 2});

// A bundle at (1, 2, 3), turned, with three rays.
ph_sbuendel sample_bundle() {
  ph_sbuendel sb;
  for (int i : {2, 5, 9}) sb.rays[i].orig.dir = umath::unit(vec3{0.1 * i, -0.2, -1});
  sb.rotieren(vec3{0.1, -0.3, 0.2});
  sb.translatieren(vec3{1, 2, 3});
  // Building the sample sets these flags; once cleared, they tell which parts a tested motion has
  // changed.
  sb.trans_modified = sb.rot_modified = false;
  return sb;
}

// The name is the one the error text reports, not always the method called: reset_trf is listed as
// transformieren_absolut, and the rotieren overloads share one name.
struct motion {
  const char* name;
  std::function<void(ph_sbuendel&)> apply;
};

const motion kMotions[] = {
    {"translatieren", [](ph_sbuendel& s) { s.translatieren(vec3{1, 0, 0}); }},
    {"translatieren_absolut", [](ph_sbuendel& s) { s.translatieren_absolut(vec3{1, 0, 0}); }},
    {"skalieren", [](ph_sbuendel& s) { s.skalieren(vec3{}, 2); }},
    {"rotieren", [](ph_sbuendel& s) { s.rotieren(kQuarterZ); }},
    {"rotieren", [](ph_sbuendel& s) { s.rotieren(vec3{0.3, 0, 0}); }},
    {"rotieren", [](ph_sbuendel& s) { s.rotieren(ph::quat{1, {0.2, 0, 0}}); }},
    {"rotieren", [](ph_sbuendel& s) { s.rotieren(kQuarterZ, vec3{1, 1, 0}); }},
    {"rotieren_absolut", [](ph_sbuendel& s) { s.rotieren_absolut(kQuarterZ); }},
    {"transformieren", [](ph_sbuendel& s) { s.transformieren({kQuarterZ, vec3{1, 2, 3}}); }},
    {"transformieren_absolut",
     [](ph_sbuendel& s) { s.transformieren_absolut({kQuarterZ, vec3{1, 2, 3}}); }},
    {"transformieren_absolut", [](ph_sbuendel& s) { s.reset_trf(); }},
};

TEST(PhSbuendel, LinkedBundleRefusesEveryGuardedMotionUnchanged) {
  for (const auto& m : kMotions) {
    ph_sbuendel sb = sample_bundle();
    sb.linked_to_pg = true;
    // Both poses are fixed as well, so the unchanged warning counts prove that the link is checked
    // before the fixed poses.
    sb.trans_fixed = sb.rot_fixed = 1;
    const auto before_count = ph_sb_is_linked_to_pg::count();
    const auto trans_warnings = ph_sb_free_trans_not_allowed::count();
    const auto rot_warnings = ph_sb_free_rot_not_allowed::count();
    try {
      m.apply(sb);
      ADD_FAILURE() << m.name << " did not throw";
    } catch (const ph_sb_is_linked_to_pg& e) {
      const std::string text = e.what();
      const std::string expected = std::string("thrown by ") + m.name +
                                   ": sb is linked to pg (programmer: sub_all-problem?)";
      // The count runs on through the whole process, and only the first error is sure to carry the
      // bare text; a later one may be empty or hold more around it.
      if (before_count == 0) {
        EXPECT_EQ(text, expected) << m.name;
      }
      if (!text.empty()) {
        EXPECT_NE(text.find(expected), std::string::npos) << m.name;
      }
    }
    const ph_sbuendel ref = sample_bundle();
    EXPECT_EQ(sb.pos, ref.pos) << m.name;
    EXPECT_EQ(sb.orn, ref.orn) << m.name;
    EXPECT_FALSE(sb.trans_modified || sb.rot_modified) << m.name;
    EXPECT_EQ(ph_sb_free_trans_not_allowed::count(), trans_warnings) << m.name;
    EXPECT_EQ(ph_sb_free_rot_not_allowed::count(), rot_warnings) << m.name;
  }
}

TEST(PhSbuendel, MotionsKeepTheInvariantsAndWarnOnFixedPoses) {
  for (const auto& m : kMotions) {
    ph_sbuendel sb = sample_bundle();
    sb.trans_fixed = sb.rot_fixed = 1;
    const auto trans_warnings = ph_sb_free_trans_not_allowed::count();
    const auto rot_warnings = ph_sb_free_rot_not_allowed::count();
    CaptureStderr();
    m.apply(sb);
    GetCapturedStderr();
    EXPECT_TRUE(coretest::bundle_invariants(sb, kTight)) << m.name;
    // The motion's own flags say which warnings to expect. A move must give exactly one
    // translation warning; for a turn there is only a lower bound, so a method may warn more than
    // once.
    const bool moves = sb.trans_modified, turns = sb.rot_modified;
    EXPECT_TRUE(moves || turns) << m.name;
    EXPECT_EQ(ph_sb_free_trans_not_allowed::count() - trans_warnings, moves ? 1u : 0u) << m.name;
    EXPECT_GE(ph_sb_free_rot_not_allowed::count() - rot_warnings, turns ? 1u : 0u) << m.name;
  }
}

TEST(PhSbuendel, FirstFixedTranslationWarningIsItsBareText) {
  ph_sbuendel sb;
  sb.trans_fixed = 1;
  // Another test in the same process may already have raised this warning, so the exact text is
  // compared only if the count was still 0 before the motion.
  const bool first = ph_sb_free_trans_not_allowed::count() == 0;
  CaptureStderr();
  sb.translatieren(vec3{0, 0, 1});
  const std::string err = GetCapturedStderr();
  if (first) {
    EXPECT_EQ(err, "free translation of sb is not allowed\n");
  }
  EXPECT_EQ(sb.pos, (vec3{0, 0, 1}));
}

TEST(PhSbuendel, PoseOperationsHaveTheirGeometry) {
  ph_sbuendel sb = sample_bundle();
  const double scale = sb.scale;
  sb.skalieren(vec3{1, 0, 0}, 2);
  // Seen from the centre (1, 0, 0) the position (1, 2, 3) is (0, 2, 3); doubled and put back, it
  // is (1, 4, 6).
  EXPECT_TRUE(near(sb.pos, vec3{1, 4, 6}, kTight));
  EXPECT_EQ(sb.scale, 2 * scale);
  sb.transformieren({kQuarterZ, vec3{}});
  EXPECT_EQ(sb.scale, 2 * scale);
  sb.reset_trf();
  EXPECT_EQ(sb.pos, vec3{});
  EXPECT_TRUE(near(sb.orn, mat3::identity(), kTight));
  EXPECT_EQ(sb.scale, 2 * scale);

  // rotieren(R) on a bundle with orn_ref the identity: trf = unit(orn * orig).
  ph_sbuendel r = sample_bundle();
  r.rotieren(kQuarterZ);
  for (const auto& [i, ray] : r.rays)
    EXPECT_TRUE(near(ray.trf.dir, umath::unit(r.orn * ray.orig.dir), kTight)) << "ray " << i;

  // The zero rotation vector still runs in full.
  ph_sbuendel z = sample_bundle();
  // The trf direction of ray 2 is spoiled on purpose: the invariants hold again only if the zero
  // rotation recomputes the rays.
  z.rays[2].trf.dir = vec3{1, 0, 0};
  z.rotieren(vec3{});
  EXPECT_TRUE(z.rot_modified);
  EXPECT_TRUE(coretest::bundle_invariants(z, kTight));
}

// The bearing of the target in the camera frame.
vec3 bearing(const ph_sbuendel& sb, const vec3& target) {
  // orn_trf takes camera directions to the world, so its transpose brings the world direction
  // back. The target must not lie at sb.pos, where there is no direction to normalise.
  return umath::trans(sb.orn_trf) * umath::unit(target - sb.pos);
}

struct identity_constraint {
  // Hands the rotation back as it is, so the constrained variant has to keep the bearing just as
  // the free one does.
  ph::quat proj(const ph::quat& q, int) const { return q; }
};

TEST(PhSbuendel, TargetKeepingOperationsKeepTheBearing) {
  const vec3 target{0.5, -1, -8};
  const struct {
    const char* name;
    std::function<void(ph_sbuendel&)> apply;
  } cases[] = {
      {"translatieren_ziel", [&](ph_sbuendel& s) { s.translatieren_ziel(vec3{2, 1, 0}, target); }},
      {"skalieren_ziel", [&](ph_sbuendel& s) { s.skalieren_ziel(vec3{}, target, 1.5); }},
      {"rotieren_ziel", [&](ph_sbuendel& s) { s.rotieren_ziel(kQuarterZ, vec3{}, target); }},
      {"translatieren_ziel_rcon",
       [&](ph_sbuendel& s) {
         s.translatieren_ziel_rcon(vec3{2, 1, 0}, target, identity_constraint{}, 0);
       }},
  };
  for (const auto& c : cases) {
    ph_sbuendel sb = sample_bundle();
    const vec3 before = bearing(sb, target);
    c.apply(sb);
    EXPECT_TRUE(near(bearing(sb, target), before, kLoose)) << c.name;
    EXPECT_TRUE(coretest::bundle_invariants(sb, kTight)) << c.name;
  }
  // Opposite bearings are refused before anything moves.
  ph_sbuendel sb;
  sb.pos = vec3{0, 0, 1};
  // The target lies along (0, 0, -1) before the move and would lie along (0, 0, 1) after it.
  // Between opposite directions the axis of the turn is not unique, so no single rotation keeps
  // the bearing.
  EXPECT_THROW(sb.translatieren_ziel(vec3{0, 0, -2}, vec3{}), umath::illop);
  EXPECT_EQ(sb.pos, (vec3{0, 0, 1}));
}

TEST(PhSbuendel, UncheckedMotionsMoveLinkedBundlesAndTheirReference) {
  ph_sbuendel sb = sample_bundle();
  sb.linked_to_pg = true;
  sb.seq_rotieren(kQuarterZ, vec3{1, 1, 0});
  // The factor 2 has to be split off from the rotation: orn_ref stays orthonormal, and scale ends
  // at 3, from seq_skalieren alone.
  sb.seq_transformieren({2 * kQuarterZ, vec3{1, 0, 0}});
  sb.seq_translatieren(vec3{1, 1, 1});
  sb.seq_skalieren(vec3{}, 3);
  EXPECT_TRUE(coretest::bundle_invariants(sb, kTight));
  EXPECT_TRUE(coretest::orthonormal(sb.orn_ref, kTight));
  EXPECT_EQ(sb.scale, 3);
}

TEST(PhSbuendel, NewRaysCopiesAndTheReport) {
  ph_sbuendel sb;
  EXPECT_EQ(sb.ref, 0xffffffffu);
  const ph_strahl_eintrag& r = sb.rays[40];
  EXPECT_EQ(r.w_dyn, 1);
  for (const strahl_rec* rec : {&r.trf, &r.img, &r.u_orig, &r.cam, &r.orig}) {
    EXPECT_EQ(rec->w, 1.000123);
    EXPECT_EQ(rec->dir, (vec3{0, 0, -1}));
    EXPECT_FALSE(rec->fixed);
  }
  // index_size counts slots of the lookup, not rays: a single ray at index 40 gives 56.
  EXPECT_EQ(sb.rays.index_size(), 56u);

  ph_sbuendel copy = sb;
  copy.rays[40].w_dyn = 7;
  EXPECT_EQ(sb.rays[40].w_dyn, 1);

  sb.set_ref(5, 3, 1000);
  EXPECT_EQ(sb.ref_kgs(), 5);
  EXPECT_EQ(sb.ref_sbs(), 3);
  EXPECT_EQ(sb.ref_frame(), 1000);

  std::ostringstream os;
  os << ph_sbuendel();
  // The comparison stops before the first plus sign, so only the head of the report is fixed to
  // the letter; what follows is just searched for its title.
  EXPECT_EQ(os.str().substr(0, os.str().find("+")),
            "size\t0\npos\t0 0 0\norn\t1 0 0\n   \t0 1 0\n   \t0 0 1\nang\t{0 0 0}\n"
            "dir\t0 0 -1\nstatus\tundefined\n");
  EXPECT_NE(os.str().find("ph_sbuendel 0"), std::string::npos);
}

TEST(PhSbuendel, DeviationOfPointsFromRays) {
  const vec3 d = umath::unit(vec3{1, 1, 0});
  const struct {
    const char* name;
    vec3 p;
    bool fin;
    double dev;
  } cases[] = {
      {"on the ray", {3, 4, 1}, true, 0},
      {"one off the ray", {3, 4, 2}, true, 1},
      {"at infinity along", {0.7071067811865476, 0.7071067811865476, 0}, false, 0},
      {"at infinity across", {0, 0, 1}, false, 1},
  };
  // For (3, 4, 2) the offset from the start is (1, 1, 1); its part along d is (1, 1, 0), which
  // leaves (0, 0, 1) and a deviation of 1. With fin false, p is a direction and the start must
  // stay out: subtracting it from (0, 0, 1) would give about 0.707 instead of 1.
  for (const auto& c : cases)
    EXPECT_NEAR(ph::dev(d, vec3{2, 3, 1}, c.p, c.fin), c.dev, kTight) << c.name;
}

TEST(PhSbuendel, WeightSetters) {
  ph_sbuendel sb;
  // Ray 7 does not exist yet: the setter creates it and writes the weight to both orig and trf.
  sb.w_stat_orig(7, 0.5);
  EXPECT_EQ(sb.rays[7].w_stat(), 0.5);
  EXPECT_EQ(sb.rays[7].w_stat_orig(), 0.5);
  EXPECT_EQ(sb.rays[7].orig.dir, (vec3{0, 0, -1}));

  sb.hash = 99;
  sb.rays[7].trf.fixed = true;
  try {
    // The orig weight is written before the fixed trf weight refuses, so w_stat_orig becomes 0.25
    // while w_stat stays 0.5. Code that catches this error has to expect the two to differ.
    sb.w_stat_orig(7, 0.25);
    ADD_FAILURE() << "no throw";
  } catch (const ph_changing_fixed_weight& e) {
    const std::string t = e.what();
    if (!t.empty()) {
      EXPECT_NE(t.find("tried to change a fixed weight (w_stat)"), std::string::npos);
    }
  }
  EXPECT_EQ(sb.rays[7].w_stat_orig(), 0.25);
  EXPECT_EQ(sb.rays[7].w_stat(), 0.5);
  EXPECT_EQ(sb.hash, 99u);
  sb.rays[7].orig.fixed = true;
  EXPECT_THROW(sb.w_stat_orig(7, 2), ph_changing_fixed_weight);
  EXPECT_EQ(sb.rays[7].w_stat_orig(), 0.25);
  EXPECT_THROW(sb.w_stat_orig(-1, 2), ph_undefined_index);

  ph_sbuendel linked;
  linked.linked_to_pg = true;
  EXPECT_THROW(linked.reset_w_dyn(), ph_sb_is_linked_to_pg);
  // Read after the throw above, so the difference counts the two setters alone. Unlike reset_w_dyn
  // they warn and still write, which is why the weight ends at 3.
  const auto warnings = ph_sb_is_linked_to_pg::count();
  CaptureStderr();
  linked.rays[1];
  linked.w_dyn(kiv::make_demapper(linked.rays.begin()), 1);
  linked.w_dyn(linked.rays[1], 3);
  GetCapturedStderr();
  EXPECT_EQ(linked.rays[1].w_dyn, 3);
  EXPECT_EQ(ph_sb_is_linked_to_pg::count() - warnings, 2u);
}

TEST(PhSbuendel, WichtenWeighsByInverseSquaredDistance) {
  ph_pgruppe pg;
  pg.p_orig_insert(1, vec3{2, 0, 0}, 1, false);  // distance 2
  pg.p_orig_insert(2, vec3{0, 0, 5}, 1, true);   // at infinity
  pg.p_orig_insert(3, vec3{0, 0, 0}, 1, false);  // at the camera
  pg.p_orig_insert(8, vec3{0, 0, 1}, 1, false);  // no ray
  ph_sbuendel sb;
  // The start value differs from both 1 and 1/2² = 0.25, so an untouched ray can be told apart.
  // Ray 3 has distance 0 and thus no finite inverse square, ray 4 has no point; both keep 0.5.
  for (int i : {1, 2, 3, 4}) sb.rays[i].w_dyn = 0.5;
  CaptureStdout();
  EXPECT_TRUE(ph::wichten(sb, pg));
  EXPECT_EQ(GetCapturedStdout(), ".");
  EXPECT_EQ(sb.rays[1].w_dyn, 0.25);
  EXPECT_EQ(sb.rays[2].w_dyn, 1);
  EXPECT_EQ(sb.rays[3].w_dyn, 0.5);
  EXPECT_EQ(sb.rays[4].w_dyn, 0.5);
}

TEST(PhSbuendel, AssignSubsetTakesPoseAndChosenRays) {
  ph_sbuendel src = sample_bundle();
  src.rays[5].orig.w = 0.3;
  src.rays[5].trf.w = 0.9;
  src.rays[5].orig.fixed = true;
  src.rays[5].w_dyn = 0.7;
  src.scale = 4;
  ph_sbuendel sb;
  sb.status = ph::CALCULATED;
  // Ray 2 is not chosen, and index 11, which src lacks, is passed over without an error, so two
  // rays remain.
  sb.assign_subset(src, {5, 9, 11});
  EXPECT_EQ(sb.rays.size(), 2u);
  // Looked up through map(), because rays[11] would create the very ray that must be absent.
  EXPECT_EQ(sb.rays.map().count(11), 0u);
  // The weight comes from the source's orig record (0.3), not from its trf record (0.9), and fills
  // both in the subset.
  EXPECT_EQ(sb.rays[5].w_stat(), 0.3);
  EXPECT_EQ(sb.rays[5].w_stat_orig(), 0.3);
  EXPECT_TRUE(sb.rays[5].w_s_fixed());
  EXPECT_EQ(sb.rays[5].w_dyn, 0.7);
  EXPECT_EQ(sb.pos, src.pos);
  EXPECT_TRUE(near(sb.orn, src.orn, kTight));
  // Scale and status stay the receiver's own: 1, not the source's 4, and CALCULATED as set before
  // the call.
  EXPECT_EQ(sb.scale, 1);
  EXPECT_EQ(sb.status, ph::CALCULATED);
  EXPECT_TRUE(coretest::bundle_invariants(sb, kTight));
}

}  // namespace
