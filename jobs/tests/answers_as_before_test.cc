// Every valid project of the table (answers_as_before.h) is answered as the table says: the
// deviation to the bit, the frames that contributed and, per camera, which per-frame values are
// finite. Each row is a test of its own, so they run side by side.
#include "jobs/tests/answers_as_before.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <exception>
#include <string>

#include "core/loader/loader_error.h"

namespace answers_as_before_test {

using answers_as_before::row;

class AnswersAsBefore : public ::testing::TestWithParam<row> {};

TEST_P(AnswersAsBefore, SameDeviationFramesAndValues) {
  const row& r = GetParam();
  SCOPED_TRACE(std::string(r.id) + ": scene-gen " + r.line +
               (r.changed != nullptr ? std::string(" (changed: ") + r.changed + ")" : ""));
  answers_as_before::answer got;
  try {
    // One solver thread, so that the rows run side by side; the answer does not depend on it.
    got = answers_as_before::run_row(r, 1);
  } catch (const std::exception& e) {
    FAIL() << "the job failed: " << ph::error_text(e);
  }
  const auto same_bits = [&](double want) {
    return std::bit_cast<std::uint64_t>(want) == std::bit_cast<std::uint64_t>(got.dev);
  };
  EXPECT_TRUE(std::any_of(r.dev.begin(), r.dev.end(), same_bits))
      << "dev " << answers_as_before::dev_text(got.dev);
  EXPECT_EQ(got.n, r.n);
  EXPECT_EQ(got.frames, r.frames);
  if (HasFailure()) ADD_FAILURE() << "the answer now: " << answers_as_before::answer_text(got);
}

INSTANTIATE_TEST_SUITE_P(Table, AnswersAsBefore, ::testing::ValuesIn(answers_as_before::rows()));

}  // namespace answers_as_before_test
