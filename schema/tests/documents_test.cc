// Whole projects and modifiers: full documents of both roots through the binary node form
// and the XML text form, children in another order than declared, and the round-trip
// checker on generated and on broken documents.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "schema/mrv4xml.h"
#include "schema/mrv4xml_rows.h"
#include "schema/tests/schema_support.h"
#include "schema/tools/full_document.h"
#include "xmlmodel/reader.h"

namespace documents_test {

using schema_test::bytes_of;
using schema_test::hex;
using schema_test::register_once;

// Drives whole documents through their two written forms and requires equal values and identical
// bytes after each pass. read_binary and through_xml are the passes, and collect gathers the class
// ids found in a tree. The Checker fixture instead runs the round-trip program as a child process
// on a scratch file and judges it by exit status and standard output. Nodes are made by the
// process-wide factory, so each test registers the schema first, the fixture's tests through
// SetUp.
const char* const kRoots[] = {"project", "modifier"};

// The root node is made before any byte is read, so the caller has to know the root's class name.
std::unique_ptr<kivxml::node> read_binary(const std::string& root, const std::string& bytes) {
  std::unique_ptr<kivxml::node> n(kivxml::global_factory.gen(root, nullptr));
  std::istringstream in(bytes);
  n->read(in, true);
  return n;
}

std::unique_ptr<kivxml::node> through_xml(const kivxml::node& n) {
  std::ostringstream os;
  // 17 significant digits are enough to bring any double back exactly. With the stream's default
  // of 6, values such as 1.0/3 would change and the byte comparisons would fail.
  os.precision(17);
  n.out(os, 0);
  std::istringstream in(os.str());
  return std::unique_ptr<kivxml::node>(kivxml::read_xml(in));
}

// Every structure class of the document's subtree, by tag path, and the number of nodes.
void collect(const kivxml::node& n, std::set<int>& ids) {
  // Ids go into a set, so a class that occurs many times counts once, and calls with the same set
  // add up. Recursion goes down through structures and containers and ends at leaves.
  ids.insert(n.idx());
  if (auto* s = dynamic_cast<const kivxml::structure*>(&n))
    for (const auto& c : s->children) collect(*c, ids);
  if (auto* c = dynamic_cast<const kivxml::container*>(&n))
    for (const auto& e : c->children) collect(*e, ids);
}

TEST(Documents, FullDocumentsSurviveBothForms) {
  register_once();
  for (const char* root : kRoots) {
    SCOPED_TRACE(root);
    std::unique_ptr<kivxml::node> doc = mrv4xml::full_document(root);
    // Inconsistency is reported by an exception, so not throwing is the whole check.
    EXPECT_NO_THROW(doc->is_consistent(nullptr));
    const std::string bytes = bytes_of(*doc);
    std::unique_ptr<kivxml::node> binary = read_binary(root, bytes);
    EXPECT_NO_THROW(binary->is_consistent(nullptr));
    EXPECT_TRUE(binary->equal_values(doc.get()));
    EXPECT_EQ(bytes_of(*binary), bytes);
    // The XML pass starts from the binary copy but is compared with the original document, so a
    // loss in either form shows.
    std::unique_ptr<kivxml::node> xml = through_xml(*binary);
    ASSERT_NE(xml, nullptr);
    EXPECT_NO_THROW(xml->is_consistent(nullptr));
    EXPECT_TRUE(xml->equal_values(doc.get()));
    EXPECT_EQ(bytes_of(*xml), bytes);
  }
}

// A project holds every structure and every container that a document can hold: all but the
// modifier's own classes and "curves", which is a member of nothing.
TEST(Documents, AFullProjectHoldsTheWholeSchema) {
  register_once();
  // One set takes the ids of both documents, because neither root alone holds all structures.
  std::set<int> ids;
  collect(*mrv4xml::full_document("project"), ids);
  collect(*mrv4xml::full_document("modifier"), ids);
  int structures = 0, containers = 0;
  for (const auto& r : mrv4xml::rows::classes) {
    const bool held = ids.count(r.id) != 0;
    if (r.kind == mrv4xml::rows::kind::structure) structures += held;
    if (r.kind == mrv4xml::rows::kind::container) containers += held;
  }
  EXPECT_EQ(structures, 74);
  // One less than the 31 container rows; the check after it pins the absent one down to "curves".
  EXPECT_EQ(containers, 30);
  EXPECT_EQ(ids.count(mrv4xml::ids::curves), 0u);
}

// Children keep the order in which they were read, in both forms.
TEST(Documents, ChildrenKeepTheirReadOrder) {
  register_once();
  mrv4xml::misc_cls misc;
  // Going through the slot is enough to create the child: no value is set, yet seqmorph is
  // expected as the first element.
  misc.seqmorph.operator->();
  misc.num_ft_point->set(3);
  misc.task->set(1);
  misc.grid_size->set(0.5);
  const std::string bytes = bytes_of(misc);
  mrv4xml::misc_cls back;
  std::istringstream in(bytes);
  back.read(in, true);
  const char* const want[] = {"seqmorph", "num_ft_point", "task", "grid_size"};
  ASSERT_EQ(back.children.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i)
    EXPECT_STREQ(back.children[i]->tag(), want[i]) << i;
  // The named slot and the list of children must lead to the same node, not to two copies.
  EXPECT_EQ(back.task.get(), back.children[2].get());
  EXPECT_EQ(bytes_of(back), bytes);
  std::unique_ptr<kivxml::node> xml = through_xml(back);
  EXPECT_EQ(bytes_of(*xml), bytes);
}

// ---- The round-trip checker ----------------------------------------------------------------

struct run_result {
  // The program's exit status, or -1 if the pipe could not be opened or the process did not end by
  // a normal exit. No case expects -1.
  int status;
  std::string out;
};

// popen passes the command to a shell, which splits args into words. Messages on standard error
// are dropped, so out holds standard output alone.
run_result run_checker(const std::string& args) {
  const std::string command = std::string(MRV4XML_ROUNDTRIP_PATH) + " " + args + " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {-1, ""};
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  // pclose waits for the child and returns a wait status, from which the exit code has to be
  // extracted.
  const int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Gives each test a scratch file whose name contains the process id, so test processes running
// side by side in one directory do not share it. The file is removed after every test.
class Checker : public testing::Test {
 protected:
  void SetUp() override { register_once(); }
  void TearDown() override {
    // The overload with an error code does not throw, so a test that never wrote the file still
    // ends cleanly.
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }
  std::string write(const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the checker opens it.
    std::ofstream(file_, std::ios::binary) << bytes;
    return file_.string();
  }
  std::filesystem::path file_ =
      std::filesystem::current_path() / ("roundtrip_input_" + std::to_string(getpid()));
};

TEST_F(Checker, GeneratedDocumentsAreIdentical) {
  for (const char* root : kRoots) {
    const run_result r = run_checker(std::string("--generate ") + root + " " + file_.string());
    EXPECT_EQ(r.status, 0) << root << ": " << r.out;
    EXPECT_EQ(r.out, "identical\n") << root;
    // The second run reads the file that was named to the generating run.
    const run_result again = run_checker(file_.string());
    EXPECT_EQ(again.status, 0) << root << ": " << again.out;
  }
}

TEST_F(Checker, BrokenInput) {
  // This prefix has 8 bytes. A case that adds three more has its last byte at offset 10, counted
  // from zero, as the expected message says. Status 0 means identical, 1 a difference after a pass
  // and 2 refused input or arguments.
  const std::string misc = hex("CE 2C 01 00 5C 2B 01 00");
  const struct {
    const char* what;
    std::string bytes;
    int status;
    const char* out;  // the start of the output
  } cases[] = {
      {"an empty file", "", 2, ""},
      {"a camera as root", hex("74 27 00 00"), 2, ""},
      {"valid under project", hex("CE 2C 01 00 4A 2E"), 2, ""},
      {"the input ends early", hex("CE 2C 02 00 5C 2B 00 00"), 2, ""},
      {"bytes after the end", hex("CE 2C 00 00 00"), 2, ""},
      {"a boolean byte of 2", misc + hex("44 2A 02"), 1,
       "different after the binary form at offset 10: project/misc/has_formal_cpg\n"},
      {"a boolean byte of 2 in a camera", hex("CE 2C 01 00 92 27 01 00 00 00 01 00 AA 28 02"), 1,
       "different after the binary form at offset 14: project/cameras/camera[0]/enabled\n"},
      // The binary form refuses a number its table does not name, as the XML form its name.
      {"a task without a name", misc + hex("F0 2D 06"), 2, ""},
      {"an empty project", hex("CE 2C 00 00"), 0, "identical\n"},
  };
  for (const auto& c : cases) {
    const run_result r = run_checker(write(c.bytes));
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out;
    // Only the start of the output is compared. Where the expected text is empty, the status alone
    // decides.
    EXPECT_EQ(r.out.substr(0, std::string(c.out).size()), c.out) << c.what;
  }
  EXPECT_EQ(run_checker("/nonexistent/file").status, 2);
  EXPECT_EQ(run_checker("--generate camera").status, 2);
}

}  // namespace
