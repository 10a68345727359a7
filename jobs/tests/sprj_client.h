// The client's side of a project service conversation on a connected descriptor, shared by
// the tests that talk to a service in a forked child and those that talk to the real node.
// Every loop is bounded in count; the caller bounds each read in time on the descriptor.
#ifndef MRV_JOBS_TESTS_SPRJ_CLIENT_H
#define MRV_JOBS_TESTS_SPRJ_CLIENT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/info_lists.h"
#include "protocol/job_lists.h"

namespace jobs_test {

using exch = qbn::s2c_c_gvar<qbn::msg::exch>;
using rslt = qbn::s2c_c_gvar<qbn::msg::result_msg>;

// The values of the SPRJ request, after "SVAR" "SPRJ" went out.
inline bool send_sprj_values(int fd, std::uint32_t user, int mode, short strict,
                             const std::string& project) {
  qbn::s2c_c_gvar<qbn::msg::sprj_req> req;  // the values alone
  req.at<0>() = user;
  req.at<1>() = "tess";
  req.at<2>() = "desk";
  req.at<3>() = mode;
  req.at<4>() = strict;
  req.at<5>() = project;
  return req.write(fd);
}

inline bool send_sjob(int fd, bool finished, const std::vector<qbn::m4x_job>& jobs) {
  qbn::c2s_svar<qbn::msg::sjob_req> m(qbn::cmd::SJOB);
  m.at<0>() = 1;
  m.at<1>() = static_cast<short>(finished ? 1 : 0);
  m.at<2>().assign(jobs.begin(), jobs.end());
  return m.write(fd);
}

// Brute-force mode after the SPRJ reply: reads EXCH messages and answers fetches with `jobs`
// once, then with nothing, always with finished 1; collects the results until EXCH end,
// whose finished flag it returns (-1 when a read or write failed first).
inline int brute_force_client(int fd, const std::vector<qbn::m4x_job>& jobs,
                              std::map<int, qbn::m4x_result>& results) {
  bool sent = false;
  for (int i = 0; i < 1000; ++i) {
    exch e;
    if (!e.read(fd)) return -1;
    if (e.at<0>() == qbn::exch_fetch_jobs) {
      if (!send_sjob(fd, true, sent ? std::vector<qbn::m4x_job>{} : jobs)) return -1;
      sent = true;
    } else if (e.at<0>() == qbn::exch_deliver_results) {
      rslt r;
      if (!r.read(fd)) return -1;
      for (const auto& x : r.at<2>()) results[x.id_job] = x;
    } else {
      return e.at<1>();
    }
  }
  return -1;
}

}  // namespace jobs_test

#endif
