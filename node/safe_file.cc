/*
 * Opens a file first and then judges it through its descriptor, so the file checked is the file
 * used even if its name is replaced meanwhile. Whole-file reads go through the same open with the
 * owner and mode checks on.
 */
#include "node/safe_file.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/sys_io.h"

namespace qbn {

int open_node_file(const std::string& path, int flags, mode_t mode, bool private_only,
                   std::string& err) {
  // O_NONBLOCK keeps a FIFO planted under the name from blocking the open.
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) {
    // runfile_lock tests errno for ENOENT after this return, so a call added here must not change
    // it.
    err = std::strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    err = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    err = "not a regular file";
  } else if (private_only && st.st_uid != geteuid()) {
    err = "not owned by this user";
  } else if (private_only && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    // Mode 0644 passes; 0664 and 0646 end here.
    err = "writable by group or others";
  } else {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  ::close(fd);
  return -1;
}

bool read_private_file(const std::string& path, bool consume, std::string& text,
                       std::string& err) {
  text.clear();
  // Consuming needs write access as well, because ftruncate fails on a read-only descriptor.
  const int fd = open_node_file(path, consume ? O_RDWR : O_RDONLY, 0, true, err);
  if (fd < 0) return false;
  char buf[4096];
  for (;;) {
    const ssize_t r = retry_eintr([&] { return ::read(fd, buf, sizeof buf); });
    if (r <= 0) break;
    text.append(buf, static_cast<std::size_t>(r));
  }
  if (consume) {
    // Emptied first, so a name that cannot be removed no longer carries the settings.
    if (ftruncate(fd, 0) != 0) {
    }
    ::unlink(path.c_str());
  }
  ::close(fd);
  return true;
}

}  // namespace qbn
