// tab_table: a framed plain-text table built from values streamed into it. One value outside an
// entry makes one cell; values between tab_begin_entry and tab_end_entry make one cell together.
// Every column is as wide as its widest cell line; every printed line is length() + 2 wide.
// Only the last row accepts values; nothing here throws.
#ifndef MRV_UTIL_TAB_TABLE_H
#define MRV_UTIL_TAB_TABLE_H

#include <iosfwd>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

enum tab_manip_enum {
  tab_begin_entry = 0,
  tab_end_entry = 1,
  tab_new_caption = 2,
  tab_new_row = 3,
  tab_new_separator = 4,
};

// The column widths of a table and the cached full-width length.
class tab_format {
 public:
  struct column {
    int width;
    bool visible;
  };

  // -1 + sum of (width + 3) over visible columns: the characters between the two frame
  // characters of a full-width line; -1 without columns.
  int length() const;
  const std::vector<column>& columns() const { return columns_; }

  void widen(std::size_t i, int width);
  void append(int width);

 private:
  std::vector<column> columns_;
  mutable int length_ = -1;
  mutable bool valid_ = false;
};

class tab_row_base {
 public:
  virtual ~tab_row_base() = default;
  virtual int lines() const = 0;
  // Writes text line `line` of the row, without a line end.
  virtual void render(std::ostream& os, const tab_format& f, int line) const = 0;
};

// A row that accepts values through its own cell stream. The stream keeps its state (base,
// fill, precision) from cell to cell of the row.
class tab_insertable : public tab_row_base {
 public:
  explicit tab_insertable(char frame) : frame_(frame) {}

  template <typename T>
  int insert(const T& value) {
    if (!entry_open_) clear();
    cell_ << value;
    return entry_open_ ? 0 : flush();
  }
  void begin_entry() {
    entry_open_ = true;
    clear();
  }
  int end_entry() {
    entry_open_ = false;
    return flush();
  }
  bool entry_open() const { return entry_open_; }
  void close_silently() { entry_open_ = false; }

  // Turns the current text of the cell stream into row content; returns its width.
  virtual int flush() = 0;

 protected:
  // The cell text cut at line feeds; a trailing line feed leaves an empty last line.
  std::vector<std::string> split_lines() const;
  std::string text() const { return cell_.str(); }
  char frame_;

 private:
  void clear() { cell_.str(std::string()); }
  std::ostringstream cell_;
  bool entry_open_ = false;
};

class tab_row_entry : public tab_insertable {
 public:
  using tab_insertable::tab_insertable;
  int lines() const override { return line_count_ < 1 ? 1 : line_count_; }
  void render(std::ostream& os, const tab_format& f, int line) const override;
  int flush() override;

 private:
  struct cell {
    std::vector<std::string> lines;
    int width;
  };
  std::vector<cell> cells_;
  int line_count_ = 0;
};

class tab_caption : public tab_insertable {
 public:
  using tab_insertable::tab_insertable;
  int lines() const override { return static_cast<int>(lines_.size()); }
  void render(std::ostream& os, const tab_format& f, int line) const override;
  int flush() override;

 private:
  std::vector<std::string> lines_;
};

class tab_separator : public tab_row_base {
 public:
  explicit tab_separator(char frame) : frame_(frame) {}
  int lines() const override { return 1; }
  void render(std::ostream& os, const tab_format& f, int line) const override;

 private:
  char frame_;
};

class tab_table {
 public:
  explicit tab_table(char frame = '+') : frame_(frame) {}
  tab_table(const tab_table&) = delete;
  tab_table& operator=(const tab_table&) = delete;

  void new_row();
  void new_caption();
  void new_separator();
  void force_tab_end();
  void update_format(int width);

  // Inserts one value; a tab_manip_enum value carries out its command instead.
  template <typename T>
  void insert(const T& value) {
    tab_insertable* row = last_insertable();
    if (row == nullptr) return refuse();
    after_value(row, row->insert(value));
  }
  void insert(const tab_manip_enum& m);
  template <typename T>
  tab_table& operator<<(const T& value) {
    insert(value);
    return *this;
  }
  tab_table& operator<<(const tab_manip_enum& m) {
    insert(m);
    return *this;
  }
  // Character arrays and literals go in as text.
  tab_table& operator<<(const char* s) {
    insert(s);
    return *this;
  }

  const tab_format& format() const { return format_; }
  char frame() const { return frame_; }
  const std::list<std::unique_ptr<tab_row_base>>& rows() const { return rows_; }

 private:
  friend std::ostream& operator<<(std::ostream& os, const tab_table& t);
  tab_insertable* last_insertable();
  void after_value(tab_insertable* row, int width);
  void refuse();
  void implicit_close();

  char frame_;
  tab_format format_;
  std::list<std::unique_ptr<tab_row_base>> rows_;
  int column_ = 0;
};

std::ostream& operator<<(std::ostream& os, const tab_table& t);

#endif
