#include "util/kiv_plugin_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kiv {
namespace {

std::string unexaminable(int err) {
  return std::string("cannot be examined (") + std::strerror(err) + ")";
}

std::string reason_of(const struct stat& st) {
  if ((st.st_mode & S_IWOTH) != 0) return "writable by others";
  if ((st.st_mode & S_IWGRP) != 0) return "writable by its group";
  if (st.st_uid != 0 && st.st_uid != geteuid())
    return "owned by user " + std::to_string(st.st_uid);
  return {};
}

}  // namespace

std::string plugin_untrusted_reason(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return unexaminable(errno);
  return reason_of(st);
}

std::string plugin_file_untrusted_reason(const std::string& path) {
  // A path that is no regular file is never opened (opening a FIFO waits for a writer, a
  // device may act on it); one that turns into something else meanwhile is caught by the
  // descriptor, opened without waiting.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return unexaminable(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return unexaminable(errno);
  const bool examined = fstat(fd, &st) == 0;
  const int err = errno;
  close(fd);
  if (!examined) return unexaminable(err);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return reason_of(st);
}

}  // namespace kiv
