// Facts about the machine the node runs on: host name, user name, the IPv4 address of the
// interface that carries the default route, and the netmask of a local address. Addresses as
// numbers are host order with the first dotted component in the most significant byte. The
// default route comes from the kernel's routing table (/proc/net/route), the addresses from
// getifaddrs; nothing here keeps state or logs.
#ifndef MRV_NODE_LOCAL_HOST_H
#define MRV_NODE_LOCAL_HOST_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace qbn {

// The system host name (at most 255 characters); empty when the call fails.
std::string host_name();
// The first IPv4 address of the default route's interface as dotted text; empty when there
// is no default route or that interface has no IPv4 address.
std::string get_local_ip_str();
// The same as a number; 0 when not found.
std::uint32_t get_local_ip();
// The loopback address (127.0.0.0/8) that `host` is or resolves to first; 0 for any other
// host. A node on such a host serves this machine only: its sockets bind this address.
std::uint32_t loopback_address_of(const std::string& host);
// The IPv4 addresses of this machine's interfaces in the system's order (getifaddrs, which
// asks no resolver); empty when the call fails.
std::vector<std::uint32_t> interface_addresses();
// The netmask of the first interface whose address text equals `address` exactly; empty or 0
// when none carries it.
std::string netmask_of_address(const std::string& address);
std::uint32_t get_local_netmask(const std::string& address);
// 32 minus the trailing zero bits of that netmask; -1 when it is 0.
int get_local_prefix_bits(const std::string& address);
// The effective user's login name, else $USER, else a fixed explanation.
std::string get_user_name();
// "%d.%d.%d.%d" of the four bytes from the most significant down.
std::string text_id_host(std::uint32_t id);

// The interface of the default route in a routing table of the /proc/net/route form: among
// the up routes with destination and mask 0, the one of the lowest metric (the first of
// equals). Empty when there is none.
std::string default_route_interface(std::istream& route_table);
// The routing table read by get_local_ip_str; tests point it elsewhere.
void set_route_table_path(const std::string& path);

}  // namespace qbn

#endif
