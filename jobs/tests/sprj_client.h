// The client's side of a project service conversation on a connected descriptor, shared by
// the tests that talk to a service in a forked child and those that talk to the real node.
// Every loop is bounded in count; the caller bounds each read in time on the descriptor.
#ifndef MRV_JOBS_TESTS_SPRJ_CLIENT_H
#define MRV_JOBS_TESTS_SPRJ_CLIENT_H

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/info_lists.h"
#include "protocol/job_lists.h"
#include "protocol/property_access.h"

namespace jobs_test {

namespace p = qbn::prop;
using exch = qbn::s2c_c_gvar<qbn::msg::exch>;
using rslt = qbn::s2c_c_gvar<qbn::msg::result_msg>;
using sprj_reply = qbn::s2c_c_gvar<qbn::msg::sprj_rep>;

// The smallest modifier that a job applies, changing nothing: the element "modifier" (id 11130)
// with one child, its entry list "pars" (id 11310) holding no entry. An empty byte string, or a
// modifier without its list, is no modifier: the job fails.
inline const std::string smallest_modifier("\x7A\x2B\x01\x00\x2E\x2C\x00\x00\x00\x00", 10);

// GUID: the node enters the user into its user database (the users page) and answers the id
// that the user's SPRJ requests carry. False when the exchange failed.
inline bool ask_user_id(int fd, const std::string& user, const std::string& host,
                        std::uint32_t& id) {
  qbn::c2s_svar<qbn::msg::guid_req> req(qbn::cmd::GUID);
  field<p::user>(req) = user;
  field<p::host>(req) = host;
  field<p::color_fade>(req) = 0;  // the user's full colour
  qbn::s2c_c_gvar<qbn::msg::guid_rep> reply;
  if (!req.write(fd) || !reply.read(fd)) return false;
  id = field<p::id_user>(reply);
  return true;
}

// The values of the SPRJ request, after "SVAR" "SPRJ" went out.
inline bool send_sprj_values(int fd, std::uint32_t user, int mode, short strict,
                             const std::string& project, const std::string& name = "tess",
                             const std::string& host = "desk") {
  qbn::s2c_c_gvar<qbn::msg::sprj_req> req;  // the values alone
  field<p::id_user>(req) = user;
  field<p::user>(req) = name;
  field<p::host>(req) = host;
  field<p::optimization_mode>(req) = mode;
  field<p::strict_demand>(req) = strict;
  field<p::m4x_project>(req) = project;
  return req.write(fd);
}

// M4XP (the node's capabilities into `caps`), then SPRJ with the project in `mode`, and its
// reply. False when a message could not be written or read.
inline bool open_project_service(int fd, std::uint32_t user, int mode, const std::string& project,
                                 qbn::s2c_c_gvar<qbn::msg::m4xp_rep>& caps, sprj_reply& reply,
                                 const std::string& name = "tess",
                                 const std::string& host = "desk") {
  return qbn::c2s_svar<qbn::msg::none>(qbn::cmd::M4XP).write(fd) && caps.read(fd) &&
         qbn::write_obj(fd, qbn::magic_svar) && qbn::write_obj(fd, qbn::cmd::SPRJ) &&
         send_sprj_values(fd, user, mode, 0, project, name, host) && reply.read(fd);
}

inline bool send_sjob(int fd, bool finished, const std::vector<qbn::m4x_job>& jobs) {
  qbn::c2s_svar<qbn::msg::sjob_req> m(qbn::cmd::SJOB);
  field<p::id_project>(m) = 1;
  field<p::finished>(m) = static_cast<short>(finished ? 1 : 0);
  field<p::m4x_job_list>(m).assign(jobs.begin(), jobs.end());
  return m.write(fd);
}

// A figure of the service process's memory from its status ("VmRSS", "VmHWM"), in bytes; -1
// when it is not there.
inline std::int64_t process_memory(int pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  const std::string status((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::size_t at = status.find("\n" + key + ":");
  if (at == std::string::npos) return -1;
  return std::strtoll(status.c_str() + at + key.size() + 2, nullptr, 10) * 1024;
}

// The bytes waiting in the receive queue of `fd`; -1 when it cannot be asked.
inline int queued(int fd) {
  int n = 0;
  return ioctl(fd, SIOCINQ, &n) == 0 ? n : -1;
}

// Waits until the receive queue of `fd`, a client that reads nothing, holds a kilobyte more
// than the `before` bytes (more than any message but results) and has stopped growing for a
// second: the node's write of the results has begun and the client's window is closed. False
// when that did not come within `seconds`.
inline bool write_held_up(int fd, int before, double seconds) {
  constexpr int kResultBytes = 1024;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int last = -1;
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end) {
    const int now = queued(fd);
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    } else if (now >= before + kResultBytes &&
               std::chrono::steady_clock::now() - since >= std::chrono::seconds(1)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// An SJOB of `count` jobs, ids from `first` every `stride`, each modifier `modifier_bytes` of
// 'm', written as it goes out and never held whole.
inline bool write_streamed_sjob(int fd, bool finished, int first, int count,
                                std::size_t modifier_bytes, int stride = 1) {
  qbn::wire_out out(fd);
  bool ok = qbn::write_obj(out, qbn::magic_svar) && qbn::write_obj(out, qbn::cmd::SJOB) &&
            qbn::write_obj(out, static_cast<unsigned long>(1)) &&
            qbn::write_obj(out, static_cast<short>(finished ? 1 : 0)) &&
            qbn::write_obj(out, count);
  const std::string block(64 << 10, 'm');
  for (int i = 0; ok && i < count; ++i) {
    ok = qbn::write_obj(out, first + i * stride) &&
         qbn::write_obj(out, static_cast<std::int32_t>(modifier_bytes));
    for (std::size_t left = modifier_bytes; ok && left != 0;) {
      const std::size_t k = std::min(left, block.size());
      ok = out.put(block.data(), k);
      left -= k;
    }
  }
  return ok && out.flush();
}

// Reads a rslt without keeping it: each result goes to `each` in turn. False when it could
// not be read.
template <typename Each>
bool read_streamed_rslt(int fd, Each each) {
  qbn::wire_in in(fd, 10);
  std::int32_t unprocessed, n;
  short reserved;
  if (!qbn::read_obj(in, unprocessed) || !qbn::read_obj(in, reserved) ||
      !qbn::read_obj(in, n) || n < 0)
    return false;
  in.expect(28 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    qbn::m4x_result r;
    if (!qbn::read_obj(in, r)) return false;
    each(static_cast<const qbn::m4x_result&>(r));
  }
  return true;
}

// Brute-force mode after the SPRJ reply: reads EXCH messages and answers fetches with `jobs`
// once, then with nothing, always with finished 1; collects the results until EXCH end,
// whose finished flag it returns (-1 when a read or write failed first). With `half_close`
// the client shuts its sending side after its SJOB. With a `read_fd` the node's messages are
// read from there (what the connection brings, passed on by a reader of the client's own).
inline int brute_force_client(int fd, const std::vector<qbn::m4x_job>& jobs,
                              std::map<int, qbn::m4x_result>& results, bool half_close = false,
                              int read_fd = -1) {
  const int in = read_fd >= 0 ? read_fd : fd;
  bool sent = false;
  for (int i = 0; i < 1000; ++i) {
    exch e;
    if (!e.read(in)) return -1;
    if (field<p::exchange_mode>(e) == qbn::exch_fetch_jobs) {
      if (!send_sjob(fd, true, sent ? std::vector<qbn::m4x_job>{} : jobs)) return -1;
      if (half_close && shutdown(fd, SHUT_WR) != 0) return -1;
      sent = true;
    } else if (field<p::exchange_mode>(e) == qbn::exch_deliver_results) {
      rslt r;
      if (!r.read(in)) return -1;
      for (const auto& x : field<p::m4x_result_list>(r)) results[x.id_job] = x;
    } else {
      return field<p::finished>(e);
    }
  }
  return -1;
}

// Adaptive mode after the SPRJ reply: one SJOB with `jobs`, the rslt that answers it, then the
// closing SJOB (finished 1, no jobs), which the node does not answer. False when a message
// could not be written or read.
inline bool adaptive_client(int fd, const std::vector<qbn::m4x_job>& jobs,
                            std::map<int, qbn::m4x_result>& results) {
  rslt r;
  if (!send_sjob(fd, false, jobs) || !r.read(fd)) return false;
  for (const auto& x : field<p::m4x_result_list>(r)) results[x.id_job] = x;
  return send_sjob(fd, true, {});
}

}  // namespace jobs_test

#endif
