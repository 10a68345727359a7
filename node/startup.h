// The node program: start-up sequence, node initialisation, the listening socket, the accept
// loop with its signal handlers, and the ways the process ends.
#ifndef MRV_NODE_STARTUP_H
#define MRV_NODE_STARTUP_H

#include <signal.h>

#include <cstdint>

namespace ph::padj {
class server;
}

// The process-wide listening descriptor.
extern int listen_fd;
// The address the listening socket is bound to, as a connection child finds it at its start:
// one loopback address, or 0 for every interface (also in a process that is no such child).
extern std::uint32_t listening_address;

// Start-up up to the server object: properties, configuration, port and run-file checks,
// detaching, the configuration table, file-creation mask and working directory.
void configure_node(int argc, char** argv);
// The rest of the start-up with main's server object, then the accept loop: never returns in
// the parent; returns the connection descriptor in a freshly forked child.
int start_node(ph::padj::server& s, int argc, char** argv);
// Lock file, shared tables, host database, skills, own host and address. Ends the process on
// failure.
void init_node(ph::padj::server& s, int argc, char** argv);
bool listen_on_port(ph::padj::server& s);
// 0 in the parent; in a forked child the accepted descriptor. Does not return on stop or on a
// successful restart.
int server_accept(ph::padj::server& s);

// Takes this node's entry out of the run file, putting back the entry of a node it replaced
// that still runs; an entry of another node stays. Holds the run-file lock from then on.
void release_run_file(ph::padj::server& s);
// release_run_file, then ends the process with `status`.
[[noreturn]] void exit_removing_runfile(ph::padj::server& s, int status);
// Ends a role, or the node after its stop sequence, with status 0: output flushed, and in a
// child without the parent's exit handlers and destructors.
[[noreturn]] void exit_process();
// Logs one caught signal at LOG_NOTICE (the responder's SIGPIPE handler).
void log_caught_signal(int sig);

// The parent's handlers for the stop signals, SIGUSR2, SIGPIPE and SIGCHLD. The stop signals,
// SIGUSR1 and SIGUSR2 are held back except while the loop waits for a connection.
void install_parent_handlers();

// Keeps the child-exit handler out while the parent changes the process list itself.
class child_exit_blocker {
 public:
  child_exit_blocker();
  ~child_exit_blocker();
  child_exit_blocker(const child_exit_blocker&) = delete;
  child_exit_blocker& operator=(const child_exit_blocker&) = delete;

 private:
  sigset_t old_;
};

#endif
