/*
 * Checks derivatives of the deviation between a whole sequence of bundles and one point group, for
 * motions that act on all defined cameras at once. The main test applies each motion to a copy of
 * the sequence, sums the deviation again frame by frame, and compares differences of that sum with
 * the kernels. The tied motions, which also turn each camera about the group's centre, have their
 * second derivatives checked separately against the kernels of single bundles. The remaining tests
 * reduce the sequence to one defined frame and to none, where results must match exactly.
 */
#include "core/objects/ph_sbs_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/objects/ph_sb_pg.h"
#include "core/objects/tests/kernel_scene.h"

namespace ph_sbs_kernels_test {

using kernelscene::close;
using kernelscene::flat;
using std::vector;

constexpr double kGradTol = 1e-7;  // central differences of first derivatives, relative
constexpr double kHessTol = 1e-5;  // of second derivatives, relative
constexpr double kStep1 = 1e-6;
// Larger than kStep1 because a second difference is divided by the square of the step: 4e-8 here,
// but 4e-12 with kStep1, which would blow up the rounding error of the deviation.
constexpr double kStep2 = 1e-4;

ph::vec3 v3(const vector<double>& x) { return {x[0], x[1], x[2]}; }

// Three frames, the middle one undefined, each with its own camera position.
struct SbsKernelsTest : ::testing::Test {
  void SetUp() override {
    // The middle position is far from the others, so a sum that wrongly included the undefined
    // frame would be clearly off.
    const ph::vec3 pos[3] = {{0.3, -0.2, 5.0}, {9, 9, 9}, {-1.5, 0.7, 4.2}};
    s.resize(3, ph_sbuendel());
    for (int f = 0; f < 3; ++f) {
      ph_pgruppe scratch;
      // All frames are measured against g, which the first call fills; later calls put their group
      // into scratch so that g is left alone.
      kernelscene::make(f == 0 ? g : scratch, s.entries[f].second, pos[f]);
    }
    s.set_defd(1, false);
  }
  // The reference value for the differences: it adds up single-bundle deviations from the scene
  // helper and so does not use the sequence kernels under test.
  double dev(const ph_sbsequenz& q) const {
    double d = 0;
    for (auto it = q.begin_defd(); it != q.end_defd(); ++it)
      d += kernelscene::dev((*it).second.second, g);
    return d;
  }
  ph_pgruppe g;
  ph_sbsequenz s;
};

using path_move = std::function<void(ph_sbsequenz&, double, int)>;

TEST_F(SbsKernelsTest, SumsMatchCentralDifferencesOfThePathMotions) {
  const ph::vec3 c{0.5, 1.0, -0.5};
  const ph::vec3 centre = ph::sp_fin(g);
  // Every defined camera moved by its own displacement and turned so that the centre keeps
  // its bearing.
  auto shear_each = [centre](ph_sbsequenz& q, auto displacement) {
    for (auto it = q.begin_defd(); it != q.end_defd(); ++it) {
      ph_sbuendel& sb = (*it).second.second;
      // Both vectors are needed before the turn, as the displacement may depend on the old
      // position. The position is then set explicitly, because a turn about the centre keeps the
      // distance to it and the displacement need not.
      const ph::vec3 from = sb.pos - centre, to = from + displacement(sb.pos);
      kernelscene::turn(sb, umath::ee_so3(from, to), centre);
      sb.pos = centre + to;
    }
  };
  auto each = [](ph_sbsequenz& q, auto f) {
    for (auto it = q.begin_defd(); it != q.end_defd(); ++it) f((*it).second.second);
  };
  struct Row {
    std::string name;
    int n;
    std::function<void(ph_sbsequenz&, const vector<double>&)> move;
    vector<double> grad, hess;  // hess empty where the kernel leaves a term out
  };
  // The kernel values are computed here, on the unmoved sequence. Every motion must therefore be
  // the identity at x = 0, where the differences are taken.
  const vector<Row> rows = {
      {"translation", 3,
       [&](ph_sbsequenz& q, const vector<double>& x) {
         each(q, [&](ph_sbuendel& sb) { sb.pos += v3(x); });
       },
       flat(ph::dx_dev_sbs_pg(s, g)), flat(ph::ddx_dev_sbs_pg(s, g))},
      {"rotation", 3,
       [&](ph_sbsequenz& q, const vector<double>& x) {
         each(q, [&](ph_sbuendel& sb) { kernelscene::turn(sb, umath::so3_map_so3alg(v3(x)), c); });
       },
       flat(ph::dw_dev_sbs_pg(s, g, c)), flat(ph::ddw_dev_sbs_pg(s, g, c))},
      {"scaling",
       1,
       [&](ph_sbsequenz& q, const vector<double>& x) {
         each(q, [&](ph_sbuendel& sb) { sb.pos = c + (sb.pos - c) * (1 + x[0]); });
       },
       {ph::ds_dev_sbs_pg(s, g, c)},
       {ph::dds_dev_sbs_pg(s, g, c)}},
      {"tied translation",
       3,
       [&](ph_sbsequenz& q, const vector<double>& x) {
         shear_each(q, [&](const ph::vec3&) { return v3(x); });
       },
       flat(ph::dx_shr_dev_sbs_pg(s, g)),
       {}},
      {"tied rotation",
       3,
       [&](ph_sbsequenz& q, const vector<double>& x) {
         const ph::mat3 r = umath::so3_map_so3alg(v3(x));
         // Two pivots are at work: the camera travels around c, while shear_each turns it about
         // the group's centre. Subtracting p turns the new position into a displacement.
         shear_each(q, [&](const ph::vec3& p) { return ph::vec3(c + r * (p - c) - p); });
       },
       flat(ph::dw_shr_dev_sbs_pg(s, g, c)),
       {}},
      {"tied scaling",
       1,
       [&](ph_sbsequenz& q, const vector<double>& x) {
         // The camera ends where plain scaling puts it, since p + (p - c) * x equals c + (p - c) *
         // (1 + x); only the added turn differs.
         shear_each(q, [&](const ph::vec3& p) { return ph::vec3((p - c) * x[0]); });
       },
       {ph::ds_shr_dev_sbs_pg(s, g, c)},
       {}},
  };
  for (const Row& r : rows) {
    auto at = [&](const vector<double>& x) {
      ph_sbsequenz q = s;
      r.move(q, x);
      return dev(q);
    };
    vector<double> grad(r.n), hess(r.n * r.n);
    for (int i = 0; i < r.n; ++i) {
      vector<double> p(r.n), m(r.n);
      p[i] = kStep1;
      m[i] = -kStep1;
      grad[i] = (at(p) - at(m)) / (2 * kStep1);
      for (int j = 0; j < r.n; ++j) {
        // The += matters for i == j, where both shifts fall on one component: (1, 1) moves it by
        // 2e-4 and (1, -1) by nothing. The formula below then becomes the usual second difference
        // with step 2 * kStep2.
        auto h2 = [&](double si, double sj) {
          vector<double> x(r.n);
          x[i] += si * kStep2;
          x[j] += sj * kStep2;
          return at(x);
        };
        hess[i * r.n + j] = (h2(1, 1) - h2(1, -1) - h2(-1, 1) + h2(-1, -1)) / (4 * kStep2 * kStep2);
      }
    }
    EXPECT_TRUE(close(r.grad, grad, kGradTol)) << r.name;
    if (!r.hess.empty()) {
      EXPECT_TRUE(close(r.hess, hess, kHessTol)) << r.name;
    }
  }
}

TEST_F(SbsKernelsTest, TiedHessiansAreTheSumsOfTheShearKernels) {
  const ph::vec3 c{0.5, 1.0, -0.5};
  const ph::vec3 centre = ph::sp_fin(g);
  const ph_sbuendel& a = s.entries[0].second;
  const ph_sbuendel& b = s.entries[2].second;
  const ph::mat3 ka = ph::ddx_shr_dev(a, g, centre), kb = ph::ddx_shr_dev(b, g, centre);
  EXPECT_TRUE(close(flat(ph::ddx_shr_dev_sbs_pg(s, g)), flat(ph::mat3(ka + kb)), 1e-14));
  const ph::vec3 da = a.pos - c, db = b.pos - c;
  // Scaling moves a camera by (p - c) * x, which is linear in x, so the chain rule leaves the
  // translation Hessian taken twice along p - c. For frame 0 that vector is (-0.2, -1.2, 5.5).
  EXPECT_NEAR(ph::dds_shr_dev_sbs_pg(s, g, c), da * (ka * da) + db * (kb * db), 1e-12);
  const ph::mat3 h = ph::ddw_shr_dev_sbs_pg(s, g, c);
  EXPECT_TRUE(close(flat(h), flat(umath::trans(h)), 1e-12)) << "not symmetric";
}

TEST_F(SbsKernelsTest, OneDefinedFrameGivesThatFramesKernels) {
  // Frame 1 is already undefined, so frame 0 is left. A sum with one term equals that term
  // exactly, so no tolerance is needed.
  s.set_defd(2, false);
  const ph_sbuendel& sb = s.entries[0].second;
  const ph::vec3 c{0.5, 1.0, -0.5};
  EXPECT_EQ(ph::dx_dev_sbs_pg(s, g), ph::dx_dev(sb, g));
  EXPECT_EQ(ph::ddx_dev_sbs_pg(s, g), ph::ddx_dev(sb, g));
  EXPECT_EQ(ph::dw_dev_sbs_pg(s, g, c), ph::dw_dev(sb, g, c));
  EXPECT_EQ(ph::ddw_dev_sbs_pg(s, g, c), ph::ddw_dev(sb, g, c));
  EXPECT_EQ(ph::dx_shr_dev_sbs_pg(s, g), ph::dx_shr_dev(sb, g, ph::sp_fin(g)));
  // A pivot at the camera adds nothing to the scaling and tied rotation forms.
  EXPECT_EQ(ph::ds_dev_sbs_pg(s, g, sb.pos), 0.0);
  // With c equal to sb.pos the arm p - c is exactly zero, not just small, so exact comparison
  // holds here too.
  EXPECT_EQ(ph::dds_shr_dev_sbs_pg(s, g, sb.pos), 0.0);
  EXPECT_EQ(ph::dw_shr_dev_sbs_pg(s, g, sb.pos), ph::vec3{});
  EXPECT_EQ(ph::ddw_shr_dev_sbs_pg(s, g, sb.pos), ph::mat3{});
}

TEST_F(SbsKernelsTest, NoDefinedFrameGivesZeros) {
  // SetUp has already undefined frame 1, so these two calls leave nothing to sum although g still
  // has its points.
  s.set_defd(0, false);
  s.set_defd(2, false);
  const ph::vec3 c{1, 2, 3};
  EXPECT_EQ(ph::dx_dev_sbs_pg(s, g), ph::vec3{});
  EXPECT_EQ(ph::ddw_dev_sbs_pg(s, g, c), ph::mat3{});
  EXPECT_EQ(ph::dds_dev_sbs_pg(s, g, c), 0.0);
  EXPECT_EQ(ph::ddw_shr_dev_sbs_pg(s, g, c), ph::mat3{});
}

}  // namespace
