/*
 * Asks the system afresh at each call for the machine's names and addresses. The local address
 * takes two steps: the routing table names the default route's interface, then the interface list
 * gives that interface's first IPv4 address. get_local_ip and get_local_netmask convert the dotted
 * text of their text counterparts, turning an empty text into 0. Only the routing table's path is
 * kept between calls.
 */
#include "node/local_host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "protocol/ip_generators.h"

namespace qbn {

namespace {

std::string& route_table_path() {
  static std::string path = "/proc/net/route";
  return path;
}

// Four unsigned numbers with one character between each, ORed into their bytes; a number
// that cannot be read counts as 0.
std::uint32_t ip_text_to_num(const std::string& text) {
  std::istringstream in(text);
  unsigned long v[4] = {0, 0, 0, 0};
  char sep;
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && !(in >> sep)) break;
    if (!(in >> v[i])) {
      // An overflowing read stores the largest unsigned long, so the value is put back to 0.
      // Reading stops here, and later numbers stay 0: "10.x" gives 10.0.0.0.
      v[i] = 0;
      break;
    }
  }
  return static_cast<std::uint32_t>((v[0] << 24) | (v[1] << 16) | (v[2] << 8) | v[3]);
}

// The first IPv4 address of interface `name` in the system's list.
std::string first_ipv4_of(const std::string& name) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::string();
  std::string out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if (name != a->ifa_name) continue;
    // inet_ntoa returns a buffer that its next call may overwrite; assigning to a string keeps a
    // copy.
    out = inet_ntoa(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr);
    break;
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

std::string host_name() {
  char buf[256];
  // A truncated name may come back without a terminator. The call is given 255 bytes, so this last
  // one stays zero and ends the text.
  buf[255] = '\0';
  if (gethostname(buf, 255) != 0) return std::string();
  return buf;
}

void set_route_table_path(const std::string& path) { route_table_path() = path; }

std::string default_route_interface(std::istream& in) {
  std::string line;
  std::getline(in, line);  // column titles
  std::string best;
  long best_metric = LONG_MAX;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
    // A line with fewer than eight columns is skipped, not taken for the end of the table.
    if (!(f >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    // Flags, destination and mask are hexadecimal in this table; the metric is decimal.
    const unsigned long fl = std::strtoul(flags.c_str(), nullptr, 16);
    if ((fl & RTF_UP) == 0) continue;
    if (std::strtoul(dest.c_str(), nullptr, 16) != 0) continue;
    if (std::strtoul(mask.c_str(), nullptr, 16) != 0) continue;
    const long m = std::strtol(metric.c_str(), nullptr, 10);
    // The strict comparison keeps the first of equals: with metrics 600, 100, 100 the second route
    // wins.
    if (m < best_metric) {
      best_metric = m;
      best = iface;
    }
  }
  return best;
}

std::string get_local_ip_str() {
  std::ifstream in(route_table_path());
  if (!in) return std::string();
  const std::string iface = default_route_interface(in);
  if (iface.empty()) return std::string();
  return first_ipv4_of(iface);
}

std::uint32_t get_local_ip() {
  const std::string s = get_local_ip_str();
  return s.empty() ? 0 : ip_text_to_num(s);
}

std::uint32_t loopback_address_of(const std::string& host) {
  const std::uint32_t a = get_host_id(host);
  return (a >> 24) == 127 ? a : 0;
}

std::vector<std::uint32_t> interface_addresses() {
  std::vector<std::uint32_t> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next)
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET)
      out.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
  // The system holds addresses in network order; ntohl gives the host order used for numbers here.
  freeifaddrs(list);
  return out;
}

std::string netmask_of_address(const std::string& address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::string();
  std::string out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if (a->ifa_netmask == nullptr) continue;
    // The comparison is of text, so an address written with leading zeros finds no interface.
    if (address != inet_ntoa(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr)) continue;
    out = inet_ntoa(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr);
    break;
  }
  freeifaddrs(list);
  return out;
}

std::uint32_t get_local_netmask(const std::string& address) {
  const std::string m = netmask_of_address(address);
  return m.empty() ? 0 : ip_text_to_num(m);
}

int get_local_prefix_bits(const std::string& address) {
  const std::uint32_t m = get_local_netmask(address);
  for (int i = 0; i < 32; ++i)
    if ((m >> i) & 1u) return 32 - i;
  return -1;
}

std::string get_user_name() {
  if (const passwd* pw = getpwuid(geteuid())) return pw->pw_name;
  if (const char* u = std::getenv("USER")) return u;
  return "<both getpwuid and getenv('USER') failed, reason unknown>";
}

std::string text_id_host(std::uint32_t id) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", static_cast<int>((id >> 24) & 0xff),
                static_cast<int>((id >> 16) & 0xff), static_cast<int>((id >> 8) & 0xff),
                static_cast<int>(id & 0xff));
  return buf;
}

}  // namespace qbn
