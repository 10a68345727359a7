#include "membership/dispatcher.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "membership/check_in.h"
#include "membership/collect.h"
#include "membership/commands.h"
#include "membership/known_hosts.h"
#include "membership/news.h"
#include "membership/process_control.h"
#include "membership/relink.h"
#include "membership/scanner.h"
#include "membership/shared_steps.h"
#include "membership/updater.h"
#include "node/applog.h"
#include "node/connection.h"
#include "node/connection_lines.h"
#include "node/extensions.h"
#include "node/server.h"
#include "node/startup.h"
#include "node/trusted_sender.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace qbn {
namespace {

constexpr int quiet = 0;

// One row per command, in the order of command_words (the tests hold the two together).
// Columns: word, handler, logs its entry, read-failure text and level, replies ret, answers
// ret to an unreadable request, long service, request values after the submagic.
const command_info rows[command_count] = {
    {cmd::PING, serve_ping, true, nullptr, quiet, false, false, false, false},
    {cmd::ADDS, serve_adds, true, "ADDS: read failed.", LOG_ERR, true, false, false, true},
    {cmd::REMS, serve_rems, true, "REMS: read failed.", LOG_ERR, false, false, false, true},
    {cmd::KILL, serve_kill, true, "KILL: read failed.", LOG_ERR, true, false, false, true},
    {cmd::KILT, serve_kilt, true, "KILT: read failed.", LOG_ERR, false, false, false, true},
    {cmd::GHVN, serve_ghvn, false, nullptr, quiet, false, false, false, false},
    {cmd::GHIN, serve_ghin, true, nullptr, quiet, false, false, false, false},
    {cmd::GHPR, serve_ghpr, true, nullptr, quiet, false, false, false, false},
    {cmd::CHRL, serve_chrl, true, "CHRL: read failed.", LOG_ERR, true, false, false, true},
    {cmd::SATT, serve_satt, true, "SATT: read failed.", LOG_ERR, false, false, false, true},
    {cmd::GLOY, serve_gloy, true, nullptr, quiet, false, false, false, false},
    {cmd::GLOG, serve_glog, true, nullptr, quiet, false, false, false, false},
    {cmd::GKNH, serve_gknh, true, nullptr, quiet, false, false, false, false},
    {cmd::TERM, serve_term, true, nullptr, quiet, true, false, false, false},
    {cmd::TRMN, serve_trmn, true, nullptr, quiet, true, false, false, false},
    {cmd::RSTT, serve_rstt, false, nullptr, quiet, true, false, false, false},
    {cmd::RLNK, serve_rlnk, true, "RLNK: read failed", LOG_ERR, true, true, false, true},
    {cmd::RSGN, serve_rsgn, true, "RSGN: read failed", LOG_ERR, true, true, false, true},
    {cmd::RLNC, serve_rlnc, true, "RLNC: read failed", LOG_ERR, true, true, false, true},
    {cmd::GUID, serve_guid, true, nullptr, quiet, false, false, false, true},
    {cmd::PFRP, serve_pfrp, true, "PFRF: read failed", LOG_NOTICE, true, false, false, true},
    {cmd::LGNT, serve_lgnt, true, "LGNT read failed", LOG_NOTICE, false, false, false, true},
    {cmd::LSCN, serve_lscn, true, nullptr, quiet, true, false, false, false},
    {cmd::LUA2, serve_lua2, true, nullptr, quiet, false, false, false, false},
    {cmd::UHDB, serve_uhdb, true, nullptr, quiet, true, false, false, true},
    {cmd::M4XP, serve_not_built, true, nullptr, quiet, false, false, true, false},
    {cmd::PLGN, serve_not_built, true, "PLGN: read plgn failed, will exit now.", LOG_ERR, false,
     false, true, true},
};

void set_limit(int fd, int option, int seconds) {
  timeval t{};
  t.tv_sec = seconds;
  setsockopt(fd, SOL_SOCKET, option, &t, sizeof t);
}

// ret -128, "unspecified error".
void write_unspecified_ret(int fd) {
  s2c_svar_rval reply;
  field<prop::ret>(reply) = ret_unspecified;
  reply.write(fd);
}

// A service conversation: recorded as computational for as long as it runs; when its handler
// returns, the process is recorded as an ended service and ends.
[[noreturn]] void run_service(ph::padj::server& s, int fd, const command_info& c,
                              command_handler h) {
  record_process_state(s, ps_computational, "computational");
  // A service ends with its node: the parent's end is a signal to it, as a cancel is, so a
  // service that waits for its client does not wait for good. A parent gone already counts.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != s.pid) ::raise(SIGTERM);
  const std::string word = tag_text(c.word);
  node_log.log(LOG_NOTICE, "%s", word.c_str());
  // Until the service has accepted its client, the conversation keeps the request deadline and
  // a reply's send limit; the service lifts both when it registers the client.
  set_send_limit(fd, reply_send_limit_seconds);
  h(s, fd);
  node_log.log(LOG_NOTICE, c.word == cmd::M4XP ? "SPRJ: exit." : "SKPR: exit.");
  record_process_state(s, ps_ended_service, "undefined");
  exit_process();
}

}  // namespace

const command_info* command_table() { return rows; }

const command_info* find_command_info(unsigned int word) {
  for (const command_info& c : rows)
    if (c.word == word) return &c;
  return nullptr;
}

void set_send_limit(int fd, int seconds) { set_limit(fd, SO_SNDTIMEO, seconds); }

void release_connection_limits(int fd) {
  disarm_request_deadline();
  set_limit(fd, SO_RCVTIMEO, 0);
  set_limit(fd, SO_SNDTIMEO, 0);
}

void request_unreadable(unsigned int word, int fd) {
  const command_info* c = find_command_info(word);
  if (c == nullptr) return;
  if (c->read_failed != nullptr) node_log.log(c->read_failed_level, "%s", c->read_failed);
  if (c->ret_when_unreadable) write_unspecified_ret(fd);
}

bool request_from_outside_network(ph::padj::server& s, int fd) {
  return !sender_inside_node_network(s, peer_of(fd));
}

void log_long_name(ph::padj::server& s, unsigned int word, int fd) {
  const connection_peer peer = peer_of(fd);
  if (name_refused_sender(s, refusal_kind::long_name, peer.address))
    node_log.log(LOG_WARNING, "%s: refused, sender %s: a name longer than %d bytes.",
                 tag_text(word).c_str(), peer_text(peer).c_str(), outside_name_bytes);
}

bool admit_sender(ph::padj::server& s, const command_info& c, const connection_peer& peer,
                  int fd) {
  const word_sender* who = find_word_sender(c.word);
  if (who == nullptr) return false;
  if (who->rule == sender_rule::check_in || sender_passes(s, who->rule, peer)) return true;
  const std::string word = tag_text(c.word);
  if (who->rule == sender_rule::trusted) {
    if (sender_inside_node_network(s, peer) ||
        name_refused_sender(s, refusal_kind::control, peer.address))
      node_log.log(LOG_WARNING, "%s: refused, sender %s is not a trusted host.", word.c_str(),
                   peer_text(peer).c_str());
  } else if (name_refused_sender(
                 s, c.service ? refusal_kind::job_service : refusal_kind::client_word,
                 peer.address)) {
    node_log.log(LOG_WARNING, "%s: refused, sender %s is outside the node's network.",
                 word.c_str(), peer_text(peer).c_str());
  }
  if (c.replies_ret) write_unspecified_ret(fd);
  return false;
}

void handle_svar(ph::padj::server& s, int fd) {
  unsigned int word = 0;
  if (!read_magic(fd, word)) {
    node_log.log(LOG_ERR, "handle_svar: couldn't read submagic");
    return;
  }
  const command_info* c = find_command_info(word);
  const word_sender* who = find_word_sender(word);
  if (c == nullptr || who == nullptr) return;
  // The sender is judged before anything is read or answered; an open word asks no facts.
  const bool open = who->rule == sender_rule::anyone;
  const command_handler registered = find_command(word);
  if (c->service && registered != nullptr) {
    if (!open && !admit_sender(s, *c, peer_of(fd), fd)) return;
    run_service(s, fd, *c, registered);
  }

  const std::string text = tag_text(word);
  if (c->logs_entry) node_log.log(LOG_NOTICE, "%s", text.c_str());
  if (!open && !admit_sender(s, *c, peer_of(fd), fd)) return;
  if (!c->request_values) request_whole();  // the submagic was all of it
  set_send_limit(fd, reply_send_limit_seconds);
  (registered != nullptr ? registered : c->handler)(s, fd);
}

void serve_svar(ph::padj::server& s, int fd, unsigned int) {
  node_log.log(LOG_NOTICE, "SVAR");
  handle_svar(s, fd);
}

void serve_not_built(ph::padj::server&, int) {}

void register_membership() {
  register_connection_handler(magic_svar, serve_svar);
  register_step(node_step::seed_known_hosts, seed_known_hosts);
  register_step(node_step::check_in, [](ph::padj::server& s) {
    node_log.set_process_name("check_in");  // a child of its own, not the parent
    short ret = ret_unspecified;
    check_in_chief(s, ret);
  });
  register_step(node_step::check_out, [](ph::padj::server& s) { check_out_chief(s); });
}

}  // namespace qbn
