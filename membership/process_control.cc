/*
 * Ends single processes of the node, or signals its parent to stop or restart the whole node. The
 * handlers for single processes first check the node's process list, then the raise functions
 * check that the pid runs the node program before they signal. The handlers for the whole node do
 * their preparations first and signal the parent afterwards: a chief tries to hand over its
 * network, a restart saves its files. send_term is the sending side of one of these commands.
 */
#include "membership/process_control.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "membership/check_in.h"
#include "membership/dispatcher.h"
#include "membership/peer_request.h"
#include "membership/shared_steps.h"
#include "membership/relink.h"
#include "node/applog.h"
#include "node/config.h"
#include "node/host_db_file.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/process_check.h"
#include "node/safe_file.h"
#include "node/server.h"
#include "protocol/property_access.h"
#include "protocol/sys_io.h"
#include "protocol/texts.h"
#include "util/kiv_replace_file.h"

namespace qbn {
namespace {

namespace p = prop;

// A process that has ended but is not yet reaped counts as gone.
bool is_zombie(pid_t pid) {
  // When the process is gone there is no such file, the read fails and the answer is false; the
  // caller's own check then decides.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The state letter follows the program name, which stands in parentheses and may hold some
  // itself, hence the search from the end. In "4711 (a) b) Z 1" the last ')' is the one after b,
  // and two places on stands the Z.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The check of both signal operations: true when pid runs the node program.
bool node_program_runs(const char* name, pid_t pid) {
  // Negative means the check itself failed, 0 that no such node process exists. Both count as
  // "no", so no signal goes to a pid that could not be identified.
  const int found = is_daemon_pid(pid, 0);
  if (found < 0) {
    node_log.log(LOG_WARNING, "%s(%d): couldn't find out if process exists: %s", name,
                 static_cast<int>(pid), std::strerror(errno));
    return false;
  }
  if (found == 0) {
    node_log.log(LOG_WARNING, "%s(%d): process does not exist or is not a mrv4qbnd process: %s",
                 name, static_cast<int>(pid), std::strerror(errno));
    return false;
  }
  node_log.log(LOG_NOTICE, "%s(%d): process exists, makes sense", name, static_cast<int>(pid));
  return true;
}

// SIGTERM to the node's parent; false (logged) when it could not be sent.
bool term_parent(ph::padj::server& s) {
  if (::kill(static_cast<pid_t>(s.pid), SIGTERM) == 0) return true;
  node_log.log(LOG_ERR, "TERM: couldn't send SIGTERM to parent: %s", std::strerror(errno));
  return false;
}

// A process of this node that runs the node program: the only ones KILL and KILT touch.
bool own_node_process(ph::padj::server& s, const char* command, pid_t pid) {
  // The test for a positive pid comes first because kill() takes 0 and negative numbers as process
  // groups or, with -1, as every process it may signal.
  if (pid > 0 && in_process_list(s, pid)) return true;
  node_log.log(LOG_ERR, "%s(%d): not a process of this node.", command, static_cast<int>(pid));
  return false;
}

}  // namespace

bool in_process_list(ph::padj::server& s, pid_t pid) {
  reading<process_list> procs(s);
  return procs->lookup(static_cast<std::int32_t>(pid)) != nullptr;
}

bool raise_term_signal(ph::padj::server&, pid_t pid) {
  if (!node_program_runs("raise_term_signal", pid)) return false;
  if (::kill(pid, SIGTERM) != 0) {
    node_log.log(LOG_ERR, "raise_term_signal(%d): kill(SIGTERM) failed: %s",
                 static_cast<int>(pid), std::strerror(errno));
    return false;
  }
  node_log.log(LOG_NOTICE, "raise_term_signal(%d): kill(SIGTERM) done.", static_cast<int>(pid));
  return true;
}

bool raise_kill_signal(ph::padj::server&, pid_t pid) {
  const int id = static_cast<int>(pid);
  if (!node_program_runs("raise_kill_signal", pid)) return false;
  if (::kill(pid, SIGKILL) != 0) {
    node_log.log(LOG_ERR, "raise_kill_signal(%d): kill failed: %s", id, std::strerror(errno));
    return false;
  }
  node_log.log(LOG_NOTICE, "raise_kill_signal(%d): kill(SIGKILL) done.", id);
  // The process needs a moment to die and its parent one more to reap it.
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration<double>(kill_check_seconds);
  // Polls every 20 ms, so about 50 times at most in the one second of kill_check_seconds. The
  // steady clock keeps the limit right when the system time is changed.
  int found = 1;
  while (true) {
    found = is_daemon_pid(pid, 0);
    // Only a process that was found is tested, so a failed check keeps its negative value for the
    // messages below.
    if (found == 1 && is_zombie(pid)) found = 0;
    // The deadline is tested after the check, so at least one check is made, and a process that is
    // gone or cannot be checked ends the loop at once.
    if (found != 1 || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (found < 0) {
    node_log.log(LOG_ERR, "raise_kill_signal(%d): cannot verify if process is killed.", id);
    return false;
  }
  if (found == 1) {
    node_log.log(LOG_ERR, "raise_kill_signal(%d): process not killed.", id);
    return false;
  }
  node_log.log(LOG_NOTICE, "raise_kill_signal(%d): process killed.", id);
  return true;
}

void serve_kill(ph::padj::server& s, int fd) {
  c2s_svar<msg::kill_req> r(cmd::KILL);
  if (!read_request(fd, r)) return;
  // signum is carried for the sender's sake: KILL always kills.
  const pid_t pid = static_cast<pid_t>(field<p::pid>(r));
  // The order matters: a pid outside the process list is never signalled. Both kinds of failure
  // give the sender the same answer.
  if (own_node_process(s, "KILL", pid) && raise_kill_signal(s, pid)) {
    node_log.log(LOG_NOTICE, "KILL: raise_kill_signal done.");
    reply_ret(fd, ret_ok);
  } else {
    node_log.log(LOG_ERR, "KILL: raise_kill_signal failed.");
    reply_ret(fd, ret_system_call_failed);
  }
}

// Sends no reply on any path; the outcome shows only in the log. A sleep of 5 means SIGTERM, five
// seconds for the process to end by itself, then SIGKILL.
void serve_kilt(ph::padj::server& s, int fd) {
  c2s_svar<msg::kilt_req> r(cmd::KILT);
  if (!read_request(fd, r)) return;
  const pid_t pid = static_cast<pid_t>(field<p::pid>(r));
  if (!own_node_process(s, "KILT", pid)) return;
  // The result is not needed: raise_kill_signal checks the pid again and fails when SIGTERM has
  // already ended the process, which is logged as a notice and not as an error.
  raise_term_signal(s, pid);
  const int pause = field<p::sleep>(r);
  if (pause > 0) std::this_thread::sleep_for(std::chrono::seconds(pause));
  if (!raise_kill_signal(s, pid))
    node_log.log(LOG_NOTICE, "KILT: raise_kill_signal failed, may have been terminated bei SIGTERM.");
}

void serve_term(ph::padj::server& s, int fd) {
  const bool sent = term_parent(s);
  // The answer comes one second after the signal, still within the two seconds send_term waits for
  // it. It tells that the signal was sent, not that the node has ended.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  reply_ret(fd, sent ? ret_ok : ret_system_call_failed);
}

void serve_trmn(ph::padj::server& s, int fd) {
  if (node_is_chief(s)) {
    // Works on a copy, so the database is not locked during the exchanges. Hosts are tried in list
    // order until one takes the network over: if B fails and C succeeds, the hosts after C are not
    // asked. If all fail, the node is stopped all the same.
    const hdb_host_info_list hosts = host_database_list(s);
    for (const auto& h : hosts.records) {
      const std::string& host = field<p::host>(h);
      const int port = field<p::port>(h);
      if (host == s.host && port == s.port) continue;
      if (send_rlnk_network(s, hosts, host, port, true, relink_dynamic, true, false)) {
        node_log.log(LOG_NOTICE, "TRMN: send_rlnk_network successful");
        break;
      }
      node_log.log(LOG_ERR, "TRMN: send_rlnk_network failed");
    }
  }
  // The role is read afresh after the handover; a node that is chief at this point has no other
  // chief to check out from.
  if (!node_is_chief(s)) check_out_chief(s);
  reply_ret(fd, term_parent(s) ? ret_ok : ret_system_call_failed);
}

std::string legacy_text(ph::padj::server& s) {
  std::ostringstream t;
  {
    reading<shared_variables> vars(s);
    t << "loglevel " << loglevel_text(vars->loglevel) << "\n";
  }
  {
    reading<resources> res(s);
    t << "num_threads_comm " << res->num_threads_comm << "\n"
      << "num_threads_priv " << res->num_threads_priv << "\n";
  }
  // Locked a second time so that this lock and the one on the resources are never held together.
  // The chief lines can therefore be newer than the log level above.
  reading<shared_variables> vars(s);
  t << "chief_host " << text_of(vars->chief_host, sizeof vars->chief_host) << "\n"
    << "chief_port " << vars->chief_port << "\n";
  return t.str();
}

bool replace_private_file(const std::string& path, const std::string& text, std::string& err) {
  return kiv::replace_file(path, text, 0600, err);
}

void serve_rstt(ph::padj::server& s, int fd) {
  std::string err;
  // A settings file that cannot be written only loses the run-time changes: no message.
  replace_private_file(legacy_file_in(node_config), legacy_text(s), err);
  const std::string hdb_file = s.get_hdb_filename();
  bool saved;
  {
    // Held just for the saving, and released before the reply and the signal.
    scoped_record_lock l(s.lock, lock_host_database, false);
    saved = save_host_database_file(s, hdb_file, err);
  }
  if (!saved) {
    // The restarted node would read the old file, or none: it stays up instead.
    node_log.log(LOG_ERR, "couldn't write host database to %s, please check permissions (%s)",
                 hdb_file.c_str(), err.c_str());
    reply_ret(fd, ret_system_call_failed);
    return;
  }
  // Comes last, because the restarted node reads the files written above.
  bool sent = ::kill(static_cast<pid_t>(s.pid), SIGUSR1) == 0;
  if (!sent)
    node_log.log(LOG_ERR, "child: couldn't send USR1 to parent: %s", std::strerror(errno));
  reply_ret(fd, sent ? ret_ok : ret_system_call_failed);
}

bool send_term(ph::padj::server&, s2c_svar_rval& reply, const std::string& host, int port) {
  static const peer_texts texts = {"send_term: connect failed: %s",
                                   "send_term: select_write failed: %s",
                                   "send_term: write failed: %s",
                                   "send_term: select_read failed: %s",
                                   "send_term: read failed: %s", "send_term: done"};
  const c2s_svar<msg::none> request(cmd::TERM);
  // True means only that a reply was read; whether the peer could signal its parent stands in the
  // reply's ret.
  return peer_request(host, port, peer_wait_seconds, request, &reply, &texts).ok();
}

}  // namespace qbn
