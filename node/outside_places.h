// The places of the connections from senders outside the node's network, as the parent keeps
// them: at most outside_connections_per_address from one address and outside_connections_in_all
// in all. One rule makes room: when every place is held, a newcomer from an address below its
// bound takes the place of the connection that has gone longest without progress, once that is
// outside_room_after_ms or more: a request not yet whole since it got its place, or a reply of
// which its sender has taken nothing since the progress its child last noted. A reply whose
// sender takes its bytes, however slowly, keeps its place, and so does a request read whole
// that is still being worked on. Where no connection has gone that long the newcomer waits for
// a place that frees (one for each address at a time), at most outside_connection_wait_ms, and
// is then sent away. Nothing here signals or logs: the caller cuts the connection named and
// writes the lines (node/connection.h).
#ifndef MRV_NODE_OUTSIDE_PLACES_H
#define MRV_NODE_OUTSIDE_PLACES_H

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "node/connection.h"

namespace qbn {

class outside_places {
 public:
  // The children kept: those holding the places, and those ending or waiting beside them.
  static constexpr int records = outside_connections_in_all + outside_connections_extra;

  // `slots`: `records` slots shared with the children (slot i for the child that holds slot
  // i), or null: then no room is made and no newcomer waits.
  explicit outside_places(outside_slot* slots) : slots_(slots) {}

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
    // its address, the places that address held, whether it was its reply that went untaken
    // (else its request not whole), and for how long.
    pid_t ended_pid = 0;
    std::uint32_t ended_address = 0;
    int ended_address_held = 0;
    bool ended_reply = false;
    std::int64_t ended_after_ms = 0;
  };
  // Judges a newcomer from `address` at `now_ms` (a monotonic clock); `gone(pid)` says whether
  // a kept child has ended already (its place is not taken from it). A newcomer served or
  // waiting has its slot's state set; record it with `admit` once its child runs.
  verdict judge(std::uint32_t address, std::int64_t now_ms, bool (*gone)(pid_t));
  void admit(pid_t pid, std::uint32_t address, const verdict& v, std::int64_t now_ms);

  // Children that ended are forgotten; `alive(pid)` for every kept one when their record is
  // lost.
  void forget(pid_t pid);
  void forget_all_but(bool (*alive)(pid_t));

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
  struct child {
    pid_t pid;
    std::uint32_t address;
    std::int64_t since_ms;     // when it got its place
    std::int64_t wait_end_ms;  // waiting: when its wait is over
    int place;
    bool leaving;  // cut to make room or sent away: it holds no place
    bool waiting;  // waits for a place: it holds none yet
  };
  static bool holds_place(const child& c) { return !c.leaving && !c.waiting; }
  // A child cut while it was past its request (it answers) holds its place again.
  void count_answering_again();
  // The slot no kept child has, its state set to `state` and its progress to `now_ms`; -1
  // without shared slots.
  int free_slot(int state, std::int64_t now_ms);
  // Ends the connection that has gone longest without progress, if that is long enough; false
  // when there is none.
  bool make_room(verdict& v, std::int64_t now_ms, bool (*gone)(pid_t));

  outside_slot* slots_;
  child children_[records] = {};
  int count_ = 0;
};

}  // namespace qbn

#endif
