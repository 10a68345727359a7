#include "node/local_host.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace local_host_test {

const char* const route_head =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(LocalHost, DefaultRouteInterface) {
  struct {
    const char* what;
    std::string rows;
    // Empty when no row qualifies. A default route has destination 00000000 and the up bit (1) in
    // Flags, so 0003 counts and 0002 does not; metric 100 beats 600 although its row comes second.
    const char* iface;
  } cases[] = {
      {"one default route", "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                            "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       "eth0"},
      {"lowest metric wins", "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                             "eth1\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth1"},
      {"a route that is down does not count",
       "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
      {"no default route", "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
      {"empty table", "", ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(route_head + c.rows);
    EXPECT_EQ(qbn::default_route_interface(in), c.iface) << c.what;
  }
}

// The own address through a routing table that names the loopback interface.
TEST(LocalHost, OwnAddressFollowsTheRoutingTable) {
  // A writable array, since mkstemp puts the final name in place of the X's.
  char tmpl[] = "/tmp/local_host_test.XXXXXX";
  ASSERT_NE(mkstemp(tmpl), -1);
  std::ofstream(tmpl) << route_head << "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";
  qbn::set_route_table_path(tmpl);
  EXPECT_EQ(qbn::get_local_ip_str(), "127.0.0.1");
  EXPECT_EQ(qbn::get_local_ip(), 0x7F000001u);

  // Reopening truncates the file to its header, so the loopback route is gone and the next calls
  // must notice it.
  std::ofstream(tmpl) << route_head;
  EXPECT_EQ(qbn::get_local_ip_str(), "");
  EXPECT_EQ(qbn::get_local_ip(), 0u);

  qbn::set_route_table_path("/nonexistent/route");
  EXPECT_EQ(qbn::get_local_ip_str(), "");
  // The path outlives this test, so the system's table is put back for later callers.
  qbn::set_route_table_path("/proc/net/route");
  std::filesystem::remove(tmpl);
}

TEST(LocalHost, NetmaskOfLoopback) {
  EXPECT_EQ(qbn::netmask_of_address("127.0.0.1"), "255.0.0.0");
  EXPECT_EQ(qbn::get_local_netmask("127.0.0.1"), 0xFF000000u);
  EXPECT_EQ(qbn::get_local_prefix_bits("127.0.0.1"), 8);
  EXPECT_EQ(qbn::netmask_of_address(" 127.0.0.1"), "");  // exact comparison
  EXPECT_EQ(qbn::get_local_prefix_bits(" 127.0.0.1"), -1);
  EXPECT_EQ(qbn::get_local_netmask("0.0.0.0"), 0u);
}

TEST(LocalHost, TextsOfTheMachine) {
  EXPECT_EQ(qbn::text_id_host(0), "0.0.0.0");
  EXPECT_EQ(qbn::text_id_host(0xFFFFFFFFu), "255.255.255.255");
  EXPECT_EQ(qbn::text_id_host(0xC0A80001u), "192.168.0.1");
  EXPECT_FALSE(qbn::host_name().empty());
  EXPECT_FALSE(qbn::get_user_name().empty());
}

}  // namespace
