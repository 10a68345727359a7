/*
 * Runs operator== of vektor_rt over a table of operand pairs with three outcomes: equal, unequal
 * or an umath::incompatible exception. Differing sizes throw, except that an empty operand is
 * merely unequal to one with a non-zero element.
 */
#include "numerics/umath_vektor_rt.h"

#include <gtest/gtest.h>

#include <limits>

namespace umath_vektor_rt_test {

using V = umath::vektor_rt<double>;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(VektorRt, Equality) {
  enum outcome { equal, unequal, incompatible };
  const struct {
    V a, b;
    outcome expected;
  } cases[] = {
      {V{}, V{}, equal},
      {V{}, V{0, 1}, unequal},
      {V{0, 1}, V{}, unequal},
      {V{}, V{nan}, unequal},  // a NaN counts as non-zero
      {V{}, V{0, 0}, incompatible},
      {V{1, 2}, V{1, 2, 3}, incompatible},
      {V{1, 2}, V{1, 2}, equal},
      {V{1, 2}, V{1, 2.5}, unequal},
      {V{nan}, V{nan}, unequal},
  };
  for (const auto& c : cases) {
    if (c.expected == incompatible) {
      // Caught by hand so that the message can be checked as well as the type.
      try {
        (void)(c.a == c.b);
        // Reached only when the comparison returns instead of throwing.
        ADD_FAILURE() << "sizes " << c.a.size() << " and " << c.b.size() << " compared";
      } catch (const umath::incompatible& e) {
        EXPECT_STREQ(e.what(), "umath::vektor_rt_check_size: error: Incompatible objects.");
      }
    } else {
      EXPECT_EQ(c.a == c.b, c.expected == equal) << c.a.size() << " vs " << c.b.size();
    }
  }
}

}  // namespace
