// The XML text form and the HTML tree view of every node kind.
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>

#include "xmlmodel/tests/test_util.h"

namespace sample {
namespace writer_test {

using kivxml::node;

// One row of the table: the node from make is written at the given level, and the whole output is
// compared, tabs and line ends included.
struct form_case {
  const char* what;
  // Returns a node from plain new, so the caller owns it and must delete it.
  std::function<node*()> make;
  int level;
  std::string xml;
  std::string html;  // empty: not compared
};

// Builds an array with the values 1 to n, to test the text form around its line break after five
// values: with n = 6 the 6 goes on a second line, while the HTML view keeps all six on one. With n
// = 0 the loop does not run and the array stays empty.
node* samples_of(int n) {
  auto* s = new samples_t;
  s->value = umath::vektor_rt<double>(n);
  for (int i = 0; i < n; ++i) s->set_comp(i, i + 1);
  return s;
}

// Inherits SetUpTestSuite, so register_schema has run before the first test below.
class WriterTest : public SchemaTest {};

TEST_F(WriterTest, EveryKindHasItsLines) {
  // The values are picked where the forms differ. 1234567.0 has seven digits, so the stream's
  // default precision of six gives 1.23457e+06. Level -1 writes no tab, just as level 0 does. Text
  // escapes &, < and > but leaves both kinds of quote as they are.
  const form_case cases[] = {
      {"empty structure", [] { return new settings_cls; }, 0, "<settings>\n</settings>\n",
       "<div class='pre'>&lt;settings&gt;<span class='expander'> +</span></div>\n"
       "<div class='children'>\n</div>\n<div class='pre'>&lt;/settings&gt;</div>\n"},
      {"empty container", [] { return new points_t; }, 1, "\t<points>\n\t</points>\n",
       "<div class='pre'>\t&lt;points&gt;<span class='expander'> +</span></div>\n"
       "<div class='children'>\n</div>\n<div class='pre'>\t&lt;/points&gt;</div>\n"},
      {"numeric", [] { return (new weight_t)->set(0.5); }, 0, "<weight> 0.5 </weight>\n",
       "<div class='pre'>&lt;weight&gt;<span class='val'> 0.5</span> &lt;/weight&gt;</div>\n"},
      {"numeric, exponent", [] { return (new weight_t)->set(1234567.0); }, 0,
       "<weight> 1.23457e+06 </weight>\n", ""},
      {"integer", [] { return (new count_t)->set(-3); }, 2, "\t\t<count> -3 </count>\n",
       "<div class='pre'>\t\t&lt;count&gt;<span class='val'> -3</span> &lt;/count&gt;</div>\n"},
      {"boolean, negative level", [] { return (new active_t)->set(true); }, -1,
       "<active>true</active>\n",
       "<div class='pre'>&lt;active&gt;<span class='val'>true</span>&lt;/active&gt;</div>\n"},
      {"boolean false", [] { return new active_t; }, 0, "<active>false</active>\n", ""},
      {"null pointer", [] { return new dbid_t; }, 0, "<dbid>0</dbid>\n", ""},
      {"pointer", [] { return (new dbid_t)->set(reinterpret_cast<kivxml::object_id>(0x1a2b)); }, 0,
       "<dbid>0x1a2b</dbid>\n",
       "<div class='pre'>&lt;dbid&gt;<span class='val'> 0x1a2b </span>&lt;/dbid&gt;</div>\n"},
      {"enumeration", [] { return (new mode_t)->set(2); }, 0, "<mode>ACTIVE</mode>\n",
       "<div class='pre'>&lt;mode&gt;<span class='val'> ACTIVE </span>&lt;/mode&gt;</div>\n"},
      {"text escaped", [] { return (new name_t)->set("a&<>\"'"); }, 0,
       "<name>a&amp;&lt;&gt;\"'</name>\n",
       "<div class='pre'>&lt;name&gt;<span class='val'> a&amp;&lt;&gt;\"' </span>&lt;/name&gt;</div>\n"},
      {"empty text", [] { return new name_t; }, 0, "<name></name>\n", ""},
      {"vec3d", [] { return (new position_t)->set(umath::vek3d{1, 2.5, -3}); }, 1,
       "\t<position_3d> 1 2.5 -3 </position_3d>\n",
       "<span class='pre'>\tposition_3d<span class='val'> 1 2.5 -3 </span>/position_3d</span>\n"},
      {"vecnd empty", [] { return samples_of(0); }, 1, "\t<samples> \n\t</samples>\n",
       "<span class='pre'>\tsamples<span class='val'> </span>/samples</span>\n"},
      {"vecnd five", [] { return samples_of(5); }, 1, "\t<samples> \n\t1 2 3 4 5 \n\t</samples>\n", ""},
      {"vecnd six", [] { return samples_of(6); }, 1,
       "\t<samples> \n\t1 2 3 4 5 \n\t6 \n\t</samples>\n",
       "<span class='pre'>\tsamples<span class='val'> 1 2 3 4 5 6 </span>/samples</span>\n"},
      {"vecni",
       [] {
         auto* f = new faces_t;
         // The components are doubles, yet 1 and 2 print without a decimal point under default
         // stream formatting.
         f->value = umath::vektor_rt<double>{1, 2};
         return f;
       },
       0, "<faces> \n1 2 \n</faces>\n", "<span class='pre'>faces<span class='val'> 1 2 </span>/faces</span>\n"},
      {"mat3d",
       [] {
         auto* m = new rotation_t;
         // Indices run row by row: value[3] is the first number of the second printed row.
         for (int i = 0; i < 9; ++i) m->value[i] = i;
         return m;
       },
       1, "\t<rotation>\n\t0 1 2 \n\t3 4 5 \n\t6 7 8 \n\t</rotation>\n",
       "<div class='pre'>\t&lt;rotation&gt;</div>\n<div class='pre'>\t<span class='val'>0 1 2 </span>\n"
       "\t<span class='val'>3 4 5 </span>\n\t<span class='val'>6 7 8 </span>\n"
       "</div><div class='pre'>\t&lt;/rotation&gt;</div>\n"},
      {"structure in list order",
       [] {
         auto* d = new doc_cls;
         // Children are written in the order of their first use here, not of their declaration:
         // doc_cls declares name last, but it comes out first. The unused points and labels do not
         // appear at all.
         d->name->set("b");
         d->settings->scale->set(2.0);
         // gen adds a second name child instead of reusing the first, so b stays in front of
         // settings and c follows it.
         d->gen("name")->set("c");
         return d;
       },
       0,
       "<doc>\n\t<name>b</name>\n\t<settings>\n\t\t<scale> 2 </scale>\n\t</settings>\n"
       "\t<name>c</name>\n</doc>\n",
       "<div class='pre'>&lt;doc&gt;<span class='expander'> +</span></div>\n<div class='children'>\n"
       "<div class='pre'>\t&lt;name&gt;<span class='val'> b </span>&lt;/name&gt;</div>\n"
       "<div class='pre'>\t&lt;settings&gt;<span class='expander'> +</span></div>\n"
       "<div class='children'>\n"
       "<div class='pre'>\t\t&lt;scale&gt;<span class='val'> 2</span> &lt;/scale&gt;</div>\n"
       "</div>\n<div class='pre'>\t&lt;/settings&gt;</div>\n"
       "<div class='pre'>\t&lt;name&gt;<span class='val'> c </span>&lt;/name&gt;</div>\n"
       "</div>\n<div class='pre'>&lt;/doc&gt;</div>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes ownership of the node, so it is deleted at the end of each pass, also after a failed
    // EXPECT, which lets the remaining rows run.
    std::unique_ptr<node> n(c.make());
    EXPECT_EQ(xml_of(*n, c.level), c.xml);
    if (!c.html.empty()) {
      EXPECT_EQ(html_of(*n, c.level), c.html);
    }
  }
}

// For a numeric leaf the separate steps give complete lines of their own, unlike out, which puts
// tags and value on one line.
TEST_F(WriterTest, TheStepsCanBeCalledAlone) {
  weight_t w;
  std::ostringstream open, close;
  w.out_open_tag(open, 1);
  w.out_close_tag(close, 1);
  EXPECT_EQ(open.str(), "\t<weight>\n");
  EXPECT_EQ(close.str(), "\t</weight>\n");
  // A vector's steps are parts of a single line: the open tag ends in a blank without a line end,
  // and the close tag has no tabs even at level 2.
  uv_t uv;
  std::ostringstream vopen, vclose;
  uv.out_open_tag(vopen, 2);
  uv.out_close_tag(vclose, 2);
  EXPECT_EQ(vopen.str(), "\t\t<uv> ");
  EXPECT_EQ(vclose.str(), "</uv>\n");
}

// The writer sets no precision itself, so the caller's settings on the stream shape the number:
// 3.14159 becomes 3.14 with three significant digits, and 3.1 with fixed and one decimal.
TEST_F(WriterTest, TheStreamsFormattingDecides) {
  weight_t w;
  w.set(3.14159);
  std::ostringstream os;
  os << std::setprecision(3);
  w.out(os, 0);
  EXPECT_EQ(os.str(), "<weight> 3.14 </weight>\n");
  std::ostringstream fixed;
  fixed << std::fixed << std::setprecision(1);
  w.out(fixed, 0);
  EXPECT_EQ(fixed.str(), "<weight> 3.1 </weight>\n");
}

TEST_F(WriterTest, AnUnnamedEnumerationValueThrowsAfterTheIndentation) {
  mode_t m;
  // mode_enum names only 0 to 2, but set accepts 9 without throwing; the error comes when the name
  // is looked up for writing.
  m.set(9);
  std::ostringstream os, view;
  EXPECT_THROW(m.out(os, 1), kivxml::error::bad_index_value);
  // Only the tab of level 1 is out, with no part of the tag, so a caller that catches the error is
  // left with a started line.
  EXPECT_EQ(os.str(), "\t");
  EXPECT_THROW(m.out_html(view, 1), kivxml::error::bad_index_value);
  EXPECT_EQ(view.str(), "<div class='pre'>\t");
}

}  // namespace
}  // namespace sample
