#include "node/trusted_sender.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "node/applog.h"
#include "node/local_host.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/server.h"
#include "node/startup.h"
#include "protocol/catalogue.h"
#include "protocol/ip_generators.h"
#include "protocol/property_access.h"
#include "util/kiv_time.h"

namespace qbn {
namespace {

bool contains(const std::vector<std::uint32_t>& v, std::uint32_t a) {
  return std::find(v.begin(), v.end(), a) != v.end();
}

using r = sender_rule;

// Who may send each word. The read-only queries are open; the client words that change state
// or hold a process are the node network's; the control words need a trusted sender. The
// conversation words come on the connection of their opening word (SPRJ and SJOB after M4XP,
// SKPR and SXCH after PLGN), so their sender is the opener's; UAC2 is the updater's datagram.
const word_sender rows[] = {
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
    {cmd::SXCH, r::node_network}, {cmd::UAC2, r::node_network},
};

// What the parent looked up for every process of the node, beside the shared variables and
// under their lock byte 4: the chief's address for the name it was resolved for, and the
// interface addresses. Seconds are since the epoch; 0 is never.
constexpr int max_own_addresses = 32;
struct sender_facts {
  char chief_name[256];
  std::uint32_t chief;        // 0: unresolved, or no address for the name
  std::uint32_t chief_tried;  // when the resolution of chief_name began
  std::uint32_t chief_pending;  // 1 while a resolution of chief_name is under way
  std::uint32_t own_read;     // when the interfaces were read
  std::int32_t own_count;
  std::uint32_t own[max_own_addresses];
};
sender_facts* facts = nullptr;

constexpr std::uint32_t facts_interval_seconds = 60;

std::uint32_t now_second() { return static_cast<std::uint32_t>(kiv::now_seconds()); }

// Whether `t` lies within one interval after `from`; a clock set back ends it.
bool within_interval(std::uint32_t from, std::uint32_t t) {
  return from != 0 && t >= from && t - from < facts_interval_seconds;
}

std::vector<std::uint32_t> interface_addresses() {
  std::vector<std::uint32_t> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next)
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET)
      out.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
  freeifaddrs(list);
  return out;
}

bool same_name(const char* a, const char* b) { return std::strncmp(a, b, 256) == 0; }

void store_interfaces(ph::padj::server& s, const std::vector<std::uint32_t>& own,
                      std::uint32_t now) {
  scoped_record_lock l(s.lock, lock_shared_variables, true);
  const int n = std::min<int>(static_cast<int>(own.size()), max_own_addresses);
  std::copy(own.begin(), own.begin() + n, facts->own);
  facts->own_count = n;
  facts->own_read = now;
}

// The chief's address as resolved for `name`, when the name is still the chief's.
void store_chief(ph::padj::server& s, const char* name, std::uint32_t address) {
  scoped_record_lock l(s.lock, lock_shared_variables, true);
  if (!same_name(facts->chief_name, name)) return;
  facts->chief = address;
  facts->chief_pending = 0;
}

// The address of a dotted name without the resolver; 0 for any other name.
std::uint32_t dotted_address(const char* name) {
  in_addr a{};
  return inet_pton(AF_INET, name, &a) == 1 ? ntohl(a.s_addr) : 0;
}

// The address of the chief's name when it is dotted, else 0.
std::uint32_t dotted_chief_name(const shared_variables& vars) {
  char name[sizeof vars.chief_host];
  std::memcpy(name, vars.chief_host, sizeof name);
  name[sizeof name - 1] = '\0';
  return dotted_address(name);
}

void resolve_chief(ph::padj::server& s, const char* name) {
  const std::uint32_t a = get_host_id(name);
  if (a == 0)
    node_log.log(LOG_WARNING, "chief_host %s: no address from the resolver, asked again in %u s.",
                 name, facts_interval_seconds);
  store_chief(s, name, a);
}

// A child of the parent that asks the resolver and ends; it ends with the node as well.
void start_resolver(ph::padj::server& s, int listen, const char* name) {
  if (__fpending(stdout) != 0) std::fflush(stdout);  // or the child would write it again
  const pid_t child = fork();
  if (child != 0) {
    if (child < 0) {
      node_log.log(LOG_ERR, "couldnt fork: %s", std::strerror(errno));
      store_chief(s, name, 0);  // asked again in a minute
    }
    return;
  }
  if (listen >= 0) ::close(listen);
  for (int sig : {SIGTERM, SIGQUIT, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGCHLD, SIGPIPE, SIGALRM})
    ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  node_log.set_process_name("resolver");
  resolve_chief(s, name);
  exit_process();
}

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
  return is_own_side(t, address) || (address != 0 && inside_network(t.subnets, address));
}

bool is_trusted_sender(const trusted_hosts& t, std::uint32_t address) {
  if (is_own_side(t, address)) return true;
  return address != 0 && contains(t.host_db, address) && inside_network(t.subnets, address);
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
  switch (rule) {
    case sender_rule::anyone: return true;
    case sender_rule::trusted: return is_trusted_sender(t, address);
    case sender_rule::node_network:
    case sender_rule::check_in: return inside_node_network(t, address);
  }
  return false;
}

std::array<subnet_type, 3> current_subnets(ph::padj::server& s) {
  reading<shared_variables> vars(s);
  return {vars->subnet_a, vars->subnet_b, vars->subnet_c};
}

trusted_hosts known_trusted_hosts(ph::padj::server& s, bool with_host_db) {
  trusted_hosts t;
  {
    reading<shared_variables> vars(s);
    t.subnets = {vars->subnet_a, vars->subnet_b, vars->subnet_c};
    if (facts != nullptr) {
      t.own.assign(facts->own, facts->own + std::clamp(facts->own_count, 0, max_own_addresses));
      if (same_name(facts->chief_name, vars->chief_host)) t.chief = facts->chief;
    } else {
      t.chief = dotted_chief_name(*vars);
    }
  }
  if (s.own_ip != 0) t.own.push_back(s.own_ip);
  if (with_host_db) {
    reading<host_database> hdb(s);
    for (const auto& e : *hdb) t.host_db.push_back(e.value.id_host);
  }
  return t;
}

kept_address kept_chief_address(ph::padj::server& s, std::uint32_t& address) {
  address = 0;
  if (facts == nullptr) return kept_address::no_record;
  reading<shared_variables> vars(s);
  if (same_name(facts->chief_name, vars->chief_host)) {
    address = facts->chief;
    if (address != 0) return kept_address::known;
    return facts->chief_pending != 0 ? kept_address::pending : kept_address::none;
  }
  // A name the parent has not taken yet: a dotted one counts at once, another is resolved
  // at the parent's next turn.
  address = dotted_chief_name(*vars);
  if (address != 0) return kept_address::known;
  return vars->chief_host[0] != '\0' ? kept_address::pending : kept_address::none;
}

bool open_sender_facts() {
  if (facts != nullptr) return true;
  void* m = mmap(nullptr, sizeof(sender_facts), PROT_READ | PROT_WRITE,
                 MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return false;
  facts = new (m) sender_facts{};
  return true;
}

void refresh_sender_facts(ph::padj::server& s, int listen) {
  if (facts == nullptr) return;
  const std::uint32_t now = now_second();
  bool read_own = false, resolve = false;
  char name[256];
  {
    scoped_record_lock l(s.lock, lock_shared_variables, true);
    read_own = !within_interval(facts->own_read, now);
    std::memcpy(name, s.vars->chief_host, sizeof name);
    name[sizeof name - 1] = '\0';
    if (!same_name(facts->chief_name, name)) {
      std::memcpy(facts->chief_name, name, sizeof name);
      facts->chief = dotted_address(name);
      facts->chief_tried = now;
      resolve = facts->chief == 0 && name[0] != '\0';
      facts->chief_pending = resolve ? 1 : 0;
    } else if (facts->chief == 0 && name[0] != '\0' && !within_interval(facts->chief_tried, now)) {
      facts->chief_tried = now;
      facts->chief_pending = 1;
      resolve = true;
    }
  }
  if (read_own) store_interfaces(s, interface_addresses(), now);
  if (resolve) start_resolver(s, listen, name);
}

void update_sender_facts(ph::padj::server& s) {
  if (facts == nullptr) return;
  const std::uint32_t now = now_second();
  store_interfaces(s, interface_addresses(), now);
  char name[256];
  std::uint32_t chief;
  {
    scoped_record_lock l(s.lock, lock_shared_variables, true);
    std::memcpy(name, s.vars->chief_host, sizeof name);
    name[sizeof name - 1] = '\0';
    std::memcpy(facts->chief_name, name, sizeof name);
    chief = facts->chief = dotted_address(name);
    facts->chief_tried = now;
    facts->chief_pending = chief == 0 && name[0] != '\0' ? 1 : 0;
  }
  if (chief == 0 && name[0] != '\0') resolve_chief(s, name);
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
  if (rule == sender_rule::anyone || p.local) return true;
  if (p.address == 0) return false;
  if ((p.address >> 24) == 127) return true;
  const trusted_hosts t = known_trusted_hosts(s, false);
  if (rule != sender_rule::trusted) return rule_admits(rule, t, p.address);
  // The host database is read only for a sender that could be a member: inside the subnets.
  if (is_own_side(t, p.address)) return true;
  if (!inside_network(t.subnets, p.address)) return false;
  reading<host_database> hdb(s);
  for (const auto& e : *hdb)
    if (e.value.id_host == p.address) return true;
  return false;
}

bool sender_is_trusted(ph::padj::server& s, const connection_peer& p) {
  return sender_passes(s, sender_rule::trusted, p);
}

bool sender_inside_node_network(ph::padj::server& s, const connection_peer& p) {
  return sender_passes(s, sender_rule::node_network, p);
}

}  // namespace qbn
