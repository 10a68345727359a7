// sprj-roundtrip: the tests' project-service client as a program. It asks the node for a user
// id (GUID), sends a project over SPRJ with one job per modifier (by default one job with the
// smallest modifier, which changes nothing) and prints each job's deviation and frame count.
// A test tool, not part of the node. Exit status 0 when every job has a finite deviation,
// 1 when a job failed or the conversation broke off, 2 for bad options or unreadable files.
#include <netdb.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "jobs/tests/sprj_client.h"

namespace {

const char kUsage[] =
    "usage: sprj-roundtrip [--host H] [--port P] [--mode adaptive|brute-force]\n"
    "                      [--user NAME] [--modifier FILE]... [--timeout S] PROJECT\n"
    "  PROJECT    a project in the binary node form (scene-gen writes one), - for stdin\n"
    "  --host     the node's host (127.0.0.1); --port its port (57431)\n"
    "  --mode     adaptive (the client sends the jobs, default) or brute-force (the node\n"
    "             asks for them)\n"
    "  --user     the user name sent with GUID and SPRJ (the login name)\n"
    "  --modifier a modifier in the binary node form; job k takes the k-th (one job with\n"
    "             the smallest modifier when none is given)\n"
    "  --timeout  seconds any one reply may take (600)\n"
    "Prints the user id, the service's process id, and per job\n"
    "  job ID: deviation DEV px, N frames, S s\n";

// Returns the exit status 2, so that main can leave with it in one statement. The text goes to
// stderr and keeps stdout for results; only --help prints the usage on stdout, with status 0.
int usage_error(const std::string& message) {
  std::cerr << "sprj-roundtrip: " << message << "\n" << kUsage;
  return 2;
}

// Replaces bytes with the whole content. Stdin is read to its end, so only one of the paths can
// draw on it. An empty file counts as read: inserting an empty buffer sets the fail bit of os, not
// of in, and the result is true with bytes empty.
bool read_file(const std::string& path, std::string& bytes) {
  if (path == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream os;
  os << in.rdbuf();
  bytes = os.str();
  return !in.bad();
}

// A TCP connection to host:port whose reads and writes give up after `seconds`; -1 on failure.
int connect_to(const std::string& host, const std::string& port, int seconds) {
  addrinfo hints{};
  // IPv4 only: a host name that resolves to nothing but IPv6 addresses gives -1.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Tries the addresses in the resolver's order until one connects. A refused socket is closed and
  // fd set back to -1, which both keeps the loop going and reports failure once the list is used
  // up.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd >= 0) {
    // Set after connecting, so the limit does not cover the connect itself. It bounds each
    // blocking read or write, not the conversation as a whole.
    timeval limit{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  return fd;
}

std::string login_name() {
  // Null when the user id has no entry in the password database, as can happen in a container.
  const passwd* pw = getpwuid(getuid());
  return pw != nullptr ? pw->pw_name : "user";
}

std::string host_name() {
  char name[256] = {};
  // The array starts zeroed and its last byte is withheld from the call, so the name ends in a
  // null even if it was cut short.
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", port = "57431", user = login_name(), project_path;
  int mode = qbn::opt_adaptive, timeout = 600;
  std::vector<std::string> modifier_paths;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // A lone "-" lands here as well and becomes the project path, which read_file takes as stdin.
    if (name.size() < 2 || name.compare(0, 2, "--") != 0) {
      if (!project_path.empty()) return usage_error("one project only");
      project_path = name;
      continue;
    }
    if (i + 1 >= argc) return usage_error("missing value of " + name);
    // The next argument is the value whatever it looks like: "--user --mode" sets the user name to
    // "--mode".
    const std::string value = argv[++i];
    if (name == "--host") host = value;
    else if (name == "--port") port = value;
    else if (name == "--user") user = value;
    else if (name == "--modifier") modifier_paths.push_back(value);
    else if (name == "--timeout") {
      // Text without leading digits gives 0 and is rejected below, while "30s" passes as 30.
      timeout = std::atoi(value.c_str());
      if (timeout < 1) return usage_error("bad value of --timeout: " + value);
    } else if (name == "--mode") {
      if (value == "adaptive") mode = qbn::opt_adaptive;
      else if (value == "brute-force") mode = qbn::opt_brute_force;
      else return usage_error("mode is adaptive or brute-force");
    } else {
      return usage_error("unknown option " + name);
    }
  }
  if (project_path.empty()) return usage_error("no project");
  std::string project;
  // All input is read before the first connection, so an unreadable file ends with status 2
  // without the node being contacted.
  if (!read_file(project_path, project)) return usage_error("cannot read " + project_path);
  std::vector<qbn::m4x_job> jobs;
  for (const std::string& path : modifier_paths) {
    std::string bytes;
    if (!read_file(path, bytes)) return usage_error("cannot read " + path);
    // Ids count from 1 in command-line order: the first file is added to an empty list and gets 1,
    // the third gets 3.
    jobs.push_back({static_cast<std::int32_t>(jobs.size() + 1), bytes});
  }
  if (jobs.empty()) jobs.push_back({1, jobs_test::smallest_modifier});
  // Writing to a connection the node has closed would otherwise kill the process; now the write
  // fails and the error can be reported with status 1.
  signal(SIGPIPE, SIG_IGN);

  const std::string client_host = host_name();
  std::uint32_t id_user = 0;
  // The user id is asked for on a connection of its own, closed before the project service is
  // opened on a second one.
  const int guid = connect_to(host, port, timeout);
  const bool named = guid >= 0 && jobs_test::ask_user_id(guid, user, client_host, id_user);
  if (guid >= 0) close(guid);
  if (!named) {
    std::cerr << "sprj-roundtrip: no GUID answer from " << host << ":" << port << "\n";
    return 1;
  }
  std::printf("user %s@%s: id %x\n", user.c_str(), client_host.c_str(), id_user);

  const int fd = connect_to(host, port, timeout);
  qbn::s2c_c_gvar<qbn::msg::m4xp_rep> caps;
  jobs_test::sprj_reply reply;
  if (fd < 0 ||
      !jobs_test::open_project_service(fd, id_user, mode, project, caps, reply, user,
                                       client_host)) {
    std::cerr << "sprj-roundtrip: the node did not open the project service\n";
    if (fd >= 0) close(fd);
    return 1;
  }
  std::printf("service %d: %d threads reserved\n", field<qbn::prop::pid>(reply),
              static_cast<int>(field<qbn::prop::num_threads_reserved>(reply)));
  // Shows the process id before the jobs run, even when stdout is a pipe and therefore buffered.
  std::fflush(stdout);

  std::map<int, qbn::m4x_result> results;
  // The two clients report differently: adaptive_client by a truth value, brute_force_client by a
  // number, of which only a negative one counts as a break.
  const bool talked = mode == qbn::opt_adaptive
                          ? jobs_test::adaptive_client(fd, jobs, results)
                          : jobs_test::brute_force_client(fd, jobs, results) >= 0;
  close(fd);
  // Starting from talked makes the status 1 after a break even if every result had arrived; the
  // results received until then are still printed.
  bool all_solved = talked;
  for (const qbn::m4x_job& j : jobs) {
    // Looked up by id, so the lines follow the order of the jobs sent, not that of the answers.
    const auto r = results.find(j.id_job);
    if (r == results.end()) {
      std::printf("job %d: no result\n", j.id_job);
      all_solved = false;
      continue;
    }
    std::printf("job %d: deviation %g px, %d frames, %.3f s\n", j.id_job, r->second.dev,
                r->second.n_contrib, r->second.seconds);
    // The service answers a failed job with an infinite deviation, so such a job has its line
    // printed and still makes the status 1.
    if (!std::isfinite(r->second.dev)) all_solved = false;
  }
  if (!talked) std::cerr << "sprj-roundtrip: the conversation broke off\n";
  return all_solved ? 0 : 1;
}
