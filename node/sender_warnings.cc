#include "node/sender_warnings.h"

#include <ctime>

#include "node/applog.h"
#include "node/locked_tables.h"
#include "node/trusted_sender.h"
#include "util/kiv_time.h"

namespace qbn {
namespace {

// Seconds from `from` to `t` are within one interval; a clock set back ends it at once.
bool within_interval(std::uint32_t from, std::uint32_t t) {
  return t >= from && t - from < sender_warning_interval_seconds;
}

// Lines below LOG_CRIT are not written from now on.
void write_only_critical_lines() { node_log.level_mask &= applog::mask_up_to(LOG_CRIT); }

// This process's connection, when it serves one: its sender until judged, then whether that
// sender is outside the node's network and, if so, whether its lines are written and until
// when.
struct connection_lines {
  ph::padj::server* s = nullptr;
  connection_peer peer;
  bool pending = false;
  bool outside = false;
  bool named = true;
  double named_until = 0;
} this_connection;

void log_count(std::uint32_t n, const char* what, std::uint32_t since) {
  const std::time_t t = since;
  std::tm local{};
  localtime_r(&t, &local);
  node_log.log(LOG_WARNING,
               "%u more %s in the minute from %02d:%02d:%02d, their senders not named.", n, what,
               local.tm_hour, local.tm_min, local.tm_sec);
}

refusal_verdict due_now(ph::padj::server& s, refusal_kind kind, std::uint32_t sender) {
  writing<node_sender_warnings> w(s);
  return w->due(sender, kiv::now_seconds(), kind);
}

// Judges the connection's sender at its first line (the bound's count lines go before it);
// a stranger's connection named then writes its lines for one interval, so that a long
// conversation is not logged for good. Before each line of such a connection.
void judge_connection() {
  connection_lines& c = this_connection;
  if (c.pending) {
    c.pending = false;
    node_log.check_next_line(nullptr);
    if (sender_inside_node_network(*c.s, c.peer)) return;
    c.outside = true;
    c.named_until = kiv::now_seconds() + sender_warning_interval_seconds;
    c.named = c.s->refused_senders == nullptr ||
              refusal_line_due(due_now(*c.s, refusal_kind::connection, c.peer.address));
    // Its own lines ("SVAR", "GVAR ...") need not say who sent it.
    if (c.named)
      node_log.log(LOG_NOTICE,
                   "connection from %s (outside the node's network, logged once a minute)",
                   peer_text(c.peer).c_str());
  } else if (c.outside && c.named && kiv::now_seconds() >= c.named_until) {
    c.named = false;
  }
  if (!c.outside) return;
  if (c.named)
    node_log.check_next_line(judge_connection);
  else
    write_only_critical_lines();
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
    ++(kind == refusal_kind::connection ? minute.unlogged : minute.unnamed);
    return v;
  }
  if (sender_warning* slot = own != nullptr ? own : oldest) *slot = {sender, t, kind};
  ++minute.named;
  v.name = true;
  return v;
}

bool refusal_line_due(const refusal_verdict& v) {
  if (v.unnamed > 0) log_count(v.unnamed, "requests refused", v.unnamed_since);
  if (v.unlogged > 0)
    log_count(v.unlogged, "connections from outside the node's network", v.unnamed_since);
  return v.name;
}

bool refusal_line_due(ph::padj::server& s, refusal_kind kind, std::uint32_t sender) {
  judge_connection();
  const connection_lines& c = this_connection;
  if (c.outside && c.peer.address == sender) return c.named;
  if (s.refused_senders == nullptr) return true;
  return refusal_line_due(due_now(s, kind, sender));
}

void bound_connection_lines(ph::padj::server& s, int fd) {
  const connection_peer peer = peer_of(fd);
  // Loopback and local peers are the node's own side: nothing to judge.
  if (peer.local || (peer.address >> 24) == 127) return;
  this_connection = {&s, peer, true, false, true, 0};
  node_log.check_next_line(judge_connection);
}

unnamed_sender_lines::unnamed_sender_lines(bool unnamed)
    : unnamed_(unnamed), mask_(node_log.level_mask) {
  if (unnamed_) write_only_critical_lines();
}

unnamed_sender_lines::~unnamed_sender_lines() {
  if (unnamed_) node_log.level_mask = mask_;
}

}  // namespace qbn
