// The binary node form: little-endian, unpadded. A tagged node is its signed 16-bit element id
// and its body; structures tag their children, containers do not. Every read is checked
// against the end of the input, and counts reserve storage only as far as the input can fill
// it, so that short or absurd input ends in an error instead of a crash or a giant allocation.
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "xmlmodel/error.h"
#include "xmlmodel/form_io.h"
#include "xmlmodel/leaf.h"
#include "xmlmodel/node.h"
#include "xmlmodel/textenum.h"

namespace kivxml {

namespace {

template <typename List>
std::size_t present(const List& children) {
  std::size_t n = 0;
  for (const auto& c : children) n += c != nullptr;
  return n;
}

void delete_all(child_list& children) {
  for (auto& c : children) c.reset();
  children.clear();
}

}  // namespace

void node::write_tag(std::ostream& os) const {
  form::write_value<std::int16_t>(os, static_cast<std::int16_t>(idx()));
}

void node::read_tag(std::istream& in) {
  const int got = form::read_value<std::int16_t>(in);
  if (got != idx())
    throw error::bad_index_value() << "node::read_tag: got " << got << ", expected " << idx();
}

// ---- structure and container ---------------------------------------------------------------

void structure::write(std::ostream& os, bool tagged) const {
  if (tagged) write_tag(os);
  const std::size_t n = present(children);
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()))
    throw error::bad_index_value()
        << "structure::write: " << n << " children exceed the binary node form";
  form::write_value<std::int16_t>(os, static_cast<std::int16_t>(n));
  for (const auto& c : children)
    if (c) c->write(os, true);
}

void structure::read(std::istream& in, bool tagged) {
  if (tagged) read_tag(in);
  const int count = form::read_value<std::int16_t>(in);
  drop_children();
  if (count < 0)
    throw error::bad_index_value() << "structure::read: negative child count " << count;
  children.reserve(form::reserve_hint(in, count, 4));  // an id and at least two bytes
  for (int i = 0; i < count; ++i) {
    const int id = form::read_value<std::int16_t>(in);
    gen(id)->read(in, false);
  }
}

void container::write(std::ostream& os, bool tagged) const {
  if (tagged) write_tag(os);
  form::write_value<std::int32_t>(os, form::count32(present(children), "container::write"));
  for (const auto& c : children)
    if (c) c->write(os, false);
}

void container::read(std::istream& in, bool tagged) {
  if (tagged) read_tag(in);
  const std::int32_t count = form::read_value<std::int32_t>(in);
  delete_all(children);
  if (count < 0)
    throw error::bad_index_value() << "container::read: negative child count " << count;
  children.reserve(form::reserve_hint(in, count, 1));  // every body takes a byte at least
  for (std::int32_t i = 0; i < count; ++i) {
    std::unique_ptr<node> c(gen_child_in_container());
    c->parent = this;
    node* added = c.get();
    children.push_back(std::move(c));
    added->read(in, false);
  }
}

// ---- value leaves --------------------------------------------------------------------------

void numeric::write(std::ostream& os, bool tagged) const {
  if (tagged) write_tag(os);
  form::write_value(os, value);
}
void numeric::read(std::istream& in, bool tagged) {
  if (tagged) read_tag(in);
  set(form::read_value<double>(in));
}

void integer::write(std::ostream& os, bool tagged) const {
  if (tagged) write_tag(os);
  form::write_value<std::int32_t>(os, value);
}
void integer::read(std::istream& in, bool tagged) {
  if (tagged) read_tag(in);
  set(static_cast<int>(form::read_value<std::int32_t>(in)));
}

void boolean::write(std::ostream& os, bool tagged) const {
  if (tagged) write_tag(os);
  form::write_value<std::uint8_t>(os, value ? 1 : 0);
}
void boolean::read(std::istream& in, bool tagged) {
  if (tagged) read_tag(in);
  set(static_cast<int>(form::read_value<std::int8_t>(in)));
}

void enumeration::write(std::ostream& os, bool tagged) const {
  if (tagged) write_tag(os);
  form::write_value<std::uint8_t>(os, static_cast<std::uint8_t>(value & 0xff));
}
// Only a number of the value-name table, as the text form takes only its names; the node
// keeps its number otherwise.
void enumeration::read(std::istream& in, bool tagged) {
  if (tagged) read_tag(in);
  const int got = form::read_value<std::int8_t>(in);
  if (!tags()->exists(got))
    throw error::bad_enum_value()
        << "enumeration::read: " << got << " is not valid for element '" << tag() << "'";
  set(got);
}

void pointer::write(std::ostream& os, bool tagged) const {
  if (tagged) write_tag(os);
  static_assert(sizeof(object_id) == 8, "object ids travel as 8 bytes");
  form::write_value(os, reinterpret_cast<std::uintptr_t>(value));
}
void pointer::read(std::istream& in, bool tagged) {
  if (tagged) read_tag(in);
  set(reinterpret_cast<object_id>(form::read_value<std::uintptr_t>(in)));
}

void text::write(std::ostream& os, bool tagged) const {
  if (tagged) write_tag(os);
  form::write_value<std::int32_t>(os, form::count32(value.size(), "text::write"));
  form::write_bytes(os, value.data(), value.size());
}
void text::read(std::istream& in, bool tagged) {
  if (tagged) read_tag(in);
  const std::int32_t length = form::read_value<std::int32_t>(in);
  std::string s;
  if (length > 0) {
    const auto n = static_cast<std::size_t>(length);
    if (form::reserve_hint(in, length, 1) == n) {
      s.resize(n);
      form::read_bytes(in, s.data(), n);
    } else {
      // In blocks, so that storage grows only with bytes actually read.
      char block[4096];
      for (std::size_t done = 0; done < n;) {
        const std::size_t k = std::min<std::size_t>(n - done, sizeof block);
        form::read_bytes(in, block, k);
        s.append(block, k);
        done += k;
      }
    }
  }
  set(s);
}

}  // namespace kivxml
