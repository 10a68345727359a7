/*
 * Drives a scan in four steps: ping, probe, count, ask. loop_scanner claims the scanner role by
 * storing its process id, copies the configured subnets into a local_network_scanner and hands it
 * to scan_subnets. There each run() pings a batch of addresses and lists the nodes to probe; their
 * replies yield the chief counts from which choose_candidate picks. ask_own_node turns the pick
 * into a request to this process's own node, and the scan ends once that is answered. The shared
 * variables carry the role between processes, so process id and chief are read again before the
 * node is asked.
 */
#include "membership/scanner.h"

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "membership/check_in.h"
#include "membership/dispatcher.h"
#include "membership/known_hosts.h"
#include "membership/peer_request.h"
#include "membership/relink.h"
#include "membership/shared_steps.h"
#include "node/applog.h"
#include "node/config.h"
#include "node/connection.h"
#include "node/local_host.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/server.h"
#include "node/startup.h"
#include "protocol/property_access.h"
#include "protocol/sockapi.h"
#include "protocol/sys_io.h"
#include "util/kiv_report.h"
#include "util/kiv_split.h"

namespace qbn {
namespace {

namespace p = prop;

// Timeout of the GHPR exchange with the found nodes; the ping sweep has its own,
// ping_wait_seconds.
constexpr int probe_wait_seconds = 2;
constexpr int pause_seconds = 15;
constexpr char pong[] = "SVARPONG";

// The probe of one found node: GHPR out, its chief counted from the reply.
class probe_callbacks {
 public:
  explicit probe_callbacks(ph::padj::server& s) : s_(s) {}
  bool cswsr_write_ghpr(sockapi::cswsr_host_entry& e, int&) {
    return c2s_svar<msg::none>(cmd::GHPR).write(e.fd);
  }
  // The properties are read from the socket before the lock is taken, so a slow peer does not hold
  // up writers of the shared variables. The port compared is the one stored now, not the one the
  // scan began with. A reply naming another chief port is still a successful exchange; it just
  // adds nothing to refs.
  bool cswsr_read_chief_reference(sockapi::cswsr_host_entry& e, chief_references& refs) {
    node_property_list list;
    const bool ok = list.read(e.fd);
    int chief_port;
    {
      reading<shared_variables> vars(s_);
      chief_port = vars->chief_port;
    }
    if (ok) count_chief_reference(refs, list, chief_port);
    return ok;
  }

 private:
  ph::padj::server& s_;
};

std::uint32_t parse_dotted(const std::string& t) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(t.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return 0;
  return (a << 24) | ((b & 255u) << 16) | ((c & 255u) << 8) | (d & 255u);
}

[[noreturn]] void end_scanner(std::unique_ptr<local_network_scanner>& lns) {
  node_log.log(LOG_NOTICE, "scanner: will end now");
  // exit_process does not return, so the caller's unique_ptr would never run its destructor. The
  // reset must also come while loop_scanner's known-hosts lock still exists, because the
  // generators were given a pointer to it.
  lns.reset();  // the generators write the known-hosts files
  exit_process();
}

// `which` tells the two check points apart: 1 is before the scan starts, 2 is inside the pass
// loop.
void log_not_valid(ph::padj::server& s, int which) {
  int stored;
  {
    reading<shared_variables> vars(s);
    stored = vars->scanner_pid;
  }
  node_log.log(LOG_NOTICE, "scanner process not valid anymore (%d,%d,%d), exit (%d).", stored,
               static_cast<int>(getpid()), static_cast<int>(getppid()), which);
}

void store_scanner_pid(ph::padj::server& s) {
  writing<shared_variables> vars(s);
  vars->scanner_pid = static_cast<std::int32_t>(getpid());
}

// The decision toward a candidate; true when the request was answered.
bool ask_own_node(ph::padj::server& s, const std::string& candidate, int chief_port) {
  std::string chief_host;
  int current_port = 0;
  bool chief;
  {
    // Copied out in one locked block so that host, port and role belong together, and so that the
    // lock is free while the own node handles the request.
    reading<shared_variables> vars(s);
    chief_host = text_of(vars->chief_host, sizeof vars->chief_host);
    current_port = vars->chief_port;
    chief = vars->is_chief != 0;
  }
  s2c_svar_rval reply;
  field<p::ret>(reply) = ret_unspecified;
  // A member is moved by RLNK, with check-out at the old chief; a chief gives up its network by
  // RSGN. In both branches true means only that a reply was read: its ret is not looked at.
  if (!chief) {
    if (send_rlnk(s, reply, s.host, s.port, chief_host, current_port, candidate, chief_port, true,
                  relink_dynamic, true)) {
      node_log.log(LOG_NOTICE, "trying %s:%d", candidate.c_str(), chief_port);
      node_log.log(LOG_NOTICE, "send_rlnk: done.");
      return true;
    }
    node_log.log(LOG_ERR, "send_rlnk: failed.");
    return false;
  }
  if (send_rsgn(s, reply, s.host, s.port, candidate, chief_port, relink_dynamic)) {
    node_log.log(LOG_NOTICE, "trying %s:%d", candidate.c_str(), chief_port);
    node_log.log(LOG_NOTICE, "send_rsgn: done.");
    return true;
  }
  node_log.log(LOG_NOTICE, "send_rsgn: failed.");
  return false;
}

}  // namespace

bool is_host_address(std::uint32_t a, int prefix) {
  // Also keeps the shift below in range, as a prefix of 0 would shift by 32. A prefix of 32 would
  // give an empty mask and reject the subnet's single address.
  if (prefix < 1 || prefix > 31) return true;
  const std::uint32_t host = (1u << (32 - prefix)) - 1u;
  return (a & host) != 0 && (a & host) != host;
}

void local_network_scanner::init(std::uint32_t own, int port, const std::string& home) {
  own_address = own;
  ping_port = port;
  home_dir = home;
}

// Needs init() and the subnet arrays filled first, since it reads home_dir, subnet_address and
// subnet_prefix.
void local_network_scanner::start_subnet_generators(std::uint32_t local_ip, generator_log* log,
                                                    known_hosts_lock* lock) {
  for (int i = 0; i < subnets; ++i) {
    // An address of 0 marks a subnet that is not configured. Its generator stays null, and run()
    // then returns false at once.
    if (subnet_address[i] == 0) continue;
    auto g = std::make_unique<ip_generator2>();
    g->init(subnet_address[i], subnet_prefix[i], local_ip, home_dir, i, log, lock);
    if (subnet_prefix[i] < 8) {
      node_log.log(LOG_WARNING,
                   "scanner: subnet %s/%d has no usable prefix, only its known hosts are asked.",
                   dotted(subnet_address[i]).c_str(), subnet_prefix[i]);
      // Replaces what init() set up with the known hosts alone, before the offsets are drawn.
      g->generators.clear();
      g->insert(g->known_hosts);
      g->reset();
    }
    g->draw_random_offsets();
    generators[i] = std::move(g);
  }
}

bool local_network_scanner::cswsr_write(sockapi::cswsr_host_entry& e, int&) {
  if (e.fd < 0) {
    kiv::report_line(LOG_ERR) << "local_network_scanner::cswsr_write: fd < 0";
    return false;
  }
  return c2s_svar<msg::none>(cmd::PING).write(e.fd);
}

bool local_network_scanner::cswsr_read(sockapi::cswsr_host_entry& e, int&) {
  if (e.fd < 0) {
    kiv::report_line(LOG_ERR) << "local_network_scanner::cswsr_read: fd < 0";
    return false;
  }
  // The answer may arrive in pieces; it must be whole within the sweep's wait.
  char got[8];
  std::size_t have = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(ping_wait_seconds);
  while (have < sizeof got) {
    pollfd pf{e.fd, POLLIN, 0};
    // The remaining time is worked out inside the retried call, so a signal that interrupts poll
    // does not lengthen the wait. A spent deadline gives 0, which is handled like a poll timeout.
    const int r = retry_eintr([&] {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      return left.count() <= 0 ? 0 : ::poll(&pf, 1, static_cast<int>(left.count()));
    });
    if (r <= 0) return false;
    // Asks only for the bytes still missing, so `have` cannot pass 8. End of stream before the
    // eighth byte counts as no answer.
    const ssize_t n = retry_eintr([&] { return ::read(e.fd, got + have, sizeof got - have); });
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
  }
  // Compares the size of `got`, not of `pong`, whose array also holds a terminating zero.
  return std::memcmp(got, pong, sizeof got) == 0;
}

bool local_network_scanner::run(int i, int count) {
  node_log.log(LOG_NOTICE, "local_network_scanner::run");
  if (subnet_address[i] == 0 || !generators[i]) return false;
  ip_generator2& g = *generators[i];
  bool more = true;
  std::vector<std::uint32_t> taken;
  sockapi::cswsr_communicator c;
  // `count` limits the addresses generated, not those pinged: skipped addresses use up the pass
  // too. A pass can therefore ping nothing and still return true.
  for (int k = 0; k < count; ++k) {
    const unsigned int a = g.gen();
    // 0 is the generator's sign that it has no further address; those taken so far are still
    // pinged.
    if (a == 0) {
      more = false;
      break;
    }
    if (a == own_address || !is_host_address(a, subnet_prefix[i])) continue;
    taken.push_back(a);
    c.insert(dotted(a), ping_port);
  }
  if (taken.empty()) return more;

  std::string list;
  for (const std::uint32_t a : taken) list += text_id_host(a) + ",";
  std::vector<std::string> lines;
  kiv::split_blocks(std::back_inserter(lines), 5, list, ",");
  for (const std::string& l : lines)
    node_log.log(LOG_NOTICE, "local_network_scanner::run: scanning %s", l.c_str());

  int unused = 0;
  c.timeout = {ping_wait_seconds, 0};
  c.write_callback =
      std::make_unique<sockapi::cswsr_callback_write_bound<local_network_scanner, int>>(
          this, &local_network_scanner::cswsr_write, &unused);
  c.read_callback =
      std::make_unique<sockapi::cswsr_callback_read_bound<local_network_scanner, int>>(
          this, &local_network_scanner::cswsr_read, &unused);
  c.run();
  c.out_tab(std::cout) << std::endl;

  for (const auto& e : c.entries) {
    if (e.status != cswsr_success) continue;
    const std::uint32_t a = parse_dotted(e.host);
    found.insert(a);
    // Marks the known host as having answered, in the set that belongs to this subnet's generator.
    if (a != 0 && g.known_hosts.contains(a)) g.known_hosts.found.insert(a);
  }
  // Rebuilt from `found`, which is not emptied between passes or subnets, so nodes found earlier
  // are probed again along with the new ones.
  probe_list.clear();
  for (const unsigned int a : found) {
    std::ostringstream t;
    t << (a >> 24) << "." << ((a >> 16) & 255u) << "." << ((a >> 8) & 255u) << "." << (a & 255u);
    probe_list.insert({t.str(), a, ping_port});
  }
  return more;
}

void count_chief_reference(chief_references& refs, const node_property_list& list,
                           int chief_port) {
  // Nodes whose chief uses another port are left out, because the candidate is later addressed by
  // name together with the scan's own chief port.
  if (field<p::chief_port>(list) != chief_port) return;
  const std::string& host = field<p::chief_host>(list);
  node_log.log(LOG_NOTICE, "chief reference found: %s:%d", host.c_str(), chief_port);
  ++refs[host];
}

std::string choose_candidate(chief_references refs, const std::string& own_host) {
  refs.erase(own_host);
  std::multimap<int, std::string> candidates;
  // Equal counts keep their insertion order, and refs runs in ascending name order, so the last
  // entry is the answer. With a:2, b:3, c:3 the multimap ends in (3,b), (3,c) and c is chosen.
  for (const auto& [name, n] : refs) candidates.emplace(n, name);
  return candidates.empty() ? std::string() : candidates.rbegin()->second;
}

void scan_subnets(ph::padj::server& s, local_network_scanner& lns, int chief_port,
                  const scanner_seams& seams) {
  probe_callbacks probes(s);
  for (int i = 0; i < local_network_scanner::subnets; ++i) {
    for (int pass = 0;; ++pass) {
      node_log.log(LOG_NOTICE, "local network scanner(%x:%d), pass %d", lns.own_address,
                   chief_port, pass);
      const bool more = lns.run(i, local_network_scanner::pass_size);
      node_log.log(LOG_NOTICE, "number of hosts found up to now: %d",
                   static_cast<int>(lns.probe_list.size()));

      // Counts start from nothing in each pass; since earlier nodes are probed again, keeping them
      // would count those nodes twice.
      chief_references refs;
      int unused = 0;
      sockapi::cswsr_communicator c;
      for (const lns_host_entry& e : lns.probe_list) c.insert(e.host, s.port);
      // Emptied here because run() can return before it refills the list; the next pass would
      // otherwise probe stale entries.
      lns.probe_list.clear();
      if (!c.entries.empty()) {
        c.timeout = {probe_wait_seconds, 0};
        c.write_callback =
            std::make_unique<sockapi::cswsr_callback_write_bound<probe_callbacks, int>>(
                &probes, &probe_callbacks::cswsr_write_ghpr, &unused);
        c.read_callback = std::make_unique<
            sockapi::cswsr_callback_read_bound<probe_callbacks, chief_references>>(
            &probes, &probe_callbacks::cswsr_read_chief_reference, &refs);
        c.run();
      }
      refs.erase(s.host);
      for (const auto& [name, n] : refs)
        node_log.log(LOG_NOTICE, "chief %s, connections: %d", name.c_str(), n);

      // Checked after the slow network work and just before the node is asked, so a scanner that
      // was replaced meanwhile does not relink it.
      if (!scanner_process_valid(s)) {
        log_not_valid(s, 2);
        return;
      }
      const std::string candidate = choose_candidate(refs, s.host);
      // An unanswered request does not end the scan; the loop goes on to the next pass or subnet.
      if (!candidate.empty() && ask_own_node(s, candidate, chief_port)) return;
      if (!more) break;
      seams.pause(pause_seconds);
    }
  }
}

bool scanner_process_valid(ph::padj::server& s) {
  reading<shared_variables> vars(s);
  return vars->scanner_pid == static_cast<std::int32_t>(getpid());
}

// Uses write() because logging and iostreams may not be called from a signal handler. It returns
// normally, so SIGTERM prints a line and does not end the process.
void scanner_signal_handler(int sig) {
  static const char head[] = "scanner caught ";
  (void)!::write(STDOUT_FILENO, head, sizeof head - 1);
  if (const char* d = sigdescr_np(sig)) (void)!::write(STDOUT_FILENO, d, std::strlen(d));
  (void)!::write(STDOUT_FILENO, "\n", 1);
}

void loop_scanner(ph::padj::server& s) {
  // The process began as the child of one connection and now outlives that request, so the
  // request's deadline must not strike during the scan.
  disarm_request_deadline();
  node_log.log(LOG_NOTICE, "LSCN: loop_scanner.");
  // Storing the id takes the role from any earlier scanner, which notices at its next
  // scanner_process_valid check.
  store_scanner_pid(s);
  struct sigaction a{};
  a.sa_handler = scanner_signal_handler;
  sigemptyset(&a.sa_mask);
  // With a handler installed, writing to a peer that has closed fails with an error instead of
  // killing the scanner.
  sigaction(SIGPIPE, &a, nullptr);
  sigaction(SIGTERM, &a, nullptr);
  record_process_state(s, ps_scanner, "scanner");
  node_log.log(LOG_DEBUG, "scanner running");
  int chief_port;
  {
    reading<shared_variables> vars(s);
    chief_port = vars->chief_port;
  }
  if (!scanner_process_valid(s)) {
    log_not_valid(s, 1);
    exit_process();
  }
  auto lns = std::make_unique<local_network_scanner>();
  lns->init(s.own_ip, chief_port, node_config.home_dir);
  {
    reading<shared_variables> vars(s);
    const subnet_type n[3] = {vars->subnet_a, vars->subnet_b, vars->subnet_c};
    for (int i = 0; i < 3; ++i) {
      lns->subnet_address[i] = n[i].address;
      lns->subnet_prefix[i] = n[i].prefix;
    }
  }
  node_log.log(LOG_NOTICE, "starting local network scanner for %x:%d", lns->own_address,
               chief_port);
  node_known_hosts_lock lock(s);
  lns->start_subnet_generators(get_local_ip(), &node_generator_log(), &lock);
  // The pause is passed in as a function, so scan_subnets itself never sleeps.
  const scanner_seams seams{[](int seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
  }};
  scan_subnets(s, *lns, chief_port, seams);
  end_scanner(lns);
}

void serve_lscn(ph::padj::server& s, int fd) {
  int mode;
  {
    reading<shared_variables> vars(s);
    mode = vars->network_mode;
  }
  if (mode != network_automatic) {
    node_log.log(LOG_ERR, "LSCN: network mode is not 'automatic'.");
    return;
  }
  // A member first asks its own node to take itself as chief. The outcome is not examined: 0 is
  // replied either way, and ask_own_node later reads the role afresh to choose between RLNK and
  // RSGN.
  if (!node_is_chief(s)) {
    std::string host;
    int port = 0;
    current_chief(s, host, port);
    c2s_svar_rlnk r(cmd::RLNK);
    field<p::chief_host_old>(r) = host;
    field<p::chief_port_old>(r) = port;
    field<p::chief_host_new>(r) = s.host;
    field<p::chief_port_new>(r) = s.port;
    field<p::with_check_out>(r) = 1;
    field<p::relink_reason>(r) = relink_client;
    field<p::enforce>(r) = 1;
    s2c_svar_rval reply;
    field<p::ret>(reply) = ret_unspecified;
    static const peer_texts texts = {"LSCN: rlnk: connect failed.", "LSCN: rlnk: select_write failed.",
                                     "LSCN: rlnk: write failed.", "LSCN: rlnk: select_read failed.",
                                     "LSCN: rlnk: read failed.", "LSCN: rlnk: done."};
    peer_request(s.host, s.port, peer_wait_seconds, r, &reply, &texts);
  }
  // Replied before scanning, as loop_scanner does not return and the client would otherwise wait
  // for the whole scan.
  reply_ret(fd, ret_ok);
  ::close(fd);
  loop_scanner(s);
}

// Unlike serve_lscn it does not change the chief first, so a node that is a member is still one
// when scanning begins.
void start_scanner(ph::padj::server& s) {
  store_scanner_pid(s);
  loop_scanner(s);
}

}  // namespace qbn
