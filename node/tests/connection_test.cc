// The connection responder seen through the real node on 127.0.0.1: the magic, the value
// queries GVAR and QVAR byte for byte, the connections that get no reply, and the one
// deadline of a request.
#include "node/connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "node/tests/node_process.h"
#include "protocol/gvar_messages.h"
#include "protocol/property_access.h"
#include "protocol/tests/test_bytes.h"

namespace connection_test {

namespace p = qbn::prop;
using node_test::node_process;
using qbn_test::hx;
using qbn_test::read_from;
using qbn_test::to_hex;

const char* const ready = " parent server: accept...";

// Sends the pieces on one connection to 127.0.0.1:port, a short pause between them, ends the
// sending side and returns every byte the node sends until it closes (at most 10 seconds).
std::string exchange(int port, const std::vector<std::string>& pieces) {
  const int fd = node_test::connect_loopback(port);
  std::string reply;
  if (fd < 0) return "<no connection>";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!pieces[i].empty() && write(fd, pieces[i].data(), pieces[i].size()) < 0) break;
  }
  shutdown(fd, SHUT_WR);  // a request cut off ends here for the node too
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buf[65536];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    reply.append(buf, static_cast<std::size_t>(r));
  }
  close(fd);
  return reply;
}

std::string le32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// "GVAR", the query word, the count and the ids.
std::string gvar(unsigned int query, const std::vector<int>& ids) {
  std::string m = "GVAR" + le32(query) + le32(static_cast<std::uint32_t>(ids.size()));
  for (int id : ids) m += le32(static_cast<std::uint32_t>(id));
  return m;
}

// "QVAR", query, user, then a whole GVAR request.
std::string qvar(int query, std::uint32_t user, const std::vector<int>& ids) {
  return "QVAR" + le32(static_cast<std::uint32_t>(query)) + le32(user) + gvar(1, ids);
}

std::string wire_string(const std::string& s) {
  return le32(static_cast<std::uint32_t>(s.size())) + s;
}

class Responder : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> args = node_.safe_args();
    args.insert(args.end(), {"-loglevel", "LOG_DEBUG"});
    node_.start(args);
    ASSERT_TRUE(node_.wait_for(node_.log(), ready)) << node_.err_text();
  }
  void TearDown() override {
    if (node_.pid() > 0) {
      node_.signal(SIGTERM);
      EXPECT_EQ(node_.wait_exit(), 0);
    }
  }
  std::string ask(const std::vector<std::string>& pieces) {
    return exchange(node_.port(), pieces);
  }
  std::string ask(const std::string& request) { return ask(std::vector<std::string>{request}); }

  node_process node_{"responder_test"};
};

TEST_F(Responder, ValueQueriesByteForByte) {
  const std::string tmp = node_.dir().string() + "/";  // tmp_dir gets its '/'
  const struct {
    const char* what;
    std::string request;
    std::string reply;
  } cases[] = {
      {"the version", gvar(1, {6300}), hx("00 00 0F 01")},
      {"ids in the order asked", gvar(0, {5900, 6300, 5900}),
       wire_string(tmp) + hx("00 00 0F 01") + wire_string(tmp)},
      {"an id the node does not answer adds nothing", gvar(1, {5000, 6300}),
       hx("00 00 0F 01")},
      {"the chief values come first with bit 0", gvar(1, {5900, 100}),
       wire_string("127.0.0.1") + wire_string(tmp)},
      {"and not without it", gvar(0, {100, 200}), ""},
      {"no known-hosts files: an empty host list", gvar(1, {4100}), hx("00 00 00 00")},
      {"no ids: an empty reply", gvar(1, {}), ""},
      {"a count beyond the known properties is not answered",
       "GVAR" + le32(1) + le32(100000) + le32(6300), ""},
      {"QVAR for a user without an entry answers zeros", qvar(1, 0x12345678u, {5960}),
       hx("00 00 00 00")},
      {"QVAR answers only its one id", qvar(1, 7, {5960, 4750}), hx("00 00 00 00")},
      {"QVAR with query 2 is not answered", qvar(2, 7, {5960}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(ask(c.request)), to_hex(c.reply)) << c.what;
  EXPECT_TRUE(node_.wait_for(node_.log(), " responder QVAR: invalid request: prid = 4750\n"));
  EXPECT_TRUE(node_.wait_for(node_.log(), " responder error reading QVAR-request\n"));
  EXPECT_TRUE(node_.wait_for(node_.log(), " responder GVAR tmp_dir,version,tmp_dir\n"));
}

TEST_F(Responder, RequestsInPiecesAndCutOff) {
  const std::string request = gvar(1, {6300, 6300});
  EXPECT_EQ(to_hex(ask({request.substr(0, 2), request.substr(2, 2), request.substr(4)})),
            "00 00 0F 01 00 00 0F 01")
      << "magic in two reads";
  EXPECT_EQ(to_hex(ask({request.substr(0, 7), request.substr(7)})), "00 00 0F 01 00 00 0F 01");
  // The second id never comes: the request is answered for the one that did.
  EXPECT_EQ(to_hex(ask(request.substr(0, 16))), "00 00 0F 01");
  EXPECT_TRUE(node_.wait_for(node_.log(), " responder GVAR version,prop_0\n"));
}

TEST_F(Responder, ConnectionsWithoutAReply) {
  const struct {
    const char* what;
    std::string request;
    const char* log_line;
  } cases[] = {
      {"four zero bytes", std::string(4, '\0'), nullptr},
      {"a HEAD request", "HEAD / HTTP/1.1\r\n\r\n", nullptr},
      {"closed before four bytes", "GV", " responder read_magic failed: "},
      {"a GET request whose target is in absolute form", "GET http://127.0.0.1/ HTTP/1.1\r\n\r\n",
       " responder GET  "},
      {"a command word that is none", "SVAR" + le32(qbn::tag("ABCD")), " responder SVAR\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask(c.request), "") << c.what;
    if (c.log_line != nullptr) {
      EXPECT_TRUE(node_.wait_for(node_.log(), c.log_line)) << c.what;
    }
  }
}

TEST_F(Responder, WholeTablesAndTheProcessList) {
  const std::string hdb = ask(gvar(1, {3500}));
  ASSERT_EQ(hdb.size(), sizeof(qbn::host_database));
  EXPECT_EQ(to_hex(hdb.substr(0, 4)), "00 00 00 00");

  // The process list names the parent and this connection's own child by their roles.
  qbn::process_info_list l;
  ASSERT_TRUE(read_from(ask(gvar(1, {5367})), [&](int fd) { return qbn::read_obj(fd, l); }));
  EXPECT_EQ(l.host, "127.0.0.1");
  EXPECT_EQ(l.port, node_.port());
  EXPECT_EQ(l.status, "ok");
  std::map<int, std::pair<int, int>> roles;  // pid: ppid, category
  for (const auto& r : l.records)
    roles[field<p::pid>(r)] = {field<p::ppid>(r), field<p::process_category>(r)};
  ASSERT_TRUE(roles.count(node_.pid())) << node_.log_text();
  EXPECT_EQ(roles[node_.pid()].second, qbn::ps_parent);
  int responders = 0;
  for (const auto& [pid, role] : roles)
    if (role.first == node_.pid() && role.second == qbn::ps_responder) ++responders;
  EXPECT_GE(responders, 1);
}

// A request that trickles in a byte at a time brings far less than the deadline's 16 KiB in
// its first 10 s: it is cut off 10 s from the accept, however often a byte arrives, and closed
// without an answer for the ids that arrived (a sender that ends its request short is answered
// for them: RequestsInPiecesAndCutOff).
TEST_F(Responder, OneDeadlineForTheWholeRequest) {
  const int fd = node_test::connect_loopback(node_.port());
  ASSERT_GE(fd, 0);
  const std::string request = gvar(1, std::vector<int>(128, 6300));
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  // Its head and first id at once, then at most 25 bytes, one every 0.9 s: past the deadline,
  // well before the end of the request.
  constexpr std::size_t kHead = 16;
  ASSERT_EQ(send(fd, request.data(), kHead, MSG_NOSIGNAL), static_cast<ssize_t>(kHead));
  for (std::size_t i = kHead; i < kHead + 25 && !closed; ++i) {
    if (send(fd, request.data() + i, 1, MSG_NOSIGNAL) != 1) break;
    pollfd p{fd, POLLIN, 0};
    closed = poll(&p, 1, 900) > 0;  // the node closes
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char b;
  const ssize_t answered = closed ? recv(fd, &b, 1, MSG_DONTWAIT) : -1;
  close(fd);
  EXPECT_TRUE(closed) << "still open after " << seconds << " s";
  EXPECT_EQ(answered, 0) << "the ids that arrived before the deadline were answered";
  EXPECT_GE(seconds, 9.0) << "cut off before its deadline";
  EXPECT_TRUE(node_.wait_for(
      node_.log(), " responder GVAR: the request was not whole when its deadline passed; closing."))
      << node_.log_text();
}

}  // namespace
