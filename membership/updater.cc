/*
 * Runs the process that receives UAC2 datagrams and keeps the thread counts they report in the
 * user-host table. serve_lua2 ends the previous updater and enters loop_updater, which puts its
 * pid into the shared variables, binds a UDP socket and calls updater_step for as long as that pid
 * stands. A step refreshes the sender facts, lets read_uac2 judge and parse a batch of datagrams,
 * and hands the accepted reports to store_uac2 together. The shared updater_pid governs the loop:
 * once it changes, the running updater leaves.
 */
#include "membership/updater.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "membership/dispatcher.h"
#include "membership/shared_steps.h"
#include "node/applog.h"
#include "node/connection_lines.h"
#include "node/local_host.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/server.h"
#include "node/startup.h"
#include "node/trusted_sender.h"
#include "protocol/catalogue.h"
#include "protocol/ip_generators.h"
#include "protocol/property_access.h"
#include "util/kiv_time.h"

namespace qbn {
namespace {

// The handlers' lines, made before they are installed: a handler only writes and ends.
char sigterm_line[96];
char sigpipe_line[96];
std::size_t sigterm_length = 0, sigpipe_length = 0;

// The length is taken from the buffer and not from snprintf, which returns the uncut length when
// the text does not fit.
std::size_t make_line(char* line, std::size_t n, int sig, const char* tail) {
  std::snprintf(line, n, "updater caught %s%s\n", strsignal(sig), tail);
  return std::strlen(line);
}

// Keeps to write and _exit, which may be called in a signal handler; the log and a normal exit may
// not.
void updater_sigterm_handler(int) {
  ssize_t ignored = ::write(STDOUT_FILENO, sigterm_line, sigterm_length);
  (void)ignored;
  ::_exit(0);
}

void updater_sigpipe_handler(int) {
  ssize_t ignored = ::write(STDOUT_FILENO, sigpipe_line, sigpipe_length);
  (void)ignored;
}

// No flags are set, so a SIGPIPE during recvfrom can make it fail with EINTR, which updater_step
// passes over without a line.
void install(int sig, void (*handler)(int)) {
  struct sigaction a {};
  a.sa_handler = handler;
  sigemptyset(&a.sa_mask);
  ::sigaction(sig, &a, nullptr);
}

// Ended: gone, or a zombie whose sockets are closed.
bool process_ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return true;
  // The process name stands in parentheses and may itself hold spaces or a ')', so the state
  // letter is sought after the last one: in "42 (a) b) Z 1" it is Z, and the process has ended.
  const auto close_paren = line.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= line.size() ||
         line[close_paren + 2] == 'Z';
}

// Polls, because waitpid works for children only and the old updater need not be one. The state is
// looked at before the clock, so a process already gone costs no sleep.
bool wait_ended(pid_t pid, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!process_ended(pid)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

// Returns with updater_pid at -1. The old updater gets SIGTERM and up to 5 seconds, then SIGKILL
// and up to 2 more; waiting lets its socket close before a new updater binds the same port.
void end_previous_updater(ph::padj::server& s) {
  node_log.log(LOG_NOTICE, "terminate_updater");
  std::int32_t pid;
  {
    reading<shared_variables> vars(s);
    pid = vars->updater_pid;
  }
  // The test for a positive pid matters: -1 stands for no updater, and kill with -1 signals every
  // process it may reach. The process list is asked as well, since the number may by now belong to
  // a process of another kind.
  if (pid > 0 && pid != getpid()) {
    bool is_updater;
    {
      reading<process_list> procs(s);
      const process_entry* e = procs->lookup(pid);
      is_updater = e != nullptr && e->state == ps_updater_udp;
    }
    if (is_updater) {
      ::kill(pid, SIGTERM);
      if (!wait_ended(pid, 5.0)) {
        node_log.log(LOG_WARNING, "terminate_updater: %d did not end on SIGTERM, killing it.",
                     pid);
        ::kill(pid, SIGKILL);
        wait_ended(pid, 2.0);
      }
    }
  }
  writing<shared_variables> vars(s);
  vars->updater_pid = -1;
}

namespace {

// The datagram's row in the table of words over the facts the updater took at its start.
bool admitted(const uac2_senders& senders, std::uint32_t sender) {
  trusted_hosts t;
  t.own = senders.own;
  t.subnets = senders.subnets;
  // Without an entry for UAC2 in the table of words, no sender is admitted.
  const word_sender* who = find_word_sender(cmd::UAC2);
  return who != nullptr && rule_admits(who->rule, t, sender);
}

bool own_machine(const uac2_senders& senders, std::uint32_t sender) {
  if ((sender >> 24) == 127) return true;
  for (std::uint32_t a : senders.own)
    if (a == sender) return true;
  return false;
}

// `text` is a format with one %s, for the error's description. Callers pass errno as an argument,
// so it is read before logging can change it.
[[noreturn]] void end_updater(const char* text, int err) {
  node_log.log(LOG_ERR, text, std::strerror(err));
  exit_process();
}

}  // namespace

// Leaves `warned` as it is, so a refresh does not start the minute's counts afresh.
void update_uac2_senders(ph::padj::server& s, uac2_senders& senders) {
  const trusted_hosts facts = known_trusted_hosts(s, false);
  senders.own = facts.own;
  senders.subnets = facts.subnets;
}

// False once the server is no longer the parent, as after its death, or once another pid or -1
// stands in the shared variables.
bool updater_is_valid(ph::padj::server& s) {
  if (::getppid() != s.pid) return false;
  reading<shared_variables> vars(s);
  return vars->updater_pid == ::getpid();
}

// Judges and parses one datagram without writing to the shared tables. Here `stored` means
// accepted: `report` is filled in that case alone, and storing it is left to the caller.
uac2_outcome read_uac2(udp_buffer<256>& b, std::uint32_t sender, uac2_senders& senders,
                       double now, uac2_report& report) {
  // A datagram from outside the network is dropped whatever it holds; its lines are written
  // only when its sender is named, so that garbage is bounded as a refusal is.
  const bool outside = !admitted(senders, sender);
  // The && keeps an admitted sender out of the warning counts here. The object lives to the end of
  // the function, so it also covers the lines before each early return.
  const critical_lines_only unnamed(
      outside && !name_sender_after_counts(senders.warned.due(sender, now, refusal_kind::uac2)));
  node_log.log(LOG_NOTICE, "received UDP message.");
  unsigned int magic = 0, submagic = 0;
  if (!read_obj(b, magic)) {
    node_log.log(LOG_ERR, "couldn't read magic from buffer");
    return uac2_outcome::unreadable;
  }
  if (magic != magic_svar) {
    node_log.log(LOG_ERR, "bad magic, expected 'SVAR', got %x.", magic);
    return uac2_outcome::unreadable;
  }
  if (!read_obj(b, submagic)) {
    node_log.log(LOG_ERR, "couldn't read submagic from buffer");
    return uac2_outcome::unreadable;
  }
  if (submagic != cmd::UAC2) {
    node_log.log(LOG_ERR, "bad submagic, expected 'UAC2', got %x.", submagic);
    return uac2_outcome::unreadable;
  }
  c2s_svar<msg::uac2> r(cmd::UAC2);
  if (!r.read(b)) {
    node_log.log(LOG_ERR, "couldn't read uac2 from buffer");
    return uac2_outcome::unreadable;
  }
  const std::uint32_t id_host = field<prop::id_host>(r);
  const bool other_host = sender != id_host;
  if (outside || (other_host && !own_machine(senders, sender))) {
    // An outsider was put to `due` above and is not asked about twice for one datagram; if it went
    // unnamed there, `unnamed` holds this line back.
    if (outside || name_sender_after_counts(senders.warned.due(sender, now, refusal_kind::uac2))) {
      if (other_host)
        node_log.log(LOG_WARNING, "UAC2 from %s reports host %s: dropped.",
                     dotted(sender).c_str(), dotted(id_host).c_str());
      else
        node_log.log(LOG_WARNING, "UAC2 from %s: outside the node's subnets, dropped.",
                     dotted(sender).c_str());
    }
    return uac2_outcome::wrong_sender;
  }
  report.id_user = field<prop::id_user>(r);
  report.id_host = id_host;
  report.num_threads_comm = field<prop::num_threads_comm>(r);
  report.num_threads_priv = field<prop::num_threads_priv>(r);
  return uac2_outcome::stored;
}

// The rows are written before news_transmission is raised, each under its own lock, so a reader
// who sees the new count finds the rows in place. The count grows by reports, not rows: two for
// the same pair add 2. With nothing accepted, no lock is taken.
void store_uac2(ph::padj::server& s, const uac2_report* reports, int n) {
  if (n <= 0) return;
  node_log.log(LOG_DEBUG, "updating user-host-database");
  {
    writing<user_host_table> uhdb(s);
    for (int i = 0; i < n; ++i) {
      value_uhdb_type v;
      v.num_threads_comm_reserved = reports[i].num_threads_comm;
      v.num_threads_priv_reserved = reports[i].num_threads_priv;
      uhdb->insert({reports[i].id_user, reports[i].id_host}, v);  // full: a new pair drops
    }
  }
  writing<shared_variables> vars(s);
  vars->news_transmission += n;
}

uac2_outcome take_uac2(ph::padj::server& s, udp_buffer<256>& b, std::uint32_t sender,
                       uac2_senders& senders, double now) {
  uac2_report r;
  const uac2_outcome o = read_uac2(b, sender, senders, now, r);
  if (o == uac2_outcome::stored) store_uac2(s, &r, 1);
  return o;
}

// Takes up to updater_batch datagrams and returns how many were accepted. The first receive waits
// as long as the socket's timeout allows; the others do not wait, so the pass ends when the queue
// is empty and the tables are locked once per batch.
int updater_step(ph::padj::server& s, int sock, udp_buffer<256>& b, uac2_senders& senders) {
  uac2_report reports[updater_batch];
  int stored = 0;
  for (int i = 0; i < updater_batch; ++i) {
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = ::recvfrom(sock, b.data, sizeof b.data, i == 0 ? 0 : MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (i > 0) break;  // nothing more has arrived
      // A timeout or a signal just ends the pass, so the loop can check its validity again. Other
      // errors add a pause of a second, without which a lasting failure would spin the loop.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        node_log.log(LOG_NOTICE, "recvfrom: timeout.");
      } else if (errno != EINTR) {
        // The loop goes on while the updater is valid; the line is the node's own.
        node_log.log(LOG_WARNING, "recvfrom failed: %s, exit.", std::strerror(errno));
        ::sleep(1);
      }
      break;
    }
    // Done after the first receive, which may have waited long, and before the test for an empty
    // datagram: that one skips to the next round, where i is no longer 0 and the old facts would
    // serve the whole batch.
    if (i == 0) update_uac2_senders(s, senders);  // the batch is judged by the facts of now
    if (n == 0) {
      node_log.log(LOG_NOTICE, "recvfrom: 0 bytes received, updater process still running.");
      continue;
    }
    b.received(static_cast<int>(n));
    // Reads into the next free slot. A rejected datagram does not advance `stored`, so its slot is
    // used again: of five with the third unreadable, slots 0 to 3 hold the four accepted.
    if (read_uac2(b, ntohl(from.sin_addr.s_addr), senders, kiv::now_seconds(), reports[stored]) ==
        uac2_outcome::stored)
      ++stored;
  }
  store_uac2(s, reports, stored);
  return stored;
}

// The order matters: ending the old updater sets updater_pid to -1, which would wipe out the pid
// that loop_updater writes. Does not return.
void serve_lua2(ph::padj::server& s, int fd) {
  end_previous_updater(s);
  release_connection_limits(fd);
  ::close(fd);  // nothing is replied; the sender does not wait
  loop_updater(s);
}

void loop_updater(ph::padj::server& s) {
  node_log.log(LOG_NOTICE, "loop_updater");
  {
    writing<shared_variables> vars(s);
    vars->updater_pid = ::getpid();
  }
  sigterm_length = make_line(sigterm_line, sizeof sigterm_line, SIGTERM, ", exit.");
  sigpipe_length = make_line(sigpipe_line, sizeof sigpipe_line, SIGPIPE, "");
  install(SIGPIPE, updater_sigpipe_handler);
  install(SIGTERM, updater_sigterm_handler);
  record_process_state(s, ps_updater_udp, "updater_udp");

  const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) end_updater("socket failed: %s, exit.", errno);
  const int on = 1;
  if (::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    end_updater("server: warning: setsockopt(SO_REUSEADDR) failed: %s", errno);
  // Makes the receive return even when nothing arrives, so an idle updater still notices that it
  // is no longer valid.
  timeval t{};
  t.tv_sec = updater_receive_timeout_seconds;
  if (::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) != 0)
    end_updater("server: warning: setsockopt(SO_RCVTIMEO) failed: %s", errno);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(loopback_address_of(s.host));  // 0: every interface
  a.sin_port = htons(static_cast<std::uint16_t>(s.port));
  if (::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    end_updater("bind failed: %s, exit.", errno);
  node_log.log(LOG_NOTICE, "udp-server ready for action, fd = %d", sock);

  // Outlives the single step, so the warning counts run on across batches.
  uac2_senders senders;
  update_uac2_senders(s, senders);
  udp_buffer<256> b;
  while (updater_is_valid(s)) updater_step(s, sock, b, senders);
  // Read again for the line below, whose pids tell which check failed: the updater now on record,
  // this process and its parent.
  std::int32_t current;
  {
    reading<shared_variables> vars(s);
    current = vars->updater_pid;
  }
  node_log.log(LOG_NOTICE, "updater process not valid anymore (%d,%d,%d), exit (1).", current,
               static_cast<int>(::getpid()), static_cast<int>(::getppid()));
  ::close(sock);
  exit_process();
}

}  // namespace qbn
