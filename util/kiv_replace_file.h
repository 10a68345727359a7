// Replacing a file whole: the new text goes into a fresh file beside it (created, never
// opened through a link), every write and the close are checked, and only then is it renamed
// over the old one. A reader sees the old file or the whole new one; on any failure (a full
// disk) the old file stays as it was and the fresh one is removed.
#ifndef MRV_UTIL_KIV_REPLACE_FILE_H
#define MRV_UTIL_KIV_REPLACE_FILE_H

#include <sys/types.h>

#include <string>

namespace kiv {

// False with the system's error text in `err`. The new file has `mode` (under the umask).
bool replace_file(const std::string& path, const std::string& text, mode_t mode,
                  std::string& err);

}  // namespace kiv

#endif
