// The membership services as the web interface calls them. Those this build does not have yet
// say so in the log and answer false.
#include "web/membership_calls.h"

#include <cstdlib>

#include "membership/node_properties.h"
#include "node/applog.h"

namespace web {
namespace {

bool unserved(const char* what) {
  qbn::node_log.log(LOG_NOTICE, "%s: %s.", what, not_served_text);
  return false;
}

}  // namespace

bool served(service) { return false; }

bool node_properties(ph::padj::server& s, qbn::node_property_list& list) {
  qbn::build_ghpr(s, list, true);
  return true;
}
bool term_node(ph::padj::server&, std::int16_t&, const std::string&, int) {
  return unserved("send_term");
}
bool relink_network(ph::padj::server&, const qbn::hdb_host_info_list&, const std::string&, int,
                    int, int, int, int) {
  return unserved("send_rlnk_network");
}
bool relink_node(ph::padj::server&, std::int16_t&, const std::string&, int, const std::string&,
                 int, const std::string&, int, int, int, int) {
  return unserved("send_rlnk");
}
bool resign_chief(ph::padj::server&, std::int16_t&, const std::string&, int, const std::string&,
                  int, int) {
  return unserved("send_rsgn");
}
bool set_attributes(ph::padj::server& s, std::string& status, const std::string& host, int port,
                    std::uint32_t flags, std::int16_t loglevel, std::int16_t num_threads_comm,
                    std::int16_t num_threads_priv) {
  qbn::satt_request request(qbn::cmd::SATT);
  request.at<0>() = flags;
  request.at<1>() = loglevel;
  request.at<2>() = num_threads_comm;
  request.at<3>() = num_threads_priv;
  status = qbn::send_satt(s, host, port, request);
  return status == "ok";
}
bool collect_hosts(ph::padj::server&, std::string& status, int& count) {
  status = not_served_text;
  count = 0;
  return unserved("collect");
}
void run_scanner(ph::padj::server&) { std::exit(0); }

}  // namespace web
