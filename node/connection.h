// One connection, as every forked connection child serves it: the child enters the process
// list as a responder, reads the four-byte magic under the request deadline and hands the
// connection to the handler registered for that magic ("GVAR" and "QVAR" are the node's own).
// Any other magic is closed without a reply. The child always ends here. A connection from
// outside the node's network writes its lines only when the sender bound names it
// (connection_lines.h), every line of every handler at once.
#ifndef MRV_NODE_CONNECTION_H
#define MRV_NODE_CONNECTION_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ph::padj {
class server;
}

namespace qbn {

// The request deadline bounds a stall, not a transfer: while it is armed, every period of
// request_deadline_seconds from the accept must bring request_deadline_bytes, or the
// connection is cut. A request that keeps arriving is read to its end; a silent or trickling
// peer is cut at the end of the first period that brought less, at most two periods after
// its last burst. That is for the node's own network: from outside it, a request is read
// whole within one period, whatever its rate.
inline constexpr int request_deadline_seconds = 10;
inline constexpr std::uint64_t request_deadline_bytes = 16 * 1024;
// From outside the node's network the whole connection, its reply too, ends this many periods
// after its start (120 s): a reader that never reads holds no process for long.
inline constexpr int outside_connection_periods = 12;

// The connections that senders outside the node's network may hold open at once (each is a
// process of the node): from one address, and from all of them together. The parent closes
// one beyond the first bound at once, before it forks; when all 48 are held it makes room for a
// newcomer, or lets it wait at most outside_connection_wait_ms, by the rule of
// node/outside_places.h. A connection so ended is cut as the request deadline cuts it. The
// children that are ending so or waiting are at most outside_connections_extra beside the 48;
// beyond them a newcomer is closed at once.
inline constexpr int outside_connections_per_address = 12;
inline constexpr int outside_connections_in_all = 48;
inline constexpr int outside_connection_wait_ms = 300;
inline constexpr int outside_connections_extra = 8;

// How long an outside connection holds its place before a newcomer may take it while every
// place is held (node/outside_places.h).
inline constexpr int outside_room_after_ms = 1000;
// The rate at which a reply keeps its place while every place is held: its sender must have
// acknowledged outside_keep_bytes_per_second over the last outside_rate_view_ms (or since the
// connection got its place, when that is shorter). An honest reader at 50 kB/s through default
// buffers, whose kernel acknowledges in bursts of about half its receive buffer with nothing
// for up to 2.6 s between them, moves 35 kB/s or more over any 8 s, twice the rate;
// strangers reading a few kilobytes at a time from a small buffer (4.8 or 8 kB/s) move less
// than half of it. The parent looks at the kernel's counts of each outside connection every
// outside_rate_look_ms while every place is held, and at no other time.
inline constexpr std::int64_t outside_keep_bytes_per_second = 16 * 1024;
inline constexpr int outside_rate_view_ms = 8000;
inline constexpr int outside_rate_look_ms = 1000;

// What the parent and the child serving a sender outside the node's network know of its
// request, in memory they share: waiting for a place, read still, whole (the child says so;
// from then on its reply keeps its place while it moves at the rate above), or cut by the
// parent to make room or sent away. The parent cuts only by exchanging `reading` or `is_whole`
// (a request being read, or a reply that moves too slowly) for `cut`.
enum outside_request_state : int {
  request_reading = 0,
  request_is_whole = 1,
  request_cut = 2,
  request_waiting = 3,
};
struct outside_slot {
  std::atomic<int> state{request_reading};
};
// In the child: the shared state of its request (null for a sender of the node's network).
// The parent, having set it to request_cut, sends SIGURG: the deadline's handler cuts the
// request then, or at its arming if the signal came before; a reply so cut ends, its writes
// failing and its connection reset. A child that answers without having said its request
// whole gives the state back as whole and answers on (a later cut ends its reply).
void watch_outside_request(outside_slot* slot);
// In a waiting child: waits until the parent gives it a place (true) or sends it away; gives
// up itself a second after the parent should have decided.
bool wait_for_place();
// The child's request is read whole: it is answered to its end, whatever comes. Said by
// disarm_request_deadline too, and by every role that answers without disarming it.
void request_whole();
// True when the parent cut this child's request, or its reply, to make room.
bool request_cut_for_room();

// Serves the connected socket `fd` and ends the process with status 0.
[[noreturn]] void serve_connection(ph::padj::server& s, int fd);

// Reads the first four bytes of the connection as one little-endian word.
bool read_magic(int fd, unsigned int& magic);

// The request deadline: armed, it looks at `fd` every `seconds` and, once a period has
// brought fewer than request_deadline_bytes (as the kernel counts the bytes received), ends
// every read of `fd` still waiting (the socket's receiving side is shut down, so the read
// sees the peer's end) and looks no more. A socket that has no such count is cut at the end
// of the first period, and so is any request of a process that serves a sender outside the
// node's network (request_from_outside), whose connection is then shut down in both directions
// outside_connection_periods after the arming, disarmed or not. A role that goes on talking
// disarms it first; the end of the connection ends it.
void arm_request_deadline(int fd, int seconds);
void disarm_request_deadline();
void end_request_deadline();
// True once an armed deadline has cut the connection.
bool request_deadline_passed();
// Whether this process serves a sender outside the node's network; set at the start of the
// connection, from the parent's judgement at its accept.
void request_from_outside(bool outside);

}  // namespace qbn

#endif
