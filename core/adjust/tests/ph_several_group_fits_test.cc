// The common turn of one camera frame's bundles in several point groups.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/adjust/ph_newton_fits.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_expect_common.h"
#include "numerics/umath_rot.h"

namespace ph_several_group_fits_test {

constexpr double kResult = 1e-9;

// One camera frame seen in three point groups, each group in its own similarity of the same
// world. The camera sees eight points; its true orientation in group k is frame_k R.
struct groups_fixture {
  // Group g holds the world points as frame * x * scale + shift, with a different frame, shift and
  // scale per group. The rays are the same in all groups, because a direction in the camera's axes
  // does not change when the whole world undergoes a similarity.
  explicit groups_fixture(const ph::mat3& r_true = umath::so3_map_so3alg(ph::vec3{0.1, 0.2, 0})) {
    const ph::vec3 c{0.5, -0.2, 1.0};
    kgs.init(3, 1, 0, false, false, 0);
    pgs.resize(3);
    for (int g = 0; g < 3; ++g) {
      const ph::mat3 frame = umath::so3_map_so3alg(ph::vec3{0.4 * g, -0.3 * g, 0.2 * g});
      const ph::vec3 shift{10.0 * g, -4.0 * g, 2.0 * g};
      const double scale = 1.0 + 0.5 * g;
      for (int p = 0; p < 8; ++p) {
        const ph::vec3 x = point(p);
        pgs[g].p_orig_insert(p, frame * x * scale + shift, 1.0, false);
        if (g == 0) {
          // The rays do not depend on g, so the first pass writes them for all three groups at
          // once.
          for (int k = 0; k < 3; ++k) kgs.u_orig_insert(k, 0, p, umath::trans(r_true) * (x - c));
        }
      }
      truth.push_back(frame * r_true);
      // With this pose, point minus position is scale * frame * (x - c). Turning it back by
      // truth[g] leaves scale * trans(r_true) * (x - c), which is the stored ray times a positive
      // factor, so each group fits exactly.
      kgs.sbs[g].entries[0].second.transformieren_absolut(ph::igl3{truth[g], frame * c * scale + shift});
      kgs.sbs[g].set_defd(0, true);
    }
  }
  static ph::vec3 point(int p) {
    // Depth runs from -6 at p = 0 to -11.6 at p = 7, so the points do not share one depth.
    return {0.7 * (p % 3) - 0.6, 0.5 * (p / 3) - 0.4 + 0.1 * (p % 2), -6.0 - 0.8 * p};
  }
  // Every group's bundle turned by the same e in the camera's axes.
  void perturb(const ph::mat3& e) {
    // The error stands on the right, giving frame_g * R * e, so the single camera-side turn
    // trans(e) undoes it in all groups. Multiplied from the left, it would need a different
    // correction in each group.
    for (int g = 0; g < 3; ++g) kgs.sbs[g].entries[0].second.rotieren_absolut(mat(g) * e);
  }
  ph::mat3 mat(int g) const { return kgs.sbs[g].entries[0].second.orn; }
  template <class Fit>
  void fill(Fit& fit) {
    kgs.sb_const_tupel(0, fit.sbs);
    // The fit keeps pointers into the fixture, so the fixture must outlive it and pgs must not be
    // resized afterwards. Bundles and groups are matched by position in the two lists.
    for (const ph_pgruppe& pg : pgs) fit.pgs.push_back(&pg);
  }
  ph_kgsequenz kgs;
  std::vector<ph_pgruppe> pgs;
  std::vector<ph::mat3> truth;
};

double max_diff(const ph::mat3& a, const ph::mat3& b) {
  double d = 0;
  for (int i = 0; i < 9; ++i) d = std::max(d, std::fabs(a.m[i] - b.m[i]));
  return d;
}

TEST(SeveralGroupFits, CommonTurnRecoveredInEveryGroup) {
  struct Row {
    const char* name;
    bool free;
    ph::vec3 error;  // rotation vector in the camera's axes
  };
  const Row rows[] = {
      {"about y", false, {0, 0.05, 0}},
      {"free", true, {0.03, -0.04, 0.02}},
      {"free, already fitting", true, {0, 0, 0}},
  };
  for (const Row& r : rows) {
    groups_fixture s;
    s.perturb(umath::so3_map_so3alg(r.error));
    ph::logstream log;
    ph::anpassung_nsb_npg_dir_rot1d_newton fit1(log);
    ph::anpassung_nsb_npg_dir_rot_newton fit3(log);
    // Both fits are declared outside the branches, so these pointers into their results stay valid
    // for the checks below.
    std::vector<ph::mat3>* rot = nullptr;
    std::vector<bool>* defd = nullptr;
    if (r.free) {
      s.fill(fit3);
      fit3.opt();
      rot = &fit3.rot;
      defd = &fit3.rot_defd;
    } else {
      s.fill(fit1);
      fit1.opt();
      rot = &fit1.rot;
      defd = &fit1.rot_defd;
    }
    ASSERT_EQ(rot->size(), 3u) << r.name;
    for (int g = 0; g < 3; ++g) {
      EXPECT_TRUE((*defd)[g]) << r.name << ", group " << g;
      EXPECT_LT(max_diff((*rot)[g], s.truth[g]), kResult) << r.name << ", group " << g;
      // The given bundles keep their perturbed orientation.
      if (r.error * r.error > 0) {
        // The perturbation is about 0.05 rad, far above 1e-3. The row without an error is left out
        // because its bundles already stand at the truth.
        EXPECT_GT(max_diff(s.mat(g), s.truth[g]), 1e-3) << r.name;
      }
    }
  }
}

TEST(SeveralGroupFits, NoIterationAndUndefinedEntries) {
  struct Row {
    const char* name;
    int n_iter_max;
    bool group1_defined;
  };
  for (const Row& r : {Row{"no iteration", 0, true}, Row{"group 1 undefined", 30, false}}) {
    groups_fixture s;
    s.perturb(umath::so3_map_so3alg(ph::vec3{0, 0.05, 0}));
    ph::logstream log;
    ph::anpassung_nsb_npg_dir_rot1d_newton fit(log);
    s.fill(fit);
    fit.sbs[1].defd = r.group1_defined;
    fit.n_iter_max = r.n_iter_max;
    fit.opt();
    if (r.n_iter_max == 0) {
      EXPECT_EQ(fit.n_iter, 0) << r.name;
    }
    for (int g = 0; g < 3; ++g) {
      const bool defd = g != 1 || r.group1_defined;
      EXPECT_EQ(fit.rot_defd[g], defd) << r.name << ", group " << g;
      // An undefined entry keeps the value-initialised matrix, no iteration returns the perturbed
      // start, and otherwise the truth is reached. Groups 0 and 2 have to get there without group
      // 1.
      const ph::mat3 expected = !defd ? ph::mat3{} : r.n_iter_max == 0 ? s.mat(g) : s.truth[g];
      EXPECT_LT(max_diff(fit.rot[g], expected), kResult) << r.name << ", group " << g;
    }
  }
}

TEST(SeveralGroupFits, ResultOfTraceZeroIsMarkedDefined) {
  // A true orientation turned 120 degrees about (1, 1, 1) in group 0: its trace is 0.
  groups_fixture s(umath::so3_map_aaa<double>(2 * M_PI / 3, ph::vec3{1, 1, 1}));
  s.perturb(umath::so3_map_so3alg(ph::vec3{0.01, -0.02, 0.015}));
  ph::logstream log;
  ph::anpassung_nsb_npg_dir_rot_newton fit(log);
  s.fill(fit);
  fit.opt();
  // Group 0 has the identity as its frame, so its truth is r_true itself, with trace 1 + 2 cos 120
  // = 0. A value-initialised matrix has trace 0 too, so the trace cannot tell a result from an
  // unset entry.
  const ph::mat3& r0 = fit.rot[0];
  EXPECT_NEAR(r0(0, 0) + r0(1, 1) + r0(2, 2), 0.0, kResult);
  EXPECT_TRUE(fit.rot_defd[0]);
  EXPECT_LT(max_diff(r0, s.truth[0]), kResult);
}

TEST(SeveralGroupFits, Failures) {
  {
    // No common points at all.
    groups_fixture s;
    // There are as many empty groups as bundles, so the throw comes from the lack of common points
    // and not from a missing group.
    std::vector<ph_pgruppe> empty(3);
    ph::logstream log;
    ph::anpassung_nsb_npg_dir_rot_newton fit(log);
    s.kgs.sb_const_tupel(0, fit.sbs);
    for (const ph_pgruppe& pg : empty) fit.pgs.push_back(&pg);
    EXPECT_THROW(fit.opt(), ph::expect_2_common);
  }
  {
    // An entry without its point group ends the fit quietly, nothing marked.
    groups_fixture s;
    ph::logstream log;
    ph::anpassung_nsb_npg_dir_rot1d_newton fit(log);
    s.fill(fit);
    fit.pgs.pop_back();
    fit.opt();
    // All three flags are read, so opt has to size rot_defd before it gives up.
    for (int g = 0; g < 3; ++g) EXPECT_FALSE(fit.rot_defd[g]) << "group " << g;
  }
  {
    // A zero axis: no curvature along it.
    groups_fixture s;
    ph::logstream log;
    ph::anpassung_nsb_npg_dir_rot1d_newton fit(log);
    s.fill(fit);
    fit.dir = {0, 0, 0};
    EXPECT_THROW(fit.opt(), ph::newton_no_convergence);
  }
}

}  // namespace
