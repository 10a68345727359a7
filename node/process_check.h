// Process checks against the system's process table (read from /proc), the names of the
// node's temporary files, and the search of an executable along PATH.
#ifndef MRV_NODE_PROCESS_CHECK_H
#define MRV_NODE_PROCESS_CHECK_H

#include <sys/types.h>

#include <string>

namespace qbn {

// The program name that process checks look for.
constexpr const char* node_program_name = "mrv4qbnd";

// 1 when process `pid` runs the node program (its command name contains "mrv4qbnd"), 0 when
// it does not or does not exist, -1 when the process table cannot be read. `number` keeps
// concurrent checks of one process apart and is not needed by this implementation.
int is_daemon_pid(pid_t pid, int number);
// is_daemon_pid, but 0 for a process that has ended and waits for its parent to collect it
// (it runs nothing any more, though the table still lists it under its name).
int runs_node(pid_t pid, int number);
// Processes whose command name holds "mrv4qbnd" as a whole word; -1 when the table cannot be
// read.
int count_daemons(int number);

// "/tmp/mrv4qbn.<pid>.<number>.tmp".
std::string temp_file_name(pid_t pid, int number);
// True when the file was removed.
bool remove_file(const std::string& path);

// For a bare name, the first PATH directory d where d + "/" + name is executable; name itself
// otherwise, and always for a name that holds a slash (a path, relative to the working
// directory when it does not start with one).
std::string find_in_path(const std::string& name);

// The process table's directory; tests point it elsewhere.
void set_process_table_dir(const std::string& dir);

}  // namespace qbn

#endif
