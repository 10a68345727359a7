// The places of the connections from senders outside the node's network, as the parent keeps
// them: at most outside_connections_per_address from one address and outside_connections_in_all
// in all. One rule makes room: when every place is held, a newcomer from an address below its
// bound takes the place of the connection that has moved least over its last
// outside_rate_view_ms (or since it got its place, when that is shorter), once it has held its
// place for outside_room_after_ms: the bytes of its reply its sender has acknowledged, as the
// kernel counts them, a request not yet whole counting nothing; of equals, the one that got its
// place first. A reply that moves at outside_keep_bytes_per_second or more over that view keeps its
// place, and so does a request read whole of whose reply no byte waits for its sender (it is
// being worked on). Where no connection may be ended the newcomer waits for a place that frees
// (one for each address at a time), at most outside_connection_wait_ms, and is then sent away.
// The parent keeps its own descriptor of every outside connection's socket for the counts, and
// reads them only while every place is held: every outside_rate_look_ms, and for a newcomer.
// Nothing here signals or logs: the caller cuts the connection named and writes the lines
// (node/connection.h).
#ifndef MRV_NODE_OUTSIDE_PLACES_H
#define MRV_NODE_OUTSIDE_PLACES_H

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "node/connection.h"

namespace qbn {

// What the parent reads of an outside connection's socket: whether the kernel keeps its counts,
// the bytes of its reply its sender has acknowledged, and whether bytes written wait for it.
struct reply_count {
  bool known = false;
  std::uint64_t acked = 0;
  bool waiting = false;
};
// The counts of the TCP socket `fd` (TCP_INFO and SIOCOUTQ).
reply_count read_reply_count(int fd);

class outside_places {
 public:
  // The children kept: those holding the places, and those ending or waiting beside them.
  static constexpr int records = outside_connections_in_all + outside_connections_extra;

  // `slots`: `records` slots shared with the children (slot i for the child that holds slot
  // i), or null: then no room is made and no newcomer waits. `read` gives a kept socket's
  // counts.
  explicit outside_places(outside_slot* slots, reply_count (*read)(int fd) = read_reply_count)
      : slots_(slots), read_(read) {}
  // Closes the descriptors kept.
  ~outside_places();
  outside_places(const outside_places&) = delete;
  outside_places& operator=(const outside_places&) = delete;

  // What becomes of a newcomer.
  enum class verdict_kind {
    served,        // it has a place, room made for it if need be
    waiting,       // every place is held: it waits for one, at most outside_connection_wait_ms
    address_full,  // closed at once: its address holds its bound
    all_held,      // closed at once: every place is held and it cannot wait
  };
  struct verdict {
    verdict_kind kind = verdict_kind::served;
    int place = -1;        // its slot in the shared states; -1 without them, or when closed
    int held = 0;          // the places held when it came
    int from_address = 0;  // those of them held by its address
    // The connection ended to make room for it, its state set to request_cut (pid 0: none):
    // its address, the places that address held, whether it was its reply that moved too
    // slowly (else its request not whole), over how long a view (a request: since it got its
    // place), and the bytes of its reply acknowledged in it.
    pid_t ended_pid = 0;
    std::uint32_t ended_address = 0;
    int ended_address_held = 0;
    bool ended_reply = false;
    std::int64_t ended_after_ms = 0;
    std::uint64_t ended_moved = 0;
  };
  // Judges a newcomer from `address` at `now_ms` (a monotonic clock); `gone(pid)` says whether
  // a kept child has ended already (its place is not taken from it). A newcomer served or
  // waiting has its slot's state set; record it with `admit` once its child runs, with the
  // parent's descriptor `fd` of its socket, which is kept then (false: no record is free, and
  // the caller closes it).
  verdict judge(std::uint32_t address, std::int64_t now_ms, bool (*gone)(pid_t));
  bool admit(pid_t pid, std::uint32_t address, int fd, const verdict& v, std::int64_t now_ms);

  // Children that ended are forgotten, their descriptors closed; `alive(pid)` for every kept
  // one when their record is lost.
  void forget(pid_t pid);
  void forget_all_but(bool (*alive)(pid_t));
  // In a process forked from the parent: closes the descriptors kept, which are the parent's
  // (the connection must end when its own child closes it), and keeps none.
  void close_kept_in_child();

  // While every place is held, notes the counts of each connection holding one, once every
  // outside_rate_look_ms; the milliseconds until the next look, -1 while a place is free.
  int look(std::int64_t now_ms);

  // Gives the places that freed to the waiting children (the child of the address holding the
  // fewest first) and sends away those whose wait is over, their addresses appended to
  // `sent_away`. The milliseconds until the next wait is over; -1 when none waits.
  int settle(std::int64_t now_ms, std::vector<std::uint32_t>& sent_away);

  // The places held, in all and by `address`.
  int held() const;
  int held_by(std::uint32_t address) const;
  // Slot `place`, for the child that holds it.
  outside_slot* slot(int place) const { return &slots_[place]; }

 private:
  // The counts noted for a connection: the acknowledged bytes of its reply at `ms`.
  struct mark {
    std::int64_t ms;
    std::uint64_t acked;
  };
  // Enough marks, one every outside_rate_look_ms, that one lies a whole view back.
  static constexpr int marks = outside_rate_view_ms / outside_rate_look_ms + 2;
  struct child {
    pid_t pid;
    std::uint32_t address;
    int fd;                    // the parent's descriptor of its socket; -1 when closed
    std::int64_t since_ms;     // when it got its place: nothing of its reply acknowledged then
    std::int64_t wait_end_ms;  // waiting: when its wait is over
    int place;
    bool leaving;  // cut to make room or sent away: it holds no place
    bool waiting;  // waits for a place: it holds none yet
    int marked;    // the marks noted, the newest last
    mark seen[marks];
  };
  static bool holds_place(const child& c) { return !c.leaving && !c.waiting; }
  // A child cut while it was past its request (it answers) holds its place again.
  void count_answering_again();
  // The slot no kept child has, its state set to `state`; -1 without shared slots.
  int free_slot(int state);
  // Ends the connection that has moved least, if one may be ended; false when none may.
  bool make_room(verdict& v, std::int64_t now_ms, bool (*gone)(pid_t));
  // Drops record i, closing its descriptor.
  void drop(int i);

  outside_slot* slots_;
  reply_count (*read_)(int fd);
  child children_[records] = {};
  int count_ = 0;
  std::int64_t next_look_ms_ = 0;
};

}  // namespace qbn

#endif
