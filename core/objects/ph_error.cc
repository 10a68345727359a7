/*
 * Builds error messages in a fixed buffer inside the exception, with a write position that append
 * moves on. For errors that recur, notify has to run before the message is appended: it either
 * writes a count as prefix or closes the buffer, and ph_print_warning then skips the empty text.
 */
#include "core/objects/ph_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "util/kiv_report.h"

ph_error::ph_error(const ph_error& o) : std::exception(o) { *this = o; }

ph_error& ph_error::operator=(const ph_error& o) {
  if (this != &o) {
    std::memcpy(text_, o.text_, sizeof text_);
    // The position points into the object's own buffer, so it is carried over as an offset; a
    // copied pointer would write into the other object.
    write_pos_ = text_ + (o.write_pos_ - o.text_);
  }
  return *this;
}

ph_error::~ph_error() = default;

void ph_error::append(const char* format, ...) {
  const std::size_t room = static_cast<std::size_t>(text_ + text_size - write_pos_);
  if (room <= 1) return;  // full, or silenced
  va_list ap;
  va_start(ap, format);
  // The result is the full length wanted, even if cut off: with room 10 and 25 characters, the
  // position moves on by 9, onto the NUL.
  const int n = std::vsnprintf(write_pos_, room, format, ap);
  va_end(ap);
  if (n < 0) {
    *write_pos_ = '\0';
    return;
  }
  // vsnprintf wrote at most room - 1 characters and the NUL.
  write_pos_ += static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
}

void ph_error::silence() {
  text_[0] = '\0';
  write_pos_ = text_ + text_size - 1;  // no room left: later appends write nothing
}

ph_undefined_index::ph_undefined_index(int index) { append("undefined index: %d", index); }
ph_undefined_index::~ph_undefined_index() = default;

ph_error_one_time::~ph_error_one_time() = default;

void ph_error_one_time::notify() {
  // One atomic step picks the prefix, so concurrent raisers each see their own count.
  const std::uint32_t c = inc_occurred();
  // The first occurrence keeps its plain text, and counts between the listed ones, such as 2 to 9,
  // are silenced.
  switch (c) {
    case 0:
      break;
    case 1:
      append("1 more occurence of: ");
      break;
    case 10:
    case 100:
    case 1000:
    case 10000:
      append("%u more occurences of: ", c);
      break;
    default:
      silence();
      break;
  }
}

#define PH_DEFINE_ONE_TIME(name, text, with_prefix) name::~name() = default;
PH_ONE_TIME_ERRORS(PH_DEFINE_ONE_TIME)
namespace ph {
PH_ONE_TIME_ERRORS_NS(PH_DEFINE_ONE_TIME)
}  // namespace ph

void ph_print_warning(const ph_error& e) {
  if (e.what()[0] != '\0') kiv::report(LOG_WARNING, e.what());
}

namespace ph {
cancelled::~cancelled() = default;
std::atomic<unsigned char> cancel_flag{0};

// Call only from within a catch block, as a bare throw with no active exception terminates the
// program. A cancelled passes on to the outer handlers; others are swallowed here and the caller's
// handler goes on.
void rethrow_if_passed_through() {
  try {
    throw;
  } catch (const cancelled&) {
    throw;
  } catch (...) {
  }
}
}  // namespace ph
