#include "node/outside_places.h"

namespace qbn {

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

void outside_places::count_answering_again() {
  for (int i = 0; i < count_; ++i) {
    child& c = children_[i];
    if (c.leaving && c.place >= 0 && slots_[c.place].state.load() == request_is_whole)
      c.leaving = false;
  }
}

int outside_places::free_slot(int state, std::int64_t now_ms) {
  if (slots_ == nullptr) return -1;
  for (int place = 0; place < records; ++place) {
    bool kept = false;
    for (int i = 0; i < count_ && !kept; ++i) kept = children_[i].place == place;
    if (!kept) {
      slots_[place].progress_ms.store(now_ms);
      slots_[place].state.store(state);
      return place;
    }
  }
  return -1;
}

bool outside_places::make_room(verdict& v, std::int64_t now_ms, bool (*gone)(pid_t)) {
  bool tried[records] = {};
  for (;;) {
    // The holder whose progress is oldest: a request being read counts from its place, a
    // reply from the last progress its child noted.
    int oldest = -1, oldest_state = request_reading;
    std::int64_t oldest_since = 0;
    for (int i = 0; i < count_; ++i) {
      const child& c = children_[i];
      if (!holds_place(c) || tried[i] || c.place < 0) continue;
      const int state = slots_[c.place].state.load();
      if (state != request_reading && state != request_is_whole) continue;
      const std::int64_t since =
          state == request_reading ? c.since_ms : slots_[c.place].progress_ms.load();
      if (now_ms - since < outside_room_after_ms) continue;
      if (oldest < 0 || since < oldest_since) {
        oldest = i;
        oldest_state = state;
        oldest_since = since;
      }
    }
    if (oldest < 0) return false;
    tried[oldest] = true;
    child& c = children_[oldest];
    int seen = oldest_state;
    if (gone(c.pid) || !slots_[c.place].state.compare_exchange_strong(seen, request_cut))
      continue;  // it has ended, or its state changed just now
    v.ended_pid = c.pid;
    v.ended_address = c.address;
    v.ended_address_held = held_by(c.address);
    v.ended_reply = oldest_state == request_is_whole;
    v.ended_after_ms = now_ms - oldest_since;
    c.leaving = true;
    return true;
  }
}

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
    v.place = free_slot(request_reading, now_ms);
    return v;
  }
  bool already_waits = false;
  for (int i = 0; i < count_; ++i)
    already_waits |= children_[i].waiting && children_[i].address == address;
  if (slots_ != nullptr && !already_waits) {
    v.kind = verdict_kind::waiting;
    v.place = free_slot(request_waiting, now_ms);
  }
  return v;
}

void outside_places::admit(pid_t pid, std::uint32_t address, const verdict& v,
                           std::int64_t now_ms) {
  if (count_ == records) return;
  const bool waits = v.kind == verdict_kind::waiting;
  children_[count_++] = {pid,     address, now_ms, now_ms + outside_connection_wait_ms,
                         v.place, false,   waits};
}

void outside_places::forget(pid_t pid) {
  for (int i = 0; i < count_; ++i)
    if (children_[i].pid == pid) {
      children_[i] = children_[--count_];
      return;
    }
}

void outside_places::forget_all_but(bool (*alive)(pid_t)) {
  for (int i = count_ - 1; i >= 0; --i)
    if (!alive(children_[i].pid)) children_[i] = children_[--count_];
}

int outside_places::settle(std::int64_t now_ms, std::vector<std::uint32_t>& sent_away) {
  if (slots_ == nullptr) return -1;
  count_answering_again();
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
    c.waiting = false;
    c.since_ms = now_ms;
    if (!slots_[c.place].state.compare_exchange_strong(waiting, request_reading)) {
      c.leaving = true;  // it gave up waiting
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
  return first_end < 0 ? -1 : static_cast<int>(first_end - now_ms) + 1;
}

}  // namespace qbn
