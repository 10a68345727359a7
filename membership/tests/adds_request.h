// The ADDS request the membership tests send: a host with one privileged and two community
// threads asking a chief to enter it.
#ifndef MRV_MEMBERSHIP_TESTS_ADDS_REQUEST_H
#define MRV_MEMBERSHIP_TESTS_ADDS_REQUEST_H

#include <cstdint>
#include <string>

#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace membership_test {

inline qbn::c2s_svar<qbn::msg::adds_req> adds_request(const std::string& user,
                                                      const std::string& host, int port,
                                                      std::uint32_t id, std::uint32_t version) {
  namespace p = qbn::prop;
  qbn::c2s_svar<qbn::msg::adds_req> r(qbn::cmd::ADDS);
  field<p::user>(r) = user;
  field<p::host>(r) = host;
  field<p::port>(r) = port;
  field<p::id_host>(r) = id;
  field<p::sys_hostname>(r) = "sys";
  field<p::num_threads_priv>(r) = 1;
  field<p::num_threads_comm>(r) = 2;
  field<p::version>(r) = version;
  return r;
}

}  // namespace membership_test

#endif
