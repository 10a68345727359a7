// The trusted-sender and node-network tests as functions of the sender's address, the facts
// the node keeps for them, and the sender of a connection as the dispatcher sees it.
#include "node/trusted_sender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "node/tests/memory_server.h"

namespace trusted_sender_test {

constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return a << 24 | b << 16 | c << 8 | d;
}

qbn::trusted_hosts facts() {
  qbn::trusted_hosts t;
  t.own = {ip(198, 18, 0, 2)};
  t.chief = ip(198, 18, 0, 1);
  t.host_db = {ip(198, 18, 0, 10), ip(198, 18, 0, 11), ip(203, 0, 113, 5)};
  t.subnets = {{{ip(198, 18, 0, 0), 24}, {ip(198, 19, 7, 0), 28}, {}}};
  return t;
}

TEST(TrustedSender, ByAddress) {
  const qbn::trusted_hosts t = facts();
  const struct {
    const char* name;
    std::uint32_t address;
    bool trusted;
    bool in_node_network;  // may have a user entered
  } cases[] = {
      {"loopback", ip(127, 0, 0, 1), true, true},
      {"other loopback address", ip(127, 3, 2, 1), true, true},
      {"own interface", ip(198, 18, 0, 2), true, true},
      {"the chief", ip(198, 18, 0, 1), true, true},
      {"host database entry", ip(198, 18, 0, 11), true, true},
      {"host database entry outside the subnets", ip(203, 0, 113, 5), false, false},
      {"stranger on the subnet", ip(198, 18, 0, 99), false, true},
      {"next to loopback", ip(128, 0, 0, 1), false, false},
      {"below loopback", ip(126, 255, 255, 255), false, false},
      {"no address", 0, false, false},
  };
  // Both functions run the same rule code with a different sender_rule, so each address is put to
  // both. The name tells which row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(qbn::is_trusted_sender(t, c.address), c.trusted) << c.name;
    EXPECT_EQ(qbn::inside_node_network(t, c.address), c.in_node_network) << c.name;
  }
  // This machine and the chief count wherever they lie.
  qbn::trusted_hosts far = t;
  // The subnets of `t` stay in place and none holds a 10.0.0.x address. So .2 can pass only as an
  // own address and .1 only as the chief, while .3 matches nothing.
  far.own = {ip(10, 0, 0, 2)};
  far.chief = ip(10, 0, 0, 1);
  EXPECT_TRUE(qbn::inside_node_network(far, ip(10, 0, 0, 2)));
  EXPECT_TRUE(qbn::inside_node_network(far, ip(10, 0, 0, 1)));
  EXPECT_FALSE(qbn::inside_node_network(far, ip(10, 0, 0, 3)));

  // With no facts at all only loopback is left, because it is accepted before any fact is looked
  // at. Address 0 is refused before the comparison with the chief; in the other order 0 would
  // equal the unset chief and pass.
  const qbn::trusted_hosts none;
  EXPECT_TRUE(qbn::is_trusted_sender(none, ip(127, 0, 0, 1)));
  EXPECT_FALSE(qbn::is_trusted_sender(none, ip(198, 18, 0, 1)));
  // An unresolved chief (0) does not make the address 0 trusted.
  EXPECT_FALSE(qbn::is_trusted_sender(none, 0));
}

TEST(TrustedSender, InsideTheNetwork) {
  const auto subnets = facts().subnets;
  const struct {
    const char* name;
    std::uint32_t address;
    bool inside;
  } cases[] = {
      {"loopback", ip(127, 0, 0, 1), true},
      {"first subnet", ip(198, 18, 0, 200), true},
      {"second subnet, last address", ip(198, 19, 7, 15), true},
      {"just past the second subnet", ip(198, 19, 7, 16), false},
      {"next to the first subnet", ip(198, 18, 1, 1), false},
      {"the unset third subnet holds nothing", 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qbn::inside_network(subnets, c.address), c.inside) << c.name;
}

TEST(TrustedSender, CheckIns) {
  const qbn::trusted_hosts t = facts();
  const struct {
    const char* name;
    std::uint32_t sender, id_host;
    bool counts;
  } cases[] = {
      {"a host inside names itself", ip(198, 18, 0, 50), ip(198, 18, 0, 50), true},
      {"a host inside names a third host", ip(198, 18, 0, 50), ip(198, 18, 0, 51), false},
      {"a host outside names itself", ip(203, 0, 113, 9), ip(203, 0, 113, 9), false},
      {"a host outside names one inside", ip(203, 0, 113, 9), ip(198, 18, 0, 50), false},
      {"loopback names any host", ip(127, 0, 0, 1), ip(198, 18, 0, 77), true},
      {"this machine names any host", ip(198, 18, 0, 2), ip(10, 1, 2, 3), true},
      {"the chief names any host", ip(198, 18, 0, 1), ip(198, 18, 0, 78), true},
      {"no address", 0, 0, false},
  };
  // Null means that the check-in counts. Only its presence is compared, so the wording of the
  // refusals is free to change.
  for (const auto& c : cases)
    EXPECT_EQ(qbn::adds_refusal(t, c.sender, c.id_host) == nullptr, c.counts) << c.name;
}

// Runs the connection rule against a server in memory, where a test sets the chief's name, the own
// address and the subnets directly, and decides itself when the kept facts are refreshed.
class KeptFacts : public node_test::memory_server_test {
 protected:
  KeptFacts() : memory_server_test("kept_facts") {}
  // Changes the name alone; no address is resolved here, so a test can look at the state between a
  // new name and the next refresh. A name too long for the field is cut and still terminated.
  void chief(const char* name) {
    std::snprintf(s_.vars->chief_host, sizeof s_.vars->chief_host, "%s", name);
  }
  // `local` stays false on purpose: a local peer passes every rule, and the address would then
  // decide nothing.
  bool passes(qbn::sender_rule r, std::uint32_t address) {
    qbn::connection_peer p;
    p.address = address;
    return qbn::sender_passes(s_, r, p);
  }
};

// The chief's address is the one resolved for its current name: a new name drops the old
// address at once and counts when the parent has resolved it (a dotted name without the
// resolver). This machine's address counts wherever it lies; a stranger never does.
TEST_F(KeptFacts, FollowTheChiefsName) {
  // An assertion and not an expectation, because the checks that follow rest on the kept facts
  // being open.
  ASSERT_TRUE(qbn::open_sender_facts());
  s_.own_ip = ip(10, 1, 2, 3);
  // The /28 ends at 198.18.0.15. The chief's addresses .101 and .107 therefore lie outside it and
  // can pass only as the chief, while .5 passes the network rule by its subnet.
  s_.vars->subnet_a = {ip(198, 18, 0, 0), 28};
  const auto network = qbn::sender_rule::node_network;
  chief("198.18.0.101");
  // The test does the parent's part here: this call resolves the name that chief() has just
  // written.
  qbn::refresh_sender_facts(s_, -1);
  EXPECT_TRUE(passes(network, ip(198, 18, 0, 101)));
  EXPECT_TRUE(passes(qbn::sender_rule::trusted, ip(198, 18, 0, 101)));
  EXPECT_TRUE(passes(network, ip(10, 1, 2, 3)));
  EXPECT_TRUE(passes(network, ip(198, 18, 0, 5))) << "inside the subnet";
  EXPECT_FALSE(passes(qbn::sender_rule::trusted, ip(198, 18, 0, 5))) << "no member";
  EXPECT_FALSE(passes(network, ip(203, 0, 113, 9)));

  // Until the next refresh neither address counts: .101 belongs to a name that is gone, and .107
  // has not been taken over yet. A stale chief thus loses its rights without waiting for the
  // refresh.
  chief("198.18.0.107");
  EXPECT_FALSE(passes(network, ip(198, 18, 0, 101))) << "the old chief, once the name changed";
  EXPECT_FALSE(passes(network, ip(198, 18, 0, 107))) << "before the new name is resolved";
  qbn::refresh_sender_facts(s_, -1);
  EXPECT_TRUE(passes(network, ip(198, 18, 0, 107)));
  EXPECT_FALSE(passes(network, ip(198, 18, 0, 101)));

  // With no chief the kept address is 0. Address 0 must still fail the network rule, while
  // `anyone` passes before any address is examined.
  chief("");
  qbn::refresh_sender_facts(s_, -1);
  EXPECT_FALSE(passes(network, ip(198, 18, 0, 107)));
  EXPECT_FALSE(passes(network, 0));
  EXPECT_TRUE(passes(qbn::sender_rule::anyone, ip(203, 0, 113, 9)));
}

// The chief's address as a process takes it without the resolver: the one resolved for the
// current name, a dotted name's own at once, and none (at once) for a name not resolved yet.
TEST_F(KeptFacts, ChiefAddressWithoutTheResolver) {
  ASSERT_TRUE(qbn::open_sender_facts());
  using k = qbn::kept_address;
  // 1 is none of the addresses expected below, so a call that returned without writing its result
  // would show.
  std::uint32_t kept = 1;
  chief("198.18.0.101");
  qbn::refresh_sender_facts(s_, -1);
  EXPECT_EQ(qbn::kept_chief_address(s_, kept), k::known);
  EXPECT_EQ(kept, ip(198, 18, 0, 101));
  chief("198.18.0.107");
  // kept_chief_address reads a dotted name by itself, so the new address is known here without a
  // refresh. The connection rule in the test above still refuses such an address at this point.
  EXPECT_EQ(qbn::kept_chief_address(s_, kept), k::known) << "dotted, before the parent took it";
  EXPECT_EQ(kept, ip(198, 18, 0, 107));
  chief("chief.mrv-test");
  EXPECT_EQ(qbn::kept_chief_address(s_, kept), k::pending) << "the parent has yet to resolve it";
  // The result must be cleared to 0; otherwise the caller would go on with .107, the address of
  // the previous name.
  EXPECT_EQ(kept, 0u);
  chief("");
  EXPECT_EQ(qbn::kept_chief_address(s_, kept), k::none);
  qbn::refresh_sender_facts(s_, -1);
  EXPECT_EQ(qbn::kept_chief_address(s_, kept), k::none) << "an empty name names no chief";
}

// The node's facts, read lazily, and the same facts given whole decide alike for every rule.
TEST_F(KeptFacts, TheNodesFactsDecideAsTheGivenOnes) {
  ASSERT_TRUE(qbn::open_sender_facts());
  s_.own_ip = ip(10, 1, 2, 3);
  s_.vars->subnet_a = {ip(198, 18, 0, 0), 24};
  chief("198.18.0.1");
  for (const std::uint32_t id : {ip(198, 18, 0, 10), ip(203, 0, 113, 5)}) {
    qbn::key_hdb_type k;
    // The low octet makes the two keys distinct: "host10" and "host5".
    std::snprintf(k.host, sizeof k.host, "host%u", id & 0xff);
    qbn::value_hdb_type v;
    v.id_host = id;
    s_.hdb->insert(k, v);
  }
  // Nothing is changed after this call, so the snapshot and the later lazy reads start from the
  // same state.
  qbn::update_sender_facts(s_);
  // The host database is included by default. Without it the snapshot would refuse the member that
  // the lazy side finds.
  const qbn::trusted_hosts given = qbn::known_trusted_hosts(s_);
  const struct {
    const char* name;
    std::uint32_t address;
  } cases[] = {
      {"loopback", ip(127, 0, 0, 1)},           {"this node", ip(10, 1, 2, 3)},
      {"the chief", ip(198, 18, 0, 1)},         {"a member", ip(198, 18, 0, 10)},
      {"a member outside", ip(203, 0, 113, 5)}, {"a stranger on the subnet", ip(198, 18, 0, 99)},
      {"a stranger outside", ip(203, 0, 113, 9)}, {"no address", 0},
  };
  // check_in is decided here like node_network, since the part that needs id_host is left to the
  // handler.
  for (const auto& c : cases)
    for (const auto rule : {qbn::sender_rule::anyone, qbn::sender_rule::node_network,
                            qbn::sender_rule::trusted, qbn::sender_rule::check_in})
      EXPECT_EQ(passes(rule, c.address), qbn::rule_admits(rule, given, c.address))
          << c.name << ", rule " << static_cast<int>(rule);
}

// A host database name's address without the resolver: a dotted name's own at once, another
// only once the parent has resolved it, an empty one none.
TEST_F(KeptFacts, NamesWithoutTheResolver) {
  ASSERT_TRUE(qbn::open_sender_facts());
  using k = qbn::kept_address;
  std::uint32_t kept = 1;
  EXPECT_EQ(qbn::kept_name_address(s_, "198.18.0.7", kept), k::known);
  EXPECT_EQ(kept, ip(198, 18, 0, 7));
  EXPECT_EQ(qbn::kept_name_address(s_, "member.mrv-test", kept), k::pending);
  EXPECT_EQ(kept, 0u);
  EXPECT_EQ(qbn::kept_name_address(s_, "", kept), k::none);
}

TEST(TrustedSender, PeerOfAConnection) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // Each end of a socketpair has a Unix-domain peer, which sets `local` and leaves the address 0;
  // peer_text falls back to the word only because there is no address.
  const qbn::connection_peer pair = qbn::peer_of(sv[0]);
  EXPECT_TRUE(pair.local);
  EXPECT_EQ(qbn::peer_text(pair), "local");
  close(sv[0]);
  close(sv[1]);

  const int l = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one and the test cannot collide with a port in
  // use.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip(127, 0, 0, 1));
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(l, 1), 0);
  socklen_t len = sizeof a;
  // Writes the chosen port back into `a`, which connect needs below.
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  const int c = socket(AF_INET, SOCK_STREAM, 0);
  // One thread can play both sides because the listening socket's queue completes the connection
  // before accept is called.
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The accepted socket is the one a server would hold, so its peer is the client, which connects
  // from 127.0.0.1.
  const int server_side = accept(l, nullptr, nullptr);
  const qbn::connection_peer tcp = qbn::peer_of(server_side);
  EXPECT_FALSE(tcp.local);
  EXPECT_EQ(tcp.address, ip(127, 0, 0, 1));
  EXPECT_EQ(qbn::peer_text(tcp), "127.0.0.1");
  close(server_side);
  close(c);
  close(l);

  // getpeername fails on -1 and the peer keeps its defaults, neither local nor with an address.
  EXPECT_EQ(qbn::peer_text(qbn::peer_of(-1)), "unknown");
}

}  // namespace
