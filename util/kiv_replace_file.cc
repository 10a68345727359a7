#include "util/kiv_replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kiv {

bool replace_file(const std::string& path, const std::string& text, mode_t mode,
                  std::string& err) {
  // Named by the process, so two writers never share a fresh file; a leftover of an earlier
  // process of this id is removed first.
  const std::string fresh = path + "." + std::to_string(::getpid()) + ".new";
  ::unlink(fresh.c_str());
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    err = std::strerror(errno);
    return false;
  }
  bool ok = true;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  if (!ok) err = std::strerror(errno);
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = std::strerror(errno);
  }
  if (ok && ::rename(fresh.c_str(), path.c_str()) != 0) {
    ok = false;
    err = std::strerror(errno);
  }
  if (!ok) ::unlink(fresh.c_str());
  return ok;
}

}  // namespace kiv
