#include "core/rootframes/ph_anpassung_sbs_pg_lcnt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/objects/ph_sbs_stat.h"
#include "numerics/umath_error.h"
#include "numerics/umath_rot.h"

namespace ph_anpassung_sbs_pg_lcnt_test {

constexpr double kTight = 1e-9;

double max_diff(const ph::mat3& a, const ph::mat3& b) {
  double m = 0;
  for (int i = 0; i < 9; ++i) m = std::max(m, std::fabs(a.m[i] - b.m[i]));
  return m;
}

// Records the pieces of the progress message and the frames reported.
class ProgressLogger : public ph::logger_ignore {
 public:
  int append_msg(const std::string& t) override { return add(t); }
  int append_msg(int v) override { return add(std::to_string(v)); }
  void set_msg(int id, int v) override { sets.push_back({id, v}); }
  void delete_msg(int id) override { deleted.push_back(id); }
  int add(const std::string& t) {
    pieces.push_back(t);
    return static_cast<int>(pieces.size()) - 1;
  }
  std::vector<std::string> pieces;
  std::vector<std::pair<int, int>> sets;
  std::vector<int> deleted;
};

// A camera on its known path: frame f stands at pos(f), truly turned by orn(f), with its
// bundle at that position and unturned; frame f sees the points of seen[f] (all by default).
// The group holds the points listed as known.
struct PathScene {
  PathScene(int n_frames, int n_points, const std::vector<int>& known,
            std::vector<std::pair<int, int>> seen = {}) {
    kgs.init(1, n_frames, 0, false, true, 0);
    for (int i = 0; i < n_points; ++i)
      pts.push_back({0.6 * (i % 4) - 1.0, 0.4 * (i / 4) - 0.6, -6.0 - 0.5 * (i % 3)});
    for (int f = 0; f < n_frames; ++f) {
      pos.push_back({0.4 * f, 0.1 * f, 0.05 * f});
      orn.push_back(umath::so3_map_so3alg(ph::vec3{0.02 * f, -0.03 * f, 0.01 * f}));
      const auto [a, b] = seen.empty() ? std::pair<int, int>{0, n_points} : seen[f];
      for (int i = a; i < b; ++i) kgs.u_orig_insert(0, f, i, umath::trans(orn[f]) * (pts[i] - pos[f]));
      kgs.sbs[0].entries[f].second.translatieren_absolut(pos[f]);
    }
    pgi.init(0, true, n_points, n_points);
    // Known points as the loader enters exactly surveyed ones: fixed, given, defined.
    for (const int i : known) {
      pg.p_orig_insert(i, pts[i], 1.0, false);
      ph::pinfo& r = pgi.record(i);
      r.pos = pts[i];
      r._fixed = r.pos_given = r.pos_def = true;
    }
  }
  const ph_sbuendel& sb(int f) const { return kgs.sbs[0].entries[f].second; }

  ph_kgsequenz kgs;
  ph_pgruppe pg;
  ph::pginfo pgi;
  std::vector<ph::vec3> pts, pos;
  std::vector<ph::mat3> orn;
};

TEST(AnpassungSbsPgLcntGe2p, ClassesTurnOntoTheKnownPoints) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, int>> seen;
    std::vector<bool> solved;
  };
  const std::vector<std::pair<int, int>> all(6, {0, 12});
  // Frames 4 and 5 see point 0 and points 10, 11, which no solved frame triangulates.
  std::vector<std::pair<int, int>> lone = {{0, 10}, {0, 10}, {0, 10}, {0, 10}, {10, 12}, {10, 12}};
  const Row rows[] = {{"every class", all, std::vector<bool>(6, true)},
                      {"one known point", lone, {1, 1, 1, 1, 0, 0}}};
  for (const Row& r : rows) {
    PathScene sc(6, 12, {0, 1, 2, 3, 4, 5}, r.seen);
    if (r.name == rows[1].name)
      for (int f : {4, 5}) sc.kgs.u_orig_insert(0, f, 0, umath::trans(sc.orn[f]) * (sc.pts[0] - sc.pos[f]));
    ph::logger_ignore lg;
    const ph::logstream none;
    ph::anpassung_sbs_pg_lcnt_ge_2p a(sc.kgs, sc.pg, 0, sc.pgi, lg, none, true);
    a.opt();
    for (int f = 0; f < 6; ++f) {
      EXPECT_EQ(sc.kgs.sbs[0].entries[f].first, r.solved[f]) << r.name << f;
      if (!r.solved[f]) continue;
      EXPECT_EQ(sc.sb(f).status, ph::CALCULATED) << r.name << f;
      EXPECT_LT(max_diff(sc.sb(f).orn, sc.orn[f]), kTight) << r.name << f;
    }
    if (r.name == rows[0].name) {
      EXPECT_EQ(sc.pg.points.size(), 12u) << "triangulated";
    }
  }
}

// One known point seen from two directions: 72 rolls of the first frame, the progress slot
// running 0 .. 71 of 72, and the state of the best roll left in place.
TEST(AnpassungSbsPgLcntGe1p, GeometryScanOfOneKnownPoint) {
  PathScene sc(6, 12, {0});
  ProgressLogger lg;
  const ph::logstream none;
  ph::anpassung_sbs_pg_lcnt_ge_1p a(sc.kgs, sc.pg, 0, sc.pgi, ph::constraint_info(), lg, none);
  ASSERT_TRUE(a.opt());
  EXPECT_EQ(a.p0, 0);
  ASSERT_EQ(lg.pieces.size(), 4u);
  EXPECT_EQ(lg.pieces[0], "\nscanning geometry... ");
  EXPECT_EQ(lg.pieces[3], "72");
  ASSERT_EQ(lg.sets.size(), 72u);
  for (int i = 0; i < 72; ++i) EXPECT_EQ(lg.sets[i], (std::pair<int, int>{1, i})) << i;
  EXPECT_EQ(lg.deleted, (std::vector<int>{0, 1, 2, 3}));
  for (int f = 0; f < 6; ++f) EXPECT_EQ(sc.sb(f).status, ph::CALCULATED) << f;
  // The best of the 72 rolls lies within half a step (pi / 72) of the true one.
  for (int f = 0; f < 6; ++f) EXPECT_LT(max_diff(sc.sb(f).orn, sc.orn[f]), 0.05) << f;
}

TEST(AnpassungSbsPgLcntGe1p, OneDirectionOnlyPointsEveryFrameAtThePoint) {
  // Every frame on the line through p0: no pair sees it from two directions.
  PathScene sc(4, 12, {0});
  for (int f = 0; f < 4; ++f) {
    sc.pos[f] = sc.pts[0] + ph::vec3{0, 0, 5.0 + f};  // exactly one direction
    sc.kgs.sbs[0].entries[f].second.translatieren_absolut(sc.pos[f]);
  }
  ph::logger_ignore lg;
  const ph::logstream none;
  ph::anpassung_sbs_pg_lcnt_ge_1p a(sc.kgs, sc.pg, 0, sc.pgi, ph::constraint_info(), lg, none);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(a.opt());
  const std::string out = testing::internal::GetCapturedStdout();
  int lines = 0;
  for (auto p = out.find("angular constraints to be implemented\n"); p != std::string::npos;
       p = out.find("angular constraints to be implemented\n", p + 1))
    ++lines;
  EXPECT_EQ(lines, 4);
  for (int f = 0; f < 4; ++f) {
    const ph_sbuendel& sb = sc.sb(f);
    EXPECT_EQ(sb.status, ph::INTERPOLATED) << f;
    EXPECT_TRUE(sc.kgs.sbs[0].entries[f].first) << f;
    const ph::vec3 d = umath::unit(ph::vec3(sc.pts[0] - sb.pos));
    const ph::vec3 r = sb.rays.find(0)->trf.dir;
    EXPECT_LT(std::fabs(r * d - 1), kTight) << f;
  }

  PathScene on(4, 12, {0});
  on.kgs.sbs[0].entries[2].second.translatieren_absolut(on.pts[0]);
  ph::anpassung_sbs_pg_lcnt_ge_1p b(on.kgs, on.pg, 0, on.pgi, ph::constraint_info(), lg, none);
  EXPECT_THROW(b.opt(), umath::divnull);
  PathScene empty(4, 12, {});
  ph::anpassung_sbs_pg_lcnt_ge_1p c(empty.kgs, empty.pg, 0, empty.pgi, ph::constraint_info(), lg,
                                    none);
  EXPECT_FALSE(c.opt());
}

}  // namespace
