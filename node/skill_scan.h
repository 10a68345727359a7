// The node's skill list: the built-in core skill and the skill plug-ins of the installation
// and plug-in directories. Rebuilt at start-up and on SIGUSR2, in the parent only.
#ifndef MRV_NODE_SKILL_SCAN_H
#define MRV_NODE_SKILL_SCAN_H

namespace ph::padj {
class server;
}

// Rebuilds the server's skill list and prints its table to the standard output.
void scan_skills(ph::padj::server& s);

#endif
