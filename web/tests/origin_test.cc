// The rule of which host:port names a node of this network, over facts given whole: an
// action's target (a known node) and the page an action comes from, for a sender on this
// machine and for one elsewhere. One node listens on every interface of a machine with two
// addresses, the other on 127.0.0.2 alone; both have the same host database.
#include "web/origin.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace origin_test {

using web::node_view;

std::uint32_t at(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return ntohl(a.s_addr);
}

constexpr int kPort = 57431;

node_view with_entries(node_view v) {
  v.port = kPort;
  v.own_ip = at("198.18.0.1");
  v.subnets[0].address = at("198.18.0.0");
  v.subnets[0].prefix = 24;
  v.entries = {
      {"127.0.0.1", 57500, at("127.0.0.2"), at("127.0.0.1")},      // a name that leads elsewhere
      {"127.0.0.1", 57432, at("198.18.0.1"), at("127.0.0.1")},     // a node of this machine
      {"member.example", 57437, at("198.18.0.5"), at("198.18.0.5")},
      {"elsewhere.example", 57433, at("198.18.0.6"), at("198.18.0.9")},
      {"pending.example", 57434, at("198.18.0.7"), 0},             // not resolved yet
      {"outside.example", 57435, at("10.1.0.5"), at("10.1.0.5")},  // outside the subnets
      {"localhost", 57436, at("127.0.0.1"), at("127.0.0.1")},
  };
  return v;
}

const node_view every_interface = [] {
  node_view v;
  v.host = "node-a";
  v.listening = 0;
  v.own = {at("198.18.0.1"), at("198.18.0.2"), at("127.0.0.1")};
  return with_entries(v);
}();

const node_view one_loopback = [] {
  node_view v;
  v.host = "127.0.0.2";
  v.listening = at("127.0.0.2");
  return with_entries(v);
}();

struct row {
  const char* name;
  const node_view& view;
  std::string host;
  int port;
  bool known;      // an action's target, and a page for a sender on this machine
  bool from_afar;  // a page for a sender on another host of the network
};

const row rows[] = {
    {"the node's name", every_interface, "node-a", kPort, true, true},
    {"the node's name in other case", every_interface, "NODE-A", kPort, true, true},
    {"the node's own address", every_interface, "198.18.0.1", kPort, true, true},
    {"the machine's second address", every_interface, "198.18.0.2", kPort, true, true},
    {"an address of no one", every_interface, "198.18.0.3", kPort, false, false},
    {"127.0.0.1 on every interface", every_interface, "127.0.0.1", kPort, true, false},
    {"127.0.0.9 on every interface", every_interface, "127.0.0.9", kPort, true, false},
    {"localhost on every interface", every_interface, "localhost", kPort, true, false},
    {"the node's name at another port", every_interface, "node-a", kPort + 100, false, false},
    {"127.0.0.2 where it listens", one_loopback, "127.0.0.2", kPort, true, false},
    {"127.0.0.1 where it does not listen", one_loopback, "127.0.0.1", kPort, false, false},
    {"localhost where it does not listen", one_loopback, "localhost", kPort, false, false},
    {"a machine's address it does not listen at", one_loopback, "198.18.0.2", kPort, false,
     false},
    {"127.0.0.2 at another port", one_loopback, "127.0.0.2", kPort + 100, false, false},
    {"an entry's loopback name leading elsewhere", every_interface, "127.0.0.1", 57500, false,
     false},
    {"the same for the node on loopback", one_loopback, "127.0.0.1", 57500, false, false},
    {"that entry by its loopback address", every_interface, "127.0.0.2", 57500, true, false},
    {"a node of this machine by its loopback name", every_interface, "127.0.0.1", 57432, true,
     false},
    {"a node of this machine by its address", one_loopback, "198.18.0.1", 57432, true, true},
    {"a member by its name", every_interface, "member.example", 57437, true, true},
    {"a member by its name in other case", one_loopback, "Member.Example", 57437, true, true},
    {"a member by its address", every_interface, "198.18.0.5", 57437, true, true},
    {"a member at another port", every_interface, "member.example", 57438, false, false},
    {"a name that leads elsewhere", every_interface, "elsewhere.example", 57433, false, false},
    {"its entry by the address", every_interface, "198.18.0.6", 57433, true, true},
    {"a name not resolved yet", every_interface, "pending.example", 57434, false, false},
    {"a name outside the subnets", every_interface, "outside.example", 57435, false, false},
    {"an address outside the subnets", every_interface, "10.1.0.5", 57435, false, false},
    {"an entry named localhost", one_loopback, "localhost", 57436, true, false},
    {"that entry by its address", one_loopback, "127.0.0.1", 57436, true, false},
};

TEST(OriginRule, TargetsAndPagesByOneRule) {
  for (const row& r : rows) {
    EXPECT_EQ(web::names_known_node(r.view, r.host, r.port), r.known) << r.name;
    EXPECT_EQ(web::names_page_of_network(r.view, r.host, r.port, true), r.known) << r.name;
    EXPECT_EQ(web::names_page_of_network(r.view, r.host, r.port, false), r.from_afar) << r.name;
  }
}

// Only the node itself, never an entry, is this node.
TEST(OriginRule, ThisNodeIsWhereItListens) {
  for (const row& r : rows) {
    const bool own_port = r.port == kPort;
    EXPECT_EQ(web::names_this_node(r.view, r.host, r.port), own_port && r.known) << r.name;
  }
}

TEST(OriginRule, AddressNamedWithoutTheResolver) {
  const struct {
    const char* host;
    std::uint32_t address;
  } cases[] = {{"198.18.0.2", at("198.18.0.2")}, {"LocalHost", at("127.0.0.1")},
               {"127.1", 0},                     {"node-a", 0},
               {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(web::address_named(c.host), c.address) << c.host;
}

}  // namespace origin_test
