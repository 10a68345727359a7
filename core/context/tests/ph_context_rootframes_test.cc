/*
 * Checks the search for the two frames that start a point group, stage by stage: the check of a
 * user's pair, the entry of class pairs into the pair space, the survey counts, and the draw of
 * candidates up to the best relative pose. The tests work on a synthetic scene with exact rays, so
 * expected counts and poses follow from its geometry. The stages build on each other: frames are
 * scanned into classes, the classes are ordered by point count, the pair space is filled from that
 * order, and candidates are drawn from it. The draws use the thread's random generator, which has
 * to be seeded before a result can be compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "core/context/ph_context.h"
#include "core/objects/ph_no_rootframes.h"
#include "numerics/num_random.h"

namespace ph_context_rootframes_test {

constexpr double kExact = 1e-9;  // a relative pose from noise-free rays

// One camera of 24 frames on a line, each turned a little, seeing 12 points in every frame.
struct Scene {
  // The generator has a fixed seed, so scenes of the same size hold the same points; three draws
  // of 0.5 would give the point (0, 0, -10). Frame 10 stands at (3, 0.5, 0). A ray is the point
  // relative to the frame's position, turned back by its orientation, so in frame 0, at the origin
  // and unturned, it equals the point itself.
  explicit Scene(int n_frames = 24, int n_points = 12) {
    c.init(1, {0}, 1);
    c.set_kgsgruppe(0, 1, new ph_zd_identity_func, 3.6, 2.4, 3.5);
    c.cameras().kgs_entries.resize(1);
    c.add_kgsequenz(0, n_frames, 0, 1920, 1080, 1.0, ph::constraint_info());
    c.init_pg(0, n_points, false);
    num::random g(3);
    for (int i = 0; i < n_points; ++i) {
      pts.push_back({4 * g() - 2, 4 * g() - 2, -8 - 4 * g()});
      c.set_point(0, i, pts.back(), false, false, true, false, ph::RELIABLE, true, 1.0);
    }
    c.clear_pg_sets();
    c.rebuild_camera_sets();
    ph_kgsequenz& kgs = c.get_kgs(0);
    for (int f = 0; f < n_frames; ++f) {
      pos.push_back({0.3 * f, 0.05 * f, 0});
      orn.push_back(umath::so3_map_so3alg(ph::vec3{0.01 * f, -0.02 * f, 0.015 * f}));
      for (int i = 0; i < n_points; ++i)
        kgs.u_orig_insert(0, f, i, umath::trans(orn[f]) * (pts[i] - pos[f]));
    }
  }
  ph::pg_entry& pe() { return c.point_groups().pg_entries[0]; }
  // Points into this scene's own camera, so the reference must not outlive the scene.
  ph::sb_ref ref(int f) { return {&c.get_kgs(0), 0, f}; }
  void user_pair(int fa, int fb) {
    pe().auto_rootframes_flag = false;
    pe().rootframes[0].i_kgs = 0;
    pe().rootframes[0].i_frame = fa;
    pe().rootframes[1].i_kgs = 0;
    pe().rootframes[1].i_frame = fb;
  }

  // The logger and the log stay declared before the context: members are initialised in
  // declaration order, and the context's initialiser uses both.
  ph::logger_ignore logger;
  ph::logstream log;
  ph_context c{logger, log};
  std::vector<ph::vec3> pts, pos;
  std::vector<ph::mat3> orn;
};

// Gives 0 when the pair is accepted, so a row with reason 0 expects no exception; an exception of
// another type passes through and fails the test.
int reason_of(Scene& s) {
  ph::sb_ref a, b;
  try {
    s.c.extract_userdefined_rootframes(0, a, b);
  } catch (const ph::no_rootframes& e) {
    return e.reason;
  }
  return 0;
}

TEST(ContextRootframes, UserRootframesAreChecked) {
  struct Row {
    const char* name;
    int fa, fb;
    int n_common;  // weighted points frame fb keeps
    int n_inf;     // of them at infinity
    int reason;
  };
  const Row rows[] = {
      {"plenty of points", 2, 9, 12, 0, 0},
      {"five finite", 2, 9, 5, 0, ph::no_rootframes::too_few_common_points},
      {"four finite, one infinite", 2, 9, 5, 1, 0},
      {"three finite, two infinite", 2, 9, 5, 2, 0},
      {"frame out of range", 2, 24, 12, 0, ph::no_rootframes::frame_out_of_range},
      {"same frame", 4, 4, 12, 0, ph::no_rootframes::inappropriate_user_defined},
  };
  for (const Row& r : rows) {
    Scene s;
    s.user_pair(r.fa, r.fb);
    // Frame 24 is one past the last frame and has no weights to change. Elsewhere the points from
    // n_common on lose their weight in frame fb alone, which is enough to stop them being common
    // to the pair.
    if (r.fb < 24)
      for (int p = r.n_common; p < 12; ++p) s.ref(r.fb).sb().w_stat_orig(p, 0);
    // Taken from the front, so these are among the points that kept their weight: five kept with
    // one at infinity leaves four finite.
    for (int p = 0; p < r.n_inf; ++p) s.pe().pgi.record(p).inf = true;
    EXPECT_EQ(reason_of(s), r.reason) << r.name;
  }
  Scene s;
  s.user_pair(2, 9);
  s.pe().rootframes[1].i_kgs = -1;
  // The scene has one camera, so index 77 would be out of range; the expected reason shows that
  // the negative index of the other frame is noticed first.
  s.pe().rootframes[0].i_kgs = 77;  // never looked up
  EXPECT_EQ(reason_of(s), ph::no_rootframes::not_well_defined);
}

TEST(ContextRootframes, PairSpaceBands) {
  struct Row {
    const char* name;
    int n_common, n_inf;
    bool entered;
  };
  // Entry does not simply grow with the number of points: seven common points with two at infinity
  // stay out, while five with one at infinity, or four with two, get in.
  for (const Row& r : {Row{"seven with five finite", 7, 2, false},
                       Row{"five with four finite", 5, 1, true},
                       Row{"five all finite", 5, 0, false}, Row{"four with two each", 4, 2, true},
                       Row{"six finite", 6, 0, true}, Row{"three", 3, 0, false}}) {
    Scene s(2, 12);
    ph::frame_classes q;
    // Both classes receive the same points, so their common points are exactly n_common.
    for (int p = 0; p < r.n_common; ++p) {
      q[1].points.insert(p);
      q[2].points.insert(p);
    }
    for (int p = 0; p < r.n_inf; ++p) s.pe().pgi.record(p).inf = true;
    ph::equiclass_order order;
    ph::order_equiclasses_by_num_points(order, q);
    ph::rfs_pairspace ps;
    s.c.fill_pairspace(0, ps, order, q);
    // Asks for the key of the mixed pair instead of the size, because a class may also be entered
    // with itself.
    EXPECT_EQ(ps.count({1, 2}) == 1, r.entered) << r.name;
  }
}

// Classes of short tracks: point lists of several runs that overlap in part. Every pair
// (a class with itself included) is entered by its own common points, with the product of
// the member counts; a key of the order without its class throws after the pairs of the
// first class with the classes before it.
TEST(ContextRootframes, PairSpaceOfPartlyOverlappingClasses) {
  struct Want {
    std::uint64_t a, b;
    int n_sb_sb, n_fin, n_inf;
  };
  // Class 1 sees points 0 to 7, class 2 sees 2 to 5, 9 and 10, class 3 sees 4 to 11; points 5 and
  // 9 lie at infinity. Classes 2 and 3 share 4, 5, 9 and 10, hence two finite and two infinite,
  // and their one and three members make 3 frame pairs. Class 1 with itself has 2 times 2 frame
  // pairs.
  const Want want[] = {{1, 1, 4, 7, 1}, {2, 3, 3, 2, 2}, {3, 3, 9, 6, 2}};
  for (const bool with_missing : {false, true}) {
    Scene s(6, 12);
    ph::frame_classes q;
    q[1].points.insert_interval(0, 8);
    q[2].points.insert_interval(2, 6);
    q[2].points.insert_interval(9, 11);
    q[3].points.insert_interval(4, 12);
    for (int f : {0, 1}) q[1].members.insert(s.ref(f));
    q[2].members.insert(s.ref(2));
    for (int f : {3, 4, 5}) q[3].members.insert(s.ref(f));
    for (int p : {5, 9}) s.pe().pgi.record(p).inf = true;
    ph::equiclass_order order;
    ph::order_equiclasses_by_num_points(order, q);
    ph::rfs_pairspace ps;
    if (!with_missing) {
      s.c.fill_pairspace(0, ps, order, q);
      ASSERT_EQ(ps.size(), std::size(want));
      for (const Want& w : want) {
        auto it = ps.find({w.a, w.b});
        // Which class comes first in a key depends on the order of the classes, so both ways round
        // are tried.
        if (it == ps.end()) it = ps.find({w.b, w.a});
        ASSERT_NE(it, ps.end()) << w.a << "," << w.b;
        EXPECT_EQ(it->second.n_sb_sb, w.n_sb_sb) << w.a << "," << w.b;
        EXPECT_EQ(it->second.n_fin, w.n_fin) << w.a << "," << w.b;
        EXPECT_EQ(it->second.n_inf, w.n_inf) << w.a << "," << w.b;
      }
      continue;
    }
    // A key with fewer points than every class, so last in the order.
    order.emplace(-1, 7);
    EXPECT_THROW(s.c.fill_pairspace(0, ps, order, q), std::out_of_range);
    // The first class in the order (1 and 3 both hold eight points) met every class.
    const std::uint64_t first = order.begin()->second;
    std::size_t with_first = 0;
    for (const auto& [k, e] : ps) with_first += k.first == first || k.second == first;
    EXPECT_EQ(with_first, ps.size());
    // Class 1 shares three finite points and one infinite with class 2, and as many with class 3,
    // which is not enough for entry, so it enters only with itself. Class 3 enters with itself and
    // with class 2.
    EXPECT_EQ(ps.size(), first == 1 ? 1u : 2u);
  }
}

TEST(ContextRootframes, SurveyCounts) {
  struct Row {
    const char* name;
    int exact, approx;  // points the class sees
    int combined, total;
  };
  // The combined value is no plain count: three exact and two approximate points give 49, while
  // the total is 5.
  for (const Row& r : {Row{"three and two", 3, 2, 49, 5}, Row{"none and five", 0, 5, 4, 5},
                       Row{"six and three", 6, 3, 64, 9}}) {
    const int n = r.exact + r.approx;
    Scene s(2, n);
    for (int p = 0; p < r.exact; ++p) s.pe().pgi.record(p)._fixed = true;
    ph::frame_classes q;
    s.c.scan_frame_classes(0, q);
    // All frames see all points, so they fall into a single class.
    ASSERT_EQ(q.size(), 1u) << r.name;
    ph::incremental_bitfilter b;
    ph::extract(b, q);
    int combined, total, surveyed, approx;
    s.c.scan_survey_points(0, combined, total, surveyed, approx, q, b);
    EXPECT_EQ(combined, r.combined) << r.name;
    EXPECT_EQ(total, r.total) << r.name;
    EXPECT_EQ(surveyed, r.exact) << r.name;
    EXPECT_EQ(approx, r.approx) << r.name;
    // After the scan the filter counts only the exactly surveyed points of the class: 3 of the 5
    // seen in the first row, none in the second.
    EXPECT_EQ(b.get_num_bits(q.begin()->first), r.exact) << r.name;
  }
}

TEST(ContextRootframes, ZoomCamerasWaitForTheZoomAttempt) {
  Scene s;
  s.c.get_kgs(0).dynamic_zoom = true;
  ph::frame_classes q;
  s.c.scan_frame_classes(0, q);
  ph::rfs_hotlist h;
  try {
    s.c.find_rootframes(h, q, 0, false, 0);
    ADD_FAILURE() << "no rootframes expected";
  } catch (const ph::no_rootframes& e) {
    EXPECT_EQ(e.reason, ph::no_rootframes::insufficient_common_points);
  }
  // The same classes and camera now succeed; only the fourth argument, which admits zoom cameras,
  // differs.
  s.c.find_rootframes(h, q, 0, true, 0);
  EXPECT_FALSE(h.hot.empty());
}

// The whole search on one and on another thread: the chosen pair has the true relative pose,
// and both threads draw the same candidates and reach the same bits.
TEST(ContextRootframes, SearchFindsTheTruePose) {
  struct Result {
    std::vector<double> keys;
    ph::igl3 pose;
  };
  // Returns nothing and fills its argument because the ASSERT macros need a void function. A
  // failed one leaves only this lambda, and the comparisons below still run.
  auto run = [](Result& out) {
    Scene s;
    ph::frame_classes q;
    s.c.scan_frame_classes(0, q);
    ASSERT_EQ(q.size(), 1u);
    ph::rfs_hotlist h(s.log);
    // Seeded inside the lambda so that the generator of whichever thread runs it starts from the
    // same state.
    num::thread_random().seed(1);
    s.c.find_rootframes(h, q, 0, false, 0);
    ASSERT_FALSE(h.hot.empty());
    const auto best = h.opt();
    ASSERT_NE(best, h.hot.end());
    for (const auto& [k, e] : h.hot) out.keys.push_back(k);
    out.pose = best->second.pose;
    const int fa = best->second.a.i_frame, fb = best->second.b.i_frame;
    // The expected pose is that of frame a seen from frame b. Rays alone do not fix the length of
    // the baseline, so the translation is compared as a unit vector.
    const ph::mat3 rel = umath::trans(s.orn[fb]) * s.orn[fa];
    const ph::vec3 t = umath::unit(umath::trans(s.orn[fb]) * (s.pos[fa] - s.pos[fb]));
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.pose.m.m[i], rel.m[i], kExact);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.pose.t[i], t[i], kExact);
  };
  Result one, two;
  run(one);
  std::thread th([&] { run(two); });
  // The thread writes into two, so it must have ended before the results are compared.
  th.join();
  // These comparisons have no tolerance: a difference in the last bit of a key or pose fails.
  EXPECT_EQ(one.keys, two.keys);
  EXPECT_EQ(one.pose.m, two.pose.m);
  EXPECT_EQ(one.pose.t, two.pose.t);
}

TEST(ContextRootframes, SameSeedSameCandidates) {
  auto draw = [] {
    Scene s;
    ph::frame_classes q;
    s.c.scan_frame_classes(0, q);
    ph::equiclass_order order;
    ph::order_equiclasses_by_num_points(order, q);
    ph::rfs_pairspace ps;
    s.c.fill_pairspace(0, ps, order, q);
    // Seeded right before the draw, so nothing done while building the scene can shift the
    // sequence.
    num::thread_random().seed(7);
    EXPECT_TRUE(s.c.choose_rootframes(ps, ph::rfs_sb_array(q, false)));
    std::vector<std::pair<double, int>> v;
    // Frame numbers stay below 24, so each pair gets its own number: frames 2 and 9 become 209.
    for (const auto& [k, e] : ps)
      for (const auto& [score, c] : e.candidates) v.emplace_back(score, c.a.i_frame * 100 + c.b.i_frame);
    return v;
  };
  const auto a = draw();
  // Without this, two empty draws would count as equal.
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, draw());
}

}  // namespace
