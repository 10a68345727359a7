#include "node/tests/node_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace node_test {

namespace fs = std::filesystem;

namespace {

// The directories below /tmp and /var/tmp that the program and its nodes run from.
std::vector<std::string>& kept_dirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

// The first directory below `top` on the way to `p` ("/tmp/x" for "/tmp/x/build/a"), or empty
// when `p` is not below `top`.
fs::path first_below(const fs::path& top, const fs::path& p) {
  auto t = top.begin();
  auto q = p.begin();
  for (; t != top.end(); ++t, ++q)
    if (q == p.end() || *q != *t) return {};
  return q == p.end() ? fs::path() : top / *q;
}

bool user_namespace_entered = false;

bool write_text(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Enters a user namespace of this program's own, with a mount namespace in it, where this
// user is root: the mounts and namespaces below need the rights of root, which a user namespace
// gives every user where the kernel allows it. Files of this user are root's there, and the
// programs it starts (nodes, ip, mount) keep the rights, being root.
bool enter_user_namespace(std::string& why) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    why = std::string("no user namespace: ") + std::strerror(errno);
    return false;
  }
  if (!write_text("/proc/self/setgroups", "deny") ||
      !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    why = std::string("user namespace: mapping the user: ") + std::strerror(errno);
    return false;
  }
  user_namespace_entered = true;
  return true;
}

// Gives this test program, and every node it starts, a mount namespace of its own with fresh
// tmpfs on /tmp and /var/tmp: run, lock, legacy and log files are then the test's alone, and a
// node of the machine neither sees them nor is seen. The tree the program and its node run
// from stays visible when it lies below one of them. Without the rights for the namespace the
// program makes it in a user namespace of its own. Runs before main, while the process has
// one thread (the namespaces cannot be entered by a threaded process otherwise).
bool make_private_tmp(std::string& why) {
  if (unshare(CLONE_NEWNS) != 0) {
    const std::string direct = std::string("unshare: ") + std::strerror(errno);
    if (!enter_user_namespace(why)) {
      why = direct + "; " + why;
      return false;
    }
  }
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("mount private: ") + std::strerror(errno);
    return false;
  }
  std::error_code ec;
  const fs::path used[] = {fs::current_path(ec), fs::read_symlink("/proc/self/exe", ec),
                           fs::path(MRV4QBND_PATH)};
  for (const char* top : {"/tmp", "/var/tmp"}) {
    std::vector<std::pair<fs::path, int>> keep;
    for (const fs::path& p : used) {
      const fs::path k = first_below(top, fs::weakly_canonical(p, ec));
      if (k.empty()) continue;
      const int fd = open(k.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) keep.emplace_back(k, fd);
      kept_dirs().push_back(k.string());
    }
    if (mount("tmpfs", top, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
      why = std::string("mount tmpfs on ") + top + ": " + std::strerror(errno);
      return false;
    }
    for (const auto& [path, fd] : keep) {
      fs::create_directories(path, ec);
      const std::string source = "/proc/self/fd/" + std::to_string(fd);
      if (mount(source.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        why = "bind " + path.string() + ": " + std::strerror(errno);
        return false;
      }
      close(fd);
    }
  }
  return true;
}

std::string private_tmp_failure;
const bool private_tmp_made = make_private_tmp(private_tmp_failure);

// Gives this test program, and every node it starts, a network namespace of its own whose only
// interface is loopback: the ports its nodes listen on, and those they are told nothing listens
// on, are the test's alone, so that tests side by side cannot take or reach each other's. Stays
// in the machine's namespace when that cannot be made. Runs before main, like the above.
bool make_private_loopback() {
  const int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home < 0) return false;
  bool made = unshare(CLONE_NEWNET) == 0;
  if (made) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    made = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    made = made && ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
    if (fd >= 0) close(fd);
    if (!made) setns(home, CLONE_NEWNET);
  }
  close(home);
  return made;
}

const bool private_loopback_made = make_private_loopback();

}  // namespace

bool private_tmp() { return private_tmp_made; }
bool private_loopback() { return private_loopback_made; }
bool own_user_namespace() { return user_namespace_entered; }
const std::string& private_tmp_why() { return private_tmp_failure; }

void skip_run_file_check(const char* file, int line) {
  static std::set<std::pair<std::string, int>> said;  // once per place (a test is a process)
  if (!said.emplace(file, line).second) return;
  std::printf("[ SKIPPED CHECK ] %s:%d: no private /tmp and /var/tmp (%s): the machine's run "
              "and lock files are not read or written\n",
              file, line, private_tmp_failure.c_str());
  std::fflush(stdout);
}

pid_t pid_of_log_line(const std::string& log, const std::string& text) {
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(text) == std::string::npos) continue;
    double t;
    char hms[16], host[256];
    int pid = 0;
    if (std::sscanf(line.c_str(), "%lf %15s %255s %d", &t, hms, host, &pid) == 4) return pid;
  }
  return -1;
}

std::string private_tmp_script() {
  const auto quoted = [](const std::string& t) {
    std::string q = "'";
    for (char c : t) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  // A kept directory is held open across the mounts and bound back from its descriptor.
  std::string open_kept, bind_kept;
  int fd = 5;
  for (const std::string& d : kept_dirs()) {
    const std::string n = std::to_string(fd++);
    open_kept += "exec " + n + "<" + quoted(d) + " && ";
    bind_kept += " && mkdir -p " + quoted(d) + " && mount -c --bind /proc/self/fd/" + n + " " +
                 quoted(d) + " && exec " + n + "<&-";
  }
  return open_kept +
         "mount -t tmpfs -o mode=1777 tmpfs /tmp && mount -t tmpfs -o mode=1777 tmpfs /var/tmp" +
         bind_kept + " && exec \"$0\" \"$@\"";
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

int connect_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = loopback(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

int connect_from(const std::string& source, const std::string& to, int port, int seconds) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval limit{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);  // bounds the connect too
  sockaddr_in from{}, dest{};
  from.sin_family = dest.sin_family = AF_INET;
  dest.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) == 1 &&
      inet_pton(AF_INET, to.c_str(), &dest.sin_addr) == 1 &&
      bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
      connect(fd, reinterpret_cast<const sockaddr*>(&dest), sizeof dest) == 0)
    return fd;
  close(fd);
  return -1;
}

int listen_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = loopback(port);
  if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
      listen(fd, 1) == 0)
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

std::string lock_file_of(int port) {
  return "/var/tmp/mrv4qbn.u" + std::to_string(getuid()) + ".p" + std::to_string(port) +
         ".lock";
}

bool process_alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return false;
  std::string line;
  std::getline(in, line);
  const auto close_paren = line.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < line.size() &&
         line[close_paren + 2] != 'Z';
}

bool send_to_node(int port, const std::string& bytes) {
  const int fd = connect_loopback(port);
  if (fd < 0) return false;
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return ok;
}

node_process::node_process(const char* name) : dir_(name), port_(free_port()) {}

node_process::node_process(const char* name, const fs::path& base)
    : dir_(name, base), port_(free_port()) {}

node_process::~node_process() { stop(); }

void node_process::stop() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
    cleanup(pid_);
  }
  if (adopted_ > 0 && process_alive(adopted_)) {
    kill(adopted_, SIGKILL);
    for (int i = 0; i < 250 && process_alive(adopted_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cleanup(adopted_);
  }
}

void node_process::cleanup(pid_t pid) {
  std::ifstream in(run_file);
  int p = 0, port = 0;
  if (in >> p >> port && p == pid) fs::remove(run_file);
  std::error_code ec;
  fs::remove(lock_file_of(port_), ec);
}

std::vector<std::string> node_process::safe_args() const {
  int chief_port = free_port();
  for (int i = 0; i < 10 && chief_port == port_; ++i) chief_port = free_port();
  return {"-process_mode", "foreground", "-host", "127.0.0.1", "-network_mode", "explicit",
          "-port", std::to_string(port_), "-chief_port", std::to_string(chief_port),
          "-tmp_dir", dir().string(), "-logfile", log().string()};
}

void node_process::start(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
  std::vector<std::string> envs;
  for (const auto& [k, v] : {std::pair<std::string, std::string>("PATH", "/usr/bin:/bin"),
                             {"HOME", dir().string()}})
    if (!env.count(k)) envs.push_back(k + "=" + v);  // `env` may set these itself
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) envs.push_back(std::string(keep) + "=" + v);
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<std::string> argv_text = launcher_;
  argv_text.push_back(launcher_.empty() ? argv0_ : program_);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  const std::string program = launcher_.empty() ? program_ : launcher_[0];

  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string out_path = out().string(), err_path = err().string();
  const pid_t parent = getpid();
  pid_ = fork();
  reaped_ = false;
  if (pid_ == 0) {
    // Killed when the test program ends, by whatever end: a node outliving its test would be
    // load on the tests after it. The signal survives the launcher's exec chain.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);  // the program ended before the signal was set
    const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    if (chdir(dir().c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
}

bool node_process::wait_for(const fs::path& file, const std::string& text, double seconds,
                            std::size_t from) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (slurp(file).find(text, from) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int node_process::wait_exit(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;  // the destructor kills it
}

void node_process::signal(int sig) const { kill(pid_, sig); }

test_threads::~test_threads() {
  bool running = false;
  for (const std::thread& t : threads_) running = running || t.joinable();
  if (running)
    for (node_process* n : stop_first_) n->stop();
  join();
}

void test_threads::join() {
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

}  // namespace node_test
