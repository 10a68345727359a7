// Text tables: cells from values and tags, the refusals, and the drawn text byte for byte.
#include "numerics/tb.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "numerics/umath.h"

namespace tb_test {

// Goes through the handle's stream operator, so an exception raised while laying out the table
// leaves this function. LayoutFailuresReachTheWriter depends on that.
std::string draw(tb::table& t) {
  std::ostringstream os;
  os << t;
  return os.str();
}

// The texts of row r's master cells, left to right.
std::vector<std::string> cell_texts(tb::table& t, int r) {
  // at() throws for a row that does not exist, and a cell that is not a master adds no entry, so
  // the vector can be shorter than the row's cell list.
  std::vector<std::string> out;
  for (const auto& c : t.body().rows.at(r)->cells)
    if (c->is_master()) out.push_back(c->text.str());
  return out;
}

// Each case fills its own table and compares the whole vector of row 0, so a missing, extra or
// reordered cell fails as well as a wrong text.
TEST(TbTable, ValuesMakeCells) {
  struct fill_case {
    std::string name;
    std::function<void(tb::table&)> fill;
    std::vector<std::string> texts;
  };
  const fill_case cases[] = {
      {"one cell per value", [](tb::table& t) { t << tb::row << "a" << 1.5 << true; },
       {"a", "1.5", "1"}},
      {"begin and end join values",
       [](tb::table& t) { t << tb::row << tb::begin << "x=" << 2 << tb::end; }, {"x=2"}},
      {"doubles in the default stream form",
       [](tb::table& t) { t << tb::row << 0.25 << 1e-7 << 123456789.0 << 100000.0; },
       {"0.25", "1e-07", "1.23457e+08", "100000"}},
      {"umath values on one line",
       [](tb::table& t) {
         // The matrix is given row by row, so 1, 2, 3, 4 prints as two nested rows. The quaternion
         // prints its scalar first and then its vector part in braces of its own.
         t << tb::row << umath::vek3d{1, 2, 3} << umath::mat2d{1, 2, 3, 4}
           << umath::quaternion<double>{1, {0, 0, 0}};
       },
       {"{1 2 3}", "{{1 2} {3 4}}", "{1 {0 0 0}}"}},
      {"empty literal makes an empty cell", [](tb::table& t) { t << tb::row << "" << 1; },
       {"", "1"}},
      {"value after merge_left makes a new cell",
       [](tb::table& t) { t << tb::row << "a" << tb::merge_left << "b"; }, {"a", "b"}},
      {"merge_left in a caption row",
       [](tb::table& t) { t << tb::row << tb::caption << "T" << tb::merge_left; }, {"T"}},
      {"tag of another value is written as its number",
       [](tb::table& t) {
         // The cell opened by begin is still current when the tag arrives, so "n" and the number 1
         // join into one text. The tag has to go to the row itself: given to the table it would
         // ask for a new row and be refused inside begin.
         t << tb::row << tb::begin << "n";
         t.body().cur() << tb::row;  // a row takes tb::row as a value
         t << tb::end;
       },
       {"n1"}},
  };
  for (const auto& c : cases) {
    tb::table t;
    c.fill(t);
    EXPECT_EQ(cell_texts(t, 0), c.texts) << c.name;
  }
}

// The texts tell the caller which tag is missing, so they are compared in full. The exception's
// type is not checked here.
TEST(TbTable, MisuseThrowsWhatItNames) {
  struct misuse_case {
    std::string name;
    std::function<void(tb::table&)> fill;
    std::string what;
  };
  const misuse_case cases[] = {
      {"value before the first row", [](tb::table& t) { t << 1; },
       "No row entry. Create a row with 'yourtab << tb::row' before adding content."},
      {"tag before the first row", [](tb::table& t) { t << tb::separator; },
       "No row entry. Create a row with 'yourtab << tb::row' before adding content."},
      {"row inside begin", [](tb::table& t) { t << tb::row << tb::begin << tb::row; },
       "No tag 'tb::end' was passed"},
      {"begin inside begin", [](tb::table& t) { t << tb::row << tb::begin << tb::begin; },
       "No tag 'tb::end' was passed"},
      {"end without begin", [](tb::table& t) { t << tb::row << tb::end; },
       "No tag 'tb::begin' was passed"},
      {"second value in a caption", [](tb::table& t) { t << tb::row << tb::caption << "a" << "b"; },
       "A caption can have only one cell"},
      {"merge_left first in a row", [](tb::table& t) { t << tb::row << tb::merge_left; },
       "No previous cell entry for merging."},
      {"merge_up in the first row", [](tb::table& t) { t << tb::row << tb::merge_up; },
       "No previous row entry for vertical merging."},
      {"merge_up inside begin",
       [](tb::table& t) { t << tb::row << 1 << tb::row << tb::begin << tb::merge_up; },
       "No tag 'tb::end' was passed"},
      {"merge_up into a caption with its cell",
       [](tb::table& t) { t << tb::row << 1 << 2 << tb::row << tb::caption << 3 << tb::merge_up; },
       "A caption can have only one cell"},
      {"tag number on a row without a cell",
       [](tb::table& t) {
         // Same detour as in ValuesMakeCells, but with no cell open: the number has nowhere to go
         // and the row refuses it instead of starting a cell.
         t << tb::row;
         t.body().cur() << tb::row;
       },
       "No cell entry."},
  };
  for (const auto& c : cases) {
    tb::table t;
    // Stays in place when fill returns normally, so a misuse that is accepted shows up as a
    // readable mismatch.
    std::string what = "nothing thrown";
    try {
      c.fill(t);
    } catch (const std::exception& e) {
      what = e.what();
    }
    EXPECT_EQ(what, c.what) << c.name;
  }
}

TEST(TbTable, MergeUpBeyondTheRowAboveIsOutOfRange) {
  tb::table t;
  // Both rows hold one cell. The next cell would be column 1, and the row above has no column 1 to
  // extend downwards.
  t << tb::row << 1 << tb::row << 2;
  EXPECT_THROW(t << tb::merge_up, std::out_of_range);
  // The failed merge must not leave a half-made cell behind: the row still holds just the 2.
  EXPECT_EQ(t.body().cur().cells.size(), 1u);
  // Below an empty row: the failed merge leaves the current index past no cell at all, and
  // merging left finds nothing to widen.
  t << tb::row << tb::row;
  // Row 3 is current and row 2 above it is empty, so even column 0 is missing there.
  EXPECT_THROW(t << tb::merge_up, std::out_of_range);
  EXPECT_EQ(t.body().cur().cur_cell, 0);
  EXPECT_THROW(t << tb::merge_left, tb::no_previous_cell_entry);
  // A value still works after both failures and becomes the first cell of row 3, counting the two
  // filled rows and the two empty ones from 0.
  t << "v";
  EXPECT_EQ(cell_texts(t, 3), (std::vector<std::string>{"v"}));
}

TEST(TbTable, CopiedHandlesShareOneTable) {
  tb::table a;
  // Copied while the table is still empty: the row opened through a must be visible through b,
  // whose value then lands beside "x".
  tb::table b = a;
  a << tb::row << "x";
  b << "y";
  EXPECT_EQ(&a.body(), &b.body());
  EXPECT_EQ(cell_texts(a, 0), (std::vector<std::string>{"x", "y"}));
  // One count for each of the two handles.
  EXPECT_EQ(a.body().rcnt_count, 2u);
}

TEST(TbTable, NullTextFailsItsCellOnly) {
  tb::table t;
  // A typed pointer variable selects the text overload at compile time and is null only at run
  // time.
  const char* none = nullptr;
  // The null text spoils the rest of its own cell: "a" stays, "b" is lost. The cell for "c" starts
  // afresh and is not affected.
  t << tb::row << tb::begin << "a" << none << "b" << tb::end << "c";
  EXPECT_EQ(cell_texts(t, 0), (std::vector<std::string>{"a", "c"}));
}

// A column is as wide as its longest line plus a blank on either side. Besides the requested
// separators, a rule appears between rows whose column borders differ; rows with equal borders
// follow each other directly.
TEST(TbRender, DrawsTheTablesByteForByte) {
  struct draw_case {
    std::string name;
    std::function<void(tb::table&)> fill;
    std::string text;
  };
  const draw_case cases[] = {
      {"caption, rule and right alignment",
       [](tb::table& t) {
         // The columns are 10 + 2 and 5 + 2 wide, so with the border between them the caption has
         // 20 places. Without the two blanks, "Title" leaves 13 spare: 6 go left and 7 right.
         t << tb::row << tb::caption << "Title";
         t << tb::row << "name" << "value" << tb::separator;
         t << tb::row << "x" << 1.5;
         t << tb::row << "long entry" << 2;
       },
       "+--------------------+\n"
       "|       Title        |\n"
       "+------------+-------+\n"
       "|       name | value |\n"
       "+------------+-------+\n"
       "|          x |   1.5 |\n"
       "| long entry |     2 |\n"
       "+------------+-------+\n"},
      {"merged cells and two lines",
       [](tb::table& t) {
         // The first cell covers columns 0 and 1, which makes 7 + 1 + 3 = 11 places.
         t << tb::row << "a" << tb::merge_left << "b";
         t << tb::row << "c" << "d" << "e";
         // merge_up lets "d" reach down into this row, so the middle place stays blank and "g"
         // goes to the third column.
         t << tb::row << "f" << tb::merge_up << "g";
         // Two cells in a table of three columns: "h" is stretched over the last two. Each line of
         // the first cell is right-aligned by itself.
         t << tb::row << tb::begin << "multi\nline" << tb::end << "h";
       },
       "+-----------+---+\n"
       "|         a | b |\n"
       "+-------+---+---+\n"
       "|     c | d | e |\n"
       "|     f |   | g |\n"
       "+-------+---+---+\n"
       "| multi |     h |\n"
       "|  line |       |\n"
       "+-------+-------+\n"},
      {"two empty cells", [](tb::table& t) { t << tb::row << "" << ""; },
       "+--+--+\n"
       "|  |  |\n"
       "+--+--+\n"},
      {"odd spare of a caption goes right",
       [](tb::table& t) { t << tb::row << tb::caption << "ab" << tb::row << "abcde"; },
       "+-------+\n"
       "|  ab   |\n"
       "| abcde |\n"
       "+-------+\n"},
      {"tab counts four, short row spans",
       [](tb::table& t) { t << tb::row << "\tx" << "y" << tb::row << "z"; },
       "+-------+---+\n"
       "|     x | y |\n"
       "+-------+---+\n"
       "|         z |\n"
       "+-----------+\n"},
      {"taller row keeps the others at the top",
       [](tb::table& t) { t << tb::row << "a\nb\nc" << "d"; },
       "+---+---+\n"
       "| a | d |\n"
       "| b |   |\n"
       "| c |   |\n"
       "+---+---+\n"},
      {"wide span widens its last column only",
       [](tb::table& t) {
         // The merged text needs 9 + 2 = 11 places, but two columns of 3 and a border give 7. The
         // missing 4 all go to the last column, which grows to 7.
         t << tb::row << "a" << "b";
         t << tb::row << "wide text" << tb::merge_left;
       },
       "+---+-------+\n"
       "| a |     b |\n"
       "+---+-------+\n"
       "| wide text |\n"
       "+-----------+\n"},
      {"tall span lengthens its last row, text below the rule",
       [](tb::table& t) {
         // The three-line cell covers two rows of one line each. The third line is added to the
         // lower row, and "y" stays on that row's first line.
         t << tb::row << "h" << "k" << tb::separator;
         t << tb::row << "1\n2\n3" << "x";
         t << tb::row << tb::merge_up << "y";
       },
       "+---+---+\n"
       "| h | k |\n"
       "+---+---+\n"
       "| 1 | x |\n"
       "| 2 | y |\n"
       "| 3 |   |\n"
       "+---+---+\n"},
      {"rule below the last row is dropped",
       [](tb::table& t) { t << tb::row << 1 << tb::separator; },
       "+---+\n"
       "| 1 |\n"
       "+---+\n"},
      {"trailing line break makes an empty line",
       [](tb::table& t) { t << tb::row << "a\n"; },
       "+---+\n"
       "| a |\n"
       "|   |\n"
       "+---+\n"},
  };
  for (const auto& c : cases) {
    tb::table t;
    c.fill(t);
    EXPECT_EQ(draw(t), c.text) << c.name;
    // Drawing stretches short rows, so a second write checks that the first one left a table that
    // still gives the same text.
    EXPECT_EQ(draw(t), c.text) << c.name << " (second write)";
  }
}

TEST(TbRender, EmptyTablesWriteNothingButFlush) {
  // Flushing a stream ends in its buffer's sync(), so the counter tells a flush apart from a write
  // of no characters.
  struct counting_buf : std::stringbuf {
    int syncs = 0;
    int sync() override {
      ++syncs;
      return 0;
    }
  };
  // No rows, one empty row and two empty rows: none has a column, so not even a frame is drawn.
  for (int rows = 0; rows < 3; ++rows) {
    tb::table t;
    for (int i = 0; i < rows; ++i) t << tb::row;
    counting_buf buf;
    std::ostream os(&buf);
    os << t;
    EXPECT_EQ(buf.str(), "") << rows << " rows";
    EXPECT_EQ(buf.syncs, 1) << rows << " rows";
    // Writing the body directly does not flush, so the count stays at the 1 left by the handle.
    os << t.body();
    EXPECT_EQ(buf.syncs, 1) << rows << " rows, body form";
  }
}

// Every fill here succeeds. The fault shows only when drawing has to place or stretch the cells,
// and it must come out of the stream operator.
TEST(TbRender, LayoutFailuresReachTheWriter) {
  struct fail_case {
    std::string name;
    std::function<void(tb::table&)> fill;
    std::string what;
  };
  const fail_case cases[] = {
      {"caption row without a cell",
       [](tb::table& t) { t << tb::row << 1 << tb::row << tb::caption; }, "out of range"},
      {"row without cells beside a wider one",
       [](tb::table& t) { t << tb::row << 1 << tb::row; }, "No previous cell entry for merging."},
      {"short row left open",
       [](tb::table& t) { t << tb::row << 1 << 2 << tb::row << tb::begin << 3; },
       "No tag 'tb::end' was passed"},
  };
  for (const auto& c : cases) {
    tb::table t;
    c.fill(t);
    std::string what = "nothing thrown";
    try {
      draw(t);
    } catch (const std::out_of_range&) {
      // This handler has to come before the one for std::exception, its base class. The library's
      // own message is not fixed, so a constant text stands for it.
      what = "out of range";
    } catch (const std::exception& e) {
      what = e.what();
    }
    EXPECT_EQ(what, c.what) << c.name;
  }
  // Counterpart to the open short row above: with as many cells as the widest row nothing needs
  // stretching, so the missing end goes unnoticed and the text is drawn.
  tb::table open;
  open << tb::row << 1 << tb::row << tb::begin << 2;
  EXPECT_EQ(draw(open), "+---+\n| 1 |\n| 2 |\n+---+\n") << "open row as wide as the widest";
}

}  // namespace
