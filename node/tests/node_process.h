// Starts the real node program for a test and looks at it from outside: each node runs in a
// scratch directory that holds its HOME, tmp_dir and log, on 127.0.0.1 in explicit network
// mode, with every wait bounded. Whatever a node_process started is killed and its run-file
// entry and lock file removed when it goes out of scope, also when the test failed; a node
// also ends with the test program, however that ends (killed at its timeout, say).
#ifndef MRV_NODE_TESTS_NODE_PROCESS_H
#define MRV_NODE_TESTS_NODE_PROCESS_H

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "node/tests/test_support.h"

namespace node_test {

constexpr const char* run_file = "/var/tmp/mrv4qbn.run";

// True when this test program runs with /tmp and /var/tmp of its own, made before main: in a
// mount namespace, as root, or else in a user namespace of its own, where the kernel lets any
// user make one; otherwise why it does not.
bool private_tmp();
const std::string& private_tmp_why();
// True when the namespaces are in a user namespace of the program's own, whose root is the
// user who started it.
bool own_user_namespace();
// A /bin/sh script that mounts fresh tmpfs on /tmp and /var/tmp in the caller's new mount
// namespace, keeps the tree this program runs from visible, then runs "$0" "$@".
std::string private_tmp_script();

// True when this test program, and the nodes it starts, have a network namespace of their own
// with loopback alone (made before main, as root can); otherwise they share the machine's.
bool private_loopback();

// A test that is about the files in /tmp and /var/tmp (the run file, lock files) as a whole
// skips where it would see the files of the machine's own nodes.
#define NODE_TEST_NEEDS_PRIVATE_TMP()                                                 \
  if (!node_test::private_tmp())                                                      \
  GTEST_SKIP() << "no private /tmp and /var/tmp (" << node_test::private_tmp_why() \
               << "): the machine-wide run and lock files are left unchecked"

// One step of a test that reads or writes those files: it runs only where they are the
// program's own; elsewhere it is passed over, saying so with its place, and the test runs on.
#define NODE_TEST_RUN_FILE_CHECK(...)                                      \
  do {                                                                     \
    if (node_test::private_tmp()) {                                        \
      __VA_ARGS__;                                                         \
    } else {                                                               \
      node_test::skip_run_file_check(__FILE__, __LINE__);                  \
    }                                                                      \
  } while (0)
void skip_run_file_check(const char* file, int line);

// The process id of the first line of a node's log that holds `text`; -1 when none does.
pid_t pid_of_log_line(const std::string& log, const std::string& text);

// A TCP port on 127.0.0.1 that nothing listens on right now.
int free_port();
// A TCP socket connected to 127.0.0.1:port, or listening there; -1 when that failed.
int connect_loopback(int port);
int listen_loopback(int port);
// A TCP socket bound to `source` (an address of the calling thread's network namespace) and
// connected to `to`:port, both dotted; the connect and every later write wait at most `seconds`.
// -1 when that failed.
int connect_from(const std::string& source, const std::string& to, int port, int seconds = 10);
// The lock file a node of this user and port uses.
std::string lock_file_of(int port);
// True when the process exists and is not a zombie.
bool process_alive(pid_t pid);
// Sends `bytes` on a fresh connection to 127.0.0.1:port and closes it; false when the
// connection failed.
bool send_to_node(int port, const std::string& bytes);

class node_process {
 public:
  explicit node_process(const char* name);
  // With its scratch directory below `base` (a node with a /tmp of its own cannot see /tmp).
  node_process(const char* name, const std::filesystem::path& base);
  ~node_process();
  node_process(const node_process&) = delete;
  node_process& operator=(const node_process&) = delete;

  // The usual arguments: foreground, 127.0.0.1, explicit network mode, this port, tmp_dir and
  // log in the scratch directory, and a chief port where nothing listens, so the node's
  // check-in fails at once and it stays a lone node that is no chief.
  std::vector<std::string> safe_args() const;
  // Starts the program with `args` (after argv[0]) and `env` added to a clean environment
  // (PATH=/usr/bin:/bin and HOME the scratch directory, unless `env` names them). The program
  // is killed when the thread that started it ends (the parent-death signal follows that
  // thread): a test starts its nodes from its own thread, not from a row's.
  void start(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {});
  // Waits until `file` (stdout, stderr or the log) holds `text` at or after byte `from`;
  // false after `seconds`. A wait for a state costs a passing test nothing, so the bound is
  // generous: a node beside a machine whose every core is busy may take many seconds.
  bool wait_for(const std::filesystem::path& file, const std::string& text,
                double seconds = 60, std::size_t from = 0) const;
  // Waits for the started process to end and returns its exit status (-1: killed after
  // `seconds`, -2: ended by a signal).
  int wait_exit(double seconds = 60);
  void signal(int sig) const;
  // Kills the program and what it adopted now, as the end of the scope does.
  void stop();
  // The program's argv[0] (the real path by default); the program is started from dir().
  void set_argv0(const std::string& a) { argv0_ = a; }
  // Another node program in place of mrv4qbnd (its path is also the default argv[0]).
  void set_program(const std::string& path) { program_ = argv0_ = path; }
  // A command that runs the program in its place (the program's path and arguments follow
  // it), such as a test host's launcher; empty runs the program itself.
  void set_launcher(const std::vector<std::string>& command) { launcher_ = command; }
  // The port of the node (all hosts of a test network share one).
  void set_port(int port) { port_ = port; }
  // A process that is not this one's child (a daemon) to kill at the end as well.
  void adopt(pid_t pid) { adopted_ = pid; }

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path out() const { return dir_ / "stdout"; }
  std::filesystem::path err() const { return dir_ / "stderr"; }
  std::filesystem::path log() const { return dir_ / "node.log"; }
  std::string out_text() const { return slurp(out()); }
  std::string err_text() const { return slurp(err()); }
  std::string log_text() const { return slurp(log()); }

 private:
  void cleanup(pid_t pid);

  scratch_dir dir_;
  int port_;
  pid_t pid_ = -1;
  pid_t adopted_ = -1;
  std::string program_ = MRV4QBND_PATH;
  std::string argv0_ = MRV4QBND_PATH;
  std::vector<std::string> launcher_;
  bool reaped_ = false;
};

// The threads of a test (its rows' sessions, say), each joined when the object goes: an ASSERT
// that returns while they run ends the test, not the program (a std::thread destroyed while it
// runs calls std::terminate, and the nodes are left running). Left with a thread still
// running, the object first stops the nodes it was given, so that the threads' conversations
// with them end now rather than at their bounds. Declare it after those nodes.
class test_threads {
 public:
  explicit test_threads(std::vector<node_process*> stop_first = {})
      : stop_first_(std::move(stop_first)) {}
  ~test_threads();
  test_threads(const test_threads&) = delete;
  test_threads& operator=(const test_threads&) = delete;

  template <class F>
  void start(F&& f) {
    threads_.emplace_back(std::forward<F>(f));
  }
  // Waits for every thread started so far.
  void join();

 private:
  std::vector<node_process*> stop_first_;
  std::vector<std::thread> threads_;
};

}  // namespace node_test

#endif
