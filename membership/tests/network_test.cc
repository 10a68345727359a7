// Nodes forming a network: a chief and a member, each on a test host of its own (network
// namespaces on one bridge, 198.18.0.0/24, one port for all), and the test talking to them
// from a third host with the node's own protocol code.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "membership/dispatcher.h"
#include "membership/node_properties.h"
#include "membership/tests/adds_request.h"
#include "membership/tests/test_hosts_exchange.h"
#include "node/connection.h"
#include "node/hash_id.h"
#include "node/local_host.h"
#include "node/peer_queries.h"
#include "node/tests/node_process.h"
#include "node/tests/test_network.h"
#include "protocol/catalogue.h"
#include "protocol/gvar_messages.h"
#include "protocol/info_lists.h"
#include "protocol/info_xml.h"
#include "protocol/job_lists.h"
#include "protocol/property_access.h"
#include "protocol/sockapi.h"

namespace network_test {

namespace fs = std::filesystem;
namespace p = qbn::prop;
using node_test::test_network;

constexpr double kWait = 60;       // seconds for a node to reach a state
constexpr double kReplyWait = 5;   // seconds for one reply
constexpr int chief = 0, member = 1, client = 2;

using membership_test::values;

template <typename Request, typename Reply>
bool exchange(int host, int port, const Request& request, Reply* reply) {
  return membership_test::exchange_with_host(host, port, kReplyWait, request, reply);
}

template <typename Reply>
bool query(int host, int port, Reply& reply) {
  return membership_test::query_host(host, port, kReplyWait, reply);
}

qbn::c2s_svar<qbn::msg::adds_req> adds(const std::string& host, int port, std::uint32_t id,
                                       std::uint32_t version) {
  return membership_test::adds_request("tester", host, port, id, version);
}

// A datagram to the chief's port, from `source` (an address of the calling thread's test host)
// when one is given.
bool send_datagram(int port, const std::string& bytes, const std::string& source = "") {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in from{}, a{};
  from.sin_family = a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(test_network::host_id(chief));
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool bound = source.empty() ||
                     (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) == 1 &&
                      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0);
  const bool ok = bound && ::sendto(fd, bytes.data(), bytes.size(), 0,
                                    reinterpret_cast<sockaddr*>(&a),
                                    sizeof a) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

// A connection to `port` of the chief from `source`, an address of the calling thread's test
// host; connecting and every wait on it last at most kReplyWait. -1 when it failed. A
// `receive_buffer` above 0 is the socket's receive buffer, set before the connect.
int connect_from(const std::string& source, int port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  const timeval limit{static_cast<time_t>(kReplyWait), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);  // bounds the connect too
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(test_network::host_id(chief));
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string uac2(std::uint32_t id_user, std::uint32_t id_host, short comm, short priv) {
  qbn::c2s_svar<qbn::msg::uac2> r(qbn::cmd::UAC2);
  field<p::id_user>(r) = id_user;
  field<p::id_host>(r) = id_host;
  field<p::num_threads_comm>(r) = comm;
  field<p::num_threads_priv>(r) = priv;
  qbn::udp_buffer<256> b;
  b.start();
  r.write(b);
  return std::string(reinterpret_cast<const char*>(b.data), static_cast<std::size_t>(b.fill));
}

std::vector<std::string> host_names(const qbn::hdb_host_info_list& l) {
  std::vector<std::string> names;
  for (const auto& r : l.records) names.push_back(field<p::host>(r));
  return names;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// A small adaptive project of user 0x1234.
qbn::c2s_svar<qbn::msg::sprj_req> sprj_request() {
  qbn::c2s_svar<qbn::msg::sprj_req> req(qbn::cmd::SPRJ);
  field<p::id_user>(req) = 0x1234;
  field<p::user>(req) = "tess";
  field<p::host>(req) = "desk";
  field<p::optimization_mode>(req) = qbn::opt_adaptive;
  field<p::m4x_project>(req) = "project";
  return req;
}

class Network : public testing::Test {
 protected:
  void SetUp() override {
    NODE_TEST_NEEDS_TEST_NETWORK();
    net_ = std::make_unique<test_network>(hosts_);
    ASSERT_TRUE(net_->ok()) << net_->error();
    port_ = node_test::free_port();
    start(chief_, chief);
    ASSERT_TRUE(chief_->wait_for(chief_->log(), "udp-server ready for action", kWait))
        << chief_->log_text();
    start(member_, member);
    ASSERT_TRUE(member_->wait_for(member_->log(), "check_in: success", kWait))
        << member_->log_text();
    on_client_ = std::make_unique<node_test::on_test_host>(*net_, client);
    ASSERT_TRUE(on_client_->ok());
  }

  void start(std::unique_ptr<node_test::node_process>& n, int host,
             const std::vector<std::string>& more = {}) {
    // Beside the test program: a host's own /tmp would hide a directory below /tmp.
    n = std::make_unique<node_test::node_process>(
        "network_test", fs::read_symlink("/proc/self/exe").parent_path());
    n->set_port(port_);
    n->set_launcher(net_->launcher(host));
    const std::string port = std::to_string(port_);
    std::vector<std::string> args = {"-process_mode", "foreground", "-host",
                                     test_network::address(host), "-network_mode", "explicit",
                                     "-port", port, "-chief_host", test_network::address(chief),
                                     "-chief_port", port, "-tmp_dir", n->dir().string() + "/",
                                     "-logfile", n->log().string(), "-subnet_a", subnet_};
    args.insert(args.end(), more.begin(), more.end());
    n->start(args);
  }

  // Whether the chief's known hosts hold test host i; asked a few times, as the chief notes
  // a member after its reply.
  bool chief_knows(int i) {
    for (int tries = 0; tries < 100; ++tries) {
      values<p::known_hosts> known;
      if (query(chief, port_, known)) {
        const auto& ids = field<p::known_hosts>(known);
        if (std::find(ids.begin(), ids.end(), test_network::host_id(i)) != ids.end()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  fs::path known_hosts_file(const node_test::node_process& n) const {
    return n.dir() / ".mirevo" / "known_hosts.0";
  }

  // The network first, so that it goes last: every process left on its hosts goes with it.
  std::unique_ptr<test_network> net_;
  std::unique_ptr<node_test::node_process> chief_, member_;
  std::unique_ptr<node_test::on_test_host> on_client_;
  int port_ = 0;
  int hosts_ = 3;
  std::string subnet_ = "198.18.0.0/24";

  void TearDown() override {
    on_client_.reset();
    member_.reset();
    chief_.reset();
    net_.reset();
  }
};

TEST_F(Network, ChiefAndMemberCheckIn) {
  values<p::chief_host, p::chief_port, p::is_chief> c, m;
  ASSERT_TRUE(query(chief, port_, c));
  EXPECT_EQ(field<p::chief_host>(c), test_network::address(chief));
  EXPECT_EQ(field<p::is_chief>(c), 1) << "a node that checks in at itself is the chief";
  ASSERT_TRUE(query(member, port_, m));
  EXPECT_EQ(field<p::chief_host>(m), test_network::address(chief));
  EXPECT_EQ(field<p::is_chief>(m), 0);

  values<p::hdb_host_info_list> hosts;
  ASSERT_TRUE(query(chief, port_, hosts));
  ASSERT_EQ(field<p::hdb_host_info_list>(hosts).records.size(), 2u);
  for (int h : {chief, member}) {
    const auto& r = field<p::hdb_host_info_list>(hosts).records[static_cast<std::size_t>(h)];
    EXPECT_EQ(field<p::host>(r), test_network::address(h));
    EXPECT_EQ(field<p::port>(r), port_);
    EXPECT_EQ(field<p::id_host>(r), test_network::host_id(h));
    EXPECT_EQ(field<p::version>(r), qbn::node_version);
  }

  values<p::process_list> procs;
  ASSERT_TRUE(query(chief, port_, procs));
  int updaters = 0;
  for (const auto& e : field<p::process_list>(procs))
    updaters += e.value.state == qbn::ps_updater_udp;
  EXPECT_EQ(updaters, 1) << "one process of the chief is its UDP updater";

  // The chief appends the member to its known hosts after its reply.
  EXPECT_TRUE(chief_knows(member)) << "the member is a known host of the chief";

  values<p::resources> res;
  ASSERT_TRUE(query(member, port_, res));
  const std::string user = qbn::get_user_name();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(field<p::resources>(res).priv_users[i],
              qbn::hash_id(user, test_network::address(member), static_cast<std::uint32_t>(i)))
        << "privileged user " << i;
}

TEST_F(Network, AddsOfOtherNodes) {
  const std::uint32_t id = test_network::host_id(client);
  struct adds_case {
    const char* name;
    std::string host;
    std::uint32_t version;
    short ret;
    std::vector<std::string> present, absent;
  };
  const adds_case cases[] = {
      {"same major version", "third", 0x01000005u, 0, {"third"}, {}},
      {"other major version", "third", 0x020A0000u, -10, {}, {"third"}},
      {"back again", "third", qbn::node_version, 0, {"third"}, {}},
      {"renamed: same address and port", "renamed", qbn::node_version, 0, {"renamed"}, {"third"}},
  };
  for (const auto& c : cases) {
    values<p::ret, p::is_chief, p::chief_host> reply;
    field<p::ret>(reply) = qbn::ret_unspecified;
    ASSERT_TRUE(exchange(chief, port_, adds(c.host, port_, id, c.version), &reply)) << c.name;
    EXPECT_EQ(field<p::ret>(reply), c.ret) << c.name;
    EXPECT_EQ(field<p::is_chief>(reply), 0) << c.name;
    EXPECT_EQ(field<p::chief_host>(reply), test_network::address(chief)) << c.name;
    values<p::hdb_host_info_list> hosts;
    ASSERT_TRUE(query(chief, port_, hosts)) << c.name;
    const auto names = host_names(field<p::hdb_host_info_list>(hosts));
    for (const auto& n : c.present) EXPECT_TRUE(has(names, n)) << c.name << ": " << n;
    for (const auto& n : c.absent) EXPECT_FALSE(has(names, n)) << c.name << ": " << n;
    EXPECT_TRUE(has(names, test_network::address(member))) << c.name;
  }
  values<p::ret, p::is_chief, p::chief_host> refused;
  ASSERT_TRUE(exchange(member, port_, adds("x", port_, id, qbn::node_version), &refused));
  EXPECT_EQ(field<p::ret>(refused), qbn::ret_not_chief) << "a member takes no check-in";
}

TEST_F(Network, ThreadUseReportsCountFromTheHostTheyName) {
  const std::uint32_t member_id = test_network::host_id(member);
  {
    node_test::on_test_host on_member(*net_, member);
    ASSERT_TRUE(on_member.ok());
    ASSERT_TRUE(send_datagram(port_, uac2(77, member_id, 3, 1)));
  }
  ASSERT_TRUE(send_datagram(port_, uac2(78, member_id, 5, 5))) << "a claim from another host";
  ASSERT_TRUE(send_datagram(port_, uac2(79, member_id, 1, 1).substr(0, 12)));
  ASSERT_TRUE(chief_->wait_for(chief_->log(), "couldn't read uac2 from buffer", kWait));
  ASSERT_TRUE(chief_->wait_for(chief_->log(),
                               "UAC2 from 198.18.0.3 reports host 198.18.0.2: dropped.", kWait));
  values<p::user_host_database> table;
  ASSERT_TRUE(query(chief, port_, table));
  const auto& t = field<p::user_host_database>(table);
  const auto stored = t.find({77, member_id});
  ASSERT_NE(stored, t.end());
  EXPECT_EQ(stored->second.num_threads_comm_reserved, 3);
  EXPECT_EQ(stored->second.num_threads_priv_reserved, 1);
  EXPECT_EQ(t.count({78, member_id}), 0u);
  EXPECT_EQ(t.count({79, member_id}), 0u);
}

// Reads news messages until one satisfies `want`; false after `limit` messages or a failed
// read.
template <typename Want>
bool read_news_until(int fd, int limit, Want want) {
  for (int i = 0; i < limit; ++i) {
    sockapi::connection c;
    c.fd = fd;
    c.timeout = kReplyWait;
    qbn::s2c_c_gvar<qbn::msg::news> m;
    if (sockapi::select_read(c) <= 0 || !m.read(fd)) return false;
    if (want(m)) return true;
  }
  return false;
}

int open_news(int host, int port) {
  sockapi::connection c;
  c.timeout = kReplyWait;
  if (sockapi::connect_to(c, test_network::address(host), port) != 0) return -1;
  qbn::c2s_svar<qbn::msg::lgnt_req> r(qbn::cmd::LGNT);
  field<p::id_user>(r) = 77;
  field<p::host>(r) = test_network::address(member);
  field<p::port>(r) = port;
  if (sockapi::select_write(c) <= 0 || !r.write(c.fd)) {
    ::close(c.fd);
    return -1;
  }
  return c.fd;
}

TEST_F(Network, NewsStream) {
  const int fd = open_news(chief, port_);
  ASSERT_GE(fd, 0);
  qbn::s2c_c_gvar<qbn::msg::news> first;
  EXPECT_TRUE(read_news_until(fd, 1, [&](const auto& m) {
    first = m;
    return true;
  })) << "the first message comes at once";
  values<p::hdb_host_info_list> hosts;
  ASSERT_TRUE(query(chief, port_, hosts));
  ASSERT_EQ(field<p::hdb_host_info_list>(hosts).records.size(), 2u);
  const auto& c = field<p::hdb_host_info_list>(hosts).records[chief];
  const auto& m = field<p::hdb_host_info_list>(hosts).records[member];
  EXPECT_EQ(field<p::ret>(first), 0);
  EXPECT_EQ(field<p::num_hosts>(first), 2) << "chief and member";
  EXPECT_EQ(field<p::num_threads_comm_total>(first),
            field<p::num_threads_comm>(c) + field<p::num_threads_comm>(m))
      << "their community threads";
  EXPECT_EQ(field<p::num_threads_priv>(first), field<p::num_threads_priv>(m))
      << "the member's privileged threads";
  EXPECT_EQ(field<p::structure_modified>(first), 0);
  values<p::ret, p::is_chief, p::chief_host> reply;
  ASSERT_TRUE(exchange(chief, port_, adds("third", port_, test_network::host_id(client),
                                          qbn::node_version),
                       &reply));
  EXPECT_TRUE(read_news_until(fd, 5, [](const auto& m) {
    return field<p::num_hosts>(m) == 3 && field<p::structure_modified>(m) == 1;
  })) << "a new host: one more, structure modified";
  ::close(fd);

  const int at_member = open_news(member, port_);
  ASSERT_GE(at_member, 0);
  qbn::s2c_c_gvar<qbn::msg::news> last;
  ASSERT_TRUE(read_news_until(at_member, 1, [&](const auto& m) {
    last = m;
    return true;
  }));
  EXPECT_EQ(field<p::ret>(last), qbn::ret_not_chief);
  EXPECT_EQ(field<p::num_hosts>(last), 0);
  EXPECT_FALSE(read_news_until(at_member, 1, [](const auto&) { return true; }))
      << "then the stream closes";
  ::close(at_member);
}

TEST_F(Network, StartUpSeedsTheKnownHostsInAutomaticMode) {
  std::unique_ptr<node_test::node_process> third;
  start(third, client, {"-network_mode", "automatic", "-known_hosts", "198.18.0.7,,198.18.0.9"});
  ASSERT_TRUE(third->wait_for(third->log(), "check_in: success", kWait)) << third->log_text();
  // The node's scanner may add the hosts it finds meanwhile; the seeds are there.
  const std::string known = "\n" + node_test::slurp(known_hosts_file(*third));
  EXPECT_NE(known.find("\nc6120007\n"), std::string::npos) << known;
  EXPECT_NE(known.find("\nc6120009\n"), std::string::npos) << known;
}

TEST_F(Network, MemberChecksOutWhenStopped) {
  EXPECT_EQ(node_test::slurp(known_hosts_file(*member_)), "");
  // "check_in: success" is the check-in child's; the member's parent takes SIGTERM as a stop
  // once it serves, its handlers set (before that the signal ends it as it ends any process).
  values<p::hdb_host_info_list> hosts;
  bool serves = false;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(int(kWait));
       !serves && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(serves ? 0 : 100)))
    serves = query(member, port_, hosts);
  ASSERT_TRUE(serves) << member_->log_text();
  member_->signal(SIGTERM);
  EXPECT_EQ(member_->wait_exit(kWait), 0) << member_->out_text();
  EXPECT_TRUE(member_->wait_for(member_->log(), "check_out: done.", 1)) << member_->log_text();
  EXPECT_EQ(node_test::slurp(known_hosts_file(*member_)), "c6120001\n");
  ASSERT_TRUE(query(chief, port_, hosts));
  EXPECT_EQ(host_names(field<p::hdb_host_info_list>(hosts)),
            std::vector<std::string>{test_network::address(chief)});
}

// The network's subnet holds chief, member and client (198.18.0.1 to .3); a fourth test host,
// 198.18.0.4, is outside it.
class Trust : public Network {
 protected:
  Trust() {
    hosts_ = 4;
    subnet_ = "198.18.0.0/30";
  }
  static constexpr int outsider = 3;

  // UHDB of the entry (host, port) as sent from the calling thread's test host.
  short uhdb(const std::string& host) {
    qbn::c2s_svar<qbn::msg::uhdb_req> r(qbn::cmd::UHDB);
    field<p::host>(r) = host;
    field<p::port>(r) = port_;
    field<p::num_threads_priv>(r) = 1;
    field<p::num_threads_comm>(r) = 1;
    values<p::ret> reply;
    field<p::ret>(reply) = 1;  // neither an answer nor a refusal
    if (!exchange(chief, port_, r, &reply)) return 1;
    return field<p::ret>(reply);
  }

  bool in_host_db(const std::string& name) {
    values<p::hdb_host_info_list> hosts;
    return query(chief, port_, hosts) && has(host_names(field<p::hdb_host_info_list>(hosts)), name);
  }

  // GUID of `user` on host "h" as sent from the calling thread's test host (from its address
  // `source` when one is given): the id answered, 0 without an answer.
  std::uint32_t guid(const std::string& user, const std::string& source = "") {
    qbn::c2s_svar<qbn::msg::guid_req> r(qbn::cmd::GUID);
    field<p::user>(r) = user;
    field<p::host>(r) = 'h';
    field<p::color_fade>(r) = 0;
    qbn::s2c_c_gvar<qbn::msg::guid_rep> reply;
    if (source.empty()) {
      if (!exchange(chief, port_, r, &reply)) return 0;
    } else {
      const int fd = connect_from(source, port_);
      if (fd < 0) return 0;
      const bool ok = r.write(fd) && reply.read(fd);
      ::close(fd);
      if (!ok) return 0;
    }
    return field<p::id_user>(reply);
  }

  // How often the chief's log holds `text`.
  std::size_t count_in_log(const std::string& text) const {
    const std::string log = chief_->log_text();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // Strangers: the addresses 198.18.0.100 and on, all on the outside host.
  static constexpr int kFirstStranger = 100;
  static std::string stranger(int i) { return "198.18.0." + std::to_string(kFirstStranger + i); }
  void add_strangers(int n) {
    ASSERT_EQ(net_->run(outsider, "PATH=/usr/sbin:/sbin:$PATH; for i in $(seq " +
                                      std::to_string(kFirstStranger) + " " +
                                      std::to_string(kFirstStranger + n - 1) +
                                      "); do ip addr add 198.18.0.$i/32 dev eth0 || exit 1; done"),
              0);
  }

  // One round of what a sender may send the chief from `source`, an address of the calling
  // thread's test host, `pause_ms` apart: PING, TERM, an ADDS naming another host, GVAR, a GET
  // of terminate.xml and a POST (with an Origin naming the chief when `forged_origin`), a
  // connection closed at once, each on a connection of its own read to its end; then a
  // datagram that is no UAC2.
  void send_round(const std::string& source, bool forged_origin, int pause_ms) {
    const std::string me = test_network::address(chief), port = std::to_string(port_);
    const std::string head = " HTTP/1.1\r\nHost: " + me + ":" + port + "\r\n" +
                             (forged_origin ? "Origin: http://" + me + ":" + port + "\r\n" : "");
    const auto text = [](const std::string& t) {
      return [t](int fd) {
        return ::write(fd, t.data(), t.size()) == static_cast<ssize_t>(t.size());
      };
    };
    const std::function<bool(int)> requests[] = {
        [](int fd) { return qbn::c2s_svar<qbn::msg::none>(qbn::cmd::PING).write(fd); },
        [](int fd) { return qbn::c2s_svar<qbn::msg::none>(qbn::cmd::TERM).write(fd); },
        [&](int fd) {
          return adds("third", port_, test_network::host_id(member), qbn::node_version).write(fd);
        },
        [](int fd) { return qbn::c2s_c_gvar<tpexp::make_list<p::version>>().write(fd); },
        text("GET /terminate.xml?host=" + me + "&port=" + port + head + "\r\n"),
        text("POST /send_page_to_kiv.xml" + head + "Content-Length: 3\r\n\r\nabc"),
        [](int) { return true; },
    };
    for (const auto& request : requests) {
      ASSERT_NO_FATAL_FAILURE(send_from(source, request));
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    EXPECT_TRUE(send_datagram(port_, "HELLO, NODE.", source)) << source;
  }

  // One connection from `source` with what `request` writes, read to its end.
  void send_from(const std::string& source, const std::function<bool(int)>& request) {
    const int fd = connect_from(source, port_);
    ASSERT_GE(fd, 0) << source;
    EXPECT_TRUE(request(fd)) << source;
    ::shutdown(fd, SHUT_WR);
    char buf[4096];
    for (int reads = 0; reads < 64 && ::read(fd, buf, sizeof buf) > 0; ++reads) {
    }
    ::close(fd);
  }

  // The lines of the chief's log.
  std::size_t log_lines() const {
    const std::string log = chief_->log_text();
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  // The ids of the chief's user database, in its order.
  std::vector<std::uint32_t> user_ids() {
    values<p::user_database> udb;
    if (!query(chief, port_, udb)) return {0};
    const qbn::user_database& t = field<p::user_database>(udb);
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < t.count; ++i) ids.push_back(t.places[i].key.id_user);
    return ids;
  }
};

TEST_F(Trust, CheckInsThatDoNotCount) {
  struct refused_case {
    const char* name;
    int from;
    std::string host;
    std::uint32_t id;
  };
  const refused_case cases[] = {
      {"a host outside the subnet names itself", outsider, "outside",
       test_network::host_id(outsider)},
      {"a host inside names a third address", client, "third", test_network::host_id(outsider)},
  };
  for (const auto& c : cases) {
    node_test::on_test_host on(*net_, c.from);
    ASSERT_TRUE(on.ok()) << c.name;
    values<p::ret, p::is_chief, p::chief_host> reply;
    field<p::ret>(reply) = qbn::ret_ok;
    ASSERT_TRUE(exchange(chief, port_, adds(c.host, port_, c.id, qbn::node_version), &reply))
        << c.name;
    EXPECT_EQ(field<p::ret>(reply), qbn::ret_unspecified) << c.name;
    EXPECT_EQ(field<p::is_chief>(reply), 0) << c.name;
    EXPECT_FALSE(in_host_db(c.host)) << c.name;
    EXPECT_EQ(uhdb(c.host), qbn::ret_unspecified) << c.name << ": still a stranger";
    const std::string line = "ADDS(" + c.host + ":" + std::to_string(port_) +
                             "): refused, sender " + test_network::address(c.from);
    EXPECT_TRUE(chief_->wait_for(chief_->log(), line, kWait)) << c.name;
  }
}

TEST_F(Trust, CheckOutEndsTheTrust) {
  const std::string me = test_network::address(client);
  EXPECT_EQ(uhdb(me), qbn::ret_unspecified) << "before the check-in";
  values<p::ret, p::is_chief, p::chief_host> reply;
  ASSERT_TRUE(exchange(chief, port_, adds(me, port_, test_network::host_id(client),
                                          qbn::node_version),
                       &reply));
  ASSERT_EQ(field<p::ret>(reply), qbn::ret_ok);
  EXPECT_EQ(uhdb(me), qbn::ret_ok) << "a member inside the subnet";
  // Known to the chief as well, so that the check-out below is tested against it.
  ASSERT_TRUE(chief_knows(client)) << chief_->log_text();
  qbn::c2s_svar<qbn::msg::rems_req> rems(qbn::cmd::REMS);
  field<p::host>(rems) = me;
  field<p::port>(rems) = port_;
  values<p::hdb_host_info_list> left;
  ASSERT_TRUE(exchange(chief, port_, rems, &left));
  EXPECT_FALSE(in_host_db(me));
  EXPECT_EQ(uhdb(me), qbn::ret_unspecified) << "a known host is no member";
}

// More strangers than the user database holds: each gets its id, none is entered, and the
// sender is named once a minute; a user from inside the subnet is entered afterwards.
TEST_F(Trust, UsersFromOutsideAreNotEntered) {
  const std::vector<std::uint32_t> before = user_ids();
  const std::string line = "): not entered, sender 198.18.0.4: outside the node's network.";
  const auto start = std::chrono::steady_clock::now();
  {
    node_test::on_test_host on(*net_, outsider);
    ASSERT_TRUE(on.ok());
    for (int i = 0; i < 300; ++i) {
      const std::string user = "stranger" + std::to_string(i);
      std::uint32_t id = 0, color = 0;
      make_user_id_and_color(user, "h", 0, id, color);
      ASSERT_EQ(guid(user), id) << user;
    }
  }
  const double minutes =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;
  EXPECT_EQ(user_ids(), before);
  ASSERT_TRUE(chief_->wait_for(chief_->log(), "GUID(stranger0@h" + line, kWait));
  const std::string log = chief_->log_text();
  std::size_t lines = 0;
  for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
  EXPECT_LE(lines, 1 + static_cast<std::size_t>(minutes)) << "one line per sender a minute";

  std::uint32_t id = 0, color = 0;
  make_user_id_and_color("insider", "h", 0, id, color);
  ASSERT_EQ(guid("insider"), id);
  const std::vector<std::uint32_t> after = user_ids();
  EXPECT_TRUE(std::find(after.begin(), after.end(), id) != after.end());
  EXPECT_EQ(after.size(), before.size() + 1);
}

// Forty strangers, each with an address of its own on the outside host, sending in turn:
// paced and in a burst, the chief names at most one line per sender and a few more, and
// enters none of them.
TEST_F(Trust, ManyStrangersDoNotFloodTheLog) {
  constexpr int kStrangers = 40, kRounds = 10;
  ASSERT_NO_FATAL_FAILURE(add_strangers(kStrangers));
  const std::vector<std::uint32_t> before = user_ids();
  const std::string line = "): not entered, sender 198.18.0.";
  const struct {
    const char* name;
    int pause_ms;  // between two requests
  } phases[] = {{"paced", 30}, {"in a burst", 0}};
  node_test::on_test_host on(*net_, outsider);
  ASSERT_TRUE(on.ok());
  for (const auto& phase : phases) {
    const std::size_t lines_before = count_in_log(line);
    for (int r = 0; r < kRounds; ++r)
      for (int i = 0; i < kStrangers; ++i) {
        const std::string user = "stranger" + std::to_string(i);
        std::uint32_t id = 0, color = 0;
        make_user_id_and_color(user, "h", 0, id, color);
        ASSERT_EQ(guid(user, stranger(i)), id)
            << phase.name << ": " << user;
        std::this_thread::sleep_for(std::chrono::milliseconds(phase.pause_ms));
      }
    EXPECT_LE(count_in_log(line) - lines_before, static_cast<std::size_t>(kStrangers + 2))
        << phase.name << "\n" << chief_->log_text();
  }
  EXPECT_GE(count_in_log(line), 1u) << "a stranger is named";
  EXPECT_EQ(user_ids(), before);
}

// Whatever forty strangers send, paced and in a burst (control commands, check-ins, value
// queries, web actions with a forged Origin, connections that close at once, datagrams), the
// chief's log holds at most one connection's and one datagram's lines per stranger, and a few
// lines a minute more. A sender inside the network keeps every line it caused before.
TEST_F(Trust, StrangersCannotFillTheLogWithAnyRequest) {
  constexpr int kStrangers = 40, kRounds = 2;
  // A connection writes four lines at most (its sender, "SVAR", the word, the refusal), a
  // datagram two.
  constexpr std::size_t kLinesPerStranger = 6, kLinesPerMinute = 30;
  ASSERT_NO_FATAL_FAILURE(add_strangers(kStrangers));
  const struct {
    const char* name;
    int pause_ms;
  } phases[] = {{"paced", 30}, {"in a burst", 0}};
  {
    node_test::on_test_host on(*net_, outsider);
    ASSERT_TRUE(on.ok());
    for (const auto& phase : phases) {
      const std::size_t before = log_lines();
      const auto start = std::chrono::steady_clock::now();
      for (int r = 0; r < kRounds; ++r)
        for (int i = 0; i < kStrangers; ++i) send_round(stranger(i), true, phase.pause_ms);
      std::this_thread::sleep_for(std::chrono::seconds(1));  // the last datagrams
      const double minutes =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;
      EXPECT_LE(log_lines() - before, kStrangers * kLinesPerStranger +
                                      kLinesPerMinute * static_cast<std::size_t>(minutes + 1))
          << phase.name << "\n" << chief_->log_text();
    }
  }
  ASSERT_TRUE(node_test::process_alive(chief_->pid())) << "the chief keeps running";
  bool named = false;
  for (int i = 0; i < kStrangers && !named; ++i)
    named = count_in_log("connection from " + stranger(i) + " (outside the node's network") > 0;
  EXPECT_TRUE(named) << "a stranger is named\n" << chief_->log_text();

  // From inside the network, every request has its lines, as many as it sent.
  constexpr int kInsideRounds = 3;
  const std::string me = test_network::address(client);
  const std::string expected[] = {
      " responder PING\n",
      "TERM: refused, sender " + me + " is not a trusted host.",
      "ADDS(third:" + std::to_string(port_) + "): refused, sender " + me +
          ": id_host names another host.",
      " responder GVAR version\n",
      "POST  / send_page_to_kiv.xml",
      "read_magic failed: peer closed the connection",
      "received UDP message.",
      "bad magic, expected 'SVAR', got ",
  };
  std::vector<std::size_t> before;
  for (const std::string& t : expected) before.push_back(count_in_log(t));
  for (int r = 0; r < kInsideRounds; ++r) send_round(me, false, 0);
  ASSERT_TRUE(chief_->wait_for(chief_->log(), "received UDP message.", kWait));
  for (int tries = 0; tries < 50 && count_in_log("bad magic, expected 'SVAR', got ") <
                                        before.back() + kInsideRounds;
       ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (std::size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(count_in_log(expected[i]) - before[i], static_cast<std::size_t>(kInsideRounds))
        << expected[i] << "\n" << chief_->log_text();
}

// Forty strangers each asking, within a minute, for 128 ids the node does not answer: each
// request has one line for its ids, a named connection a few lines, so the log grows by about
// ten connections' lines. From inside the network the same request writes all its lines.
TEST_F(Trust, StrangersQueriesOfUnknownIdsWriteAFewLinesInAll) {
  constexpr int kStrangers = 40, kIds = 128;
  constexpr std::size_t kMostLines = 150;
  ASSERT_NO_FATAL_FAILURE(add_strangers(kStrangers));
  const auto le32 = [](std::uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); };
  std::string qvar = "QVAR" + le32(1) + le32(0x4d2) + "GVAR" + le32(1) + le32(kIds);
  for (int id = 1; id <= kIds; ++id) qvar += le32(static_cast<std::uint32_t>(id));
  const auto ask = [&](int fd) {
    return ::write(fd, qvar.data(), qvar.size()) == static_cast<ssize_t>(qvar.size());
  };
  const std::string ids_line = "QVAR: invalid request: prid = 1,2,3,4,5,6,7,8,9,10,11,12,13,14,"
                               "15,16,... (128 ids)\n";
  const std::size_t before = log_lines();
  {
    node_test::on_test_host on(*net_, outsider);
    ASSERT_TRUE(on.ok());
    for (int i = 0; i < kStrangers; ++i) ASSERT_NO_FATAL_FAILURE(send_from(stranger(i), ask));
  }
  ASSERT_TRUE(chief_->wait_for(chief_->log(), ids_line, kWait)) << chief_->log_text();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the last connections' lines
  EXPECT_LE(log_lines() - before, kMostLines) << chief_->log_text();

  const std::string me = test_network::address(client);
  const std::size_t ids_lines = count_in_log(ids_line), done = count_in_log(" responder QVAR done");
  ASSERT_NO_FATAL_FAILURE(send_from(me, ask));
  for (int tries = 0; tries < 50 && count_in_log(" responder QVAR done") == done; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(count_in_log(ids_line), ids_lines + 1) << chief_->log_text();
  EXPECT_EQ(count_in_log(" responder QVAR done"), done + 1) << chief_->log_text();
}

// A stranger named for its first connection of a minute (a PING) is still named once for each
// kind of refusal that minute, on whatever connection it comes: a control command, a check-in,
// a web action with a forged Origin, a project service. A second round adds no line.
TEST_F(Trust, AStrangerNamedForAPingIsNamedForEachRefusal) {
  const std::string port = std::to_string(port_);
  const std::string stranger = test_network::address(outsider);
  const auto project = [](int fd) {
    return qbn::c2s_svar<qbn::msg::none>(qbn::cmd::M4XP).write(fd) && sprj_request().write(fd);
  };
  // Each once: the connection's name, its PING, and one line for each kind of refusal (the
  // project service's names the word refused).
  const std::string expected[] = {
      "connection from " + stranger + " (outside the node's network",
      " responder PING\n",
      "TERM: refused, sender " + stranger + " is not a trusted host.",
      "ADDS(third:" + port + "): refused, sender " + stranger + ": ",
      "terminate.xml refused: sender " + stranger + " is outside the node's network",
      ": refused, sender " + stranger + " is outside the node's network.",
  };
  node_test::on_test_host on(*net_, outsider);
  ASSERT_TRUE(on.ok());
  for (int round = 0; round < 2; ++round) {
    ASSERT_NO_FATAL_FAILURE(send_round(stranger, true, 0));
    ASSERT_NO_FATAL_FAILURE(send_from(stranger, project));
    for (const std::string& t : expected)
      EXPECT_TRUE(chief_->wait_for(chief_->log(), t, kWait)) << t << "\n" << chief_->log_text();
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the second round's lines, if any
  for (const std::string& t : expected)
    EXPECT_EQ(count_in_log(t), 1u) << t << "\n" << chief_->log_text();
}

// A stranger is judged at the first line its connections write: a page read that writes none
// (at the node's level) leaves the stranger's name for the GUID that follows.
TEST_F(Trust, AStrangersSilentConnectionCostsNoName) {
  node_test::on_test_host on(*net_, outsider);
  ASSERT_TRUE(on.ok());
  const int fd = connect_from(test_network::address(outsider), port_);
  ASSERT_GE(fd, 0);
  const std::string get = "GET /properties.xml HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::write(fd, get.data(), get.size()), static_cast<ssize_t>(get.size()));
  std::string page;
  char buf[4096];
  for (ssize_t n; page.size() < 1000000 && (n = ::read(fd, buf, sizeof buf)) > 0;)
    page.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  ASSERT_NE(page.find("<name>loglevel</name>"), std::string::npos) << page;
  std::uint32_t id = 0, color = 0;
  make_user_id_and_color("quiet", "h", 0, id, color);
  ASSERT_EQ(guid("quiet"), id);
  EXPECT_TRUE(chief_->wait_for(chief_->log(),
                               "GUID(quiet@h): not entered, sender 198.18.0.4: outside the node's "
                               "network.",
                               kWait))
      << chief_->log_text();
  EXPECT_EQ(count_in_log("connection from 198.18.0.4 (outside the node's network"), 1u);
}

// A stranger's news stream would hold a node process for as long as it liked: its LGNT is
// refused before it is read, the connection ends at once, and no stream starts.
TEST_F(Trust, AStrangersNewsStreamEndsAtOnce) {
  node_test::on_test_host on(*net_, outsider);
  ASSERT_TRUE(on.ok());
  const int fd = connect_from(test_network::address(outsider), port_);
  ASSERT_GE(fd, 0);
  qbn::c2s_svar<qbn::msg::lgnt_req> r(qbn::cmd::LGNT);
  field<p::id_user>(r) = 0x4d2;
  field<p::host>(r) = test_network::address(outsider);
  field<p::port>(r) = port_;
  ASSERT_TRUE(r.write(fd));
  char b[32];
  EXPECT_LE(::read(fd, b, sizeof b), 0) << "closed (or reset) without a message";
  ::close(fd);
  EXPECT_TRUE(chief_->wait_for(
      chief_->log(), "LGNT: refused, sender 198.18.0.4 is outside the node's network.", kWait))
      << chief_->log_text();
  EXPECT_EQ(count_in_log("LGNT(4d2): transmission-id "), 0u) << chief_->log_text();
}

// The project service takes clients from inside the node's network only: from outside, M4XP
// is neither answered nor is anything after it read, and the connection ends with the sender
// named.
TEST_F(Trust, ProjectServiceOnlyInsideTheNetwork) {
  const struct {
    const char* name;
    int from;
    bool served;
  } cases[] = {{"a client inside the subnet", client, true}, {"a client outside", outsider, false}};
  for (const auto& c : cases) {
    node_test::on_test_host on(*net_, c.from);
    ASSERT_TRUE(on.ok()) << c.name;
    const int fd = connect_from(test_network::address(c.from), port_);
    ASSERT_GE(fd, 0) << c.name;
    qbn::s2c_c_gvar<qbn::msg::m4xp_rep> capabilities;
    ASSERT_TRUE(qbn::c2s_svar<qbn::msg::none>(qbn::cmd::M4XP).write(fd)) << c.name;
    EXPECT_EQ(capabilities.read(fd), c.served) << c.name;
    sprj_request().write(fd);  // refused: the node has closed already
    qbn::s2c_c_gvar<qbn::msg::sprj_rep> reply;
    const bool answered = reply.read(fd);
    EXPECT_EQ(answered, c.served) << c.name;
    if (answered) {
      EXPECT_GT(field<p::pid>(reply), 0) << c.name;
      qbn::c2s_svar<qbn::msg::sjob_req> last(qbn::cmd::SJOB);
      field<p::finished>(last) = 1;
      EXPECT_TRUE(last.write(fd)) << c.name;
    }
    ::close(fd);
  }
  EXPECT_TRUE(chief_->wait_for(
      chief_->log(), "M4XP: refused, sender 198.18.0.4 is outside the node's network.", kWait))
      << chief_->log_text();
}

// The first bytes the chief answers `request` with, sent from `source`, an address of the
// calling thread's test host (at most `size`, fewer when it closes; every wait bounded by
// kReplyWait).
std::string answer_from(int port, const std::string& source, const std::string& request,
                        std::size_t size) {
  const int fd = connect_from(source, port);
  if (fd < 0) return "<no connection>";
  std::string reply;
  if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    reply.resize(size);
    const ssize_t r = ::recv(fd, reply.data(), size, MSG_WAITALL);
    reply.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  }
  ::close(fd);
  return reply;
}

template <typename L>
std::string bytes_of(const qbn::c2s_svar<L>& r) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return "";
  r.write(sv[0]);
  ::close(sv[0]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(sv[1], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(sv[1]);
  return out;
}

// Each rule of the table of words against a sender it admits and one it does not: a refused
// word gets nothing but its -128 (PFRP, UHDB) before anything is read, and changes nothing.
TEST_F(Trust, EachWordIsServedByItsRule) {
  qbn::c2s_svar<qbn::msg::pfrp_req> pfrp(qbn::cmd::PFRP);
  field<p::performance_report>(pfrp).insert({test_network::address(member), port_, 2.0f});
  qbn::c2s_svar<qbn::msg::lgnt_req> lgnt(qbn::cmd::LGNT);
  field<p::id_user>(lgnt) = 0x4d2;
  field<p::host>(lgnt) = "desk";
  field<p::port>(lgnt) = port_;
  qbn::c2s_svar<qbn::msg::plgn_req> plgn(qbn::cmd::PLGN);
  field<p::skill_name>(plgn) = "no such skill";
  qbn::c2s_svar<qbn::msg::uhdb_req> uhdb(qbn::cmd::UHDB);
  field<p::host>(uhdb) = test_network::address(member);
  field<p::port>(uhdb) = port_;
  field<p::num_threads_priv>(uhdb) = 1;
  field<p::num_threads_comm>(uhdb) = 1;
  const std::string refused_ret("\x80\xff", 2), ok_ret(2, '\0');
  const struct {
    const char* name;
    std::string request;
    int admitted_from;        // a sender the rule admits
    std::size_t size;         // the bytes of its answer looked at
    std::string admitted;     // its answer; empty: any `size` bytes
    std::string refused;      // what the outsider gets
  } cases[] = {
      {"PFRP, node network", bytes_of(pfrp), client, 2, ok_ret, refused_ret},
      {"LGNT, node network", bytes_of(lgnt), client, 18, "", ""},
      {"M4XP, node network", "SVARM4XP", client, 4, "", ""},
      {"PLGN, node network", bytes_of(plgn), client, 8, "", ""},
      {"GHVN, anyone", "SVARGHVN", client, 4, std::string("\x00\x00\x0f\x01", 4),
       std::string("\x00\x00\x0f\x01", 4)},
      {"UHDB, a trusted sender", bytes_of(uhdb), member, 2, ok_ret, refused_ret},
  };
  for (const auto& c : cases) {
    {
      node_test::on_test_host on(*net_, c.admitted_from);
      ASSERT_TRUE(on.ok()) << c.name;
      const std::string a =
          answer_from(port_, test_network::address(c.admitted_from), c.request, c.size);
      EXPECT_EQ(a.size(), c.size) << c.name;
      if (!c.admitted.empty()) {
        EXPECT_EQ(a, c.admitted) << c.name;
      }
    }
    node_test::on_test_host on(*net_, outsider);
    ASSERT_TRUE(on.ok()) << c.name;
    EXPECT_EQ(answer_from(port_, test_network::address(outsider), c.request,
                          std::max<std::size_t>(c.size, 2)),
              c.refused)
        << c.name;
  }
  EXPECT_TRUE(chief_->wait_for(
      chief_->log(), "PFRP: refused, sender 198.18.0.4 is outside the node's network.", kWait))
      << chief_->log_text();
}

// A performance figure must be finite and positive: anything else is answered -1, named in one
// line, and leaves the host database's figure as it was.
TEST_F(Trust, PerformanceFiguresAreFiniteAndPositive) {
  node_test::on_test_host on(*net_, client);
  ASSERT_TRUE(on.ok());
  const std::string host = test_network::address(member);
  const auto figure_of_member = [&] {
    values<p::hdb_host_info_list> hosts;
    if (!query(chief, port_, hosts)) return -1.0f;
    for (const auto& r : field<p::hdb_host_info_list>(hosts).records)
      if (field<p::host>(r) == host) return field<p::performance>(r);
    return -2.0f;
  };
  const struct {
    const char* name;
    float figure;
    short ret;
    const char* text;  // as the line prints it; null: no line
  } cases[] = {
      {"not a number", std::numeric_limits<float>::quiet_NaN(), qbn::ret_out_of_range, "nan"},
      {"infinite", std::numeric_limits<float>::infinity(), qbn::ret_out_of_range, "inf"},
      {"negative", -1.0f, qbn::ret_out_of_range, "-1"},
      {"zero", 0.0f, qbn::ret_out_of_range, "0"},
      {"the largest figure", 3e38f, qbn::ret_ok, nullptr},
  };
  for (const auto& c : cases) {
    const float before = figure_of_member();
    qbn::c2s_svar<qbn::msg::pfrp_req> r(qbn::cmd::PFRP);
    field<p::performance_report>(r).insert({host, port_, c.figure});
    values<p::ret> reply;
    ASSERT_TRUE(exchange(chief, port_, r, &reply)) << c.name;
    EXPECT_EQ(field<p::ret>(reply), c.ret) << c.name;
    if (c.text == nullptr) {
      EXPECT_TRUE(std::isfinite(figure_of_member()) && figure_of_member() > 0) << c.name;
      continue;
    }
    EXPECT_EQ(figure_of_member(), before) << c.name;
    const std::string line = "PFRP(" + host + ":" + std::to_string(port_) + "): performance " +
                             c.text + " is no finite positive figure, report refused.";
    EXPECT_TRUE(chief_->wait_for(chief_->log(), line, kWait)) << c.name << "\n"
                                                             << chief_->log_text();
  }
}

// With a chief's name that the resolver never answers (its name server, on the host's own
// loopback, reads and never replies), value queries from the node's own address, which is no
// loopback address and outside its subnet, are answered at once: the name is resolved beside
// the connections, and its failure is named. So are the node's properties, whose standing at
// the chief (GHPR, the properties page) takes the chief's address as the node keeps it.
TEST(ChiefName, AResolverThatDoesNotAnswerHoldsNoConnection) {
  NODE_TEST_NEEDS_TEST_NETWORK();
  test_network net(1);
  ASSERT_TRUE(net.ok()) << net.error();
  const int silent = node_test::silent_name_server(net, chief);
  ASSERT_GE(silent, 0) << strerror(errno);
  const int port = node_test::free_port();
  node_test::node_process n("network_resolver",
                            fs::read_symlink("/proc/self/exe").parent_path());
  // One question, unanswered for 8 s: longer than any reply below may take.
  const fs::path resolv = n.dir() / "resolv.conf";
  std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:8 attempts:1\n";
  std::vector<std::string> launcher = net.launcher(chief);
  launcher.back() = "mount --bind " + resolv.string() + " /etc/resolv.conf && " + launcher.back();
  n.set_port(port);
  n.set_launcher(launcher);
  const std::string port_text = std::to_string(port);
  n.start({"-process_mode", "foreground", "-host", test_network::address(chief), "-network_mode",
           "explicit", "-port", port_text, "-chief_host", "chief.mrv-test", "-chief_port",
           port_text, "-tmp_dir", n.dir().string() + "/", "-logfile", n.log().string(),
           "-subnet_a", "198.18.1.0/24", "-loglevel", "LOG_DEBUG"});
  ASSERT_TRUE(n.wait_for(n.log(), " parent server: accept...", kWait)) << n.log_text();
  {
    node_test::on_test_host on(net, chief);
    ASSERT_TRUE(on.ok());
    for (int round = 0; round < 3; ++round) {
      const int fd = connect_from(test_network::address(chief), port);
      ASSERT_GE(fd, 0) << "round " << round;
      values<p::version> reply;
      EXPECT_TRUE(qbn::c2s_c_gvar<tpexp::make_list<p::version>>().write(fd) && reply.read(fd))
          << "round " << round << "\n" << n.log_text();
      EXPECT_EQ(field<p::version>(reply), qbn::node_version) << "round " << round;
      ::close(fd);
    }
    const int fd = connect_from(test_network::address(chief), port);
    ASSERT_GE(fd, 0);
    qbn::node_property_list properties;
    EXPECT_TRUE(qbn::c2s_svar<qbn::msg::none>(qbn::cmd::GHPR).write(fd) && properties.read(fd))
        << n.log_text();
    EXPECT_EQ(field<p::chief_status>(properties), "could not connect to host");
    ::close(fd);
    const int page = connect_from(test_network::address(chief), port);
    ASSERT_GE(page, 0);
    const std::string get = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::write(page, get.data(), get.size()), static_cast<ssize_t>(get.size()));
    std::string answer;
    char buf[4096];
    for (ssize_t k; (k = ::read(page, buf, sizeof buf)) > 0;) answer.append(buf, k);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("could not connect to host"), std::string::npos);
    ::close(page);

    // A project service from here ends with its client, its thread-use reporter waiting for
    // the node's answer about the chief's name, not for a resolver of its own.
    const int job = connect_from(test_network::address(chief), port);
    ASSERT_GE(job, 0);
    qbn::s2c_c_gvar<qbn::msg::m4xp_rep> capabilities;
    ASSERT_TRUE(qbn::c2s_svar<qbn::msg::none>(qbn::cmd::M4XP).write(job) &&
                capabilities.read(job));
    qbn::s2c_c_gvar<qbn::msg::sprj_rep> registered;
    ASSERT_TRUE(sprj_request().write(job) && registered.read(job)) << n.log_text();
    qbn::c2s_svar<qbn::msg::sjob_req> last(qbn::cmd::SJOB);
    field<p::finished>(last) = 1;
    EXPECT_TRUE(last.write(job));
    // Well within the resolver's 8 s.
    EXPECT_TRUE(n.wait_for(n.log(), "SPRJ: exit.", 4)) << n.log_text();
    ::close(job);
  }
  EXPECT_TRUE(n.wait_for(n.log(), "chief_host chief.mrv-test: no address from the resolver",
                         kWait))
      << n.log_text();
  ::close(silent);
}

TEST_F(Trust, ThreadUseFromOutsideIsDropped) {
  const std::uint32_t id = test_network::host_id(outsider);
  {
    node_test::on_test_host on(*net_, outsider);
    ASSERT_TRUE(on.ok());
    ASSERT_TRUE(send_datagram(port_, uac2(81, id, 2, 2)));
  }
  ASSERT_TRUE(chief_->wait_for(chief_->log(),
                               "UAC2 from 198.18.0.4: outside the node's subnets, dropped.", kWait));
  values<p::user_host_database> table;
  ASSERT_TRUE(query(chief, port_, table));
  EXPECT_EQ(field<p::user_host_database>(table).count({81, id}), 0u);
}

// A subnet that a SATT adds while the chief's updater runs admits its hosts' datagrams at once,
// as it admits their other words.
TEST_F(Trust, ThreadUseFromASubnetSetWhileTheUpdaterRuns) {
  const std::uint32_t id = test_network::host_id(outsider);
  qbn::c2s_svar<qbn::msg::satt_req> satt(qbn::cmd::SATT);
  field<p::attr_flags>(satt) = qbn::satt_subnet_b;
  field<p::subnet_b>(satt) = {id, 32};
  {
    node_test::on_test_host on(*net_, member);  // a trusted sender: a member inside the subnets
    ASSERT_TRUE(on.ok());
    qbn::node_property_list properties;
    ASSERT_TRUE(exchange(chief, port_, satt, &properties)) << chief_->log_text();
    EXPECT_EQ(field<p::subnet_b>(properties).address, id);
  }
  {
    node_test::on_test_host on(*net_, outsider);
    ASSERT_TRUE(on.ok());
    ASSERT_TRUE(send_datagram(port_, uac2(82, id, 2, 1)));
  }
  bool stored = false;
  for (int tries = 0; tries < 100 && !stored; ++tries) {
    values<p::user_host_database> table;
    ASSERT_TRUE(query(chief, port_, table));
    stored = field<p::user_host_database>(table).count({82, id}) == 1;
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(stored) << chief_->log_text();
}

std::string wire32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Whether each connection has been cut by the node (its end read, or a reset); `trickle`
// is sent on each that is still open.
void note_cuts(const std::vector<int>& fds, std::vector<double>& cut_after, double now,
               const std::string& trickle) {
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (cut_after[i] >= 0) continue;
    char b;
    const ssize_t got = ::recv(fds[i], &b, 1, MSG_DONTWAIT);
    bool cut = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    if (!cut && !trickle.empty())
      cut = ::send(fds[i], trickle.data(), trickle.size(), MSG_NOSIGNAL) < 0;
    if (cut) cut_after[i] = now;
  }
}

// A GUID that claims a 64 MiB user and then sends 2,000 bytes a second would hold a node
// process for about a day: five at once, from five addresses outside the network, are each
// cut within 20 s, and a sender is named.
TEST_F(Trust, StrangersTrickledRequestsAreCut) {
  constexpr int kAtOnce = 5;
  constexpr double kCutLimit = 20;  // seconds from the connect
  ASSERT_NO_FATAL_FAILURE(add_strangers(kAtOnce));
  node_test::on_test_host on(*net_, outsider);
  ASSERT_TRUE(on.ok());
  const std::string head = "SVARGUID" + wire32(64u << 20), piece(200, 'u');  // every 100 ms
  std::vector<int> fds;
  for (int i = 0; i < kAtOnce; ++i) {
    fds.push_back(connect_from(stranger(i), port_));
    ASSERT_GE(fds.back(), 0) << stranger(i);
    ASSERT_EQ(::send(fds.back(), head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
  }
  std::vector<double> cut_after(fds.size(), -1);
  const auto t0 = std::chrono::steady_clock::now();
  for (int tick = 0; tick < (kCutLimit + 5) * 10; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    note_cuts(fds, cut_after,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
              piece);
    if (std::count(cut_after.begin(), cut_after.end(), -1.0) == 0) break;
  }
  for (int i = 0; i < kAtOnce; ++i) {
    ::close(fds[static_cast<std::size_t>(i)]);
    EXPECT_GE(cut_after[static_cast<std::size_t>(i)], 0) << stranger(i) << ": never cut";
    EXPECT_LE(cut_after[static_cast<std::size_t>(i)], kCutLimit) << stranger(i);
  }
  EXPECT_TRUE(chief_->wait_for(chief_->log(),
                               "GUID: refused, sender " + stranger(0) + ": a name longer than " +
                                   std::to_string(qbn::outside_name_bytes) + " bytes.",
                               kWait))
      << chief_->log_text();
}

// A user or host name is bounded by what a name needs: from outside the network, a GUID, CHRL
// or ADDS whose name is longer is refused at once (-128 where the word answers ret), and one
// of the longest name is served. From inside the network the wire's bounds stay.
TEST_F(Trust, NamesFromOutsideAreBoundedToAName) {
  const std::string longest(static_cast<std::size_t>(qbn::outside_name_bytes), 'n');
  const std::string too_long = longest + "n", much_longer(100000, 'n');
  const auto guid_of = [](const std::string& user) {
    qbn::c2s_svar<qbn::msg::guid_req> r(qbn::cmd::GUID);
    field<p::user>(r) = user;
    field<p::host>(r) = "h";
    return bytes_of(r);
  };
  const auto chrl_of = [&](const std::string& host) {
    qbn::c2s_svar<qbn::msg::chrl_req> r(qbn::cmd::CHRL);
    field<p::host>(r) = host;
    field<p::port>(r) = port_;
    field<p::version>(r) = qbn::node_version;
    return bytes_of(r);
  };
  const auto adds_of = [&](const std::string& user, int from) {
    return bytes_of(membership_test::adds_request(user, "third", port_,
                                                  test_network::host_id(from),
                                                  qbn::node_version));
  };
  const std::string refused("\x80\xff", 2), unknown("\xf5\xff", 2), ok(2, '\0');
  const struct {
    const char* name;
    std::string inside, outside;      // the request from each side
    std::string inside_answer, outside_answer;  // its first bytes; "4" any four bytes
  } rows[] = {
      {"GUID of a long user", guid_of(much_longer), guid_of(too_long), "4", ""},
      {"GUID of the longest user", guid_of(longest), guid_of(longest), "4", "4"},
      {"CHRL of a long host", chrl_of(much_longer), chrl_of(too_long), unknown, refused},
      {"CHRL of the longest host", chrl_of(longest), chrl_of(longest), unknown, unknown},
      {"ADDS of a long user", adds_of(much_longer, client), adds_of(too_long, outsider), ok,
       refused},
  };
  for (const auto& r : rows)
    for (const int from : {client, outsider}) {
      node_test::on_test_host on(*net_, from);
      ASSERT_TRUE(on.ok()) << r.name;
      const std::string& want = from == client ? r.inside_answer : r.outside_answer;
      const std::string got =
          answer_from(port_, test_network::address(from), from == client ? r.inside : r.outside,
                      want == "4" ? 4 : std::max<std::size_t>(want.size(), 2));
      if (want == "4")
        EXPECT_EQ(got.size(), 4u) << r.name << (from == client ? ", inside" : ", outside");
      else
        EXPECT_EQ(got, want) << r.name << (from == client ? ", inside" : ", outside");
    }
  EXPECT_TRUE(chief_->wait_for(chief_->log(),
                               "GUID: refused, sender " + test_network::address(outsider) +
                                   ": a name longer than " +
                                   std::to_string(qbn::outside_name_bytes) + " bytes.",
                               kWait))
      << chief_->log_text();
}

// Whether the node has ended `fd` by a reset or both ways, its unread bytes left unread.
bool reset_or_hung_up(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

// Senders outside the network hold a few node processes at once. Each connection here asks
// for a reply of a megabyte and reads none of it: twelve from one address are served and its
// thirteenth is closed at once; 48 from four addresses hold every place, and once the first
// address's replies have gone unread for more than a second, a fifth address takes the place
// of one of them (named in the log) while every other reply keeps its place. Meanwhile the
// node's network is served, and once the strangers close theirs they are served again.
TEST_F(Trust, StrangersHoldAFewProcessesAtMost) {
  constexpr int kAddresses =
      qbn::outside_connections_in_all / qbn::outside_connections_per_address;
  constexpr int kCopies = 16;  // of the host database: more than the sockets between them hold
  ASSERT_NO_FATAL_FAILURE(add_strangers(kAddresses + 1));
  std::string unread = "GVAR" + wire32(1) + wire32(kCopies);
  for (int i = 0; i < kCopies; ++i) unread += wire32(p::host_database::id);
  const std::string ping = "SVARPING", pong = "SVARPONG";
  std::vector<int> held;
  // Twelve more connections from `address`, each answered: its reply has begun to arrive.
  const auto hold = [&](int address) {
    const std::size_t first = held.size();
    for (int k = 0; k < qbn::outside_connections_per_address; ++k) {
      held.push_back(connect_from(stranger(address), port_, 4096));
      ASSERT_GE(held.back(), 0) << stranger(address);
      ASSERT_EQ(::write(held.back(), unread.data(), unread.size()),
                static_cast<ssize_t>(unread.size()))
          << stranger(address);
    }
    for (std::size_t i = first; i < held.size(); ++i) {
      pollfd p{held[i], POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, static_cast<int>(kWait * 1000)), 1)
          << stranger(address) << ": no reply begun";
    }
  };
  const auto ended = [&] {
    std::vector<std::size_t> v;
    for (std::size_t i = 0; i < held.size(); ++i)
      if (reset_or_hung_up(held[i])) v.push_back(i);
    return v;
  };
  {
    node_test::on_test_host on(*net_, outsider);
    ASSERT_TRUE(on.ok());
    ASSERT_NO_FATAL_FAILURE(hold(0));
    EXPECT_EQ(answer_from(port_, stranger(0), ping, 8), "") << "one beyond the address's bound";
    EXPECT_EQ(answer_from(port_, stranger(1), ping, 8), pong) << "another address is served";
    std::this_thread::sleep_for(std::chrono::milliseconds(qbn::outside_room_after_ms + 500));
    for (int a = 1; a < kAddresses; ++a) ASSERT_NO_FATAL_FAILURE(hold(a));
    EXPECT_EQ(ended(), std::vector<std::size_t>{}) << chief_->log_text();
    EXPECT_EQ(answer_from(port_, stranger(kAddresses), ping, 8), pong)
        << "a fifth address takes the place of an unread reply\n" << chief_->log_text();
    std::vector<std::size_t> gone = ended();
    for (int tries = 0; tries < 100 && gone.empty(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gone = ended();
    }
    ASSERT_EQ(gone.size(), 1u) << chief_->log_text();
    EXPECT_LT(gone[0], static_cast<std::size_t>(qbn::outside_connections_per_address))
        << "the longest unread is one of " << stranger(0) << "'s";
  }
  EXPECT_EQ(answer_from(port_, test_network::address(client), ping, 8), pong)
      << "the node's network is served meanwhile";
  for (const std::string& line :
       {"connection from " + stranger(0) + " closed: it holds 12 connections, the most for a "
                                           "sender outside the node's network.",
        "connection from " + stranger(0) + " ended to make room for " + stranger(kAddresses) +
            ": senders outside the node's network hold 48 connections, 12 of them from " +
            stranger(0) + ", whose reply went unread for "})
    EXPECT_TRUE(chief_->wait_for(chief_->log(), line, kWait)) << line << "\n"
                                                              << chief_->log_text();
  // Closed unread, the replies fail; their processes go with them.
  for (int fd : held) ::close(fd);
  node_test::on_test_host on(*net_, outsider);
  ASSERT_TRUE(on.ok());
  std::string again;
  for (int tries = 0; tries < 100 && again != pong; ++tries) {
    again = answer_from(port_, stranger(kAddresses), ping, 8);
    if (again != pong) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(again, pong) << "the stranger is served again\n" << chief_->log_text();
}

// Twenty strangers, each from an address of its own, asking PING, GVAR and GHIN as fast as
// they are answered: every request is answered.
TEST_F(Trust, StrangersQueriesAreAnsweredAtFullRate) {
  constexpr int kStrangers = 20, kRounds = 15;
  ASSERT_NO_FATAL_FAILURE(add_strangers(kStrangers));
  const std::string version = "GVAR" + wire32(1) + wire32(1) + wire32(6300);
  std::vector<int> answered(kStrangers, 0);
  std::vector<std::string> failed(kStrangers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kStrangers; ++i)
    threads.emplace_back([&, i] {
      node_test::on_test_host on(*net_, outsider);
      if (!on.ok()) return;
      for (int r = 0; r < kRounds; ++r) {
        const std::string pong = answer_from(port_, stranger(i), "SVARPING", 8);
        const std::string v = answer_from(port_, stranger(i), version, 4);
        qbn::s2c_c_gvar<qbn::msg::ghin_rep> info;
        const int fd = connect_from(stranger(i), port_);
        const bool ghin = fd >= 0 && ::write(fd, "SVARGHIN", 8) == 8 && info.read(fd) &&
                          field<p::port>(info) == port_;
        if (fd >= 0) ::close(fd);
        if (pong == "SVARPONG" && v == std::string("\x00\x00\x0f\x01", 4) && ghin)
          ++answered[static_cast<std::size_t>(i)];
        else if (failed[static_cast<std::size_t>(i)].empty())
          failed[static_cast<std::size_t>(i)] =
              "round " + std::to_string(r) + ": PING " + std::to_string(pong.size()) +
              " bytes, GVAR " + std::to_string(v.size()) + " bytes, GHIN " +
              (ghin ? "read" : "not read");
      }
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kStrangers; ++i)
    EXPECT_EQ(answered[static_cast<std::size_t>(i)], kRounds)
        << stranger(i) << ": " << failed[static_cast<std::size_t>(i)];
}

// A browser outside the network loads pages with six connections at once, again and again:
// every page arrives whole.
TEST_F(Trust, ABrowserOutsideLoadsPagesWithSeveralConnections) {
  constexpr int kConnections = 6, kPages = 10;
  const std::string get = "GET /properties.xml HTTP/1.1\r\nHost: " +
                          test_network::address(chief) + ":" + std::to_string(port_) +
                          "\r\n\r\n";
  std::vector<int> whole(kConnections, 0);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConnections; ++c)
    threads.emplace_back([&, c] {
      node_test::on_test_host on(*net_, outsider);
      if (!on.ok()) return;
      for (int k = 0; k < kPages; ++k) {
        const int fd = connect_from(test_network::address(outsider), port_);
        if (fd < 0) continue;
        std::string page;
        if (::write(fd, get.data(), get.size()) == static_cast<ssize_t>(get.size())) {
          char buf[4096];
          for (ssize_t n; page.size() < 1000000 && (n = ::read(fd, buf, sizeof buf)) > 0;)
            page.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        if (page.find("</properties>") != std::string::npos) ++whole[static_cast<std::size_t>(c)];
      }
    });
  for (std::thread& t : threads) t.join();
  for (int c = 0; c < kConnections; ++c)
    EXPECT_EQ(whole[static_cast<std::size_t>(c)], kPages) << "connection " << c << "\n"
                                                          << chief_->log_text();
}

// Ten strangers each asking one QVAR of an id the node does not answer have their connections
// named; a refusal is still named after them: another stranger's TERM, PFRP, web action with a
// forged Origin and M4XP each have their line.
TEST_F(Trust, RefusalsAreNamedAfterHarmlessQueries) {
  constexpr int kQueries = 10;
  ASSERT_NO_FATAL_FAILURE(add_strangers(kQueries + 1));
  const std::string qvar = "QVAR" + wire32(1) + wire32(0x4d2) + "GVAR" + wire32(1) + wire32(1) +
                           wire32(4750);
  const std::string me = test_network::address(chief), port = std::to_string(port_);
  const std::string named = stranger(kQueries);
  qbn::c2s_svar<qbn::msg::pfrp_req> pfrp(qbn::cmd::PFRP);
  field<p::performance_report>(pfrp).insert({me, port_, 2.0f});
  const struct {
    std::string request;
    std::string line;
  } refusals[] = {
      {"SVARTERM", "TERM: refused, sender " + named + " is not a trusted host."},
      {bytes_of(pfrp), "PFRP: refused, sender " + named + " is outside the node's network."},
      {"GET /terminate.xml?host=" + me + "&port=" + port + " HTTP/1.1\r\nHost: " + me + ":" +
           port + "\r\nOrigin: http://" + me + ":" + port + "\r\n\r\n",
       "terminate.xml refused: sender " + named + " is outside the node's network"},
      {"SVARM4XP", "M4XP: refused, sender " + named + " is outside the node's network."},
  };
  node_test::on_test_host on(*net_, outsider);
  ASSERT_TRUE(on.ok());
  for (int i = 0; i < kQueries; ++i)
    ASSERT_EQ(answer_from(port_, stranger(i), qvar, 4), "") << stranger(i);
  ASSERT_TRUE(chief_->wait_for(chief_->log(), "connection from " + stranger(kQueries - 1),
                               kWait))
      << "the queries' connections are named\n" << chief_->log_text();
  for (const auto& r : refusals) {
    answer_from(port_, named, r.request, 2);
    EXPECT_TRUE(chief_->wait_for(chief_->log(), r.line, kWait)) << r.line << "\n"
                                                                << chief_->log_text();
  }
}

// Forty strangers sending twelve kinds of request within a minute (each of send_round's,
// a QVAR of an unknown id, PFRP, M4XP and GUID) write fewer than 200 lines in all.
TEST_F(Trust, FortyStrangersOfTwelveKindsWriteUnder200Lines) {
  constexpr int kStrangers = 40;
  constexpr std::size_t kMostLines = 200;
  ASSERT_NO_FATAL_FAILURE(add_strangers(kStrangers));
  const std::string qvar = "QVAR" + wire32(1) + wire32(0x4d2) + "GVAR" + wire32(1) + wire32(1) +
                           wire32(4750);
  qbn::c2s_svar<qbn::msg::pfrp_req> pfrp(qbn::cmd::PFRP);
  field<p::performance_report>(pfrp).insert({test_network::address(member), port_, 2.0f});
  qbn::c2s_svar<qbn::msg::guid_req> guid(qbn::cmd::GUID);
  field<p::user>(guid) = "stranger";
  field<p::host>(guid) = "h";
  const std::string more[] = {qvar, bytes_of(pfrp), "SVARM4XP" + bytes_of(sprj_request()),
                              bytes_of(guid)};
  const std::size_t before = log_lines();
  const auto start = std::chrono::steady_clock::now();
  {
    node_test::on_test_host on(*net_, outsider);
    ASSERT_TRUE(on.ok());
    for (int i = 0; i < kStrangers; ++i) {
      ASSERT_NO_FATAL_FAILURE(send_round(stranger(i), true, 0));
      for (const std::string& m : more)
        ASSERT_NO_FATAL_FAILURE(send_from(stranger(i), [&](int fd) {
          return ::write(fd, m.data(), m.size()) == static_cast<ssize_t>(m.size());
        }));
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the last connections' lines
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60))
      << "the requests took longer than a minute";
  EXPECT_LT(log_lines() - before, kMostLines) << chief_->log_text();
  ASSERT_TRUE(node_test::process_alive(chief_->pid())) << "the chief keeps running";
}

// A reader that never reads its reply: a stranger's holds its node process until its
// connection ends, about two minutes after the connect; a client inside the network keeps
// its process and then reads its whole reply.
TEST_F(Trust, AStrangerThatReadsNothingHoldsItsProcessTwoMinutesAtMost) {
  constexpr double kEnd = qbn::request_deadline_seconds * qbn::outside_connection_periods;
  constexpr int kCopies = qbn::known_property_count;  // of the host database: megabytes
  std::string request = "GVAR" + wire32(1) + wire32(kCopies);
  for (int i = 0; i < kCopies; ++i) request += wire32(3500);
  const auto responders = [&] {
    values<p::process_list> procs;
    int n = 0;
    if (query(chief, port_, procs))
      for (const auto& e : field<p::process_list>(procs)) n += e.value.state == qbn::ps_responder;
    return n - 1;  // the query's own
  };
  const int inside = connect_from(test_network::address(client), port_, 4096);
  ASSERT_GE(inside, 0);
  int outside = -1;
  {
    node_test::on_test_host on(*net_, outsider);
    ASSERT_TRUE(on.ok());
    outside = connect_from(test_network::address(outsider), port_, 4096);
  }
  ASSERT_GE(outside, 0);
  const auto t0 = std::chrono::steady_clock::now();
  for (int fd : {inside, outside})
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  const auto since = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  int held = 0;
  for (int tries = 0; tries < 50 && (held = responders()) < 2; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(held, 2) << "both replies wait for their readers";
  double freed_after = -1;
  while (freed_after < 0 && since() < kEnd + 15) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (responders() == 1) freed_after = since();
  }
  ::close(outside);
  EXPECT_GE(freed_after, kEnd - 15) << "the stranger's process ended early";
  EXPECT_GE(freed_after, 0) << "the stranger's process was held on";
  // The client inside reads every byte: its process waited.
  std::size_t got = 0;
  char buf[65536];
  for (ssize_t n; since() < kEnd + 60 && (n = ::read(inside, buf, sizeof buf)) > 0;)
    got += static_cast<std::size_t>(n);
  ::close(inside);
  EXPECT_EQ(got, sizeof(qbn::host_database) * kCopies);
}

}  // namespace
