#include "protocol/wire.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "protocol/sys_io.h"

namespace qbn {

namespace {

// Reads at most n bytes of the frame. Into a value's own storage (wait_all) a socket read
// waits until all n are there, or the peer closed; a buffer fill takes what has arrived, so
// that reader and writer work on alternate parts of a long frame instead of waking each
// other for every part of one large read. Other descriptors fall back to read.
ssize_t read_frame_bytes(int fd, void* p, std::size_t n, bool& socket, bool wait_all) {
  if (socket) {
    const ssize_t r = retry_eintr([&] { return ::recv(fd, p, n, wait_all ? MSG_WAITALL : 0); });
    if (r >= 0 || errno != ENOTSOCK) return r;
    socket = false;
  }
  return retry_eintr([&] { return ::read(fd, p, n); });
}

// The cached buffer of each thread, one for writing and one for reading.
struct cached_buffer {
  std::unique_ptr<char[]> p;
  std::size_t size = 0;
};
thread_local cached_buffer buffer_cache[2];

}  // namespace

frame_buffer::~frame_buffer() {
  if (!p_) return;
  cached_buffer& c = buffer_cache[slot_];
  if (size_ > c.size) {
    c.p = std::move(p_);
    c.size = size_;
  }
}

void frame_buffer::reserve(std::size_t n, std::size_t keep) {
  if (n <= size_) return;
  cached_buffer& c = buffer_cache[slot_];
  std::unique_ptr<char[]> q;
  std::size_t size = n;
  if (c.p && c.size >= n) {
    q = std::move(c.p);
    size = c.size;
    c.size = 0;
  } else {
    q.reset(new char[n]);
  }
  if (keep > 0) std::memcpy(q.get(), data_, keep);
  p_ = std::move(q);
  data_ = p_.get();
  size_ = size;
}

// Writes p[0..n) and then q[0..m) completely; a call that writes 0 bytes is made again.
bool wire_out::send(const void* p, std::size_t n, const void* q, std::size_t m) {
  iovec iov[2] = {{const_cast<void*>(p), n}, {const_cast<void*>(q), m}};
  int first = n == 0 ? 1 : 0;
  while (first < 2) {
    const ssize_t r = retry_eintr([&] { return ::writev(fd_, iov + first, 2 - first); });
    if (r < 0) return good_ = false;
    std::size_t done = static_cast<std::size_t>(r);
    while (first < 2 && done >= iov[first].iov_len) done -= iov[first++].iov_len;
    if (first < 2) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + done;
      iov[first].iov_len -= done;
    }
    while (first < 2 && iov[first].iov_len == 0) ++first;
  }
  return true;
}

// The smallest power of two from 4 KiB up that holds n, at most the capacity.
namespace {
std::size_t buffer_size_for(std::size_t n, std::size_t capacity) {
  std::size_t size = 4096;
  while (size < n && size < capacity) size *= 2;
  return size < capacity ? size : capacity;
}
}  // namespace

void wire_out::expect(std::size_t n) {
  const std::size_t want = n < capacity - len_ ? len_ + n : capacity;
  if (want > buf_.size()) buf_.reserve(buffer_size_for(want, capacity), len_);
}

bool wire_out::put_slow(const void* p, std::size_t n) {
  if (!good_) return false;
  if (n == 0) return true;

  if (len_ + n <= capacity) {
    if (len_ + n > buf_.size()) buf_.reserve(buffer_size_for(len_ + n, capacity), len_);
    std::memcpy(buf_.data() + len_, p, n);
    len_ += n;
    return true;
  }
  if (n < capacity / 2) {
    if (!flush()) return false;
    return put(p, n);
  }
  // A large block goes out straight after what is buffered, in one call where possible.
  std::size_t len = len_;
  len_ = 0;
  return send(buf_.data(), len, p, n);
}

bool wire_out::flush() {
  if (!good_) return false;
  std::size_t len = len_;
  len_ = 0;
  return len == 0 || send(buf_.data(), len, nullptr, 0);
}

void wire_in::set_walker(frame_walker* w) {
  walker_ = w;
  if (w != nullptr && end_ > pos_) w->walk(buf_.data() + pos_, end_ - pos_);
}

std::size_t wire_in::known_in_descriptor() const {
  const std::size_t buffered = end_ - pos_;
  std::size_t k = frame_left_ > buffered ? frame_left_ - buffered : 0;
  if (walker_ != nullptr) k = std::max(k, walker_->ahead());
  return k;
}

ssize_t wire_in::read_walked(char* p, std::size_t n, bool wait_all) {
  const ssize_t r = read_frame_bytes(fd_, p, n, socket_, wait_all);
  if (r > 0 && walker_ != nullptr) walker_->walk(p, static_cast<std::size_t>(r));
  return r;
}

ssize_t wire_in::peek_fill(std::size_t need) {
  if (buf_.size() < capacity) buf_.reserve(capacity, 0);
  char* b = buf_.data();
  const ssize_t r = retry_eintr([&] { return ::recv(fd_, b, capacity, MSG_PEEK); });
  if (r < 0) {
    if (errno == ENOTSOCK) socket_ = false;
    return r;
  }
  if (r == 0) return 0;
  // What the walker vouches for, or (past the run's end) what the frame is known to hold,
  // and at least the bytes the caller is waiting for.
  const std::size_t seen = static_cast<std::size_t>(r);
  const std::size_t in_run = walker_->walk(b, seen);
  std::size_t take = std::max({in_run + walker_->ahead(), frame_left_, need});
  if (take > seen) take = seen;
  // The bytes are there: taking them cannot wait. A TCP socket drops them without copying
  // them a second time; other sockets copy the same bytes over themselves.
  const ssize_t t = retry_eintr([&] { return ::recv(fd_, b, take, MSG_WAITALL | MSG_TRUNC); });
  if (t <= 0) return t;
  pos_ = 0;
  end_ = static_cast<std::size_t>(t);
  return t;
}

bool wire_in::get_slow(void* p, std::size_t n) {
  char* d = static_cast<char*>(p);
  const auto from_buffer = [&] {
    const std::size_t k = std::min(n, end_ - pos_);
    if (k == 0) return;
    std::memcpy(d, buf_.data() + pos_, k);
    pos_ += k;
    d += k;
    n -= k;
    taken(k);
  };
  from_buffer();
  while (n > 0) {
    // The buffer is empty here. Reading more than n is allowed only within the frame.
    const std::size_t known = known_in_descriptor();
    if (walker_ != nullptr && socket_ && n < capacity && known < peek_below) {
      const ssize_t r = peek_fill(n);
      if (r == 0 || (r < 0 && socket_)) return false;
      if (r > 0) {
        from_buffer();
        continue;
      }
      // Not a socket after all: plain reads below.
    }
    if (n >= capacity || known <= n) {
      const ssize_t r = read_walked(d, n, true);
      if (r <= 0) return false;
      d += r;
      n -= static_cast<std::size_t>(r);
      taken(static_cast<std::size_t>(r));
      continue;
    }
    const std::size_t want = std::min(known, capacity);
    if (buf_.size() < want) buf_.reserve(buffer_size_for(want, capacity), 0);
    const ssize_t r = read_walked(buf_.data(), std::min(want, buf_.size()), false);
    if (r <= 0) return false;
    pos_ = 0;
    end_ = static_cast<std::size_t>(r);
    from_buffer();
  }
  return true;
}

bool write_obj(wire_out& out, const std::string& s) {
  std::int32_t n = static_cast<std::int32_t>(s.size());
  if (s.size() > max_wire_bytes) return false;
  return write_obj(out, n) && out.put(s.data(), s.size());
}

bool read_obj(wire_in& in, std::string& s) {
  std::int32_t n;
  return in.get(&n, sizeof n) && read_text(in, s, n);
}

bool read_text(wire_in& in, std::string& s, std::int32_t n) {
  if (n < 0 || static_cast<std::size_t>(n) > max_wire_bytes) return false;
  in.expect(static_cast<std::size_t>(n));
  return in.get_text(s, static_cast<std::size_t>(n));
}

bool wire_in::get_text(std::string& s, std::size_t n) {
  if (n <= end_ - pos_ && n != 0) {
    s.assign(buf_.data() + pos_, n);
    pos_ += n;
    taken(n);
    return true;
  }
  std::string text;
  if (!read_grown(*this, text, n)) return false;
  s.swap(text);
  return true;
}

std::string tag_text(unsigned int t) {
  char s[4] = {static_cast<char>(t & 255), static_cast<char>((t >> 8) & 255),
               static_cast<char>((t >> 16) & 255), static_cast<char>((t >> 24) & 255)};
  return std::string(s, 4);
}

}  // namespace qbn
