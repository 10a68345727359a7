// Registration points through which the layers above the node library plug into it. The
// program fills them in main before start_node; the node calls what is registered at fixed
// places of its start-up, of its stop and of every connection. With nothing registered the
// node still starts and stops in full, and its log says what this build does not serve.
#ifndef MRV_NODE_EXTENSIONS_H
#define MRV_NODE_EXTENSIONS_H

namespace ph::padj {
class server;
}

namespace qbn {

// Serves one connection after its four-byte magic; the caller closes it. A handler that makes
// the child a long-lived role does not return.
using connection_handler = void (*)(ph::padj::server& s, int fd, unsigned int magic);
// Serves one "SVAR" command after its submagic has been read; the caller closes.
using command_handler = void (*)(ph::padj::server& s, int fd);
// One step of the start-up or the stop.
using step_handler = void (*)(ph::padj::server& s);
// Told in the parent's loop that the child `pid` has ended (it is reaped already); pid 0 when
// children ended that the parent could not note one by one.
using child_end_handler = void (*)(ph::padj::server& s, int pid);

// The steps that upper layers fill, named by where the node runs them.
enum class node_step {
  register_schema,   // after the working directory is logged, before any fork or thread
  seed_known_hosts,  // after the run file, in automatic network mode with known hosts set
  check_in,          // in a child forked once the listening socket is up
  check_out,         // in the stop sequence of a node that is not the chief
};

// Connection magics ("GVAR", "SVAR", "GET ", ...). A later registration replaces an earlier.
void register_connection_handler(unsigned int magic, connection_handler h);
connection_handler find_connection_handler(unsigned int magic);

// Command submagics of "SVAR" ("PING", "SPRJ", ...). A later registration replaces an earlier.
void register_command(unsigned int submagic, command_handler h);
command_handler find_command(unsigned int submagic);

// One handler per step; `what` names the service in the log when the step is missing.
void register_step(node_step step, step_handler h);
// Runs the step's handler; without one, logs at LOG_NOTICE that this build does not serve it.
void run_step(node_step step, ph::padj::server& s);
bool has_step(node_step step);

// One handler for the ends of children. A later registration replaces an earlier.
void register_child_end(child_end_handler h);
void report_child_end(ph::padj::server& s, int pid);

}  // namespace qbn

#endif
