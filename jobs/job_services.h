// The job services as the node's SVAR commands: M4XP (the node's capabilities, then the
// project service) and PLGN (a skill's version, then the skill service). Both turn the
// connection's process into the service and end it when the service is over. A client from
// outside the node's network gets no service: after "SPRJ" or "SKPR" its connection is closed
// without a reply, the sender named in the log as node/connection_lines.h bounds it. Until the
// service has registered its client, the conversation keeps the connection's request
// deadline; a client that is refused, or slow, cannot hold the process.
#ifndef MRV_JOBS_JOB_SERVICES_H
#define MRV_JOBS_JOB_SERVICES_H

namespace ph::padj {
class server;
}

// Enters M4XP and PLGN into the node's table of SVAR commands.
void register_job_services();

namespace qbn {

// The conversations of the two commands, run by the dispatcher after "SVAR" and the submagic,
// once it has recorded the process as computational. They return when the service is over
// (the dispatcher then records the ended service and ends the process) and end the process
// themselves on every other way out.
void m4xp_command(ph::padj::server& s, int fd);
void plgn_command(ph::padj::server& s, int fd);

}  // namespace qbn

#endif
