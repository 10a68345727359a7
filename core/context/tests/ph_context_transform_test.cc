/*
 * Moves a point group together with the cameras that see it and checks points, ray weights,
 * position constraints and link sums afterwards. The scene struct builds the same two cameras and
 * two groups anew for each case, so no case sees the changes of another. Its constructor leaves
 * the frames unlinked; a test of the sums calls link_all first. The last tests ask for view and up
 * vectors and check both the returned flag and what happens to the output argument when there is
 * no answer.
 */
#include <cmath>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/context/ph_context.h"
#include "numerics/umath_rot.h"

namespace ph_context_transform_test {

constexpr double kTight = 1e-12;
constexpr double kLoose = 1e-9;  // after a rotation and a few sums

const ph::vec3 kPts[3] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 1}};

ph::mat3 rot_z(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {c, -s, 0, s, c, 0, 0, 0, 1};
}

// The largest difference over the components, so that one tolerance bounds all of them.
double max_abs_diff(const ph::vec3& a, const ph::vec3& b) {
  double m = 0;
  for (int i = 0; i < 3; ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}
double max_abs_diff(const ph::mat3& a, const ph::mat3& b) {
  double m = 0;
  for (int i = 0; i < 9; ++i) m = std::max(m, std::abs(a.m[i] - b.m[i]));
  return m;
}

// One lens, cameras 0 and 1 with two frames each; point group 0 is the camera point group,
// group 1 a second one; both hold the three points, every frame sees them along exact rays
// and every dynamic weight is 0.25.
struct scene {
  ph::logger_ignore logger;
  ph::logstream log;
  ph_context c{logger, log};

  scene() {
    c.init(1, {0, 0}, 2);
    c.point_groups().i_pg_camera = 0;
    c.set_kgsgruppe(0, 2, new ph_zd_identity_func, 3.6, 2.4, 3.5);
    c.cameras().kgs_entries.resize(2);
    const ph::constraint_info none;
    for (int k = 0; k < 2; ++k) c.add_kgsequenz(k, 2, 0, 1920, 1080, 1.0, none);
    for (int g = 0; g < 2; ++g) {
      c.init_pg(g, 3, false);
      for (int p = 0; p < 3; ++p)
        c.set_point(g, p, kPts[p], false, false, true, false, ph::RELIABLE, true, 1.0);
    }
    c.clear_pg_sets();
    c.rebuild_camera_sets();
    for (int k = 0; k < 2; ++k)
      for (int g = 0; g < 2; ++g)
        for (int f = 0; f < 2; ++f) {
          ph_sbsequenz& s = c.get_kgs(k).sbs[g];
          // Frames have to be marked as defined to count in the view and up vector queries; those
          // tests take frames out again with undefine_all.
          s.set_defd(f, true);
          ph_sbuendel& b = s.entries[f].second;
          // The four positions are (0, 0, 6), (0, 1, 6), (3, 0, 6) and (3, 1, 6). None coincides
          // with a point, so the unit directions and the weights 1 / d^2 are well defined.
          b.pos = ph::vec3{3.0 * k, 1.0 * f, 6};
          for (int p = 0; p < 3; ++p) {
            b.rays[p].trf.dir = umath::unit(kPts[p] - b.pos);
            // The squared distances in this scene run from 26 to 46, so a recomputed weight 1 /
            // d^2 is far below 0.25. A weight that was left alone can thus be told from a fresh
            // one.
            b.rays[p].w_dyn = 0.25;
          }
        }
  }
  ph_sbuendel& sb(int k, int g, int f) { return c.get_kgs(k).sbs[g].entries[f].second; }
  ph::vec3 point(int g, int p) { return c.point_groups().pg_entries[g].pg.points[p].p_trf; }
  // Adds the frames of both cameras to the sums of group g. Call it once per group on unlinked
  // frames, or after sub has taken them all out.
  void link_all(int g) {
    for (int k = 0; k < 2; ++k)
      for (int f = 0; f < 2; ++f) c.point_groups().pg_entries[g].pgi.add(c.get_kgs(k), g, f);
  }
};

TEST(ContextTransformTest, BasicFormsMoveGroupAndWeighAsTheyShould) {
  const ph::vec3 t{1, -2, 0.5}, piv{1, 1, 1};
  const ph::mat3 r = rot_z(0.3);
  // A similarity with scale 2: the factor sits inside the matrix, not in a separate field.
  const ph::igl3 x{2 * rot_z(-0.2), {0.5, 0, 1}};
  const struct {
    const char* name;
    void (*apply)(ph_context&, const ph::vec3&, const ph::vec3&, const ph::mat3&,
                  const ph::igl3&);
    // True when the call must replace the dynamic weights by 1 / d^2. Scaling does so even with
    // factor 1, where nothing moves; translating and rotating keep the old weights because
    // distances do not change.
    bool reweighs;
  } cases[] = {
      {"translate",
       [](ph_context& c, const ph::vec3& t, const ph::vec3&, const ph::mat3&, const ph::igl3&) {
         c.translate_pg(0, t);
       },
       false},
      {"scale 2",
       [](ph_context& c, const ph::vec3&, const ph::vec3& p, const ph::mat3&, const ph::igl3&) {
         c.scale_pg(0, p, 2);
       },
       true},
      {"scale 1",
       [](ph_context& c, const ph::vec3&, const ph::vec3& p, const ph::mat3&, const ph::igl3&) {
         c.scale_pg(0, p, 1);
       },
       true},
      {"rotate",
       [](ph_context& c, const ph::vec3&, const ph::vec3& p, const ph::mat3& r, const ph::igl3&) {
         c.rotate_pg(0, r, p);
       },
       false},
      {"transform",
       [](ph_context& c, const ph::vec3&, const ph::vec3&, const ph::mat3&, const ph::igl3& x) {
         c.transform_pg(0, x);
       },
       true},
  };
  for (const auto& cs : cases) {
    scene s;
    cs.apply(s.c, t, piv, r, x);
    for (int k = 0; k < 2; ++k)
      for (int f = 0; f < 2; ++f) {
        ph_sbuendel& b = s.sb(k, 0, f);
        for (int p = 0; p < 3; ++p) {
          const ph::vec3 d = s.point(0, p) - b.pos;
          // The distance is taken after the move. Camera 0, frame 0 and point 0 start 6 apart, so
          // factor 1 gives 1 / 36, and factor 2 doubles the distance and gives 1 / 144.
          const double want = cs.reweighs ? 1 / (d * d) : 0.25;
          EXPECT_NEAR(b.rays[p].w_dyn, want, kTight) << cs.name;
          // The same cameras also hold frames for group 1, and these must keep their weights.
          EXPECT_EQ(s.sb(k, 1, f).rays[p].w_dyn, 0.25) << cs.name << ": other group";
        }
      }
  }
}

TEST(ContextTransformTest, OnlyTheCameraPointGroupMovesEstablishedPositionConstraints) {
  const ph::vec3 t{1, 2, 3};
  for (const int g : {0, 1}) {
    scene s;
    std::vector<ph::kgs_entry>& cams = s.c.cameras().kgs_entries;
    // Only camera 0 gets an established constraint. Camera 1 is the control, whose x0 must stay
    // put whichever group moves.
    cams[0].ci.pos_constraint->established = true;
    // Copies taken before the move, since the call may change x0 in place.
    const ph::vec3 before0 = cams[0].ci.pos_constraint->x0;
    const ph::vec3 before1 = cams[1].ci.pos_constraint->x0;
    s.c.translate_pg(g, t);
    const std::string name = "group " + std::to_string(g);
    // The constraint follows the camera point group, index 0. Moving group 1 must leave it alone
    // although the cameras have frames for that group too.
    const ph::vec3 want0 = g == 0 ? before0 + t : before0;
    EXPECT_LT(max_abs_diff(cams[0].ci.pos_constraint->x0, want0), kTight) << name;
    EXPECT_LT(max_abs_diff(cams[1].ci.pos_constraint->x0, before1), kTight) << name;
    EXPECT_FALSE(cams[1].ci.pos_constraint->established) << name;
  }
}

TEST(ContextTransformTest, ScaleRotateTranslateAboutOriginIsSimilarity) {
  scene s;
  const ph::mat3 r = rot_z(0.7);
  const ph::vec3 t{1, 2, -1};
  // With the pivot at the origin the order is rotate, scale, translate. Point 0 lies at the origin
  // and must land on t = (1, 2, -1) itself, not on 1.5 * t.
  s.c.scale_rotate_translate_pg_linked(0, r, t, ph::vec3{}, 1.5);
  for (int p = 0; p < 3; ++p)
    EXPECT_LT(max_abs_diff(s.point(0, p), 1.5 * (r * kPts[p]) + t), kLoose) << "point " << p;
}

TEST(ContextTransformTest, ApplySrtWithTranslateIgnoresPivot) {
  const ph::mat3 r = rot_z(0.4);
  const ph::vec3 t{0, 1, 2};
  scene a, b;
  // The two calls differ only in the pivot. Once a translation is applied it must have no effect,
  // so both scenes have to agree and match the form about the origin.
  a.c.apply_srt_pg_linked(0, true, true, true, r, t, ph::vec3{5, 5, 5}, 2);
  b.c.apply_srt_pg_linked(0, true, true, true, r, t, ph::vec3{-3, 1, 0}, 2);
  for (int p = 0; p < 3; ++p) {
    EXPECT_LT(max_abs_diff(a.point(0, p), b.point(0, p)), kTight) << "point " << p;
    EXPECT_LT(max_abs_diff(a.point(0, p), 2 * (r * kPts[p]) + t), kLoose) << "point " << p;
  }
  scene n;
  // The rotation, translation and factor 2 are still passed, but with the three flags off none may
  // be used. The points are then compared exactly, without tolerance.
  n.c.apply_srt_pg_linked(0, false, false, false, r, t, ph::vec3{}, 2);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(n.point(0, p), kPts[p]) << "no flag, point " << p;
}

// After a linked form every frame is linked again, with the sums a fresh link gives.
TEST(ContextTransformTest, LinkedFormsRelinkWithFreshSums) {
  const struct {
    const char* name;
    void (*apply)(ph_context&);
    bool throws;
  } cases[] = {
      {"translate", [](ph_context& c) { c.translate_pg_linked(0, ph::vec3{1, 0, 0}); }, false},
      {"scale", [](ph_context& c) { c.scale_pg_linked(0, ph::vec3{1, 1, 0}, 2); }, false},
      {"rotate mpg",
       [](ph_context& c) { c.rotate_pg_linked_mpg(0, rot_z(0.5), ph::vec3{0, 1, 0}); }, false},
      {"mirror refused",
       [](ph_context& c) {
         // Minus the identity has determinant -1 and so mirrors the group. The call must throw,
         // and the checks below still apply: the frames have to be linked afterwards with matching
         // sums.
         c.transform_pg_linked(0, ph::igl3{-1 * ph::mat3::identity(), ph::vec3{}});
       },
       true},
  };
  for (const auto& cs : cases) {
    scene s;
    s.link_all(0);
    if (cs.throws) {
      EXPECT_ANY_THROW(cs.apply(s.c)) << cs.name;
    } else {
      cs.apply(s.c);
    }
    // This must be a copy: the loops below change the sums in place by unlinking and linking
    // again.
    const std::vector<ph::pinfo> after = s.c.point_groups().pg_entries[0].pgi.pinfos;
    for (int k = 0; k < 2; ++k)
      for (int f = 0; f < 2; ++f) {
        EXPECT_TRUE(s.sb(k, 0, f).linked_to_pg) << cs.name;
        // Taking every frame out first lets link_all build the sums anew from the current poses.
        // Without it each frame would be counted twice.
        s.c.point_groups().pg_entries[0].pgi.sub(s.c.get_kgs(k), 0, f);
      }
    s.link_all(0);
    for (int p = 0; p < 3; ++p) {
      const ph::pinfo& fresh = s.c.point_groups().pg_entries[0].pgi.pinfos[p];
      EXPECT_LT(max_abs_diff(after[p].t, fresh.t), kLoose) << cs.name << " point " << p;
      EXPECT_LT(max_abs_diff(after[p].v, fresh.v), kLoose) << cs.name << " point " << p;
      // The contributions are compared exactly, while the sums above get a tolerance for rounding.
      EXPECT_EQ(after[p].contrib, fresh.contrib) << cs.name << " point " << p;
    }
  }
}

TEST(ContextTransformTest, BadGroupIndexIsRefused) {
  scene s;
  // The scene has groups 0 and 1, so 2 is the first index past the end.
  EXPECT_THROW(s.c.translate_pg(2, ph::vec3{}), std::out_of_range);
  EXPECT_THROW(s.c.scale_pg_linked(-1, ph::vec3{}, 2), std::out_of_range);
}

// ---- Queries ------------------------------------------------------------------------------

TEST(ContextTransformTest, QueriesWithoutCameraGroupOrFrames) {
  scene s;
  // Without a camera point group the queries succeed and give the default axes, even though the
  // scene has defined frames.
  s.c.point_groups().i_pg_camera = -1;
  ph::vec3 v;
  EXPECT_TRUE(s.c.get_mean_view_vector(v));
  EXPECT_EQ(v, (ph::vec3{0, 0, -1}));
  EXPECT_TRUE(s.c.get_mean_up_vector(v));
  EXPECT_EQ(v, (ph::vec3{0, 1, 0}));
  EXPECT_TRUE(s.c.get_up_vector_eig(v));
  EXPECT_EQ(v, (ph::vec3{0, 1, 0}));

  s.c.point_groups().i_pg_camera = 0;
  // Now the group exists but has no defined frame, so the queries return false. The two mean
  // queries still write the default axis.
  for (int k = 0; k < 2; ++k) s.c.get_kgs(k).sbs[0].undefine_all();
  EXPECT_FALSE(s.c.get_mean_view_vector(v));
  EXPECT_EQ(v, (ph::vec3{0, 0, -1}));
  EXPECT_FALSE(s.c.get_mean_up_vector(v));
  EXPECT_EQ(v, (ph::vec3{0, 1, 0}));
  // A value no query would give shows that get_up_vector_eig leaves its argument untouched on
  // failure, unlike the mean queries.
  v = ph::vec3{7, 7, 7};
  EXPECT_FALSE(s.c.get_up_vector_eig(v));
  EXPECT_EQ(v, (ph::vec3{7, 7, 7}));
}

// Two counted frames whose x axes are a apart (a pan about y): l2 / l3 = tan^2(a / 2), so the
// up vector is found above 2 atan(0.1), about 11.42 degrees.
TEST(ContextTransformTest, UpVectorNeedsXAxesSpanningAPlane) {
  const struct {
    const char* name;
    double degrees;
    bool found;
  } cases[] = {{"12 degrees", 12, true}, {"11 degrees", 11, false}};
  for (const auto& cs : cases) {
    scene s;
    // Takes camera 1 out, so that only the two frames of camera 0 count.
    s.c.get_kgs(1).sbs[0].undefine_all();
    // The limit on l2 / l3 is 0.1^2 = 0.01. At 12 degrees the ratio is tan^2(6 deg), about 0.0110,
    // and passes; at 11 degrees it is tan^2(5.5 deg), about 0.0093, and fails.
    const double a = cs.degrees * M_PI / 180;
    const double c = std::cos(a), sn = std::sin(a);
    s.sb(0, 0, 0).orn = ph::mat3::identity();
    s.sb(0, 0, 1).orn = ph::mat3{c, 0, sn, 0, 1, 0, -sn, 0, c};
    ph::vec3 v{9, 9, 9};
    EXPECT_EQ(s.c.get_up_vector_eig(v), cs.found) << cs.name;
    if (cs.found) {
      EXPECT_LT(max_abs_diff(v, ph::vec3{0, 1, 0}), kLoose) << cs.name;
    } else {
      EXPECT_EQ(v, (ph::vec3{9, 9, 9})) << cs.name;
    }
    ph::vec3 view;
    // The mean view vector does not need the x axes to differ, so it is found in both cases.
    EXPECT_TRUE(s.c.get_mean_view_vector(view)) << cs.name;
    EXPECT_LT(view[2], 0) << cs.name;
  }
}

}  // namespace
