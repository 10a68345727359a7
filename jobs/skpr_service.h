// The skill service SKPR: after PLGN and "SKPR", the fetcher registers the client, starts the
// updater and one worker per core, initialises the skill and then exchanges SXCH messages
// (demand, idle flag and results one way, jobs the other) until the client is finished and
// the node idle, the skill reports a cancel, or the node has no threads. A skill whose init
// throws is answered as one whose init refuses, the exception's text logged.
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
// SIGUSR2: asks the skill to cancel; a fatal signal (SIGSEGV, SIGABRT) is logged, with the job
// it hit when a fault or an abort of the skill stopped a worker in one, and then ends the
// process. Workers let SIGSEGV and SIGABRT through, so that a fault of the skill's code reaches
// the handler on the worker's own thread; the other signals reach the fetcher's thread only.
void skpr_signal_handler(int sig, siginfo_t* info, void* context);

}  // namespace qbn

#endif
