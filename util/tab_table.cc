// Cell bookkeeping and rendering of tab_table.
#include "util/tab_table.h"
#include "util/kiv_report.h"

#include <algorithm>
#include <iostream>

// Adds the columns up again only after widen() or append() has cleared valid_. Each visible column
// takes its width, two spaces and one frame character; the sum starts at -1 because the last frame
// character is not counted. Widths 3 and 5 give -1 + 6 + 8 = 13, and the printed line has 15
// characters.
int tab_format::length() const {
  if (!valid_) {
    int l = -1;
    for (const column& c : columns_)
      if (c.visible) l += c.width + 3;
    length_ = l;
    valid_ = true;
  }
  return length_;
}

// The index must name an existing column. A column never shrinks, so cells already stored still
// fit after a narrower one arrives.
void tab_format::widen(std::size_t i, int width) {
  columns_[i].width = std::max(columns_[i].width, width);
  valid_ = false;
}

void tab_format::append(int width) {
  columns_.push_back({width, true});
  valid_ = false;
}

std::vector<std::string> tab_insertable::split_lines() const {
  std::vector<std::string> out;
  const std::string t = text();
  std::size_t pos = 0;
  for (;;) {
    const std::size_t nl = t.find('\n', pos);
    if (nl == std::string::npos) {
      out.push_back(t.substr(pos));
      return out;
    }
    out.push_back(t.substr(pos, nl - pos));
    // After a trailing line feed pos equals t.size(); find() then fails and substr() gives the
    // empty last line.
    pos = nl + 1;
  }
}

namespace {

// Counts bytes, not displayed characters, and gives 0 when there are no lines.
int widest(const std::vector<std::string>& lines) {
  std::size_t w = 0;
  for (const std::string& l : lines) w = std::max(w, l.size());
  return static_cast<int>(w);
}

// The two extra dashes stand for the spaces render() puts around a cell, which keeps the frame
// characters in line with the bars.
void junction_line(std::ostream& os, const tab_format& f, char frame) {
  os << frame;
  for (const tab_format::column& c : f.columns())
    if (c.visible) os << std::string(static_cast<std::size_t>(c.width + 2), '-') << frame;
}

void plain_line(std::ostream& os, const tab_format& f, char frame) {
  const int l = f.length();
  os << frame;
  // Without visible columns the length is -1, which must not reach the cast to an unsigned size;
  // only the two frame characters are printed.
  if (l >= 1) os << std::string(static_cast<std::size_t>(l), '-');
  os << frame;
}

}  // namespace

int tab_row_entry::flush() {
  cell c;
  // An empty cell stores no lines but still takes its place in cells_, so later cells stay under
  // their own columns.
  if (!text().empty()) c.lines = split_lines();
  c.width = widest(c.lines);
  line_count_ = std::max(line_count_, static_cast<int>(c.lines.size()));
  cells_.push_back(std::move(c));
  return cells_.back().width;
}

void tab_row_entry::render(std::ostream& os, const tab_format& f, int line) const {
  os << '|';
  const auto& cols = f.columns();
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (!cols[i].visible) continue;
    os << ' ';
    const auto width = static_cast<std::size_t>(cols[i].width);
    // A row may have fewer cells than the table has columns, and a cell fewer lines than its row;
    // both gaps are filled with blanks.
    if (i < cells_.size() && line < static_cast<int>(cells_[i].lines.size())) {
      const std::string& text = cells_[i].lines[static_cast<std::size_t>(line)];
      os << text;
      if (text.size() < width) os << std::string(width - text.size(), ' ');
    } else {
      os << std::string(width, ' ');
    }
    os << " |";
  }
}

int tab_caption::flush() {
  std::vector<std::string> parts = split_lines();  // an empty text gives one empty line
  const int w = widest(parts);
  for (std::string& p : parts) lines_.push_back(std::move(p));
  return w;
}

void tab_caption::render(std::ostream& os, const tab_format& f, int line) const {
  const int l = f.length();
  const std::string& text = lines_[static_cast<std::size_t>(line)];
  // Centres the text, with the odd space on the right: length 13 and a text of 4 give 4 spaces
  // before and 5 after. For a text longer than the line d is negative, so no padding is written
  // and the text is cut to the length.
  const int d = l - static_cast<int>(text.size());
  const int left = d / 2;
  os << '|';
  if (left > 0) os << std::string(static_cast<std::size_t>(left), ' ');
  if (l >= 1) os << text.substr(0, static_cast<std::size_t>(l));
  if (d > left) os << std::string(static_cast<std::size_t>(d - left), ' ');
  os << '|';
}

void tab_separator::render(std::ostream& os, const tab_format& f, int) const {
  junction_line(os, f, frame_);
}

// Must run before a row is added, since it looks only at the last one. As every new row passes
// through here, no earlier row is left with an open entry.
void tab_table::implicit_close() {
  if (rows_.empty()) return;
  auto* row = dynamic_cast<tab_insertable*>(rows_.back().get());
  if (row != nullptr && row->entry_open()) {
    row->close_silently();
    row->flush();
  }
}

void tab_table::new_row() {
  implicit_close();
  rows_.push_back(std::make_unique<tab_row_entry>(frame_));
  column_ = 0;
}

void tab_table::new_caption() {
  implicit_close();
  rows_.push_back(std::make_unique<tab_caption>(frame_));
  column_ = 0;
}

// column_ can stay as it is: a separator takes no values, and the next row or caption sets it to
// 0.
void tab_table::new_separator() {
  implicit_close();
  rows_.push_back(std::make_unique<tab_separator>(frame_));
}

void tab_table::force_tab_end() { implicit_close(); }

// column_ is never more than one past the last column, so append() creates exactly the column that
// is being filled.
void tab_table::update_format(int width) {
  if (column_ < static_cast<int>(format_.columns().size()))
    format_.widen(static_cast<std::size_t>(column_), width);
  else
    format_.append(width);
}

tab_insertable* tab_table::last_insertable() {
  return rows_.empty() ? nullptr : dynamic_cast<tab_insertable*>(rows_.back().get());
}

void tab_table::refuse() {
  kiv::report_line(LOG_ERR)
      << "tab_table::insert: error: last inserted row-object was neither row nor caption.";
}

void tab_table::after_value(tab_insertable* row, int width) {
  // Inside an open entry the value is only in the cell stream; the width is known, and the column
  // moves on, when the entry ends.
  if (row->entry_open()) return;
  if (dynamic_cast<tab_caption*>(row) != nullptr) {
    update_format(0);  // the column must exist; a caption never widens it
    column_ = 1;
  } else {
    update_format(width);
    ++column_;
  }
}

void tab_table::insert(const tab_manip_enum& m) {
  switch (m) {
    case tab_new_caption:
      new_caption();
      return;
    case tab_new_row:
      new_row();
      return;
    case tab_new_separator:
      new_separator();
      return;
    case tab_begin_entry:
    case tab_end_entry:
      break;
    default:
      if (last_insertable() == nullptr) refuse();
      return;
  }
  tab_insertable* row = last_insertable();
  if (row == nullptr) return refuse();
  // end_entry() runs as an argument, so the entry is already closed when after_value() checks it.
  if (m == tab_begin_entry)
    row->begin_entry();
  else
    after_value(row, row->end_entry());
}

std::ostream& operator<<(std::ostream& os, const tab_table& t) {
  const tab_format& f = t.format_;
  const auto is_entry = [](const tab_row_base* r) {
    return dynamic_cast<const tab_row_entry*>(r) != nullptr;
  };
  // Column junctions are drawn on top only if the first row has cells; a caption or an empty table
  // gets an unbroken line.
  const bool top_junction = !t.rows_.empty() && is_entry(t.rows_.front().get());
  if (top_junction)
    junction_line(os, f, t.frame_);
  else
    plain_line(os, f, t.frame_);
  os << '\n';
  for (const auto& row : t.rows_) {
    for (int i = 0; i < row->lines(); ++i) {
      row->render(os, f, i);
      os << '\n';
    }
  }
  // If the table starts with a row of cells and ends with a separator, nothing is added, because
  // the separator has already drawn the closing line.
  if (!t.rows_.empty() && is_entry(t.rows_.back().get()))
    junction_line(os, f, t.frame_);
  else if (!top_junction && f.length() >= 1)
    plain_line(os, f, t.frame_);
  return os;
}
