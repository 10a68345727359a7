// Whether a plug-in file or a directory of plug-ins may be loaded: code the node runs must be
// writable neither by its group nor by others, must belong to root or to the node's own user,
// and a plug-in must be a regular file. A path that fails the rule is skipped by the scans with
// one log line naming it and the reason.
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

}  // namespace kiv

#endif
