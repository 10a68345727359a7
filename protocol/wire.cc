#include "protocol/wire.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qbn {

namespace {

// A signal that interrupts a call is not a failure of the connection: the call is made again.
ssize_t read_some(int fd, void* p, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, p, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

// Writes p[0..n) and then q[0..m) completely; a call that writes 0 bytes is made again.
bool wire_out::send(const void* p, std::size_t n, const void* q, std::size_t m) {
  iovec iov[2] = {{const_cast<void*>(p), n}, {const_cast<void*>(q), m}};
  int first = n == 0 ? 1 : 0;
  while (first < 2) {
    ssize_t r = ::writev(fd_, iov + first, 2 - first);
    if (r < 0) {
      if (errno == EINTR) continue;
      return good_ = false;
    }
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

bool wire_out::put(const void* p, std::size_t n) {
  if (!good_) return false;
  if (n == 0) return true;
  if (len_ + n <= capacity) {
    if (!buf_) buf_.reset(new char[capacity]);
    std::memcpy(buf_.get() + len_, p, n);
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
  return send(buf_.get(), len, p, n);
}

bool wire_out::flush() {
  if (!good_) return false;
  std::size_t len = len_;
  len_ = 0;
  return len == 0 || send(buf_.get(), len, nullptr, 0);
}

bool wire_in::get(void* p, std::size_t n) {
  char* d = static_cast<char*>(p);
  std::size_t take = std::min(n, end_ - pos_);
  if (take > 0) {
    std::memcpy(d, buf_.get() + pos_, take);
    pos_ += take;
    d += take;
    n -= take;
    taken(take);
  }
  while (n > 0) {
    // The buffer is empty here. Reading more than n is allowed only within the frame.
    if (n >= capacity || frame_left_ <= n) {
      ssize_t r = read_some(fd_, d, n);
      if (r <= 0) return false;
      d += r;
      n -= static_cast<std::size_t>(r);
      taken(static_cast<std::size_t>(r));
      continue;
    }
    if (!buf_) buf_.reset(new char[capacity]);
    ssize_t r = read_some(fd_, buf_.get(), std::min(frame_left_, capacity));
    if (r <= 0) return false;
    pos_ = 0;
    end_ = static_cast<std::size_t>(r);
    take = std::min(n, end_);
    std::memcpy(d, buf_.get(), take);
    pos_ = take;
    d += take;
    n -= take;
    taken(take);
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
  if (!in.get(&n, sizeof n)) return false;
  if (n < 0 || static_cast<std::size_t>(n) > max_wire_bytes) return false;
  in.expect(static_cast<std::size_t>(n));
  std::string text(static_cast<std::size_t>(n), '\0');
  if (n > 0 && !in.get(text.data(), text.size())) return false;
  s.swap(text);
  return true;
}

std::string tag_text(unsigned int t) {
  char s[4] = {static_cast<char>(t & 255), static_cast<char>((t >> 8) & 255),
               static_cast<char>((t >> 16) & 255), static_cast<char>((t >> 24) & 255)};
  return std::string(s, 4);
}

}  // namespace qbn
