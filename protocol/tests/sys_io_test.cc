#include "protocol/sys_io.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace sys_io_test {

// retry_eintr repeats exactly the calls that a signal interrupted.
TEST(SysIo, RetryEintr) {
  struct Row {
    const char* name;
    std::vector<int> errors;  // errno of each failing call before the last one
    int last;                 // result of the last call
    int last_errno;
  };
  const Row rows[] = {
      {"success at once", {}, 7, 0},
      {"two interrupts, then success", {EINTR, EINTR}, 7, 0},
      {"an interrupt, then another failure", {EINTR}, -1, EAGAIN},
      {"another failure is not repeated", {}, -1, EBADF},
      {"an interrupt, then the end", {EINTR}, 0, 0},
  };
  for (const Row& r : rows) {
    std::size_t calls = 0;
    const int got = qbn::retry_eintr([&] {
      const std::size_t k = calls++;
      if (k < r.errors.size()) {
        errno = r.errors[k];
        return -1;
      }
      errno = r.last_errno;
      return r.last;
    });
    EXPECT_EQ(got, r.last) << r.name;
    EXPECT_EQ(calls, r.errors.size() + 1) << r.name;
    if (got < 0) {
      EXPECT_EQ(errno, r.last_errno) << r.name;
    }
  }
}

struct pipe_pair {
  int fd[2] = {-1, -1};
  pipe_pair() { EXPECT_EQ(::pipe(fd), 0); }
  ~pipe_pair() {
    close_read();
    close_write();
  }
  void close_read() {
    if (fd[0] >= 0) ::close(fd[0]);
    fd[0] = -1;
  }
  void close_write() {
    if (fd[1] >= 0) ::close(fd[1]);
    fd[1] = -1;
  }
};

// read_full: the whole count from pieces, or false with errno 0 at the peer's end and the
// call's errno on failure.
TEST(SysIo, ReadFull) {
  struct Row {
    const char* name;
    std::vector<std::string> pieces;
    std::size_t want;
    bool ok;
    int err;
  };
  const Row rows[] = {
      {"one piece", {"SVARPING"}, 8, true, 0},
      {"in pieces", {"SV", "AR", "PING"}, 8, true, 0},
      {"nothing wanted", {}, 0, true, 0},
      {"the peer ends early", {"SVA"}, 8, false, 0},
      {"the peer sends nothing", {}, 4, false, 0},
  };
  for (const Row& r : rows) {
    pipe_pair p;
    std::thread writer([&] {
      for (const std::string& s : r.pieces) {
        EXPECT_TRUE(qbn::write_full(p.fd[1], s.data(), s.size())) << r.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      p.close_write();
    });
    char buf[16] = {};
    errno = EBADF;
    const bool ok = qbn::read_full(p.fd[0], buf, r.want);
    const int err = errno;
    writer.join();
    EXPECT_EQ(ok, r.ok) << r.name;
    if (ok) {
      std::string all;
      for (const std::string& s : r.pieces) all += s;
      EXPECT_EQ(std::string(buf, r.want), all.substr(0, r.want)) << r.name;
    } else {
      EXPECT_EQ(err, r.err) << r.name;
    }
  }
  char b;
  EXPECT_FALSE(qbn::read_full(-1, &b, 1));
  EXPECT_EQ(errno, EBADF);
}

// write_full: a write larger than the pipe's buffer arrives whole; a closed reader or a bad
// descriptor fail with the call's errno.
TEST(SysIo, WriteFull) {
  const std::string big(256 * 1024, 'x');
  {
    pipe_pair p;
    std::string got(big.size(), '\0');
    std::thread reader([&] { EXPECT_TRUE(qbn::read_full(p.fd[0], got.data(), got.size())); });
    EXPECT_TRUE(qbn::write_full(p.fd[1], big.data(), big.size()));
    reader.join();
    EXPECT_EQ(got, big);
  }
  {
    pipe_pair p;
    p.close_read();
    struct sigaction ignore = {};
    struct sigaction old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    EXPECT_FALSE(qbn::write_full(p.fd[1], "x", 1));
    EXPECT_EQ(errno, EPIPE);
    sigaction(SIGPIPE, &old, nullptr);
  }
  EXPECT_FALSE(qbn::write_full(-1, "x", 1));
  EXPECT_EQ(errno, EBADF);
}

// A signal whose handler does not restart calls interrupts a waiting read_full, which goes on
// and returns the bytes that come after it.
TEST(SysIo, ReadFullResumesAfterASignal) {
  struct sigaction on_usr1 = {};
  struct sigaction old = {};
  on_usr1.sa_handler = [](int) {};
  sigemptyset(&on_usr1.sa_mask);
  on_usr1.sa_flags = 0;  // no SA_RESTART: the read fails with EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &on_usr1, &old), 0);
  pipe_pair p;
  const pthread_t reader = pthread_self();
  std::thread sender([&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pthread_kill(reader, SIGUSR1);
    }
    EXPECT_TRUE(qbn::write_full(p.fd[1], "PONG", 4));
  });
  char buf[4];
  const bool ok = qbn::read_full(p.fd[0], buf, sizeof buf);
  sender.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::string(buf, 4), "PONG");
}

}  // namespace
