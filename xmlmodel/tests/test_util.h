// Helpers of the kivxml tests: the registered sample schema as a fixture, captured standard
// error, and byte strings of the binary node form.
#ifndef MRV_XMLMODEL_TESTS_TEST_UTIL_H
#define MRV_XMLMODEL_TESTS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>

#include "xmlmodel/tests/test_schema.h"

namespace sample {

class SchemaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { register_schema(); }
};

// What f writes to the standard error stream.
template <typename F>
std::string stderr_of(F f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

// The message of the library error that f throws, or "no error".
template <typename F>
std::string message_of(F f) {
  try {
    f();
  } catch (const kivxml::error::base& e) {
    return e.what();
  }
  return "no error";
}

inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

inline std::string binary_of(const kivxml::node& n, bool tagged = true) {
  std::ostringstream os;
  n.write(os, tagged);
  return os.str();
}

inline std::string xml_of(const kivxml::node& n, int level = 0) {
  std::ostringstream os;
  n.out(os, level);
  return os.str();
}

inline std::string html_of(const kivxml::node& n, int level = 0) {
  std::ostringstream os;
  n.out_html(os, level);
  return os.str();
}

}  // namespace sample

#endif
