/*
 * Checks the defaults of two debug tables and that copying either gives independent storage. Rows
 * of the dynamic table are created by append_entry, whose returned index then selects the row for
 * append_a and append_b.
 */
#include "numerics/num_dbg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "numerics/umath.h"

namespace num_dbg_test {

TEST(NumDbg, DefaultsAndCopies) {
  num::dbg::table_of_values<umath::quaternion<double>, double> t;
  EXPECT_TRUE(t.flag);
  EXPECT_EQ(t.i0, 20);
  EXPECT_EQ(t.i1, 1);
  EXPECT_EQ(t.i2, 0);
  EXPECT_EQ(t.title, "table_of_values");
  EXPECT_EQ(t.domain_label, "DBG_DOMAIN");
  EXPECT_EQ(t.target_label, "DBG_TARGET");
  EXPECT_TRUE(t.values.empty());
  t.append({1, {0, 0, 0}}, 2.5);
  auto copy = t;
  // Emptying the original after the copy would expose shared storage.
  t.values.clear();
  ASSERT_EQ(copy.values.size(), 1u);
  EXPECT_EQ(copy.values[0].target, 2.5);

  num::dbg::table_of_dynamic_values_2<std::string, double, double> d;
  EXPECT_EQ(d.title, "table_of_dynamic_values");
  const int i = d.append_entry("path");
  d.append_a(i, 1.0);
  d.append_a(i, 2.0);
  d.append_b(i, 3.0);
  // The two value lists of a row grow separately, here to 2 and 1.
  EXPECT_EQ(d.values_a[i].size(), 2u);
  EXPECT_EQ(d.values_b[i].size(), 1u);

  // A copy is a table of its own: what is added to it leaves the original as it was.
  auto dc = d;
  dc.append_a(i, 4.0);
  dc.append_entry("other");
  dc.title = "copy";
  EXPECT_EQ(d.entries, (std::vector<std::string>{"path"}));
  EXPECT_EQ(d.values_a[i], (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(d.title, "table_of_dynamic_values");
  // append_entry alone adds a row to values_a: "other" has one without any append_a.
  EXPECT_EQ(dc.values_a.size(), 2u);
}

}  // namespace
