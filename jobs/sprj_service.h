// The project service SPRJ: after M4XP and "SPRJ", the fetcher registers the client, starts
// the updater and one worker per core, answers, and then fetches jobs and delivers results in
// brute-force mode (the node leads with EXCH) or adaptive mode (the client leads with SJOB)
// until the work is done, the service is cancelled or the node has no threads.
#ifndef MRV_JOBS_SPRJ_SERVICE_H
#define MRV_JOBS_SPRJ_SERVICE_H

#include <signal.h>

#include <cstdint>
#include <deque>
#include <string>

#include "protocol/catalogue.h"

namespace ph::padj {
class server;
}

namespace qbn {

class job_service_state;
struct refused_batch;

using rslt_message = s2c_c_gvar<msg::result_msg>;

// The whole service on the connection, on the calling (main) thread, with the service's state
// made here for its life; returns when it is over.
void sprj_fetcher(ph::padj::server& s, int fd);
// Moves every finished result, in finishing order, into the message and out of the store;
// returns the refused jobs due, placed among them, whose failed answers go out with it.
std::deque<refused_batch> build_rslt(job_service_state& s, rslt_message& r, std::uint32_t id_user);
// The service's handler of SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGUSR1 and SIGUSR2 (a cancel
// request), and of the fatal signals (logged with the job they hit, then the process dies).
void sprj_signal_handler(int sig, siginfo_t* info, void* context);

// The byte sum of the project, as the request's log line shows it.
std::uint32_t project_checksum(const std::string& project);

}  // namespace qbn

#endif
