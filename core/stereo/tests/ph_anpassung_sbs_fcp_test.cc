#include "core/stereo/ph_anpassung_sbs_fcp.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/adjust/tests/max_diff.h"
#include "core/rootframes/ph_equiclass_scan.h"
#include "core/stereo/tests/pan_scene.h"
#include "numerics/num_random.h"

namespace ph_anpassung_sbs_fcp_test {

constexpr double kTight = 1e-9;

// Every frame's solved rotation relative to frame 0's agrees with the truth.
double worst_relative_rotation(const ph::anpassung_sbs_fcp& a, const PanScene& sc) {
  const auto& e = a.kgs.sbs[0].entries;
  double worst = 0;
  for (std::size_t f = 0; f < e.size(); ++f)
    worst = std::max(worst, max_diff(umath::trans(e[0].second.orn) * e[f].second.orn,
                                     sc.relative(0, static_cast<int>(f))));
  return worst;
}

int count_of(const std::string& text, const std::string& word) {
  int n = 0;
  for (auto p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) ++n;
  return n;
}

TEST(AnpassungSbsFcp, NoiseFreePanGivesEveryRotationRelativeToTheStart) {
  struct Row {
    const char* name;
    int frames, points, width, shift, n_ft;
  };
  const Row rows[] = {
      {"one class", 10, 20, 20, 0, 2},
      {"sliding window", 14, 40, 14, 2, 3},
      {"no finetuning", 14, 40, 14, 2, 0},
  };
  for (const Row& r : rows) {
    PanScene sc(r.frames, r.points, r.width, r.shift);
    sc.kgs.sbs[0].entries[3].second.status = ph::CALCULATED;  // stale, from an earlier run
    const ph::logstream none;
    ph::anpassung_sbs_fcp a(r.n_ft, none);
    a.init(sc.kgs, 0, sc.pgi);
    ASSERT_TRUE(a.opt()) << r.name;
    for (const auto& [d, e] : a.kgs.sbs[0].entries) {
      EXPECT_TRUE(d) << r.name;
      EXPECT_EQ(e.status, ph::CALCULATED) << r.name;
    }
    EXPECT_LT(worst_relative_rotation(a, sc), kTight) << r.name;
    // The start frame keeps its orientation (up to the finetuning of a converged fit).
    int identities = 0;
    for (const auto& [d, e] : a.kgs.sbs[0].entries)
      identities += max_diff(e.orn, ph::mat3::identity()) < kTight ? 1 : 0;
    EXPECT_EQ(identities, 1) << r.name;
  }
}

TEST(AnpassungSbsFcp, WithoutWeightedRaysThereIsNoStart) {
  struct Row {
    const char* name;
    int frames;
    bool zero_weights;
  };
  const Row rows[] = {{"no frames", 0, false}, {"no weighted ray", 4, true}};
  for (const Row& r : rows) {
    PanScene sc(r.frames, 6, 6, 0);
    for (int f = 0; f < r.frames; ++f) {
      sc.sb(f).status = ph::CALCULATED;
      if (r.zero_weights)
        for (int i = 0; i < 6; ++i) sc.sb(f).w_stat_orig(i, 0);
    }
    const ph::logstream none;
    ph::anpassung_sbs_fcp a(2, none);
    a.init(sc.kgs, 0, sc.pgi);
    EXPECT_FALSE(a.opt()) << r.name;
    EXPECT_TRUE(a.kgs.sbs[0].defined.empty()) << r.name;
    for (const auto& [d, e] : a.kgs.sbs[0].entries) EXPECT_EQ(e.status, ph::UNDEFINED) << r.name;
    EXPECT_TRUE(a.pg_hedgehog.points.empty()) << r.name;
  }
  const ph::logstream none;
  ph::anpassung_sbs_fcp a(2, none);
  PanScene sc(2, 4, 4, 0);
  a.init(sc.kgs, 0, sc.pgi);
  a.i_pg = 1;
  EXPECT_THROW(a.opt(), std::out_of_range);
}

// Two groups of frames that share no point: both classes score 3, the smaller key starts and
// the other is never reached.
TEST(AnpassungSbsFcp, EqualScoresTakeTheSmallerKey) {
  PanScene sc(6, 16, 0, 0);
  for (int f = 0; f < 6; ++f)
    for (int i = f < 3 ? 0 : 10; i < (f < 3 ? 6 : 16); ++i) sc.see(f, i);
  ph::frame_index_classes q;
  ph::scan(q, sc.kgs, 0);
  ASSERT_EQ(q.size(), 2u);
  const std::set<int>& first = q.begin()->second.members;

  const ph::logstream none;
  ph::anpassung_sbs_fcp a(1, none);
  a.init(sc.kgs, 0, sc.pgi);
  ASSERT_TRUE(a.opt());
  std::set<int> defined;
  for (const unsigned long f : a.kgs.sbs[0].defined) defined.insert(static_cast<int>(f));
  EXPECT_EQ(defined, first);
  const int f0 = *first.begin();
  EXPECT_LT(max_diff(a.kgs.sbs[0].entries[f0].second.orn, ph::mat3::identity()), kTight);
}

// Class A (frames 0-3, points 0-7) starts: it reaches A, B and C. C (frame 6, points 0-6)
// shares seven points and joins; B (frames 4-5, points 7 and 20-25) shares one and never
// does. A fit that fails (frame 4 forced into a class of its own) is FAILED and still counts
// in the weights of apply.
TEST(AnpassungSbsFcp, OneSharedPointNeverInsertsAndFailedFitsStillCount) {
  PanScene sc(7, 26, 0, 0);
  auto see = [&](int f, int from, int to) {
    for (int i = from; i < to; ++i) sc.see(f, i);
  };
  for (int f = 0; f < 4; ++f) see(f, 0, 8);
  for (int f = 4; f < 6; ++f) {
    see(f, 7, 8);
    see(f, 20, 26);
  }
  see(6, 0, 7);
  const ph::logstream none;
  ph::anpassung_sbs_fcp a(1, none);
  a.init(sc.kgs, 0, sc.pgi);
  ASSERT_TRUE(a.opt());
  const auto& e = a.kgs.sbs[0].entries;
  for (int f : {0, 1, 2, 3, 6}) EXPECT_EQ(e[f].second.status, ph::CALCULATED) << f;
  for (int f : {4, 5}) {
    EXPECT_FALSE(e[f].first) << f;
    EXPECT_EQ(e[f].second.status, ph::UNDEFINED) << f;
    EXPECT_EQ(a.results.count(f), 0u) << f;
  }

  const unsigned long lone = 0x5eed;
  a.qs[lone].members = {4};
  a.insert_class(lone);
  EXPECT_EQ(e[4].second.status, ph::FAILED);
  EXPECT_FALSE(e[4].first);
  EXPECT_TRUE(a.results.at(4).taken);

  ph_kgsequenz target;
  a.apply(target);
  const double w = sc.sb(4).rays.find(20)->w_stat();
  EXPECT_DOUBLE_EQ(a.w_hedgehog.at(20), w);
  EXPECT_DOUBLE_EQ(a.w_hedgehog.at(7), 5 * w);  // frames 0-3 and the failed frame 4
  EXPECT_DOUBLE_EQ(a.w_hedgehog.at(5), 5 * w);
  EXPECT_EQ(a.w_hedgehog.at(21 + 4), w);
}

TEST(AnpassungSbsFcp, ApplyWritesOneFrameOfFixedWeightedDirections) {
  PanScene sc(8, 20, 20, 0);
  sc.kgs.weight = 0.5;
  const ph::logstream none;
  ph::anpassung_sbs_fcp a(2, none);
  a.init(sc.kgs, 0, sc.pgi);
  ASSERT_TRUE(a.opt());
  // A target that held a zooming sequence with rays: none of it may survive or bend rays.
  ph_kgsequenz target = sc.kgs;
  target.set_zoom_all(2.5);
  target.sbs.resize(2);
  a.apply(target);
  ASSERT_EQ(target.sbs.size(), 1u);
  ASSERT_EQ(target.sbs[0].entries.size(), 1u);
  EXPECT_TRUE(target.is_fcp);
  EXPECT_FALSE(target.is_lcnt);
  EXPECT_DOUBLE_EQ(target.weight, 0.5 * 8);
  const ph_sbuendel& h = target.sbs[0].entries[0].second;
  ASSERT_EQ(h.rays.size(), a.pg_hedgehog.points.size());
  for (const auto& [i, p] : a.pg_hedgehog.points) {
    const ph_strahl_eintrag* r = h.rays.find(i);
    ASSERT_NE(r, nullptr) << i;
    EXPECT_TRUE(r->u_orig.fixed) << i;
    EXPECT_DOUBLE_EQ(r->w_stat(), a.w_hedgehog.at(i)) << i;
    EXPECT_DOUBLE_EQ(a.w_hedgehog.at(i), 8 * sc.sb(0).rays.find(i)->w_stat()) << i;
    EXPECT_LT(max_diff(r->trf.dir, umath::unit(ph::vec3(umath::trans(sc.orn[0]) * sc.pts[i]))),
              kTight)
        << i;
    EXPECT_TRUE(target.track[0].presence(i).frames.contains(0)) << i;
  }
  std::ostringstream os;
  a.out_tab_w_hedgehog(os);
  EXPECT_NE(os.str().find("w_hedgehog"), std::string::npos);
  EXPECT_NE(os.str().find("weight"), std::string::npos);
  EXPECT_EQ(count_of(os.str(), "8.00098"), 20) << os.str();

  // A ray whose point has no record is refused.
  a.pgi.init(0, true, 10, 0);
  a.w_hedgehog.clear();
  EXPECT_THROW(a.apply(target), std::out_of_range);
}

TEST(AnpassungSbsFcp, ReportsDoNotChangeTheResult) {
  struct Row {
    int n_ft;
  };
  for (const Row r : {Row{0}, Row{3}}) {
    // One class, so that the start frame does not hang on the copies' class keys.
    PanScene sc(10, 20, 20, 0);
    auto* text = new std::ostringstream;
    ph::logstream log(text);
    const ph::logstream none;
    ph::anpassung_sbs_fcp with(r.n_ft, log), without(r.n_ft, none);
    num::thread_random().seed(11);
    with.init(sc.kgs, 0, sc.pgi);
    ASSERT_TRUE(with.opt());
    num::thread_random().seed(11);
    without.init(sc.kgs, 0, sc.pgi);
    ASSERT_TRUE(without.opt());
    for (std::size_t f = 0; f < sc.orn.size(); ++f)
      EXPECT_EQ(max_diff(with.kgs.sbs[0].entries[f].second.orn,
                         without.kgs.sbs[0].entries[f].second.orn),
                0)
          << r.n_ft << " frame " << f;
    const std::string s = text->str();
    EXPECT_EQ(count_of(s, "anpassung_sbs_fcp::opt()"), 1) << s;
    EXPECT_EQ(count_of(s, "Nach dem Einfuegen:\ndev: "), 1) << s;
    EXPECT_EQ(count_of(s, "Finetuning:\n"), 1) << s;
    EXPECT_EQ(count_of(s, "ft: dev: "), r.n_ft) << s;
    EXPECT_EQ(count_of(s, "\ndev: "), 10) << s;  // 9 inserted frames and the summary
  }
}

}  // namespace
