// The SVAR dispatcher: after the connection's magic "SVAR", one four-byte submagic picks one
// of the node's commands, compared whole in the order of qbn::command_words. Per command the
// table says whether the entry is logged, what an unreadable request logs, whether it turns
// the process into a long-lived service and whether values follow the submagic; who may send
// it is the row of the node's one table of words (node/trusted_sender.h), and a word without
// a row there is not served. A handler registered in the node's command table
// (node/extensions.h) is preferred over this layer's own; the dispatcher checks the sender
// before any handler runs and any reply. A one-shot command's request is said to be whole
// (node/connection.h) once it is read: with the submagic when no values follow, else by
// read_request and read_names_request.
#ifndef MRV_MEMBERSHIP_DISPATCHER_H
#define MRV_MEMBERSHIP_DISPATCHER_H

#include <string>
#include <tuple>
#include <type_traits>

#include "node/connection.h"
#include "protocol/frames.h"

namespace ph::padj {
class server;
}

namespace qbn {

// What one command of the table is.
struct command_info {
  unsigned int word;
  void (*handler)(ph::padj::server& s, int fd);  // this layer's handler
  bool logs_entry;           // its submagic at LOG_NOTICE before anything is read
  const char* read_failed;   // logged when its request cannot be read; null: silent
  int read_failed_level;
  bool replies_ret;          // its reply is ret: a refused sender gets -128
  bool ret_when_unreadable;  // an unreadable request is answered ret -128 as well
  bool service;              // a long conversation follows (M4XP, PLGN)
  bool request_values;       // values follow the submagic; without, it is the whole request
};

// The row of a submagic; null for a word that is no command.
const command_info* find_command_info(unsigned int word);
// The whole table, in dispatch order.
const command_info* command_table();
inline constexpr int command_count = 27;

struct connection_peer;

// Whether the command may run for this sender, by its row in the table of words (a check-in's
// rule is its handler's: it needs the request). A refusal is logged, a control command's
// always and a client word's as the sender bound allows, and a command that replies ret is
// answered -128 on `fd`; nothing is read.
bool admit_sender(ph::padj::server& s, const command_info& c, const connection_peer& peer,
                  int fd);

// Serves one SVAR connection after its magic; returns when the command has ended.
void handle_svar(ph::padj::server& s, int fd);
// The connection handler for the magic "SVAR": the line "SVAR", then handle_svar.
void serve_svar(ph::padj::server& s, int fd, unsigned int magic);
// Enters serve_svar into the node's table of connection magics.
void register_membership();

// The limit on writing a one-shot command's reply.
inline constexpr int reply_send_limit_seconds = 10;
// Sets the socket's send limit (0: none).
void set_send_limit(int fd, int seconds);
// For a service that goes on talking: the request deadline disarmed, no receive or send limit.
void release_connection_limits(int fd);

// After a request of `word` could not be read: its line, if it has one, and ret -128 where
// the command answers so (RLNK, RSGN, RLNC).
void request_unreadable(unsigned int word, int fd);
// Reads a command's request; on failure as request_unreadable. A request read whole is said
// to be so (request_whole): from outside the node's network its connection is then answered
// to its end, however long the command takes.
template <typename L>
bool read_request(int fd, c2s_svar<L>& request) {
  if (request.read(fd)) {
    request_whole();
    return true;
  }
  request_unreadable(request.submagic, fd);
  return false;
}

// The longest string (a user or host name) that a request of names (GUID, CHRL, ADDS) from
// outside the node's network may carry: every name field of the node holds less, and so does
// any host name. The node's own network keeps the wire's bounds.
inline constexpr std::int32_t outside_name_bytes = 256;

// How a request of names was read: whole, not (request_unreadable has said so), or refused
// from outside the node's network for a string that announces more than outside_name_bytes,
// before the string was read (its line is written, named as the refusals are; the handler
// answers as it answers a refused request).
enum class names_read { whole, unreadable, too_long };

// Whether this connection's sender is outside the node's network (from the kept facts).
bool request_from_outside_network(ph::padj::server& s, int fd);
// The line of a request of names refused as too long.
void log_long_name(ph::padj::server& s, unsigned int word, int fd);

// Reads a request of names: from outside the node's network each string is bounded by
// outside_name_bytes; otherwise as read_request.
template <typename L>
names_read read_names_request(ph::padj::server& s, int fd, c2s_svar<L>& request) {
  if (!request_from_outside_network(s, fd))
    return read_request(fd, request) ? names_read::whole : names_read::unreadable;
  wire_in in(fd, wire_min_size<typename c2s_svar<L>::object_type>::value);
  bool too_long = false;
  const auto read_value = [&](auto& v) {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
      std::int32_t n = 0;
      if (!read_obj(in, n)) return false;
      too_long = n > outside_name_bytes;
      return !too_long && read_text(in, v, n);
    } else {
      return read_obj(in, v);
    }
  };
  if (std::apply([&](auto&... v) { return (read_value(v) && ...); }, request.values())) {
    request_whole();
    return names_read::whole;
  }
  if (too_long) {
    log_long_name(s, request.submagic, fd);
    return names_read::too_long;
  }
  request_unreadable(request.submagic, fd);
  return names_read::unreadable;
}

}  // namespace qbn

#endif
