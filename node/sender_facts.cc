#include "node/sender_facts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <unordered_set>

#include "node/applog.h"
#include "node/local_host.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/server.h"
#include "node/startup.h"
#include "protocol/ip_generators.h"
#include "util/kiv_time.h"

namespace qbn {
namespace {

constexpr int max_own_addresses = 64;
constexpr int max_kept_names = 512;  // as many as the host database holds
constexpr int kept_name_size = sizeof(key_hdb_type{}.host);

// A name of the host database as the parent resolves it.
enum name_state : std::uint32_t { free_slot = 0, wanted, resolving, resolved };
struct kept_name {
  char name[kept_name_size];
  std::uint32_t address;  // 0: none (yet)
  std::uint32_t since;    // when the state was entered
  std::uint32_t state;
};

// What the parent looked up for every process of the node, beside the shared variables and
// under their lock byte 4. Seconds are since the epoch, milliseconds of the monotonic clock
// (one for all processes); 0 is never.
struct sender_facts {
  char chief_name[256];
  std::uint32_t chief;          // 0: unresolved, or no address for the name
  std::uint32_t chief_tried;    // when the resolution of chief_name began
  std::uint32_t chief_pending;  // 1 while a resolution of chief_name is under way
  std::uint64_t own_read_ms;    // when the interfaces were read
  std::int32_t own_count;
  std::uint32_t own[max_own_addresses];
  std::uint64_t names_scanned_ms;  // when the parent last took the host database's names
  kept_name names[max_kept_names];
};
sender_facts* facts = nullptr;

constexpr std::uint32_t retry_seconds = 60;  // a failed resolution is asked again after this
constexpr std::uint64_t reread_ms = 1000;    // the interface list and the names' scan

std::uint32_t now_second() { return static_cast<std::uint32_t>(kiv::now_seconds()); }

std::uint64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 +
         static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
}

// Whether `t` lies within `interval` after `from`; a clock set back ends it.
template <typename T>
bool within(T from, T t, T interval) {
  return from != 0 && t >= from && t - from < interval;
}

bool same_name(const char* a, const char* b, std::size_t n = 256) {
  return std::strncmp(a, b, n) == 0;
}

// The address of a dotted name without the resolver; 0 for any other name.
std::uint32_t dotted_address(const char* name) {
  in_addr a{};
  return inet_pton(AF_INET, name, &a) == 1 ? ntohl(a.s_addr) : 0;
}

void store_interfaces(ph::padj::server& s, const std::vector<std::uint32_t>& own,
                      std::uint64_t now) {
  scoped_record_lock l(s.lock, lock_shared_variables, true);
  const int n = std::min<int>(static_cast<int>(own.size()), max_own_addresses);
  std::copy(own.begin(), own.begin() + n, facts->own);
  facts->own_count = n;
  facts->own_read_ms = now;
}

// The interfaces read now, and kept for the others.
std::vector<std::uint32_t> read_interfaces(ph::padj::server& s) {
  std::vector<std::uint32_t> own = interface_addresses();
  if (own.size() > max_own_addresses) own.resize(max_own_addresses);
  store_interfaces(s, own, now_ms());
  return own;
}

// The chief's address as resolved for `name`, when the name is still the chief's.
void store_chief(ph::padj::server& s, const char* name, std::uint32_t address) {
  scoped_record_lock l(s.lock, lock_shared_variables, true);
  if (!same_name(facts->chief_name, name)) return;
  facts->chief = address;
  facts->chief_pending = 0;
}

void resolve_chief(ph::padj::server& s, const char* name) {
  const std::uint32_t a = get_host_id(name);
  if (a == 0)
    node_log.log(LOG_WARNING, "chief_host %s: no address from the resolver, asked again in %u s.",
                 name, retry_seconds);
  store_chief(s, name, a);
}

// A child of the parent that runs `work` and ends; it ends with the node as well. False when
// it could not be started.
bool start_resolver(int listen, const std::function<void()>& work) {
  if (__fpending(stdout) != 0) std::fflush(stdout);  // or the child would write it again
  const pid_t child = fork();
  if (child != 0) {
    if (child < 0) node_log.log(LOG_ERR, "couldnt fork: %s", std::strerror(errno));
    return child > 0;
  }
  if (listen >= 0) ::close(listen);
  for (int sig : {SIGTERM, SIGQUIT, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGCHLD, SIGPIPE, SIGALRM})
    ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  node_log.set_process_name("resolver");
  work();
  exit_process();
}

kept_name* find_kept(const char* name) {
  for (kept_name& k : facts->names)
    if (k.state != free_slot && same_name(k.name, name, kept_name_size)) return &k;
  return nullptr;
}

// The names of the host database's other machines that need the resolver (an entry of this
// machine counts by its name as given).
std::unordered_set<std::string> names_to_keep(ph::padj::server& s) {
  std::unordered_set<std::string> out;
  reading<host_database> hdb(s);
  for (const auto& e : *hdb) {
    if (e.value.id_host == s.own_ip) continue;
    const std::string name(e.key.host, strnlen(e.key.host, kept_name_size));
    if (!name.empty() && dotted_address(name.c_str()) == 0) out.insert(name);
  }
  return out;
}

// Takes the host database's names into the record (and drops those it no longer has), and
// resolves in one child those not resolved yet.
void refresh_names(ph::padj::server& s, int listen) {
  const std::uint64_t ms = now_ms();
  {
    scoped_record_lock l(s.lock, lock_shared_variables, false);
    if (within(facts->names_scanned_ms, ms, reread_ms)) return;
  }
  const std::unordered_set<std::string> names = names_to_keep(s);
  const std::uint32_t now = now_second();
  std::vector<std::string> batch;
  {
    scoped_record_lock l(s.lock, lock_shared_variables, true);
    facts->names_scanned_ms = ms;
    std::unordered_set<std::string> kept;
    for (kept_name& k : facts->names) {
      if (k.state == free_slot) continue;
      std::string name(k.name, strnlen(k.name, kept_name_size));
      if (names.count(name) == 0) {
        k.state = free_slot;
        continue;
      }
      // A failed name, and one whose child never ended, are asked again after a while.
      if ((k.state == resolved && k.address == 0) || k.state == resolving)
        if (!within(k.since, now, retry_seconds)) k.state = wanted;
      kept.insert(std::move(name));
    }
    kept_name* slot = facts->names;
    for (const std::string& name : names) {
      if (kept.count(name) != 0) continue;
      while (slot != std::end(facts->names) && slot->state != free_slot) ++slot;
      if (slot == std::end(facts->names)) break;
      std::memset(slot->name, 0, sizeof slot->name);
      std::memcpy(slot->name, name.data(), std::min<std::size_t>(name.size(), kept_name_size));
      slot->address = 0;
      slot->state = wanted;
    }
    for (kept_name& k : facts->names) {
      if (k.state != wanted) continue;
      k.state = resolving;
      k.since = now;
      batch.emplace_back(k.name, strnlen(k.name, kept_name_size));
    }
  }
  if (batch.empty()) return;
  start_resolver(listen, [&s, &batch] {
    for (const std::string& name : batch) {
      const std::uint32_t a = get_host_id(name);
      scoped_record_lock l(s.lock, lock_shared_variables, true);
      kept_name* k = find_kept(name.c_str());
      if (k == nullptr || k->state != resolving) continue;
      k->address = a;
      k->state = resolved;
      k->since = now_second();
    }
  });
}

}  // namespace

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
  bool resolve = false;
  char name[256];
  {
    scoped_record_lock l(s.lock, lock_shared_variables, true);
    std::memcpy(name, s.vars->chief_host, sizeof name);
    name[sizeof name - 1] = '\0';
    if (!same_name(facts->chief_name, name)) {
      std::memcpy(facts->chief_name, name, sizeof name);
      facts->chief = dotted_address(name);
      facts->chief_tried = now;
      resolve = facts->chief == 0 && name[0] != '\0';
      facts->chief_pending = resolve ? 1 : 0;
    } else if (facts->chief == 0 && name[0] != '\0' &&
               !within(facts->chief_tried, now, retry_seconds)) {
      facts->chief_tried = now;
      facts->chief_pending = 1;
      resolve = true;
    }
  }
  if (resolve && !start_resolver(listen, [&s, &name] { resolve_chief(s, name); }))
    store_chief(s, name, 0);  // asked again in a minute
  refresh_names(s, listen);
}

void update_sender_facts(ph::padj::server& s) {
  if (facts == nullptr) return;
  store_interfaces(s, interface_addresses(), now_ms());
  const std::uint32_t now = now_second();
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

std::uint32_t kept_chief_of(const shared_variables& vars) {
  char name[sizeof vars.chief_host];
  std::memcpy(name, vars.chief_host, sizeof name);
  name[sizeof name - 1] = '\0';
  if (facts == nullptr) return dotted_address(name);
  return same_name(facts->chief_name, name) ? facts->chief : 0;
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
  char name[sizeof vars->chief_host];
  std::memcpy(name, vars->chief_host, sizeof name);
  name[sizeof name - 1] = '\0';
  address = dotted_address(name);
  if (address != 0) return kept_address::known;
  return vars->chief_host[0] != '\0' ? kept_address::pending : kept_address::none;
}

kept_address kept_name_address(ph::padj::server& s, const char* name, std::uint32_t& address) {
  address = dotted_address(name);
  if (address != 0) return kept_address::known;
  if (name[0] == '\0') return kept_address::none;
  if (facts == nullptr) return kept_address::no_record;
  scoped_record_lock l(s.lock, lock_shared_variables, false);
  const kept_name* k = find_kept(name);
  if (k == nullptr || k->state != resolved) return kept_address::pending;
  address = k->address;
  return address != 0 ? kept_address::known : kept_address::none;
}

kept_own kept_own_address(std::uint32_t address) {
  if (facts == nullptr || !within(facts->own_read_ms, now_ms(), reread_ms)) return kept_own::stale;
  const std::uint32_t* end = facts->own + std::clamp(facts->own_count, 0, max_own_addresses);
  const std::uint32_t* begin = facts->own;
  return std::find(begin, end, address) != end ? kept_own::yes : kept_own::no;
}

bool kept_own_addresses(std::vector<std::uint32_t>& out) {
  if (facts == nullptr || !within(facts->own_read_ms, now_ms(), reread_ms)) return false;
  out.assign(facts->own, facts->own + std::clamp(facts->own_count, 0, max_own_addresses));
  return true;
}

std::vector<std::uint32_t> own_addresses(ph::padj::server& s) {
  std::vector<std::uint32_t> own;
  if (facts == nullptr) return own;
  {
    scoped_record_lock l(s.lock, lock_shared_variables, false);
    if (kept_own_addresses(own)) return own;
  }
  return read_interfaces(s);
}

bool is_own_address(ph::padj::server& s, std::uint32_t address) {
  if (facts == nullptr || address == 0) return false;
  {
    scoped_record_lock l(s.lock, lock_shared_variables, false);
    const kept_own k = kept_own_address(address);
    if (k != kept_own::stale) return k == kept_own::yes;
  }
  const std::vector<std::uint32_t> own = read_interfaces(s);
  return std::find(own.begin(), own.end(), address) != own.end();
}

}  // namespace qbn
