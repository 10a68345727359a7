#include "node/runfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "node/config.h"
#include "node/safe_file.h"

namespace qbn {

bool runfile_write(const config& cfg) { return runfile_write(cfg.run_file, getpid(), cfg.port); }

bool runfile_write(const std::string& path, pid_t pid, int port) {
  std::string err;
  const int fd = open_node_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, false, err);
  if (fd < 0) return false;
  char line[48];
  const int n = std::snprintf(line, sizeof line, "%d %d\n", static_cast<int>(pid), port);
  if (write(fd, line, static_cast<std::size_t>(n)) != n) {
    // A short write is not detected by the readers either: they see no port.
  }
  fchmod(fd, 0666);  // fails harmlessly on a file of another user's node
  close(fd);
  return true;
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

void runfile_remove(const std::string& path) {
  std::string err;
  const int fd = open_node_file(path, O_WRONLY | O_TRUNC, 0, false, err);
  if (fd >= 0) close(fd);
  unlink(path.c_str());
}

}  // namespace qbn
