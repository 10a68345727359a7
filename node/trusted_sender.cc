#include "node/trusted_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "node/local_host.h"
#include "node/locked_tables.h"
#include "node/server.h"
#include "protocol/catalogue.h"
#include "protocol/ip_generators.h"

namespace qbn {
namespace {

bool contains(const std::vector<std::uint32_t>& v, std::uint32_t a) {
  return std::find(v.begin(), v.end(), a) != v.end();
}

using r = sender_rule;

// Who may send each word. The read-only queries are open; the client words that change state
// or hold a process are the node network's; the control words need a trusted sender. The
// conversation words come on the connection of their opening word (SPRJ and SJOB after M4XP,
// SKPR and SXCH after PLGN), so their sender is the opener's. The web's pages are open and
// its actions judged one by one as the node network's (web/origin.cc); a POST is read only
// from the node's network. UAC2 is the updater's datagram: its rule filters by the source
// address a datagram names, which any sender can forge, so it grants nothing.
const word_sender rows[] = {
    {magic_gvar, r::anyone},      {magic_qvar, r::anyone},
    {cmd::PING, r::anyone},       {cmd::ADDS, r::check_in},     {cmd::REMS, r::trusted},
    {cmd::KILL, r::trusted},      {cmd::KILT, r::trusted},      {cmd::GHVN, r::anyone},
    {cmd::GHIN, r::anyone},       {cmd::GHPR, r::anyone},       {cmd::CHRL, r::anyone},
    {cmd::SATT, r::trusted},      {cmd::GLOY, r::anyone},       {cmd::GLOG, r::anyone},
    {cmd::GKNH, r::anyone},       {cmd::TERM, r::trusted},      {cmd::TRMN, r::trusted},
    {cmd::RSTT, r::trusted},      {cmd::RLNK, r::trusted},      {cmd::RSGN, r::trusted},
    {cmd::RLNC, r::trusted},      {cmd::GUID, r::anyone},       {cmd::PFRP, r::node_network},
    {cmd::LGNT, r::node_network}, {cmd::LSCN, r::trusted},      {cmd::LUA2, r::trusted},
    {cmd::UHDB, r::trusted},      {cmd::M4XP, r::node_network}, {cmd::PLGN, r::node_network},
    {cmd::SPRJ, r::node_network}, {cmd::SJOB, r::node_network}, {cmd::SKPR, r::node_network},
    {cmd::SXCH, r::node_network}, {web_get, r::anyone},         {web_post, r::node_network},
    {cmd::UAC2, r::node_network},
};

// What the rule asks about one sender; each answer is read when first asked.
struct network_facts {
  std::array<subnet_type, 3> subnets{};
  std::uint32_t chief = 0;
};
class fact_source {
 public:
  virtual ~fact_source() = default;
  virtual const network_facts& network() = 0;       // the subnets and the chief's address
  virtual bool own(std::uint32_t address) = 0;      // one of this machine's addresses
  virtual bool member(std::uint32_t address) = 0;   // the host id of a host-database entry
};

// The rule of every row: loopback, this machine and the chief pass every rule; the node's
// network adds the subnets; a trusted sender is, apart from those, a host-database entry
// inside the subnets. The cheap facts are asked first.
bool admits(sender_rule rule, std::uint32_t address, fact_source& f) {
  if (rule == sender_rule::anyone) return true;
  if (address == 0) return false;
  if ((address >> 24) == 127) return true;
  const network_facts& n = f.network();
  if (address == n.chief) return true;
  const bool inside = inside_network(n.subnets, address);
  if (rule != sender_rule::trusted && inside) return true;
  if (f.own(address)) return true;
  return rule == sender_rule::trusted && inside && f.member(address);
}

// Facts given whole.
class given_facts final : public fact_source {
 public:
  explicit given_facts(const trusted_hosts& t) : t_(t) {
    n_.subnets = t.subnets;
    n_.chief = t.chief;
  }
  const network_facts& network() override { return n_; }
  bool own(std::uint32_t a) override { return contains(t_.own, a); }
  bool member(std::uint32_t a) override { return contains(t_.host_db, a); }

 private:
  const trusted_hosts& t_;
  network_facts n_;
};

// Facts read from the node as they are asked: the subnets and the chief under one lock of
// byte 4, the interfaces as node/sender_facts keeps them, the host database under byte 5.
// The kept interface list is looked at under the same lock; only a stale one costs more.
class node_facts final : public fact_source {
 public:
  node_facts(ph::padj::server& s, std::uint32_t address) : s_(s), address_(address) {}
  const network_facts& network() override {
    if (!read_) {
      reading<shared_variables> vars(s_);
      n_.subnets = {vars->subnet_a, vars->subnet_b, vars->subnet_c};
      n_.chief = kept_chief_of(*vars);
      own_ = kept_own_address(address_);
      read_ = true;
    }
    return n_;
  }
  bool own(std::uint32_t a) override {
    if (a == s_.own_ip) return true;
    network();
    if (a == address_ && own_ != kept_own::stale) return own_ == kept_own::yes;
    return is_own_address(s_, a);
  }
  bool member(std::uint32_t a) override {
    reading<host_database> hdb(s_);
    for (const auto& e : *hdb)
      if (e.value.id_host == a) return true;
    return false;
  }

 private:
  ph::padj::server& s_;
  const std::uint32_t address_;
  network_facts n_;
  kept_own own_ = kept_own::stale;
  bool read_ = false;
};

}  // namespace

bool inside_network(const std::array<subnet_type, 3>& subnets, std::uint32_t address) {
  if ((address >> 24) == 127) return true;
  for (const subnet_type& n : subnets) {
    if (n.address == 0) continue;
    const std::uint32_t mask = subnet_net_mask(n.prefix);
    if ((address & mask) == (n.address & mask)) return true;
  }
  return false;
}

bool is_own_side(const trusted_hosts& t, std::uint32_t address) {
  if ((address >> 24) == 127) return true;
  if (address == 0) return false;
  return address == t.chief || contains(t.own, address);
}

bool inside_node_network(const trusted_hosts& t, std::uint32_t address) {
  return rule_admits(sender_rule::node_network, t, address);
}

bool is_trusted_sender(const trusted_hosts& t, std::uint32_t address) {
  return rule_admits(sender_rule::trusted, t, address);
}

const char* adds_refusal(const trusted_hosts& t, std::uint32_t sender, std::uint32_t id_host) {
  if (is_own_side(t, sender)) return nullptr;
  if (sender == 0) return "sender unknown";
  if (!inside_node_network(t, sender)) return "sender outside the node's subnets";
  if (id_host != sender) return "id_host names another host";
  return nullptr;
}

const word_sender* word_senders() { return rows; }
const int word_sender_count = static_cast<int>(std::size(rows));

const word_sender* find_word_sender(unsigned int word) {
  for (const word_sender& w : rows)
    if (w.word == word) return &w;
  return nullptr;
}

bool rule_admits(sender_rule rule, const trusted_hosts& t, std::uint32_t address) {
  given_facts f(t);
  return admits(rule, address, f);
}

std::array<subnet_type, 3> current_subnets(ph::padj::server& s) {
  reading<shared_variables> vars(s);
  return {vars->subnet_a, vars->subnet_b, vars->subnet_c};
}

trusted_hosts known_trusted_hosts(ph::padj::server& s, bool with_host_db) {
  trusted_hosts t;
  bool kept = false;
  {
    reading<shared_variables> vars(s);
    t.subnets = {vars->subnet_a, vars->subnet_b, vars->subnet_c};
    t.chief = kept_chief_of(*vars);
    kept = kept_own_addresses(t.own);
  }
  if (!kept) t.own = own_addresses(s);
  if (s.own_ip != 0) t.own.push_back(s.own_ip);
  if (with_host_db) {
    reading<host_database> hdb(s);
    for (const auto& e : *hdb) t.host_db.push_back(e.value.id_host);
  }
  return t;
}

connection_peer peer_of(int fd) {
  connection_peer p;
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return p;
  if (a.ss_family == AF_UNIX) p.local = true;
  if (a.ss_family == AF_INET)
    p.address = ntohl(reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr);
  return p;
}

std::string peer_text(const connection_peer& p) {
  if (p.address != 0) return text_id_host(p.address);
  return p.local ? "local" : "unknown";
}

bool sender_passes(ph::padj::server& s, sender_rule rule, const connection_peer& p) {
  if (p.local) return true;
  node_facts f(s, p.address);
  return admits(rule, p.address, f);
}

bool sender_is_trusted(ph::padj::server& s, const connection_peer& p) {
  return sender_passes(s, sender_rule::trusted, p);
}

bool sender_inside_node_network(ph::padj::server& s, const connection_peer& p) {
  return sender_passes(s, sender_rule::node_network, p);
}

}  // namespace qbn
