#include "util/kiv_plugin_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kiv {

std::string plugin_untrusted_reason(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return std::string("cannot be examined (") + std::strerror(errno) + ")";
  if ((st.st_mode & S_IWOTH) != 0) return "writable by others";
  if (st.st_uid != 0 && st.st_uid != geteuid())
    return "owned by user " + std::to_string(st.st_uid);
  return {};
}

}  // namespace kiv
