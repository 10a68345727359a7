// Whether a plug-in file or a directory of plug-ins may be loaded: code the node runs must be
// writable neither by its group nor by others, must belong to root or to the node's own user,
// and a plug-in must be a regular file. A path that fails the rule is skipped by the scans with
// one log line naming it and the reason; one that passes is loaded as it was examined.
#ifndef MRV_UTIL_KIV_PLUGIN_TRUST_H
#define MRV_UTIL_KIV_PLUGIN_TRUST_H

#include <string>

namespace kiv {

// Empty when `path` (followed through links) may be loaded from; otherwise why not, as
// "writable by its group", "writable by others", "owned by user N" or "cannot be examined
// (reason)".
std::string plugin_untrusted_reason(const std::string& path);

// The same for a plug-in file, which must also be a regular file ("not a regular file"). No
// other kind of file is opened, and the one opened is examined through its descriptor, opened
// without waiting: a FIFO or a device named like a plug-in never blocks the scan.
std::string plugin_file_untrusted_reason(const std::string& path);

// A plug-in library loaded as it was examined: the file is opened, examined through its
// descriptor by the rule of plugin_file_untrusted_reason and loaded through that descriptor
// (/proc/self/fd/N), so that a file put in its place after the examination is not what runs.
// The object given back is that file's by the loader's own way of telling files apart (the
// device and inode fstat gives), which holds on every file system, an overlay's layers too.
// What the loader answers is checked: an object it had loaded under that name already, or
// under its own name (SONAME) where that is the descriptor's, is not taken for another file.
// Without /proc nothing is loaded, and the error says that /proc is not mounted.
struct plugin_library {
  void* handle = nullptr;  // the library as dlopen gives it; null when not loaded
  std::string untrusted;   // why the file may not be loaded; nothing was then tried
  std::string error;       // the loader's message, naming `path`, when it failed
  std::string path;        // the file examined
  std::string loaded_as;   // the name the loader knows it by, which its messages give
  // A message of the loader about the library (dlsym's, say) with the file's path for the
  // name the loader knows it by.
  std::string named(std::string message) const;
};
plugin_library load_trusted_plugin(const std::string& path, int dlopen_flags);

// For tests: called, when set, between the examination of `path` and its load.
extern void (*plugin_examined_hook)(const std::string& path);

}  // namespace kiv

#endif
