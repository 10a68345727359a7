// Whether a plug-in file or a directory of plug-ins may be loaded: code the node runs must not
// be writable by other users, and must belong to root or to the node's own user. A path that
// fails the rule is skipped by the scans with one log line naming it and the reason.
#ifndef MRV_UTIL_KIV_PLUGIN_TRUST_H
#define MRV_UTIL_KIV_PLUGIN_TRUST_H

#include <string>

namespace kiv {

// Empty when `path` (followed through links) may be loaded from; otherwise why not, as
// "writable by others", "owned by user N" or "cannot be examined (reason)".
std::string plugin_untrusted_reason(const std::string& path);

}  // namespace kiv

#endif
