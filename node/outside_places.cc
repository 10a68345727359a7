/*
 * Keeps the parent's table of outside connections and decides which hold a place, wait or are cut.
 * A newcomer goes through judge, which picks and marks a slot, then admit, which records the
 * child; until that record exists the slot still counts as free. Later, look notes progress,
 * settle moves waiters on, and forget drops ended children. Parent and children share the slot
 * states, so where a child may change a state at the same moment the parent uses compare-exchange
 * and accepts losing.
 */
#include "node/outside_places.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

namespace qbn {

// A kernel with a shorter tcp_info fills in fewer bytes, so the returned length must reach past
// tcpi_bytes_acked before that field counts. On any failure `known` stays false.
reply_count read_reply_count(int fd) {
  reply_count r;
  tcp_info info{};
  socklen_t len = sizeof info;
  int queued = 0;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked ||
      ioctl(fd, SIOCOUTQ, &queued) != 0)
    return r;
  r.known = true;
  r.acked = info.tcpi_bytes_acked;
  r.waiting = queued > 0;
  return r;
}

outside_places::~outside_places() {
  for (int i = 0; i < count_; ++i)
    if (children_[i].fd >= 0) close(children_[i].fd);
}

int outside_places::held() const {
  int n = 0;
  for (int i = 0; i < count_; ++i) n += holds_place(children_[i]);
  return n;
}

int outside_places::held_by(std::uint32_t address) const {
  int n = 0;
  for (int i = 0; i < count_; ++i)
    n += holds_place(children_[i]) && children_[i].address == address;
  return n;
}

// The cut child keeps its record until it is forgotten, so its slot can still be read here.
// Counting it again can lift held() above the bound, which is why callers compare with < and not
// with equality.
void outside_places::count_answering_again() {
  for (int i = 0; i < count_; ++i) {
    child& c = children_[i];
    if (c.leaving && c.place >= 0 && slots_[c.place].state.load() == request_is_whole)
      c.leaving = false;
  }
}

// Children that are leaving or waiting keep their slots too. Each record has at most one slot, so
// while count_ is below `records` a free one exists; judge checks that first.
int outside_places::free_slot(int state) {
  if (slots_ == nullptr) return -1;
  for (int place = 0; place < records; ++place) {
    bool kept = false;
    for (int i = 0; i < count_ && !kept; ++i) kept = children_[i].place == place;
    if (!kept) {
      slots_[place].state.store(state);
      return place;
    }
  }
  return -1;
}

int outside_places::look(std::int64_t now_ms) {
  if (slots_ == nullptr || held() < outside_connections_in_all) return -1;
  if (now_ms >= next_look_ms_) {
    next_look_ms_ = now_ms + outside_rate_look_ms;
    for (int i = 0; i < count_; ++i) {
      child& c = children_[i];
      if (!holds_place(c) || c.fd < 0) continue;
      const reply_count r = read_(c.fd);
      if (!r.known) continue;
      // With the array full, the oldest mark is shifted out so that the newest stays last, the
      // order make_room searches in.
      if (c.marked == marks) {
        for (int k = 1; k < marks; ++k) c.seen[k - 1] = c.seen[k];
        --c.marked;
      }
      c.seen[c.marked++] = {now_ms, r.acked};
    }
  }
  return static_cast<int>(next_look_ms_ - now_ms);
}

bool outside_places::make_room(verdict& v, std::int64_t now_ms, bool (*gone)(pid_t)) {
  // What each holder that may be ended has moved, over what view; -1: it keeps its place.
  std::int64_t view_ms[records];
  std::uint64_t moved[records];
  int state_of[records];
  for (int i = 0; i < count_; ++i) {
    view_ms[i] = -1;
    const child& c = children_[i];
    if (!holds_place(c) || c.place < 0 || now_ms - c.since_ms < outside_room_after_ms) continue;
    const int state = state_of[i] = slots_[c.place].state.load();
    if (state == request_reading) {
      view_ms[i] = now_ms - c.since_ms;  // a request not yet whole has moved nothing
      moved[i] = 0;
      continue;
    }
    if (state != request_is_whole || c.fd < 0) continue;
    const reply_count r = read_(c.fd);
    if (!r.known || !r.waiting) continue;  // no count, or no byte of its reply waits
    // The view: from the newest mark a whole view back, else from the place's start.
    mark from{c.since_ms, 0};
    for (int k = c.marked - 1; k >= 0; --k)
      if (c.seen[k].ms <= now_ms - outside_rate_view_ms) {
        from = c.seen[k];
        break;
      }
    const std::int64_t view = now_ms - from.ms;
    const std::uint64_t m = r.acked >= from.acked ? r.acked - from.acked : 0;
    // Bytes times 1000 against rate times milliseconds compares rates without a division: 2000
    // bytes in 4000 ms count as 500 bytes per second.
    if (m * 1000 >= static_cast<std::uint64_t>(outside_keep_bytes_per_second * view))
      continue;  // it moves fast enough
    view_ms[i] = view;
    moved[i] = m;
  }
  for (;;) {
    // The one that moved least for its view; of equals, the one that got its place first.
    int least = -1;
    for (int i = 0; i < count_; ++i) {
      if (view_ms[i] < 0) continue;
      if (least < 0) {
        least = i;
        continue;
      }
      // Cross-multiplied rates, again without division. If `least` moved 100 bytes in 1000 ms and
      // i moved 300 in 6000 ms, here is 300000 and there 600000, so i, the slower, becomes the
      // least.
      const auto here = moved[i] * static_cast<std::uint64_t>(view_ms[least]);
      const auto there = moved[least] * static_cast<std::uint64_t>(view_ms[i]);
      if (here < there || (here == there && children_[i].since_ms < children_[least].since_ms))
        least = i;
    }
    if (least < 0) return false;
    const std::int64_t view = view_ms[least];
    view_ms[least] = -1;  // tried
    child& c = children_[least];
    // A copy, because a failed exchange overwrites it, while state_of is still needed for the
    // verdict. The exchange fails if the child has moved on since it was measured, for example if
    // its request became whole; the next slowest is then tried.
    int seen = state_of[least];
    if (gone(c.pid) || !slots_[c.place].state.compare_exchange_strong(seen, request_cut))
      continue;  // it has ended, or its state changed just now
    v.ended_pid = c.pid;
    v.ended_address = c.address;
    // Counted before `leaving` is set, so the connection being ended is included.
    v.ended_address_held = held_by(c.address);
    v.ended_reply = state_of[least] == request_is_whole;
    v.ended_after_ms = view;
    v.ended_moved = moved[least];
    c.leaving = true;
    return true;
  }
}

// The address bound is tested first, so an address at its bound never causes another connection to
// be cut. make_room runs only when all places are held, and a full record table refuses before any
// slot is sought.
outside_places::verdict outside_places::judge(std::uint32_t address, std::int64_t now_ms,
                                              bool (*gone)(pid_t)) {
  if (slots_ != nullptr) count_answering_again();
  verdict v;
  v.kind = verdict_kind::all_held;
  v.held = held();
  v.from_address = held_by(address);
  if (v.from_address >= outside_connections_per_address) {
    v.kind = verdict_kind::address_full;
    return v;
  }
  if (count_ == records) return v;
  if (v.held < outside_connections_in_all ||
      (slots_ != nullptr && make_room(v, now_ms, gone))) {
    v.kind = verdict_kind::served;
    v.place = free_slot(request_reading);
    return v;
  }
  bool already_waits = false;
  for (int i = 0; i < count_; ++i)
    already_waits |= children_[i].waiting && children_[i].address == address;
  if (slots_ != nullptr && !already_waits) {
    v.kind = verdict_kind::waiting;
    v.place = free_slot(request_waiting);
  }
  return v;
}

bool outside_places::admit(pid_t pid, std::uint32_t address, int fd, const verdict& v,
                           std::int64_t now_ms) {
  if (count_ == records) return false;
  child& c = children_[count_++];
  // The record may still hold values of a dropped child, its marks among them.
  c = {};
  c.pid = pid;
  c.address = address;
  c.fd = fd;
  c.since_ms = now_ms;
  c.wait_end_ms = now_ms + outside_connection_wait_ms;
  c.place = v.place;
  c.waiting = v.kind == verdict_kind::waiting;
  return true;
}

void outside_places::drop(int i) {
  if (children_[i].fd >= 0) close(children_[i].fd);
  // The last record fills the gap, so indexes do not survive a drop.
  children_[i] = children_[--count_];
}

void outside_places::forget(pid_t pid) {
  for (int i = 0; i < count_; ++i)
    if (children_[i].pid == pid) {
      drop(i);
      return;
    }
}

void outside_places::forget_all_but(bool (*alive)(pid_t)) {
  // Going downwards, the record that drop moves into i has already been checked.
  for (int i = count_ - 1; i >= 0; --i)
    if (!alive(children_[i].pid)) drop(i);
}

void outside_places::close_kept_in_child() {
  for (int i = 0; i < count_; ++i)
    if (children_[i].fd >= 0) {
      close(children_[i].fd);
      // With -1 set, the destructor cannot close a number that has since been reused.
      children_[i].fd = -1;
    }
}

int outside_places::settle(std::int64_t now_ms, std::vector<std::uint32_t>& sent_away) {
  if (slots_ == nullptr) return -1;
  count_answering_again();
  // Each round hands out one place. held_by is worked out anew, so a place just given already
  // counts against its address in the next round; with equal holdings, the wait that ends first
  // wins.
  for (int held_now = held(); held_now < outside_connections_in_all; ++held_now) {
    int next = -1, fewest = 0;
    for (int i = 0; i < count_; ++i) {
      const child& c = children_[i];
      if (!c.waiting) continue;
      const int holds = held_by(c.address);
      if (next < 0 || holds < fewest ||
          (holds == fewest && c.wait_end_ms < children_[next].wait_end_ms)) {
        next = i;
        fewest = holds;
      }
    }
    if (next < 0) break;
    child& c = children_[next];
    int waiting = request_waiting;
    // Cleared before the exchange, so the child is not picked again even if the exchange fails.
    // The place's time starts now, not at arrival.
    c.waiting = false;
    c.since_ms = now_ms;
    c.marked = 0;
    if (!slots_[c.place].state.compare_exchange_strong(waiting, request_reading)) {
      c.leaving = true;  // it gave up waiting
      // Cancels the loop's increment, since no place was taken.
      --held_now;
    }
  }
  std::int64_t first_end = -1;
  for (int i = 0; i < count_; ++i) {
    child& c = children_[i];
    if (!c.waiting) continue;
    if (now_ms < c.wait_end_ms) {
      if (first_end < 0 || c.wait_end_ms < first_end) first_end = c.wait_end_ms;
      continue;
    }
    int waiting = request_waiting;
    slots_[c.place].state.compare_exchange_strong(waiting, request_cut);
    c.waiting = false;
    c.leaving = true;
    sent_away.push_back(c.address);
  }
  // The extra millisecond lets a caller that sleeps this long find the wait over: an end at 5000
  // seen at 4200 gives 801.
  return first_end < 0 ? -1 : static_cast<int>(first_end - now_ms) + 1;
}

}  // namespace qbn
