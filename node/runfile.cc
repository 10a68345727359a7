#include "node/runfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "node/config.h"
#include "node/safe_file.h"

namespace qbn {

bool runfile_write(const config& cfg) { return runfile_write(cfg.run_file, getpid(), cfg.port); }

namespace {

bool write_line(int fd, const char* line, int n) {
  bool ok = write(fd, line, static_cast<std::size_t>(n)) == n;
  fchmod(fd, 0666);  // fails harmlessly on a file of another user's node
  if (close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

bool runfile_write(const std::string& path, pid_t pid, int port) {
  char line[48];
  const int n = std::snprintf(line, sizeof line, "%d %d\n", static_cast<int>(pid), port);
  // A reader must never see the file empty or half written: the line goes into a new file
  // beside it, which then replaces it in one rename.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;  // a planted link
  const std::string fresh = path + "." + std::to_string(getpid()) + ".new";
  std::string err;
  unlink(fresh.c_str());  // a leftover of this pid's earlier crash
  const int tmp = open_node_file(fresh, O_WRONLY | O_CREAT | O_EXCL, 0666, false, err);
  if (tmp < 0) return false;
  if (!write_line(tmp, line, n)) {  // a full disk: the old file stays as it is
    unlink(fresh.c_str());
    return false;
  }
  if (rename(fresh.c_str(), path.c_str()) == 0) return true;
  unlink(fresh.c_str());
  // No rename possible (a file of another user in a sticky directory): written in place.
  const int fd = open_node_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, false, err);
  if (fd < 0) return false;
  return write_line(fd, line, n);
}

bool runfile_read(const std::string& path, int& pid, int& port) {
  pid = 0;
  port = 0;
  std::string err;
  const int fd = open_node_file(path, O_RDONLY, 0, false, err);
  if (fd < 0) return false;
  char buf[64];
  const ssize_t r = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (r <= 0) return false;
  buf[r] = '\0';
  if (std::sscanf(buf, "%d %d", &pid, &port) < 2) port = 0;
  return port != 0;
}

namespace {
int held_lock = -1;  // the descriptor of the run-file lock while this process holds it
}  // namespace

bool runfile_lock(const std::string& path, double seconds) {
  if (held_lock >= 0) return true;
  const std::string name = path + ".lock";
  std::string err;
  // Opened before it is created: a lock file of another user's node is used as it is.
  int fd = open_node_file(name, O_RDONLY, 0, false, err);
  if (fd < 0 && errno == ENOENT) fd = open_node_file(name, O_RDONLY | O_CREAT, 0666, false, err);
  if (fd < 0) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      held_lock = fd;
      return true;
    }
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(fd);
  return false;
}

void runfile_unlock() {
  if (held_lock < 0) return;
  close(held_lock);
  held_lock = -1;
}

void runfile_remove(const std::string& path) {
  std::string err;
  const int fd = open_node_file(path, O_WRONLY | O_TRUNC, 0, false, err);
  if (fd >= 0) close(fd);
  unlink(path.c_str());
}

}  // namespace qbn
