#include "node/connection_lines.h"

#include <ctime>
#include <mutex>

#include "node/applog.h"
#include "node/locked_tables.h"
#include "util/kiv_time.h"

namespace qbn {
namespace {

enum class connection_verdict { inside, unjudged, named, unnamed };

// This process's connection: its sender, the verdict on it and, when named, what is left of
// its lines. A process serves one connection; the lock is for the threads of a service.
struct connection_lines {
  ph::padj::server* s = nullptr;
  connection_peer peer;
  connection_verdict verdict = connection_verdict::inside;
  double named_until = 0;
  int lines_left = 0;
  std::uint32_t left_out = 0;
  bool refusal_line = false;  // the next line names a refused sender: it goes out
};
connection_lines this_connection;
std::mutex this_connection_mutex;

// `one` and `many` name what was counted, for a count of 1 and for any other.
void log_count(std::uint32_t n, const char* one, const char* many, std::uint32_t since) {
  const std::time_t t = since;
  std::tm local{};
  localtime_r(&t, &local);
  node_log.log(LOG_WARNING, "%u more %s in the minute from %02d:%02d:%02d, %s not named.", n,
               n == 1 ? one : many, local.tm_hour, local.tm_min, local.tm_sec,
               n == 1 ? "its sender" : "their senders");
}

// The node table's verdict on `sender`, refused as `kind` now.
refusal_verdict node_table_verdict(ph::padj::server& s, refusal_kind kind, std::uint32_t sender) {
  writing<node_sender_warnings> w(s);
  return w->due(sender, kiv::now_seconds(), kind);
}

// The verdict on the connection, at its first line; the line naming a stranger (and the
// bound's count lines) go before that line. The caller holds the lock and logs unfiltered.
void judge(connection_lines& c) {
  if (sender_inside_node_network(*c.s, c.peer)) {
    c.verdict = connection_verdict::inside;
    node_log.filter_lines(nullptr);
    return;
  }
  const bool named =
      c.s->refused_senders == nullptr ||
      name_sender_after_counts(node_table_verdict(*c.s, refusal_kind::connection, c.peer.address));
  if (!named) {
    c.verdict = connection_verdict::unnamed;
    return;
  }
  c.verdict = connection_verdict::named;
  c.named_until = kiv::now_seconds() + sender_warning_interval_seconds;
  c.lines_left = stranger_connection_lines;
  // Its own lines ("SVAR", "GVAR ...") need not say who sent it.
  node_log.log(LOG_NOTICE, "connection from %s (outside the node's network, logged once a minute)",
               peer_text(c.peer).c_str());
}

// The filter of a connection from outside the node's network (or one not judged yet).
bool connection_line_passes(int) {
  const std::lock_guard<std::mutex> l(this_connection_mutex);
  connection_lines& c = this_connection;
  if (c.verdict == connection_verdict::unjudged) judge(c);
  if (c.refusal_line) {
    c.refusal_line = false;
    return true;
  }
  switch (c.verdict) {
    case connection_verdict::inside: return true;
    case connection_verdict::named:
      // A long conversation is logged for its first interval, not for good.
      if (c.lines_left > 0 && kiv::now_seconds() < c.named_until) {
        --c.lines_left;
        return true;
      }
      ++c.left_out;
      return false;
    default: return false;
  }
}

}  // namespace

void bound_connection_lines(ph::padj::server& s, const connection_peer& peer) {
  // Loopback and local peers are the node's own side: nothing to judge.
  if (peer.local || (peer.address >> 24) == 127) return;
  {
    const std::lock_guard<std::mutex> l(this_connection_mutex);
    this_connection = connection_lines{};
    this_connection.s = &s;
    this_connection.peer = peer;
    this_connection.verdict = connection_verdict::unjudged;
  }
  node_log.filter_lines(connection_line_passes);
}

void bound_connection_lines(ph::padj::server& s, int fd) { bound_connection_lines(s, peer_of(fd)); }

void end_connection_lines() {
  const std::lock_guard<std::mutex> l(this_connection_mutex);
  connection_lines& c = this_connection;
  node_log.filter_lines(nullptr);
  if (c.verdict == connection_verdict::named && c.left_out > 0)
    node_log.log(LOG_NOTICE, "connection from %s: %u more %s not written.",
                 peer_text(c.peer).c_str(), c.left_out, c.left_out == 1 ? "line" : "lines");
  c = connection_lines{};
}

bool name_refused_sender(ph::padj::server& s, refusal_kind kind, std::uint32_t sender) {
  const std::lock_guard<std::mutex> l(this_connection_mutex);
  const applog::unfiltered_lines unfiltered;
  connection_lines& c = this_connection;
  // The connection's own verdict comes first, so that a line naming it precedes the refusal.
  if (c.verdict == connection_verdict::unjudged) judge(c);
  const bool name = s.refused_senders == nullptr ||
                    name_sender_after_counts(node_table_verdict(s, kind, sender));
  if (name && c.verdict != connection_verdict::inside) c.refusal_line = true;
  return name;
}

bool name_sender_after_counts(const refusal_verdict& v) {
  if (v.unnamed > 0) log_count(v.unnamed, "request refused", "requests refused", v.unnamed_since);
  if (v.unlogged > 0)
    log_count(v.unlogged, "connection from outside the node's network",
              "connections from outside the node's network", v.unnamed_since);
  return v.name;
}

critical_lines_only::critical_lines_only(bool quiet) : quiet_(quiet), mask_(node_log.level_mask) {
  if (quiet_) node_log.level_mask &= applog::mask_up_to(LOG_CRIT);
}

critical_lines_only::~critical_lines_only() {
  if (quiet_) node_log.level_mask = mask_;
}

}  // namespace qbn
