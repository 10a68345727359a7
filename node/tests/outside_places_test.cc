// The rule of the outside places, without sockets or children: which connection a newcomer
// takes the place of when every place is held, the second a request must have gone without
// being whole or a reply without being taken, the connections that are never ended, the bound
// of an address, and the newcomer that waits for a place.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "node/connection.h"
#include "node/outside_places.h"

namespace outside_places_test {

using qbn::outside_places;
using kind = outside_places::verdict_kind;

constexpr int kAll = qbn::outside_connections_in_all;
constexpr int kPerAddress = qbn::outside_connections_per_address;
constexpr int kAfter = qbn::outside_room_after_ms;
constexpr std::int64_t kStart = 100000;  // ms on the monotonic clock
constexpr std::uint32_t kNewcomer = 0xc6120063;

std::set<pid_t> ended_children;
bool gone(pid_t pid) { return ended_children.count(pid) != 0; }

const char* name_of(kind k) {
  switch (k) {
    case kind::served: return "served";
    case kind::waiting: return "waiting";
    case kind::address_full: return "address_full";
    case kind::all_held: return "all_held";
  }
  return "?";
}

// The places with shared slots of their own, as the accept loop keeps them.
struct rig {
  rig() : places(slots) { ended_children.clear(); }

  // A newcomer from `address` judged at `now` and, when it is served or waits, admitted as the
  // child `pid`; its verdict.
  outside_places::verdict arrive(std::uint32_t address, std::int64_t now, pid_t pid) {
    const outside_places::verdict v = places.judge(address, now, gone);
    if (v.kind == kind::served || v.kind == kind::waiting) {
      places.admit(pid, address, v, now);
      slot_of[pid] = v.place;
    }
    return v;
  }

  // Every place held: address i % `addresses` + 1 holds the child 1000 + i, which got its place
  // at `first + i * step_ms`.
  void fill(int addresses, std::int64_t first, int step_ms) {
    for (int i = 0; i < kAll; ++i)
      ASSERT_EQ(arrive(static_cast<std::uint32_t>(i % addresses + 1), first + i * step_ms,
                       1000 + i).kind,
                kind::served)
          << i;
  }

  std::atomic<int>& state_of(pid_t pid) { return slots[slot_of.at(pid)].state; }
  std::atomic<std::int64_t>& progress_of(pid_t pid) { return slots[slot_of.at(pid)].progress_ms; }

  qbn::outside_slot slots[outside_places::records];
  outside_places places;
  std::map<pid_t, int> slot_of;
};

// With every place held, a newcomer takes the place of the request that has gone longest
// without being whole, whichever address holds it, once that is a second or more; until then
// it waits.
TEST(OutsidePlaces, ANewcomerTakesThePlaceOfTheLongestUnwholeRequestAfterASecond) {
  const struct {
    const char* name;
    int addresses;      // that hold the 48 places between them
    int oldest_age_ms;  // of the first place's request when the newcomer comes
    bool served;
  } rows[] = {
      {"a second", 48, kAfter, true},
      {"just under a second", 48, kAfter - 1, false},
      {"four addresses, a request arriving over 7.9 s", 4, 7900, true},
  };
  for (const auto& r : rows) {
    rig t;
    ASSERT_NO_FATAL_FAILURE(t.fill(r.addresses, kStart, 1));
    const std::int64_t now = kStart + r.oldest_age_ms;
    const auto v = t.arrive(kNewcomer, now, 2000);
    EXPECT_EQ(v.held, kAll) << r.name;
    ASSERT_EQ(v.kind, r.served ? kind::served : kind::waiting) << r.name << ": "
                                                               << name_of(v.kind);
    if (!r.served) {
      EXPECT_EQ(v.ended_pid, 0) << r.name;
      continue;
    }
    EXPECT_EQ(v.ended_pid, 1000) << r.name << ": the first place, the longest without being whole";
    EXPECT_EQ(v.ended_address, 1u) << r.name;
    EXPECT_EQ(v.ended_address_held, kAll / r.addresses) << r.name;
    EXPECT_EQ(v.ended_after_ms, r.oldest_age_ms) << r.name;
    EXPECT_EQ(t.state_of(1000).load(), qbn::request_cut) << r.name;
    EXPECT_EQ(t.state_of(2000).load(), qbn::request_reading) << r.name;
    EXPECT_EQ(t.places.held(), kAll) << r.name << ": the newcomer holds the place";
    EXPECT_EQ(t.places.held_by(1), kAll / r.addresses - 1) << r.name;
  }
}

// Which of the connections holding the places goes, by its state when the newcomer comes: every
// other place is held by a request whole whose reply was taken a moment ago, and the one place
// of each row's case got it kAfter + 500 ms before. A request still read after a second, or a
// reply its sender has taken nothing of for a second, is ended; a reply taken slowly (its last
// progress a moment ago), a request whole and still worked on (no reply waiting: the child
// notes progress all the while) and a request read for less than a second keep their place.
// Connections from inside the node's network are never judged here (the accept loop keeps
// no place for them): their rows are the node tests'.
TEST(OutsidePlaces, WhatGoesIsTheConnectionLongestWithoutProgress) {
  const std::int64_t now = kStart + kAfter + 500;
  const struct {
    const char* name;
    int state;
    std::int64_t progress_ms;  // the child's last noted progress
    std::int64_t place_ms;     // when it got its place
    bool ended;
    std::int64_t after_ms;  // the time without progress named
  } rows[] = {
      {"a request read for a second and more", qbn::request_reading, now, kStart, true,
       kAfter + 500},
      {"a reply untaken for a second and more", qbn::request_is_whole, kStart + 200, kStart,
       true, kAfter + 300},
      {"a reply untaken for just under a second", qbn::request_is_whole, now - kAfter + 1,
       kStart, false, 0},
      {"a reply taken slowly", qbn::request_is_whole, now - 150, kStart, false, 0},
      {"a request whole, still worked on", qbn::request_is_whole, now, kStart, false, 0},
      {"a request read for under a second", qbn::request_reading, now, now - kAfter + 1, false,
       0},
  };
  for (const auto& r : rows) {
    rig t;
    // The case's child first, then 47 whose replies are taken.
    ASSERT_EQ(t.arrive(1, r.place_ms, 1000).kind, kind::served) << r.name;
    for (int i = 1; i < kAll; ++i)
      ASSERT_EQ(t.arrive(static_cast<std::uint32_t>(i + 1), kStart, 1000 + i).kind,
                kind::served)
          << r.name << " " << i;
    for (int i = 1; i < kAll; ++i) {
      t.state_of(1000 + i).store(qbn::request_is_whole);
      t.progress_of(1000 + i).store(now - 100);
    }
    t.state_of(1000).store(r.state);
    t.progress_of(1000).store(r.progress_ms);
    const auto v = t.arrive(kNewcomer, now, 2000);
    EXPECT_EQ(v.kind, r.ended ? kind::served : kind::waiting) << r.name << ": "
                                                              << name_of(v.kind);
    EXPECT_EQ(v.ended_pid, r.ended ? 1000 : 0) << r.name;
    EXPECT_EQ(t.state_of(1000).load(), r.ended ? qbn::request_cut : r.state) << r.name;
    if (r.ended) {
      EXPECT_EQ(v.ended_reply, r.state == qbn::request_is_whole) << r.name;
      EXPECT_EQ(v.ended_after_ms, r.after_ms) << r.name;
    }
  }
}

// Of a request not whole and a reply untaken, the one longer without progress goes, and a reply
// that its child gave back (its sender took bytes after all) holds its place again.
TEST(OutsidePlaces, TheLongerWithoutProgressGoesFirst) {
  rig t;
  ASSERT_NO_FATAL_FAILURE(t.fill(48, kStart, 0));
  for (int i = 0; i < kAll; ++i) {
    t.state_of(1000 + i).store(qbn::request_is_whole);
    t.progress_of(1000 + i).store(kStart + 5000);
  }
  t.progress_of(1005).store(kStart + 100);  // untaken since kStart + 100
  t.state_of(1007).store(qbn::request_reading);  // read since kStart
  auto v = t.arrive(kNewcomer, kStart + 5000, 2000);
  ASSERT_EQ(v.kind, kind::served) << name_of(v.kind);
  EXPECT_EQ(v.ended_pid, 1007);
  EXPECT_FALSE(v.ended_reply);
  v = t.arrive(kNewcomer + 1, kStart + 5000, 2001);
  ASSERT_EQ(v.kind, kind::served) << name_of(v.kind);
  EXPECT_EQ(v.ended_pid, 1005);
  EXPECT_TRUE(v.ended_reply);
  EXPECT_EQ(v.ended_after_ms, 4900);
  // Its sender took bytes just before the cut: the child gives the state back.
  t.state_of(1005).store(qbn::request_is_whole);
  t.progress_of(1005).store(kStart + 5000);
  v = t.arrive(kNewcomer + 2, kStart + 5001, 2002);
  EXPECT_EQ(v.kind, kind::waiting) << name_of(v.kind);
  EXPECT_EQ(t.places.held(), kAll + 1) << "the reply taken holds its place again";
}

// A request read whole whose reply is taken, or being answered (the child gave the state back
// whole after the cut), keeps its place; so does the child that has ended already. The next
// longest goes instead.
TEST(OutsidePlaces, ARequestWholeOrAnsweredIsNeverEnded) {
  rig t;
  ASSERT_NO_FATAL_FAILURE(t.fill(48, kStart, 10));
  t.state_of(1000).store(qbn::request_is_whole);
  t.progress_of(1000).store(kStart + 5000);
  ended_children.insert(1001);
  auto v = t.arrive(kNewcomer, kStart + 5000, 2000);
  ASSERT_EQ(v.kind, kind::served) << name_of(v.kind);
  EXPECT_EQ(v.ended_pid, 1002);
  EXPECT_EQ(t.state_of(1000).load(), qbn::request_is_whole);
  EXPECT_EQ(t.state_of(1001).load(), qbn::request_reading);

  // Cut while it was already answering: it holds its place again, and is not ended twice.
  t.state_of(1002).store(qbn::request_is_whole);
  t.progress_of(1002).store(kStart + 5000);
  v = t.arrive(kNewcomer + 1, kStart + 5000, 2001);
  ASSERT_EQ(v.kind, kind::served) << name_of(v.kind);
  EXPECT_EQ(v.ended_pid, 1003);
  EXPECT_EQ(t.places.held(), kAll + 1) << "the answering child counts again beside the 48";

  // Every request whole, each reply taken a moment ago: nothing is ended, the newcomer waits.
  for (auto& s : t.slots) {
    s.state.store(qbn::request_is_whole);
    s.progress_ms.store(kStart + 60000 - 1);
  }
  v = t.arrive(kNewcomer + 2, kStart + 60000, 2002);
  EXPECT_EQ(v.kind, kind::waiting) << name_of(v.kind);
  EXPECT_EQ(v.ended_pid, 0);
}

// An address at its bound is closed at once, whatever could be ended; one below it is served,
// also when every place is held.
TEST(OutsidePlaces, AnAddressAtItsBoundIsClosedAtOnce) {
  rig t;
  ASSERT_NO_FATAL_FAILURE(t.fill(4, kStart, 1));  // 12 each
  const struct {
    const char* name;
    std::uint32_t address;
    kind want;
  } rows[] = {
      {"an address holding 12", 1, kind::address_full},
      {"a new address", kNewcomer, kind::served},
      {"an address holding 11 now", 1, kind::served},
  };
  pid_t pid = 2000;
  for (const auto& r : rows) {
    const auto v = t.arrive(r.address, kStart + 5000, pid++);
    EXPECT_EQ(v.kind, r.want) << r.name << ": " << name_of(v.kind);
    EXPECT_EQ(v.ended_pid != 0, r.want == kind::served) << r.name;
    if (r.want == kind::address_full) {
      EXPECT_EQ(v.from_address, kPerAddress) << r.name;
    }
  }
  EXPECT_EQ(t.places.held(), kAll);
  EXPECT_EQ(t.places.held_by(1), kPerAddress);
}

// Where no request has gone a second, the newcomer waits (one for each address at a time): a
// place that frees goes to the waiting newcomer of the address that holds the fewest, and a
// newcomer whose wait is over is sent away.
TEST(OutsidePlaces, ANewcomerWaitsForAPlaceThatFrees) {
  rig t;
  ASSERT_NO_FATAL_FAILURE(t.fill(4, kStart, 1));  // 12 each, none a second old yet
  const std::int64_t now = kStart + 100;
  t.places.forget(1000);  // address 1 holds 11
  t.places.forget(1001);  // address 2 holds 11
  ASSERT_EQ(t.arrive(5, now, 2000).kind, kind::served) << "a free place";
  ASSERT_EQ(t.arrive(6, now, 2001).kind, kind::served) << "a free place";
  EXPECT_EQ(t.arrive(1, now, 2002).kind, kind::waiting);
  EXPECT_EQ(t.arrive(1, now, 2003).kind, kind::all_held) << "one waits for each address";
  EXPECT_EQ(t.arrive(kNewcomer, now + 10, 2004).kind, kind::waiting);
  EXPECT_EQ(t.state_of(2002).load(), qbn::request_waiting);
  std::vector<std::uint32_t> sent_away;

  // One place frees: the newcomer of the address holding none gets it, though it came later.
  t.places.forget(1002);
  EXPECT_EQ(t.places.settle(now + 20, sent_away), qbn::outside_connection_wait_ms - 20 + 1)
      << "the milliseconds until the other's wait is over";
  EXPECT_EQ(t.state_of(2004).load(), qbn::request_reading);
  EXPECT_EQ(t.state_of(2002).load(), qbn::request_waiting);
  EXPECT_TRUE(sent_away.empty());
  EXPECT_EQ(t.places.held(), kAll);

  // The other's wait ends without a place: it is sent away.
  EXPECT_EQ(t.places.settle(now + qbn::outside_connection_wait_ms, sent_away), -1);
  EXPECT_EQ(t.state_of(2002).load(), qbn::request_cut);
  EXPECT_EQ(sent_away, std::vector<std::uint32_t>{1});
  EXPECT_EQ(t.places.held_by(1), kPerAddress - 1);

  // A waiting child that gave up itself takes no place; the next one gets it.
  ASSERT_EQ(t.arrive(2, now + 400, 2005).kind, kind::waiting);
  ASSERT_EQ(t.arrive(3, now + 410, 2006).kind, kind::waiting);
  t.state_of(2005).store(qbn::request_cut);
  t.places.forget(1003);
  sent_away.clear();
  t.places.settle(now + 450, sent_away);
  EXPECT_EQ(t.state_of(2006).load(), qbn::request_reading);
  EXPECT_TRUE(sent_away.empty());
  EXPECT_EQ(t.places.held(), kAll);
}

// The children ending or waiting beside the 48 are bounded: beyond them a newcomer is closed at
// once. Without shared states no room is made and no newcomer waits.
TEST(OutsidePlaces, BeyondTheChildrenKeptANewcomerIsClosed) {
  rig t;
  ASSERT_NO_FATAL_FAILURE(t.fill(48, kStart, 0));
  pid_t pid = 2000;
  for (int i = 0; i < qbn::outside_connections_extra; ++i)
    ASSERT_EQ(t.arrive(static_cast<std::uint32_t>(100 + i), kStart + 2000, pid++).kind,
              kind::served)
        << i;
  EXPECT_EQ(t.arrive(kNewcomer, kStart + 2000, pid++).kind, kind::all_held);
  t.places.forget(1000);  // one that was ended has gone: its record is free again
  EXPECT_EQ(t.arrive(kNewcomer, kStart + 2000, pid++).kind, kind::served);

  outside_places unshared(nullptr);
  for (int i = 0; i < kAll; ++i) {
    const auto v = unshared.judge(static_cast<std::uint32_t>(i + 1), kStart, gone);
    ASSERT_EQ(v.kind, kind::served) << i;
    EXPECT_EQ(v.place, -1) << i;
    unshared.admit(3000 + i, static_cast<std::uint32_t>(i + 1), v, kStart);
  }
  EXPECT_EQ(unshared.judge(kNewcomer, kStart + 60000, gone).kind, kind::all_held);
}

}  // namespace outside_places_test
