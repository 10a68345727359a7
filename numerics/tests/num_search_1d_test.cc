/*
 * Checks three minimisers over an interval: Fibonacci search with a fixed number of evaluations,
 * an evenly spaced scan, and golden section search. Each is given a function and an interval and
 * then stepped, by iterieren or iter. The functors write their arguments to a log owned by the
 * test, which reveals the number and place of evaluations.
 */
#include "numerics/num_search_1d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace num_search_1d_test {

// A handle to a log of evaluations, as the solvers' function objects are handles.
struct parabola {
  // A pointer, so copies held by a solver write to the same log; null turns logging off.
  std::vector<double>* log = nullptr;
  double centre = 0.3;
  double operator()(double x) const {
    if (log != nullptr) log->push_back(x);
    return (x - centre) * (x - centre);
  }
};

struct constant {
  std::vector<double>* log = nullptr;
  double operator()(double x) const {
    if (log != nullptr) log->push_back(x);
    return 1;
  }
};

TEST(Fibonacci, EightEvaluationsOnTheUnitInterval) {
  std::vector<double> log;
  num::fibonacci<double, parabola> s;
  // With n = 8 the interval counts F(10) = 55 parts and the first trials lie at F(8) = 21 and F(9)
  // = 34. init evaluates both, leaving one evaluation for each of six steps.
  s.init(parabola{&log}, 8, 0, 1);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_DOUBLE_EQ(s.x1, 21.0 / 55);
  EXPECT_DOUBLE_EQ(s.x2, 34.0 / 55);
  EXPECT_EQ(s.x, s.x1);  // f2 > f1 for a minimum at 0.3
  int steps = 0;
  while (s.iterieren()) ++steps;
  EXPECT_EQ(steps, 6);
  EXPECT_EQ(log.size(), 8u);
  // The width shrinks 55, 34, 21, 13, 8, 5, 3 over the six steps.
  EXPECT_NEAR(s.b - s.a, 3.0 / 55, 1e-15);
  EXPECT_LE(s.a, 0.3);
  EXPECT_GE(s.b, 0.3);
  EXPECT_FALSE(s.iterieren());  // stays complete
  EXPECT_EQ(log.size(), 8u);
}

TEST(Fibonacci, SmallestSearchAndTies) {
  std::vector<double> log;
  num::fibonacci<double, constant> s;
  s.init(constant{&log}, 2, 0, 1);
  // Two evaluations are used up by init, so no step remains.
  EXPECT_FALSE(s.iterieren());
  EXPECT_EQ(log.size(), 2u);

  s.init(constant{&log}, 5, 0, 1);
  EXPECT_EQ(s.x, s.x2);  // a tie selects x2
  const double x1 = s.x1;
  ASSERT_TRUE(s.iterieren());
  EXPECT_EQ(s.a, x1);  // and the first step moves the left end
  EXPECT_TRUE(s.left_moved);
  EXPECT_FALSE(s.right_moved);
  // The end that moves takes over x1, which stops being an interior trial.
  EXPECT_EQ(s.x_released, x1);
}

TEST(Fibonacci, FinalIntervalOfTheSearchesInUse) {
  for (int n : {8, 16, 17}) {
    num::fibonacci<double, parabola> s;
    s.init(parabola{}, n, 0.5, 2.5);
    while (s.iterieren()) {
    }
    // The interval has length 2, so n = 8 ends at 2 * 3 / 55.
    EXPECT_NEAR(s.b - s.a, 2 * 3.0 / double(num::fibonacci_table[n + 2]), 1e-12) << n;
  }
}

TEST(Fibonacci, RequestBeyondTheTable) {
  std::vector<double> log;
  num::fibonacci<double, parabola> s;
  testing::internal::CaptureStderr();
  s.init(parabola{&log}, 50, 0, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Kenne nur die ersten 48 Fibonacci-Zahlen.\n");
  // A search needs F(n + 2), and the table ends at index 47, so 50 is reduced to 45.
  EXPECT_EQ(s.n, 45);
  while (s.iterieren()) {
  }
  EXPECT_EQ(log.size(), 45u);
  // Rounding adds up over many steps, yet no trial may leave the interval.
  for (double x : log) {
    EXPECT_GE(x, 0);
    EXPECT_LE(x, 1);
  }
  EXPECT_EQ(num::fibonacci_table[47], 2971215073u);  // F(n + 2) for n = 45, the last entry
}

TEST(LinearScan, BothEndsSampledAndFirstMinimumKept) {
  constexpr double pi = std::numbers::pi;
  std::vector<double> log;
  num::opt_linear_scan_1d<constant> s;
  s.init_func(constant{&log});
  s.init_para(-pi, pi, 96);
  int calls = 0;
  while (s.iter()) ++calls;
  // One true result fewer than samples: 96 points including both ends have 95 gaps.
  EXPECT_EQ(calls + 1, 96);
  EXPECT_EQ(log.size(), 96u);
  EXPECT_EQ(s.i_opt(), 0);
  EXPECT_EQ(s.x_opt(), -pi);
  EXPECT_NEAR(s.x(), pi, 1e-14);
  EXPECT_EQ(s.values().size(), 96u);
  EXPECT_FALSE(s.iter());  // no further sample
  EXPECT_EQ(log.size(), 96u);

  // Two equal minima at -0.5 and 0.5 of a grid with step 0.25: the lower index.
  struct two_minima {
    double operator()(double x) const { return std::fabs(std::fabs(x) - 0.5); }
  };
  num::opt_linear_scan_1d<two_minima> t;
  t.init_func(two_minima{});
  // Nine points give steps of 0.25, which are exact in binary, so f is exactly 0 at indices 2 and
  // 6.
  t.init_para(-1, 1, 9);
  while (t.iter()) {
  }
  EXPECT_EQ(t.i_opt(), 2);
  EXPECT_EQ(t.f_opt(), 0);
}

TEST(SectioAurea, TrialsOnAParabola) {
  std::vector<double> log;
  num::sectio_aurea<parabola> s;
  s.init_func(parabola{&log});
  s.init_para(0, 1);
  ASSERT_TRUE(s.iter());
  EXPECT_DOUBLE_EQ(s.x(), 0.6180339887498949);
  ASSERT_TRUE(s.iter());
  EXPECT_DOUBLE_EQ(s.x(), 0.3819660112501052);
  // After two trials the interval is [0, 0.618]. Each further step needs one evaluation and keeps
  // 0.618 of the width, so 30 steps leave about 3e-7, enough for the 1e-6 asked of x_opt.
  double width = s.b() - s.a();
  for (int k = 0; k < 30; ++k) {
    s.iter();
    const double w = s.b() - s.a();
    EXPECT_NEAR(w / width, 0.6180339887498949, 1e-6);
    width = w;
  }
  EXPECT_EQ(s.k_eval(), 32);
  EXPECT_NEAR(s.x_opt(), 0.3, 1e-6);
  // lo and hi keep the starting interval while a and b shrink.
  EXPECT_EQ(s.lo(), 0);
  EXPECT_EQ(s.hi(), 1);
}

TEST(SectioAurea, WorseSecondTrialMovesTheLeftEnd) {
  num::sectio_aurea<parabola> s;
  // With the minimum at 0.9 the second trial, 0.382, is worse than the first, 0.618. It becomes
  // the left end, the first trial stays the best interior point, and the next one must fall
  // between it and 1.
  s.init_func(parabola{nullptr, 0.9});
  s.init_para(0, 1);
  s.iter();
  const double xi = s.x();
  s.iter();
  const double second = s.x();
  EXPECT_EQ(s.a(), second);
  EXPECT_EQ(s.xi(), xi);
  EXPECT_FALSE(s.improved());
  s.iter();
  EXPECT_GT(s.x(), xi);
  EXPECT_LT(s.x(), 1);
}

}  // namespace
