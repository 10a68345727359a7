// The node's start-up through the real program: the project schema is registered before the
// node accepts, so the log holds no line of an unserved schema step.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "node/tests/node_process.h"

namespace startup_test {

TEST(Startup, RegistersTheProjectSchemaBeforeAccepting) {
  node_test::node_process node("startup_test");
  std::vector<std::string> args = node.safe_args();
  args.insert(args.end(), {"-loglevel", "LOG_DEBUG"});
  node.start(args);
  ASSERT_TRUE(node.wait_for(node.log(), " parent server: accept...")) << node.err_text();
  const std::string log = node.log_text();
  const std::size_t registered = log.find(" project schema registered\n");
  EXPECT_NE(registered, std::string::npos) << log;
  EXPECT_LT(registered, log.find(" parent server: accept...")) << log;
  EXPECT_EQ(log.find("no project schema"), std::string::npos) << log;
  node.signal(SIGTERM);
  EXPECT_EQ(node.wait_exit(), 0);
}

}  // namespace
