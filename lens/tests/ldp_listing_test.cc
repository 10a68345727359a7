/*
 * Checks the two texts the registry can write: the tagged document of a single model and the
 * console table of all entries. Documents are compared whole, down to tabs and line breaks, while
 * the table is only searched for its labels, rows and cells. Fake models are wrapped in an entry
 * of their own and stay out of the registry. Tests that need the built-ins fill the shared static
 * registry themselves and clear it again, since there is no fixture to do it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "lens/ldp_database.h"
#include "lens/tests/fake_model.h"

using ph::ldp::database;

namespace ldp_listing_test {

// The entry only borrows `m`, which callers keep on the stack. It is not registered, so
// `database::clear` has no hold on it.
std::string document_of(mrv4_ld_plugin& m) {
  ph::ldp::ldm_entry e;
  e.prototype = &m;
  std::ostringstream os;
  database::out_model(e, os);
  return os.str();
}

// The part that is the same for each model, from the column labels to the opening of the parameter
// list. It follows the name line.
const char* const head =
    "\t<cols>\n"
    "\t\t<label>name</label>\n"
    "\t\t<label>type</label>\n"
    "\t\t<label>default</label>\n"
    "\t\t<label>range</label>\n"
    "\t</cols>\n"
    "\t<parameters>\n";

TEST(LdpListing, BuiltinModelDocument) {
  database::clear();
  database::register_builtins();
  std::ostringstream os;
  database::out_model(database::models.at("MIR4 Radial - Fisheye, Degree 8"), os);
  std::string expected = "<ld_model>\n\t<name>MIR4 Radial - Fisheye, Degree 8</name>\n";
  expected += head;
  // The order of the parameters is part of the expectation, and a default of zero is written as
  // plain "0".
  for (const char* n : {"Distortion - Degree 2", "Quartic Distortion - Degree 4", "Degree 6",
                        "Degree 8"})
    expected += std::string("\t\t<parameter>\n\t\t\t<name>") + n +
                "</name>\n\t\t\t<type>adjustable double</type>\n\t\t\t<default>0</default>\n"
                "\t\t\t<range>-0.5,0.5</range>\n\t\t</parameter>\n";
  expected += "\t</parameters>\n</ld_model>\n";
  EXPECT_EQ(os.str(), expected);
  database::clear();
}

// Every type, escaping of names only, and the number formats of a text stream.
TEST(LdpListing, EveryParameterType) {
  typed_fake_model m(
      "a<b&c", {
                   fake_parameter("p>q", mrv4_ldp_string).with_text("x<y & z"),
                   fake_parameter("count", mrv4_ldp_int).with_i(-7),
                   fake_parameter("on", mrv4_ldp_toggle).with_b(true),
                   fake_parameter("off", mrv4_ldp_toggle).with_b(false),
                   fake_parameter("lut", mrv4_ldp_file).with_text("/tmp/a&b.lut"),
                   fake_parameter("third", mrv4_ldp_double).with_d(2.0 / 3),
                   fake_parameter("tiny", mrv4_ldp_double).with_d(1e-7),
                   fake_parameter("k", mrv4_ldp_adjustable_double).with_d(0.5).with_range(0, 1),
                   fake_parameter("odd", 9),
               });
  std::string expected = "<ld_model>\n\t<name>a&lt;b&amp;c</name>\n";
  expected += head;
  // Builds the text for a parameter of a known type. An empty `range` still leaves an empty pair
  // of range tags, as for types without limits.
  const auto block = [](const std::string& name, const std::string& type,
                        const std::string& def, const std::string& range) {
    return "\t\t<parameter>\n\t\t\t<name>" + name + "</name>\n\t\t\t<type>" + type +
           "</type>\n\t\t\t<default>" + def + "</default>\n\t\t\t<range>" + range +
           "</range>\n\t\t</parameter>\n";
  };
  expected += block("p&gt;q", "string", "x<y & z", "");
  expected += block("count", "int", "-7", "");
  expected += block("on", "toggle", "true", "");
  expected += block("off", "toggle", "false", "");
  expected += block("lut", "file", "/tmp/a&b.lut", "");
  // A stream writes six significant digits by default, so 2.0 / 3 becomes 0.666667, and 1e-7
  // switches to the exponent form 1e-07.
  expected += block("third", "double", "0.666667", "");
  expected += block("tiny", "double", "1e-07", "");
  expected += block("k", "adjustable double", "0.5", "0,1");
  // Type 9 gets a block with its name alone: no type, default or range line.
  expected += "\t\t<parameter>\n\t\t\t<name>odd</name>\n\t\t</parameter>\n";
  expected += "\t</parameters>\n</ld_model>\n";
  EXPECT_EQ(document_of(m), expected);
}

TEST(LdpListing, ModelWithoutParameters) {
  fake_model m("bare");
  // With no parameters the column labels and an empty parameter list are still written.
  EXPECT_EQ(document_of(m), std::string("<ld_model>\n\t<name>bare</name>\n") + head +
                                "\t</parameters>\n</ld_model>\n");
}

TEST(LdpListing, ConsoleTable) {
  database::clear();
  database::register_builtins();
  std::ostringstream os;
  database::out_table(os);
  const std::string t = os.str();
  // Cleared as soon as the text is copied, so a failing ASSERT below cannot leave the built-ins
  // registered.
  database::clear();
  const std::size_t caption = t.find("ph::ldp::database");
  const std::size_t header = t.find("name");
  ASSERT_NE(caption, std::string::npos);
  ASSERT_NE(header, std::string::npos);
  EXPECT_LT(caption, header);
  for (const char* label : {"lib", "create", "destroy", "static"})
    EXPECT_NE(t.find(label, header), std::string::npos) << label;
  // One row per entry, in name order, each built in with no library.
  std::size_t at = header;
  for (const char* name :
       {"MIR Classic LD Model", "MIR4 Anamorphic - Standard, Degree 4",
        "MIR4 Anamorphic, Degree 6", "MIR4 Radial - Fisheye, Degree 8",
        "MIR4 Radial - Standard, Degree 4"}) {
    // The search starts at the previous row, so a name printed out of order is not found and the
    // test stops there.
    const std::size_t row = t.find(name, at);
    ASSERT_NE(row, std::string::npos) << name;
    // Cut to a single line, so that cells of a neighbouring row cannot satisfy the checks below.
    const std::string line = t.substr(row, t.find('\n', row) - row);
    EXPECT_NE(line.find("| 0 "), std::string::npos) << line;   // lib
    EXPECT_NE(line.find("| 1 "), std::string::npos) << line;   // static
    EXPECT_NE(line.find("0x"), std::string::npos) << line;     // create and destroy
    at = row;
  }
  EXPECT_EQ(t.front(), '+');
}

}  // namespace
