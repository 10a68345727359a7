#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/context/ph_context_insert.h"
#include "core/sync/ph_inserter.h"
#include "core/context/tests/stage_fixture.h"
#include "numerics/umath_error.h"

namespace ph_context_helpers_test {

// An inserter and a finetuning map that follow a script and write down every call.
struct script {
  std::vector<bool> strict, relaxed;  // answers of update_candidates in mode 0 and 1
  int insert_throws_at = 0;           // the n-th insertion throws (0: none)
  int iter_throws_at = 0;             // the n-th relaxation throws
  int what = 0;                       // 0 std::runtime_error, 1 ph::cancelled
};

// Both kinds are needed because insert_passes treats them differently: the rows expect an ordinary
// error to be absorbed and the run to go on, while ph::cancelled ends the run at once.
void throw_kind(int what) {
  if (what == 1) throw ph::cancelled();
  throw std::runtime_error("failed");
}

struct scripted_inserter {
  bool update_candidates(int mode) {
    // Strict and relaxed answers advance separately, so a script need not know how the two modes
    // alternate.
    std::vector<bool>& answers = mode == 0 ? s.strict : s.relaxed;
    std::size_t& i = mode == 0 ? i0 : i1;
    // A script that has run out answers false without moving its index, so an empty list means "no
    // candidates" however often it is asked.
    const bool r = i < answers.size() && answers[i++];
    calls += (mode == 0 ? 'S' : 'R') + std::string(r ? "+ " : "- ");
    return r;
  }
  const std::map<int, ph::candidate>& candidates() const { return cands; }
  bool insert_candidate(const ph::candidate&) {
    calls += "i ";
    // Counting starts at 1, so a script value of 0 never matches and nothing throws.
    if (++n_insert == s.insert_throws_at) throw_kind(s.what);
    return true;
  }
  void remove_undefined() { calls += "u "; }
  void reweight() { calls += "w"; }
  std::ostream& print_candidates(std::ostream& os) const { return os << "candidates"; }

  // Held by value because update_candidates needs a non-const list, while the rows are const;
  // scripted_map only reads and can hold a reference.
  script s;
  std::string& calls;
  // Two candidates make an undisturbed pass write "i i "; a pass whose first insertion throws
  // shows a single "i ".
  std::map<int, ph::candidate> cands{{0, {}}, {1, {}}};
  std::size_t i0 = 0, i1 = 0;
  int n_insert = 0;
};

struct scripted_map {
  void iter() {
    // Written before the throw, so a failing relaxation still leaves its "t " in the trace.
    calls += "t ";
    if (++n == s.iter_throws_at) throw_kind(s.what);
  }
  const script& s;
  std::string& calls;
  int n = 0;
};

TEST(ContextHelpers, InsertionPasses) {
  struct Row {
    const char* name;
    script s;
    std::string calls;  // of the whole run, or up to the exception
    std::string thrown;
  };
  // The shortest ending: three empty strict passes, one empty relaxed pass, each followed by
  // remove_undefined, then one reweight. A failed insertion still relaxes and does not count as
  // empty, hence "S+ i t " before this whole tail; a failed relaxation does count, so only two
  // more strict passes follow it.
  const std::string tail = "S- u S- u S- u R- u w";
  const Row rows[] = {
      {"no strict candidates", {{}, {}}, tail, ""},
      {"a strict pass whose relaxation throws counts as empty", {{true}, {}, 0, 1},
       "S+ i i t u S- u S- u R- u w", ""},
      {"a failed insertion ends the pass only", {{true}, {}, 1}, "S+ i t " + tail, ""},
      {"relaxed passes until none finds a candidate", {{}, {true, true}},
       "S- u S- u S- u R+ i i t R+ i i t R- u w", ""},
      {"a failed relaxation ends the relaxed passes", {{}, {true, true}, 0, 1},
       "S- u S- u S- u R+ i i t u w", ""},
      {"cancellation leaves the insertions", {{true}, {}, 1, 0, 1}, "S+ i ", ""},
      {"cancellation leaves the relaxation", {{}, {true}, 0, 1, 1}, "S- u S- u S- u R+ i i t ",
       ""},
  };
  for (const Row& r : rows) {
    std::string calls;
    scripted_inserter ins{r.s, calls};
    // Shares the string with the inserter; separate strings would lose the order between
    // insertions and relaxations.
    scripted_map map{r.s, calls};
    std::ostringstream log;
    const std::string thrown = thrown_text([&] { ph::insert_passes(ins, map, &log); });
    EXPECT_EQ(calls, r.calls) << r.name;
    EXPECT_EQ(thrown, r.thrown) << r.name;  // ph::cancelled carries no text
  }
  std::string calls;
  script relaxed{{}, {true, true}};
  scripted_inserter ins{relaxed, calls};
  scripted_map map{relaxed, calls};
  std::ostringstream log;
  ph::insert_passes(ins, map, &log);
  // Only passes with candidates print: the two relaxed hits do, the three strict misses and the
  // final relaxed miss do not.
  EXPECT_EQ(log.str(), "candidates\ncandidates\n");
  script cancel{{true}, {}, 1, 0, 1};
  scripted_inserter ins2{cancel, calls};
  scripted_map map2{cancel, calls};
  // The table cannot tell cancellation from a normal return by its text, so the exception type is
  // checked here, along with a null log in a pass that has candidates.
  EXPECT_THROW(ph::insert_passes(ins2, map2, nullptr), ph::cancelled);
}

TEST(ContextHelpers, DefineFramesByStatus) {
  const int statuses[] = {ph::FAILED,       ph::UNDEFINED,   ph::EXTRAPOLATED,
                          ph::INTERPOLATED, ph::THREE_POINT, ph::CALCULATED};
  struct Row {
    const char* name;
    int min_status;
    std::vector<bool> defined;
  };
  for (const Row& r : {Row{"minimum 4", ph::CALCULATED, {0, 0, 0, 0, 0, 1}},
                       Row{"minimum 1", ph::EXTRAPOLATED, {0, 0, 1, 1, 1, 1}}}) {
    stage_fixture s({{}}, {{4}}, 0, 6);
    for (int f = 0; f < 6; ++f) s.sb(0, 0, f).status = statuses[f];
    // Frame 0 is FAILED but starts defined, so the call must also clear frames below the minimum,
    // not just add those above it.
    s.c.get_kgs(0).sbs[0].set_defd(0, true);
    s.c.define_frames_by_status_all(0, r.min_status);
    const ph_sbsequenz& sbs = s.c.get_kgs(0).sbs[0];
    for (int f = 0; f < 6; ++f) {
      EXPECT_EQ(sbs.entries[f].first, r.defined[f]) << r.name << ", frame " << f;
      EXPECT_EQ(sbs.defined.contains(static_cast<unsigned long>(f)), r.defined[f])
          << r.name << ", frame " << f;
    }
  }
}

TEST(ContextHelpers, UndefineSparseFrames) {
  // Group of 6 records, points 0..3 held. Frame f sees points first..last; frames 0..4 start
  // defined, frame 5 undefined.
  struct Seen {
    int first, last;
  };
  // Only held points count. Frame 3 sees four points, 2 to 5, but just 2 and 3 are held, so it
  // falls below a minimum of 3; frame 4 sees six and counts four.
  const Seen seen[] = {{0, -1}, {0, 1}, {0, 2}, {2, 5}, {0, 5}, {0, 3}};
  struct Row {
    const char* name;
    int minimum;
    std::vector<bool> defined;
  };
  for (const Row& r : {Row{"minimum 3", 3, {0, 0, 1, 0, 1, 0}},
                       Row{"minimum 4", 4, {0, 0, 0, 0, 1, 0}},
                       Row{"minimum 0", 0, {1, 1, 1, 1, 1, 0}}}) {
    stage_fixture s({{}}, {{6, 4}}, 0, 6);
    ph_kgsequenz& kgs = s.c.get_kgs(0);
    for (int f = 0; f < 6; ++f) {
      for (int p = seen[f].first; p <= seen[f].last; ++p)
        kgs.u_orig_insert(0, f, p, umath::unit(stage_fixture::point(p)));
      // Frame 5 sees four held points, enough for every minimum here, yet must stay undefined: the
      // helper removes frames and never adds them.
      kgs.sbs[0].set_defd(static_cast<unsigned long>(f), f < 5);
    }
    s.c.undefine_sparse_frames(0, 0, r.minimum);
    const ph_sbsequenz& sbs = kgs.sbs[0];
    for (int f = 0; f < 6; ++f) {
      EXPECT_EQ(sbs.entries[f].first, r.defined[f]) << r.name << ", frame " << f;
      EXPECT_EQ(sbs.defined.contains(static_cast<unsigned long>(f)), r.defined[f])
          << r.name << ", frame " << f;
    }
  }
}

TEST(ContextHelpers, SurveyPointsAreSixExactlySurveyed) {
  // 5 and 6 stand on either side of the threshold; all eight points are present both times, so
  // only the number of fixed ones decides.
  for (const int n : {5, 6}) {
    stage_fixture s({{}}, {{8, 8, n}});
    EXPECT_EQ(s.c.has_survey_points(0), n == 6) << n << " fixed";
  }
}

TEST(ContextHelpers, LinkingFollowsTheStatus) {
  stage_fixture s({{}, {}}, {{6}}, 0, 3);
  s.place(0, 0, true);
  s.place(1, 0, false);
  s.sb(0, 0, 0).status = ph::CALCULATED;
  s.sb(0, 0, 1).status = ph::THREE_POINT;
  s.sb(1, 0, 2).status = ph::CALCULATED;
  ph::pginfo& pgi = s.c.point_groups().pg_entries[0].pgi;
  s.c.link_all_frames(0);
  EXPECT_TRUE(s.sb(0, 0, 0).linked_to_pg);
  EXPECT_FALSE(s.sb(0, 0, 1).linked_to_pg);
  EXPECT_TRUE(s.sb(1, 0, 2).linked_to_pg);
  // Linking adds the frames' weight to the group's records, and unlinking must take it out again
  // down to exactly 0.
  EXPECT_GT(pgi.record(0).w_sum, 0);
  s.c.unlink_all_frames(0);
  EXPECT_FALSE(s.sb(0, 0, 0).linked_to_pg);
  EXPECT_FALSE(s.sb(1, 0, 2).linked_to_pg);
  EXPECT_EQ(pgi.record(0).w_sum, 0);
  // Linked again so that reweight_pg starts from linked frames; it has to leave them unlinked,
  // with the weight back at 0.
  s.c.link_all_frames(0);
  s.c.define_frames_by_status_all(0, ph::CALCULATED);
  s.c.reweight_pg(0);
  EXPECT_FALSE(s.sb(0, 0, 0).linked_to_pg);
  EXPECT_EQ(pgi.record(0).w_sum, 0);
  // One report for each of the two calculated frames; the THREE_POINT frame gives none.
  EXPECT_EQ(s.logger.n_sb, 2);
}

// The zoom postfilter puts every frame back into its group.
TEST(ContextHelpers, ZoomPostfilterRelinks) {
  // Group 0 is the fixture's camera point group, group 1 an ordinary one; both must end linked.
  for (const int g : {0, 1}) {
    stage_fixture s({{ph::pcon_none, ph::rcon_none, ph::MODE_OFF, -1, ph::MODE_OFF, true}},
                    {{6}, {6}}, 0, 2);
    s.place(0, g, true);
    s.sb(0, g, 0).status = ph::CALCULATED;
    s.c.get_kgs(0).sbs[g].set_defd(0, true);
    s.c.link_all_frames(g);
    const std::string thrown = thrown_text([&] { s.c.apply_zoom_postfilter_pg(g); });
    EXPECT_EQ(thrown, "") << "group " << g;
    EXPECT_TRUE(s.sb(0, g, 0).linked_to_pg) << "group " << g;
  }
}

TEST(ContextHelpers, PointsBehindTheCameras) {
  enum { kFront, kBehind, kSide, kAtPoint };
  struct Row {
    const char* name;
    std::vector<std::pair<int, int>> frames;  // where the camera stands, its status
    bool fixed;
    bool removed;
  };
  const int C = ph::CALCULATED;
  // A point goes when it lies behind in more than half of the calculated frames: 2 of 3 removes
  // it, 1 of 2 does not. In the uncounted row, counting the THREE_POINT frame would give 2 of 3
  // and remove it. In the right-angle row, counting the side view as behind would give 2 of 2.
  const Row rows[] = {
      {"behind in 2 of 3 counted frames", {{kFront, C}, {kBehind, C}, {kBehind, C}}, false, true},
      {"behind in 1 of 2", {{kFront, C}, {kBehind, C}}, false, false},
      {"uncounted frames", {{kFront, C}, {kBehind, C}, {kBehind, ph::THREE_POINT}}, false,
       false},
      {"fixed point", {{kBehind, C}, {kBehind, C}}, true, false},
      {"tracked only in frames not calculated",
       {{kBehind, ph::THREE_POINT}, {kBehind, ph::INTERPOLATED}}, false, false},
      {"at right angles counts in front", {{kSide, C}, {kBehind, C}}, false, false},
  };
  // Point 0 at the origin, point 1 in front of every camera; every ray along -z.
  const ph::vec3 at[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, 0, 0}};
  for (const Row& r : rows) {
    const int n = static_cast<int>(r.frames.size());
    stage_fixture s({{}}, {{2, 2, r.fixed ? 1 : 0}}, 0, n);
    ph::pg_entry& pe = s.c.point_groups().pg_entries[0];
    // The flag is cleared in every row, so the fixed row differs only by the fixture's count of
    // fixed records.
    pe.pg.points.find(0)->fixed = false;
    pe.pg.p_orig_insert(0, {0, 0, 0}, 1.0, false);
    // Far enough down -z to lie in front from each position used, for example 9 units ahead of the
    // camera at z = -1, so its survival shows that removal is decided per point.
    pe.pg.p_orig_insert(1, {0, 0, -10}, 1.0, false);
    for (int f = 0; f < n; ++f) {
      for (int p = 0; p < 2; ++p) s.c.get_kgs(0).u_orig_insert(0, f, p, {0, 0, -1});
      s.sb(0, 0, f).translatieren_absolut(at[r.frames[f].first]);
      s.sb(0, 0, f).status = r.frames[f].second;
    }
    s.c.remove_back_cam_points(0);
    // Removal must show in both the group's points and the matching record.
    EXPECT_EQ(!pe.pg.good(0), r.removed) << r.name;
    EXPECT_EQ(!pe.pgi.record(0).pos_def, r.removed) << r.name;
    EXPECT_TRUE(pe.pg.good(1)) << r.name;
    EXPECT_TRUE(pe.pgi.record(1).pos_def) << r.name;
  }
  // A point at a camera's position has no direction.
  stage_fixture s({{}}, {{1, 1}}, 0, 1);
  s.c.point_groups().pg_entries[0].pg.p_orig_insert(0, {0, 0, 0}, 1.0, false);
  s.c.get_kgs(0).u_orig_insert(0, 0, 0, {0, 0, -1});
  s.sb(0, 0, 0).status = ph::CALCULATED;
  // Camera and point are both at the origin, so the direction between them has length zero; the
  // error must reach the caller.
  EXPECT_THROW(s.c.remove_back_cam_points_all(), umath::divnull);
}

}  // namespace
