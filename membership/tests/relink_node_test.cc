// Relink, resignation and process control on the real program over 127.0.0.1: a lone node
// that makes itself chief, hands its network to a member and back, and the commands that
// kill, stop and restart node processes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "membership/node_properties.h"
#include "membership/tests/svar_fixture.h"
#include "membership/tests/test_hosts_exchange.h"
#include "node/tests/node_process.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace relink_node_test {

namespace fs = std::filesystem;
namespace p = qbn::prop;
namespace msg = qbn::msg;
using node_test::node_process;

// Waited for in a node's log before the first request goes to it; args_of raises the log level so
// that the line appears.
const char* const ready = " parent server: accept...";
// In seconds; it also bounds the wait for the exit after TERM and the log waits around a restart.
constexpr int kReplySeconds = 20;  // bound on waiting for any reply

// A reply type holding just the named properties. query() derives the request from the same list,
// so what is asked for and what is parsed cannot drift apart.
template <typename... Ps>
using values = qbn::s2c_c_gvar<tpexp::make_list<Ps...>>;

// A failed connect comes back as the text "no connection" instead of reply bytes, so callers
// notice it when they parse the result.
std::string ask(int port, const std::string& request) {
  const int fd = node_test::connect_loopback(port);
  if (fd < 0) return "no connection";
  // The receive timeout applies to each blocking read, not to the reply as a whole.
  timeval t{kReplySeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  (void)!write(fd, request.data(), request.size());
  return membership_test::read_all(fd);
}

// A request frame sent whole; the reply parsed into `reply`.
template <typename Request, typename Reply>
bool exchange(int port, const Request& request, Reply& reply) {
  return membership_test::parse(ask(port, membership_test::bytes(request)), reply);
}

// The caller's reply type decides the request: its props list becomes the list of properties asked
// for.
template <typename Reply>
bool query(int port, Reply& reply) {
  return exchange(port, qbn::c2s_c_gvar<typename Reply::props>(), reply);
}

// Asks the node at `port` to relink from the old chief to the new one and returns the node's ret,
// or 1 if no reply could be parsed.
short rlnk(int port, const std::string& old_host, int old_port, const std::string& new_host,
           int new_port, int with_check_out, int reason, int enforce) {
  qbn::s2c_svar_rval reply;
  // Preset, so ret has a known value even if parsing does not store one.
  field<p::ret>(reply) = qbn::ret_unspecified;
  if (!exchange(port, membership_test::rlnk_request(old_host, old_port, new_host, new_port,
                                                    with_check_out, reason, enforce),
                reply))
    return 1;  // no reply at all
  return field<p::ret>(reply);
}

// Asks the node at `port` to resign in favour of the given new chief; the return value follows the
// same convention as rlnk().
short rsgn(int port, const std::string& new_host, int new_port, int reason) {
  qbn::c2s_svar<msg::rsgn_req> r(qbn::cmd::RSGN);
  field<p::chief_host_new>(r) = new_host;
  field<p::chief_port_new>(r) = new_port;
  field<p::relink_reason>(r) = static_cast<short>(reason);
  qbn::s2c_svar_rval reply;
  field<p::ret>(reply) = qbn::ret_unspecified;
  if (!exchange(port, r, reply)) return 1;
  return field<p::ret>(reply);
}

// The result of query() is ignored on purpose: after a failed exchange the preset -1 matches
// neither 0 nor 1, so becomes() simply tries again.
short is_chief(int port) {
  values<p::is_chief> v;
  field<p::is_chief>(v) = -1;
  query(port, v);
  return field<p::is_chief>(v);
}

std::vector<std::string> args_of(const node_process& n, const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = n.safe_args();
  args.insert(args.end(), {"-loglevel", "LOG_DEBUG"});
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Waits until the node answers is_chief with `want`; bounded.
bool becomes(int port, short want) {
  // 200 tries with 50 ms between them give about 10 seconds of sleeping, plus the time the queries
  // themselves take.
  for (int i = 0; i < 200; ++i) {
    if (is_chief(port) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The search resumes one character after the last match, so overlapping matches count too: "aa"
// occurs twice in "aaa". `what` must not be empty.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// Call this before the node starts, so the file is there when it loads its hosts. The name carries
// the user id and the node's port: uid 1000 and port 5000 give mrv4qbn.u1000.p5000.hosts.legacy.
void write_host_database_file(const node_process& n, const std::string& lines) {
  const std::string file = (n.dir() / ("mrv4qbn.u" + std::to_string(getuid()) + ".p" +
                                       std::to_string(n.port()) + ".hosts.legacy"))
                               .string();
  // The temporary stream is closed at the end of this statement, so the contents are on file
  // before the mode is changed and the node starts.
  std::ofstream(file) << lines;
  chmod(file.c_str(), 0600);
}

// The steps build on each other: A must first be chief before its resignations mean anything, and
// B must have joined A before the role can move between them.
TEST(RelinkNode, ChiefOfItselfThenHandOverAndBack) {
  node_process a("relink_a"), b("relink_b");
  // A host database with a stale entry, which making itself chief empties.
  write_host_database_file(a, "127.0.0.1 9 7f000001 old 0 1 10f0000 0\n");
  a.start(args_of(a));
  ASSERT_TRUE(a.wait_for(a.log(), ready)) << a.err_text();
  ASSERT_EQ(is_chief(a.port()), 0);

  // Run while A is still a member, since the same request gets a different answer once A is chief.
  EXPECT_EQ(rsgn(a.port(), "127.0.0.1", a.port(), 1), qbn::ret_not_chief) << "RSGN at a member";

  // Naming the node itself as the new chief is what turns it into one.
  ASSERT_EQ(rlnk(a.port(), "127.0.0.1", 1, "127.0.0.1", a.port(), 0, 1, 1), qbn::ret_ok)
      << a.log_text();
  EXPECT_TRUE(a.wait_for(a.log(), "RLNK(127.0.0.1:" + std::to_string(a.port()) +
                                      "): I'm chief now, init host database", 5));
  EXPECT_EQ(is_chief(a.port()), 1);
  values<p::hdb_host_info_list> hosts;
  ASSERT_TRUE(query(a.port(), hosts));
  // An ASSERT, because records[0] is read next. The seeded entry had port 9, so one record with
  // A's own port shows that the list was emptied and refilled.
  ASSERT_EQ(field<p::hdb_host_info_list>(hosts).records.size(), 1u)
      << "the old entry is gone, the node checked in";
  EXPECT_EQ(field<p::port>(field<p::hdb_host_info_list>(hosts).records[0]), a.port());

  // This resignation and the next two must be turned down, leaving A chief for the handovers
  // below.
  EXPECT_EQ(rsgn(a.port(), "127.0.0.1", a.port(), 1), qbn::ret_nothing_to_do);
  EXPECT_EQ(rsgn(a.port(), "127.0.0.1", node_test::free_port(), 1), qbn::ret_unspecified)
      << "toward a node that cannot be reached";

  // B: a lone node, neither chief nor a member of A's network.
  b.start(args_of(b));
  ASSERT_TRUE(b.wait_for(b.log(), ready)) << b.err_text();
  EXPECT_EQ(rsgn(a.port(), "127.0.0.1", b.port(), 1), qbn::ret_resign_conditions);

  // B joins A; then the network goes back and forth between them.
  ASSERT_EQ(rlnk(b.port(), "", 0, "127.0.0.1", a.port(), 0, 1, 1), qbn::ret_ok) << b.log_text();
  // `reason` is sent with the resignation; `enforce` is not sent but is the value expected in the
  // log line of the resigning node.
  struct handover {
    const char* name;
    node_process* from;
    node_process* to;
    int reason;
    int enforce;
  };
  // The order matters: each case starts with the chief the previous one left, A to B, B to A, then
  // A to B again. Reason 1 is expected to give enforce = 1, reasons 2 and 3 give 0.
  const handover cases[] = {{"admin", &a, &b, 1, 1}, {"dynamic", &b, &a, 2, 0},
                            {"client", &a, &b, 3, 0}};
  for (const auto& c : cases) {
    // Taken before the resignation because the log keeps earlier lines, such as B's from joining
    // A; the check below compares the growth, not the total.
    const std::size_t to_rlnk = occurrences(c.to->log_text(), "responder RLNK\n");
    EXPECT_EQ(rsgn(c.from->port(), "127.0.0.1", c.to->port(), c.reason), qbn::ret_ok)
        << c.name << "\n" << c.from->log_text();
    const std::string line = "send_rlnk_network(127.0.0.1:" + std::to_string(c.to->port()) +
                             "), with_check_out = 1, enforce = " + std::to_string(c.enforce) +
                             ", also_chief = 1";
    EXPECT_TRUE(c.from->wait_for(c.from->log(), line, 5)) << c.name;
    // Polled, since the roles may settle after the reply to RSGN. Both nodes must have switched
    // before the next case makes this new chief resign.
    EXPECT_TRUE(becomes(c.to->port(), 1)) << c.name;
    EXPECT_TRUE(becomes(c.from->port(), 0)) << c.name;
    // A list of only the new chief and this node: the new chief got one RLNK, no broadcast.
    EXPECT_EQ(occurrences(c.to->log_text(), "responder RLNK\n"), to_rlnk + 1) << c.name;
  }
}

// KILL has to refuse processes that are not the node's own and still end one of its services.
TEST(ProcessControl, KillOnlyTheNodesOwnProcesses) {
  node_process a("kill_a"), other("kill_other");
  a.start(args_of(a));
  other.start(args_of(other));
  ASSERT_TRUE(a.wait_for(a.log(), ready)) << a.err_text();
  ASSERT_TRUE(other.wait_for(other.log(), ready)) << other.err_text();

  // A service process of A stays while its client is connected.
  const int service = node_test::connect_loopback(a.port());
  ASSERT_GE(service, 0);
  // Just the 8-byte request head is sent and the socket stays open, which keeps the service
  // process alive to be found and killed.
  ASSERT_EQ(write(service, "SVARM4XP", 8), 8);
  std::int32_t service_pid = 0;
  // The service may not be listed at once, so the process list is polled until an entry in the
  // computational state appears; its key is the pid. Tries end after about 10 seconds of sleeping.
  for (int i = 0; i < 200 && service_pid == 0; ++i) {
    values<p::process_list> procs;
    if (query(a.port(), procs))
      for (const auto& e : field<p::process_list>(procs))
        if (e.value.state == qbn::ps_computational) service_pid = e.key;
    if (service_pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(service_pid, 0) << a.log_text();

  struct kill_case {
    const char* name;
    std::int32_t pid;
    short ret;
  };
  // The first pid is this test process itself: if the node did signal it, the whole test run would
  // end here.
  const kill_case cases[] = {
      {"not the node program", static_cast<std::int32_t>(getpid()), qbn::ret_system_call_failed},
      {"another node's parent", static_cast<std::int32_t>(other.pid()),
       qbn::ret_system_call_failed},
      {"a service of this node", service_pid, qbn::ret_ok},
  };
  for (const auto& c : cases) {
    qbn::c2s_svar<msg::kill_req> r(qbn::cmd::KILL);
    field<p::pid>(r) = c.pid;
    // 15 is SIGTERM.
    field<p::signum>(r) = 15;
    qbn::s2c_svar_rval reply;
    field<p::ret>(reply) = qbn::ret_unspecified;
    ASSERT_TRUE(exchange(a.port(), r, reply)) << c.name;
    EXPECT_EQ(field<p::ret>(reply), c.ret) << c.name << "\n" << a.log_text();
  }
  EXPECT_TRUE(node_test::process_alive(other.pid()));
  // Checked without waiting, so the service has to be gone by the time the KILL reply arrives.
  EXPECT_FALSE(node_test::process_alive(service_pid)) << "the killed service is gone";
  ::close(service);
}

TEST(ProcessControl, TermStopsTheNode) {
  node_process a("term_a");
  a.start(args_of(a));
  ASSERT_TRUE(a.wait_for(a.log(), ready)) << a.err_text();
  qbn::s2c_svar_rval reply;
  field<p::ret>(reply) = qbn::ret_unspecified;
  ASSERT_TRUE(exchange(a.port(), qbn::c2s_svar<msg::none>(qbn::cmd::TERM), reply));
  EXPECT_EQ(field<p::ret>(reply), qbn::ret_ok);
  // The reply comes first, then the process must end by itself with exit status 0.
  EXPECT_EQ(a.wait_exit(kReplySeconds), 0) << a.log_text();
}

// One setting is changed at run time and one host is seeded on file; both must be visible again
// after the node has re-executed itself.
TEST(ProcessControl, RestartKeepsSettingsAndHosts) {
  node_process a("restart_a");
  write_host_database_file(a, "127.0.0.1 9 7f000001 kept 0 1 10f0000 0\n");
  a.start(args_of(a));
  ASSERT_TRUE(a.wait_for(a.log(), ready)) << a.err_text();

  qbn::satt_request satt(qbn::cmd::SATT);
  // attr_flags marks which of the request's properties are to be changed, here the thread count
  // alone. The answer is the full property list, which confirms the new value.
  qbn::field<p::attr_flags>(satt) = qbn::satt_num_threads_comm;
  qbn::field<p::num_threads_comm>(satt) = 3;
  qbn::node_property_list after_satt;
  ASSERT_TRUE(exchange(a.port(), satt, after_satt)) << a.log_text();
  ASSERT_EQ(qbn::field<p::num_threads_comm>(after_satt), 3) << a.log_text();

  // The log position before the restart, so that the search for "execv " skips older text.
  const std::size_t before = a.log_text().size();
  qbn::s2c_svar_rval reply;
  field<p::ret>(reply) = qbn::ret_unspecified;
  ASSERT_TRUE(exchange(a.port(), qbn::c2s_svar<msg::none>(qbn::cmd::RSTT), reply));
  EXPECT_EQ(field<p::ret>(reply), qbn::ret_ok);
  ASSERT_TRUE(a.wait_for(a.log(), "execv ", kReplySeconds, before)) << a.log_text();
  // The first start already logged a ready line. Searching from the execv entry onward makes sure
  // the one found belongs to the restarted node.
  const std::size_t exec_at = a.log_text().find("execv ", before);
  ASSERT_TRUE(a.wait_for(a.log(), ready, kReplySeconds, exec_at)) << a.log_text();

  qbn::node_property_list props;
  ASSERT_TRUE(exchange(a.port(), qbn::c2s_svar<msg::none>(qbn::cmd::GHPR), props));
  EXPECT_EQ(qbn::field<p::num_threads_comm>(props), 3) << "the SATT change survives the restart";
  values<p::hdb_host_info_list> hosts;
  ASSERT_TRUE(query(a.port(), hosts));
  // Port 9 identifies the seeded entry; other hosts may be listed beside it.
  bool kept = false;
  for (const auto& h : field<p::hdb_host_info_list>(hosts).records)
    kept = kept || field<p::port>(h) == 9;
  EXPECT_TRUE(kept) << "the host database survives the restart";
}

// A restart asked for while the node's tmp_dir is full: the host-database file cannot be
// written, so the node answers "system call failed", stays up and keeps the old file whole.
// tmp_dir is a small tmpfs in the node's own mount namespace; the test sees it through
// /proc/<pid>/root.
TEST(ProcessControl, RestartOnAFullDiskKeepsTheHostDatabase) {
  node_process a("restart_full");
  const std::string full = (a.dir() / "full").string();
  fs::create_directory(full);
  const std::string mount = "mount -t tmpfs -o size=64k tmpfs " + full;
  // A trial run: the mount disappears with its short-lived namespace. Without the rights to do
  // this the test is skipped, not failed.
  if (std::system(("unshare -m --propagation private sh -c '" + mount + "' >/dev/null 2>&1")
                      .c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace of its own";
  const std::string name =
      "mrv4qbn.u" + std::to_string(getuid()) + ".p" + std::to_string(a.port()) + ".hosts.legacy";
  // The seed is written outside the mount point, because the tmpfs mounted later would hide
  // anything placed in `full` now. The launcher copies it in after mounting.
  const std::string seed = (a.dir() / "seed").string();
  {
    std::ofstream(seed) << "127.0.0.1 9 7f000001 kept 0 1 10f0000 0\n";
  }
  // The node's program and arguments follow the script, so sh sees them as $0 and $@. Using exec
  // keeps the process id, so a.pid() is the node itself and its /proc entry leads into the
  // namespace.
  a.set_launcher({"/usr/bin/unshare", "-m", "--propagation", "private", "--", "/bin/sh", "-c",
                  mount + " && cp " + seed + " " + full + "/" + name + " && chmod 600 " + full +
                      "/" + name + " && exec \"$0\" \"$@\""});
  a.start(args_of(a, {"-tmp_dir", full + "/"}));
  ASSERT_TRUE(a.wait_for(a.log(), ready)) << a.err_text() << a.log_text();

  // The leading slash is dropped because appending an absolute path would replace everything
  // before it: /tmp/x/full becomes /proc/<pid>/root/tmp/x/full.
  const fs::path inside = fs::path("/proc") / std::to_string(a.pid()) / "root" / full.substr(1);
  const std::string before = node_test::slurp(inside / name);
  ASSERT_NE(before.find(" kept "), std::string::npos) << before;
  {
    std::ofstream filler(inside / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // 64 blocks of 4096 bytes are 256 KiB, four times the size of the tmpfs, so the loop ends at
    // the first failed write with the disk full.
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {
    }
  }

  const std::size_t log_before = a.log_text().size();
  qbn::s2c_svar_rval reply;
  field<p::ret>(reply) = qbn::ret_unspecified;
  ASSERT_TRUE(exchange(a.port(), qbn::c2s_svar<msg::none>(qbn::cmd::RSTT), reply));
  EXPECT_EQ(field<p::ret>(reply), qbn::ret_system_call_failed);
  EXPECT_EQ(node_test::slurp(inside / name), before) << "the old file stays whole";
  EXPECT_TRUE(a.wait_for(a.log(), "couldn't write host database", kReplySeconds, log_before));
  // Searched from the position saved before the request, after the failure line has been seen.
  EXPECT_EQ(a.log_text().find("execv ", log_before), std::string::npos) << "no restart";
  values<p::hdb_host_info_list> hosts;
  // An answer here shows that the node is still serving, and the entry with port 9 that its host
  // list was not lost.
  ASSERT_TRUE(query(a.port(), hosts));
  bool kept = false;
  for (const auto& h : field<p::hdb_host_info_list>(hosts).records)
    kept = kept || field<p::port>(h) == 9;
  EXPECT_TRUE(kept);
}

}  // namespace
