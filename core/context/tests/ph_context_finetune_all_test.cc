// The finetuning of the whole state on small placed scenes: how many passes run, what stays
// linked, which freedoms the groups keep, and the synchronisation statistic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/context/tests/stage_fixture.h"

namespace {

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
    if (r.m > r.n && pass > r.n) EXPECT_EQ(s.logger.field(kLine, 2), r.total) << r.name;
    EXPECT_FALSE(any_linked(s, 0)) << r.name;
    EXPECT_LE(deviation(s, 0), before * (1 + 1e-12)) << r.name;
    if (r.n + r.m > 0) EXPECT_LT(deviation(s, 0), 0.5 * before) << r.name;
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
    if (on) EXPECT_EQ(out.back(), '\n');
  }
}

}  // namespace
