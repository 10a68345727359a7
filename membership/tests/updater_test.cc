/*
 * Feeds UAC2 datagrams to the updater's functions over in-memory tables and checks the outcome,
 * the row in the user-host table, the news counter and the log lines. Most tests build the bytes
 * with the request's own writer and hand them to take_uac2 with a chosen sender and a made-up
 * clock, so they need neither a socket nor real waiting. The last one sends a batch through a
 * loopback socket and updater_step and compares the result with the one-at-a-time path. The sender
 * facts and the warning counts live in senders_, which carries over from call to call within a
 * test.
 */
#include "membership/updater.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "node/applog.h"
#include "node/sender_warnings.h"
#include "node/tests/memory_server.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace updater_test {

namespace p = qbn::prop;

constexpr std::uint32_t kMember = 0xc0a8010au, kOther = 0xc0a8010bu, kOwn = 0xc0a80101u;
constexpr std::uint32_t kOutside = 0xc0a8020au;  // beyond the /24 of the others

// The wire bytes of one UAC2 request; `fill` is the length the writer reached. The magic takes
// bytes 0 to 3 and the submagic bytes 4 to 7, which the tests rely on when they cut or patch the
// string.
std::string datagram(std::uint32_t id_user, std::uint32_t id_host, short comm, short priv) {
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

class Updater : public node_test::memory_server_test {
 protected:
  Updater() : memory_server_test("updater_test") {}

  // Puts the bytes where recvfrom would put them, tells the buffer how many arrived and runs
  // take_uac2. They must fit in the buffer's data, since copy does not know its size. Calls that
  // leave out `now` share one instant, hence one minute of warnings.
  qbn::uac2_outcome take(const std::string& bytes, std::uint32_t sender, double now = 1000) {
    qbn::udp_buffer<256> b;
    bytes.copy(reinterpret_cast<char*>(b.data), bytes.size());
    b.received(static_cast<int>(bytes.size()));
    return qbn::take_uac2(s_, b, sender, senders_, now);
  }

  qbn::uac2_senders senders_{{kOwn}, {}, {{{0xc0a80100u, 24}}}};
};

TEST_F(Updater, Datagrams) {
  const std::string full = datagram(7, kMember, 3, 1);
  std::string other_submagic = full;
  // The magic before these four bytes stays valid, so the read passes the first check and stops at
  // the submagic.
  other_submagic.replace(4, 4, "UAC1");
  struct datagram_case {
    const char* name;
    std::string bytes;
    std::uint32_t sender;
    qbn::uac2_outcome outcome;
    bool stored;
  };
  // Loopback and the chief's own address may report for another host; a different member may not.
  // The host outside the subnets names itself and is still refused. Of the cut datagrams, 3 bytes
  // do not hold the magic, while 12 and 19 pass both magics and fail in the fields.
  const datagram_case cases[] = {
      {"from the host it names", full, kMember, qbn::uac2_outcome::stored, true},
      {"from loopback", full, 0x7f000001u, qbn::uac2_outcome::stored, true},
      {"from the chief's own address", full, kOwn, qbn::uac2_outcome::stored, true},
      {"from another host", full, kOther, qbn::uac2_outcome::wrong_sender, false},
      {"from the host it names, outside the subnets", datagram(7, kOutside, 3, 1), kOutside,
       qbn::uac2_outcome::wrong_sender, false},
      {"12 bytes", full.substr(0, 12), kMember, qbn::uac2_outcome::unreadable, false},
      {"19 bytes", full.substr(0, 19), kMember, qbn::uac2_outcome::unreadable, false},
      {"3 bytes", full.substr(0, 3), kMember, qbn::uac2_outcome::unreadable, false},
      {"other submagic", other_submagic, kMember, qbn::uac2_outcome::unreadable, false},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that a row or a count left by an earlier one cannot pass for this
    // one's.
    s_.uhdb->clear();
    s_.vars->news_transmission = 0;
    EXPECT_EQ(take(c.bytes, c.sender), c.outcome) << c.name;
    const qbn::value_uhdb_type* v = s_.uhdb->lookup({7, kMember});
    EXPECT_EQ(v != nullptr, c.stored) << c.name;
    EXPECT_EQ(s_.vars->news_transmission, c.stored ? 1 : 0) << c.name;
    if (v) {
      EXPECT_EQ(v->num_threads_comm_reserved, 3) << c.name;
      EXPECT_EQ(v->num_threads_priv_reserved, 1) << c.name;
    }
  }
}

// Three takes leave two rows, because the second has the key of the first and overwrites its
// counts 3 and 1 with zeros. A report of zero threads keeps its row instead of removing it. User 2
// arrives last but stands at place 0, before user 7: rows are in key order, not in order of
// arrival.
TEST_F(Updater, UpdatesInPlaceAndKeepsZeroCounts) {
  take(datagram(7, kMember, 3, 1), kMember);
  take(datagram(7, kMember, 0, 0), kMember);
  take(datagram(2, kMember, 0, 0), kMember);
  ASSERT_EQ(s_.uhdb->count, 2);
  EXPECT_EQ(s_.uhdb->places[0].key.id_user, 2u);
  EXPECT_EQ(s_.uhdb->places[1].value.num_threads_comm_reserved, 0);
}

TEST_F(Updater, OneWarningAMinutePerSender) {
  qbn::node_log.open("updater_test", (dir_ / "log").c_str());
  const std::string claim = datagram(7, kMember, 1, 1);
  for (double t : {1000.0, 1010.0, 1059.0, 1061.0}) take(claim, 0xc0a80114u, t);
  take(claim, 0xc0a80115u, 1010);
  qbn::node_log.close();
  const std::string log = node_test::slurp(dir_ / "log");
  auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (auto p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("UAC2 from 192.168.1.20 reports host 192.168.1.10: dropped."), 2u);
  EXPECT_EQ(count("UAC2 from 192.168.1.21 reports host 192.168.1.10: dropped."), 1u);
}

// More dropped senders than any table holds: a minute names at most its share of them, and the
// first drop of the next minute counts the datagrams whose senders went unnamed.
TEST_F(Updater, DroppedSendersBeyondAnyTableAreBounded) {
  qbn::node_log.open("updater_test", (dir_ / "log").c_str());
  const std::string claim = datagram(7, kMember, 1, 1);
  constexpr std::uint32_t senders = 5000, rounds = 2;  // more than the 4,096 of a large table
  for (std::uint32_t r = 0; r < rounds; ++r)
    for (std::uint32_t i = 0; i < senders; ++i) take(claim, kOutside + 0x10000u + i, 1000);
  // Sixty seconds on, this drop opens the next minute and brings out the count of the last one.
  take(claim, kOutside, 1060);
  qbn::node_log.close();
  const std::string log = node_test::slurp(dir_ / "log");
  std::size_t named = 0;
  for (auto p = log.find(" reports host "); p != std::string::npos; p = log.find(" reports host ", p + 1))
    ++named;
  EXPECT_LE(named, qbn::refusal_lines_per_minute + 1) << "the minute and the next one's first";
  // A sender named in the first round has its second datagram left out of the count as well, so
  // each named sender takes off `rounds` datagrams and not one.
  const std::size_t unnamed = rounds * senders - qbn::refusal_lines_per_minute * rounds;
  EXPECT_NE(log.find(" " + std::to_string(unnamed) + " more requests refused in the minute from "),
            std::string::npos)
      << log.substr(0, 2000);
}

// Any datagram from outside the network is dropped, and its lines (its receipt, what could not
// be read, the drop) are written only when its sender is named: forty strangers sending
// garbage, paced and in a burst, are bounded as refused senders are. From inside, every
// datagram keeps its lines.
TEST_F(Updater, LinesOfAnyDatagramFromOutsideAreBounded) {
  // Twelve bytes are enough to hold a magic, so the read gets as far as comparing it and logs the
  // bad-magic line rather than the one for a short buffer.
  const std::string garbage = "HELLO, NODE.", received = "received UDP message.",
                    bad = "bad magic, expected 'SVAR', got ";
  const struct {
    const char* name;
    double pace;  // seconds from one datagram to the next
  } rows[] = {{"in a burst", 0}, {"30 ms apart", 0.03}};
  for (const auto& row : rows) {
    // Each row starts from a fresh copy, so the names used up by the burst do not count against
    // the paced row. Its 400 datagrams at 30 ms take 12 seconds, still within the minute.
    qbn::uac2_senders senders = senders_;
    const std::filesystem::path path = dir_ / (std::string(row.name) + ".log");
    qbn::node_log.open("updater_test", path.c_str());
    constexpr int strangers = 40, rounds = 10;
    double now = 1000;
    for (int r = 0; r < rounds; ++r)
      for (int i = 0; i < strangers; ++i, now += row.pace) {
        // Done by hand because `take` would pass senders_ and not the row's copy.
        qbn::udp_buffer<256> b;
        garbage.copy(reinterpret_cast<char*>(b.data), garbage.size());
        b.received(static_cast<int>(garbage.size()));
        EXPECT_EQ(qbn::take_uac2(s_, b, kOutside + 0x10000u + i, senders, now),
                  qbn::uac2_outcome::unreadable)
            << row.name;
      }
    // An admitted sender is not put to the warning counts while its datagram is read, so these
    // three write their lines although the strangers have used up the minute.
    for (int i = 0; i < 3; ++i) take(garbage, kMember, now);
    qbn::node_log.close();
    const std::string log = node_test::slurp(path);
    const auto count = [&](const std::string& line) {
      std::size_t n = 0;
      for (auto p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) ++n;
      return n;
    };
    // Within one minute: its names, and the three from inside.
    EXPECT_EQ(count(received), qbn::refusal_lines_per_minute + 3) << row.name << "\n" << log;
    EXPECT_EQ(count(bad), qbn::refusal_lines_per_minute + 3) << row.name;
  }
}

// A datagram's sender is judged by the subnets as they stand when the updater takes them, not
// as they stood at its start: a subnet set while it runs admits its hosts once taken, a subnet
// taken away drops them.
TEST_F(Updater, SendersAreJudgedByTheSubnetsOfNow) {
  s_.vars->subnet_a = {0xc0a80100u, 24};
  s_.vars->subnet_b = {};
  // Replaces the facts the fixture set, own addresses included, by those of the server.
  qbn::update_uac2_senders(s_, senders_);
  const std::string member = datagram(7, kMember, 3, 1), outside = datagram(8, kOutside, 2, 2);
  EXPECT_EQ(take(member, kMember), qbn::uac2_outcome::stored);
  EXPECT_EQ(take(outside, kOutside), qbn::uac2_outcome::wrong_sender);
  s_.vars->subnet_b = {0xc0a80200u, 24};  // as a SATT sets it
  // The shared variable has changed but senders_ still holds the old subnets: take_uac2 judges by
  // what it is handed.
  EXPECT_EQ(take(outside, kOutside), qbn::uac2_outcome::wrong_sender) << "not taken yet";
  qbn::update_uac2_senders(s_, senders_);
  EXPECT_EQ(take(outside, kOutside), qbn::uac2_outcome::stored);
  s_.vars->subnet_a = {};
  qbn::update_uac2_senders(s_, senders_);
  EXPECT_EQ(take(member, kMember), qbn::uac2_outcome::wrong_sender);
  EXPECT_EQ(take(member, 0x7f000001u), qbn::uac2_outcome::stored) << "loopback always counts";
}

// The batch holds a repeated key whose later counts must win, a datagram cut to 12 bytes that must
// be skipped without losing those behind it, and a report of zeros. Four of the five are stored,
// giving three rows.
TEST_F(Updater, OnePassAgreesWithOneDatagramAtATime) {
  const std::string batch[] = {datagram(7, kMember, 3, 1), datagram(7, kMember, 4, 2),
                               datagram(9, kMember, 1, 0).substr(0, 12),
                               datagram(2, kOther, 5, 5), datagram(9, kOther, 0, 0)};
  // The reference: each datagram taken alone, as from loopback.
  for (const std::string& d : batch) take(d, 0x7f000001u);
  // Copied because the live table is cleared and filled again below; on the heap because of its
  // size.
  const auto copy = std::make_unique<qbn::user_host_table>(*s_.uhdb);  // 1.5 MB
  const qbn::user_host_table& reference = *copy;
  const std::int32_t news = s_.vars->news_transmission;
  s_.uhdb->clear();
  s_.vars->news_transmission = 0;

  const int in = ::socket(AF_INET, SOCK_DGRAM, 0), out = ::socket(AF_INET, SOCK_DGRAM, 0);
  // The port stays 0, so the system picks a free one; getsockname writes it back into `a` for the
  // sender to connect to.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(in, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(in, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(::connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Sent before the first step, whose first receive blocks: this socket has no timeout.
  for (const std::string& d : batch) ASSERT_EQ(::send(out, d.data(), d.size(), 0), ssize_t(d.size()));
  qbn::udp_buffer<256> b;
  int stored = 0;
  // A pass may take fewer than are waiting, so it is repeated. It must stop at four stored, as one
  // more pass would wait on an empty socket.
  for (int pass = 0; pass < 5 && stored < 4; ++pass) stored += qbn::updater_step(s_, in, b, senders_);
  ::close(in);
  ::close(out);
  EXPECT_EQ(stored, 4);
  // A pass adds its stored reports in one sum, the reference added them one by one; the totals
  // must agree.
  EXPECT_EQ(s_.vars->news_transmission, news);
  ASSERT_EQ(s_.uhdb->count, reference.count);
  // Compared place by place, so the order of the rows is checked along with their contents.
  for (int i = 0; i < reference.count; ++i) {
    EXPECT_EQ(s_.uhdb->places[i].key.id_user, reference.places[i].key.id_user) << i;
    EXPECT_EQ(s_.uhdb->places[i].key.id_host, reference.places[i].key.id_host) << i;
    EXPECT_EQ(s_.uhdb->places[i].value.num_threads_comm_reserved,
              reference.places[i].value.num_threads_comm_reserved) << i;
  }
}

}  // namespace
