/*
 * Parses request targets from string streams and compares the result, flattened to one line of
 * text, with the expected form. Leading blanks are skipped, parsing ends at the next whitespace,
 * and percent signs and plus signs stay undecoded.
 */
#include "protocol/http_request.h"

#include <gtest/gtest.h>

#include <sstream>

namespace http_request_test {

// The segment count comes first because the brackets alone cannot tell one empty segment, "1[]",
// from none, "0[]".
std::string show(const http::request& r) {
  std::string s = std::to_string(r.segments.size()) + "[";
  for (std::size_t i = 0; i < r.segments.size(); ++i) s += (i ? "," : "") + r.segments[i];
  s += "] path=" + r.path + " q=";
  for (const auto& p : r.query) s += "(" + p.field + "|" + p.value + ")";
  return s + " f=" + r.fragment;
}

// A pair splits at its first '=', so "a=1=2" has the value "1=2", and two '&' separate three empty
// pairs. A target that starts with neither a slash nor a question mark yields nothing.
TEST(HttpRequest, TargetTable) {
  struct {
    const char* target;
    const char* parsed;
  } cases[] = {
      {" /properties.xml HTTP/1.1", "1[properties.xml] path=properties.xml q= f="},
      {" /restart.xml?host=alpha&port=57431",
       "1[restart.xml] path=restart.xml q=(host|alpha)(port|57431) f="},
      {"/a//b", "3[a,,b] path=a//b q= f="},
      {"/a/", "2[a,] path=a/ q= f="},
      {"/", "1[] path= q= f="},
      {"?x=1", "0[] path= q=(x|1) f="},
      {"abc?x=1", "0[] path= q= f="},
      {"/x?a=1=2", "1[x] path=x q=(a|1=2) f="},
      {"/x?a=b?c", "1[x] path=x q=(a|b?c) f="},
      {"/x?=v", "1[x] path=x q=(|v) f="},
      {"/x?&&", "1[x] path=x q=(|)(|)(|) f="},
      {"/x?flag", "1[x] path=x q=(flag|) f="},
      {"/a%20b+c", "1[a%20b+c] path=a%20b+c q= f="},
      {"/x#top/more", "1[x] path=x q= f=top"},
      {"/x?a=1#f", "1[x] path=x q=(a|1) f=f"},
      {"   \t/lead", "1[lead] path=lead q= f="},
      {"/a b?x=1", "1[a] path=a q= f="},
      {"/x?a=1 HTTP/1.1\r\n", "1[x] path=x q=(a|1) f="},
  };
  for (const auto& c : cases) {
    http::request r;
    std::istringstream is(c.target);
    r.read(is);
    EXPECT_EQ(show(r), c.parsed) << c.target;
  }
}

TEST(HttpRequest, RootIsOneEmptySegment) {
  http::request r;
  std::istringstream is("/");
  r.read(is);
  ASSERT_EQ(r.segments.size(), 1u);
  EXPECT_EQ(r.segments[0], "");
  EXPECT_EQ(r.path, "");
}

// Segments, query pairs and the fragment accumulate, so "f" and "g" become "fg"; path alone starts
// afresh. Use a new request object for an independent target.
TEST(HttpRequest, ASecondTargetAppendsAndRestartsThePath) {
  http::request r;
  std::istringstream one("/a?x=1#f");
  r.read(one);
  std::istringstream two("/b?y=2#g");
  r.read(two);
  EXPECT_EQ(show(r), "2[a,b] path=b q=(x|1)(y|2) f=fg");
}

}  // namespace
