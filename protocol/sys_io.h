// The node's calls on descriptors, resumed after signals: a signal that interrupts a call is
// not a failure of the descriptor, so the call is made again with what is left. Every
// hand-made retry goes through here. Nothing here logs; a failure returns with errno set.
#ifndef MRV_PROTOCOL_SYS_IO_H
#define MRV_PROTOCOL_SYS_IO_H

#include <cerrno>
#include <cstddef>

namespace qbn {

// Calls f() again while it fails with EINTR (a negative result and errno EINTR); returns its
// first other result. REQUIRES: f can be repeated, as read, write, recv and nanosleep with its
// remainder can.
template <class F>
auto retry_eintr(F f) -> decltype(f()) {
  for (;;) {
    const auto r = f();
    if (!(r < 0 && errno == EINTR)) return r;
  }
}

// Reads exactly `n` bytes, resuming after signals and partial reads. False when the peer
// closed first (errno 0) or the read failed (errno tells).
bool read_full(int fd, void* buf, std::size_t n);

// Writes all `n` bytes, resuming after signals and partial writes. False when a write failed
// (errno tells) or wrote nothing.
bool write_full(int fd, const void* buf, std::size_t n);

}  // namespace qbn

#endif
