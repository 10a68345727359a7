/*
 * Builds small ph_context projects in memory and checks what loading leaves in them: default
 * settings, index sets, point records and refused indices. The load helper runs the loading calls
 * in one order (sizes, lenses, cameras, point groups, points, camera modes, index sets), and the
 * tests for full sets and bad indices read its result. Other tests need no loaded project and work
 * on a bare point group, bundle or exception. Where inputs differ only in their numbers, a table
 * of cases drives one loop, and the case name is printed on failure.
 */
#include "core/context/ph_context.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/objects/ph_error.h"
#include "core/objects/ph_info.h"
#include "core/objects/ph_no_rootframes.h"
#include "core/pginfo/ph_index_set.h"

namespace ph_context_test {

constexpr double kTight = 1e-12;

// Copies the set in iteration order, so a test can compare it with a plain vector and see both
// lists on failure. The comparison therefore checks the order as well as the content.
std::vector<int> members(const kiv::set_interval<int>& s) {
  std::vector<int> v;
  for (const int i : s) v.push_back(i);
  return v;
}

// The member order matters: c is constructed from logger and log, so both must be declared before
// it. They are then also destroyed after it.
struct context_fixture {
  ph::logger_ignore logger;
  ph::logstream log;
  ph_context c{logger, log};
};

TEST(ContextTest, Defaults) {
  context_fixture f;
  // An index of -1 stands for no camera point group; zero would already name the first group.
  EXPECT_EQ(f.c.point_groups().i_pg_camera, -1);
  EXPECT_EQ(f.c.settings().grid_size, 1.0);
  EXPECT_EQ(f.c.settings().num_ft_final, 20);
  EXPECT_EQ(f.c.settings().num_ft_final_stereo, 5);
  EXPECT_EQ(f.c.settings().num_ft_final_max, 100);
  EXPECT_FALSE(f.c.point_groups().has_formal_cpg);
  EXPECT_TRUE(f.c.layout().pg_all.empty());
  EXPECT_TRUE(f.c.layout().kgs_all.empty());
  const ph::kgs_entry e;
  EXPECT_FALSE(e.calc_interocular);
  EXPECT_EQ(e.i_kgs_partner, -1);
  EXPECT_EQ(f.logger.get_num_sb_total_ft(), 1);
  EXPECT_EQ(f.logger.new_msg(ph::msg_type_enum{}), 0);
}

// Two lenses; cameras 0 (lens 0, 120 frames), 1 and 2 (lens 1, a stereo pair: 2 is the
// secondary of 1); point group 0 plain with 3 points, point group 1 mocap with 10 points.
void load(ph_context& c) {
  // Two lenses, then the lens index of each of the three cameras, then the number of point groups.
  c.init(2, {0, 1, 1}, 2);
  // The index is set before init_pg runs for the groups; the loading test expects is_cpg on group
  // 0 as a result.
  c.point_groups().i_pg_camera = 0;
  for (int lens = 0; lens < 2; ++lens)
    c.set_kgsgruppe(lens, 2, new ph_zd_identity_func, 3.6, 2.4, 3.5);
  c.cameras().kgs_entries.resize(3);
  const ph::constraint_info none;
  // Camera 0 is the longest with 120 frames, the others have 100. The expected num_frames_max is
  // the maximum of these, not the last value or the sum.
  c.add_kgsequenz(0, 120, 0, 1920, 1080, 1.0, none);
  c.add_kgsequenz(1, 100, 0, 1920, 1080, 0.5, none);
  c.add_kgsequenz(2, 100, 0, 1920, 1080, 0.5, none);
  c.init_pg(0, 3, false);
  // The mocap group comes after the cameras because its size depends on them: 10 points for each
  // of 120 samples make the 1200 records the test expects.
  c.init_pg(1, 10, true);
  // Only point 0 passes true for i == 0. The test looks for it in pinfos_align and expects no
  // entry there for point 1.
  for (int i = 0; i < 3; ++i)
    c.set_point(0, i, ph::vec3{double(i), 1, 2}, false, false, true, i == 0, ph::RELIABLE, true,
                1.0);
  // Point 5 of sample 2 is record 2 * 10 + 5 = 25.
  c.set_point(1, 5, 2, ph::vec3{1, 2, 3}, false, false, true, false, ph::RELIABLE, true, 1.0);
  // Point 4 of sample 7 is record 7 * 10 + 4 = 74. It gets no position, so the test expects it to
  // be neither defined nor good.
  c.set_point_sample(1, 4, 7, false, false, true, 1.0);
  c.clear_pg_sets();
  // The modes are written straight into the entries, so the camera sets know nothing of them until
  // rebuild_camera_sets runs. Only the secondary names its partner; the link from camera 1 back to
  // 2 is left for the rebuild.
  c.cameras().kgs_entries[1].stereo_mode = ph::MODE_PRIMARY;
  c.cameras().kgs_entries[2].stereo_mode = ph::MODE_SECONDARY;
  c.cameras().kgs_entries[2].i_kgs_partner = 1;
  c.cameras().kgs_entries[2].sync_mode = ph::MODE_PRIMARY;
  c.rebuild_camera_sets();
}

TEST(ContextTest, LoadingOrderFillsEverySet) {
  context_fixture f;
  load(f.c);
  ph_context& c = f.c;
  EXPECT_EQ(c.layout().num_frames_max, 120);
  EXPECT_EQ(c.num_kgs(), 3u);
  EXPECT_EQ(&c.get_kgs(2), c.cameras().kgs_entries[2].kgs);
  EXPECT_EQ(c.get_kgs(1).n_sbs(), 2);
  EXPECT_EQ(c.get_kgs(1).weight, 0.5);
  // The rows hold references to the sets in the context, so they stay valid only while f lives. A
  // set may mix reasons for membership: pg_cpg_mocap has group 0 as the camera point group and
  // group 1 as mocap.
  const struct {
    const char* name;
    const kiv::set_interval<int>& set;
    std::vector<int> want;
  } sets[] = {
      {"pg_all", c.layout().pg_all, {0, 1}},
      {"pg_mocap", c.layout().pg_mocap, {1}},
      {"pg_non_mocap", c.layout().pg_non_mocap, {0}},
      {"pg_cpg_mocap", c.layout().pg_cpg_mocap, {0, 1}},
      {"kgs_all", c.layout().kgs_all, {0, 1, 2}},
      {"kgs_mono", c.layout().kgs_mono, {0}},
      {"kgs_stereo_primary", c.layout().kgs_stereo_primary, {1}},
      {"kgs_stereo_secondary", c.layout().kgs_stereo_secondary, {2}},
      {"kgs_non_secondary", c.layout().kgs_non_secondary, {0, 1}},
      {"kgs_non_sync", c.layout().kgs_non_sync, {0, 1}},
      {"kgs_sync_primary", c.layout().kgs_sync_primary, {2}},
      {"kgs_sync_secondary", c.layout().kgs_sync_secondary, {}},
  };
  for (const auto& s : sets) EXPECT_EQ(members(s.set), s.want) << s.name;
  // load never sets this link; it is the rebuild's work, derived from camera 2 naming 1 as its
  // partner.
  EXPECT_EQ(c.cameras().kgs_entries[1].i_kgs_partner, 2);
  EXPECT_EQ(c.cameras().kgs_entries[0].i_kgs_partner, -1);

  const ph::pg_entry& plain = c.point_groups().pg_entries[0];
  EXPECT_TRUE(plain.pgi.is_cpg);
  EXPECT_EQ(plain.pgi.n_records(), 3);
  EXPECT_EQ(plain.pg.points.size(), 3u);
  EXPECT_TRUE(plain.pgi.pinfos[0].pos_given);
  EXPECT_NE(plain.pgi.pinfos_align.find(0), nullptr);
  EXPECT_EQ(plain.pgi.pinfos_align.find(1), nullptr);

  const ph::pg_entry& mocap = c.point_groups().pg_entries[1];
  EXPECT_EQ(mocap.pgi.n_records(), 1200);
  EXPECT_EQ(mocap.pg.points_per_sample, 10);
  EXPECT_TRUE(mocap.pgi.pinfos[25].pos_def);
  EXPECT_TRUE(mocap.pg.good(25));
  EXPECT_FALSE(mocap.pgi.pinfos[74].pos_def);
  EXPECT_FALSE(mocap.pg.good(74));
}

TEST(ContextTest, BadIndicesAreRefused) {
  context_fixture f;
  load(f.c);
  // With three cameras, 3 is the first index past the end.
  EXPECT_THROW(f.c.get_kgs(3), ph_undefined_index);
  EXPECT_THROW(f.c.get_kgs(-1), ph_undefined_index);
  // Point 10 of sample 0 would be flat record 10, which exists as point 0 of sample 1. The point
  // index must therefore be checked against the 10 points per sample, not only against the 1200
  // records.
  EXPECT_THROW(f.c.set_point(1, 10, 0, ph::vec3{}, false, false, true, false, ph::RELIABLE,
                             true, 1.0),
               std::out_of_range);
  // Sample 120 would start at record 1200, just past the last one.
  EXPECT_THROW(f.c.set_point(1, 0, 120, ph::vec3{}, false, false, true, false, ph::RELIABLE,
                             true, 1.0),
               std::out_of_range);
  EXPECT_THROW(f.c.set_point_sample(0, 3, false, false, true, 1.0), std::out_of_range);
}

// A zero vector has no direction. Marked as infinite or without depth, it is replaced by (0, 0,
// -1) and its reliability drops to BACKEND; as a finite point it is an ordinary position and stays
// as given.
TEST(ContextTest, DirectionsWithoutLength) {
  const struct {
    const char* name;
    bool inf, hdi;
    ph::vec3 want;
    ph::point_reliability_enum want_rel;
  } cases[] = {
      {"at infinity", true, true, {0, 0, -1}, ph::BACKEND},
      {"without depth", false, false, {0, 0, -1}, ph::BACKEND},
      {"finite", false, true, {0, 0, 0}, ph::RELIABLE},
  };
  for (const auto& k : cases) {
    context_fixture f;
    f.c.init(0, {}, 1);
    f.c.init_pg(0, 1, false);
    f.c.set_point(0, 0, ph::vec3{}, false, k.inf, k.hdi, false, ph::RELIABLE, true, 1.0);
    const ph::pinfo& r = f.c.point_groups().pg_entries[0].pgi.pinfos[0];
    EXPECT_EQ(r.pos, k.want) << k.name;
    EXPECT_EQ(r.reliability, k.want_rel) << k.name;
  }
}

TEST(ContextTest, DeviationAndIndexSets) {
  ph_pgruppe pg;
  pg.p_orig_insert(0, ph::vec3{0, 0, 0}, 1.0, false);
  pg.p_orig_insert(1, ph::vec3{1, 0, 0}, 0.0, false);
  ph_sbuendel sb;
  sb.pos = ph::vec3{0, 0, 5};
  sb.rays[1].trf.dir = ph::vec3{0, 0, -1};  // misses point 1 by 1
  sb.rays[1].trf.w = 2.0;
  sb.rays[7].trf.dir = ph::vec3{0, 0, -1};  // no point 7
  // The ray runs from (0, 0, 5) down the z axis, hits point 0 and passes (1, 0, 0) at distance 1,
  // which with ray weight 2 gives 2. Point 1 has group weight 0 and still counts, so the ray's
  // weight decides here. Ray 7 has no point and adds nothing.
  EXPECT_NEAR(ph::dev(sb, pg), 2.0, kTight);
  sb.rays[1].trf.w = 0.0;
  EXPECT_EQ(ph::dev(sb, pg), 0.0);
  kiv::set_interval<int> nonzero;
  ph::index_set_wght_nonzero(pg, nonzero);
  EXPECT_EQ(members(nonzero), std::vector<int>{0});
  std::set<int> rays;
  ph::index_set_wght_nonzero(sb, rays);
  // Ray 7 was never given a weight, so this also relies on the default weight being nonzero.
  EXPECT_EQ(rays, std::set<int>{7});
  ph::index_set(pg, nonzero);
  EXPECT_EQ(members(nonzero), (std::vector<int>{0, 1}));
}

TEST(ContextTest, GivenPointsRefuseToMove) {
  context_fixture f;
  f.c.init(0, {}, 1);
  f.c.init_pg(0, 2, false);
  f.c.set_point(0, 0, ph::vec3{1, 2, 3}, true, false, true, false, ph::RELIABLE, true, 1.0);
  EXPECT_TRUE(f.c.point_groups().pg_entries[0].pg.points.find(0)->fixed);
  // The first call made the point fixed, so a second one with another position must throw and
  // leave the stored position as it was.
  EXPECT_THROW(
      f.c.set_point(0, 0, ph::vec3{4, 5, 6}, true, false, true, false, ph::RELIABLE, true, 1.0),
      ph_moving_fixed_point);
  EXPECT_EQ(f.c.point_groups().pg_entries[0].pg.points.find(0)->p_orig, (ph::vec3{1, 2, 3}));
}

TEST(ContextTest, DepthInformationOfAGroupPoint) {
  const struct {
    const char* name;
    bool hdi;
    bool want_throw;
    bool want_inf;
  } cases[] = {
      {"a direction cannot become finite", true, true, false},
      {"a point without depth becomes a direction", false, false, true},
  };
  for (const auto& c : cases) {
    ph::pginfo g;
    g.init(0, false, 1, 1);
    ph_pgruppe pg;
    pg.p_orig_insert(0, ph::vec3{0, 3, 4}, 1.0, false);
    bool threw = false;
    try {
      g.has_depth_info(0, c.hdi, pg);
    } catch (const ph_inf2fin_not_welldefd&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.want_throw) << c.name;
    // The flag takes the requested value in both cases, even where the call throws.
    EXPECT_EQ(g.pinfos[0].hdi, c.hdi) << c.name;
    EXPECT_EQ(pg.points.find(0)->inf, c.want_inf) << c.name;
    if (c.want_inf) {
      // Turning (0, 3, 4) into a direction scales it to length 1: the length is 5, so z becomes 4
      // / 5 = 0.8.
      EXPECT_NEAR(pg.points.find(0)->p_orig[2], 0.8, kTight) << c.name;
    }
  }
}

TEST(NoRootframesTest, Messages) {
  // The message looks the name up here, so it must be entered before the exceptions are made.
  // Group 5 stays without a name to bring out the placeholder.
  ph_info::instance().pg_names[2] = "A";
  const struct {
    const char* name;
    // The reason is a plain int so that the table can hold 9, which is expected to give the text
    // "Undefined." A group of -1 selects the mocap text, which leaves the reason out.
    int reason, i_pg;
    std::string want;
  } cases[] = {
      {"reason 4", ph::no_rootframes::not_well_defined, 2,
       "No rootframes, in pgroup 'A': Rootframes are not well-defined."},
      {"mocap", ph::no_rootframes::insufficient_common_points, -1,
       "No rootframes available (mocap)."},
      {"unknown reason", 9, 2, "No rootframes, in pgroup 'A': Undefined."},
      {"no name", ph::no_rootframes::alignment_failed, 5,
       "No rootframes, in pgroup '<no name: pg 5>': Couldn't align rootframes."},
  };
  for (const auto& c : cases) {
    const ph::no_rootframes e(static_cast<ph::no_rootframes::reason_enum>(c.reason), c.i_pg);
    EXPECT_EQ(std::string(e.what()), c.want) << c.name;
    EXPECT_EQ(e.reason, c.reason) << c.name;
  }
}

}  // namespace
