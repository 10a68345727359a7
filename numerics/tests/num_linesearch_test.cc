#include "numerics/num_linesearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "numerics/tests/numerics_test_util.h"

namespace num_linesearch_test {

using umath::vek3d;

// A function of the parameter t, as the inner search sees it.
struct param_func {
  std::function<double(double)> f;
  double operator()(double t) const { return f(t); }
};

num::opt_aurea_var<param_func> inner(std::function<double(double)> f, bool left, bool right) {
  num::opt_aurea_var<param_func> s;
  s.init_func(param_func{std::move(f)});
  s.extend_left = left;
  s.extend_right = right;
  return s;
}

TEST(OptAureaVar, ExtendsBelowTheLeftEnd) {
  auto s = inner([](double t) { return (t + 3) * (t + 3); }, true, false);
  s.init_para(0, 1, 16);  // f(0) = 9 < f(1) = 16
  s.iter();
  EXPECT_DOUBLE_EQ(s.t, -0.6180339887498947);
  EXPECT_TRUE(s.outside);
  s.iter();  // f(t) < f(0): the end moves to t
  EXPECT_DOUBLE_EQ(s.t, -1.6180339887498945);
  EXPECT_DOUBLE_EQ(s.a, -0.6180339887498947);
  EXPECT_EQ(s.b, 0);
  for (int k = 0; k < 60; ++k) s.iter();
  EXPECT_NEAR(s.t_best, -3, 1e-6);
  EXPECT_EQ(s.n_eval, 63);  // init_para's evaluation of f(a) and one per step
}

TEST(OptAureaVar, TrialsInsideTheBracket) {
  // Equal ends: the first trial lies nearer b.
  auto s = inner([](double) { return 1.0; }, false, false);
  s.init_para(0, 1, 1.0, 1.0);
  s.iter();
  EXPECT_DOUBLE_EQ(s.t, 0.6180339887498949);
  EXPECT_EQ(s.t_best, s.t);  // ties: the later trial becomes best

  // A first trial in the right half whose value equals fb: the bracket becomes [t, b].
  auto r = inner([](double t) { return t > 0.5 ? 2.0 : 5.0; }, false, false);
  r.init_para(0, 1, 5.0, 2.0);
  r.iter();
  const double t0 = r.t;
  r.iter();
  EXPECT_EQ(r.a, t0);
  EXPECT_DOUBLE_EQ(r.t, 0.3819660112501051 * t0 + 0.6180339887498949);

  auto p = inner([](double t) { return (t - 0.3) * (t - 0.3); }, true, true);
  p.init_para(0, 1, 0.09, 0.49);
  for (int k = 0; k < 40; ++k) p.iter();
  EXPECT_NEAR(p.t_best, 0.3, 1e-7);
}

TEST(OptAureaVar, ImpossibleCaseMessage) {
  auto s = inner([](double t) { return t * t; }, true, false);
  s.init_para(0, 1, 0.0, 1.0);
  s.phase = 1;
  s.outside = true;
  s.t = 0.5;  // inside [a, b] although marked outside
  s.ft = 0.25;
  testing::internal::CaptureStderr();
  s.iter();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "opt_aurea_var<F>::iter(): Unm\xf6glicher Fall (1).\n");
  EXPECT_FALSE(s.outside);
  EXPECT_EQ(s.n_eval, 1);  // the step still makes its one evaluation
}

// f(x) = |x - c|^2 and its gradient, counting calls.
struct bowl {
  vek3d c{1, 2, 0};
  int* calls = nullptr;
  double operator()(const vek3d& x) const {
    if (calls != nullptr) ++*calls;
    return umath::skalquad(x - c);
  }
};
struct bowl_gradient {
  vek3d c{1, 2, 0};
  vek3d operator()(const vek3d& x) const { return (x - c) * 2.0; }
};

TEST(LinescanAureaVarSwp, NoCurvatureAtTheStartPoint) {
  num::linescan_aurea_var_swp<bowl, bowl_gradient> ls;
  ls.init_func(bowl{}, bowl_gradient{});
  ls.c1 = 0.25;
  ls.c2 = 0.5;
  const vek3d x0{0, 0, 0};
  ls.init_para(x0, bowl_gradient{}(x0) * -1.0, 2.0);
  EXPECT_TRUE(numtest::near(ls.u, umath::unit(vek3d{1, 2, 0}), 1e-15));
  // The current point at x0 itself: f(x) = f(x0), l = 0 passes the decrease test (0 <= 0) and
  // fails the curvature test for a descent direction.
  ls.move_to(1, bowl{}(x0));
  EXPECT_EQ(ls.x, x0);
  EXPECT_EQ(ls.l, 0);
  ls.test();
  EXPECT_TRUE(ls.known_g_x);  // the decrease test passed
  EXPECT_FALSE(ls.wolfe);
}

TEST(LinescanAureaVarSwp, FindsAWolfePointAlongTheLine) {
  int calls = 0;
  num::linescan_aurea_var_swp<bowl, bowl_gradient> ls;
  ls.init_func(bowl{{1, 2, 0}, &calls}, bowl_gradient{});
  ls.c1 = 0.25;
  ls.c2 = 0.5;
  ls.search.extend_left = true;
  const vek3d x0{0, 0, 0};
  ls.init_para(x0, vek3d{1, 2, 0}, 0.5);  // the minimum lies beyond x1
  ls.search.init_func({&ls.func, ls.x0, ls.x1});
  ls.search.init_para(0, 1, bowl{}(x0));
  int steps = 0;
  while (!ls.wolfe && steps < 30) {
    ls.iter();
    ++steps;
  }
  EXPECT_TRUE(ls.wolfe);
  EXPECT_LT(ls.f_opt, bowl{}(x0));
  EXPECT_EQ(ls.k, steps);
  EXPECT_EQ(ls.n_f + 1, calls);  // the inner init_para's evaluation is the search's own
}

}  // namespace
