// When a refused sender is named in the log: once a minute at most for each kind of refusal,
// however often it sends, and at most refusal_lines_per_minute such lines a minute from one
// table in all, however many senders there are. The connections that are only logged (kind
// connection: harmless, nothing refused) spend a budget of refusal_lines_per_minute of their
// own, so that no number of harmless requests leaves a refusal unnamed. The requests refused
// (and connections left unlogged) beyond that are counted; the counts go out as one line each
// with the first verdict after that minute. A table is a fixed
// set of slots, each a sender, a kind and the second of its last line; a sender not in the
// table takes a free slot or the one named longest ago. Plain data, so a table can lie in the
// shared segment for senders served by separate processes; the caller serialises its uses.
// A connection or datagram from outside the node's network is itself such a request (its
// lines are bounded by node/connection_lines.h).
#ifndef MRV_NODE_SENDER_WARNINGS_H
#define MRV_NODE_SENDER_WARNINGS_H

#include <cstdint>

namespace qbn {

inline constexpr std::uint32_t sender_warning_interval_seconds = 60;
inline constexpr std::uint32_t refusal_lines_per_minute = 10;

// What a sender was refused; each kind names a sender on its own clock.
enum class refusal_kind : std::uint32_t {
  guid = 1,         // a user not entered
  uac2 = 2,         // a datagram dropped
  web_action = 3,   // a web action refused
  job_service = 4,  // a project or skill service refused
  connection = 5,   // a connection from outside the node's network, logged only when named
  control = 6,      // a control command from a sender that is not trusted
  check_in = 7,     // a check-in (ADDS) refused
  client_word = 8,  // a client word (PFRP, LGNT) from outside the node's network refused
  long_name = 9,    // a request from outside the node's network whose name is too long
  connection_bound = 10,  // a connection beyond those that senders outside the network may hold
  room_made = 11,         // a connection ended to make room for another sender outside it
};

// One slot; second 0 is a free slot, whatever its kind.
struct sender_warning {
  std::uint32_t address = 0;
  std::uint32_t second = 0;
  refusal_kind kind = refusal_kind::guid;
};

// The lines of the current minute of a table: its first second (0 before the first line), the
// senders named in it for refusals and for connections (kind connection), the requests refused
// unnamed and the connections left unlogged (whose senders went unnamed).
struct refusal_minute {
  std::uint32_t second = 0;
  std::uint16_t named = 0;
  std::uint16_t connections_named = 0;
  std::uint32_t unnamed = 0;
  std::uint32_t unlogged = 0;
};

// What the log says about one refused request: whether its sender is named and, when a minute
// with unnamed requests or unlogged connections is over, their counts and the minute's first
// second (the counts' lines go first).
struct refusal_verdict {
  bool name = false;
  std::uint32_t unnamed = 0;
  std::uint32_t unnamed_since = 0;
  std::uint32_t unlogged = 0;
};

// The verdict on a request of `sender` refused as `kind` at `now` (seconds since the epoch);
// a named sender is recorded in one of the n slots.
refusal_verdict sender_warning_due(refusal_minute& minute, sender_warning* slots, int n,
                                   std::uint32_t sender, refusal_kind kind, double now);

template <int N>
struct sender_warnings {
  refusal_minute minute;
  sender_warning slots[N];
  refusal_verdict due(std::uint32_t sender, double now, refusal_kind kind) {
    return sender_warning_due(minute, slots, N, sender, kind, now);
  }
};

// The refused senders of a node, in the last bytes of its shared segment (lock byte 6): every
// kind but the datagrams. The lines of a minute's two budgets, so that every sender named
// within the last minute keeps its slot.
using node_sender_warnings = sender_warnings<2 * refusal_lines_per_minute>;
static_assert(sizeof(node_sender_warnings) == 256);

}  // namespace qbn

#endif
