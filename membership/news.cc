/*
 * Turns a connection's process into a stream of load figures for one client. serve_lgnt reads the
 * request, prepares the process for a broken pipe and a connection without time limits, and enters
 * loop_news, which does not return. The loop compares counters in the shared variables with the
 * values it last saw and has regular_message gather a new message when one is due. Each way out of
 * the loop goes through end_stream, which closes the socket and ends the process.
 */
#include "membership/news.h"

#include <signal.h>
#include <unistd.h>

#include "membership/dispatcher.h"
#include "membership/shared_steps.h"
#include "node/applog.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/server.h"
#include "node/startup.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace qbn {
namespace {

namespace p = prop;

using news_message = s2c_c_gvar<msg::news>;

// Set by the handler; the failed write that follows says why it failed.
volatile sig_atomic_t pipe_broken = 0;

// Does no more than set a flag, which is all a signal handler may do without care. Having a
// handler at all matters: the default action of SIGPIPE would end the process before send_or_end
// could log the reason.
void news_signal_handler(int) { pipe_broken = 1; }

// Collects the figures for one message. `structure` is an output: the caller keeps it as its next
// last_structure once the message has been sent.
news_message regular_message(ph::padj::server& s, std::uint32_t id_user, const std::string& host,
                             std::int32_t port, std::int32_t last_structure,
                             std::int32_t& structure) {
  news_message m;
  field<p::ret>(m) = ret_ok;
  field<p::num_hosts>(m) = s.hdb->count;
  field<p::num_threads_comm_total>(m) = static_cast<short>(s.vars->num_threads_comm_total);
  field<p::num_threads_comm_in_use_by_user>(m) =
      static_cast<short>(s.sum_comm_threads_reserved(id_user));
  field<p::num_threads_priv>(m) = static_cast<short>(s.hdb_num_threads_priv(host, port));
  field<p::num_threads_priv_in_use_by_user>(m) =
      static_cast<short>(s.sum_priv_threads_reserved(id_user));
  // Summed at full width over all entries and narrowed to the wire's short only at the end. The
  // block closes the table before the message is written to the client, so a slow client does not
  // hold it.
  std::int32_t in_use = 0;
  {
    reading<user_host_table> uhdb(s);
    for (const auto& e : *uhdb)
      in_use += e.value.num_threads_priv_reserved + e.value.num_threads_comm_reserved;
  }
  field<p::num_threads_comm_in_use>(m) = static_cast<short>(in_use);
  // Read once, so the value compared is also the value remembered. With last_structure 7 and a
  // counter now at 9, the flag is 1 and the caller keeps 9; a later change shows in the next
  // message.
  structure = s.vars->structure_changes;
  field<p::structure_modified>(m) = structure != last_structure ? 1 : 0;
  return m;
}

[[noreturn]] void end_stream(int fd) {
  ::close(fd);
  exit_process();
}

[[noreturn]] void end_with(int fd, short ret) {
  news_message m;
  field<p::ret>(m) = ret;
  m.write(fd);  // the outcome is not examined
  end_stream(fd);
}

// Returns only when the message was written; otherwise it logs the cause and ends the process, so
// the loop needs no error path.
void send_or_end(int fd, const news_message& m, std::uint32_t id_user) {
  if (m.write(fd)) return;
  if (pipe_broken)
    node_log.log(LOG_NOTICE, "news-loop caught SIGPIPE, will exit now.");
  else
    node_log.log(LOG_WARNING, "LGNT(%x): couldn't write, will exit now.", id_user);
  end_stream(fd);
}

}  // namespace

void serve_lgnt(ph::padj::server& s, int fd) {
  c2s_svar<msg::lgnt_req> r(cmd::LGNT);
  if (!read_request(fd, r)) return;
  const std::uint32_t id_user = field<p::id_user>(r);
  node_log.log(LOG_NOTICE, "LGNT(%x)", id_user);
  struct sigaction a {};
  a.sa_handler = news_signal_handler;
  sigemptyset(&a.sa_mask);
  ::sigaction(SIGPIPE, &a, nullptr);
  release_connection_limits(fd);
  loop_news(s, fd, id_user, field<p::host>(r), field<p::port>(r));
}

void loop_news(ph::padj::server& s, int fd, std::uint32_t id_user, const std::string& host,
               std::int32_t port) {
  // Taken before the first message, which therefore reports a modified structure only if the
  // counter moves in between.
  std::int32_t last_structure = s.vars->structure_changes;
  record_process_state(s, ps_news, "news");
  node_log.log(LOG_NOTICE, "loop_news");
  // Differs from a counter that starts at 0 or above, so the first pass sends a message at once.
  std::int32_t last_id = -1;
  int polls = 0;
  for (;;) {
    // The keep-alive also finds a client that has gone while no news arises. polls restarts only
    // here, not after ordinary news, and last_id is left alone, so a transmission that moved in
    // the meantime is still announced further down in the same pass.
    if (polls >= news_keep_alive_polls) {
      const std::int32_t id = s.vars->news_transmission;
      std::int32_t structure = 0;
      send_or_end(fd, regular_message(s, id_user, host, port, last_structure, structure), id_user);
      node_log.log(LOG_NOTICE, "LGNT(%x): transmission-id %d", id_user, id);
      last_structure = structure;
      polls = 0;
    }
    // When the parent ends, the system gives this process another parent, so getppid no longer
    // matches the node's pid.
    if (::getppid() != s.pid) {
      node_log.log(LOG_WARNING, "LGNT(%x): parent process has gone, will exit now.", id_user);
      end_with(fd, ret_parent_has_gone);
    }
    if (s.vars->is_chief == 0) {
      node_log.log(LOG_WARNING, "LGNT(%x): not chief anymore, will exit now.", id_user);
      end_with(fd, ret_not_chief);
    }
    // Read before the message is built: if the counter moves during the build, the next poll sees
    // a different id and sends again, so the change is not missed.
    const std::int32_t id = s.vars->news_transmission;
    if (id != last_id) {
      std::int32_t structure = 0;
      send_or_end(fd, regular_message(s, id_user, host, port, last_structure, structure), id_user);
      node_log.log(LOG_NOTICE, "LGNT(%x): transmission-id %d", id_user, id);
      last_id = id;
      last_structure = structure;
    }
    ::sleep(1);
    ++polls;
  }
}

}  // namespace qbn
