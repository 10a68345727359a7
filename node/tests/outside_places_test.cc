// The rule of the outside places, without sockets or children: which connection a newcomer
// takes the place of when every place is held, the second a request must have gone without
// being whole, the requests that are never ended, the bound of an address, and the newcomer
// that waits for a place.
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

// The places with request states of their own, as the accept loop keeps them.
struct rig {
  rig() : places(states) {
    for (auto& s : states) s.store(qbn::request_reading);
    ended_children.clear();
  }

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

  std::atomic<int>& state_of(pid_t pid) { return states[slot_of.at(pid)]; }

  std::atomic<int> states[outside_places::records];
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

// A request read whole, or being answered (the child gave the state back whole after the cut),
// keeps its place; so does the child that has ended already. The next longest goes instead.
TEST(OutsidePlaces, ARequestWholeOrAnsweredIsNeverEnded) {
  rig t;
  ASSERT_NO_FATAL_FAILURE(t.fill(48, kStart, 10));
  t.state_of(1000).store(qbn::request_is_whole);
  ended_children.insert(1001);
  auto v = t.arrive(kNewcomer, kStart + 5000, 2000);
  ASSERT_EQ(v.kind, kind::served) << name_of(v.kind);
  EXPECT_EQ(v.ended_pid, 1002);
  EXPECT_EQ(t.state_of(1000).load(), qbn::request_is_whole);
  EXPECT_EQ(t.state_of(1001).load(), qbn::request_reading);

  // Cut while it was already answering: it holds its place again, and is not ended twice.
  t.state_of(1002).store(qbn::request_is_whole);
  v = t.arrive(kNewcomer + 1, kStart + 5000, 2001);
  ASSERT_EQ(v.kind, kind::served) << name_of(v.kind);
  EXPECT_EQ(v.ended_pid, 1003);
  EXPECT_EQ(t.places.held(), kAll + 1) << "the answering child counts again beside the 48";

  // Every request whole: nothing is ended, the newcomer waits.
  for (auto& s : t.states) s.store(qbn::request_is_whole);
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
