// Opening the node's own files (run file, lock file, log, legacy file, host-database file),
// which mostly lie in directories that every user can write: a symbolic link in the last path
// component is never followed, only regular files are accepted, and files whose contents the
// node trusts must belong to the node's user and be writable by nobody else.
#ifndef MRV_NODE_SAFE_FILE_H
#define MRV_NODE_SAFE_FILE_H

#include <sys/types.h>

#include <string>

namespace qbn {

// open(2) with O_NOFOLLOW and O_CLOEXEC added; the file must be regular. With `private_only`
// it must also be owned by the effective user and not writable by group or others. Returns
// the descriptor, or -1 with the reason in `err`.
int open_node_file(const std::string& path, int flags, mode_t mode, bool private_only,
                   std::string& err);

// Reads the whole of a private file (as above) into `text`, then truncates and removes it
// when `consume` is set. False with the reason in `err`; a missing file gives ENOENT's text.
bool read_private_file(const std::string& path, bool consume, std::string& text,
                       std::string& err);

}  // namespace qbn

#endif
