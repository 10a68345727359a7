/*
 * Checks the XML status writer against exact texts: first the escaping and number functions alone,
 * then a small table document built through one helper, and last the hexadecimal leaf. The helper
 * writes into any stream at a given base indentation, so the layout test and the embedding test
 * compare the same document. Whole strings are compared, so a changed tab, line end or element
 * order fails.
 */
#include "util/xml_status.h"

#include <gtest/gtest.h>

#include <sstream>

namespace xml_status_test {

TEST(XmlStatus, Escape) {
  EXPECT_EQ(qbn::xml_escape("a<b & c>d"), "a&lt;b &amp; c&gt;d");
  // Quotes stay as they are, and so does a lone byte above 127, which is not valid UTF-8 by
  // itself.
  EXPECT_EQ(qbn::xml_escape("\"'\xe4"), "\"'\xe4");
  EXPECT_EQ(qbn::xml_escape(""), "");
}

TEST(XmlStatus, Numbers) {
  // %g keeps six significant digits and turns to an exponent from 1e+06 upwards and below 0.0001.
  const std::pair<double, const char*> cases[] = {
      {1234567, "1.23457e+06"}, {0.5, "0.5"},     {3600, "3600"},
      {-2.5, "-2.5"},           {1e-5, "1e-05"},  {0.0001, "0.0001"},
      {100000, "100000"},       {1000000, "1e+06"}, {0, "0"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(qbn::xml_number(v), text);
  // Widened to double, 0.1f is about 0.100000001; six digits hide the difference.
  EXPECT_EQ(qbn::xml_number(static_cast<float>(0.1f)), "0.1");
}

void sample(std::ostream& os, int base) {
  qbn::xml_writer w(os, base);
  w.open("properties");
  w.table_header("properties", "alpha", 57431, {"name", "value", "def'd by"});
  w.open("property");
  w.leaf("name", "port");
  w.leaf("value", 57431);
  w.leaf("defd_by", "a<b");
  w.leaf("empty", "");
  w.close("property");
  w.close("properties");
  w.flush();
}

TEST(XmlStatus, TableDocumentLayout) {
  std::ostringstream os;
  sample(os, 0);
  EXPECT_EQ(os.str(),
            "<properties>\n"
            "\t<status>ok</status>\n"
            "\t<caption>properties</caption>\n"
            "\t<host>alpha</host>\n"
            "\t<port>57431</port>\n"
            "\t<cols>\n"
            "\t\t<label>name</label>\n"
            "\t\t<label>value</label>\n"
            "\t\t<label>def'd by</label>\n"
            "\t</cols>\n"
            "\t<property>\n"
            "\t\t<name>port</name>\n"
            "\t\t<value>57431</value>\n"
            "\t\t<defd_by>a&lt;b</defd_by>\n"
            "\t\t<empty></empty>\n"
            "\t</property>\n"
            "</properties>\n");
  EXPECT_EQ(os.str().find('\r'), std::string::npos);
}

TEST(XmlStatus, EmbeddedDocumentGetsBaseIndentation) {
  std::ostringstream alone, embedded;
  sample(alone, 0);
  sample(embedded, 2);
  std::istringstream a(alone.str()), e(embedded.str());
  std::string la, le;
  int lines = 0;
  while (std::getline(a, la) && std::getline(e, le)) {
    EXPECT_EQ(le, "\t\t" + la);
    ++lines;
  }
  // The loop ends with the shorter document, so the count proves that all 17 lines were compared.
  EXPECT_EQ(lines, 17);
}

TEST(XmlStatus, HexLeaf) {
  std::ostringstream os;
  qbn::xml_writer w(os);
  w.leaf_hex("id", 0x0abcu);
  EXPECT_EQ(os.str(), "<id>abc</id>\n");
}

}  // namespace
