#include "util/tab_table.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "util/kiv_set_interval.h"

namespace tab_table_test {

std::string render(const tab_table& t) {
  std::ostringstream os;
  os << t;
  return os.str();
}

TEST(TabTable, WorkedExample) {
  tab_table t('+');
  t << tab_new_caption << "Hosts" << tab_new_separator << tab_new_row << "host" << "port"
    << tab_new_separator << tab_new_row << std::string("alpha") << 57431;
  const std::string expected =
      "+---------------+\n"
      "|     Hosts     |\n"
      "+-------+-------+\n"
      "| host  | port  |\n"
      "+-------+-------+\n"
      "| alpha | 57431 |\n"
      "+-------+-------+";
  EXPECT_EQ(render(t), expected);
  EXPECT_EQ(t.format().length(), 15);
}

TEST(TabTable, EmptyTable) { EXPECT_EQ(render(tab_table('+')), "++\n"); }

TEST(TabTable, MultiLineCell) {
  tab_table t;
  t << tab_new_row << "a\nbb" << "c";
  EXPECT_EQ(render(t),
            "+----+---+\n"
            "| a  | c |\n"
            "| bb |   |\n"
            "+----+---+");
}

TEST(TabTable, ValueAfterSeparatorIsRefused) {
  tab_table t;
  t << tab_new_row << "x" << tab_new_separator;
  testing::internal::CaptureStderr();
  t << "dropped";
  t << tab_begin_entry;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "tab_table::insert: error: last inserted row-object was neither row nor caption.\n"
            "tab_table::insert: error: last inserted row-object was neither row nor caption.\n");
  // Starts with an ordinary row, ends with a separator: no bottom line of its own.
  EXPECT_EQ(render(t),
            "+---+\n"
            "| x |\n"
            "+---+\n");
}

TEST(TabTable, NoRowRefusesValue) {
  tab_table t;
  testing::internal::CaptureStderr();
  t << 1;
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
  EXPECT_EQ(render(t), "++\n");
}

TEST(TabTable, LongCaptionIsCut) {
  tab_table t;
  t << tab_new_caption << "a very long caption" << tab_new_row << "ab";
  // L = 4: the caption line is cut to four characters.
  EXPECT_EQ(render(t),
            "+----+\n"
            "|a ve|\n"
            "| ab |\n"
            "+----+");
}

TEST(TabTable, SecondCaptionValueAddsLineAndColumn) {
  tab_table t;
  t << tab_new_caption << "one" << "two";
  // Two columns of width 0: L = 5; caption lines centred, odd blank to the right.
  EXPECT_EQ(render(t),
            "+-----+\n"
            "| one |\n"
            "| two |\n"
            "+-----+");
  EXPECT_EQ(t.format().columns().size(), 2u);
}

TEST(TabTable, EmptyTextCellAddsNoHeight) {
  tab_table t;
  t << tab_new_row << "" << "x";
  EXPECT_EQ(render(t),
            "+--+---+\n"
            "|  | x |\n"
            "+--+---+");
}

TEST(TabTable, EntriesAndManipulators) {
  tab_table t;
  t << tab_new_row << tab_begin_entry << std::setw(6) << std::setfill('0') << 42 << tab_end_entry
    << tab_begin_entry << std::hex << 255 << tab_end_entry << 16;  // the base persists in the row
  t << tab_new_row << 16;                                          // a new row: decimal again
  EXPECT_EQ(render(t),
            "+--------+----+----+\n"
            "| 000042 | ff | 10 |\n"
            "| 16     |    |    |\n"
            "+--------+----+----+");
}

TEST(TabTable, CaptionOnlyTableHasPlainBottom) {
  tab_table t;
  t << tab_new_row << "abc" << tab_new_caption << "x";
  // Top is a junction line (first row is ordinary); last row a caption: no bottom line.
  EXPECT_EQ(render(t),
            "+-----+\n"
            "| abc |\n"
            "|  x  |\n");
  tab_table c;
  c << tab_new_caption << "t" << tab_new_separator;
  EXPECT_EQ(render(c), "+--+\n|t |\n+--+\n+--+");
}

TEST(TabTable, ImplicitCloseFlushesWithoutWidening) {
  tab_table t;
  t << tab_new_row << "ab" << tab_begin_entry << "longer text";
  t.new_row();  // closes the entry: the cell exists but the column is not created
  t << "z";
  EXPECT_EQ(t.format().columns().size(), 1u);
  EXPECT_EQ(render(t),
            "+----+\n"
            "| ab |\n"
            "| z  |\n"
            "+----+");
}

TEST(TabTable, IntervalCells) {
  kiv::set_interval<int> s;
  for (int v : {1, 2, 3, 7}) s.insert(v);
  tab_table t;
  t << tab_new_row << s;
  EXPECT_EQ(render(t),
            "+--------------+\n"
            "| [1,3] [7,7]  |\n"
            "+--------------+");
}

}  // namespace
