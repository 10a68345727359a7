// The rule of the outside places, without sockets or children: which connection a newcomer
// takes the place of when every place is held (the one that has moved least over its view,
// once it has held its place for a second), the rate that keeps a reply's place, the view over
// which the parent measures it (and only while every place is held), the connections that are
// never ended, the bound of an address, and the newcomer that waits for a place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
using qbn::reply_count;
using kind = outside_places::verdict_kind;

constexpr int kAll = qbn::outside_connections_in_all;
constexpr int kPerAddress = qbn::outside_connections_per_address;
constexpr int kAfter = qbn::outside_room_after_ms;
constexpr std::int64_t kKeep = qbn::outside_keep_bytes_per_second;
constexpr std::int64_t kStart = 100000;  // ms on the monotonic clock
constexpr std::uint32_t kNewcomer = 0xc6120063;

std::set<pid_t> ended_children;
bool gone(pid_t pid) { return ended_children.count(pid) != 0; }

// The counts of each kept descriptor, as the test sets them, and the reads made.
std::map<int, reply_count> counts;
int reads = 0;
reply_count read_counts(int fd) {
  ++reads;
  const auto it = counts.find(fd);
  return it == counts.end() ? reply_count{} : it->second;
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

const char* name_of(kind k) {
  switch (k) {
    case kind::served: return "served";
    case kind::waiting: return "waiting";
    case kind::address_full: return "address_full";
    case kind::all_held: return "all_held";
  }
  return "?";
}

// The places with shared slots of their own, as the accept loop keeps them; each child's
// socket a descriptor of /dev/null, whose counts the test sets.
struct rig {
  rig() : places(slots, read_counts) {
    ended_children.clear();
    counts.clear();
    reads = 0;
  }

  // A newcomer from `address` judged at `now` and, when it is served or waits, admitted as the
  // child `pid`; its verdict.
  outside_places::verdict arrive(std::uint32_t address, std::int64_t now, pid_t pid) {
    const outside_places::verdict v = places.judge(address, now, gone);
    if (v.kind == kind::served || v.kind == kind::waiting) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      EXPECT_TRUE(places.admit(pid, address, fd, v, now));
      slot_of[pid] = v.place;
      fd_of[pid] = fd;
      counts[fd] = reply_count{true, 0, false};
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
  // The child's request whole, `acked` bytes of its reply acknowledged, `waiting` whether
  // bytes written wait for its sender.
  void reply(pid_t pid, std::uint64_t acked, bool waiting = true) {
    state_of(pid).store(qbn::request_is_whole);
    counts[fd_of.at(pid)] = reply_count{true, acked, waiting};
  }

  qbn::outside_slot slots[outside_places::records];
  outside_places places;
  std::map<pid_t, int> slot_of, fd_of;
};

// With every place held, a newcomer takes the place of the request that has gone longest
// without being whole, whichever address holds it, once it has held its place for a second;
// until then it waits.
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
    EXPECT_FALSE(v.ended_reply) << r.name;
    EXPECT_EQ(t.state_of(1000).load(), qbn::request_cut) << r.name;
    EXPECT_EQ(t.state_of(2000).load(), qbn::request_reading) << r.name;
    EXPECT_EQ(t.places.held(), kAll) << r.name << ": the newcomer holds the place";
    EXPECT_EQ(t.places.held_by(1), kAll / r.addresses - 1) << r.name;
  }
}

// Which of the connections holding the places goes, by its state and counts when the newcomer
// comes: every other place is held by a reply read at 200 kB/s, and the one place of each
// row's case got it 1.5 s before (the view is that long). A request still read after a second,
// a reply its sender has taken nothing of, or one taken below the rate that keeps a place, is
// ended; a reply taken at that rate or faster, a request whole and still worked on (no byte of
// its reply waits), a socket without counts and a connection that has held its place for less
// than a second keep their place. Connections from inside the node's network are never judged
// here (the accept loop keeps no place for them): their rows are the node tests'.
TEST(OutsidePlaces, WhatGoesIsAConnectionThatMovesTooSlowly) {
  constexpr std::int64_t view = kAfter + 500;
  const std::int64_t now = kStart + view;
  const std::uint64_t at_keep_rate = kKeep * view / 1000;
  const struct {
    const char* name;
    int state;
    reply_count count;
    std::int64_t place_ms;  // when it got its place
    bool ended;
  } rows[] = {
      {"a request read for a second and more", qbn::request_reading, {true, 0, false}, kStart,
       true},
      {"a reply untaken", qbn::request_is_whole, {true, 0, true}, kStart, true},
      {"a reply untaken, its place held just under a second", qbn::request_is_whole,
       {true, 0, true}, now - kAfter + 1, false},
      {"a reply read at 4.8 kB/s from a 2-KB buffer", qbn::request_is_whole,
       {true, 2304 + 4344, true}, kStart, true},
      {"a reply read at 8 kB/s from a 2-KB buffer", qbn::request_is_whole,
       {true, 2304 + 6 * 2048, true}, kStart, true},
      {"a reply read just below the rate", qbn::request_is_whole, {true, at_keep_rate - 1, true},
       kStart, true},
      {"a reply read at the rate", qbn::request_is_whole, {true, at_keep_rate, true}, kStart,
       false},
      {"a reply read at 30 kB/s", qbn::request_is_whole, {true, 45000, true}, kStart, false},
      {"a request whole, still worked on", qbn::request_is_whole, {true, 0, false}, kStart,
       false},
      {"a socket without counts", qbn::request_is_whole, {false, 0, true}, kStart, false},
      {"a request read for under a second", qbn::request_reading, {true, 0, false},
       now - kAfter + 1, false},
  };
  for (const auto& r : rows) {
    rig t;
    // The case's child first, then 47 whose replies are taken at 200 kB/s.
    ASSERT_EQ(t.arrive(1, r.place_ms, 1000).kind, kind::served) << r.name;
    for (int i = 1; i < kAll; ++i)
      ASSERT_EQ(t.arrive(static_cast<std::uint32_t>(i + 1), kStart, 1000 + i).kind,
                kind::served)
          << r.name << " " << i;
    for (int i = 1; i < kAll; ++i) t.reply(1000 + i, 200 * view);
    t.state_of(1000).store(r.state);
    counts[t.fd_of.at(1000)] = r.count;
    const auto v = t.arrive(kNewcomer, now, 2000);
    EXPECT_EQ(v.kind, r.ended ? kind::served : kind::waiting) << r.name << ": "
                                                              << name_of(v.kind);
    EXPECT_EQ(v.ended_pid, r.ended ? 1000 : 0) << r.name;
    EXPECT_EQ(t.state_of(1000).load(), r.ended ? qbn::request_cut : r.state) << r.name;
    if (r.ended) {
      EXPECT_EQ(v.ended_reply, r.state == qbn::request_is_whole) << r.name;
      EXPECT_EQ(v.ended_after_ms, view) << r.name;
      EXPECT_EQ(v.ended_moved, r.state == qbn::request_is_whole ? r.count.acked : 0) << r.name;
    }
  }
}

// Of the connections that may be ended, the one that moved least for its view goes first, a
// request not whole counting nothing; of equals, the one that got its place first. A reply
// that its child gave back (it was answering without having said its request whole) holds
// its place again, and is judged by its rate from then on.
TEST(OutsidePlaces, TheSlowestGoesFirst) {
  rig t;
  ASSERT_NO_FATAL_FAILURE(t.fill(48, kStart, 0));
  const std::int64_t now = kStart + 5000;
  for (int i = 0; i < kAll; ++i) t.reply(1000 + i, 5 * 200000);  // 200 kB/s
  t.reply(1005, 5 * 8000);          // 8 kB/s
  t.reply(1009, 5 * 4800);          // 4.8 kB/s
  t.reply(1011, 5 * 4800);          // the same, its place got as early
  t.state_of(1007).store(qbn::request_reading);  // read since kStart
  const pid_t order[] = {1007, 1009, 1011, 1005};
  for (int k = 0; k < 4; ++k) {
    const auto v = t.arrive(kNewcomer + static_cast<std::uint32_t>(k), now,
                             static_cast<pid_t>(2000 + k));
    ASSERT_EQ(v.kind, kind::served) << k << ": " << name_of(v.kind);
    EXPECT_EQ(v.ended_pid, order[k]) << k;
    EXPECT_EQ(v.ended_reply, order[k] != 1007) << k;
  }
  EXPECT_EQ(t.arrive(kNewcomer + 4, now, 2004).kind, kind::waiting)
      << "every other reply moves fast enough";

  // 1007 was answering already: its child gives the state back, and it holds its place again.
  t.state_of(1007).store(qbn::request_is_whole);
  counts[t.fd_of.at(1007)] = reply_count{true, 5 * 200000, true};
  auto v = t.arrive(kNewcomer + 5, now + 1, 2005);
  EXPECT_EQ(v.kind, kind::waiting) << name_of(v.kind);
  EXPECT_EQ(t.places.held(), kAll + 1) << "the reply given back holds its place again";
  // Read no faster than the others were cut for, it goes when the next newcomer comes.
  counts[t.fd_of.at(1007)] = reply_count{true, 1000, true};
  v = t.arrive(kNewcomer + 6, now + 2, 2006);
  ASSERT_EQ(v.kind, kind::served) << name_of(v.kind);
  EXPECT_EQ(v.ended_pid, 1007);
  EXPECT_TRUE(v.ended_reply);
}

// The rate is taken over the last view: while every place is held the parent notes each
// connection's counts once every look, and a newcomer compares them with those a whole view
// back (or with the place's start, when that is later or nothing was noted so long ago).
// Sampled from the places' filling, every 250 ms: an honest reader at 50 kB/s through default
// buffers (its kernel acknowledges 135 kB at once, then 130 kB every 2.6 s, nothing between)
// and readers at 200 kB/s keep their places at every moment, while strangers reading 4,344
// bytes every 0.9 s and 2 KB every 0.25 s from a 2-KB buffer go, the slower first; a reply read
// fast for its first seconds and then not at all goes, first, once its view holds none of
// that. While a place is free nothing is read.
TEST(OutsidePlaces, TheRateIsTakenOverTheLastViewWhileEveryPlaceIsHeld) {
  const auto honest = [](std::int64_t ms) -> std::uint64_t {
    return 135000 + 130000 * static_cast<std::uint64_t>(ms / 2600);
  };
  const auto slower = [](std::int64_t ms) -> std::uint64_t {
    return 2304 + 4344 * static_cast<std::uint64_t>(ms / 900);
  };
  const auto slow = [](std::int64_t ms) -> std::uint64_t {
    return 2304 + 2048 * static_cast<std::uint64_t>(ms / 250);
  };
  const auto paused = [](std::int64_t ms) -> std::uint64_t {
    return 200 * static_cast<std::uint64_t>(std::min<std::int64_t>(ms, 3000));
  };
  const std::int64_t views[] = {1000, 1250, 2500, 2750, 9000, 10250, 20000, 29750};
  for (const std::int64_t at : views) {
    rig t;
    t.fill(48, kStart, 0);
    EXPECT_EQ(reads, 0) << "nothing is read while a place is free";
    for (std::int64_t ms = 0; ms <= at; ms += 250) {
      for (int i = 0; i < kAll; ++i) {
        const pid_t pid = 1000 + i;
        t.reply(pid, pid == 1001   ? honest(ms)
                     : pid == 1002 ? slower(ms)
                     : pid == 1003 ? slow(ms)
                     : pid == 1004 ? paused(ms)
                                   : 200 * static_cast<std::uint64_t>(ms));
      }
      const int next = t.places.look(kStart + ms);
      ASSERT_GT(next, 0) << at;
      ASSERT_LE(next, qbn::outside_rate_look_ms) << at;
    }
    const std::int64_t now = kStart + at;
    // The reply read fast and then not at all goes once its view lies past its fast seconds,
    // before the strangers: it has moved nothing in it.
    const bool paused_goes = at - qbn::outside_rate_view_ms >= 3000;
    std::vector<pid_t> order{1002, 1003};
    if (paused_goes) order.insert(order.begin(), 1004);
    for (std::size_t k = 0; k < order.size(); ++k) {
      const auto v = t.arrive(kNewcomer + static_cast<std::uint32_t>(k), now,
                             static_cast<pid_t>(2000 + k));
      ASSERT_EQ(v.kind, kind::served) << at << " ms, " << k << ": " << name_of(v.kind);
      EXPECT_EQ(v.ended_pid, order[k]) << at << " ms, " << k;
      if (order[k] == 1004) {
        EXPECT_EQ(v.ended_moved, 0u) << at;
        EXPECT_GE(v.ended_after_ms, qbn::outside_rate_view_ms) << at;
        EXPECT_LE(v.ended_after_ms, qbn::outside_rate_view_ms + qbn::outside_rate_look_ms)
            << at;
      }
    }
    EXPECT_EQ(t.arrive(kNewcomer + 3, now, 2003).kind, kind::waiting)
        << at << " ms: the honest reader and the fast ones keep their places";
    EXPECT_EQ(t.state_of(1001).load(), qbn::request_is_whole) << at;
  }
  rig t;
  t.fill(48, kStart, 0);
  t.places.forget(1000);
  EXPECT_EQ(t.places.look(kStart + 5000), -1);
  EXPECT_EQ(t.arrive(kNewcomer, kStart + 5000, 2000).kind, kind::served);
  EXPECT_EQ(reads, 0) << "nothing is read while a place is free";
}

// A request read whole whose reply is taken, or being worked on, keeps its place; so does the
// child that has ended already. The next slowest goes instead.
TEST(OutsidePlaces, ARequestWholeOrAnsweredIsNeverEnded) {
  rig t;
  ASSERT_NO_FATAL_FAILURE(t.fill(48, kStart, 10));
  t.reply(1000, 5 * 200000);
  ended_children.insert(1001);
  auto v = t.arrive(kNewcomer, kStart + 5000, 2000);
  ASSERT_EQ(v.kind, kind::served) << name_of(v.kind);
  EXPECT_EQ(v.ended_pid, 1002);
  EXPECT_EQ(t.state_of(1000).load(), qbn::request_is_whole);
  EXPECT_EQ(t.state_of(1001).load(), qbn::request_reading);

  // Cut while it was already answering: it holds its place again, and is not ended twice.
  t.reply(1002, 5 * 200000);
  v = t.arrive(kNewcomer + 1, kStart + 5000, 2001);
  ASSERT_EQ(v.kind, kind::served) << name_of(v.kind);
  EXPECT_EQ(v.ended_pid, 1003);
  EXPECT_EQ(t.places.held(), kAll + 1) << "the answering child counts again beside the 48";

  // Every request whole, each being worked on (nothing of a reply waits, however little was
  // taken): nothing is ended, the newcomer waits.
  for (const auto& [pid, fd] : t.fd_of) {
    t.state_of(pid).store(qbn::request_is_whole);
    counts[fd] = reply_count{true, 0, false};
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

// Where no connection may be ended, the newcomer waits (one for each address at a time): a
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
// once. Without shared states no room is made and no newcomer waits. A kept descriptor is
// closed when its child is forgotten, and in a forked process at once.
TEST(OutsidePlaces, BeyondTheChildrenKeptANewcomerIsClosed) {
  rig t;
  ASSERT_NO_FATAL_FAILURE(t.fill(48, kStart, 0));
  pid_t pid = 2000;
  for (int i = 0; i < qbn::outside_connections_extra; ++i)
    ASSERT_EQ(t.arrive(static_cast<std::uint32_t>(100 + i), kStart + 2000, pid++).kind,
              kind::served)
        << i;
  EXPECT_EQ(t.arrive(kNewcomer, kStart + 2000, pid++).kind, kind::all_held);
  const int first_fd = t.fd_of.at(1000);
  ASSERT_TRUE(is_open(first_fd));
  t.places.forget(1000);  // one that was ended has gone: its record is free again
  EXPECT_FALSE(is_open(first_fd)) << "its descriptor is closed with it";
  EXPECT_EQ(t.arrive(kNewcomer, kStart + 2000, pid++).kind, kind::served);
  const int kept = t.fd_of.at(1001);
  ASSERT_TRUE(is_open(kept));
  t.places.close_kept_in_child();
  EXPECT_FALSE(is_open(kept)) << "a forked process keeps none";

  outside_places unshared(nullptr, read_counts);
  for (int i = 0; i < kAll; ++i) {
    const auto v = unshared.judge(static_cast<std::uint32_t>(i + 1), kStart, gone);
    ASSERT_EQ(v.kind, kind::served) << i;
    EXPECT_EQ(v.place, -1) << i;
    EXPECT_TRUE(unshared.admit(3000 + i, static_cast<std::uint32_t>(i + 1), -1, v, kStart));
  }
  EXPECT_EQ(unshared.judge(kNewcomer, kStart + 60000, gone).kind, kind::all_held);
}

}  // namespace outside_places_test
