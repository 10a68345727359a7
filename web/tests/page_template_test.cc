// Page expansion and content types, in process.
#include "web/page_template.h"

#include <gtest/gtest.h>

#include <sstream>

namespace page_template_test {

// Each row expands its page with the same four tags; where expansion stops early, the expected
// text is what was written up to that point.
TEST(PageTemplate, Expansion) {
  const struct {
    const char* what;
    const char* page;
    const char* expanded;
  } cases[] = {
      {"a placeholder between letters", "a<:host:>b", "ahost.example:4711b"},
      {"twice in a row", "<:host:><:host:>", "host.example:4711host.example:4711"},
      {"an empty placeholder inserts nothing", "x<:empty:>y", "xy"},
      {"an unknown name cuts the page before it", "x<:nope:>y", "x"},
      {"no '>' after the name's ':'", "x<:host:y", "x"},
      {"'<' without ':' is copied with what follows", "a<b", "a<b"},
      {"a page ending in '<' loses it", "ab<", "ab"},
      {"an unfinished placeholder is lost", "ab<:hos", "ab"},
      {"a name may hold blanks and '>'", "[<:a >b:>]", "[x]"},
      {"content is not expanded again", "<:nested:>", "<:host:>"},
  };
  for (const auto& c : cases) {
    std::istringstream page(c.page);
    // Reading past the end now throws std::ios_base::failure, yet copy_to has to return normally,
    // since an escaping exception would fail the test.
    page.exceptions(std::ios::eofbit | std::ios::failbit);
    http::insert_responder ir(page);
    ir.insert_tag("host") << "host.example:" << 4711;
    // Defined but given no text, so it expands to nothing, while "nope", which is never defined,
    // ends the output.
    ir.insert_tag("empty");
    ir.insert_tag("a >b") << "x";
    ir.insert_tag("nested") << "<:host:>";
    std::string out;
    ir.copy_to(out);
    EXPECT_EQ(out, c.expanded) << c.what;
  }
}

// The faults that only shorten the output of copy_to above surface from get() as two distinct
// exception types.
TEST(PageTemplate, ErrorsAreTheirOwnExceptions) {
  std::istringstream unknown("<:nope:>"), unclosed("<:host:x");
  unknown.exceptions(std::ios::eofbit | std::ios::failbit);
  unclosed.exceptions(std::ios::eofbit | std::ios::failbit);
  http::insert_responder a(unknown), b(unclosed);
  // With "host" defined, the only fault left in the second page is the 'x' standing where '>' is
  // due.
  b.insert_tag("host");
  EXPECT_THROW(a.get(), http::ir_undefined_tag);
  EXPECT_THROW(b.get(), http::ir_closing_bracket_expected);
}

// Matching is case-sensitive: "a.html" gives text/html but "A.HTML" falls back to
// application/octet_stream, as do a missing, empty or unknown extension.
TEST(PageTemplate, ContentTypes) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"a.html", "text/html"},         {"img/kill.png", "image/png"},
      {"mrv4qbn.css", "text/css"},     {"jquery-1.6.2.js", "text/x-js"},
      {"x.txt", "text/plain"},         {"x.xml", "text/xml"},
      {"x.jpg", "image/jpeg"},         {"A.HTML", "application/octet_stream"},
      {"nothing", "application/octet_stream"}, {"dir.d/file", "application/octet_stream"},
      {"x.", "application/octet_stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(http::mime_mapper::node_types().lookup(http::extension_of(c.path)), c.type) << c.path;
}

}  // namespace
