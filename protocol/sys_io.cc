/*
 * Loops until the whole count has moved, each partial result advancing the offset so that the next
 * call asks for the remainder; a count of 0 succeeds without a system call.
 */
#include "protocol/sys_io.h"

#include <unistd.h>

namespace qbn {

bool read_full(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = retry_eintr([&] { return ::read(fd, p + got, n - got); });
    // read leaves errno alone at end of stream, so an older value would pass for a failure.
    if (r == 0) errno = 0;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool write_full(int fd, const void* buf, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = retry_eintr([&] { return ::write(fd, p + done, n - done); });
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace qbn
