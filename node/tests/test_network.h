// A network of test hosts on one machine, for tests of several nodes that must each see a host
// of their own: one network namespace per host, each with a veth on one bridge (in a namespace
// of its own), the addresses 198.18.0.1, 198.18.0.2, ... /24, a default route over the veth
// (the own-address lookup reads it), and a launcher that runs a program there with fresh tmpfs
// on /tmp and /var/tmp (run, lock and legacy files are per host). Nothing leaves the bridge.
// Everything made is removed when the object goes, also when the test failed: every process
// still in a namespace is killed, then the namespaces are deleted.
#ifndef MRV_NODE_TESTS_TEST_NETWORK_H
#define MRV_NODE_TESTS_TEST_NETWORK_H

#include <cstdint>
#include <string>
#include <vector>

namespace node_test {

// Why this machine cannot make test hosts (not root, no ip command, no namespaces); empty
// when it can.
std::string test_network_unavailable();

#define NODE_TEST_NEEDS_TEST_NETWORK()                                         \
  if (const std::string why = node_test::test_network_unavailable(); !why.empty()) \
  GTEST_SKIP() << "no test hosts in network namespaces: " << why

class test_network {
 public:
  // `hosts` hosts, at most 200.
  explicit test_network(int hosts);
  ~test_network();
  test_network(const test_network&) = delete;
  test_network& operator=(const test_network&) = delete;

  // Whether every host was made; otherwise what failed.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  int hosts() const { return static_cast<int>(names_.size()); }
  // "198.18.0.<i + 1>" and its host id.
  static std::string address(int i);
  static std::uint32_t host_id(int i);
  const std::string& netns(int i) const { return names_[static_cast<std::size_t>(i)]; }
  // The command that runs a program (path and arguments appended) on host i with its own
  // /tmp and /var/tmp; the program keeps the process id of the launcher. The program and the
  // directories it uses must not lie below /tmp or /var/tmp, which the fresh tmpfs hide.
  std::vector<std::string> launcher(int i) const;
  // Runs a shell command on host i (in its network namespace only); its exit status.
  int run(int i, const std::string& command) const;

 private:
  bool sh(const std::string& command);
  void remove_all();

  std::string bridge_;
  std::vector<std::string> names_;
  std::string error_;
};

// Moves the calling thread into host i's network namespace for the life of the object;
// sockets made meanwhile stay in it. REQUIRES: the network is ok.
class on_test_host {
 public:
  on_test_host(const test_network& net, int i);
  ~on_test_host();
  on_test_host(const on_test_host&) = delete;
  on_test_host& operator=(const on_test_host&) = delete;
  bool ok() const { return ok_; }

 private:
  int home_ = -1;
  bool ok_ = false;
};

// A name server on host i's loopback (UDP port 53, lo brought up) that reads and never
// answers: a program there whose resolv.conf names 127.0.0.1 waits on it until its time-out.
// Its socket, which the caller closes; -1 when it cannot be made.
int silent_name_server(const test_network& net, int i);

}  // namespace node_test

#endif
