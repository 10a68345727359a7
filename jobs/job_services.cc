#include "jobs/job_services.h"

#include <unistd.h>

#include <cstdint>

#include "jobs/service.h"
#include "jobs/service_table.h"
#include "jobs/skpr_service.h"
#include "jobs/sprj_service.h"
#include "node/applog.h"
#include "node/config.h"
#include "node/connection.h"
#include "node/extensions.h"
#include "node/peer_queries.h"
#include "node/connection_lines.h"
#include "node/server.h"
#include "node/startup.h"
#include "node/trusted_sender.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"
#include "util/memory_budget.h"

void register_job_services() {
  qbn::register_command(qbn::cmd::M4XP, qbn::m4xp_command);
  qbn::register_command(qbn::cmd::PLGN, qbn::plgn_command);
  if (qbn::make_node_service_table()) qbn::register_child_end(qbn::release_ended_service);
}

namespace qbn {
namespace {

[[noreturn]] void end_with(int level, const char* text) {
  node_log.log(level, "%s", text);
  exit_process();
}

// A service serves the client whose word its row in the table of words admits (the node's
// network, as for GUID's users): any other sender's connection ends before its request is
// read, without a reply. The opening word (M4XP, PLGN) has been judged the same way.
void admit_client(ph::padj::server& s, int fd, unsigned int word) {
  const connection_peer peer = peer_of(fd);
  const word_sender* who = find_word_sender(word);
  if (who != nullptr && sender_passes(s, who->rule, peer)) return;
  if (name_refused_sender(s, refusal_kind::job_service, peer.address))
    node_log.log(LOG_WARNING, "%s: refused, sender %s is outside the node's network.",
                 tag_text(word).c_str(), peer_text(peer).c_str());
  exit_process();
}

// The client's next request is timed from the reply it waited for: silent for a period of the
// request deadline after it, or stalling in its request, the client is cut.
void next_request_from_reply(int fd) { arm_request_deadline(fd, request_deadline_seconds); }

// From here on the process is a job service: each job it runs holds at most service_memory, a
// job that needs more fails, and the service goes on.
void bound_service_memory() {
  kiv::memory_budget::set_bound(std::int64_t{node_config.service_memory} << 20);
}

}  // namespace

void m4xp_command(ph::padj::server& s, int fd) {
  s2c_c_gvar<msg::m4xp_rep> capabilities;
  fill_ld_model_info_list(field<prop::ld_model_info_list>(capabilities));
  field<prop::fileserver_base>(capabilities) = node_config.fileserver_base;
  if (!capabilities.write(fd)) {
    end_with(LOG_ERR, "M4XP: gcap write failed");
  }
  next_request_from_reply(fd);
  unsigned int magic = 0, sub = 0;
  if (!read_obj(fd, magic)) end_with(LOG_ERR, "M4XP: magic: read failed, will exit now.");
  if (!read_obj(fd, sub)) end_with(LOG_ERR, "M4XP: submagic: read failed, will exit now.");
  if (sub == cmd::TERM) end_with(LOG_NOTICE, "M4XP: got TERM after M4XP, will exit now.");
  if (sub != cmd::SPRJ) {
    node_log.log(LOG_ERR, "M4XP: unexpected submagic %x, will exit now.", sub);
    exit_process();
  }
  admit_client(s, fd, cmd::SPRJ);
  bound_service_memory();
  sprj_fetcher(s, fd);
}

void plgn_command(ph::padj::server& s, int fd) {
  c2s_svar<msg::plgn_req> req;
  if (!req.read(fd)) end_with(LOG_ERR, "PLGN: read plgn failed, will exit now.");
  plugin_base* plugin = s.probe_plugin(field<prop::skill_name>(req));
  s2c_c_gvar<msg::plgn_rep> reply;
  field<prop::pid>(reply) = static_cast<int>(getpid());
  if (plugin == nullptr) {
    node_log.log(LOG_ERR, "PLGN: probe_plugin returned 0 (fail)");
    field<prop::version>(reply) = 0;
    if (!reply.write(fd)) node_log.log(LOG_ERR, "PLGN: write plgn failed");
    exit_process();
  }
  const std::uint32_t v = plugin->get_version();
  node_log.log(LOG_NOTICE, "PLGN: skill version %d.%d.%d", static_cast<int>(v >> 24),
               static_cast<int>((v >> 16) & 0xFF), static_cast<int>(v & 0xFFFF));
  field<prop::version>(reply) = v;
  if (!reply.write(fd)) end_with(LOG_ERR, "PLGN: write plgn failed");
  next_request_from_reply(fd);
  unsigned int magic = 0, sub = 0;
  if (!read_obj(fd, magic)) end_with(LOG_ERR, "PLGN: magic: read failed, will exit now.");
  if (!read_obj(fd, sub)) end_with(LOG_ERR, "PLGN: submagic: read failed, will exit now.");
  if (sub == cmd::TERM) end_with(LOG_NOTICE, "PLGN: got TERM, will exit now.");
  if (sub != cmd::SKPR) {
    node_log.log(LOG_ERR, "PLGN: unexpected submagic %x, will exit now.", sub);
    exit_process();
  }
  admit_client(s, fd, cmd::SKPR);
  bound_service_memory();
  skpr_fetcher(s, fd, plugin);
}

}  // namespace qbn
