// The XML text reader: round trips, what it accepts beyond the writer's form, character data
// of every kind, and the errors, after which nothing of the partial tree is left behind.
#include "xmlmodel/reader.h"

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "xmlmodel/tests/test_util.h"

namespace sample {
namespace reader_test {

using kivxml::node;

// The caller owns the tree. Text without an element gives null rather than an error, while errors
// of the reader pass through as exceptions.
std::unique_ptr<node> read_text(const std::string& text) {
  std::istringstream in(text);
  return std::unique_ptr<node>(kivxml::read_xml(in));
}

// Dereferences the pointer, so it must not be null; a root of another class throws std::bad_cast.
template <typename T>
T& as(const std::unique_ptr<node>& n) {
  return dynamic_cast<T&>(*n);
}

class ReaderTest : public SchemaTest {};

TEST_F(ReaderTest, WrittenTreesReadBack) {
  auto d = make_document();
  auto back = read_text(xml_of(*d));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->equal_form(d.get()));
  EXPECT_TRUE(back->equal_values(d.get()));
  EXPECT_EQ(xml_of(*back), xml_of(*d));
  // Tests one point, with its container as the expected parent, and not the whole document:
  // make_document ends with an empty point, and a structure that has members but no children
  // counts as inconsistent.
  EXPECT_NO_THROW(as<doc_cls>(back).points[0]->is_consistent(as<doc_cls>(back).points.get()));
}

// Text before and after the root is dropped, and so are attributes, even one that appears twice or
// has a '>' or the other kind of quote in its value.
TEST_F(ReaderTest, AcceptsAttributesEmptyElementTagsAndStrayText) {
  auto d = read_text(
      "lead <doc a=\"1\" b='x>y\"z' a=\"2\">\n"
      "  <name >n</name><settings  mode = 'x' />\n"
      "  <labels><label>one</label><label/></labels>\n"
      "</doc> trail");
  ASSERT_NE(d, nullptr);
  auto& doc = as<doc_cls>(d);
  EXPECT_EQ(doc.name(), "n");
  // The attribute mode='x' does not fill the member of that name; settings stays without children.
  EXPECT_TRUE(doc.settings.get()->children.empty());
  // The empty element <label/> counts as a child too, one that has received no text.
  EXPECT_EQ(doc.labels.get()->children.size(), 2u);
  EXPECT_EQ(doc.labels[0]->value, "one");
}

TEST_F(ReaderTest, StructureAndTreeRules) {
  std::unique_ptr<node> d;
  // Text directly inside a structure is dropped with a warning and reading goes on. The line break
  // before </doc> causes no second warning, so blank text is passed over in silence.
  EXPECT_EQ(stderr_of([&] { d = read_text("<doc>junk<name>a</name>\n</doc>"); }),
            "warning: junk found in element 'doc'.\n");
  EXPECT_EQ(as<doc_cls>(d).name(), "a");

  // A close tag of another name closes the innermost element all the same.
  d = read_text("<doc><name>a</wrong><labels></labels></doc>");
  // The count shows that </wrong> closed name: labels became the second child of doc. Had name
  // still been open, labels would have been refused, as a leaf cannot hold elements.
  EXPECT_EQ(as<doc_cls>(d).children.size(), 2u);

  // A second outermost element replaces the first tree.
  d = read_text("<doc><name>a</name></doc><doc><name>b</name></doc>");
  EXPECT_EQ(as<doc_cls>(d).name(), "b");

  // Elements still open at the end: what was built.
  d = read_text("<doc><settings><scale>2.5");
  // No close tag follows the 2.5, so the pending text must also be handed over when the input
  // ends.
  EXPECT_EQ(as<doc_cls>(d).settings->scale(), 2.5);

  // Two elements of one tag: both children, the member holds the second.
  d = read_text("<doc><name>a</name><name>b</name></doc>");
  EXPECT_EQ(as<doc_cls>(d).children.size(), 2u);
  EXPECT_EQ(as<doc_cls>(d).name(), "b");

  EXPECT_EQ(read_text("no element at all"), nullptr);
  EXPECT_EQ(read_text(""), nullptr);
  // A close tag with nothing open is ignored, and the result is null as for input without
  // elements.
  EXPECT_EQ(read_text("</doc>"), nullptr);
}

// A text whose root is a single leaf, and a check that casts the root to the class it expects.
struct data_case {
  std::string text;
  std::function<void(const std::unique_ptr<node>&)> check;
};

// Numbers are read from the front as far as they are valid: " 2.5xyz " gives 2.5, and text without
// a number gives 0. An integer too large for its type also gives 0. Fixed vectors ignore extra
// entries and keep zeros for missing ones, while run-time arrays end at the first bad entry, so
// the faces "1.5 2" stop at the point and hold just 1.
TEST_F(ReaderTest, CharacterDataOfEveryKind) {
  // In text, entities are replaced once, so "&amp;lt;" becomes "&lt;" and not "<". Unknown
  // entities, numeric references and a bare '&' each turn into '?'. Blanks at both ends are cut
  // off, which leaves an empty string from a single space.
  const data_case cases[] = {
      {"<weight> 2.5xyz </weight>", [](auto& n) { EXPECT_EQ(as<weight_t>(n).value, 2.5); }},
      {"<weight>-1e3</weight>", [](auto& n) { EXPECT_EQ(as<weight_t>(n).value, -1000); }},
      {"<weight>abc</weight>", [](auto& n) { EXPECT_EQ(as<weight_t>(n).value, 0); }},
      {"<weight></weight>", [](auto& n) { EXPECT_EQ(as<weight_t>(n).value, 0); }},
      {"<count>+12abc</count>", [](auto& n) { EXPECT_EQ(as<count_t>(n).value, 12); }},
      {"<count>99999999999</count>", [](auto& n) { EXPECT_EQ(as<count_t>(n).value, 0); }},
      {"<dbid>0x1A2b</dbid>",
       [](auto& n) { EXPECT_EQ(as<dbid_t>(n).value, reinterpret_cast<void*>(0x1a2b)); }},
      {"<dbid>ff</dbid>", [](auto& n) { EXPECT_EQ(as<dbid_t>(n).value, reinterpret_cast<void*>(0xff)); }},
      {"<active>True</active>", [](auto& n) { EXPECT_TRUE(as<active_t>(n).value); }},
      {"<active>false</active>", [](auto& n) { EXPECT_FALSE(as<active_t>(n).value); }},
      {"<point_mode>PASSIVE</point_mode>", [](auto& n) { EXPECT_EQ(as<mode_t>(n).value, 1); }},
      {"<name>\t a b \n</name>", [](auto& n) { EXPECT_EQ(as<name_t>(n).value, "a b"); }},
      {"<name> </name>", [](auto& n) { EXPECT_EQ(as<name_t>(n).value, ""); }},
      {"<name>&amp;lt;</name>", [](auto& n) { EXPECT_EQ(as<name_t>(n).value, "&lt;"); }},
      {"<name>a & b</name>", [](auto& n) { EXPECT_EQ(as<name_t>(n).value, "a ? b"); }},
      {"<name>&#65;x&gt;&foo;</name>", [](auto& n) { EXPECT_EQ(as<name_t>(n).value, "?x>?"); }},
      {"<uv>3 4 5</uv>", [](auto& n) { EXPECT_EQ(as<uv_t>(n).get(), (umath::vek2d{3, 4})); }},
      {"<uv>3</uv>", [](auto& n) { EXPECT_EQ(as<uv_t>(n).get(), (umath::vek2d{3, 0})); }},
      {"<uv>x 3</uv>", [](auto& n) { EXPECT_EQ(as<uv_t>(n).get(), (umath::vek2d{0, 0})); }},
      {"<rotation>1 2 3 4 5 6 7 8 9</rotation>",
       [](auto& n) { EXPECT_EQ(as<rotation_t>(n).value[5], 6); }},
      {"<samples>1e3 -2.5 x 4</samples>",
       [](auto& n) { EXPECT_TRUE(as<samples_t>(n).value == (umath::vektor_rt<double>{1000, -2.5})); }},
      {"<samples> </samples>", [](auto& n) { EXPECT_EQ(as<samples_t>(n).value.size(), 0); }},
      {"<faces>1 2 3 x 5</faces>",
       [](auto& n) { EXPECT_TRUE(as<faces_t>(n).value == (umath::vektor_rt<double>{1, 2, 3})); }},
      {"<faces>1.5 2</faces>",
       [](auto& n) { EXPECT_TRUE(as<faces_t>(n).value == (umath::vektor_rt<double>{1})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto n = read_text(c.text);
    // Ends the test on null, since the check that follows dereferences the pointer.
    ASSERT_NE(n, nullptr);
    c.check(n);
  }
}

// message is the complete text of the error, so rewording an error in the library means changing
// its row here.
struct error_case {
  std::string text;
  std::string message;
};

TEST_F(ReaderTest, ErrorsEndTheReadingAndFreeThePartialTree) {
  // Declarations, comments and DOCTYPE are not supported: after '<' a character that cannot begin
  // a name yields an empty name, which is the error reported. Close tags are stricter than open
  // ones, as "<name >" is read but "</doc >" is refused. The later rows come from the schema and
  // name the element at fault.
  const error_case cases[] = {
      {"<?xml version='1.0'?><doc/>", "parsing open tag:empty tag found"},
      {"<!-- c --><doc/>", "parsing open tag:empty tag found"},
      {"<!DOCTYPE doc><doc/>", "parsing open tag:empty tag found"},
      {"< doc/>", "parsing open tag:empty tag found"},
      {"<doc/ >", "parsing open tag:expected '>'"},
      {"<doc><name>x</name", "parsing close tag:parse error in tag 'name'"},
      {"<doc", "parsing open tag:expected '>'"},
      {"<doc></doc >", "parsing close tag:parse error in tag 'doc'"},
      {"<doc></>", "parsing close tag:empty tag found"},
      {"<doc a>", "parsing attribute:expected '='"},
      {"<doc a=1>", "parsing attribute:expected single or double quote in tag 'doc'"},
      {"<doc><name a='1", "parsing attribute:end of input in a value in tag 'name'"},
      {"<nope/>", "bad string value: factory::name2index('nope')"},
      {"<doc><name>a</name><colour/></doc>",
       "bad string value:structure::gen: 'doc' cannot be parent to 'colour'"},
      {"<doc><points><point/><label/></points></doc>",
       "bad string value:container::gen: element 'points' cannot be parent of 'label'"},
      {"<doc><points><point><active>yes</active></point></points></doc>",
       "bad string value:boolean::pcdata: 'yes' is not valid for element 'active'"},
      {"<active> </active>", "bad string value:boolean::pcdata: '' is not valid for element 'active'"},
      {"<doc><settings><mode>BAD</mode></settings></doc>",
       "bad enum value:enumeration::pcdata: 'BAD' is not valid for element 'mode'"},
      {"<doc><name><x>1</x></name></doc>",
       "bad string value:sax_handler::start_element: 'name' cannot hold element 'x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string msg;
    // stderr_of is used here to keep the reader's output away from the test log, and its result is
    // dropped. The message therefore has to leave the inner call through msg.
    stderr_of([&] { msg = message_of([&] { read_text(c.text); }); });
    EXPECT_EQ(msg, c.message);
  }
}

TEST_F(ReaderTest, TheBaseHandlerTracesTheEvents) {
  kivxml::handler_base trace;
  std::istringstream in("<a x=\"1\" y='2'>t</a><b/>");
  ::testing::internal::CaptureStdout();
  kivxml::parse_stream(trace, in);
  // The short form <b/> causes the same two events as <b></b>, so a handler needs no case of its
  // own for it. Attributes come with their quotes removed, whichever kind was used.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "start_element(\"a\",x = 1,y = 2)\ncharacters(\"t\")\nend_element(\"a\")\n"
            "start_element(\"b\")\nend_element(\"b\")\n");
  EXPECT_TRUE(in.eof());
}

// A stream that failed to open acts like empty input and gives null without an exception; a caller
// who needs to tell the two apart must test the stream first.
TEST_F(ReaderTest, AFailedStreamReadsNothing) {
  std::ifstream missing("/nonexistent/kivxml/doc.xml");
  EXPECT_EQ(kivxml::read_xml(missing), nullptr);
}

}  // namespace
}  // namespace sample
