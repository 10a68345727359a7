// When a refused sender is named in the log: once a minute at most, however often it sends.
// A fixed table of slots, each a sender's address and the second of its last warning line; a
// sender not in the table takes a free slot or the one warned longest ago. Plain data, so a
// table can lie in the shared segment for senders served by separate processes; the caller
// serialises its uses.
#ifndef MRV_NODE_SENDER_WARNINGS_H
#define MRV_NODE_SENDER_WARNINGS_H

#include <cstdint>

namespace qbn {

inline constexpr std::uint32_t sender_warning_interval_seconds = 60;

// One slot; second 0 is a free slot.
struct sender_warning {
  std::uint32_t address = 0;
  std::uint32_t second = 0;
};

// True when a line about `sender` is due at `now` (seconds since the epoch); a due line is
// recorded in one of the n slots.
bool sender_warning_due(sender_warning* slots, int n, std::uint32_t sender, double now);

template <int N>
struct sender_warnings {
  sender_warning slots[N];
  bool due(std::uint32_t sender, double now) { return sender_warning_due(slots, N, sender, now); }
};

// The refused GUID senders of a node, in the last bytes of its shared segment (lock byte 6).
using guid_sender_warnings = sender_warnings<32>;
static_assert(sizeof(guid_sender_warnings) == 256);

}  // namespace qbn

#endif
