#include "node/sender_warnings.h"

#include <ctime>

#include "node/applog.h"
#include "node/locked_tables.h"
#include "util/kiv_time.h"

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
    v.unnamed_since = minute.unnamed > 0 ? minute.second : 0;
    minute = refusal_minute{t, 0, 0, 0};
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
  // The minute's lines are spent: the request is only counted, and its sender stays due.
  if (minute.named >= refusal_lines_per_minute) {
    ++minute.unnamed;
    return v;
  }
  if (sender_warning* slot = own != nullptr ? own : oldest) *slot = {sender, t, kind};
  ++minute.named;
  v.name = true;
  return v;
}

bool refusal_line_due(const refusal_verdict& v) {
  if (v.unnamed > 0) {
    const std::time_t since = v.unnamed_since;
    std::tm local{};
    localtime_r(&since, &local);
    node_log.log(LOG_WARNING,
                 "%u more requests refused in the minute from %02d:%02d:%02d, their senders not "
                 "named.",
                 v.unnamed, local.tm_hour, local.tm_min, local.tm_sec);
  }
  return v.name;
}

bool refusal_line_due(ph::padj::server& s, refusal_kind kind, std::uint32_t sender) {
  if (s.refused_senders == nullptr) return true;
  refusal_verdict v;
  {
    writing<node_sender_warnings> w(s);
    v = w->due(sender, kiv::now_seconds(), kind);
  }
  return refusal_line_due(v);
}

}  // namespace qbn
