// Requests of the tests of several nodes: one request and its reply with the node on test host
// i (from the calling thread's network namespace), value queries, and the RLNK request.
#ifndef MRV_MEMBERSHIP_TESTS_TEST_HOSTS_EXCHANGE_H
#define MRV_MEMBERSHIP_TESTS_TEST_HOSTS_EXCHANGE_H

#include <unistd.h>

#include <string>

#include "node/tests/test_network.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"
#include "protocol/sockapi.h"

namespace membership_test {

namespace p = qbn::prop;

template <typename... Ps>
using values = qbn::s2c_c_gvar<tpexp::make_list<Ps...>>;

// `reply` null: the request only. Each wait lasts up to `seconds`.
template <typename Request, typename Reply>
bool exchange_with_host(int host, int port, double seconds, const Request& request,
                        Reply* reply) {
  sockapi::connection c;
  c.timeout = seconds;
  if (sockapi::connect_to(c, node_test::test_network::address(host), port) != 0) return false;
  bool ok = sockapi::select_write(c) > 0 && request.write(c.fd);
  if (ok && reply) ok = sockapi::select_read(c) > 0 && reply->read(c.fd);
  ::close(c.fd);
  return ok;
}

// A value query of the reply's properties, in its order.
template <typename Reply>
bool query_host(int host, int port, double seconds, Reply& reply) {
  return exchange_with_host(host, port, seconds, qbn::c2s_c_gvar<typename Reply::props>(),
                            &reply);
}

inline qbn::c2s_svar_rlnk rlnk_request(const std::string& old_host, int old_port,
                                       const std::string& new_host, int new_port,
                                       int with_check_out, int reason, int enforce) {
  qbn::c2s_svar_rlnk r(qbn::cmd::RLNK);
  field<p::chief_host_old>(r) = old_host;
  field<p::chief_port_old>(r) = old_port;
  field<p::chief_host_new>(r) = new_host;
  field<p::chief_port_new>(r) = new_port;
  field<p::with_check_out>(r) = static_cast<unsigned short>(with_check_out);
  field<p::relink_reason>(r) = static_cast<short>(reason);
  field<p::enforce>(r) = static_cast<short>(enforce);
  return r;
}

}  // namespace membership_test

#endif
