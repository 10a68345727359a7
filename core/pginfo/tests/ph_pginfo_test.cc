/*
 * Exercises the point-group information as a whole: linking frames into per-point sums, pivots,
 * spaces left by fixed points, copies, queries and mocap trajectories. Most link tests start from
 * one scene whose rays are aimed but not yet linked, so each test decides which frames `add` and
 * `sub` bring in or take out. Records are laid out sample by sample, so a record's index is sample
 * times points per sample plus point, and many expected numbers follow from that. Where a test
 * needs identical results it compares exactly; elsewhere it allows for rounding.
 */
#include "core/pginfo/ph_pginfo.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/constraints/pntc2_point_constraints.h"
#include "core/objects/ph_error.h"
#include "core/pginfo/tests/pginfo_fixture.h"

namespace ph_pginfo_test {

using pgfix::kLoose;
using pgfix::kTight;

namespace pn = pntc2::symm;

const ph::vec3 kPts[3] = {{0.4, -0.3, 1.2}, {-0.5, 0.2, 0.8}, {0.1, 0.6, -0.4}};

// A camera of n frames on a circle, each frame seeing points 0..2 of a group of 3.
struct linked_scene {
  // Frame f stands at angle f radians on a circle of radius 3 at height 4. The frames are defined
  // and aimed but left unlinked, so all records start with zero contributions.
  explicit linked_scene(int n_frames = 3) {
    pgfix::make_camera(k, n_frames);
    for (int f = 0; f < n_frames; ++f) {
      const ph::vec3 c{3 * std::cos(f), 3 * std::sin(f), 4};
      for (int p = 0; p < 3; ++p) pgfix::aim(k, f, c, p, kPts[p]);
    }
    g.init(0, false, 3, 3);
  }
  ph_sbuendel& sb(int f) { return k.sbs[0].entries[f].second; }
  ph_kgsequenz k;
  ph::pginfo g;
  ph_pgruppe pg;
};

// ---- Links -------------------------------------------------------------------------------

TEST(PginfoLinkTest, AddThenSubRestoresEveryRecord) {
  linked_scene s;
  s.g.add(s.k, 0, 0);
  // The snapshot is taken with frame 0 linked, so removing frame 1 has to give back non-empty
  // sums, not just zeros.
  const std::vector<ph::pinfo> before = s.g.pinfos;
  s.g.add(s.k, 0, 1);
  EXPECT_TRUE(s.sb(1).linked_to_pg);
  s.g.sub(s.k, 0, 1);
  EXPECT_FALSE(s.sb(1).linked_to_pg);
  for (int i = 0; i < 3; ++i) {
    const std::string name = "record " + std::to_string(i);
    // Adding and then subtracting a term in floating point can leave rounding, hence a tolerance
    // for the sums; the frame sets and counts must match exactly.
    EXPECT_LT(pgfix::max_abs_diff(s.g.pinfos[i].t, before[i].t), kTight) << name;
    EXPECT_LT(pgfix::max_abs_diff(s.g.pinfos[i].v, before[i].v), kTight) << name;
    EXPECT_LT(pgfix::max_abs_diff(s.g.pinfos[i].cc_sum, before[i].cc_sum), kTight) << name;
    EXPECT_EQ(s.g.pinfos[i].contrib, before[i].contrib) << name;
    EXPECT_EQ(s.g.pinfos[i].num_s_contrib, before[i].num_s_contrib) << name;
  }
}

TEST(PginfoLinkTest, RepeatedLinkOrUnlinkOnlyCounts) {
  const struct {
    const char* name;
    bool link_first;
    std::function<void(linked_scene&)> act;
    // Selects the error counter that the case should raise.
    std::function<std::uint32_t()> count;
    int want_rays;
  } cases[] = {
      {"sub of an unlinked frame", false, [](linked_scene& s) { s.g.sub(s.k, 0, 0); },
       [] { return ph_sb_is_not_linked_to_pg::count(); }, 0},
      {"second add", true, [](linked_scene& s) { s.g.add(s.k, 0, 0); },
       [] { return ph_sb_is_linked_to_pg::count(); }, 1},
  };
  for (const auto& c : cases) {
    linked_scene s;
    if (c.link_first) s.g.add(s.k, 0, 0);
    // The counters belong to the error classes, not to a scene, and keep their value from case to
    // case, so only the increase is checked.
    const std::uint32_t before = c.count();
    c.act(s);
    EXPECT_EQ(c.count(), before + 1) << c.name;
    for (const ph::pinfo& r : s.g.pinfos) EXPECT_EQ(r.num_s_contrib, c.want_rays) << c.name;
  }
}

// The same bits in every sum, the same frame sets and counts.
void expect_same_records(const ph::pginfo& a, const ph::pginfo& b, const std::string& name) {
  // A failed ASSERT leaves only this function; the calling test carries on with its next case.
  ASSERT_EQ(a.pinfos.size(), b.pinfos.size()) << name;
  for (std::size_t i = 0; i < a.pinfos.size(); ++i) {
    const ph::pinfo& x = a.pinfos[i];
    const ph::pinfo& y = b.pinfos[i];
    const std::string r = name + ", record " + std::to_string(i);
    // Comparing bytes is stricter than `==`: it tells 0.0 from -0.0.
    EXPECT_EQ(std::memcmp(&x.t, &y.t, sizeof x.t), 0) << r;
    EXPECT_EQ(std::memcmp(&x.v, &y.v, sizeof x.v), 0) << r;
    EXPECT_EQ(std::memcmp(&x.dir_sum, &y.dir_sum, sizeof x.dir_sum), 0) << r;
    EXPECT_EQ(std::memcmp(&x.c_sum, &y.c_sum, sizeof x.c_sum), 0) << r;
    EXPECT_EQ(std::memcmp(&x.cc_sum, &y.cc_sum, sizeof x.cc_sum), 0) << r;
    EXPECT_EQ(std::memcmp(&x.w_sum, &y.w_sum, sizeof x.w_sum), 0) << r;
    // The two scenes have their own cameras: the frame sets compare in camera order.
    ASSERT_EQ(x.contrib.size(), y.contrib.size()) << r;
    // The sizes were asserted equal above, so `j` cannot run past its end. The inner `i` hides the
    // record index, which is already part of `r`.
    for (auto i = x.contrib.begin(), j = y.contrib.begin(); i != x.contrib.end(); ++i, ++j)
      EXPECT_EQ(i->second, j->second) << r;
    EXPECT_EQ(x.num_s_contrib, y.num_s_contrib) << r;
  }
}

// Unlinking a frame for a move and linking it again leaves the records exactly as sub, the
// move and add do: for a frame inside a run, at its end, and the only frame of the camera.
TEST(PginfoLinkTest, MoveUnlinkEndsAsSubAndAdd) {
  const struct {
    const char* name;
    std::vector<int> linked;
    int moved;
    int other;  // a frame linked while the moved one is out, or -1
  } cases[] = {
      {"inside a run", {0, 1, 2}, 1, -1},
      {"end of a run", {0, 1, 2}, 2, -1},
      {"only frame", {0}, 0, -1},
      {"another frame linked meanwhile", {0, 1}, 0, 2},
  };
  for (const auto& c : cases) {
    linked_scene plain, moving;
    for (linked_scene* s : {&plain, &moving}) {
      for (int f : c.linked) s->g.add(s->k, 0, f);
    }
    // The two scenes differ in this step alone. From here on both get the same new centre, the
    // same extra frame and the same `add`, so any difference in the records comes from
    // `sub_for_move`.
    plain.g.sub(plain.k, 0, c.moved);
    moving.g.sub_for_move(moving.k, 0, c.moved);
    EXPECT_FALSE(moving.sb(c.moved).linked_to_pg) << c.name;
    for (linked_scene* s : {&plain, &moving}) {
      const ph::vec3 centre{1.5, -2.0, 3.5 + c.moved};
      for (int p = 0; p < 3; ++p) pgfix::aim(s->k, c.moved, centre, p, kPts[p]);
      // Linked between removal and return, so the returning frame must be added to sums that
      // already hold this one. Restoring sums kept from before the removal would lose it.
      if (c.other >= 0) s->g.add(s->k, 0, c.other);
      s->g.add(s->k, 0, c.moved);
    }
    EXPECT_TRUE(moving.sb(c.moved).linked_to_pg) << c.name;
    expect_same_records(plain.g, moving.g, c.name);
    // Once back, the frame unlinks and links as any other.
    plain.g.sub(plain.k, 0, c.moved);
    moving.g.sub(moving.k, 0, c.moved);
    expect_same_records(plain.g, moving.g, std::string(c.name) + ", unlinked again");
  }
}

TEST(PginfoLinkTest, MoveUnlinkOfAnUnlinkedFrameOnlyCounts) {
  linked_scene s;
  // A refused move must leave no trace that would make the next `add` treat the frame as
  // returning: that `add` has to give each record exactly one contribution.
  const std::uint32_t before = ph_sb_is_not_linked_to_pg::count();
  s.g.sub_for_move(s.k, 0, 0);
  EXPECT_EQ(ph_sb_is_not_linked_to_pg::count(), before + 1);
  // The frame was not taken out: linking it adds it as new.
  s.g.add(s.k, 0, 0);
  for (const ph::pinfo& r : s.g.pinfos) EXPECT_EQ(r.num_s_contrib, 1);
}

TEST(PginfoLinkTest, MocapFrameAddsToItsSampleRecord) {
  ph_kgsequenz k;
  pgfix::make_camera(k, 5);
  pgfix::aim(k, 3, {0, 0, 5}, 2, kPts[0]);
  ph::pginfo g;
  // Ten points in five samples. Frame 3 feeds sample 3, so its ray of point 2 belongs to record 3
  // * 10 + 2 = 32 and no other record may change.
  g.init(0, false, 10 * 5, 10);
  g.add(k, 0, 3);
  for (int r = 0; r < g.n_records(); ++r)
    EXPECT_EQ(g.pinfos[r].num_s_contrib, r == 32 ? 1 : 0) << "record " << r;
}

TEST(PginfoLinkTest, UnlinkRelinkKeepsUndefinedFramesUnlinked) {
  linked_scene s;
  for (int f = 0; f < 3; ++f) s.g.add(s.k, 0, f);
  // Undefining the frame while it is linked creates the contradiction that `unlink` has to report
  // and still resolve.
  s.k.sbs[0].set_defd(1, false);
  ph::link_info li;
  li.kgs = {&s.k};
  li.pgi = {{0, &s.g}};
  // The report goes to standard output, so capturing must start before `unlink` and end before the
  // text is examined.
  testing::internal::CaptureStdout();
  li.unlink();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(";0,1]: linked, but not defined (internal error)"), std::string::npos) << out;
  for (int f = 0; f < 3; ++f) EXPECT_FALSE(s.sb(f).linked_to_pg) << "frame " << f;
  EXPECT_EQ(s.g.pinfos[0].num_s_contrib, 0);
  // Relinking uses up the remembered links. Frames 0 and 2 return and give two contributions;
  // frame 1 stays out because it is undefined.
  li.relink();
  EXPECT_TRUE(li.links.empty());
  const bool want[3] = {true, false, true};
  for (int f = 0; f < 3; ++f) EXPECT_EQ(s.sb(f).linked_to_pg, want[f]) << "frame " << f;
  EXPECT_EQ(s.g.pinfos[0].num_s_contrib, 2);
}

TEST(PginfoLinkTest, AddRefusesFramesOutsideTheCamera) {
  linked_scene s;
  // The camera has one bundle sequence and three frames, so sequence 1 and frame 3 are the first
  // indices past the end. The records must still be untouched after both throws.
  EXPECT_THROW(s.g.add(s.k, 1, 0), std::out_of_range);
  EXPECT_THROW(s.g.add(s.k, 0, 3), std::out_of_range);
  for (const ph::pinfo& r : s.g.pinfos) EXPECT_EQ(r.num_s_contrib, 0);
}

// ---- Pivots ------------------------------------------------------------------------------

TEST(PginfoPivotTest, InsertGrowsTheFrameLevelAndLookupsNeverCreate) {
  linked_scene s;
  ph::sb_ref_map<ph::pgi_pivot_info> m;
  // Frame 100 lies far beyond the scene's three frames: the map accepts the index without asking
  // the camera.
  m.insert({&s.k, 0, 100}, {{1, 2, 3}, 2.0, ph::pgi_pivot_info::some_points});
  // The frame level now covers indices 0 to 115. Frame 50 is therefore inside the range but has no
  // entry, and looking it up must throw instead of returning a blank one.
  EXPECT_EQ(m.find(s.k.id)->sbs.find(0)->frames.index_size(), 116u);
  EXPECT_THROW(m[(ph::sb_ref{&s.k, 0, 50})], ph::sbrm_not_found);
  EXPECT_THROW(m[(ph::sb_ref{&s.k, -1, 100})], ph::sbrm_not_found);
  EXPECT_EQ(m[(ph::sb_ref{&s.k, 0, 100})].semantics, ph::pgi_pivot_info::some_points);
  std::vector<ph::sb_ref> refs;
  m.get_indices(refs);
  // Only the inserted frame may be listed, not the empty places the growth made. The assertion
  // also guards the access to `refs[0]`.
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].i_frame, 100);
}

TEST(PginfoPivotTest, MissingRecordsFallBackToTheCamera) {
  linked_scene s;
  const ph::sb_ref ref{&s.k, 0, 2};
  const struct {
    const char* name;
    // One signature serves all getters: vectors are reduced to their first component and the
    // semantics value is converted to a number.
    std::function<double(const ph::pginfo&)> get;
    double want;
  } cases[] = {
      {"get_pivot", [&](const ph::pginfo& g) { return g.get_pivot(ref)[0]; }, s.sb(2).pos[0]},
      {"get_pivot_weight", [&](const ph::pginfo& g) { return g.get_pivot_weight(ref); }, 1.0},
      {"get_pivot_semantics",
       [&](const ph::pginfo& g) { return double(g.get_pivot_semantics(ref)); }, 1.0},
      {"get_pivot_sync", [&](const ph::pginfo& g) { return g.get_pivot_sync(ref)[0]; },
       s.sb(2).pos[0]},
      {"get_pivot_hsync", [&](const ph::pginfo& g) { return g.get_pivot_hsync(ref)[0]; },
       s.sb(2).pos[0]},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    // No pivot was ever inserted, so each getter falls back: the positions to the bundle's own
    // centre, the weight and the semantics to 1.
    const double got = c.get(s.g);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.want) << c.name;
    // One newline means one message per call, so a getter built on another must not report the
    // same miss twice.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
    EXPECT_NE(err.find("failed, internal error, needs to be fixed"), std::string::npos)
        << c.name;
  }
}

// ---- Spaces and constrained points -------------------------------------------------------

TEST(PginfoSpaceTest, FixedSurveyPointsRestrictTheSpaces) {
  const struct {
    const char* name;
    int n_fixed;
    int want_t_dim;
    // Not compared when the dependency is empty, as with two fixed points, since the dimension is
    // then not checked.
    int want_p_dim;
    pn::p_dependency_enum want_p_dep;
  } cases[] = {
      {"no fixed point", 0, 3, 3, pn::p_dependency_enum::radial},
      {"one fixed point", 1, -1, 0, pn::p_dependency_enum::radial},
      {"two fixed points", 2, -1, -1, pn::p_dependency_enum::empty},
  };
  for (const auto& c : cases) {
    ph::pginfo g;
    g.init(0, false, 3, 3);
    for (int i = 0; i < 3; ++i) {
      g.pinfos[i].pos = kPts[i];
      g.pinfos[i].pos_def = true;
      // The last field marks the first `n_fixed` points as fixed; all three have a survey position
      // in every case.
      g.pinfos_align[i] = ph::pinfo_align{kPts[i], false, 1.0, i < c.n_fixed};
    }
    const pn::t_space t = g.get_t_space();
    const pn::p_space p = g.get_p_space();
    EXPECT_EQ(t.dim, c.want_t_dim) << c.name;
    EXPECT_EQ(p.dependency, c.want_p_dep) << c.name;
    if (c.want_p_dep != pn::p_dependency_enum::empty) {
      EXPECT_EQ(p.dim, c.want_p_dim) << c.name;
    }
    // One fixed point leaves dimension 0, a single position, and that position must be the fixed
    // point itself.
    if (c.n_fixed == 1) {
      EXPECT_LT(pgfix::max_abs_diff(p.position, kPts[0]), kTight) << c.name;
    }
  }
}

TEST(PginfoSpaceTest, TransformPointsNeverMovesAFixedPoint) {
  ph::pginfo g;
  g.init(0, false, 2, 2);
  ph_pgruppe pg;
  const ph::vec3 above[2] = {{0.5, 0.5, 1.0}, {-0.5, 0.2, 2.0}};
  for (int i = 0; i < 2; ++i) {
    ph::pinfo& r = g.pinfos[i];
    r.pos = above[i];
    r.pos_def = true;
    // With the identity for `t` and the position for `v`, the solution of t x = v is the point
    // where it already stands. Any movement then comes from the constraint.
    r.t = ph::mat3::identity();
    r.v = above[i];
    pg.p_orig_insert(i, above[i], 1.0, false);
  }
  // The flag sits on the group's point, so it can be set only after the insertion above.
  pg.points.find(0)->fixed = true;
  auto* c = new pntc2::constraint_plane_fixed;
  c->init({0, 0, 0}, {0, 0, 1});
  c->indices = {0, 1};
  g.conset.insert(c);
  g.transform_points(pg);
  // Both points are tied to the plane z = 0. The fixed one keeps its height of 1 exactly, while
  // the free one drops from 2 to 0.
  EXPECT_EQ(pg.points.find(0)->p_trf, above[0]);
  EXPECT_NEAR(pg.points.find(1)->p_trf[2], 0.0, kLoose);
  // `insert` keeps the object passed to it, so its state can be read through `c`. The constraint
  // counts as established although the fixed point is off the plane.
  EXPECT_TRUE(c->established);
}

// ---- Copies ------------------------------------------------------------------------------

TEST(PginfoCopyTest, CopiesOwnTheirConstraintsAndRecords) {
  ph::pginfo src;
  src.init(0, false, 3, 3);
  for (int n = 0; n < 2; ++n) {
    auto* c = new pntc2::constraint_plane_fixed;
    c->init({0, 0, 0}, {0, 0, 1});
    c->indices = {n};
    src.conset.insert(c);
  }
  ph::pginfo target;
  target.init(1, false, 1, 1);
  // The target starts with a constraint of its own. Ending with two shows that assignment replaces
  // the old set; appending would give three.
  auto* own = new pntc2::constraint_plane_fixed;
  own->init({0, 0, 0}, {1, 0, 0});
  target.conset.insert(own);
  target = src;
  const ph::pginfo copy(src);
  // The cast gives both pointers one type, without which the element type of the braced list could
  // not be deduced.
  for (const ph::pginfo* g : {static_cast<const ph::pginfo*>(&target), &copy}) {
    const char* name = g == &copy ? "copy" : "assignment";
    ASSERT_EQ(g->conset.constraints.size(), 2u) << name;
    // Each copy must be wired to itself: its constraints to its own mapper, its records to its own
    // constraint set. Copying the pointers as they are would leave them aimed at the source.
    for (const auto* c : g->conset.constraints) EXPECT_EQ(c->mapper, g->conset.mapper) << name;
    for (const ph::pinfo& r : g->pinfos) EXPECT_EQ(r.conset, &g->conset) << name;
    EXPECT_NE(g->conset.constraints[0], src.conset.constraints[0]) << name;
  }
}

// ---- Queries -----------------------------------------------------------------------------

TEST(PginfoQueryTest, GroupsWithoutSamplesAndBadIndices) {
  ph::pginfo g;
  g.init(0, false, 0, 0);
  // Without samples the "all" queries are true and the "any" queries false, and the point index 0
  // is not refused.
  EXPECT_TRUE(g.has_depth_info_all(0));
  EXPECT_TRUE(g.is_backend_all(0));
  EXPECT_FALSE(g.has_depth_info_any(0));
  EXPECT_FALSE(g.is_defd_any(0));
  ph::pginfo m;
  m.init(0, false, 6, 3);
  // Six records at three per sample: this query takes a point index, 0 to 2, whereas
  // `has_depth_info` below takes a record index, 0 to 5.
  EXPECT_THROW(m.is_defd_any(3), std::out_of_range);
  ph_pgruppe pg;
  EXPECT_THROW(m.has_depth_info(6, true, pg), std::out_of_range);
}

// ---- Mocap -------------------------------------------------------------------------------

TEST(PginfoMocapTest, MissingSampleGetsTheMidpointOfItsNeighbours) {
  for (const bool depth : {true, false}) {
    const std::string name = depth ? "with depth" : "without depth";
    ph::pginfo g;
    g.init(0, false, 7, 1);
    ph_pgruppe pg;
    pg.points_per_sample = 1;
    for (int s = 0; s < 7; ++s) {
      // Sample 5 is left undefined between (4, 8, 1) and (6, 12, 1), whose midpoint is (5, 10, 1).
      if (s == 5) continue;
      g.pinfos[s].pos = ph::vec3{double(s), 2.0 * s, 1.0};
      g.pinfos[s].pos_def = true;
    }
    // Only the earlier neighbour's flag is varied, and the filled sample must follow it: one
    // neighbour without depth is enough to leave the midpoint without.
    g.pinfos[4].hdi = depth;
    g.interpolate_mocap(pg);
    EXPECT_TRUE(g.pinfos[5].pos_def) << name;
    EXPECT_LT(pgfix::max_abs_diff(g.pinfos[5].pos, ph::vec3{5, 10, 1}), kTight) << name;
    EXPECT_EQ(g.pinfos[5].hdi, depth) << name;
    EXPECT_TRUE(pg.good(5)) << name;
  }
}

TEST(PginfoMocapTest, OnlyRunsOfMoreThanThreeSamplesAreFiltered) {
  ph_kgsequenz k;
  pgfix::make_camera(k, 8);
  for (int f = 0; f < 8; ++f) k.sbs[0].entries[f].second.pos = ph::vec3{0, 0, 10};
  ph::pginfo g;
  g.init(0, false, 8, 1);
  ph_pgruppe pg;
  pg.points_per_sample = 1;
  for (int s = 0; s < 8; ++s) {
    // The gap splits the trajectory into samples 0 to 2, too short to filter, and samples 4 to 7,
    // just long enough.
    if (s == 3) continue;
    g.pinfos[s].pos = ph::vec3{s % 2 ? 0.5 : -0.5, double(s), 0};  // a zigzag
    g.pinfos[s].pos_def = true;
  }
  const std::vector<ph::pinfo> before = g.pinfos;
  g.filter_mocap({&k}, pg);
  // Compared exactly: a skipped run must not be rewritten even by rounding.
  for (int s = 0; s < 3; ++s)
    EXPECT_EQ(g.pinfos[s].pos, before[s].pos) << "run of three, sample " << s;
  double moved = 0;
  for (int s = 4; s < 8; ++s)
    moved = std::max(moved, pgfix::max_abs_diff(g.pinfos[s].pos, before[s].pos));
  // The two ends are checked below to stay in place, so this movement has to come from sample 5 or
  // 6.
  EXPECT_GT(moved, kLoose) << "run of four";
  EXPECT_LT(pgfix::max_abs_diff(g.pinfos[4].pos, before[4].pos), kLoose) << "first kept";
  EXPECT_LT(pgfix::max_abs_diff(g.pinfos[7].pos, before[7].pos), kLoose) << "last kept";
}

// Held samples after the observed ones (frames no camera sees) do not change the smoothing:
// filtered within the observed samples, a trajectory held on for 24 more samples gives the
// short trajectory's positions bit for bit, and the held samples keep theirs.
TEST(PginfoMocapTest, SamplesOutsideTheObservedOnesAreNotFiltered) {
  constexpr int kObserved = 8, kHeld = 24;
  auto zigzag = [](int n) {
    ph::pginfo g;
    g.init(0, false, n, 1);
    for (int s = 0; s < n; ++s) {
      // Samples past the observed ones repeat the last observed position, (0.5, 7, 0).
      const int t = std::min(s, kObserved - 1);
      g.pinfos[s].pos = ph::vec3{t % 2 ? 0.5 : -0.5, double(t), 0};
      g.pinfos[s].pos_def = true;
    }
    return g;
  };
  ph_kgsequenz k;
  pgfix::make_camera(k, kObserved + kHeld);
  for (auto& e : k.sbs[0].entries) e.second.pos = ph::vec3{0, 0, 10};
  ph_pgruppe pg_short, pg_long;
  pg_short.points_per_sample = pg_long.points_per_sample = 1;
  ph::pginfo short_run = zigzag(kObserved), long_run = zigzag(kObserved + kHeld);
  const std::vector<ph::pinfo> before = long_run.pinfos;
  short_run.filter_mocap({&k}, pg_short);
  // The end is exclusive: samples 0 to 7 are filtered. Without the bounds the run would reach
  // sample 31, and the smoothing would work on a path of 32 samples instead of 8.
  long_run.filter_mocap({&k}, pg_long, 0, kObserved);
  for (int s = 0; s < kObserved; ++s)
    EXPECT_EQ(long_run.pinfos[s].pos, short_run.pinfos[s].pos) << "sample " << s;
  for (int s = kObserved; s < kObserved + kHeld; ++s)
    EXPECT_EQ(long_run.pinfos[s].pos, before[s].pos) << "held sample " << s;
}

TEST(PginfoMocapTest, ConstellationSlicesFollowTheGroup) {
  ph::pginfo g;
  g.init(0, false, 12, 3);
  ph_pgruppe pg;
  pg.points_per_sample = 3;
  for (int k = 0; k < 12; ++k)
    if (k != 7) pg.p_orig_insert(k, ph::vec3{double(k), 0, 0}, 1.0, false);
  {
    // Three points by four samples. The inner block limits the life of the slices, so that the
    // state of the group after their destruction can be checked.
    ph::pslices out(3, 4);
    g.get_mocap_constellation(pg, out);
    ASSERT_EQ(out.slices.size(), 4u);
    // Record 7 was left out, and 7 = 2 * 3 + 1, so slice 2 lacks point 1 and holds points 0 and 2.
    EXPECT_EQ(out.slices[2].points.size(), 2u);
    EXPECT_NE(out.slices[2].points.find(0), nullptr);
    EXPECT_NE(out.slices[2].points.find(2), nullptr);
    EXPECT_EQ(out.slices[2].points.find(1), nullptr);
    // Record 6 is point 0 of slice 2. The slices are not fetched again: the change in the group
    // has to reach them by itself, as does the clearing below.
    pg.p_erase(6);
    EXPECT_EQ(out.slices[2].points.find(0), nullptr);
    pg.clear();
    for (const auto& s : out.slices) EXPECT_TRUE(s.points.empty());
  }
  // Destroying the slices must unhook them from the group, or the next insertion would call into
  // an object that no longer exists.
  EXPECT_EQ(pg.insert_hook, nullptr);
  pg.p_orig_insert(0, ph::vec3{1, 0, 0}, 1.0, false);  // no slice set left to call
}

}  // namespace
