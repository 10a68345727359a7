// The job services' clients on test hosts of their own (network namespaces on one bridge,
// 198.18.0.0/24): the node on host 0, a client's connection from another host, the node's
// clients table asked from a third.
#ifndef MRV_JOBS_TESTS_TEST_HOST_CLIENTS_H
#define MRV_JOBS_TESTS_TEST_HOST_CLIENTS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "membership/tests/test_hosts_exchange.h"
#include "node/locked_tables.h"
#include "node/tests/node_process.h"
#include "node/tests/test_network.h"
#include "jobs/tests/sprj_client.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace jobs_test {

using node_test::test_network;

inline constexpr int node_host = 0;
inline constexpr double kNodeStartWait = 60;  // seconds for the node to start
inline constexpr double kReplyWait = 5;       // seconds for one reply

// A connection from test host `from` to the node; each wait on it lasts at most kReplyWait.
// A `receive_buffer` (bytes) is set before the connect, where it bounds the window.
inline int connect_from(const test_network& net, int from, int port, int receive_buffer = 0) {
  const node_test::on_test_host on(net, from);
  if (!on.ok()) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  const timeval limit{static_cast<time_t>(kReplyWait), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(test_network::host_id(node_host));
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Each read on `fd` waits at most `seconds`.
inline void wait_longer(int fd, double seconds) {
  const timeval limit{static_cast<time_t>(seconds), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// The node on its test host, its own chief, serving the test hosts' subnet; `more` arguments
// after the others.
inline void start_node(const test_network& net, node_test::node_process& n, int port,
                       const std::vector<std::string>& more) {
  n.set_port(port);
  n.set_launcher(net.launcher(node_host));
  const std::string address = test_network::address(node_host), port_text = std::to_string(port);
  std::vector<std::string> args = {
      "-process_mode", "foreground", "-host", address, "-network_mode", "explicit", "-port",
      port_text, "-chief_host", address, "-chief_port", port_text, "-tmp_dir",
      n.dir().string() + "/", "-logfile", n.log().string(), "-subnet_a", "198.18.0.0/24"};
  args.insert(args.end(), more.begin(), more.end());
  n.start(args);
}

// The node's clients table, asked from test host `from`; false when no answer came.
inline bool clients(const test_network& net, int port, qbn::resources& res, int from) {
  const node_test::on_test_host on(net, from);
  membership_test::values<qbn::prop::resources> reply;
  if (!on.ok() || !membership_test::query_host(node_host, port, kReplyWait, reply)) return false;
  res = field<qbn::prop::resources>(reply);
  return true;
}

// Whether the node's clients table holds `user`; false also when no answer came.
inline bool holds_client(const test_network& net, int port, std::uint32_t user, int from) {
  qbn::resources res;
  if (!clients(net, port, res, from)) return false;
  for (int i = 0; i < res.num_clients; ++i)
    if (res.clients[i] == user) return true;
  return false;
}

#ifdef SKILL_PLUGIN_ALPHA
// A plug-in directory below `dir` holding the test skill, which only its owner may write (a
// plug-in its group may write is not loaded); its path.
inline std::string test_skill_directory(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const fs::path plugins = dir / "plugins";
  fs::create_directories(plugins);
  const fs::path plugin = plugins / fs::path(SKILL_PLUGIN_ALPHA).filename();
  fs::copy_file(SKILL_PLUGIN_ALPHA, plugin);
  fs::permissions(plugins, fs::perms(0755));
  fs::permissions(plugin, fs::perms(0755));
  return plugins.string();
}
#endif

// `count` jobs of the smallest modifier, ids from 1.
inline std::vector<qbn::m4x_job> smallest_jobs(int count) {
  std::vector<qbn::m4x_job> jobs;
  for (int id = 1; id <= count; ++id) jobs.push_back({id, smallest_modifier});
  return jobs;
}

// What is wrong with a project client's results (empty when each of `jobs` jobs has one,
// solved, over `frames` frames; any number of frames for 0).
inline std::string project_results_fault(const std::map<int, qbn::m4x_result>& results, int jobs,
                                         int frames) {
  if (static_cast<int>(results.size()) != jobs)
    return std::to_string(results.size()) + " of " + std::to_string(jobs) + " results";
  for (const auto& [id, r] : results)
    if (!(r.dev < 1e-3) || (frames != 0 && r.n_contrib != frames))
      return "job " + std::to_string(id) + " unsolved";
  return "";
}

// A skill client of the test skill (which answers each input as its output): PLGN and SKPR,
// `jobs` jobs of `bytes` bytes each, marked finished, then `pause` before it reads, each read
// then waiting at most `read_wait` seconds (with `pause` null it returns after sending its
// jobs); then every result, each SXCH of the node answered. Empty when each job was answered
// right, else what went wrong.
inline std::string skill_client(int fd, std::uint32_t user, const char* name, int jobs,
                                int bytes, const std::function<void()>& pause,
                                double read_wait) {
  namespace p = qbn::prop;
  qbn::c2s_svar<qbn::msg::plgn_req> plgn(qbn::cmd::PLGN);
  field<p::skill_name>(plgn) = "alpha";
  qbn::s2c_c_gvar<qbn::msg::plgn_rep> version;
  qbn::c2s_svar<qbn::msg::skpr_req> req(qbn::cmd::SKPR);
  field<p::id_user>(req) = user;
  field<p::user>(req) = name;
  field<p::host>(req) = "ws";
  field<p::m4x_project>(req) = "init";
  qbn::s2c_c_gvar<qbn::msg::sxch_node> first;
  qbn::c2s_svar<qbn::msg::sxch_client> all(qbn::cmd::SXCH);
  field<p::finished>(all) = 1;
  const auto input = [bytes](int id) { return std::string(bytes, static_cast<char>('a' + id)); };
  for (int id = 1; id <= jobs; ++id) field<p::skill_job_list>(all).push_back({id, input(id)});
  if (!plgn.write(fd) || !version.read(fd) || !req.write(fd) || !first.read(fd) ||
      !all.write(fd))
    return "no session";
  if (!pause) return "";
  pause();
  wait_longer(fd, read_wait);
  std::map<int, qbn::skill_result> results;
  for (int i = 0; i < 100; ++i) {  // until the node ends the conversation
    qbn::s2c_c_gvar<qbn::msg::sxch_node> m;
    if (!m.read(fd)) break;
    for (const auto& r : field<p::skill_result_list>(m)) results[r.id_job] = r;
    qbn::c2s_svar<qbn::msg::sxch_client> none(qbn::cmd::SXCH);
    field<p::finished>(none) = 1;
    if (!none.write(fd)) break;
  }
  if (static_cast<int>(results.size()) != jobs)
    return std::to_string(results.size()) + " of " + std::to_string(jobs) + " results";
  for (const auto& [id, r] : results)
    if (r.output != input(id) || r.value != id)
      return "job " + std::to_string(id) + " answered wrong";
  return "";
}

}  // namespace jobs_test

#endif
