/*
 * Pins down the plane types the other code builds on: matrix products and inverses, the growing
 * bounding box, and the index error's two texts. Integer-valued results are compared exactly,
 * while the product with an inverse allows for rounding.
 */
#include "lens/warpkit_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace warpkit_types_test {

using warpkit::mat2d;
using warpkit::vec2d;

TEST(WarpkitTypes, MatrixArithmetic) {
  const mat2d a(1, 2, 3, 4), b(0, 1, -1, 2);
  // Row times column: m00 = 1 * 0 + 2 * (-1) = -2, m11 = 3 * 1 + 4 * 2 = 11.
  const mat2d ab = a * b;
  EXPECT_EQ(ab.m00, -2);
  EXPECT_EQ(ab.m01, 5);
  EXPECT_EQ(ab.m10, -4);
  EXPECT_EQ(ab.m11, 11);
  const vec2d v = a * vec2d(1, -1);
  EXPECT_EQ(v.x, -1);
  EXPECT_EQ(v.y, -1);
  EXPECT_EQ(det(a), -2);
  const mat2d i = a * invert(a);
  EXPECT_NEAR(i.m00, 1, 1e-15);
  EXPECT_NEAR(i.m01, 0, 1e-15);
  EXPECT_NEAR(i.m10, 0, 1e-15);
  EXPECT_NEAR(i.m11, 1, 1e-15);
}

TEST(WarpkitTypes, InverseOfIdentityAndOfASingularMatrix) {
  const mat2d id = invert(mat2d());
  EXPECT_EQ(id.m00, 1);
  EXPECT_EQ(id.m01, 0);
  EXPECT_EQ(id.m10, 0);
  EXPECT_EQ(id.m11, 1);
  // The determinant is 1 * 4 - 2 * 2 = 0; the result is non-finite entries, not an exception.
  const mat2d s = invert(mat2d(1, 2, 2, 4));
  EXPECT_FALSE(std::isfinite(s.m00));
  EXPECT_FALSE(std::isfinite(s.m11));
}

TEST(WarpkitTypes, BoxGrowsByPoints) {
  warpkit::box<vec2d> b;
  EXPECT_EQ(b.vmin.x, INFINITY);
  EXPECT_EQ(b.vmax.y, -INFINITY);
  b.extend(vec2d(0.5, -2));
  EXPECT_EQ(b.vmin.x, 0.5);
  EXPECT_EQ(b.vmax.x, 0.5);
  EXPECT_EQ(b.vmin.y, -2);
  EXPECT_EQ(b.vmax.y, -2);
  b.extend(vec2d(1, -3));
  // Coordinates are handled separately: the NaN leaves the x range alone, while 7 still raises
  // vmax.y.
  b.extend(vec2d(NAN, 7));
  EXPECT_EQ(b.vmin.x, 0.5);
  EXPECT_EQ(b.vmax.x, 1);
  EXPECT_EQ(b.vmin.y, -3);
  EXPECT_EQ(b.vmax.y, 7);
}

TEST(WarpkitTypes, IndexErrorTexts) {
  const struct {
    int index, highest;
    const char* out;
  } cases[] = {{-1, 5, "-1, range [0,5]"}, {7, 3, "7, range [0,3]"}};
  for (const auto& c : cases) {
    const warpkit::error_index_out_of_range e(c.index, 0, c.highest);
    std::ostringstream os;
    // Calling through the base proves that out and what dispatch virtually.
    const warpkit::error_base& base = e;
    base.out(os);
    EXPECT_EQ(os.str(), c.out);
    EXPECT_STREQ(base.what(), "warpkit::error: index out of range");
  }
}

}  // namespace
