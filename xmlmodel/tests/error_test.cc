/*
 * Checks the exception classes of the library through their texts and the handlers that catch
 * them. A new error holds the fixed prefix of its class, streaming appends to that text, and the
 * result is thrown by value. The tests rely on the errors sharing one base class while staying
 * distinct types, so that a caller can handle one kind or all of them.
 */
#include "xmlmodel/error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace error_test {

using namespace kivxml;

struct prefix_case {
  std::function<void()> raise;
  const char* prefix;
};

TEST(ErrorTest, EveryClassStartsWithItsPrefixAndIsCaughtAsBaseAndStdException) {
  const prefix_case cases[] = {
      {[] { throw error::null_pointer(); }, "null pointer:"},
      {[] { throw error::bad_index_value(); }, "bad index value:"},
      {[] { throw error::bad_string_value(); }, "bad string value:"},
      {[] { throw error::bad_enum_value(); }, "bad enum value:"},
      {[] { throw error::bad_parent_pointer(); }, "bad parent pointer:"},
      {[] { throw error::inconsistency(); }, "inconsistency:"},
      {[] { throw error::expected_character(); }, "expected character:"},
      {[] { throw error::end_of_string(); }, ""},
      {[] { throw error::parsing_open_tag(); }, "parsing open tag:"},
      {[] { throw error::parsing_attribute(); }, "parsing attribute:"},
      {[] { throw error::parsing_close_tag(); }, "parsing close tag:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    // A plain try is used because the text has to be read from the caught object; EXPECT_THROW
    // checks just the type.
    try {
      c.raise();
      FAIL() << "nothing thrown";
    } catch (const error::base& e) {
      EXPECT_STREQ(e.what(), c.prefix);
    }
    EXPECT_THROW(c.raise(), std::exception);
  }
}

TEST(ErrorTest, StreamingAppendsWithoutSeparatorAndKeepsTheClass) {
  error::bad_index_value e;
  e << 10010;
  EXPECT_STREQ(e.what(), "bad index value:10010");

  try {
    // A throw copies the static type of its expression, so the streaming operator has to return
    // the derived class. If it returned the base, this handler would not match.
    throw error::null_pointer() << " " << std::string("stereo") << ' ' << 3.5;
  } catch (const error::null_pointer& n) {
    EXPECT_STREQ(n.what(), "null pointer: stereo 3.5");
  }

  // A null text appends nothing, where a standard stream must not be given a null char pointer.
  const char* none = nullptr;
  error::inconsistency i;
  i << none << "x";
  EXPECT_STREQ(i.what(), "inconsistency:x");
}

TEST(ErrorTest, NullTextGivesEmptyMessageAndCopiesKeepTheText) {
  error::base b(nullptr);
  EXPECT_STREQ(b.what(), "");
  error::bad_string_value s;
  s << "abc";
  error::bad_string_value copy(s);
  EXPECT_STREQ(copy.what(), "bad string value:abc");
}

TEST(ErrorTest, AHandlerForOneClassDoesNotCatchAnother) {
  bool right = false;
  try {
    try {
      throw error::bad_enum_value();
    } catch (const error::bad_string_value&) {
      FAIL() << "caught by the wrong class";
    }
  } catch (const error::bad_enum_value&) {
    right = true;
  }
  EXPECT_TRUE(right);
}

}  // namespace
