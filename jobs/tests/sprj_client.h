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
#include "protocol/property_access.h"

namespace jobs_test {

namespace p = qbn::prop;
using exch = qbn::s2c_c_gvar<qbn::msg::exch>;
using rslt = qbn::s2c_c_gvar<qbn::msg::result_msg>;

// The values of the SPRJ request, after "SVAR" "SPRJ" went out.
inline bool send_sprj_values(int fd, std::uint32_t user, int mode, short strict,
                             const std::string& project) {
  qbn::s2c_c_gvar<qbn::msg::sprj_req> req;  // the values alone
  field<p::id_user>(req) = user;
  field<p::user>(req) = "tess";
  field<p::host>(req) = "desk";
  field<p::optimization_mode>(req) = mode;
  field<p::strict_demand>(req) = strict;
  field<p::m4x_project>(req) = project;
  return req.write(fd);
}

inline bool send_sjob(int fd, bool finished, const std::vector<qbn::m4x_job>& jobs) {
  qbn::c2s_svar<qbn::msg::sjob_req> m(qbn::cmd::SJOB);
  field<p::id_project>(m) = 1;
  field<p::finished>(m) = static_cast<short>(finished ? 1 : 0);
  field<p::m4x_job_list>(m).assign(jobs.begin(), jobs.end());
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
    if (field<p::exchange_mode>(e) == qbn::exch_fetch_jobs) {
      if (!send_sjob(fd, true, sent ? std::vector<qbn::m4x_job>{} : jobs)) return -1;
      sent = true;
    } else if (field<p::exchange_mode>(e) == qbn::exch_deliver_results) {
      rslt r;
      if (!r.read(fd)) return -1;
      for (const auto& x : field<p::m4x_result_list>(r)) results[x.id_job] = x;
    } else {
      return field<p::finished>(e);
    }
  }
  return -1;
}

}  // namespace jobs_test

#endif
