/*
 * Checks a nonlinear conjugate gradient minimiser on quadratics whose minimum c is known. A test
 * hands over the function and its gradient with init_func, sets start point and step with
 * init_para, then calls iter and reads the public state. Counters reached through a pointer show
 * how many function values a step costs.
 */
#include "numerics/num_cg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "numerics/tests/numerics_test_util.h"

namespace num_cg_test {

using umath::mat3d;
using umath::vek3d;

// (x - c)^T a (x - c) with a symmetric positive definite a, counting its calls.
struct quadratic {
  mat3d a = mat3d::identity();
  vek3d c{};
  // A pointer, so copies of the functor all add to the test's own counter.
  int* calls = nullptr;
  double operator()(const vek3d& x) const {
    if (calls != nullptr) ++*calls;
    return (x - c) * (a * (x - c));
  }
};
struct quadratic_gradient {
  mat3d a = mat3d::identity();
  vek3d c{};
  // Equals the gradient only while a is symmetric.
  vek3d operator()(const vek3d& x) const { return a * (x - c) * 2.0; }
};

using cg = num::opt_cg_fr_aurea_var_swp<quadratic, quadratic_gradient>;

TEST(ConjugateGradients, InitialStepLength) {
  cg s;
  s.init_func(quadratic{}, quadratic_gradient{});
  s.init_para(vek3d{1, 2, 3}, 0.5);
  // The first length is the step times 1.7 plus a small term: 0.001 here, 1e-10 after init_spec
  // below.
  EXPECT_DOUBLE_EQ(s.l, 1.701 * 0.5);
  EXPECT_EQ(s.f, 14);
  EXPECT_EQ(s.d, (vek3d{-2, -4, -6}));
  EXPECT_EQ(s.n_f, 1);
  EXPECT_EQ(s.n_g, 1);
  s.init_spec(10, 2.0, 1e-10);
  EXPECT_DOUBLE_EQ(s.l, (1.7 + 1e-10) * 0.5);
}

TEST(ConjugateGradients, FarEndPassingBothTestsCostsOneEvaluation) {
  // f = |x|^2 from (1, 0, 0): with l = 1 the far end is the minimum itself.
  int calls = 0;
  cg s;
  s.init_func(quadratic{mat3d::identity(), {}, &calls}, quadratic_gradient{});
  // Cancels the factor 1.701, so l becomes 1 and the trial x - 2x/|2x| lands on the origin.
  s.init_para(vek3d{1, 0, 0}, 1 / 1.701);
  ASSERT_NEAR(s.l, 1, 1e-15);
  // Drops init_para's evaluation from this counter; n_f still includes it and so reaches 2.
  calls = 0;
  s.iter();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s.n_f, 2);
  EXPECT_NEAR(s.f, 0, 1e-30);
  EXPECT_TRUE(numtest::near(s.x, vek3d{}, 1e-15));
  EXPECT_NEAR(s.l_last, 1, 1e-15);
}

TEST(ConjugateGradients, NoImprovingTrialKeepsTheStartPoint) {
  // Improvement exists only within 2e-6 of the start, far inside the first trials.
  int calls = 0;
  const vek3d c{0.5, 0, 0};
  cg s;
  s.init_func(quadratic{mat3d::identity(), c, &calls}, quadratic_gradient{mat3d::identity(), c});
  const vek3d x0 = c + vek3d{1e-6, 0, 0};
  s.init_para(x0, 1);
  const double l_prev = s.l;
  calls = 0;
  s.iter();
  EXPECT_EQ(s.x, x0);
  EXPECT_EQ(s.l_last, 0);
  EXPECT_EQ(calls, 1 + 10);  // the far end, then n_swp trials
  // A failed step shortens the next one: 0.3 * 1.701 + 0.001 = 0.5113.
  EXPECT_DOUBLE_EQ(s.l, 0.3 * l_prev + 0.001 * 1);
}

TEST(ConjugateGradients, MinimisesAQuadratic) {
  // Symmetric with leading minors 4, 11 and 21, so positive definite and c is the only minimum.
  const mat3d a{4, 1, 0, 1, 3, 0.5, 0, 0.5, 2};
  const vek3d c{1, -2, 0.5};
  cg s;
  s.init_func(quadratic{a, c}, quadratic_gradient{a, c});
  s.init_para(vek3d{3, 3, 3}, 0.1);
  const double f0 = s.f;
  for (int k = 0; k < 40 && umath::skalquad(s.g) > 1e-24; ++k) s.iter();
  EXPECT_LT(s.f_opt, f0 * 1e-12);
  EXPECT_TRUE(numtest::near(s.x_opt, c, 1e-6));
}

TEST(ConjugateGradients, PlainBaseHasNoLengthRule) {
  struct bare : num::opt_cg_base<quadratic, quadratic_gradient> {
    void linescan() override {}
    void update() override {}
  } b;
  testing::internal::CaptureStderr();
  b.update_l();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "nicht implementiert\n");
  EXPECT_EQ(b.l, 1);
}

}  // namespace
