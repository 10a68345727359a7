// The membership services as the web interface calls them.
#include "web/membership_calls.h"

#include "membership/collect.h"
#include "membership/node_properties.h"
#include "membership/process_control.h"
#include "membership/relink.h"
#include "membership/scanner.h"
#include "protocol/property_access.h"

namespace web {

namespace p = qbn::prop;

// The parameter is unnamed because the answer does not depend on it: term, relink, collect and
// scanner all count as present.
bool served(service) { return true; }

bool node_properties(ph::padj::server& s, qbn::node_property_list& list) {
  qbn::build_ghpr(s, list, true);
  return true;
}
bool term_node(ph::padj::server& s, std::int16_t& ret, const std::string& host, int port) {
  qbn::s2c_svar_rval reply;
  // Preset so that a send which fills in no result code leaves the caller with ret_unspecified.
  field<p::ret>(reply) = qbn::ret_unspecified;
  const bool ok = qbn::send_term(s, reply, host, port);
  // Copied out on failure too, so `ret` is written on both outcomes and the returned bool alone
  // tells whether the send worked.
  ret = field<p::ret>(reply);
  return ok;
}
bool relink_network(ph::padj::server& s, const qbn::hdb_host_info_list& hosts,
                    const std::string& chief_host, int chief_port, int with_check_out,
                    int relink_reason, int enforce, int also_chief) {
  // The web side passes flags as ints, and any nonzero value counts as true. relink_reason must
  // lie within -32768 to 32767 for the cast to keep it.
  return qbn::send_rlnk_network(s, hosts, chief_host, chief_port, with_check_out != 0,
                                static_cast<short>(relink_reason), enforce != 0, also_chief != 0);
}
bool relink_node(ph::padj::server& s, std::int16_t& ret, const std::string& host, int port,
                 const std::string& old_host, int old_port, const std::string& new_host,
                 int new_port, int with_check_out, int relink_reason, int enforce) {
  qbn::s2c_svar_rval reply;
  field<p::ret>(reply) = qbn::ret_unspecified;
  // Three host and port pairs of the same types stand side by side; swapping two of them would
  // still compile, so keep them in the order of the signature.
  const bool ok = qbn::send_rlnk(s, reply, host, port, old_host, old_port, new_host, new_port,
                                 with_check_out != 0, static_cast<short>(relink_reason),
                                 enforce != 0);
  ret = field<p::ret>(reply);
  return ok;
}
bool resign_chief(ph::padj::server& s, std::int16_t& ret, const std::string& host, int port,
                  const std::string& new_host, int new_port, int relink_reason) {
  qbn::s2c_svar_rval reply;
  field<p::ret>(reply) = qbn::ret_unspecified;
  const bool ok = qbn::send_rsgn(s, reply, host, port, new_host, new_port,
                                 static_cast<short>(relink_reason));
  ret = field<p::ret>(reply);
  return ok;
}
bool set_attributes(ph::padj::server& s, std::string& status, const std::string& host, int port,
                    std::uint32_t flags, std::int16_t loglevel, std::int16_t num_threads_comm,
                    std::int16_t num_threads_priv) {
  qbn::satt_request request(qbn::cmd::SATT);
  field<p::attr_flags>(request) = flags;
  field<p::loglevel>(request) = loglevel;
  field<p::num_threads_comm>(request) = num_threads_comm;
  field<p::num_threads_priv>(request) = num_threads_priv;
  status = qbn::send_satt(s, host, port, request);
  // The text itself is the success test: anything but exactly "ok" returns false and stays in
  // `status` for the caller to show.
  return status == "ok";
}
bool collect_hosts(ph::padj::server& s, std::string& status, int& count) {
  return qbn::collect(s, status, count);
}
// Declared [[noreturn]], so start_scanner must not come back: returning from here would be
// undefined behaviour.
void run_scanner(ph::padj::server& s) { qbn::start_scanner(s); }

}  // namespace web
