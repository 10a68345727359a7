/*
 * Builds a text table from a stream of tags and values and prints it as a character grid. A tag
 * passes from the table to its current row and, unless the row handles it, on to the current cell.
 * Merged cells stay in the grid as continuations that point at one master, which records the far
 * corner of the block. Printing first runs prepare(), which pads rows, splits text into lines and
 * fixes column and row positions; render() then draws rules, borders, junctions and finally text
 * on a canvas. Misordered tags throw.
 */
#include "numerics/tb.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>
#include <ostream>

#include "util/kiv_split.h"

namespace tb {

// ---- Exceptions -----------------------------------------------------------------------------

const char* no_row_entry::what() const noexcept {
  // The messages are string literals, so the returned pointer stays valid after the exception
  // object is gone.
  return "No row entry. Create a row with 'yourtab << tb::row' before adding content.";
}
const char* no_cell_entry::what() const noexcept { return "No cell entry."; }
const char* no_previous_row_entry::what() const noexcept {
  return "No previous row entry for vertical merging.";
}
const char* no_previous_cell_entry::what() const noexcept {
  return "No previous cell entry for merging.";
}
const char* missing_begin_tag::what() const noexcept { return "No tag 'tb::begin' was passed"; }
const char* missing_end_tag::what() const noexcept { return "No tag 'tb::end' was passed"; }
const char* caption_can_have_only_one_cell::what() const noexcept {
  return "A caption can have only one cell";
}

// ---- Canvas ---------------------------------------------------------------------------------

void canvas::set(int x, int y, char c) {
  // Negative positions are ignored; otherwise the canvas grows on demand, and blanks fill the gap
  // between the old line end and x.
  if (x < 0 || y < 0) return;
  if (static_cast<std::size_t>(y) >= lines_.size()) lines_.resize(y + 1);
  std::string& l = lines_[y];
  if (static_cast<std::size_t>(x) >= l.size()) l.resize(x + 1, ' ');
  l[x] = c;
}

// Returns 0 outside the written area, which lets the junction pass in render() look at neighbours
// beyond the edges without testing bounds.
char canvas::get(int x, int y) const {
  if (x < 0 || y < 0 || static_cast<std::size_t>(y) >= lines_.size()) return 0;
  const std::string& l = lines_[y];
  return static_cast<std::size_t>(x) < l.size() ? l[x] : 0;
}

// ---- Cells ----------------------------------------------------------------------------------

cell_type::line::line(const std::string& piece) {
  // A tab becomes four blanks wherever it stands, since the layout counts one column per char:
  // "a\tb" takes 6 columns.
  text.reserve(piece.size());
  for (char c : piece) {
    if (c == '\t')
      text.append(4, ' ');
    else
      text.push_back(c);
  }
}

// Width 0 doubles as "not measured yet"; an empty line is simply measured again. The unit is
// bytes, so a multi-byte character counts more than once.
std::int32_t cell_type::line::measure() {
  if (width == 0) width = static_cast<std::int32_t>(text.size());
  return width;
}

// Without a given master the cell is its own, so master is not null after construction, and the
// far corner starts at the cell itself (span 0).
cell_type::cell_type(cell_type* master_cell, std::int32_t row, std::int32_t col)
    : master(master_cell != nullptr ? master_cell : this),
      row_index(row),
      col_index(col),
      last_row(row),
      last_col(col) {}

void cell_type::render_content(canvas& cv, std::int32_t x, std::int32_t y, std::int32_t width,
                               bool row_separator, align_enum col_align) {
  const align_enum a = align != align_column ? align : col_align;
  // The width counts the left border and a blank on both sides of the text. "abc" needs 3 + 3 = 6
  // columns: border at x, text from x + 2 to x + 4, blank at x + 5.
  const std::int32_t inner = width - 3;
  const std::int32_t y0 = y + (row_separator ? 1 : 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::int32_t spare = std::max<std::int32_t>(0, inner - lines[i].measure());
    // Centring rounds down, so with an odd spare the extra blank falls on the right.
    const std::int32_t pad = a == align_right ? spare : a == align_center ? spare / 2 : 0;
    const std::int32_t yi = y0 + static_cast<std::int32_t>(i);
    std::int32_t xi = x + 2;
    for (std::int32_t k = 0; k < pad; ++k) cv.set(xi++, yi, ' ');
    for (char c : lines[i].text) cv.set(xi++, yi, c);
  }
}

// ---- Rows -----------------------------------------------------------------------------------

row_type::row_type(row_type* previous, std::int32_t row_index)
    : prev(previous), index(row_index) {}

cell_type& row_type::insert_cell() {
  if (caption_flag && cells.size() == 1) throw caption_can_have_only_one_cell();
  const auto col = static_cast<std::int32_t>(cells.size());
  // Cells are separate heap objects, so master pointers and returned references survive growth of
  // the vector.
  cells.emplace_back(new cell_type(nullptr, index, col));
  cur_cell = col;
  return *cells.back();
}

cell_type& row_type::insert_cell(cell_type& extended, tag_enum tag) {
  // merge_left is exempt because prepare() widens a caption across the table with it.
  if (tag != merge_left && caption_flag && cells.size() == 1)
    throw caption_can_have_only_one_cell();
  const auto col = static_cast<std::int32_t>(cells.size());
  // Taking the master of the extended cell, not the cell itself, keeps links one step deep however
  // long a chain of merges gets.
  cell_type* master = extended.master;
  auto* c = new cell_type(master, index, col);
  c->hext = tag == merge_left || extended.hext;
  c->vext = tag == merge_up || extended.vext;
  cells.emplace_back(c);
  cur_cell = col;
  // The newest cell becomes the far corner, so a block must be extended left to right. Below a
  // master two columns wide, the first merge_up sets last_col back to the left column and the
  // second restores it.
  master->last_row = index;
  master->last_col = col;
  return *c;
}

cell_type& row_type::cur() {
  if (cur_cell < 0) throw std::out_of_range("tb::row_type::cur");
  return *cells.at(static_cast<std::size_t>(cur_cell));
}

// Outside begin and end a call appends a new cell; between them it returns the current one, so
// several values collect in one cell.
cell_type& row_type::value_cell() {
  if (!open_flag) return insert_cell();
  if (cur_cell < 0) throw no_cell_entry();
  return cur();
}

row_type& row_type::operator<<(tag_enum tag) {
  switch (tag) {
    case tb::caption:
      caption_flag = true;
      break;
    case tb::separator:
      separator_flag = true;
      break;
    case tb::begin:
      if (open_flag) throw missing_end_tag();
      insert_cell();
      open_flag = true;
      break;
    case tb::end:
      if (!open_flag) throw missing_begin_tag();
      open_flag = false;
      break;
    case tb::merge_left:
      if (open_flag) throw missing_end_tag();
      // A failed merge_up may leave the index one past the cells: still no cell to widen.
      if (cur_cell < 0 || cells.empty()) throw no_previous_cell_entry();
      insert_cell(*cells.back(), merge_left);
      break;
    case tb::merge_up: {
      if (open_flag) throw missing_end_tag();
      if (prev == nullptr) throw no_previous_row_entry();
      const std::size_t n = cells.size();
      cur_cell = static_cast<std::int32_t>(n);
      // The cell above is taken from the same column; at() throws std::out_of_range if the
      // previous row is too short, as rows are padded only in prepare().
      insert_cell(*prev->cells.at(n), merge_up);
      break;
    }
    default:
      if (cur_cell < 0) throw no_cell_entry();
      cur() << tag;
      break;
  }
  return *this;
}

// ---- Bodies ---------------------------------------------------------------------------------

row_type& table_type::insert_row() {
  row_type* previous = rows.empty() ? nullptr : rows.back().get();
  const auto i = static_cast<std::int32_t>(rows.size());
  rows.emplace_back(new row_type(previous, i));
  cur_row = i;
  return *rows.back();
}

row_type& table_type::cur() {
  if (cur_row < 0) throw std::out_of_range("tb::table_type::cur");
  return *rows.at(static_cast<std::size_t>(cur_row));
}

table_type& table_type::operator<<(tag_enum tag) {
  if (tag == tb::row) {
    if (cur_row >= 0 && cur().open_flag) throw missing_end_tag();
    insert_row();
    return *this;
  }
  if (cur_row < 0) throw no_row_entry();
  cur() << tag;
  return *this;
}

void table_type::prepare() {
  // Runs once: a second pass would shift the separators again and append the text lines twice.
  // Rows and cells must therefore be complete before the first print.
  if (prepared || rows.empty()) return;

  // A rule asked below row k is drawn as the top line of row k + 1.
  for (std::size_t r = rows.size() - 1; r > 0; --r)
    rows[r]->separator_flag = rows[r - 1]->separator_flag;
  // The loop above runs from the bottom up so that a flag is read before it is overwritten. A rule
  // asked below the last row drops out, as render() draws the bottom frame regardless.
  rows[0]->separator_flag = false;

  std::size_t ncols = 0;
  for (const auto& r : rows) ncols = std::max(ncols, r->cells.size());
  cols.assign(ncols, col_type());

  // Captions centre; a short row's last cell spans the remaining columns.
  for (const auto& r : rows) {
    // Padding uses merge_left, so a row without cells throws no_previous_cell_entry if another row
    // has some, and a short row with an unclosed begin throws missing_end_tag.
    if (r->caption_flag) r->cells.at(0)->align = align_center;
    while (r->cells.size() < ncols) *r << merge_left;
  }

  for (const auto& r : rows)
    for (const auto& c : r->cells) kiv::split(std::back_inserter(c->lines), c->text.str(), "\n");

  // Rules where the pattern of horizontal merges changes, and the top frame.
  for (const auto& r : rows) {
    if (r->prev == nullptr) {
      r->separator_flag = true;
      continue;
    }
    for (std::size_t i = 0; i < ncols; ++i)
      if (r->cells[i]->hext != r->prev->cells[i]->hext) r->separator_flag = true;
  }

  // From here on a column starts where its left neighbour ends; the widening below keeps this by
  // shifting the columns to the right.
  for (std::size_t i = 0; i < ncols; ++i) {
    cols[i].left = static_cast<std::int32_t>(2 * i);
    cols[i].width = 2;
  }
  std::int32_t top = 0;
  for (const auto& r : rows) {
    r->top = top;
    r->height = r->separator_flag ? 2 : 1;
    top += r->height;
  }

  // Narrow spans first, so a wide cell sees the columns its narrower neighbours needed.
  std::multimap<std::int32_t, cell_info> by_hspan, by_vspan;
  for (const auto& r : rows)
    for (const auto& c : r->cells)
      if (c->is_master()) {
        by_hspan.insert({c->last_col - c->col_index, {c->row_index, c->col_index}});
        by_vspan.insert({c->last_row - c->row_index, {c->row_index, c->col_index}});
      }

  // The last spanned column takes the whole shortfall. With "ab" and "c" the columns are 5 and 4
  // wide; a ten-character caption over both needs 13, has 9, and widens the second to 8.
  for (const auto& [span, at] : by_hspan) {
    cell_type& c = *rows[at.row]->cells[at.col];
    std::int32_t need = 0;
    for (auto& l : c.lines) need = std::max(need, l.measure());
    need += 3;
    const col_type& last = cols[c.last_col];
    const std::int32_t avail = last.left + last.width - cols[c.col_index].left;
    if (avail < need) {
      const std::int32_t d = need - avail;
      cols[c.last_col].width += d;
      for (std::size_t i = c.last_col + 1; i < ncols; ++i) cols[i].left += d;
    }
  }

  for (const auto& [span, at] : by_vspan) {
    cell_type& c = *rows[at.row]->cells[at.col];
    const auto need = static_cast<std::int32_t>(c.lines.size());
    const row_type& first = *rows[c.row_index];
    const row_type& last = *rows[c.last_row];
    // Only the first row's rule is subtracted, since a merged cell's text may cover rule lines
    // further down: two ruled rows of height 2 offer 2 + 2 - 1 = 3 text lines.
    const std::int32_t avail =
        last.top + last.height - first.top - (first.separator_flag ? 1 : 0);
    if (avail < need) {
      const std::int32_t d = need - avail;
      rows[c.last_row]->height += d;
      for (std::size_t i = c.last_row + 1; i < rows.size(); ++i) rows[i]->top += d;
    }
  }

  prepared = true;
}

// REQUIRES: prepare() has run, and rows and cols are not empty. W and H are the right border's
// column and the bottom rule's line, so the drawing is W + 1 by H + 1.
void table_type::render(canvas& cv) {
  const std::int32_t W = cols.back().left + cols.back().width;
  const std::int32_t H = rows.back()->top + rows.back()->height;

  // Rules above and borders left of every master cell, the right frame beside every row.
  for (const auto& r : rows) {
    const std::int32_t y = r->top;
    const std::int32_t y_text = r->separator_flag ? y + 1 : y;
    for (const auto& c : r->cells) {
      // Continuation cells draw nothing, which leaves the inside of a merged block open.
      if (!c->is_master()) continue;
      const std::int32_t x = cols[c->col_index].left;
      const std::int32_t right = cols[c->last_col].left + cols[c->last_col].width;
      const std::int32_t bottom = rows[c->last_row]->top + rows[c->last_row]->height;
      if (r->separator_flag)
        for (std::int32_t i = x + 1; i < right; ++i) cv.set(i, y, '-');
      for (std::int32_t l = y_text; l < bottom; ++l) cv.set(x, l, '|');
    }
    for (std::int32_t l = y_text; l < y + r->height; ++l) cv.set(W, l, '|');
  }
  for (const auto& c : cols)
    for (std::int32_t i = c.left + 1; i < c.left + c.width; ++i) cv.set(i, H, '-');

  for (const auto& r : rows) {
    if (!r->separator_flag) continue;
    for (const auto& c : cols) cv.set(c.left, r->top, '+');
    cv.set(W, r->top, '+');
  }
  for (const auto& c : cols) cv.set(c.left, H, '+');
  cv.set(W, H, '+');

  // A junction keeps the strokes that meet it: inside a wide cell's rule it becomes part of
  // the rule, on a border without a rule beside it part of the border.
  const auto nlines = static_cast<std::int32_t>(cv.lines().size());
  // Rewriting in place is independent of the scan order: columns are at least 2 wide and ruled
  // rows at least 2 high, so no two junctions touch. The top frame above a two-column caption has
  // dashes beside its middle junction but no border below, so it becomes '-'.
  for (std::int32_t y = 0; y < nlines; ++y) {
    const auto len = static_cast<std::int32_t>(cv.lines()[y].size());
    for (std::int32_t x = 0; x < len; ++x) {
      if (cv.get(x, y) != '+') continue;
      const bool horizontal = cv.get(x - 1, y) == '-' || cv.get(x + 1, y) == '-';
      const bool vertical = cv.get(x, y - 1) == '|' || cv.get(x, y + 1) == '|';
      cv.set(x, y, horizontal && vertical ? '+' : horizontal ? '-' : vertical ? '|' : ' ');
    }
  }

  // Text goes last: drawn earlier, a '+' in a cell would be taken for a junction, and a '-' or '|'
  // for a stroke.
  for (const auto& r : rows)
    for (const auto& c : r->cells) {
      if (!c->is_master()) continue;
      const std::int32_t x = cols[c->col_index].left;
      const std::int32_t right = cols[c->last_col].left + cols[c->last_col].width;
      c->render_content(cv, x, r->top, right - x, r->separator_flag, cols[c->col_index].align);
    }
}

// ---- Handle and output ----------------------------------------------------------------------

table::table() : body_(new table_type) {}

std::ostream& operator<<(std::ostream& os, table_type& t) {
  t.prepare();
  // Rows without any cells leave cols empty; such a table prints nothing.
  if (t.cols.empty() || t.rows.empty()) return os;
  canvas cv;
  t.render(cv);
  for (const std::string& l : cv.lines()) os << l << '\n';
  return os;
}

std::ostream& operator<<(std::ostream& os, table& t) { return os << t.body() << std::flush; }

std::ostream& operator<<(std::ostream& os, const table& t) {
  return os << t.body() << std::flush;
}

}  // namespace tb
