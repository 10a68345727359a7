// The thread accounting rules as tables: allowance, demand, reserved threads, the fair share
// of community threads, the order in which slots go back, and registration.
#include "jobs/thread_slots.h"

#include <gtest/gtest.h>

#include <vector>

namespace thread_slots_test {

// Two ids that differ, so that a count or a slot credited to the wrong user shows up in the
// expectations.
constexpr std::uint32_t kUser = 0xA1;
constexpr std::uint32_t kOther = 0xB2;

// A table with T community and P privileged threads, `clients` clients (the user first) and
// the given community entries.
qbn::resources table(int T, int P, int clients, const std::vector<std::uint32_t>& comm = {}) {
  qbn::resources r;
  r.num_threads_comm = T;
  r.num_threads_priv = P;
  // The other clients are kOther + 1, kOther + 2 and so on; kOther itself is not listed here, so
  // community entries given to it belong to an id outside clients.
  for (int i = 0; i < clients; ++i) r.clients[i] = i == 0 ? kUser : kOther + i;
  r.num_clients = clients;
  for (std::size_t i = 0; i < comm.size(); ++i) r.comm_users[i] = comm[i];
  // The count has to match the entries copied above, because the accounting functions look only at
  // that many leading entries of comm_users.
  r.num_threads_comm_in_use = static_cast<int>(comm.size());
  return r;
}

// The community part is rounded up: 8 threads among 3 clients is 2.67, so 3, and a privileged user
// adds all 4 privileged threads to make 7. An empty clients table divides by 1, so 5 stays 5.
TEST(ThreadSlots, Allowance) {
  struct row {
    const char* name;
    int T, P, clients;
    bool privileged;
    int allowance;
  } rows[] = {
      {"8 community among 3 clients", 8, 0, 3, false, 3},
      {"4 privileged and a slot", 8, 4, 3, true, 7},
      {"privileged threads without a slot", 8, 4, 3, false, 3},
      {"no clients counts one", 5, 0, 0, false, 5},
  };
  for (const row& c : rows) {
    qbn::resources r = table(c.T, c.P, c.clients);
    // Index 2 makes the lookup pass entries that are not the user's before it finds the slot.
    if (c.privileged) r.priv_users[2] = kUser;
    EXPECT_EQ(qbn::thread_allowance(r, kUser), c.allowance) << c.name;
  }
}

// Without strict demand both figures are 2 * 4 = 8 whatever the load. With it the threshold is 4
// and want is the shortfall, so load 3 gives 4 - 3 = 1.
TEST(ThreadSlots, DemandAtAllowance4) {
  struct row {
    bool strict;
    int load, want;
    bool enough;
  } rows[] = {
      {false, 0, 8, false}, {false, 5, 8, false}, {false, 8, 8, true},
      {true, 0, 4, false},  {true, 3, 1, false},  {true, 4, 0, true},
  };
  for (const row& c : rows) {
    const qbn::demand d = qbn::job_demand(4, c.load, c.strict);
    const bool enough = c.load >= d.threshold;
    // With enough load the fetcher asks for nothing at all.
    EXPECT_EQ(enough ? 0 : d.want, enough ? 0 : c.want) << c.strict << " load " << c.load;
    EXPECT_EQ(enough, c.enough) << c.strict << " load " << c.load;
  }
}

// The share is rounded down, 8 / 3 = 2, and kOther uses one of the 4 privileged threads, which
// leaves 3: 2 + 3 = 5. Only the reply to a user without a slot leaves those 3 out.
TEST(ThreadSlots, ReservedThreads) {
  struct row {
    const char* name;
    bool privileged, in_reply;
    int reserved;
  } rows[] = {
      {"reply without a slot", false, true, 2},
      {"reply with a slot", true, true, 5},
      {"rslt without a slot", false, false, 5},
      {"rslt with a slot", true, false, 5},
  };
  for (const row& c : rows) {
    qbn::resources r = table(8, 4, 3);
    r.priv_users[0] = kOther;
    r.priv_in_use[0] = 1;
    if (c.privileged) r.priv_users[1] = kUser;
    EXPECT_EQ(qbn::reserved_threads(r, kUser, c.in_reply), c.reserved) << c.name;
  }
  // Threads the user holds already are not reserved again.
  EXPECT_EQ(qbn::reserved_threads(table(8, 0, 2, {kUser, kUser}), kUser, false), 3);
}

// T = 5, c = 2, n = 5 in use: within the share always, past it only while one is free.
TEST(ThreadSlots, FairShare) {
  struct row {
    const char* name;
    int held, in_use;
    qbn::slot_result result;
  } rows[] = {
      {"holding 0 gets one", 0, 5, qbn::slot_result::taken},
      {"holding 1 gets one", 1, 5, qbn::slot_result::taken},
      {"holding 2 waits", 2, 5, qbn::slot_result::none_free},
      {"holding 2 with 4 in use gets one", 2, 4, qbn::slot_result::taken},
      {"holding 3 never", 3, 3, qbn::slot_result::none_free},
  };
  for (const row& c : rows) {
    std::vector<std::uint32_t> comm(static_cast<std::size_t>(c.in_use), kOther);
    // The user's entries take the front of the list and kOther keeps the rest, so in_use stays the
    // same however many the user holds.
    for (int i = 0; i < c.held; ++i) comm[static_cast<std::size_t>(i)] = kUser;
    qbn::resources r = table(5, 0, 2, comm);
    // Holding 1 passes since 2 * 2 <= 5, and the table then has 6 entries, more than T. Holding 2
    // gives 3 * 2 > 5 and so needs a free thread; holding 3 fails at once, as 3 * 2 is not below
    // 5.
    EXPECT_EQ(qbn::take_thread_slot(r, kUser), c.result) << c.name;
    const int expected = c.held + (c.result == qbn::slot_result::taken ? 1 : 0);
    EXPECT_EQ(qbn::community_count(r, kUser), expected) << c.name;
  }
}

// The first take brings the privileged count up to P = 1, so the second one has to fall through to
// a community thread.
TEST(ThreadSlots, PrivilegedFirstBackCommunityFirst) {
  qbn::resources r = table(4, 1, 1);
  r.priv_users[1] = kUser;
  ASSERT_EQ(qbn::take_thread_slot(r, kUser), qbn::slot_result::taken);
  ASSERT_EQ(qbn::take_thread_slot(r, kUser), qbn::slot_result::taken);
  EXPECT_EQ(r.priv_in_use[1], 1);
  EXPECT_EQ(qbn::community_count(r, kUser), 1);
  qbn::give_thread_slot_back(r, kUser);
  EXPECT_EQ(r.priv_in_use[1], 1) << "the community thread goes back first";
  EXPECT_EQ(r.num_threads_comm_in_use, 0);
  qbn::give_thread_slot_back(r, kUser);
  EXPECT_EQ(r.priv_in_use[1], 0);
}

TEST(ThreadSlots, FullPrivilegedSlotFallsThroughAndFullTableRefuses) {
  qbn::resources r = table(0, 3, 1);
  r.priv_users[2] = kUser;
  // P limits the counts of the slots together: slot 0 already accounts for all 3, so the user's
  // own empty slot 2 gives nothing. The answer is none_free rather than no_threads because T + P
  // is 3.
  r.priv_in_use[0] = 3;
  EXPECT_EQ(qbn::take_thread_slot(r, kUser), qbn::slot_result::none_free);
  // The assignment yields r as an lvalue, which is what lets it bind to the non-const reference
  // parameter.
  EXPECT_EQ(qbn::take_thread_slot(r = table(0, 0, 1), kUser), qbn::slot_result::no_threads);
  // Every comm_users entry in use: no free community thread, even within the share.
  r = table(300, 0, 1, std::vector<std::uint32_t>(qbn::resources::max_comm_users, kOther));
  EXPECT_EQ(qbn::take_thread_slot(r, kUser), qbn::slot_result::none_free);
  EXPECT_EQ(r.num_threads_comm_in_use, qbn::resources::max_comm_users);
}

TEST(ThreadSlots, RegistrationClearsWhatWasLeft) {
  qbn::resources r = table(8, 2, 2, {kOther, kUser, kOther, kUser});
  r.priv_users[3] = kUser;
  r.priv_in_use[3] = 2;
  // Clearing comm_users {kOther, kUser, kOther, kUser} from the end drops entry 3, then moves
  // entry 2 into place 1, which leaves {kOther, kOther, 0, 0} and a count of 2.
  ASSERT_TRUE(qbn::register_client(r, kUser));
  EXPECT_EQ(r.num_clients, 2) << "the user is listed once";
  EXPECT_EQ(r.priv_in_use[3], 0);
  EXPECT_EQ(qbn::community_count(r, kUser), 0);
  EXPECT_EQ(r.num_threads_comm_in_use, 2);
  EXPECT_EQ(r.comm_users[2], 0u);
  qbn::withdraw_client(r, kUser);
  EXPECT_EQ(r.num_clients, 1);
  EXPECT_EQ(r.clients[0], kOther + 1);

  qbn::resources full = table(8, 0, qbn::resources::max_clients);
  // The user must not be in the full table: its own entry would be withdrawn first and the
  // registration would then find room.
  full.clients[0] = kOther;
  EXPECT_FALSE(qbn::register_client(full, kUser)) << "a 33rd client";
  EXPECT_EQ(full.num_clients, qbn::resources::max_clients);
}

}  // namespace
