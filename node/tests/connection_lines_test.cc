// The lines of connections from outside the node's network, over a node's table of refused
// senders: a named connection's few lines and the count of the rest, and refusals named on
// their own clock whatever the connection's verdict.
#include "node/connection_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "node/applog.h"
#include "node/tests/memory_server.h"
#include "node/tests/test_support.h"

namespace connection_lines_test {

class ConnectionLines : public node_test::memory_server_test {
 protected:
  ConnectionLines() : memory_server_test("connection_lines_test") {}
  void SetUp() override {
    memory_server_test::SetUp();
    saved_mask_ = qbn::node_log.level_mask;
    qbn::node_log.level_mask = qbn::applog::mask_up_to(LOG_NOTICE);
    qbn::node_log.open("connection_lines_test", (dir_ / "log").c_str());
  }
  void TearDown() override {
    qbn::end_connection_lines();
    qbn::node_log.close();
    qbn::node_log.level_mask = saved_mask_;
    memory_server_test::TearDown();
  }

  // A stranger on the test subnet, which this machine's interfaces do not hold.
  static qbn::connection_peer stranger(std::uint32_t n) { return {false, 0xc6120000u + n}; }
  static std::string text(std::uint32_t n) { return "198.18.0." + std::to_string(n); }

  std::size_t count(const std::string& t) {
    qbn::node_log.flush();
    const std::string log = node_test::slurp(dir_ / "log");
    std::size_t n = 0;
    for (auto at = log.find(t); at != std::string::npos; at = log.find(t, at + 1)) ++n;
    return n;
  }

  std::uint32_t saved_mask_ = 0;
};

// However many lines a named connection causes, it writes its sender's line and a few more
// within its minute, then one line counting the rest; its critical lines always go out.
TEST_F(ConnectionLines, ANamedConnectionWritesAFewLinesAndCountsTheRest) {
  constexpr int few = qbn::stranger_connection_lines;
  const struct {
    const char* name;
    int lines;
  } cases[] = {{"one line", 1}, {"as many as it may", few}, {"one more", few + 1},
               {"a query of 128 unknown ids, a line each", 131}};
  std::uint32_t n = 10;
  for (const auto& c : cases) {
    const std::string peer = text(++n);
    qbn::bound_connection_lines(s_, stranger(n));
    for (int i = 0; i < c.lines; ++i) qbn::node_log.log(LOG_NOTICE, "%s line %d.", peer.c_str(), i);
    qbn::node_log.log(LOG_CRIT, "%s critical.", peer.c_str());
    qbn::end_connection_lines();
    const int written = std::min(c.lines, few);
    EXPECT_EQ(count("connection from " + peer + " (outside the node's network"), 1u) << c.name;
    EXPECT_EQ(count(peer + " line "), static_cast<std::size_t>(written)) << c.name;
    EXPECT_EQ(count(peer + " line " + std::to_string(written - 1) + "."), 1u) << c.name;
    EXPECT_EQ(count(peer + " critical."), 1u) << c.name;
    const int rest_lines = c.lines - written;
    const std::string rest = "connection from " + peer + ": " + std::to_string(rest_lines) +
                             (rest_lines == 1 ? " more line" : " more lines") + " not written.";
    EXPECT_EQ(count(rest), c.lines > few ? 1u : 0u) << c.name;
  }
  qbn::node_log.log(LOG_NOTICE, "after the connections.");
  EXPECT_EQ(count("after the connections."), 1u) << "the bound ends with the connection";
}

// A stranger named for a first connection writes nothing more that minute, but each kind of
// refusal names it once, on its own clock, on whatever connection it comes.
TEST_F(ConnectionLines, RefusalsNameTheSenderOnTheirOwnClock) {
  const std::uint32_t n = 4;
  const std::string peer = text(n);
  qbn::bound_connection_lines(s_, stranger(n));
  qbn::node_log.log(LOG_NOTICE, "PING");
  qbn::end_connection_lines();
  ASSERT_EQ(count("connection from " + peer + " (outside"), 1u);
  const struct {
    const char* name;
    qbn::refusal_kind kind;
  } kinds[] = {{"control command", qbn::refusal_kind::control},
               {"web action", qbn::refusal_kind::web_action},
               {"job service", qbn::refusal_kind::job_service},
               {"user", qbn::refusal_kind::guid},
               {"check-in", qbn::refusal_kind::check_in}};
  for (int round = 0; round < 2; ++round)
    for (const auto& k : kinds) {
      const std::string what = std::string(k.name) + ", round " + std::to_string(round);
      qbn::bound_connection_lines(s_, stranger(n));
      qbn::node_log.log(LOG_NOTICE, "%s: entry.", k.name);
      if (qbn::name_refused_sender(s_, k.kind, stranger(n).address))
        qbn::node_log.log(LOG_WARNING, "%s: refused, sender %s.", k.name, peer.c_str());
      qbn::node_log.log(LOG_NOTICE, "%s: after the refusal.", k.name);
      qbn::end_connection_lines();
      EXPECT_EQ(count(std::string(k.name) + ": refused, sender " + peer + "."), 1u) << what;
      EXPECT_EQ(count(std::string(k.name) + ": entry."), 0u) << what;
      EXPECT_EQ(count(std::string(k.name) + ": after the refusal."), 0u) << what;
    }
  EXPECT_EQ(count("connection from " + peer), 1u) << "the connections are not named again";
}

// A connection named for its refusal writes that line as well as its few others.
TEST_F(ConnectionLines, ARefusalLineIsBeyondTheConnectionsFewLines) {
  const std::uint32_t n = 5;
  const std::string peer = text(n);
  qbn::bound_connection_lines(s_, stranger(n));
  for (int i = 0; i < qbn::stranger_connection_lines; ++i)
    qbn::node_log.log(LOG_NOTICE, "own line %d.", i);
  ASSERT_TRUE(qbn::name_refused_sender(s_, qbn::refusal_kind::control, stranger(n).address));
  qbn::node_log.log(LOG_WARNING, "TERM: refused, sender %s.", peer.c_str());
  qbn::node_log.log(LOG_NOTICE, "a line beyond them.");
  qbn::end_connection_lines();
  EXPECT_EQ(count("own line "), static_cast<std::size_t>(qbn::stranger_connection_lines));
  EXPECT_EQ(count("TERM: refused, sender " + peer + "."), 1u);
  EXPECT_EQ(count("a line beyond them."), 0u);
  EXPECT_EQ(count("connection from " + peer + ": 1 more line not written."), 1u);
}

}  // namespace connection_lines_test
