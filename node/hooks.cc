// Placeholders for the subsystems above the node library. Each body is replaced when its
// subsystem is built (and this definition removed); until then the node starts and stops in
// full, but offers none of their services.
#include "node/hooks.h"

#include "node/applog.h"

// Project schema: mrv4xml_register_schema and init_node_class of every factory class.
void register_project_schema() {}

// Network membership: the known-hosts generators of the three subnets.
void seed_known_hosts(ph::padj::server&) {}

// Network membership: the SVAR ADDS exchange with the chief.
bool check_in_chief(ph::padj::server&, short& ret) {
  ret = 0;
  return false;
}

// Network membership: the SVAR REMS exchange with the chief.
bool check_out_chief(ph::padj::server&) { return false; }

// Network membership: the command dispatcher. Until it exists a command is not answered.
void handle_svar(ph::padj::server&, int) {
  qbn::node_log.log(5, "handle_svar: no command is served by this build; closing.");
}
