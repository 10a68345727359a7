#include "node/sender_warnings.h"

namespace qbn {

bool sender_warning_due(sender_warning* slots, int n, std::uint32_t sender, double now) {
  // Second 0 marks a free slot; a clock before 1970 still counts as a time.
  const std::uint32_t t = now >= 1 ? static_cast<std::uint32_t>(now) : 1;
  sender_warning* oldest = nullptr;
  for (int i = 0; i < n; ++i) {
    sender_warning& w = slots[i];
    if (w.second != 0 && w.address == sender) {
      // A clock set back makes the line due at once rather than never.
      if (t >= w.second && t - w.second < sender_warning_interval_seconds) return false;
      w.second = t;
      return true;
    }
    if (oldest == nullptr || w.second < oldest->second) oldest = &w;
  }
  if (oldest != nullptr) *oldest = {sender, t};
  return true;
}

}  // namespace qbn
