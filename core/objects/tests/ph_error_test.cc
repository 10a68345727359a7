// Counted warnings print at their intervals and count every thread, texts stop at their bound,
// cancellation throws only when asked, log-stream handles never outlive their stream, and the
// silent logger answers neutrally.
#include "core/objects/ph_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"

namespace ph_error_test {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(PhError, CountedWarningPrintsAtItsIntervals) {
  // ph_cannot_compute_hsp is raised by nothing else in this program.
  const std::string t = ph_cannot_compute_hsp::message;
  ASSERT_EQ(ph_cannot_compute_hsp::count(), 0u);
  CaptureStderr();
  for (int i = 0; i < 12; ++i) ph_warn_one_time<ph_cannot_compute_hsp>();
  // Of twelve calls three print: the first, the second and the eleventh. Each number counts from
  // the first occurrence, so 10 more means call 11, and call 12 stays silent.
  EXPECT_EQ(GetCapturedStderr(),
            t + "\n1 more occurence of: " + t + "\n10 more occurences of: " + t + "\n");
  EXPECT_EQ(ph_cannot_compute_hsp::count(), 12u);
}

TEST(PhError, PrintingEndsAfterTenThousandAndOneOccurrences) {
  const std::string t = ph_inf2fin_not_welldefd::message;
  CaptureStderr();
  // The last printing call is number 10001 = 1 + 10000, so the 50 calls after it add to the count
  // and not to the output.
  for (int i = 0; i < 10001 + 50; ++i) ph_warn_one_time<ph_inf2fin_not_welldefd>();
  const std::string out = GetCapturedStderr();
  EXPECT_EQ(out, t + "\n1 more occurence of: " + t + "\n10 more occurences of: " + t +
                     "\n100 more occurences of: " + t + "\n1000 more occurences of: " + t +
                     "\n10000 more occurences of: " + t + "\n");
  EXPECT_EQ(ph_inf2fin_not_welldefd::count(), 10051u);
}

TEST(PhError, CountersArePerClass) {
  const auto trans = ph_sb_free_trans_not_allowed::count();
  CaptureStderr();
  ph_warn_one_time<ph_sb_free_rot_not_allowed>();
  GetCapturedStderr();
  EXPECT_EQ(ph_sb_free_trans_not_allowed::count(), trans);
}

TEST(PhError, ThrownCountedErrorCarriesOperationAndInterval) {
  // ph_sb_is_not_linked_to_pg is raised by nothing in this library.
  const std::string t = "thrown by sub: sb is not_linked to pg (programmer: sub_all-problem?)";
  ASSERT_EQ(ph_sb_is_not_linked_to_pg::count(), 0u);
  try {
    // The four throws from here on use up occurrences in order: the first has the plain text, the
    // second the text for 1 more, the third and fourth fall between the intervals and are silent.
    ph_throw_one_time<ph_sb_is_not_linked_to_pg>("sub");
  } catch (const ph_error& e) {
    EXPECT_EQ(std::string(e.what()), t);
  }
  try {
    ph_throw_one_time<ph_sb_is_not_linked_to_pg>("sub");
  } catch (const ph_error_one_time& e) {
    EXPECT_EQ(std::string(e.what()), "1 more occurence of: " + t);
    EXPECT_EQ(e.occurred(), 2u);
  }
  // A silenced error is still thrown, with an empty text.
  EXPECT_THROW(ph_throw_one_time<ph_sb_is_not_linked_to_pg>("sub"), ph_sb_is_not_linked_to_pg);
  try {
    ph_throw_one_time<ph_sb_is_not_linked_to_pg>("sub");
  } catch (const ph_error& e) {
    EXPECT_STREQ(e.what(), "");
  }
}

TEST(PhError, TextStopsAtItsBoundAndCopiesAppendToTheirOwn) {
  ph_error e;
  const std::string chunk(300, 'x');
  // Five times 300 characters exceed the buffer, so the text is cut at text_size - 1, which leaves
  // room for the closing null; a further append to the full buffer does not change the length.
  for (int i = 0; i < 5; ++i) e.append("%s", chunk.c_str());
  EXPECT_EQ(std::string(e.what()).size(), std::size_t(ph_error::text_size - 1));
  e.append("more");
  EXPECT_EQ(std::string(e.what()).size(), std::size_t(ph_error::text_size - 1));

  ph_undefined_index u(17);
  EXPECT_STREQ(u.what(), "undefined index: 17");
  // The copy needs a buffer and an end position of its own: if it still wrote into that of u, the
  // exclamation mark would turn up in u's text.
  ph_undefined_index c = u;
  c.append("!");
  EXPECT_STREQ(c.what(), "undefined index: 17!");
  EXPECT_STREQ(u.what(), "undefined index: 17");
}

TEST(PhError, CancellationThrowsOnlyOnceFlagged) {
  ASSERT_EQ(ph::cancel_flag.load(), 0);
  EXPECT_NO_THROW(ph::check_if_cancelled());
  ph::cancel_flag = 1;
  // Two calls show that the check does not clear the flag. ADD_FAILURE does not leave the test, so
  // the reset below is reached and later tests in the process do not start cancelled.
  for (int i = 0; i < 2; ++i) {
    try {
      ph::check_if_cancelled();
      ADD_FAILURE() << "call " << i << " returned";
    } catch (const ph::cancelled& e) {
      EXPECT_STREQ(e.what(), "");
    }
  }
  ph::cancel_flag = 0;  // the process of a real job ends instead
}

TEST(PhLogstream, OwnerWithLiveCopiesPanicsAndCopiesLoseTheStream) {
  auto* out = new std::ostringstream;
  ph::logstream owner(out);
  ph::logstream a(owner);
  ph::logstream b(a);
  // b was copied from a copy and still counts with the owner: owner, a and b make 3. The owner's
  // own share is off the count by the time destroy() reports, hence the 2 in the message.
  EXPECT_EQ(owner.refcount(), 3);
  EXPECT_EQ(a.stream(), out);
  CaptureStderr();
  owner.destroy();
  EXPECT_EQ(GetCapturedStderr(), "ph::logstream: panic! refcount is 2\n");
  EXPECT_EQ(a.stream(), nullptr);  // never a deleted stream
  EXPECT_EQ(b.stream(), nullptr);
}

TEST(PhLogstream, DestroyingACopyKeepsTheStream) {
  auto* out = new std::ostringstream;
  ph::logstream owner(out);
  {
    ph::logstream copy(owner);
    EXPECT_TRUE(copy.is_copy());
    // The copy is destroyed by hand and again by its destructor at the closing brace. The second
    // time must not lower the count once more, and the owner can then end without a panic.
    copy.destroy();
    EXPECT_EQ(copy.stream(), nullptr);
  }
  EXPECT_EQ(owner.stream(), out);
  *owner.stream() << "still open";
  EXPECT_EQ(out->str(), "still open");
  CaptureStderr();
  owner.destroy();
  EXPECT_EQ(GetCapturedStderr(), "");
  ph::logstream none;
  EXPECT_EQ(none.stream(), nullptr);
}

TEST(PhError, SwallowingHandlersPassCancel) {
  struct Row {
    const char* name;
    std::function<void()> raise;
    bool passes;
  };
  const Row rows[] = {
      {"cancelled", [] { throw ph::cancelled(); }, true},
      {"undefined index", [] { throw ph_undefined_index(3); }, false},
      {"int", [] { throw 7; }, false},
  };
  for (const Row& r : rows) {
    bool passed = false;
    try {
      try {
        r.raise();
      } catch (...) {
        // Runs inside the handler because it rethrows the exception in flight. The outer catch
        // sees only what was let through, so a catch-all can swallow other errors without
        // swallowing a cancel.
        ph::rethrow_if_passed_through();
      }
    } catch (...) {
      passed = true;
    }
    EXPECT_EQ(passed, r.passes) << r.name;
  }
}

// Worker threads share the two counters that bundle operations raise; no increment is lost.
TEST(PhError, CountersOfBundleErrorsCountEveryThread) {
  constexpr int kThreads = 4, kEach = 2000;
  struct row {
    const char* name;
    std::function<std::uint32_t()> count;
    std::function<void()> inc;
  };
  ph_sb_is_linked_to_pg linked;
  ph_changing_fixed_weight fixed;
  const std::vector<row> rows = {
      {"ph_sb_is_linked_to_pg", [] { return ph_sb_is_linked_to_pg::count(); },
       [&linked] { linked.inc_occurred(); }},
      {"ph_changing_fixed_weight", [] { return ph_changing_fixed_weight::count(); },
       [&fixed] { fixed.inc_occurred(); }}};
  for (const row& r : rows) {
    const std::uint32_t before = r.count();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&r] {
        for (int i = 0; i < kEach; ++i) r.inc();
      });
    // The threads hold r by reference, so they must be joined before the loop moves to the next
    // row. Only then is the count final: 4 * 2000 = 8000 more than before.
    for (auto& t : threads) t.join();
    EXPECT_EQ(r.count() - before, std::uint32_t{kThreads * kEach}) << r.name;
  }
  EXPECT_EQ(linked.occurred(), ph_sb_is_linked_to_pg::count());
}

// The silent logger's answers: totals 1, current counts, ids and sizes 0.
TEST(PhLogger, SilentLoggerAnswersNeutrally) {
  ph::logger_ignore l;
  ph::logger_base& b = l;
  // Setters on the silent logger keep nothing: 7, 3 and 2 are set here, yet the totals read back
  // as 1 and the current values as 0. The rows subtract 1 from the totals so that one expected
  // value serves all.
  l.set_num_sb_total_ft(7);
  l.set_num_sb_current_ft(3);
  l.set_i_pg_current(2, true);
  const std::vector<std::pair<const char*, int>> rows = {
      {"get_i_pg_current", b.get_i_pg_current()},
      {"get_num_sb_total_ft", b.get_num_sb_total_ft() - 1},
      {"get_num_sb_current_ft", b.get_num_sb_current_ft()},
      {"get_num_sb_total_pf", b.get_num_sb_total_pf() - 1},
      {"get_num_sb_current_pf", b.get_num_sb_current_pf()},
      {"size_msg", b.size_msg()},
      {"new_msg", b.new_msg(ph::msg_type_enum{})},
      {"append_msg", b.append_msg("x")},
      {"check_out_msg", b.check_out_msg(1)}};
  for (const auto& [name, value] : rows) EXPECT_EQ(value, 0) << name;
  int a = 5, c = 6, d = 7, e = 8;
  // format_msg writes to its int arguments: 5 + 6 + 7 + 8 = 26 becomes 0, so the variables do not
  // keep their old values.
  b.format_msg("%d %d %d %d", a, c, d, e);
  EXPECT_EQ(a + c + d + e, 0);
  EXPECT_EQ(b.check_out_msg_string(1), "");
}

}  // namespace
