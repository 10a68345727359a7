// A server for the node's unit tests: its tables lie in ordinary memory, its lock file in a
// scratch directory. Nothing is shared with other processes.
#ifndef MRV_NODE_TESTS_MEMORY_SERVER_H
#define MRV_NODE_TESTS_MEMORY_SERVER_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/config.h"
#include "node/server.h"
#include "node/shm.h"
#include "node/tests/test_support.h"

namespace node_test {

class memory_server_test : public testing::Test {
 protected:
  explicit memory_server_test(const char* stem) : dir_(stem) {}
  void SetUp() override {
    const char* failed = nullptr;
    ASSERT_TRUE(qbn::place_node_tables(memory_.data(), qbn::node_segment_size, t_, failed));
    s_.attach_tables(t_);
    ASSERT_TRUE(qbn::lockfile_open(s_.lock, (dir_ / "node.lock").string()));
    // The node's own files (known hosts among them) go to the scratch directory, never to
    // the home directory of the user running the tests.
    saved_home_ = qbn::node_config.home_dir;
    qbn::node_config.home_dir = (dir_ / "home").string() + "/";
  }
  void TearDown() override { qbn::node_config.home_dir = saved_home_; }

  scratch_dir dir_;
  std::vector<char> memory_ = std::vector<char>(qbn::node_segment_size);
  qbn::node_tables t_;
  ph::padj::server s_;
  std::string saved_home_;
};

}  // namespace node_test

#endif
