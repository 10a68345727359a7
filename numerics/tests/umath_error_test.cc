/*
 * Checks the texts and the class hierarchy of the umath exceptions. Each throw is wrapped in a
 * callable, so that tables of cases can run it inside a try block or an expectation. Two classes
 * stand outside the umath::error family and are reachable only as std::exception.
 */
#include "numerics/umath_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace umath_error_test {

struct what_case {
  std::function<void()> thrower;
  const char* expected;
};

TEST(UmathError, WhatTexts) {
  const what_case cases[] = {
      {[] { throw umath::divnull("unit"); }, "umath::unit: error: Division by zero."},
      {[] { throw umath::divnull("invert(const mat2d&)"); },
       "umath::invert(const mat2d&): error: Division by zero."},
      {[] { throw umath::illop("ee_so3"); }, "umath::ee_so3: error: "},
      {[] { throw umath::incompatible("vektor_rt_check_size"); },
       "umath::vektor_rt_check_size: error: Incompatible objects."},
      {[] { throw umath::sqrtneg("cholesky"); },
       "umath::cholesky: error: Sqrt of negative argument."},
      {[] { throw umath::newton_fail(); }, "umath::error: newton fail"},
      {[] { throw umath::bad_index_combination(); }, "umath::error: bad index combination"},
  };
  for (const auto& c : cases) {
    try {
      c.thrower();
      // Records a failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "nothing thrown for " << c.expected;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.expected);
      EXPECT_STREQ(e.what(), c.expected);  // rebuilt, not appended to
    }
  }
}

TEST(UmathError, HandlersOfTheFamily) {
  // illop receives its three refinements; error receives all but the two stand-alone classes.
  const std::function<void()> illops[] = {[] { throw umath::divnull("f"); },
                                          [] { throw umath::incompatible("f"); },
                                          [] { throw umath::sqrtneg("f"); },
                                          [] { throw umath::illop("f"); }};
  for (const auto& t : illops) EXPECT_THROW(t(), umath::illop);
  try {
    throw umath::divnull("invert(const mat3d&)");
  } catch (const umath::error& e) {
    // The accessors give the parts as passed or fixed by the class; the "umath::" prefix and ":
    // error: " appear only in what().
    EXPECT_EQ(e.function(), "invert(const mat3d&)");
    EXPECT_EQ(e.text(), "Division by zero.");
  }
  bool reached_std = false;
  try {
    // The inner handler must let newton_fail pass. If it caught it, the flag below would stay
    // false and the test would fail twice.
    try {
      throw umath::newton_fail();
    } catch (const umath::error&) {
      ADD_FAILURE() << "newton_fail is not an umath::error";
    }
  } catch (const std::exception&) {
    reached_std = true;
  }
  EXPECT_TRUE(reached_std);
}

}  // namespace
