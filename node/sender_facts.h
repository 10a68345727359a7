// The facts from the system that the node judges its senders by: this machine's interface
// addresses, the chief's address and the addresses of the host database's names. They live in
// one record that every process of the node shares, under lock byte 4. No connection waits
// for the resolver: the parent resolves names in a child of its own and keeps the answers.
// The interface list asks no resolver; whichever process needs it reads it again once the
// kept one is a second old, so an address the machine gains or loses counts within a second.
#ifndef MRV_NODE_SENDER_FACTS_H
#define MRV_NODE_SENDER_FACTS_H

#include <cstdint>
#include <vector>

#include "node/shm.h"

namespace ph::padj {
class server;
}

namespace qbn {

// The record and its keepers.
// Opened once, before the first fork; false when the system gives no shared memory (then
// every process is as without the record).
bool open_sender_facts();
// For the parent between two connections, and at start: when the chief's name is not the one
// resolved (or its resolution failed a minute ago), and at most once a second when a name of
// the host database's other machines is not kept yet (or failed a minute ago), starts a child
// that resolves them in turn and ends; the child closes `listen_fd` first. Returns at once.
void refresh_sender_facts(ph::padj::server& s, int listen_fd);
// Reads the interfaces and resolves the chief's current name now, in this process, waiting
// for the resolver: for tests and benchmarks, which need the facts before they go on.
void update_sender_facts(ph::padj::server& s);

// An address as the record holds it, for a process that must not wait for the resolver:
// `known` with the address resolved (or read from a dotted name) for the name; `pending`
// while the parent has yet to resolve the name or is resolving it; `none` when it has no
// address for it (the resolver gave none, or the name is empty); `no_record` without the
// record (the caller may ask the resolver itself).
enum class kept_address : std::uint8_t { known, pending, none, no_record };
// The chief's address for its current name.
kept_address kept_chief_address(ph::padj::server& s, std::uint32_t& address);
// The chief's address for the name in `vars` (whose lock byte 4 the caller holds) once the
// parent took that name; 0 before, or when it has none. Without the record, a dotted name's.
std::uint32_t kept_chief_of(const shared_variables& vars);
// The address of a host database name (its key's host) of another machine: a dotted name's
// own at once, another as the parent resolved it.
kept_address kept_name_address(ph::padj::server& s, const char* name, std::uint32_t& address);

// This machine's interface addresses, at most a second old (read again here when the kept
// list is older); without the record, none.
std::vector<std::uint32_t> own_addresses(ph::padj::server& s);
// Whether `address` is in that list; asks no more than that.
bool is_own_address(ph::padj::server& s, std::uint32_t address);
// The same from the kept list alone, for a caller that holds lock byte 4 already: `stale` when
// the list is older than a second (or there is no record), and is_own_address must answer.
enum class kept_own : std::uint8_t { yes, no, stale };
kept_own kept_own_address(std::uint32_t address);
// The kept list into `out`, for a caller that holds lock byte 4; false (and `out` untouched)
// when it is stale, and own_addresses must read it.
bool kept_own_addresses(std::vector<std::uint32_t>& out);

}  // namespace qbn

#endif
