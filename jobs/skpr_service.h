// The skill service SKPR: after PLGN and "SKPR", the fetcher registers the client, starts the
// updater and one worker per core, initialises the skill and then exchanges SXCH messages
// (demand, idle flag and results one way, jobs the other) until the client is finished and
// the node idle, the skill reports a cancel, or the node has no threads.
#ifndef MRV_JOBS_SKPR_SERVICE_H
#define MRV_JOBS_SKPR_SERVICE_H

#include <signal.h>

#include "skills/plugin_base.h"

namespace ph::padj {
class server;
}

namespace qbn {

void skpr_fetcher(ph::padj::server& s, int fd, plugin_base* plugin);
// The service's handler of SIGHUP, SIGINT, SIGABRT, SIGPIPE, SIGSEGV, SIGTERM, SIGUSR1 and
// SIGUSR2: asks the skill to cancel; a fatal signal is logged and then ends the process.
void skpr_signal_handler(int sig, siginfo_t* info, void* context);

}  // namespace qbn

#endif
