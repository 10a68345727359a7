// tb: the plain-text tables of the core's diagnostic output. A table is filled row by row
// through <<, as a text stream would be: outside tb::begin ... tb::end every value makes a cell
// of its own, inside them the values run together in one cell; tags start rows, mark captions
// and rules and merge cells. Writing the table to a stream lays it out once and draws it with
// "+", "-" and "|", every column right-aligned, a caption centred over the whole width.
//
// Bodies, rows and cells are counted by kiv::rcnt_ptr (plain counts: one thread per table).
// Copies of a tb::table share one body. Every misuse throws one of the tb exceptions below
// before the table changes; nothing is ever removed from a table. Separate from tab_table.
#ifndef MRV_NUMERICS_TB_H
#define MRV_NUMERICS_TB_H

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "util/kiv_rcnt_ptr.h"

namespace tb {

// ---- Tags and alignment -------------------------------------------------------------------

enum tag_enum {
  row = 1,         // start a new row
  caption = 2,     // the current row is a caption: one centred cell across the table
  separator = 3,   // a rule below the current row
  begin = 4,       // one cell takes every following value ...
  end = 5,         // ... until here
  merge_left = 6,  // a cell that widens the row's last cell by one column
  merge_up = 7,    // a cell that lengthens the cell above it by one row
};

enum align_enum {
  align_column = 0,  // the column's alignment applies
  align_center = 2,
  align_right = 3,
};

// ---- Exceptions: no data, fixed texts ------------------------------------------------------

struct no_row_entry : std::exception {
  const char* what() const noexcept override;
};
struct no_cell_entry : std::exception {
  const char* what() const noexcept override;
};
struct no_previous_row_entry : std::exception {
  const char* what() const noexcept override;
};
struct no_previous_cell_entry : std::exception {
  const char* what() const noexcept override;
};
struct missing_begin_tag : std::exception {
  const char* what() const noexcept override;
};
struct missing_end_tag : std::exception {
  const char* what() const noexcept override;
};
struct caption_can_have_only_one_cell : std::exception {
  const char* what() const noexcept override;
};

// ---- Layout helpers -------------------------------------------------------------------------

// Growing text lines; a line is exactly as long as its rightmost written character.
class canvas {
 public:
  // Adds lines until y exists, pads line y with blanks until x exists, stores c at x.
  void set(int x, int y, char c);
  // The character at (x, y), 0 outside the written lines.
  char get(int x, int y) const;
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// One column: the canvas position of its left border and the distance to the next column's
// left border (border, one blank on each side and the text).
struct col_type {
  std::int32_t left = -1;
  std::int32_t width = -1;
  align_enum align = align_right;
};

// Where a master cell was created.
struct cell_info {
  std::int32_t row;
  std::int32_t col;
};

// ---- Cells, rows, bodies --------------------------------------------------------------------

struct cell_type : kiv::rcnt_base {
  // One text line of a cell; its width is measured when first needed.
  struct line {
    // Tabs become four blanks (a plain replacement, not tab stops).
    line(const std::string& piece);  // NOLINT: kiv::split converts pieces implicitly
    std::int32_t measure();
    std::int32_t width = 0;  // 0: not measured yet
    std::string text;
  };

  cell_type(cell_type* master_cell, std::int32_t row_index, std::int32_t col_index);

  bool hext = false;  // extends the cell to its left
  bool vext = false;  // extends the cell above
  align_enum align = align_column;
  std::ostringstream text;
  std::vector<line> lines;
  cell_type* master;  // the cell that holds the text; a master cell is its own
  std::int32_t row_index;
  std::int32_t col_index;
  std::int32_t last_row;  // on a master cell: the end of its span
  std::int32_t last_col;

  bool is_master() const { return !hext && !vext; }

  // Writes a value into the master's text with its standard stream form.
  template <typename T>
  cell_type& operator<<(const T& value) {
    master->text << value;
    return *this;
  }

  // Draws the lines into the box at left position x of a row starting at line y.
  void render_content(canvas& cv, std::int32_t x, std::int32_t y, std::int32_t width,
                      bool row_separator, align_enum col_align);
};

struct row_type : kiv::rcnt_base {
  row_type(row_type* previous, std::int32_t index);

  std::vector<kiv::rcnt_ptr<cell_type>> cells;
  row_type* prev;  // the row created before this one, not owned
  std::int32_t top = 0;
  std::int32_t height = 0;
  std::int32_t cur_cell = -1;
  bool open_flag = false;       // between tb::begin and tb::end
  bool separator_flag = false;  // a rule: asked below this row; after layout, its top line
  bool caption_flag = false;
  std::int32_t index;

  row_type& operator<<(tag_enum tag);
  template <typename T>
  row_type& operator<<(const T& value) {
    value_cell() << value;
    return *this;
  }

  // A fresh cell, its own master; becomes current.
  cell_type& insert_cell();
  // An extension of `extended` (tag merge_left or merge_up); becomes current.
  cell_type& insert_cell(cell_type& extended, tag_enum tag);
  // The current cell (std::out_of_range without one).
  cell_type& cur();

 private:
  // The cell a value goes to: the open cell, else a fresh one.
  cell_type& value_cell();
};

struct table_type : kiv::rcnt_base {
  std::vector<col_type> cols;
  std::vector<kiv::rcnt_ptr<row_type>> rows;
  std::int32_t cur_row = -1;
  bool prepared = false;

  table_type& operator<<(tag_enum tag);
  template <typename T>
  table_type& operator<<(const T& value) {
    if (cur_row < 0) throw no_row_entry();
    cur() << value;
    return *this;
  }

  row_type& insert_row();
  // The current row (std::out_of_range without one).
  row_type& cur();

  // Column widths, row heights and rules; once per body, later calls do nothing.
  void prepare();
  // REQUIRES: prepared, at least one row and one column.
  void render(canvas& cv);
};

// The handle users declare: a new body on construction, shared by copies.
class table {
 public:
  table();
  // A handle on an existing body (the tables the fits build).
  explicit table(kiv::rcnt_ptr<table_type> body) : body_(std::move(body)) {}

  table& operator<<(tag_enum tag) {
    *body_ << tag;
    return *this;
  }
  template <typename T>
  table& operator<<(const T& value) {
    *body_ << value;
    return *this;
  }

  table_type& body() const { return *body_; }

 private:
  kiv::rcnt_ptr<table_type> body_;
};

// Lay out (once) and draw; nothing for a table without rows or columns. The forms taking a
// handle flush the stream afterwards, the body form does not.
std::ostream& operator<<(std::ostream& os, table& t);
std::ostream& operator<<(std::ostream& os, const table& t);
std::ostream& operator<<(std::ostream& os, table_type& t);

}  // namespace tb

#endif
