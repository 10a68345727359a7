// The node library on its own: the bare node starts, answers value queries from its own
// tables, logs what this build does not serve, and stops in full.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "node/tests/node_process.h"
#include "protocol/catalogue.h"

namespace bare_node_test {

namespace msg = qbn::msg;

constexpr int kReadLimit = 20;  // seconds a reply may take

TEST(BareNode, AnswersValueQueries) {
  node_test::node_process node("bare_node");
  node.set_program(BARE_NODE_PATH);
  std::vector<std::string> args = node.safe_args();
  args.insert(args.end(),
              {"-chief_host", "127.0.0.1", "-chief_port", "4711", "-loglevel", "LOG_DEBUG"});
  node.start(args);
  ASSERT_TRUE(node.wait_for(node.log(), " parent server: accept..."))
      << node.err_text() << node.log_text();

  const int fd = node_test::connect_loopback(node.port());
  ASSERT_GE(fd, 0);
  timeval limit{kReadLimit, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  qbn::s2c_c_gvar<msg::gvar_chief> reply;
  const bool answered = qbn::c2s_c_gvar<msg::gvar_chief>().write(fd) && reply.read(fd);
  close(fd);
  ASSERT_TRUE(answered) << node.log_text();
  EXPECT_EQ(reply.at<0>(), "127.0.0.1");
  EXPECT_EQ(reply.at<1>(), 4711);

  node.signal(SIGTERM);
  EXPECT_EQ(node.wait_exit(), 0) << node.log_text();
  EXPECT_NE(node.log_text().find("no project schema"), std::string::npos) << node.log_text();
}

}  // namespace
