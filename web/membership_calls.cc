// The membership services are not part of this build yet: every call says so.
#include "web/membership_calls.h"

#include <cstdlib>

#include "node/applog.h"

namespace web {
namespace {

bool unserved(const char* what) {
  qbn::node_log.log(LOG_NOTICE, "%s: %s.", what, not_served_text);
  return false;
}

}  // namespace

bool membership_served() { return false; }

bool node_properties(ph::padj::server&, qbn::node_property_list&) {
  return unserved("node properties");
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
bool set_attributes(ph::padj::server&, std::string& status, const std::string&, int,
                    std::uint32_t, std::int16_t, std::int16_t, std::int16_t) {
  status = not_served_text;
  return unserved("send_satt");
}
bool collect_hosts(ph::padj::server&, std::string& status, int& count) {
  status = not_served_text;
  count = 0;
  return unserved("collect");
}
bool has_scanner() { return false; }
void run_scanner(ph::padj::server&) { std::exit(0); }

}  // namespace web
