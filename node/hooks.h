// Entry points of the subsystems that the node program calls but that live above the node
// library: the project schema, network membership (check-in, check-out, known hosts, the
// command dispatcher). Each is filled by its own subsystem; until then its body is a
// placeholder (see hooks.cc).
#ifndef MRV_NODE_HOOKS_H
#define MRV_NODE_HOOKS_H

namespace ph::padj {
class server;
}

// Registers every element class of the project schema and initialises each class once.
void register_project_schema();
// Seeds the known hosts of the three subnets from the known_hosts setting and the files
// "known_hosts.%d" of home_dir (automatic network mode only).
void seed_known_hosts(ph::padj::server& s);
// Checks this node in at the chief named in the shared variables; `ret` gets the result code.
bool check_in_chief(ph::padj::server& s, short& ret);
// Checks this node out at its chief.
bool check_out_chief(ph::padj::server& s);
// The command dispatcher: serves one connection after its magic "SVAR" (the caller closes
// it); a command that makes the child a long-lived role does not return.
void handle_svar(ph::padj::server& s, int fd);

#endif
