// The run file: one per host ("/var/tmp/mrv4qbn.run"), one line with the parent's process id,
// a blank and the node's port. A starting node reads it to find a node of its port that may
// still run. Nodes that read and then write it (a start, a hand-over at the end) do so under
// the run-file lock, so that no node writes it between another's read and write.
#ifndef MRV_NODE_RUNFILE_H
#define MRV_NODE_RUNFILE_H

#include <sys/types.h>

#include <string>

namespace qbn {

class config;

// Writes "<pid> <port>\n" to the configuration's run file and sets the mode 0666.
// False when the file cannot be opened (nothing written).
bool runfile_write(const config& cfg);
bool runfile_write(const std::string& path, pid_t pid, int port);
// Both outputs 0 first; true when the file was read and the port in it is not 0.
bool runfile_read(const std::string& path, int& pid, int& port);
// Empties the file, then removes it (a file that cannot be removed is left empty).
void runfile_remove(const std::string& path);

// The run-file lock: the file `path` + ".lock" beside it, locked whole (flock), created where
// it is missing and never removed. Takes it for this process, waiting at most `seconds`; true
// when it is held (also when this process held it already). The lock goes with the process,
// and with an exec.
constexpr double runfile_lock_seconds = 10;
bool runfile_lock(const std::string& path, double seconds = runfile_lock_seconds);
// Lets the lock go.
void runfile_unlock();

}  // namespace qbn

#endif
