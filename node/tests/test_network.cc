/*
 * Builds the test hosts by running the ip command and takes them down again. A probe, run once per
 * process, checks that namespaces can be made and also prepares the /run/netns directory that the
 * rest relies on, so it comes before any other step. The constructor then runs its commands in
 * order until one fails and keeps that first failure as the error. Names are recorded before the
 * things they name are made, so the teardown also reaches a half-built network.
 */
#include "node/tests/test_network.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "node/tests/node_process.h"

namespace node_test {

namespace {

// Looks in fixed places, so it works when PATH lacks the sbin directories. Null when there is
// none; the probe reports that, and code that builds commands from the result relies on the probe
// having passed.
const char* ip_path() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (access(p, X_OK) == 0) return p;
  return nullptr;
}

int shell(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return status == -1 ? -1 : WEXITSTATUS(status);
}

// Puts a tmpfs on /run that holds what /run held, each entry bound back from the original, and
// an empty netns directory: in a user namespace /run is not this user's, so a missing
// /run/netns cannot be made there.
std::string make_run_with_netns() {
  // Opened before the tmpfs covers /run: afterwards the old entries can be reached only through
  // this descriptor, by way of /proc/self/fd.
  const int old = ::open("/run", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (old < 0) return std::string("open /run: ") + std::strerror(errno);
  std::string why;
  if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
    why = std::string("mount tmpfs on /run: ") + std::strerror(errno);
  // closedir closes the descriptor it was given, so the listing gets a duplicate and old stays
  // open for the lookups and binds.
  DIR* entries = why.empty() ? ::fdopendir(::fcntl(old, F_DUPFD_CLOEXEC, 0)) : nullptr;
  while (const dirent* e = entries ? ::readdir(entries) : nullptr) {
    const std::string name = e->d_name;
    // After a failure the remaining entries are skipped, which keeps the first reason.
    if (name == "." || name == ".." || !why.empty()) continue;
    const std::string from = "/proc/self/fd/" + std::to_string(old) + "/" + name;
    const std::string to = "/run/" + name;
    struct stat st;
    if (::fstatat(old, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A mount would follow the link and bind its target, so links are made anew with the same
    // text. readlinkat adds no terminator, hence the explicit length.
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlinkat(old, name.c_str(), target, sizeof target - 1);
      if (n < 0 || ::symlink(std::string(target, static_cast<std::size_t>(n)).c_str(),
                             to.c_str()) != 0)
        why = "link " + to + ": " + std::strerror(errno);
      continue;
    }
    // A bind needs an existing target of the matching sort: a directory for a directory, and an
    // empty file for anything else, sockets and FIFOs included.
    const bool made = S_ISDIR(st.st_mode) ? ::mkdir(to.c_str(), 0755) == 0
                                          : ::mknod(to.c_str(), S_IFREG | 0644, 0) == 0;
    if (!made || ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      why = "bind " + to + ": " + std::strerror(errno);
  }
  if (entries) ::closedir(entries);
  ::close(old);
  if (why.empty() && ::mkdir("/run/netns", 0755) != 0)
    why = std::string("mkdir /run/netns: ") + std::strerror(errno);
  return why;
}

// Named namespaces live in /run/netns. In the test program's own mount namespace a tmpfs
// there keeps their files away from the machine's.
std::string prepare_netns_dir() {
  // Without a mount namespace of its own, the program would cover the machine's real /run/netns.
  if (!private_tmp()) return "no mount namespace of its own (" + private_tmp_why() + ")";
  if (::mkdir("/run/netns", 0755) != 0 && errno != EEXIST) {
    if (!own_user_namespace()) return std::string("mkdir /run/netns: ") + std::strerror(errno);
    if (std::string why = make_run_with_netns(); !why.empty()) return why;
  }
  if (::mount("tmpfs", "/run/netns", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") !=
      0)
    return std::string("mount tmpfs on /run/netns: ") + std::strerror(errno);
  return {};
}

std::string probe() {
  if (!private_tmp()) {
    const char* what =
        geteuid() != 0 ? "not run as root, and no user namespace" : "no mount namespace";
    return std::string(what) + " of its own (" + private_tmp_why() + ")";
  }
  // In a user namespace `ip netns` returns to the namespace it started in, which must then be
  // the program's own.
  if (own_user_namespace() && !private_loopback())
    return "no network namespace in the user namespace";
  const char* ip = ip_path();
  if (!ip) return "no ip command";
  if (std::string why = prepare_netns_dir(); !why.empty()) return why;
  const std::string name = "mrvt" + std::to_string(getpid()) + "probe";
  // Only a real attempt shows whether the system allows a named namespace, so one is made and
  // deleted again.
  if (shell(std::string(ip) + " netns add " + name) != 0) return "ip netns add failed";
  shell(std::string(ip) + " netns del " + name);
  return {};
}

// Part of every name, so that two networks of one process do not collide. It is a plain int:
// networks must not be constructed on two threads at once.
int network_count = 0;

}  // namespace

std::string test_network_unavailable() {
  // The static keeps the answer, so the tmpfs mounts are not stacked anew for each test that asks.
  static const std::string why = probe();
  return why;
}

test_network::test_network(int hosts) {
  if (std::string why = test_network_unavailable(); !why.empty()) {
    error_ = why;
    return;
  }
  if (hosts < 1 || hosts > 200) {
    error_ = "between 1 and 200 hosts";
    return;
  }
  // With process id 4242 the first network has the bridge namespace mrvt4242_0_br and the hosts
  // mrvt4242_0_0, mrvt4242_0_1 and so on.
  const std::string stem = "mrvt" + std::to_string(getpid()) + "_" +
                           std::to_string(network_count++) + "_";
  bridge_ = stem + "br";
  if (!sh("netns add " + bridge_) || !sh("-n " + bridge_ + " link add br0 type bridge") ||
      !sh("-n " + bridge_ + " link set br0 up"))
    return;
  for (int i = 0; i < hosts; ++i) {
    const std::string h = stem + std::to_string(i), v = 'v' + std::to_string(i);
    names_.push_back(h);
    if (!sh("netns add " + h) ||
        !sh("-n " + bridge_ + " link add " + v + " type veth peer name eth0 netns " + h) ||
        !sh("-n " + bridge_ + " link set " + v + " master br0 up") ||
        !sh("-n " + h + " addr add " + address(i) + "/24 dev eth0") ||
        !sh("-n " + h + " link set eth0 up") || !sh("-n " + h + " link set lo up") ||
        !sh("-n " + h + " route add default dev eth0"))
      return;
  }
}

test_network::~test_network() { remove_all(); }

// Does nothing once an error is set, so the first failed command stays the one reported.
bool test_network::sh(const std::string& command) {
  if (!error_.empty()) return false;
  if (shell(std::string(ip_path()) + " " + command) != 0) error_ = "ip " + command + " failed";
  return error_.empty();
}

void test_network::remove_all() {
  const char* ip = ip_path();
  if (!ip) return;
  std::vector<std::string> all = names_;
  if (!bridge_.empty()) all.push_back(bridge_);
  // Deleting a name does not end a namespace that a process still uses, so the processes are
  // killed first. The hosts go before the bridge.
  for (const std::string& ns : all) {
    // Every process still on the host, a few rounds in case one forks meanwhile.
    for (int round = 0; round < 5; ++round) {
      std::vector<pid_t> pids;
      if (std::FILE* p = ::popen((std::string(ip) + " netns pids " + ns + " 2>/dev/null").c_str(),
                                 "r")) {
        for (int pid; std::fscanf(p, "%d", &pid) == 1;) pids.push_back(pid);
        ::pclose(p);
      }
      if (pids.empty()) break;
      for (pid_t pid : pids) ::kill(pid, SIGKILL);
      // Waits at most 100 times 20 ms, or 2 seconds, for the killed processes to go before the
      // next round lists them again.
      for (int i = 0; i < 100; ++i) {
        bool any = false;
        for (pid_t pid : pids) any = any || process_alive(pid);
        if (!any) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    shell(std::string(ip) + " netns del " + ns);
  }
  names_.clear();
  bridge_.clear();
}

std::string test_network::address(int i) { return "198.18.0." + std::to_string(i + 1); }

std::uint32_t test_network::host_id(int i) {
  return (198u << 24) | (18u << 16) | static_cast<std::uint32_t>(i + 1);
}

std::vector<std::string> test_network::launcher(int i) const {
  // unshare -m gives the program its own mounts. Words the caller appends reach the script as $0,
  // $1 and so on, as sh -c passes them.
  return {ip_path(),
          "netns",
          "exec",
          netns(i),
          "unshare",
          "-m",
          "/bin/sh",
          "-c",
          private_tmp_script()};
}

int test_network::run(int i, const std::string& command) const {
  // The command passes through two shells. Single quotes carry it whole past the first, and a
  // quote inside becomes '\'': it's turns into 'it'\''s'.
  std::string quoted = "'";
  for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  return shell(std::string(ip_path()) + " netns exec " + netns(i) + " /bin/sh -c " + quoted);
}

on_test_host::on_test_host(const test_network& net, int i) {
  // setns moves only the calling thread, so its own namespace is saved here, and the object must
  // be destroyed on the same thread to bring it back.
  home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = ::open(("/run/netns/" + net.netns(i)).c_str(), O_RDONLY | O_CLOEXEC);
  ok_ = home_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) ::close(target);
}

on_test_host::~on_test_host() {
  if (home_ < 0) return;
  if (ok_) ::setns(home_, CLONE_NEWNET);
  ::close(home_);
}

int silent_name_server(const test_network& net, int i) {
  if (net.run(i, "PATH=/usr/sbin:/sbin:$PATH; ip link set lo up") != 0) return -1;
  on_test_host on(net, i);
  if (!on.ok()) return -1;
  // A socket belongs to the namespace it was made in, so it stays on host i after the thread
  // returns home. Nothing here reads it: queries find an open port and wait, where a closed one
  // would be refused at once.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(53);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace node_test
