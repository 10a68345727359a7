// Value encoding: every value of the node protocol is laid out little-endian, two's complement
// and IEEE 754, with no tag, no length (strings and counts aside), no filler and no checksum.
// A string is a signed 32-bit length n and then exactly n bytes. Flags travel as short.
//
// qbn::write_obj and qbn::read_obj exist in three forms: on a descriptor (one value per call,
// written or read in full before returning), on the buffered frame streams wire_out/wire_in (a
// frame's values gathered into few system calls), and on the datagram buffer udp_buffer. Every
// operation returns true when the whole value passed and false otherwise; the first value that
// fails stops a frame. Nothing here logs or throws; errno is left for the caller.
//
// Counts and lengths read from a peer are checked before anything is allocated: negative values
// and values beyond max_wire_bytes (or a table's capacity) fail the read. Storage for what a
// count announces then grows with the bytes that arrive, so a claim costs what was sent.
#ifndef MRV_PROTOCOL_WIRE_H
#define MRV_PROTOCOL_WIRE_H

#include <sys/types.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "protocol/shared_tables.h"

namespace qbn {

static_assert(std::endian::native == std::endian::little, "the wire is the host's byte order");
static_assert(sizeof(long) == 8 && sizeof(void*) == 8, "long and void* travel as 8 bytes");

// The largest string, and the largest memory a list's elements may take (count times element
// size). A fuzzing build lowers it (in MiB) so that a random count costs little time.
#ifndef QBN_MAX_WIRE_MIB
#define QBN_MAX_WIRE_MIB 256
#endif
inline constexpr std::size_t max_wire_bytes = std::size_t(QBN_MAX_WIRE_MIB) << 20;

// True when a count read from the wire may size a sequence of elements of elem_size bytes.
inline bool wire_count_ok(std::int32_t count, std::size_t elem_size) {
  return count >= 0 &&
         static_cast<std::size_t>(count) <= max_wire_bytes / (elem_size ? elem_size : 1);
}

// Storage sized by a count from the wire starts at one block and grows with the elements
// read, at most doubling them: it stays within twice the bytes that arrived plus a block.
inline constexpr std::size_t wire_grow_block = 64 * 1024;

// The number of elements of elem_size bytes to make room for next, with done of count read.
inline std::size_t wire_grow_to(std::size_t done, std::size_t count, std::size_t elem_size) {
  const std::size_t block = wire_grow_block / (elem_size ? elem_size : 1);
  const std::size_t next = std::max({block, 2 * done, done + 1});
  return next < count ? next : count;
}

// A frame stream's buffer. Short frames (a value query, a reply of a few values) stay in the
// bytes inside the object; a longer frame takes its buffer from, and gives it back to, a
// one-place cache of its thread and direction, so that the frames of a connection neither
// allocate nor fault in fresh memory each time. A short frame thus touches no heap and no
// per-thread state, which keeps a freshly forked connection process from copying pages.
class frame_buffer {
 public:
  static constexpr std::size_t inline_size = 512;

  explicit frame_buffer(int slot) : slot_(slot) {}
  frame_buffer(const frame_buffer&) = delete;
  frame_buffer& operator=(const frame_buffer&) = delete;
  ~frame_buffer();

  char* data() { return data_; }
  std::size_t size() const { return size_; }
  // Makes the buffer at least n bytes long, keeping its first keep bytes.
  void reserve(std::size_t n, std::size_t keep);

 private:
  int slot_;
  std::unique_ptr<char[]> p_;
  char* data_ = small_;
  std::size_t size_ = inline_size;
  char small_[inline_size];
};

// Buffered writer for one frame on a descriptor. Values are gathered in a buffer and go out
// when it is full, when a large block comes (buffer and block in one writev) and at flush.
// Once a write failed, every later put and flush returns false.
class wire_out {
 public:
  explicit wire_out(int fd) : fd_(fd) {}
  wire_out(const wire_out&) = delete;
  wire_out& operator=(const wire_out&) = delete;

  bool put(const void* p, std::size_t n) {
    if (good_ && n <= buf_.size() - len_ && n != 0) {
      std::memcpy(buf_.data() + len_, p, n);
      len_ += n;
      return true;
    }
    return put_slow(p, n);
  }
  // The next n bytes of the buffer, for the caller to fill before anything else is put, when
  // they fit in what is left of it (they then count as put); else null and nothing is put.
  char* room(std::size_t n) {
    if (!good_ || n > buf_.size() - len_) return nullptr;
    char* p = buf_.data() + len_;
    len_ += n;
    return p;
  }
  // At least n further bytes of this frame follow: the buffer grows at once to hold them with
  // what it holds (up to capacity) instead of doubling, and copying itself, on the way there.
  void expect(std::size_t n);
  bool flush();
  bool good() const { return good_; }
  int fd() const { return fd_; }

  // The buffer starts small and grows to capacity for long frames.
  static constexpr std::size_t capacity = 256 * 1024;

 private:
  bool put_slow(const void* p, std::size_t n);
  bool send(const void* p, std::size_t n, const void* q, std::size_t m);

  int fd_;
  bool good_ = true;
  frame_buffer buf_{0};
  std::size_t len_ = 0;
};

// Follows the layout of a run of records (a list's elements) through its bytes, so that a
// reader knows how far the run reaches before it has taken the records apart. It is fed the
// run's bytes once each, in order.
class frame_walker {
 public:
  // Takes the bytes that follow those already seen; returns how many of them belong to the
  // run (fewer than n only when the run ends within them, or at a count or length no reader
  // would take, where it stops).
  virtual std::size_t walk(const char* p, std::size_t n) = 0;
  // A lower bound of the run's bytes after those seen; 0 once it has ended or stopped.
  virtual std::size_t ahead() const = 0;

 protected:
  ~frame_walker() = default;
};

// Buffered reader for one frame on a descriptor. It never reads past the bytes that the frame
// is known to hold: frame_left is a lower bound of the frame's bytes not yet taken, raised by
// expect() as counts and lengths arrive, so the next message on the connection stays in the
// descriptor for whoever reads or polls it next. On a socket it waits for all the bytes it
// asks for, so frame_min and expect() must never promise more than the peer sends.
//
// A list of many records knows only a few bytes per record ahead of time. While a walker
// follows the list, the reader learns the true extent of every byte it has read, and on a
// socket it looks ahead (MSG_PEEK) when little is known, walks what it saw and takes exactly
// the bytes that belong to the frame: large reads to the end of the list, never beyond it.
class wire_in {
 public:
  explicit wire_in(int fd, std::size_t frame_min = 0) : fd_(fd), frame_left_(frame_min) {}
  wire_in(const wire_in&) = delete;
  wire_in& operator=(const wire_in&) = delete;

  // Starts following a run whose first byte is the next one to be taken (null stops). The
  // walker must outlive its use; a list reader holds it in a walk_scope.
  void set_walker(frame_walker* w);

  // Takes n bytes into p; false at end of file or error. The bytes that arrived before a
  // failure are in p.
  bool get(void* p, std::size_t n) {
    if (n <= end_ - pos_ && n != 0) {
      std::memcpy(p, buf_.data() + pos_, n);
      pos_ += n;
      taken(n);
      return true;
    }
    return get_slow(p, n);
  }
  // The next n bytes when they are all in the buffer already (they are then taken), else
  // null and nothing is taken: a record's fixed head in one copy where it can be.
  const char* take_buffered(std::size_t n) {
    if (n > end_ - pos_) return nullptr;
    const char* p = buf_.data() + pos_;
    pos_ += n;
    taken(n);
    return p;
  }
  // Replaces s by the next n bytes; s is unchanged when they do not all arrive.
  bool get_text(std::string& s, std::size_t n);
  // At least n further bytes of this frame follow (beyond the estimate so far).
  void expect(std::size_t n) {
    frame_left_ = n > max_wire_bytes * 4 - frame_left_ ? max_wire_bytes * 4 : frame_left_ + n;
  }
  int fd() const { return fd_; }
  // True when a walker should follow a run from its next record on: a read looks ahead only
  // once fewer than peek_below bytes are known, which cannot happen within a record of at
  // least record_min bytes while more than peek_below + record_min are known at its start.
  bool wants_walker(std::size_t record_min) const {
    return frame_left_ < peek_below + record_min;
  }

  // The buffer is sized by what the frame is known to hold, up to capacity.
  static constexpr std::size_t capacity = 256 * 1024;
  // Below this many known bytes a walked read looks ahead instead of reading them alone.
  static constexpr std::size_t peek_below = 32 * 1024;

 private:
  void taken(std::size_t n) { frame_left_ = frame_left_ > n ? frame_left_ - n : 0; }
  bool get_slow(void* p, std::size_t n);
  // A lower bound of the frame's bytes still in the descriptor.
  std::size_t known_in_descriptor() const;
  // Reads at most n bytes of the frame into p (all n with wait_all, unless the peer closed
  // first) and shows them to the walker.
  ssize_t read_walked(char* p, std::size_t n, bool wait_all);
  // Fills the empty buffer with what is there and known to be frame, at least one byte and
  // at most need beyond what is known: the count, 0 at end of file or -1.
  ssize_t peek_fill(std::size_t need);

  int fd_;
  std::size_t frame_left_;
  frame_buffer buf_{1};
  std::size_t pos_ = 0, end_ = 0;
  bool socket_ = true;
  frame_walker* walker_ = nullptr;
};

// Follows a run with a walker for the life of the scope.
class walk_scope {
 public:
  walk_scope(wire_in& in, frame_walker& w) : in_(in) { in_.set_walker(&w); }
  ~walk_scope() { in_.set_walker(nullptr); }
  walk_scope(const walk_scope&) = delete;
  walk_scope& operator=(const walk_scope&) = delete;

 private:
  wire_in& in_;
};

// The datagram buffer: N data bytes, one position for putting in and taking out, and the
// number of bytes the last received datagram filled (or the furthest put). Taking a byte at or
// beyond the fill fails instead of reading stale bytes.
template <int N>
struct udp_buffer {
  unsigned char data[N] = {};
  std::int32_t pos = 0;
  std::int32_t fill = 0;

  // Before putting the values of a datagram.
  void start() {
    pos = 0;
    fill = 0;
  }
  // After receiving n bytes into data.
  void received(int n) {
    fill = n < 0 ? 0 : (n > N ? N : n);
    pos = 0;
  }
  // Stores the bytes that fit; false when not all did (the position then stands at N).
  bool put(const void* p, std::size_t n) {
    const unsigned char* s = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      if (pos < 0 || pos > N - 1) return false;
      data[pos++] = s[i];
      if (pos > fill) fill = pos;
    }
    return true;
  }
  bool get(void* p, std::size_t n) {
    unsigned char* d = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      if (pos < 0 || pos > N - 1 || pos >= fill) return false;
      d[i] = data[pos++];
    }
    return true;
  }
};

// Values that travel as their byte image: scalars, handles, the subnet, the user-host key and
// value, and the entries of the user table and the process list (76 and 8 bytes).
template <typename T>
inline constexpr bool is_wire_image =
    std::is_arithmetic_v<T> || std::is_same_v<T, void*> || std::is_same_v<T, subnet_type> ||
    std::is_same_v<T, key_uhdb_type> || std::is_same_v<T, value_uhdb_type> ||
    std::is_same_v<T, user_database::pair_type> || std::is_same_v<T, process_list::pair_type>;

// A lower bound of a value's wire size, used only to read ahead within a frame. 0 is always
// correct; types with a useful bound specialise it.
template <typename T, typename = void>
struct wire_min_size : std::integral_constant<std::size_t, 0> {};
template <typename T>
struct wire_min_size<T, std::enable_if_t<is_wire_image<T>>>
    : std::integral_constant<std::size_t, sizeof(T)> {};
template <>
struct wire_min_size<std::string> : std::integral_constant<std::size_t, 4> {};

// Streams a value can go to or come from.
template <typename S>
concept wire_sink = requires(S& s, const void* p, std::size_t n) {
  { s.put(p, n) } -> std::same_as<bool>;
};
template <typename S>
concept wire_source = requires(S& s, void* p, std::size_t n) {
  { s.get(p, n) } -> std::same_as<bool>;
};

// Only the frame reader reads ahead; the datagram buffer ignores the hint.
inline void wire_expect(wire_in& in, std::size_t n) { in.expect(n); }
template <typename S>
inline void wire_expect(S&, std::size_t) {}

// Byte images.
template <wire_sink S, typename T>
requires is_wire_image<T>
inline bool write_obj(S& out, const T& v) { return out.put(&v, sizeof v); }
template <wire_source S, typename T>
requires is_wire_image<T>
inline bool read_obj(S& in, T& v) { return in.get(&v, sizeof v); }

// Strings: length, then the text.
bool write_obj(wire_out& out, const std::string& s);
bool read_obj(wire_in& in, std::string& s);
// The text of a string whose length n has been read (and is checked here).
bool read_text(wire_in& in, std::string& s, std::int32_t n);

// Makes c (a string or a vector of byte images) count elements long from the stream, storing
// them in growing blocks as they arrive. False when they do not all arrive; c then holds those
// that did and the rest of its last block.
template <typename C>
bool read_grown(wire_in& in, C& c, std::size_t count) {
  using T = typename C::value_type;
  static_assert(is_wire_image<T>, "a block read takes byte images");
  std::size_t done = 0;
  while (done < count) {
    const std::size_t next = wire_grow_to(done, count, sizeof(T));
    c.resize(next);
    if (!in.get(c.data() + done, sizeof(T) * (next - done))) return false;
    done = next;
  }
  c.resize(count);
  return true;
}

// Reads count elements into the vector l with read(element), into the elements l holds first
// and then into new ones as the bytes arrive (room grows as wire_grow_to says). On success l
// holds exactly count elements; on failure the elements read whole before it.
template <typename Vec, typename Read>
bool read_elements(Vec& l, std::size_t count, Read read) {
  using T = typename Vec::value_type;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == l.size()) {
      if (l.size() == l.capacity()) l.reserve(wire_grow_to(i, count, sizeof(T)));
      l.emplace_back();
    }
    if (!read(l[i])) {
      l.resize(i);
      return false;
    }
  }
  l.resize(count);
  return true;
}

// Reads a count and checks it against a limit of elements; false when negative or above.
template <wire_source S>
inline bool read_count(S& in, std::int32_t& count, std::int64_t limit) {
  std::int32_t c;
  if (!read_obj(in, c) || c < 0 || c > limit) return false;
  count = c;
  return true;
}

// Runs of count values without a count on the wire. Image types move as one block; other
// types element by element, the first failure ending the run. A count of 0 or less moves
// nothing and succeeds. The reader stores into count existing elements.
template <wire_sink S, typename T>
bool write_obj(S& out, const T* values, int count) {
  if (count <= 0) return true;
  if constexpr (is_wire_image<T>) {
    return out.put(values, sizeof(T) * static_cast<std::size_t>(count));
  } else {
    for (int i = 0; i < count; ++i)
      if (!write_obj(out, values[i])) return false;
    return true;
  }
}
template <wire_source S, typename T>
bool read_obj(S& in, T* values, int count) {
  if (count <= 0) return true;
  if constexpr (is_wire_image<T>) {
    return in.get(values, sizeof(T) * static_cast<std::size_t>(count));
  } else {
    wire_expect(in, wire_min_size<T>::value * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
      if (!read_obj(in, values[i])) return false;
    return true;
  }
}

// The descriptor forms: one value (or run) written or read in full, through a frame stream of
// its own so that a composite value still takes few system calls.
template <typename T>
bool write_obj(int fd, const T& v) {
  wire_out out(fd);
  return write_obj(out, v) && out.flush();
}
template <typename T>
bool read_obj(int fd, T& v) {
  wire_in in(fd, wire_min_size<T>::value);
  return read_obj(in, v);
}
template <typename T>
bool write_obj(int fd, const T* values, int count) {
  wire_out out(fd);
  return write_obj(out, values, count) && out.flush();
}
template <typename T>
bool read_obj(int fd, T* values, int count) {
  wire_in in(fd, count > 0 ? wire_min_size<T>::value * static_cast<std::size_t>(count) : 0);
  return read_obj(in, values, count);
}

// A four-character tag as the unsigned int whose bytes are its characters in text order.
constexpr unsigned int tag(const char (&s)[5]) {
  return static_cast<unsigned char>(s[0]) | static_cast<unsigned char>(s[1]) << 8 |
         static_cast<unsigned char>(s[2]) << 16 |
         static_cast<unsigned int>(static_cast<unsigned char>(s[3])) << 24;
}
// The four characters of a tag.
std::string tag_text(unsigned int t);

}  // namespace qbn

#endif
