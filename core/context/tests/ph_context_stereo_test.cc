// The stereo secondaries derived after the point groups, on small hand-made contexts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/adjust/ph_stereo_geometry.h"
#include "core/context/ph_context_errors.h"
#include "core/context/tests/stage_fixture.h"
#include "core/stereo/ph_finetuning_fcp_stereo.h"
#include "core/stereo/ph_inserter_stereo.h"

namespace ph_context_stereo_test {

const stage_camera kPrimary{ph::pcon_none, ph::rcon_none, ph::MODE_PRIMARY};
const stage_camera kSecondary{ph::pcon_none, ph::rcon_none, ph::MODE_SECONDARY, 0};
constexpr int kPoints = 12;
// The fixture is built without a frame count below, so this must not exceed the number of frames
// it takes by default.
constexpr int kFrames = 4;

// A pair on each of `groups` groups (group 0 the camera point group) of the same points: the
// primary solved at its placed poses, the secondary's rays exact for the pose that the world
// offset (6.5, 0, 0) and a small toe-in give; its frames undefined and its prescribed offsets
// `prescribed`.
struct stereo_context {
  explicit stereo_context(double prescribed, int groups = 1)
      : s({kPrimary, kSecondary},
          std::vector<stage_group>(static_cast<std::size_t>(groups), {kPoints, kPoints})) {
    ph_kgsequenz& prim = s.c.get_kgs(0);
    ph_kgsequenz& sec = s.c.get_kgs(1);
    for (int g = 0; g < groups; ++g) {
      s.place(0, g, true);
      for (int f = 0; f < kFrames; ++f) {
        ph_sbuendel& a = s.sb(0, g, f);
        a.status = ph::CALCULATED;
        prim.sbs[g].set_defd(static_cast<unsigned long>(f), true);
        const ph::mat3 rb = a.orn * umath::so3_map_aaa<double>(0.01, ph::vec3{0, 1, 0});
        // The true offset and the true rotation have to be in the context first, because the
        // secondary's position pb is derived from them, and the rays in turn from pb.
        ph::set_stereo_offset(sec.kg[f], {6.5, 0, 0});
        s.sb(1, g, f).transformieren_absolut(ph::igl3{rb, a.pos});
        const ph::vec3 pb = ph::stereo_secondary_position({&prim, g, f}, {&sec, g, f});
        for (int p = 0; p < kPoints; ++p)
          sec.u_orig_insert(g, f, p,
                            umath::unit(umath::trans(rb) * (stage_fixture::point(p) - pb)));
        // Takes the answer away again: the pose goes back to identity and the offset becomes the
        // prescribed one. Only the rays still hold the true geometry, so a context made with 3.25
        // has rays that fit 6.5.
        s.sb(1, g, f).transformieren_absolut(ph::igl3::identity());
        ph::set_stereo_offset(sec.kg[f], {prescribed, 0, 0});
      }
    }
  }
  ph::pg_transform_restriction& restriction(int g = 0) {
    return s.c.point_groups().pg_entries[g].pgi.restriction;
  }
  stage_fixture s;
};

TEST(ContextStereo, ZoomPolicyOfTheOneGroupPath) {
  struct Row {
    const char* name;
    int i_cpg, i_pg;
    bool focal;
    int want;
  };
  const Row rows[] = {
      {"camera point group, focal on", 1, 1, true, ph::szp_separate},
      {"other group", 1, 0, true, ph::szp_ignore},
      {"focal off", 1, 1, false, ph::szp_ignore},
      {"no camera point group, group 0", -1, 0, true, ph::szp_separate},
      {"no camera point group, group 1", -1, 1, true, ph::szp_ignore},
  };
  for (const Row& r : rows) {
    stage_fixture s({kPrimary, kSecondary}, {{4}, {4}}, r.i_cpg);
    ph::kgs_entry& e = s.c.cameras().kgs_entries[1];
    e.focal_enabled = r.focal;
    // The entry asks for separate zoom in each row, so szp_ignore can only come from the choice of
    // group or from the focal switch.
    e.stereo_zoom_policy = ph::szp_separate;
    EXPECT_EQ(s.c.stereo_zoom_policy(1, r.i_pg), r.want) << r.name;
  }
  stage_fixture s({kPrimary, kSecondary}, {{4}}, 0);
  // Camera 7 does not exist. For the camera point group its entry is looked up, which throws; for
  // another group the answer is settled without the entry, so the bad index has no effect.
  EXPECT_THROW(s.c.stereo_zoom_policy(7, 0), std::out_of_range);
  EXPECT_EQ(s.c.stereo_zoom_policy(7, 1), ph::szp_ignore);
}

TEST(ContextStereo, WithoutSecondariesOnlyTheBannerAndTheFinetuning) {
  struct Row {
    const char* name;
    bool several;
  };
  for (const Row& r : {Row{"one group", false}, Row{"several groups", true}}) {
    stage_fixture s({{}}, {{8, 8}, {8, 8}});
    if (r.several) {
      s.c.calc_secondary_kgs_npg();
    } else {
      s.c.calc_secondary_kgs_1pg(0);
    }
    const std::string title =
        r.several ? "calc_secondary_kgs_npg(int i_pg)" : "calc_secondary_kgs_1pg(int i_pg)";
    EXPECT_NE(s.log_text().find("* " + title), std::string::npos) << r.name;
    // The banner goes to the log even with nothing to do, but the messages about point groups must
    // not appear when there is no secondary to derive.
    EXPECT_EQ(s.logger.text().find("Point group"), std::string::npos) << r.name;
    EXPECT_EQ(s.logger.text().find("All point groups"), std::string::npos) << r.name;
  }
}

// A mirrored offset fails naming the secondary and the group, for the job's reason; a scale
// found leaves the place as the stage set it.
TEST(ContextStereo, OneGroupScaleFromTheOffset) {
  using stage = ph_context::calc_stage;
  struct Row {
    const char* name;
    double prescribed;
    const char* thrown;
  };
  const ph::negative_scale_detected negative;
  // The scale is the prescribed offset over the realised one: 3.25 / 6.5 = 0.5 halves the scene,
  // while -6.5 / 6.5 = -1 is negative and no scale can mirror a scene.
  const Row rows[] = {
      {"half the realised offset", 3.25, ""},
      {"mirrored offset", -6.5, negative.what()},
  };
  for (const Row& r : rows) {
    stereo_context t(r.prescribed);
    ASSERT_TRUE(t.restriction().scaling_enabled) << r.name;
    // Set by hand because the test enters below the driver. The camera starts as -1, so the 1
    // expected after a failure has to come from the calculation itself.
    t.s.c.set_place({stage::secondary_stereo, 0, -1});
    EXPECT_EQ(thrown_text([&] { t.s.c.calc_secondary_kgs_1pg(0); }), r.thrown) << r.name;
    const ph_context::calc_place at = t.s.c.place();
    EXPECT_EQ(at.stage, stage::secondary_stereo) << r.name;
    EXPECT_EQ(at.i_pg, 0) << r.name;
    EXPECT_EQ(at.i_kgs, *r.thrown != '\0' ? 1 : -1) << r.name;
    if (*r.thrown != '\0') continue;
    // The offset has now fixed the scale, so it must no longer be open to later adjustment.
    EXPECT_FALSE(t.restriction().scaling_enabled) << r.name;
    EXPECT_FALSE(t.restriction().scaling_encouraged) << r.name;
    ph_kgsequenz& sec = t.s.c.get_kgs(1);
    for (int f = 0; f < kFrames; ++f) {
      // The prescribed offset is kept to the last bit; it is the poses that are scaled until the
      // distance between the cameras fits it, which the tolerance below allows for.
      EXPECT_EQ(sec.kg[f].iocular, r.prescribed) << r.name << ", frame " << f;
      EXPECT_EQ(t.s.sb(1, 0, f).status, ph::CALCULATED) << r.name << ", frame " << f;
      const ph::vec3 o = ph::stereo_offset(t.s.sb(0, 0, f), t.s.sb(1, 0, f));
      EXPECT_NEAR(o[0], r.prescribed, 1e-3) << r.name << ", frame " << f;
    }
  }
  EXPECT_STREQ(negative.what(),
               "Couldn't calculate scaling for point group.\nPlease check, if left and right "
               "camera need to be exchanged and if the sign of interocular is correct.");
}

// Over several groups, all of them scalable, the offset fixes the camera point group's scale
// first: a mirrored offset fails naming the secondary and that group.
TEST(ContextStereo, SeveralGroupsAMirroredScaleNamesTheGroup) {
  using stage = ph_context::calc_stage;
  const ph::negative_scale_detected negative;
  stereo_context t(-6.5, 2);
  ASSERT_TRUE(t.restriction(0).scaling_enabled);
  ASSERT_TRUE(t.restriction(1).scaling_enabled);
  // The group starts as -1 here, unlike in the one-group test, so the 0 expected below shows that
  // the calculation names the group as well as the camera.
  t.s.c.set_place({stage::secondary_stereo, -1, -1});
  EXPECT_EQ(thrown_text([&] { t.s.c.calc_secondary_kgs_npg(); }), negative.what());
  const ph_context::calc_place at = t.s.c.place();
  EXPECT_EQ(at.stage, stage::secondary_stereo);
  EXPECT_EQ(at.i_pg, 0);
  EXPECT_EQ(at.i_kgs, 1);
}

TEST(ContextStereo, OneGroupFixedScalePlacesAndRefines) {
  stereo_context t(6.5);
  // The prescribed 6.5 is also the offset the rays were made for, so the pair fits at scale 1 and
  // the scale can stay locked.
  t.restriction().scaling_enabled = false;
  t.s.c.calc_secondary_kgs_1pg(0);
  for (int f = 0; f < kFrames; ++f) {
    EXPECT_EQ(t.s.sb(1, 0, f).status, ph::CALCULATED) << "frame " << f;
    const ph::vec3 o = ph::stereo_offset(t.s.sb(0, 0, f), t.s.sb(1, 0, f));
    EXPECT_NEAR(o[0], 6.5, 1e-3) << "frame " << f;
  }
  EXPECT_NE(t.s.logger.text().find("calculating secondary stereo sequence..."), std::string::npos);
}

TEST(ContextStereo, FinalStereoFinetuningPasses) {
  struct Row {
    const char* name;
    // p is the number of passes that are made in any case, m the limit up to which they go on
    // while there is progress. With p 2 and m 4 a progressing run makes 4 passes; with p 5 and m
    // 100 a counter of 5 stops it after 5. Where m is below p, p wins: 3 passes are made although
    // the total shown is 2.
    int p, m;
    int counter;  // the object's no-progress counter, which a rig at rest keeps
    bool empty;
    int passes;
    std::string total;  // the pass-total field at the end
  };
  const Row rows[] = {
      {"P 5, M 100, counter 5", 5, 100, 5, false, 5, "5"},
      {"P 2, M 4, progressing", 2, 4, 0, false, 4, "4"},
      {"P 0, M 3", 0, 3, 0, false, 3, "3"},
      {"M not above P", 3, 2, 0, false, 3, "2"},
      {"no pairs", 5, 100, 0, true, 0, ""},
  };
  for (const Row& r : rows) {
    stage_fixture s({kPrimary, kSecondary}, {{kPoints, kPoints}});
    s.place(0, 0, true);
    s.place(1, 0, true);
    for (int k = 0; k < 2; ++k)
      for (int f = 0; f < kFrames; ++f)
        s.c.get_kgs(k).sbs[0].set_defd(static_cast<unsigned long>(f), true);
    s.c.settings().num_ft_final_stereo = r.p;
    s.c.settings().num_ft_final_max = r.m;
    ph::pg_entry& e = s.c.point_groups().pg_entries[0];
    std::vector<ph::stereo_pair_entry> pairs;
    if (!r.empty) pairs.push_back({&s.c.get_kgs(0), &s.c.get_kgs(1), 0, false, ph::srp_none,
                                   ph::szp_ignore, nullptr});
    finetuning_fcp_stereo ft(s.logger, s.log, 0, e.pg, e.pgi, pairs);
    // Preset because the passes on this resting rig do not change it, which lets a row choose
    // between a stalled and a progressing run.
    ft.num_no_progress = r.counter;
    const int i_msg = s.logger.new_msg(ph::msg_type_enum{0});
    s.c.apply_final_finetuning_stereo(ft, i_msg);
    const std::string log = s.log_text();
    int passes = 0;
    // Each pass writes its own banner to the log, so counting the banners counts the passes
    // without asking the object.
    for (std::size_t at = log.find("* finetuning_fcp_stereo::iter()"); at != std::string::npos;
         at = log.find("* finetuning_fcp_stereo::iter()", at + 1))
      ++passes;
    EXPECT_EQ(passes, r.passes) << r.name;
    EXPECT_EQ(log.find("* apply_final_finetuning_stereo") != std::string::npos, !r.empty)
        << r.name;
    // A run with pairs switches the scaling off; without pairs the function returns before it
    // touches the restriction.
    EXPECT_EQ(e.pgi.restriction.scaling_enabled, r.empty) << r.name;
    if (r.empty) {
      EXPECT_EQ(s.logger.text(), "") << r.name;
      continue;
    }
    const std::string text = s.logger.text();
    const std::string want = "stereo-finetuning... [pass " + std::to_string(r.passes) + "/" +
                             r.total + ", improvement in %:  ";
    // The text begins with the final pass, so a pass has to overwrite the message of the one
    // before instead of adding to it. For p 3 and m 2 it starts with "stereo-finetuning... [pass
    // 3/2".
    EXPECT_EQ(text.substr(0, want.size()), want) << r.name;
    EXPECT_EQ(text.substr(text.size() - 2), "]\n") << r.name;
  }
}

}  // namespace
