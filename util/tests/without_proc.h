// Runs a step of a test in a child process with a mount namespace of its own (a user namespace
// too where the user is not root), whose mounts are private: there a test mounts what it needs,
// an overlay, or an empty tmpfs over /proc, and the machine's mounts stay as they are.
#ifndef MRV_UTIL_TESTS_WITHOUT_PROC_H
#define MRV_UTIL_TESTS_WITHOUT_PROC_H

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace without_proc_test {

struct outcome {
  bool ran = false;     // the body ran as it needs; otherwise `text` says why not
  std::string text;     // what the body returned
};

namespace detail {

inline bool write_file(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// A mount namespace of the child's own, as root or in a user namespace mapping this user to
// root; empty when made, else why not.
inline std::string own_mount_namespace() {
  if (unshare(CLONE_NEWNS) == 0) return {};
  const int as_root = errno;
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return std::string("no mount namespace: ") + std::strerror(as_root) +
           ", no user namespace: " + std::strerror(errno);
  if (!write_file("/proc/self/setgroups", "deny") ||
      !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return std::string("cannot map the user namespace: ") + std::strerror(errno);
  return {};
}

}  // namespace detail

// What a child that ended without answering gives: a failure of the test, never a reason to
// skip it.
inline const std::string no_answer = "the child gave no answer";

// What `fd` gives until its end (a child's answer through a pipe).
inline std::string read_to_end(int fd) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Runs `body` in a child with mounts of its own and gives back what it returned; `body` mounts
// what it needs there and answers ran = false, with why, when it cannot.
inline outcome run_in_own_mounts(const std::function<outcome()>& body) {
  outcome o;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    o.text = std::string("pipe: ") + std::strerror(errno);
    return o;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string reply = detail::own_mount_namespace();
    if (reply.empty() && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      reply = std::string("cannot make the mounts private: ") + std::strerror(errno);
    if (reply.empty()) {
      const outcome done = body();
      reply = (done.ran ? "+" : "-") + done.text;
    } else {
      reply = "-" + reply;
    }
    const char* p = reply.data();
    for (std::size_t left = reply.size(); left > 0;) {
      const ssize_t n = write(out[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(out[1]);
  const std::string got = read_to_end(out[0]);
  close(out[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  if (child < 0 || got.empty()) {
    o.text = no_answer;
    return o;
  }
  o.ran = got[0] == '+';
  o.text = got.substr(1);
  return o;
}

// Runs `body` in a child where /proc is an empty directory and gives back what it returned.
inline outcome run_without_proc(const std::function<std::string()>& body) {
  return run_in_own_mounts([&]() -> outcome {
    if (mount("none", "/proc", "tmpfs", 0, "size=16k") != 0)
      return {false, std::string("cannot cover /proc: ") + std::strerror(errno)};
    return {true, body()};
  });
}

}  // namespace without_proc_test

#endif
