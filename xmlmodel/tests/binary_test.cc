// The binary node form: golden bytes, reading back, round trips, and short or absurd input.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <streambuf>

#include "xmlmodel/tests/test_util.h"

namespace sample {
namespace binary_test {

using kivxml::node;

using golden_numeric = kivxml::numeric_base<10350>;

struct golden_case {
  const char* what;
  std::function<node*()> make;
  // When true, the form starts with the two-byte id of the class, low byte first; when false it is
  // the bare body.
  bool tagged;
  std::string expected;
};

class BinaryTest : public SchemaTest {
 protected:
  static void SetUpTestSuite() {
    SchemaTest::SetUpTestSuite();
    // The class is in no factory, so its id is set by hand; otherwise the tagged golden case would
    // not carry 10350, which is 0x286E and so the bytes 6E 28.
    kivxml::cls_obj<golden_numeric>("golden", "golden").set_index_here(10350);
  }
};

TEST_F(BinaryTest, GoldenBytes) {
  // The cases pin the little-endian layout. A structure counts its children in two bytes and puts
  // an id before each, as the members may be of different classes: 0x12, 0x04 is 0x0412 = 1042,
  // the scale. A container counts in four bytes and writes its children without ids, since they
  // share one class: after 0x041A = 1050 and the count 2 come two texts, each with its own
  // four-byte length.
  const golden_case cases[] = {
      {"numeric 10350 = 1.0", [] { return (new golden_numeric)->set(1.0); }, true,
       bytes({0x6E, 0x28, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
      {"empty structure", [] { return new settings_cls; }, false, bytes({0, 0})},
      {"empty container", [] { return new points_t; }, false, bytes({0, 0, 0, 0})},
      {"enumeration 200", [] { return (new mode_t)->set(200); }, false, bytes({0xC8})},
      {"boolean", [] { return (new active_t)->set(true); }, false, bytes({1})},
      {"integer -2", [] { return (new count_t)->set(-2); }, false, bytes({0xFE, 0xFF, 0xFF, 0xFF})},
      {"empty text", [] { return new name_t; }, false, bytes({0, 0, 0, 0})},
      {"pointer", [] { return (new dbid_t)->set(reinterpret_cast<kivxml::object_id>(0x1122334455667788)); },
       false, bytes({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11})},
      {"vecni 1 -2 3",
       [] {
         auto* f = new faces_t;
         f->value = umath::vektor_rt<double>{1, -2, 3};
         return f;
       },
       false, bytes({3, 0, 0, 0, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0})},
      {"vec2d", [] { return (new uv_t)->set(umath::vek2d{1.0, -2.0}); }, false,
       bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0xC0})},
      {"structure with its children tagged",
       [] {
         auto* s = new settings_cls;
         s->scale->set(1.0);
         return s;
       },
       false, bytes({1, 0, 0x12, 0x04, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
      {"container with its children untagged",
       [] {
         auto* l = new labels_t;
         l->gen_typed()->set("a");
         l->gen_typed()->set("bc");
         return l;
       },
       true, bytes({0x1A, 0x04, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 2, 0, 0, 0, 'b', 'c'})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<node> n(c.make());
    EXPECT_EQ(binary_of(*n, c.tagged), c.expected);
  }

  // A fixed-size matrix has no leading count: nine doubles of eight bytes make the 72. Component
  // (0, 1) at offset 8 shows the row-by-row order; column by column it would be at offset 24.
  rotation_t m;
  m.set_comp(0, 1, 1.0);
  const std::string raw = binary_of(m, false);
  ASSERT_EQ(raw.size(), 72u);
  double second;
  // Copied rather than cast, because the string's buffer need not be aligned for a double.
  std::memcpy(&second, raw.data() + 8, 8);
  EXPECT_EQ(second, 1.0);  // row 0, column 1 comes second
}

// With tagged false, b must start at the body; with true, it must start with the id of T. If read
// throws, the half-read node is deleted on the way out and the error reaches the test.
template <typename T>
std::unique_ptr<T> read_as(const std::string& b, bool tagged = false) {
  auto n = std::make_unique<T>();
  std::istringstream in(b);
  n->read(in, tagged);
  return n;
}

TEST_F(BinaryTest, LeavesReadBackThroughTheirOwnSet) {
  // An enumeration takes one byte that is read as signed: 0xFE is 254 - 256 = -2. So 0xC8, which
  // the golden case writes for 200, does not come back as 200, and read refuses it for lack of a
  // name although set took 200.
  EXPECT_EQ(read_as<settings_mode_t>(bytes({0xFE}))->value, -2);
  EXPECT_THROW(read_as<mode_t>(bytes({0xC8})), kivxml::error::bad_enum_value);
  // A nonzero byte other than 1 reads as true and is written back as 1, so such input does not
  // round trip byte for byte.
  auto flag = read_as<active_t>(bytes({2}));
  EXPECT_TRUE(flag->value);
  EXPECT_EQ(binary_of(*flag, false), bytes({1}));
  // The explicit length 5 keeps the text from ending at the embedded zero; the bytes above 0x7F
  // check that nothing converts or sign-extends them.
  const std::string odd = std::string("a\0b\xff\x80", 5);
  name_t t;
  t.value = odd;
  EXPECT_EQ(read_as<name_t>(binary_of(t, false))->value, odd);
  faces_t f;
  f.value = umath::vektor_rt<double>{1, -2, 3};
  auto back = read_as<faces_t>(binary_of(f, false));
  EXPECT_TRUE(back->equal_values(&f));
}

// The same node is read into again and again, so values left from a longer array would show: five
// shrink to three, then to none. A count of -1 gives an empty array without an error, unlike a
// negative child count, which throws.
TEST_F(BinaryTest, RunTimeArraysTakeExactlyTheCountRead) {
  samples_t s;
  s.value = umath::vektor_rt<double>{1, 2, 3, 4, 5};
  samples_t three;
  three.value = umath::vektor_rt<double>{7, 8, 9};
  std::istringstream in(binary_of(three, false));
  s.read(in, false);
  EXPECT_TRUE(s.equal_values(&three));
  std::istringstream zero(bytes({0, 0, 0, 0}));
  s.read(zero, false);
  EXPECT_EQ(s.value.size(), 0);
  s.value = umath::vektor_rt<double>{1};
  std::istringstream negative(bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  s.read(negative, false);
  EXPECT_EQ(s.value.size(), 0);
}

// The target starts with a name and a mode that the source lacks. Reading deletes them and must
// null their slots too, which would otherwise point at deleted nodes.
TEST_F(BinaryTest, ReadingAStructureReplacesItsChildren) {
  settings_cls source;
  source.scale->set(3.0);
  settings_cls target;
  target.name->set("old");
  target.mode->set(1);
  std::istringstream in(binary_of(source, true));
  target.read(in, true);
  ASSERT_EQ(target.children.size(), 1u);
  EXPECT_EQ(target.name.get(), nullptr);
  EXPECT_EQ(target.mode.get(), nullptr);
  EXPECT_EQ(target.scale(), 3.0);
  EXPECT_EQ(target.scale.get()->parent, &target);
}

TEST_F(BinaryTest, AMemberTwiceLeavesBothChildrenAndTheSecondInTheSlot) {
  // count 2, then scale 1.0 and scale 2.0
  std::string b = bytes({2, 0, 0x12, 0x04}) + binary_of(*scale_t().set(1.0), false) +
                  bytes({0x12, 0x04}) + binary_of(*scale_t().set(2.0), false);
  // Reading does not look for an earlier child of the same class, so both stay owned by the
  // structure while the member handle reaches just the later one.
  auto s = read_as<settings_cls>(b);
  EXPECT_EQ(s->children.size(), 2u);
  EXPECT_EQ(s->scale(), 2.0);
}

TEST_F(BinaryTest, WrongIdsAreRefused) {
  // 0xE9, 0x03 is 1001, the id of a name. The temporary weight lives until the end of the full
  // expression, so the pointer that set returns is still valid inside binary_of.
  std::istringstream wrong(bytes({0xE9, 0x03}) + binary_of(*weight_t().set(1.0), false));
  weight_t w;
  EXPECT_EQ(message_of([&] { w.read(wrong, true); }),
            "bad index value:node::read_tag: got 1001, expected 1003");

  settings_cls s;
  std::istringstream foreign(bytes({1, 0, 0xEC, 0x03, 0, 0, 0, 0}));  // a count (1004) below settings
  std::string msg;
  // The two helpers are nested so that a single failing read yields both the listing on stderr and
  // the text of the exception.
  EXPECT_EQ(stderr_of([&] { msg = message_of([&] { s.read(foreign, false); }); }),
            "Possible tags in 'settings' are:\n- mode\n- name\n- scale\n");
  EXPECT_EQ(msg, "bad index value:structure::gen: in 'settings': '1004'");
}

TEST_F(BinaryTest, RoundTripGivesAnEqualTree) {
  auto d = make_document();
  const std::string b = binary_of(*d);
  auto back = read_as<doc_cls>(b, true);
  EXPECT_TRUE(back->equal_form(d.get()));
  EXPECT_TRUE(back->equal_values(d.get()));
  EXPECT_NO_THROW(back->points[0]->is_consistent(back->points.get()));
  // Comparing bytes also catches differences that equal_values might not look at, such as the
  // order of children.
  EXPECT_EQ(binary_of(*back), b);

  // NaN differs from itself, so equal_values is false even though the value was read back
  // correctly; the form still matches.
  d->points[0]->weight->set(std::nan(""));
  auto with_nan = read_as<doc_cls>(binary_of(*d), true);
  EXPECT_TRUE(with_nan->equal_form(d.get()));
  EXPECT_FALSE(with_nan->equal_values(d.get()));

  auto e = make_document();
  // Just the low byte is written: 258 is 0x102, so 2 comes back. That is a named value, and the
  // change passes without an error.
  e->points[1]->mode->set(258);
  auto wrapped = read_as<doc_cls>(binary_of(*e), true);
  EXPECT_EQ(wrapped->points[1]->mode.get()->value, 258 - 256);
  EXPECT_FALSE(wrapped->equal_values(e.get()));
  e->points[1]->mode->set(300);  // its low byte, 44, has no name
  EXPECT_THROW(read_as<doc_cls>(binary_of(*e), true), kivxml::error::bad_enum_value);
}

// Hands out one byte at a time, so the reader never knows how much input remains.
class trickle_buf : public std::streambuf {
 public:
  explicit trickle_buf(std::string s) : s_(std::move(s)) {}

 protected:
  int_type underflow() override {
    // Returning eof without touching the get area makes any further read fail in the same way.
    if (pos_ == s_.size()) return traits_type::eof();
    c_ = s_[pos_++];
    setg(&c_, &c_, &c_ + 1);
    // to_int_type maps the byte 0xFF to 255, not to -1, which would look like the end of the
    // input.
    return traits_type::to_int_type(c_);
  }

 private:
  std::string s_;
  std::size_t pos_ = 0;
  // The get area points at this member, so it has to outlive the call of underflow; a local
  // variable would not do.
  char c_ = 0;
};

TEST_F(BinaryTest, LongValuesReadFromAStreamOfUnknownLength) {
  doc_cls d;
  d.name->set(std::string(10000, 'x'));
  point_cls* p = d.points->gen_typed();
  // Parentheses give the number of elements, where braces list values. The arrays need their size
  // before set_comp can fill them. The samples take 3000 * 8 = 24000 bytes and the faces 2500 * 4
  // = 10000.
  p->samples->value = umath::vektor_rt<double>(3000);
  p->faces->value = umath::vektor_rt<double>(2500);
  for (int i = 0; i < 3000; ++i) p->samples->set_comp(i, i * 0.5);
  for (int i = 0; i < 2500; ++i) p->faces->set_comp(i, -i);
  trickle_buf buf(binary_of(d));
  std::istream in(&buf);
  doc_cls back;
  back.read(in, true);
  EXPECT_TRUE(back.equal_values(&d));
}

TEST_F(BinaryTest, EveryTruncationOfADocumentFailsWithTheLibraryError) {
  const std::string b = binary_of(*make_document());
  // The loop stops before b.size(), as the whole document is valid. A shorter prefix has to fail
  // because the ids, counts and lengths already read promise more bytes than follow.
  for (std::size_t n = 0; n < b.size(); ++n) {
    doc_cls d;
    std::istringstream in(b.substr(0, n));
    EXPECT_THROW(d.read(in, true), kivxml::error::base) << n << " bytes";
    EXPECT_TRUE(in.fail());
  }
}

struct bad_case {
  const char* what;
  std::string input;  // the body of a doc
};

TEST_F(BinaryTest, AbsurdCountsInShortInputFailWithoutGiantAllocations) {
  // FF FF FF 7F is 2^31 - 1, low byte first; as samples of eight bytes that would be about 17 GB.
  // The inputs are bodies, so they start with the two-byte child count of the doc.
  const bad_case cases[] = {
      {"container of 2^31-1 points", bytes({1, 0, 0x06, 0x04, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0})},
      {"text of 2^31-1 bytes", bytes({1, 0, 0xE9, 0x03, 0xFF, 0xFF, 0xFF, 0x7F, 'a'})},
      {"labels of 2^31-1 texts", bytes({1, 0, 0x1A, 0x04, 0xFF, 0xFF, 0xFF, 0x7F})},
      {"point with 2^31-1 samples",
       bytes({1, 0, 0x06, 0x04, 1, 0, 0, 0, 1, 0, 0xF3, 0x03, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0})},
      {"point with 2^31-1 faces",
       bytes({1, 0, 0x06, 0x04, 1, 0, 0, 0, 1, 0, 0xF4, 0x03, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0})},
      {"structure of 32767 children", bytes({0xFF, 0x7F, 0xE9, 0x03, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    doc_cls d;
    std::istringstream in(c.input);
    // A std::bad_alloc or std::length_error is no error::base and would fail the test, so the
    // reader has to notice the missing data before it asks for the memory.
    EXPECT_THROW(d.read(in, false), kivxml::error::base);
  }
}

// The two count widths need different bytes: FF FF is -1 for a structure, FE FF FF FF is -2 for a
// container. The old children are gone by the time the error arrives, so a caller that catches it
// holds an empty node, not the former one.
TEST_F(BinaryTest, NegativeChildCountsEmptyTheNodeAndRaiseTheLibraryError) {
  doc_cls d;
  d.name->set("x");
  std::istringstream structure(bytes({0xFF, 0xFF}));
  EXPECT_THROW(d.read(structure, false), kivxml::error::bad_index_value);
  EXPECT_TRUE(d.children.empty());
  EXPECT_EQ(d.name.get(), nullptr);

  points_t points;
  points.gen_typed();
  std::istringstream container(bytes({0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_THROW(points.read(container, false), kivxml::error::bad_index_value);
  EXPECT_TRUE(points.children.empty());
}

}  // namespace
}  // namespace sample
