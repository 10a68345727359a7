// Every operation of the array node classes, all forms together, so that each template is
// instantiated once here (the header declares the instances extern).
#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "xmlmodel/error.h"
#include "xmlmodel/form_io.h"
#include "xmlmodel/leaf.h"

namespace kivxml {

namespace {

// Null tags are settled before strcmp, which must not be given a null pointer: two null tags count
// as the same, and one null tag never matches a string.
bool same_tag(const node* a, const node* b) {
  const char* x = a->tag();
  const char* y = b->tag();
  if (x == nullptr || y == nullptr) return x == y;
  return std::strcmp(x, y) == 0;
}

// Compares addresses only, so a null expected passes for a node without a parent. The error text
// carries the tag, to show which element is wrongly attached.
void check_parent(const node* n, const node* expected) {
  if (n->parent != expected)
    throw error::bad_parent_pointer() << " in structure of tag " << n->tag();
}

// The values of a run-time array from its text: numbers of the element type T until the first
// one that cannot be read.
template <typename T>
std::vector<double> scan_list(const std::string& text) {
  // Elements are collected as doubles for both element types because the run-time arrays store
  // doubles. Every 32-bit int survives that widening exactly.
  std::vector<double> out;
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    if constexpr (std::is_same_v<T, int>) {
      int v;
      // The scan moves p forward past each number, which is what ends the loop. For ints, "4 7 x
      // 9" gives 4 and 7: the x stops the scan and the 9 is never reached.
      if (!form::scan_int(p, end, v)) break;
      out.push_back(v);
    } else {
      double v;
      if (!form::scan_double(p, end, v)) break;
      out.push_back(v);
    }
  }
  return out;
}

// Replaces the elements, reallocating only when the count changes.
void assign(umath::vektor_rt<double>& to, const double* from, std::size_t n) {
  // With an unchanged count the existing storage is reused and only its contents are overwritten.
  if (static_cast<std::size_t>(to.size()) != n) to = umath::vektor_rt<double>(static_cast<int>(n));
  // An empty source may come with a null pointer, as from read below or an empty vector, and
  // memcpy must not get one even for zero bytes.
  if (n != 0) std::memcpy(to.data(), from, n * sizeof(double));
}

// Fixed-count values from a text: up to n, stopping at the first that cannot be read.
void scan_fixed(const std::string& text, double* v, int n) {
  const char* p = text.data();
  const char* end = p + text.size();
  // The bound is tested first, so v[n] is never touched and surplus numbers in the text are
  // ignored. With n = 3 and the text "1 2", elements past the failed third one are left alone.
  for (int i = 0; i < n && form::scan_double(p, end, v[i]); ++i) {
  }
}

}  // namespace

// ---- array1d -------------------------------------------------------------------------------

template <typename T, int K>
array1d<T, K>::~array1d() = default;

// An array has no children, so the parent pointer is the only link to check.
template <typename T, int K>
void array1d<T, K>::is_consistent(const node* expected) const {
  check_parent(this, expected);
}

template <typename T, int K>
bool array1d<T, K>::equal_form(const node* other) const {
  // The cast gives null both for a null other and for another class. K is part of the type, so
  // arrays of different lengths already differ here; the tag then separates elements that share
  // this class.
  const auto* o = dynamic_cast<const array1d*>(other);
  return o != nullptr && same_tag(this, o);
}

template <typename T, int K>
bool array1d<T, K>::equal_values(const node* other) const {
  if (!equal_form(other)) return false;
  // The static cast is valid only because equal_form has already proved the type.
  const auto* o = static_cast<const array1d*>(other);
  // Compares with == rather than by bytes: 0.0 equals -0.0, and an array holding a NaN is unequal
  // even to itself.
  for (int i = 0; i < K; ++i)
    if (!(value[i] == o->value[i])) return false;
  return true;
}

// A text with fewer than K numbers is accepted without an error.
template <typename T, int K>
void array1d<T, K>::pcdata(const std::string& data) {
  scan_fixed(data, value, K);
}

// The open tag ends in a space instead of a line break, since out puts tag, values and close tag
// on one line. The close tag therefore ignores its level.
template <typename T, int K>
std::ostream& array1d<T, K>::out_open_tag(std::ostream& os, int level) const {
  return form::indent(os, level) << '<' << tag() << "> ";
}
template <typename T, int K>
std::ostream& array1d<T, K>::out_close_tag(std::ostream& os, int) const {
  return os << "</" << tag() << '>' << std::endl;
}
template <typename T, int K>
std::ostream& array1d<T, K>::out(std::ostream& os, int level) const {
  out_open_tag(os, level);
  for (int i = 0; i < K; ++i) os << value[i] << ' ';
  return out_close_tag(os, level);
}
// The span is opened before the indent is written, so the indentation lies inside the 'pre' span.
template <typename T, int K>
std::ostream& array1d<T, K>::out_open_tag_html(std::ostream& os, int level) const {
  return form::indent(os << "<span class='pre'>", level) << tag();
}
template <typename T, int K>
std::ostream& array1d<T, K>::out_close_tag_html(std::ostream& os, int) const {
  return os << '/' << tag() << "</span>" << std::endl;
}
template <typename T, int K>
std::ostream& array1d<T, K>::out_html(std::ostream& os, int level) const {
  out_open_tag_html(os, level);
  os << "<span class='val'> ";
  for (int i = 0; i < K; ++i) os << value[i] << ' ';
  os << "</span>";
  return out_close_tag_html(os, level);
}

template <typename T, int K>
void array1d<T, K>::write(std::ostream& os, bool tagged) const {
  if (tagged) write_tag(os);
  // No count goes out, because K is fixed by the class: an array of three doubles is a body of 24
  // bytes. Reader and writer must agree on K.
  form::write_bytes(os, value, sizeof value);
}
template <typename T, int K>
void array1d<T, K>::read(std::istream& in, bool tagged) {
  if (tagged) read_tag(in);
  form::read_bytes(in, value, sizeof value);
}

// The index is checked here because value is a plain array, where a bad index would write outside
// the node.
template <typename T, int K>
void array1d<T, K>::set_comp(int i, double v) {
  if (i < 0 || i >= K) throw std::out_of_range("kivxml::array1d::set_comp");
  value[i] = v;
}

// ---- array1d_rt ----------------------------------------------------------------------------

template <typename T>
array1d_rt<T>::~array1d_rt() = default;

template <typename T>
void array1d_rt<T>::is_consistent(const node* expected) const {
  check_parent(this, expected);
}

template <typename T>
bool array1d_rt<T>::equal_form(const node* other) const {
  const auto* o = dynamic_cast<const array1d_rt*>(other);
  return o != nullptr && same_tag(this, o);
}

template <typename T>
bool array1d_rt<T>::equal_values(const node* other) const {
  // equal_form must come first, as it guards the cast on its right.
  return equal_form(other) && value == static_cast<const array1d_rt*>(other)->value;
}

template <typename T>
void array1d_rt<T>::pcdata(const std::string& data) {
  // The text is scanned completely before value is touched. A text without a readable first number
  // leaves the array empty.
  const std::vector<double> v = scan_list<T>(data);
  assign(value, v.data(), v.size());
}

// Unlike the fixed-size form, the tags stand on lines of their own, so the close tag is indented
// too.
template <typename T>
std::ostream& array1d_rt<T>::out_open_tag(std::ostream& os, int level) const {
  return form::indent(os, level) << '<' << tag() << "> " << std::endl;
}
template <typename T>
std::ostream& array1d_rt<T>::out_close_tag(std::ostream& os, int level) const {
  return form::indent(os, level) << "</" << tag() << '>' << std::endl;
}
template <typename T>
std::ostream& array1d_rt<T>::out(std::ostream& os, int level) const {
  out_open_tag(os, level);
  const int n = value.size();
  // Five values go on a line. With n = 7, indents come before elements 0 and 5 and a line break
  // after element 4; the remaining two values get theirs after the loop. With n = 10 the loop has
  // already ended the last line, so nothing is added.
  for (int i = 0; i < n; ++i) {
    if (i % 5 == 0) form::indent(os, level);
    os << value[i] << ' ';
    if (i % 5 == 4) os << std::endl;
  }
  if (n % 5 != 0) os << std::endl;
  return out_close_tag(os, level);
}
template <typename T>
std::ostream& array1d_rt<T>::out_open_tag_html(std::ostream& os, int level) const {
  return form::indent(os << "<span class='pre'>", level) << tag();
}
template <typename T>
std::ostream& array1d_rt<T>::out_close_tag_html(std::ostream& os, int) const {
  return os << '/' << tag() << "</span>" << std::endl;
}
// The HTML form keeps all values on one line, however many there are.
template <typename T>
std::ostream& array1d_rt<T>::out_html(std::ostream& os, int level) const {
  out_open_tag_html(os, level);
  os << "<span class='val'> ";
  for (int i = 0; i < value.size(); ++i) os << value[i] << ' ';
  os << "</span>";
  return out_close_tag_html(os, level);
}

template <typename T>
void array1d_rt<T>::write(std::ostream& os, bool tagged) const {
  if (tagged) write_tag(os);
  const int n = value.size();
  // The count precedes the elements, as read needs it to size the array.
  form::write_value<std::int32_t>(os, n);
  if constexpr (std::is_same_v<T, int>) {
    // The elements are held as doubles, so each is narrowed to its 4-byte form. Three ints make a
    // body of 4 + 12 = 16 bytes; three doubles make 4 + 24 = 28.
    for (int i = 0; i < n; ++i) form::write_value<std::int32_t>(os, static_cast<std::int32_t>(value[i]));
  } else {
    form::write_bytes(os, value.data(), static_cast<std::size_t>(n) * sizeof(double));
  }
}

template <typename T>
void array1d_rt<T>::read(std::istream& in, bool tagged) {
  if (tagged) read_tag(in);
  const std::int32_t count = form::read_value<std::int32_t>(in);
  // A zero or negative count gives an empty array and consumes no further input.
  if (count <= 0) {
    assign(value, nullptr, 0);
    return;
  }
  using wire = std::conditional_t<std::is_same_v<T, int>, std::int32_t, double>;
  const auto n = static_cast<std::size_t>(count);
  // The hint stays below n when the input is not known to hold n elements, so a huge count alone
  // cannot cause a huge allocation.
  const std::size_t hint = form::reserve_hint(in, count, sizeof(wire));
  // Only doubles can be read in place, because their wire form equals the stored form; ints must
  // be widened and always take the block path.
  if constexpr (std::is_same_v<wire, double>) {
    if (hint == n) {  // the input holds them all: straight into the storage
      if (static_cast<std::size_t>(value.size()) != n) value = umath::vektor_rt<double>(count);
      form::read_bytes(in, value.data(), n * sizeof(double));
      return;
    }
  }
  std::vector<double> got;
  got.reserve(hint);
  // In blocks, so that storage grows only with values actually read.
  wire block[1024];
  for (std::size_t done = 0; done < n;) {
    // The last block is cut to what remains: n = 2500 is read as 1024, 1024 and 452 elements.
    const std::size_t k = std::min<std::size_t>(n - done, 1024);
    form::read_bytes(in, block, k * sizeof(wire));
    got.insert(got.end(), block, block + k);
    done += k;
  }
  // value is replaced only after every block has arrived, so a read that throws on this path
  // leaves the old elements in place.
  assign(value, got.data(), got.size());
}

// The bound is the current size, so this cannot lengthen the array; pcdata and read set the size.
template <typename T>
void array1d_rt<T>::set_comp(int i, double v) {
  if (i < 0 || i >= value.size()) throw std::out_of_range("kivxml::array1d_rt::set_comp");
  value[i] = v;
}

// ---- array2d -------------------------------------------------------------------------------

template <int R, int C>
void array2d<R, C>::is_consistent(const node* expected) const {
  check_parent(this, expected);
}

template <int R, int C>
bool array2d<R, C>::equal_form(const node* other) const {
  const auto* o = dynamic_cast<const array2d*>(other);
  return o != nullptr && same_tag(this, o);
}

template <int R, int C>
bool array2d<R, C>::equal_values(const node* other) const {
  if (!equal_form(other)) return false;
  const auto* o = static_cast<const array2d*>(other);
  // The elements lie in one flat array, row after row, so a single loop covers the whole matrix.
  for (int i = 0; i < R * C; ++i)
    if (!(value[i] == o->value[i])) return false;
  return true;
}

// Numbers fill the matrix row by row; line breaks in the text do not mark rows.
template <int R, int C>
void array2d<R, C>::pcdata(const std::string& data) {
  scan_fixed(data, value, R * C);
}

template <int R, int C>
std::ostream& array2d<R, C>::out(std::ostream& os, int level) const {
  form::indent(os, level) << '<' << tag() << '>' << std::endl;
  for (int r = 0; r < R; ++r) {
    form::indent(os, level);
    // Element (r, c) sits at r * C + c: in a 3 by 3 matrix, row 1, column 2 is element 5.
    for (int c = 0; c < C; ++c) os << value[r * C + c] << ' ';
    os << std::endl;
  }
  return form::indent(os, level) << "</" << tag() << '>' << std::endl;
}

template <int R, int C>
std::ostream& array2d<R, C>::out_html(std::ostream& os, int level) const {
  // The angle brackets are written as entities so that a browser shows the tag instead of
  // interpreting it.
  form::indent(os << "<div class='pre'>", level) << "&lt;" << tag() << "&gt;</div>" << std::endl;
  // One block encloses all rows and is closed before the close tag opens its own.
  os << "<div class='pre'>";
  for (int r = 0; r < R; ++r) {
    form::indent(os, level) << "<span class='val'>";
    for (int c = 0; c < C; ++c) os << value[r * C + c] << ' ';
    os << "</span>" << std::endl;
  }
  os << "</div>";
  return form::indent(os << "<div class='pre'>", level)
         << "&lt;/" << tag() << "&gt;</div>" << std::endl;
}

template <int R, int C>
void array2d<R, C>::write(std::ostream& os, bool tagged) const {
  if (tagged) write_tag(os);
  form::write_bytes(os, value, sizeof value);
}
template <int R, int C>
void array2d<R, C>::read(std::istream& in, bool tagged) {
  if (tagged) read_tag(in);
  form::read_bytes(in, value, sizeof value);
}

// Row and column are checked separately, since a bad column can still give an index inside the
// array: in a 3 by 3 matrix, (0, 3) would land on element 3, which is (1, 0).
template <int R, int C>
void array2d<R, C>::set_comp(int row, int column, double v) {
  if (row < 0 || row >= R || column < 0 || column >= C)
    throw std::out_of_range("kivxml::array2d::set_comp");
  value[row * C + column] = v;
}

// A further size or element type needs a line here; with only an extern declaration it would fail
// to link.
template class array1d<double, 2>;
template class array1d<double, 3>;
template class array1d<double, 4>;
template class array1d<double, 8>;
template class array1d_rt<double>;
template class array1d_rt<int>;
template class array2d<3, 3>;

// ---- leaf kinds ----------------------------------------------------------------------------

node* vec2d::set(const umath::vek2d& v) {
  // Copies as many bytes as value holds, so the vector's data must be contiguous doubles of at
  // least that count. Returning the node lets the call be chained.
  std::memcpy(value, v.data(), sizeof value);
  return this;
}
node* vec3d::set(const umath::vek3d& v) {
  std::memcpy(value, v.data(), sizeof value);
  return this;
}
node* vec4d::set(const umath::vek4d& v) {
  std::memcpy(value, v.data(), sizeof value);
  return this;
}
// Returns a copy, so changing the result does not alter the node.
std::array<double, 8> vec8d::get() const {
  std::array<double, 8> a;
  std::memcpy(a.data(), value, sizeof value);
  return a;
}
node* mat3d::set(const umath::mat3d& v) {
  std::memcpy(value, v.data(), sizeof value);
  return this;
}
// Copies in storage order, as set does, so set followed by get returns the same matrix.
umath::mat3d mat3d::get() const {
  umath::mat3d m;
  std::memcpy(m.data(), value, sizeof value);
  return m;
}

}  // namespace kivxml
