/*
 * Tests the path from scored frame pairs to a solved root pair. Pair spaces filled by hand show
 * which candidates the hot list takes over, and noise-free RfsScene cameras supply the true
 * relative pose that the solver must reproduce. Further tests cover the depth hint, the lookup of
 * frames by class and a pair that cannot be solved. A hot list needs build or insert_pair first,
 * since these hand it the point group info that the later steps read.
 */
#include "core/rootframes/ph_rfs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#include "core/rootframes/tests/rfs_scene.h"

namespace ph_rfs_test {

constexpr double kExact = 1e-9;  // a relative pose from noise-free rays

double max_diff(const ph::mat3& a, const ph::mat3& b) {
  double m = 0;
  for (int i = 0; i < 9; ++i) m = std::max(m, std::fabs(a.m[i] - b.m[i]));
  return m;
}

ph::rfs_sb_ref_pair cand(const RfsScene& sc, int fa, int fb, int n_fin) {
  return {sc.ref(fa), sc.ref(fb), 4, n_fin, 0};
}

TEST(RfsHotlist, BuildKeepsTheBestClassPairs) {
  RfsScene sc(10, 8);
  struct Row {
    const char* name;
    std::vector<double> first_scores;  // one class pair per score, 8 common rays each
    int max;
    std::vector<double> kept;
  };
  const Row rows[] = {
      {"top three of four", {0.4, 0.9, 0.1, 0.7}, 3, {0.9, 0.7, 0.4}},
      {"no spread is never taken", {1e-13, 0.5}, 3, {0.5}},
      {"equal scores keep the first", {0.5, 0.5}, 3, {0.5}},
  };
  for (const Row& r : rows) {
    ph::rfs_pairspace ps;
    for (std::size_t i = 0; i < r.first_scores.size(); ++i) {
      // insert resets the entry, so it has to come before the candidate is added.
      ps.insert(i, i + 1, 1, 8, 0);
      ps[{i, i + 1}].candidates.emplace(r.first_scores[i],
                                         cand(sc, static_cast<int>(i), static_cast<int>(i) + 1, 8));
    }
    ph::pginfo pgi;
    ph::rfs_hotlist h;
    h.build(ps, r.max, pgi);
    std::vector<double> kept;
    // The map is sorted by falling score, so kept comes out best first. The score is also the key,
    // which is why two pairs scored 0.5 leave one entry.
    for (const auto& [s, e] : h.hot) kept.push_back(s);
    EXPECT_EQ(kept, r.kept) << r.name;
  }
}

TEST(RfsHotlist, PassFourAddsFurtherCandidates) {
  RfsScene sc(6, 8);
  ph::rfs_pairspace ps;
  ps.insert(1, 2, 4, 8, 0);
  ps[{1, 2}].candidates.emplace(0.8, cand(sc, 0, 1, 8));
  ps[{1, 2}].candidates.emplace(0.6, cand(sc, 2, 3, 8));
  ps[{1, 2}].candidates.emplace(0.3, cand(sc, 4, 5, 8));
  ph::pginfo pgi;
  ph::rfs_hotlist h;
  // The single class pair first gives its best candidate, 0.8; the second place goes to its next
  // one, 0.6, and 0.3 is left out.
  h.build(ps, 2, pgi);
  ASSERT_EQ(h.hot.size(), 2u);
  EXPECT_EQ(h.hot.begin()->first, 0.8);
  EXPECT_EQ(std::next(h.hot.begin())->first, 0.6);
}

TEST(RfsHotlist, DepthHint) {
  RfsScene sc(3, 6);
  // Depth is compared in the posed frames, so they are put at their true poses first.
  for (int f = 0; f < 3; ++f) sc.ref(f).sb().transformieren_absolut({sc.orn[f], sc.pos[f]});
  ph::pginfo pgi;
  ph::rfs_hotlist h;
  ph::rfs_pairspace ps;
  // The pair space is empty: this call just makes h point to pgi. The hint fields changed below
  // take effect because h keeps a pointer, so pgi must outlive its use.
  h.build(ps, 3, pgi);
  EXPECT_TRUE(h.hints_ok(sc.ref(0).sb(), sc.ref(1).sb()));  // disabled
  pgi.hint_enabled = true;
  // The deeper of two points is the far one.
  const int deep = sc.pts[0][2] < sc.pts[1][2] ? 0 : 1;
  pgi.hint_i_p_near = 1 - deep;
  pgi.hint_i_p_far = deep;
  EXPECT_TRUE(h.hints_ok(sc.ref(0).sb(), sc.ref(1).sb()));
  std::swap(pgi.hint_i_p_near, pgi.hint_i_p_far);
  EXPECT_FALSE(h.hints_ok(sc.ref(0).sb(), sc.ref(1).sb()));
  // A hint that cannot be checked counts as fulfilled.
  pgi.hint_i_p_far = 99;  // a point without rays
  EXPECT_TRUE(h.hints_ok(sc.ref(0).sb(), sc.ref(1).sb()));
}

TEST(RfsSbArray, FramesByClassAndTheirLookup) {
  RfsScene sc(3, 6);
  ph::frame_classes q;
  for (int f = 0; f < 3; ++f) ph::scan(q, sc.ref(f));
  ASSERT_EQ(q.size(), 1u);
  const std::uint64_t key = q.begin()->first;
  const ph::rfs_sb_array arr(q, false);
  EXPECT_EQ(arr.get_sb(key, 0, 2), sc.ref(2));
  EXPECT_THROW(arr.get_sb(key, 1, 0), std::out_of_range);
  EXPECT_THROW(arr.get_sb(key, 0, 3), std::out_of_range);
  EXPECT_THROW(arr.get_sb(key + 1, 0, 0), std::out_of_range);
  // Zoom sequences are sorted out while the array is built, so the changed flag is tested on new
  // arrays, not on arr.
  sc.kgs.dynamic_zoom = true;
  EXPECT_FALSE(ph::rfs_sb_array(q, false).has_class(key));
  EXPECT_TRUE(ph::rfs_sb_array(q, true).has_class(key));
}

// A noise-free user pair: opt finds the true relative pose, and the same on another thread.
TEST(RfsHotlist, UserPairIsSolvedToTheTruePose) {
  // Each run owns its scene, info and hot list, so the two threads share no test data. Results
  // leave through references because ASSERT_NE needs a function that returns void.
  auto run = [](ph::igl3& pose, std::string& table) {
    RfsScene sc(24, 12);
    ph::pginfo pgi;
    pgi.init(0, false, 12, 12);
    ph::logstream log;
    ph::rfs_hotlist h(log);
    h.insert_pair(sc.ref(3), sc.ref(17), pgi);
    const auto best = h.opt();
    ASSERT_NE(best, h.hot.end());
    pose = best->second.pose;
    std::ostringstream os;
    h.print(os);
    table = os.str();
    // b = frame 17 at the identity: a's orientation is R_17^T R_3.
    const ph::mat3 rel = umath::trans(sc.orn[17]) * sc.orn[3];
    EXPECT_LT(max_diff(pose.m, rel), kExact);
    // Two views fix the translation only up to its length, so the unit direction is compared.
    // Before the turn into frame 17 it is that of 0.3 * (3 - 17) = -4.2 in x and 0.05 * (3 - 17) =
    // -0.7 in y.
    const ph::vec3 t = umath::unit(umath::trans(sc.orn[17]) * (sc.pos[3] - sc.pos[17]));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pose.t[i], t[i], kExact);
    EXPECT_TRUE(best->second.hints_ok);
  };
  ph::igl3 p1, p2;
  std::string t1, t2;
  run(p1, t1);
  std::thread th([&] { run(p2, t2); });
  th.join();
  // Exact equality, without a tolerance: the thread must not influence a single digit.
  EXPECT_EQ(p1.m, p2.m);
  EXPECT_EQ(p1.t, p2.t);
  EXPECT_NE(t1.find("user-defined"), std::string::npos) << t1;
  EXPECT_NE(t1.find("12/12/0"), std::string::npos) << t1;
}

}  // namespace

namespace ph_rfs_test {

TEST(RfsHotlist, FailedPairNeverWins) {
  RfsScene sc(6, 12);
  for (int p = 0; p < 12; ++p) sc.ref(5).sb().w_stat_orig(p, 0);  // nothing in common
  ph::pginfo pgi;
  pgi.init(0, false, 12, 12);
  ph::logstream log;
  ph::rfs_hotlist h(log);
  h.insert_pair(sc.ref(0), sc.ref(5), pgi);
  // insert_pair adds to the list without clearing it, so opt sees the failing pair and the good
  // one together.
  h.insert_pair(sc.ref(1), sc.ref(4), pgi);
  ASSERT_EQ(h.hot.size(), 2u);
  const auto best = h.opt();
  ASSERT_NE(best, h.hot.end());
  EXPECT_EQ(best->second.a, sc.ref(1));
  EXPECT_TRUE(best->second.hints_ok);  // the hint is disabled
  for (const auto& [s, e] : h.hot) {
    if (e.a == sc.ref(1)) continue;
    // An infinite deviation loses against the finite one of a solved pair, and the other results
    // stay at neutral values.
    EXPECT_EQ(e.dev, std::numeric_limits<double>::infinity());
    EXPECT_EQ(e.angle, 0);
    EXPECT_FALSE(e.hints_ok);
    EXPECT_EQ(e.pose.m, ph::mat3::identity());
  }
}

}  // namespace
