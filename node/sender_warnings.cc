#include "node/sender_warnings.h"

namespace qbn {
namespace {

// Seconds from `from` to `t` are within one interval; a clock set back ends it at once.
bool within_interval(std::uint32_t from, std::uint32_t t) {
  return t >= from && t - from < sender_warning_interval_seconds;
}

}  // namespace

refusal_verdict sender_warning_due(refusal_minute& minute, sender_warning* slots, int n,
                                   std::uint32_t sender, refusal_kind kind, double now) {
  // Second 0 marks a free slot; a clock before 1970 still counts as a time.
  const std::uint32_t t = now >= 1 ? static_cast<std::uint32_t>(now) : 1;
  refusal_verdict v;
  if (minute.second == 0 || !within_interval(minute.second, t)) {
    v.unnamed = minute.unnamed;
    v.unlogged = minute.unlogged;
    v.unnamed_since = minute.unnamed > 0 || minute.unlogged > 0 ? minute.second : 0;
    minute = refusal_minute{t, 0, 0, 0, 0};
  }
  sender_warning* own = nullptr;
  sender_warning* oldest = nullptr;
  for (int i = 0; i < n && own == nullptr; ++i) {
    sender_warning& w = slots[i];
    if (w.second != 0 && w.address == sender && w.kind == kind)
      own = &w;
    else if (oldest == nullptr || w.second < oldest->second)
      oldest = &w;
  }
  if (own != nullptr && within_interval(own->second, t)) return v;
  // The minute's lines of its budget are spent: the request is only counted, and its sender
  // stays due.
  const bool connection = kind == refusal_kind::connection;
  std::uint16_t& named = connection ? minute.connections_named : minute.named;
  if (named >= refusal_lines_per_minute) {
    ++(connection ? minute.unlogged : minute.unnamed);
    return v;
  }
  if (sender_warning* slot = own != nullptr ? own : oldest) *slot = {sender, t, kind};
  ++named;
  v.name = true;
  return v;
}

}  // namespace qbn
