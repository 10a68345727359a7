// The finetuning of the whole state on small placed scenes: how many passes run, what stays
// linked, which freedoms the groups keep, and the synchronisation statistic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/constraints/pos/pntc2_pos_path.h"
#include "core/context/tests/stage_fixture.h"

namespace ph_context_finetune_all_test {

using cams = std::vector<stage_camera>;
using groups = std::vector<stage_group>;

const stage_camera kMono{};
const stage_camera kStereoPrimary{ph::pcon_none, ph::rcon_none, ph::MODE_PRIMARY};
const stage_camera kStereoSecondary{ph::pcon_none, ph::rcon_none, ph::MODE_SECONDARY, 0};
const stage_camera kSyncPrimary{ph::pcon_none, ph::rcon_none, ph::MODE_OFF, -1, ph::MODE_PRIMARY};

constexpr int kFrames = 12;
const std::string kLine = " [pass %i/%i, termination %i], change: %f % ";

// Camera k placed in group g (points too), every frame CALCULATED and defined, the points
// triangulated from the frames, every frame unlinked again. `shake` moves frame f of camera k
// by shake * (f % 3 - 1, f % 2, 0) first, so the points no longer meet every ray.
void solve_placed(stage_fixture& s, int k, int g, double shake = 0) {
  s.place(k, g, true);
  for (int f = 0; f < kFrames; ++f) {
    ph_sbuendel& b = s.sb(k, g, f);
    b.status = ph::CALCULATED;
    b.translatieren(ph::vec3{shake * (f % 3 - 1), shake * (f % 2), 0});
  }
  s.c.define_frames_by_status(k, g, ph::CALCULATED);
  s.c.link_all_frames(g);
  ph::pg_entry& pe = s.c.point_groups().pg_entries[g];
  pe.pgi.update_points(pe.pg, 2, false, 1e-6);
  s.c.unlink_all_frames(g);
}

// The sum over every camera's calculated frames of group g of the squared distances of the
// group's finite points from their rays.
double deviation(stage_fixture& s, int g) {
  const ph_pgruppe& pg = s.c.point_groups().pg_entries[g].pg;
  double d = 0;
  for (const int k : s.c.layout().kgs_all) {
    const ph_sbsequenz& sbs = s.c.get_kgs(k).sbs.at(g);
    for (const auto& [defd, b] : sbs.entries) {
      if (!defd || b.status != ph::CALCULATED) continue;
      for (const auto& [i, pt] : pg.points.map()) {
        const ph_strahl_eintrag* ray = b.rays.find(i);
        if (ray != nullptr && !pt.inf) d += ph::dev(ray->trf.dir, b.pos, pt.p_trf, true);
      }
    }
  }
  return d;
}

bool any_linked(stage_fixture& s, int g) {
  for (const int k : s.c.layout().kgs_all)
    for (const auto& [defd, b] : s.c.get_kgs(k).sbs.at(g).entries)
      if (b.linked_to_pg) return true;
  return false;
}

// A path-locked position that leaves the given spaces free; `fail` makes the first question
// for its rotations throw.
class fake_path_constraint : public pntc2::pos_constraint_path_base {
 public:
  const char* classname() const override { return "fake_path_constraint"; }
  pntc2::pos_constraint_base* clone() const override { return new fake_path_constraint(*this); }
  pntc2::symm::p_space get_p_space() const override { return p; }
  pntc2::symm::pa_space get_pa_space() const override {
    if (fail && asked++ == 0) throw std::runtime_error("no rotations yet");
    return pa;
  }
  pntc2::symm::t_space get_t_space() const override { return t; }
  pntc2::vec3 proj(const pntc2::vec3& x, int) const override { return x; }
  double dist(const pntc2::pos_path&) const override { return 0; }
  double dist(const pntc2::pos_path&, int) const override { return 0; }
  double ds_dev_p2c(const pntc2::pos_path&, const pntc2::vec3&) const override { return 0; }
  double dds_dev_p2c(const pntc2::pos_path&, const pntc2::vec3&) const override { return 0; }
  pntc2::vec3 dw_dev_p2c(const pntc2::pos_path&, const pntc2::vec3&) const override { return {}; }
  pntc2::mat3 ddw_dev_p2c(const pntc2::pos_path&, const pntc2::vec3&) const override { return {}; }
  pntc2::vec3 dx_dev_p2c(const pntc2::pos_path&) const override { return {}; }
  pntc2::mat3 ddx_dev_p2c(const pntc2::pos_path&) const override { return {}; }
  bool opt(pntc2::pos_path&) override { return true; }
  bool iter_newton(const pntc2::vec3&, const pntc2::mat3&, const pntc2::vec3&, pntc2::vec3&,
                   int) const override {
    return false;
  }
  bool iter_newton_l_mannigfaltigkeit(double, double, double&) const override { return false; }
  bool iter_newton_w_mannigfaltigkeit(const pntc2::mat3&, const pntc2::vec3&,
                                      pntc2::vec3&) const override {
    return false;
  }
  bool iter_newton_x_mannigfaltigkeit(const pntc2::mat3&, const pntc2::vec3&,
                                      pntc2::vec3&) const override {
    return false;
  }
  bool is_scale_fixing() const override { return false; }
  bool is_scale_decoupled() const override { return false; }
  void set_num_frames(int) override {}
  int num_frames() const override { return 0; }
  void insert_position(int, const pntc2::vec3&) override {}
  pntc2::vec3 get_position(int) const override { return {}; }
  void update_is_constant() override {}
  tb::table table_entries() const override { return {}; }
  tb::table table_samples() const override { return {}; }

  pntc2::symm::p_space p;
  pntc2::symm::pa_space pa;
  pntc2::symm::t_space t{3};
  bool fail = false;
  mutable int asked = 0;
};

int to_int(const std::string& field) {
  return field.empty() || field == "?" ? -1 : std::stoi(field);
}

// The first phase runs exactly N passes; the continuation counts on from N + 1 while the
// engine progresses, up to M. Every frame ends unlinked and the deviation does not rise.
TEST(ContextFinetuningAll, PassesAndTheirFields) {
  struct Row {
    const char* name;
    int n, m;
    int pass_min, pass_max;  // the group's last pass field (-1: never set)
    std::string total;       // the group's pass-total field
  };
  const Row rows[] = {
      {"no passes at all", 0, 0, -1, -1, "0"},
      {"N = 0: the continuation alone", 0, 6, 1, 6, "6"},
      {"M below N: exactly N", 3, 1, 3, 3, "1"},
      {"M equal to N: exactly N", 2, 2, 2, 2, "2"},
      {"the continuation counts on from N + 1", 2, 40, 3, 40, "40"},
  };
  for (const Row& r : rows) {
    stage_fixture s({kMono}, {{12, 12}}, 0, kFrames);
    solve_placed(s, 0, 0, 0.02);
    s.c.settings().num_ft_final = r.n;
    s.c.settings().num_ft_final_max = r.m;
    const double before = deviation(s, 0);
    s.c.apply_finetuning();
    const int pass = to_int(s.logger.field(kLine, 1));
    EXPECT_GE(pass, r.pass_min) << r.name;
    EXPECT_LE(pass, r.pass_max) << r.name;
    // An active group gets M as its total; a group stopped in the first phase keeps N.
    if (r.m > r.n && pass > r.n) {
      EXPECT_EQ(s.logger.field(kLine, 2), r.total) << r.name;
    }
    EXPECT_FALSE(any_linked(s, 0)) << r.name;
    EXPECT_LE(deviation(s, 0), before * (1 + 1e-12)) << r.name;
    if (r.n + r.m > 0) {
      EXPECT_LT(deviation(s, 0), 0.5 * before) << r.name;
    }
    EXPECT_TRUE(s.logger.has(" ...done")) << r.name;
  }
}

// Only the calculated frames are linked and reported; a stereo secondary's are reported only.
TEST(ContextFinetuningAll, WhichFramesAreTaken) {
  struct Row {
    const char* name;
    cams c;
    std::vector<int> statuses;  // of frames 0, 1, ... of camera 0; the rest CALCULATED
    int reported;
  };
  const Row rows[] = {
      {"every frame calculated", {kMono}, {}, kFrames},
      {"three-point, interpolated and extrapolated frames left out",
       {kMono},
       {ph::THREE_POINT, ph::INTERPOLATED, ph::EXTRAPOLATED},
       kFrames - 3},
      {"a stereo pair: the primary's and the secondary's frames",
       {kStereoPrimary, kStereoSecondary},
       {},
       2 * kFrames},
  };
  for (const Row& r : rows) {
    stage_fixture s(r.c, {{12, 12}}, 0, kFrames);
    for (int k = 0; k < static_cast<int>(r.c.size()); ++k) solve_placed(s, k, 0);
    for (std::size_t f = 0; f < r.statuses.size(); ++f)
      s.sb(0, 0, static_cast<int>(f)).status = r.statuses[f];
    s.c.settings().num_ft_final = s.c.settings().num_ft_final_max = 0;
    s.logger.n_sb = 0;
    s.c.apply_finetuning();
    EXPECT_EQ(s.logger.n_sb, r.reported) << r.name;
    EXPECT_FALSE(any_linked(s, 0)) << r.name;
  }
}

// The freedoms the point groups keep after the driver, by the kind of project.
TEST(ContextFinetuningAll, FreedomsKeptByTheGroups) {
  using restriction = ph::pg_transform_restriction;
  auto six = [](const restriction& r) {
    return std::vector<bool>{r.scaling_enabled,     r.scaling_encouraged,
                             r.rotation_enabled,    r.rotation_encouraged,
                             r.translation_enabled, r.translation_encouraged};
  };
  const std::vector<bool> none(6, false);
  struct Row {
    const char* name;
    cams c;
    groups g;
    int i_cpg;
    std::function<void(stage_fixture&)> check;
    std::string text;  // of what the driver throws
  };
  const Row rows[] = {
      {"a stereo pair: nothing stays free",
       {kStereoPrimary, kStereoSecondary},
       {{12, 12}},
       0,
       [&](stage_fixture& s) {
         EXPECT_EQ(six(s.c.point_groups().pg_entries[0].pgi.restriction), none);
       },
       ""},
      {"a synchronised primary: no group scales",
       {kSyncPrimary},
       {{12, 12}, {12, 12}},
       0,
       [](stage_fixture& s) {
         for (const ph::pg_entry& e : s.c.point_groups().pg_entries) {
           EXPECT_FALSE(e.pgi.restriction.scaling_enabled);
           EXPECT_FALSE(e.pgi.restriction.scaling_encouraged);
         }
       },
       ""},
      {"a synchronised primary without camera point group",
       {kSyncPrimary},
       {{12, 12}},
       -1,
       nullptr,
       std::out_of_range("").what()},
      {"a mocap group with six fixed records holds itself and the camera point group",
       {kMono},
       {{12, 12}, {6, 0, 6, true}},
       0,
       [&](stage_fixture& s) {
         EXPECT_EQ(six(s.c.point_groups().pg_entries[0].pgi.restriction), none);
         EXPECT_EQ(six(s.c.point_groups().pg_entries[1].pgi.restriction), none);
       },
       ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    stage_fixture s(r.c, r.g, r.i_cpg, kFrames);
    for (int g = 0; g < static_cast<int>(r.g.size()); ++g) {
      if (r.g[g].mocap) continue;
      for (int k = 0; k < static_cast<int>(r.c.size()); ++k) solve_placed(s, k, g);
    }
    s.c.settings().num_ft_final = s.c.settings().num_ft_final_max = 0;
    std::string thrown;
    try {
      s.c.apply_finetuning();
    } catch (const std::out_of_range&) {
      thrown = std::out_of_range("").what();
    }
    EXPECT_EQ(thrown, r.text);
    if (r.check) r.check(s);
  }
}

// A path-locked camera narrows the camera point group's spaces by its own and fixes the
// group's pivot and axis by its first free rotation (the scene constraints then close what is
// not entirely free); a camera whose spaces cannot be taken at first is passed over and the
// driver goes on.
TEST(ContextFinetuningAll, PathLockedCamerasNarrowTheCameraGroup) {
  using namespace pntc2::symm;
  const ph::vec3 pivot{1, 2, 3}, axis{0, 1, 0};
  struct Row {
    const char* name;
    p_dependency_enum p;
    bool free;  // rotation about the axis through the pivot and translation along it
    bool fail;
    int scaling;  // enabled afterwards (-1: not looked at)
    int fixed;    // pivot and axis fixed (-1: not looked at)
  };
  const Row rows[] = {
      {"turns about an axis, moves along it, scales", p_dependency_enum::radial, true, false, true,
       true},
      {"nothing free", p_dependency_enum::empty, false, false, false, false},
      {"the camera's spaces cannot be taken", p_dependency_enum::radial, true, true, -1, -1},
  };
  for (const Row& r : rows) {
    stage_fixture s({kMono}, {{12, 12}}, 0, kFrames);
    solve_placed(s, 0, 0);
    auto* pc = new fake_path_constraint;
    pc->p = p_space(subspace(3), r.p);
    if (r.free) {
      pc->pa.components = {
          pa_component(subspace::line(pivot, axis), pa_dependency_enum::line_axial)};
      pc->t = t_space(subspace::line(ph::vec3{}, axis));
    } else {
      pc->pa = rot::make_pa_space_empty();
      pc->t = t_space(-1);
    }
    pc->fail = r.fail;
    s.c.cameras().kgs_entries[0].ci.pos_constraint.reset(pc);
    s.c.settings().num_ft_final = s.c.settings().num_ft_final_max = 0;
    EXPECT_NO_THROW(s.c.apply_finetuning()) << r.name;
    EXPECT_TRUE(s.logger.has(" ...done")) << r.name;
    if (r.fail) continue;
    const ph::pginfo& g = s.c.point_groups().pg_entries[0].pgi;
    const ph::pg_transform_restriction& x = g.restriction;
    EXPECT_EQ(x.scaling_enabled, r.scaling == 1) << r.name;
    EXPECT_EQ(x.pivot_fixed && x.axis_fixed, r.fixed == 1) << r.name;
    EXPECT_EQ(x.pivot_recommended && x.axis_recommended, r.fixed == 1) << r.name;
    if (!r.free) {
      EXPECT_FALSE(x.rotation_enabled || x.translation_enabled) << r.name;
    }
    if (r.fixed == 1) {
      EXPECT_EQ(x.pivot, pivot) << r.name;
      EXPECT_EQ(x.axis, axis) << r.name;
      EXPECT_EQ(g.t_space.dim, 1) << r.name;
      ASSERT_FALSE(g.pa_space.components.empty()) << r.name;
      EXPECT_EQ(g.pa_space.components[0].dependency, pa_dependency_enum::line_axial) << r.name;
    }
  }
}

// The statistic is 0 when every camera relates a group to the camera point group by one
// rigid motion per frame, and measures the spread otherwise.
TEST(ContextFinetuningAll, SynchronisationStatistic) {
  struct Row {
    const char* name;
    double turn;  // of camera 1's bundles in group 1 about y, radians
    double shift;
    bool zero;
  };
  const Row rows[] = {
      {"one rigid relation", 0, 0, true},
      {"camera 1 shifted in group 1", 0, 0.5, false},
      {"camera 1 turned in group 1", 0.2, 0, false},
  };
  for (const Row& r : rows) {
    stage_fixture s({kMono, kMono}, {{12, 12}, {12, 12}}, 0, kFrames);
    for (int g = 0; g < 2; ++g)
      for (int k = 0; k < 2; ++k) solve_placed(s, k, g);
    const ph::igl3 rigid{umath::so3_map_so3alg(ph::vec3{0.1, 0.3, -0.2}), ph::vec3{1, 2, 3}};
    for (int k = 0; k < 2; ++k)
      for (int f = 0; f < kFrames; ++f) {
        s.sb(k, 1, f).transformieren(rigid);
        if (k == 1) {
          s.sb(k, 1, f).rotieren(umath::so3_map_so3alg(ph::vec3{0, r.turn, 0}));
          s.sb(k, 1, f).translatieren(ph::vec3{r.shift, 0, 0});
        }
      }
    const umath::vek2d x = s.c.debug_syncrel();
    if (r.zero) {
      EXPECT_NEAR(x[0], 0, 1e-12) << r.name;
      EXPECT_NEAR(x[1], 0, 1e-12) << r.name;
    } else {
      EXPECT_GT(x[0] + x[1], 1e-4) << r.name;
      EXPECT_EQ(x[0] > 1e-9, r.turn != 0) << r.name;
    }
  }
  stage_fixture none({kMono}, {{12, 12}}, -1, kFrames);
  const umath::vek2d x = none.c.debug_syncrel();
  EXPECT_EQ(x[0], 0);
  EXPECT_EQ(x[1], 0);
}

// Under DEBUG_PH4_MIR_KIV the driver writes the statistic as its last line.
TEST(ContextFinetuningAll, SyncrelLineUnderTheDebugSwitch) {
  for (const bool on : {false, true}) {
    stage_fixture s({kMono}, {{12, 12}}, 0, kFrames);
    solve_placed(s, 0, 0);
    s.c.settings().num_ft_final = s.c.settings().num_ft_final_max = 0;
    if (on) setenv("DEBUG_PH4_MIR_KIV", "1", 1);
    testing::internal::CaptureStdout();
    s.c.apply_finetuning();
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("DEBUG_PH4_MIR_KIV");
    EXPECT_EQ(out.find("debug::syncrel nach finetuning:") != std::string::npos, on) << out;
    if (on) {
      EXPECT_EQ(out.back(), '\n');
    }
  }
}

// A stereo pass reaches a callee not built yet: its error leaves the driver instead of being
// counted as a failed pass.
TEST(ContextFinetuningAll, StereoPassesPlaceTheSecondary) {
  stage_fixture s({kStereoPrimary, kStereoSecondary}, {{12, 12}}, 0, kFrames);
  for (int k = 0; k < 2; ++k) solve_placed(s, k, 0);
  s.c.settings().num_ft_final = s.c.settings().num_ft_final_max = 1;
  EXPECT_EQ(thrown_text([&] { s.c.apply_finetuning(); }), "");
  for (int k = 0; k < 2; ++k)
    for (int f = 0; f < kFrames; ++f)
      EXPECT_EQ(s.sb(k, 0, f).status, ph::CALCULATED) << "camera " << k << ", frame " << f;
}

}  // namespace
