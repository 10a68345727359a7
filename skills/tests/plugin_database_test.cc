/*
 * Exercises the skill list against real plug-in libraries copied into temporary directories. The
 * fixture creates an installation and a plug-in directory, and its rebuild helper resets the list
 * and scans both in that order, as the tests then compare the filed entries, the captured log
 * lines and the standard output. Individual tests cover replacement by identifier, broken or
 * raising libraries, file and directory permissions, a file swapped during the load, and probing.
 * The log is not cleared by a rebuild, so tests that rebuild repeatedly and compare lines clear it
 * themselves. The last tests need no plug-in library and check the built-in entry and the text
 * formats.
 */
#include "skills/plugin_database.h"
#include "protocol/info_lists.h"
#include "protocol/property_access.h"
#include "protocol/texts.h"
#include "util/kiv_plugin_trust.h"
#include "util/tests/without_proc.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace plugin_database_test {

namespace p = qbn::prop;

// Collects what the database reports to its log.
struct capture_log : qbn::plugin_log {
  // The level becomes a numeric prefix, so one string comparison checks both level and text:
  // LOG_ERR is 3 and gives lines beginning "3 qbn_plugin".
  void log(int level, const std::string& text) override {
    lines.push_back(std::to_string(level) + " " + text);
  }
  std::vector<std::string> lines;
};

// A fresh installation directory and plug-in directory under a temporary root.
class SkillScan : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name into this array, so it must be a writable copy and not a
    // pointer to the literal.
    char tmpl[] = "/tmp/skills_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    make_dirs();
    // The database keeps only this pointer; log_ is declared before db_ and therefore outlives it.
    db_.log = &log_;
  }
  // Both directories, empty; modes fixed, as the scan skips what the group may write.
  void make_dirs() {
    // Also called in the middle of a test to start a new case, hence the removal first. The modes
    // are set explicitly because a umask of 002 would create the directories as 0775, which the
    // scan refuses.
    for (const char* d : {"install", "plugins"}) {
      fs::remove_all(root_ / d);
      fs::create_directory(root_ / d);
      fs::permissions(root_ / d, fs::perms(0755));
    }
  }
  void TearDown() override { fs::remove_all(root_); }

  // Copies the test plug-in `name` into `dir` as libqbn_plugin_<name>.so.
  void put(const std::string& name, const std::string& dir) {
    const std::string file = "libqbn_plugin_" + name + ".so";
    fs::copy_file(fs::path(SKILL_PLUGIN_DIR) / file, root_ / dir / file);
    fs::permissions(root_ / dir / file, fs::perms(0755));
  }
  std::string dir(const std::string& d) const { return (root_ / d).string(); }

  // The two scans of a rebuild, output captured.
  std::string rebuild(const std::string& second_dir = "plugins") {
    testing::internal::CaptureStdout();
    db_.reset_to_builtin();
    db_.scan(qbn::skill_file_prefix, dir("install"));
    db_.scan(qbn::skill_file_prefix, dir(second_dir));
    return testing::internal::GetCapturedStdout();
  }

  fs::path root_;
  capture_log log_;
  qbn::plugin_database<qbn::plugin_base> db_;
};

// The expected or actual view of one entry, reduced to values that do not depend on the temporary
// root.
struct filed {
  std::string file;  // empty for the built-in skill
  std::string version;
  std::string linkage;
  std::string dir;  // "install", "plugins" or empty
};

// One row of the table: the plug-ins to copy into each directory and the complete list expected
// afterwards, keyed by identifier.
struct scan_case {
  const char* what;
  std::vector<std::string> install, plugins;
  std::map<std::string, filed> expected;
};

TEST_F(SkillScan, FilesUsableLibrariesByReportedIdentifier) {
  const filed core{"", "1.15.0", "builtin", ""};
  // The keys are what the libraries report, not their file names: libqbn_plugin_alpha_v2.so
  // reports "alpha" and so takes the place of version 1.2.772 with 2.0.0. In the same way a
  // library reporting "ph4_core" leaves a list of one entry, with no built-in skill in it.
  const std::vector<scan_case> cases = {
      {"no plug-ins: the built-in skill alone", {}, {}, {{"ph4_core", core}}},
      {"one plug-in", {"alpha"}, {},
       {{"ph4_core", core}, {"alpha", {"libqbn_plugin_alpha.so", "1.2.772", "plugin", "install"}}}},
      {"the plug-in directory is scanned after the installation directory", {"alpha"},
       {"alpha_v2"},
       {{"ph4_core", core},
        {"alpha", {"libqbn_plugin_alpha_v2.so", "2.0.0", "plugin", "plugins"}}}},
      {"a plug-in reporting ph4_core replaces the built-in entry", {"core"}, {},
       {{"ph4_core", {"libqbn_plugin_core.so", "9.0.0", "plugin", "install"}}}},
      {"broken libraries are not filed", {"null_create", "no_destroy", "beta"}, {},
       {{"ph4_core", core}, {"beta", {"libqbn_plugin_beta.so", "0.1.0", "plugin", "install"}}}},
  };
  for (const scan_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties both directories, so plug-ins of the previous row cannot be found again.
    make_dirs();
    for (const auto& p : c.install) put(p, "install");
    for (const auto& p : c.plugins) put(p, "plugins");
    rebuild();
    std::map<std::string, filed> got;
    for (const auto& [id, e] : db_.entries) {
      EXPECT_TRUE(e.usable()) << id;
      // Keeps the last path component, "install" or "plugins", since the root differs on each run.
      // The built-in entry has no directory and stays empty.
      const std::string where = e.directory.empty() ? "" : fs::path(e.directory).filename();
      got[id] = {e.file_name, qbn::text_version(e.version), qbn::skill_linking_text(e.linkage),
                 where};
    }
    // Equal sizes together with the lookup of each expected identifier below rule out extra
    // entries as well as absent ones.
    ASSERT_EQ(got.size(), c.expected.size());
    for (const auto& [id, want] : c.expected) {
      ASSERT_TRUE(got.count(id)) << id;
      EXPECT_EQ(got[id].file, want.file) << id;
      EXPECT_EQ(got[id].version, want.version) << id;
      EXPECT_EQ(got[id].linkage, want.linkage) << id;
      EXPECT_EQ(got[id].dir, want.dir) << id;
    }
  }
}

// Both scans read "install", so alpha is loaded and filed twice under one key. Two entries remain:
// alpha and the built-in skill.
TEST_F(SkillScan, SameDirectoryTwiceFilesOnce) {
  put("alpha", "install");
  rebuild("install");
  EXPECT_EQ(db_.entries.size(), 2u);
  EXPECT_TRUE(db_.entries.count("alpha"));
}

TEST_F(SkillScan, FailuresGoToStdoutAndLog) {
  put("null_create", "install");
  put("no_destroy", "install");
  fs::create_directory(root_ / "install" / "libqbn_plugin_subdir");  // no regular file
  fs::copy_file(fs::path(SKILL_PLUGIN_DIR) / "libqbn_plugin_beta.so",
                root_ / "install" / "other_beta.so");  // no prefix: never tried
  const std::string out = rebuild();
  EXPECT_NE(out.find("couldn't create plugin object (bad function _create)\n"),
            std::string::npos);
  EXPECT_NE(out.find("mrv4qbnd_plugin_destroy_fct"), std::string::npos);
  EXPECT_NE(out.find("libqbn_plugin_subdir"), std::string::npos);
  // One line each for null_create, no_destroy and the subdirectory. The copy named other_beta.so
  // lacks the prefix and adds none.
  ASSERT_EQ(log_.lines.size(), 3u);
  bool saw_null = false;
  for (const auto& l : log_.lines) {
    // Finding the prefix at position 0 is a starts-with test. It fits both line forms, "NAME:
    // ERROR" and "NAME skipped: REASON", because they differ only after the file name.
    EXPECT_EQ(l.rfind("3 qbn_plugin libqbn_plugin_", 0), 0u) << l;
    saw_null |= l == "3 qbn_plugin libqbn_plugin_null_create.so: "
                     "couldn't create plugin object (bad function _create)";
  }
  EXPECT_TRUE(saw_null);
  // Only the built-in skill is left, which also shows that other_beta.so was not filed.
  EXPECT_EQ(db_.entries.size(), 1u);
}

// The loader's words name the file, also on a rescan, where the library is still loaded from
// the scan before under another descriptor's name: a lower one, then a higher one (the scans
// hold that many descriptors more).
TEST_F(SkillScan, LoaderLinesNameTheFile) {
  put("no_destroy", "install");
  const std::string error = dir("install") +
                            "/libqbn_plugin_no_destroy.so: undefined symbol: "
                            "mrv4qbnd_plugin_destroy_fct";
  for (int held : {1, 0, 2}) {
    SCOPED_TRACE(held);
    std::vector<int> fds;
    // Each open takes the lowest free descriptor number, so holding 1, 0 and then 2 of them shifts
    // the number under which the scan opens the library.
    for (int i = 0; i < held; ++i) fds.push_back(open("/", O_RDONLY | O_CLOEXEC));
    // The log grows across rebuilds; without clearing it the second round would compare two lines
    // with one.
    log_.lines.clear();
    const std::string out = rebuild();
    for (int fd : fds) close(fd);
    // The whole list is compared, so a message carrying a descriptor path in place of the file's
    // own path fails here. The standard output has the bare error, while the log puts the file
    // name in front.
    EXPECT_EQ(log_.lines,
              std::vector<std::string>{"3 qbn_plugin libqbn_plugin_no_destroy.so: " + error});
    EXPECT_EQ(out, error + "\n");
  }
}

// Without /proc no plug-in can be loaded as it was examined: the line says so, and names the
// file.
TEST_F(SkillScan, WithoutProcTheLineSaysSo) {
  put("alpha", "install");
  // The callback's result comes back as a single text, so the log lines and the number of entries
  // are joined into one string. "entries 1" means that only the built-in skill was filed.
  const without_proc_test::outcome o = without_proc_test::run_without_proc([&] {
    rebuild();
    std::string lines;
    for (const auto& l : log_.lines) lines += l + "\n";
    return lines + "entries " + std::to_string(db_.entries.size());
  });
  // Leaving /proc out is not possible in every environment; there the test is skipped, with the
  // reason, and does not fail.
  if (!o.ran) GTEST_SKIP() << "no mount namespace to leave /proc out of: " << o.text;
  EXPECT_EQ(o.text, "3 qbn_plugin libqbn_plugin_alpha.so: " + dir("install") +
                        "/libqbn_plugin_alpha.so: cannot be loaded, /proc is not mounted "
                        "(plug-ins are loaded through their descriptors there)\nentries 1");
  // Where /proc is there, the same directory loads.
  rebuild();
  EXPECT_TRUE(db_.entries.count("alpha"));
}

// A library whose code throws while the scan asks it (its create function, its texts or its
// identifier) is skipped with a line naming it and what raised; the scan goes on.
TEST_F(SkillScan, ALibraryThatRaisesIsSkipped) {
  // Three libraries raise at different stages and beta is sound, so its entry shows that the scan
  // continued past the others.
  for (const char* p : {"raises_create", "raises_get_identifier", "raises_get_version", "beta"})
    put(p, "install");
  rebuild();
  EXPECT_EQ(db_.entries.size(), 2u);
  EXPECT_TRUE(db_.entries.count("beta"));
  // The wording shows where the exception was caught. The create function and the version are
  // asked inside open, which logs "NAME: ERROR"; the identifier is asked by the scan itself, which
  // logs "NAME skipped: ERROR".
  const std::vector<std::string> want = {
      "3 qbn_plugin libqbn_plugin_raises_create.so: the create function raised: an exception of "
      "a type of its own",
      "3 qbn_plugin libqbn_plugin_raises_get_identifier.so skipped: get_identifier raised: "
      "get_identifier broke",
      "3 qbn_plugin libqbn_plugin_raises_get_version.so: the skill object raised: get_version "
      "broke"};
  // Directory order is not defined, so each line is searched for and not expected at a position.
  // The count after the loop excludes further lines.
  for (const std::string& line : want)
    EXPECT_NE(std::find(log_.lines.begin(), log_.lines.end(), line), log_.lines.end()) << line;
  EXPECT_EQ(log_.lines.size(), want.size());
}

// Plug-ins others may replace are skipped with one line naming them and why; the rest load.
TEST_F(SkillScan, UntrustedPluginsAreSkipped) {
  put("alpha", "install");
  put("beta", "install");
  put("alpha_v2", "plugins");
  // Mode 0757 gives write permission to others but not to the group, so this file is refused for
  // the others bit alone.
  ASSERT_EQ(chmod((root_ / "install" / "libqbn_plugin_beta.so").c_str(), 0757), 0);
  // The whole directory is refused, so alpha_v2 is never examined and produces no line of its own.
  ASSERT_EQ(chmod((root_ / "plugins").c_str(), 0777), 0);
  const std::string out = rebuild();
  EXPECT_EQ(db_.entries.count("beta"), 0u);
  ASSERT_EQ(db_.entries.count("alpha"), 1u);
  // Had alpha_v2 been loaded, it would have replaced this entry under the same identifier.
  EXPECT_EQ(db_.entries.at("alpha").file_name, "libqbn_plugin_alpha.so");
  const std::vector<std::string> expected = {
      std::to_string(LOG_ERR) + " qbn_plugin libqbn_plugin_beta.so skipped: writable by others",
      std::to_string(LOG_ERR) + " qbn_plugin directory " + dir("plugins") +
          " skipped: writable by others"};
  // The order can be compared here: "install" is scanned first and has a single refused file, and
  // "plugins" adds the single line for the directory.
  EXPECT_EQ(log_.lines, expected);
  EXPECT_NE(out.find("libqbn_plugin_beta.so skipped"), std::string::npos) << out;
}

// Only regular files (reached through links or not) that neither the group nor others may
// write are loaded; a FIFO named like a plug-in is skipped without blocking the scan.
TEST_F(SkillScan, OnlyTrustedRegularFilesAreLoaded) {
  const fs::path install = root_ / "install";
  // Copies alpha under a chosen name with an exact mode; chmod is not affected by the umask, so
  // 0664 really is group-writable.
  const auto alpha_as = [&](const std::string& file, mode_t mode) {
    fs::copy_file(fs::path(SKILL_PLUGIN_DIR) / "libqbn_plugin_alpha.so", install / file);
    ASSERT_EQ(chmod((install / file).c_str(), mode), 0);
  };
  struct scan_row {
    const char* what;
    std::function<void()> make;
    bool loaded;         // alpha is filed
    std::string skipped;  // the log line of the skip, or empty
  };
  const std::string skip = std::to_string(LOG_ERR) + " qbn_plugin ";
  const scan_row rows[] = {
      {"a plug-in of mode 644", [&] { alpha_as("libqbn_plugin_alpha.so", 0644); }, true, ""},
      {"a plug-in of mode 755", [&] { alpha_as("libqbn_plugin_alpha.so", 0755); }, true, ""},
      {"a link to a plug-in",
       [&] {
         // "alpha.so" lacks the prefix and is passed over, so the link is the only candidate and
         // alpha can be filed only through it.
         alpha_as("alpha.so", 0644);
         fs::create_symlink(install / "alpha.so", install / "libqbn_plugin_link.so");
       },
       true, ""},
      {"a group-writable plug-in (664)", [&] { alpha_as("libqbn_plugin_alpha.so", 0664); },
       false, skip + "libqbn_plugin_alpha.so skipped: writable by its group"},
      {"a link to a group-writable plug-in",
       [&] {
         // The permissions that count are those of the link's target, while the reported name is
         // that of the link, the name found in the directory.
         alpha_as("alpha.so", 0664);
         fs::create_symlink(install / "alpha.so", install / "libqbn_plugin_link.so");
       },
       false, skip + "libqbn_plugin_link.so skipped: writable by its group"},
      {"a group-writable directory",
       [&] {
         // The file itself has an acceptable mode, so the refusal comes from the directory alone
         // and the line names no file.
         alpha_as("libqbn_plugin_alpha.so", 0644);
         ASSERT_EQ(chmod(install.c_str(), 0775), 0);
       },
       false, skip + "directory " + install.string() + " skipped: writable by its group"},
      {"a FIFO named like a plug-in",
       [&] { ASSERT_EQ(mkfifo((install / "libqbn_plugin_fifo.so").c_str(), 0644), 0); }, false,
       skip + "libqbn_plugin_fifo.so skipped: not a regular file"},
      {"a link to a FIFO",
       [&] {
         // The FIFO's own name lacks the prefix, so it is reached only by following the link.
         ASSERT_EQ(mkfifo((install / "fifo").c_str(), 0644), 0);
         fs::create_symlink(install / "fifo", install / "libqbn_plugin_fifo.so");
       },
       false, skip + "libqbn_plugin_fifo.so skipped: not a regular file"},
  };
  for (const scan_row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row starts from a new directory of mode 0755, which also undoes the 0775 set by the
    // directory row.
    fs::remove_all(install);
    fs::create_directory(install);
    ASSERT_EQ(chmod(install.c_str(), 0755), 0);
    log_.lines.clear();
    r.make();
    // The scan runs in its own thread so that a blocking open shows up as a timeout of 20 seconds
    // and does not hang the whole test.
    auto scan = std::async(std::launch::async, [&] {
      db_.reset_to_builtin();
      db_.scan(qbn::skill_file_prefix, install.string());
    });
    if (scan.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // The scan waits for a writer of the FIFO: one that comes and goes ends its read.
      const int w = open((install / "libqbn_plugin_fifo.so").c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) close(w);
      // The thread uses db_ and log_, so it must finish before the next row changes them.
      scan.wait();
      ADD_FAILURE() << "the scan blocked";
      continue;
    }
    // A refused row must leave alpha out of the list, and a loaded row must also leave the log
    // empty.
    EXPECT_EQ(db_.entries.count("alpha"), r.loaded ? 1u : 0u);
    EXPECT_EQ(log_.lines,
              r.skipped.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.skipped});
  }
}

// The scan loads the file it examined: a group-writable skill put in its place between the
// examination and the load, as a writer racing the scan would, never runs. A later load of the
// entry (a probe) examines the file again and refuses the one now there.
TEST_F(SkillScan, TheExaminedFileIsTheOneLoaded) {
  // Static, so that the hook below can use both without capturing anything.
  static std::string swap_in;
  static bool swapped;
  put("alpha", "install");
  swap_in = (root_ / "beta.so").string();
  fs::copy_file(fs::path(SKILL_PLUGIN_DIR) / "libqbn_plugin_beta.so", swap_in);
  // Group-writable, so an examination of this file would refuse it. It lies outside the scanned
  // directory until the swap.
  ASSERT_EQ(chmod(swap_in.c_str(), 0775), 0);
  swapped = false;
  kiv::plugin_examined_hook = [](const std::string& path) {
    // The rename puts beta at alpha's path in one step and happens only once. The flag turns true
    // only if the rename succeeded, which the test asserts before it trusts the results.
    if (!swapped) swapped = rename(swap_in.c_str(), path.c_str()) == 0;
  };
  rebuild();
  // The hook is global, so it is removed before the probe below and before other tests load
  // plug-ins.
  kiv::plugin_examined_hook = nullptr;
  ASSERT_TRUE(swapped);
  EXPECT_EQ(db_.entries.count("beta"), 0u);
  ASSERT_EQ(db_.entries.count("alpha"), 1u);
  // This is alpha's version, 1.2.772: the bytes 01 and 02 are major and minor, and 0x0304 is 3 *
  // 256 + 4 = 772. The entry therefore describes the examined file although beta now lies at its
  // path.
  EXPECT_EQ(db_.entries.at("alpha").version, 0x01020304u);

  testing::internal::CaptureStdout();
  // The probe opens the path again and meets the group-writable file. It passes no log, so the
  // refusal is looked for in the standard output.
  EXPECT_EQ(db_.probe("alpha"), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "qbn_plugin libqbn_plugin_alpha.so skipped: writable by its group"),
            std::string::npos);
}

TEST_F(SkillScan, MissingDirectoryIsSilent) {
  testing::internal::CaptureStdout();
  db_.reset_to_builtin();
  db_.scan(qbn::skill_file_prefix, dir("does_not_exist"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(log_.lines.empty());
  // The built-in skill comes from the reset and does not depend on the directory.
  EXPECT_EQ(db_.entries.size(), 1u);
}

TEST_F(SkillScan, ProbeCreatesAWorkingObject) {
  put("alpha", "install");
  rebuild();
  testing::internal::CaptureStdout();
  // The built-in entry exists but has no library, so its reload fails and prints an error; an
  // unknown identifier returns before any load. The output is captured only to keep it out of the
  // test's own.
  EXPECT_EQ(db_.probe("ph4_core"), nullptr);
  EXPECT_EQ(db_.probe("missing"), nullptr);
  testing::internal::GetCapturedStdout();

  qbn::plugin_base* p = db_.probe("alpha");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->get_identifier(), "alpha");
  std::string msg, out;
  double value = 0;
  EXPECT_TRUE(p->init(nullptr, "request", nullptr, msg));
  // This plug-in returns its input as the output and the job number as the value, so both results
  // can be traced to the arguments.
  p->exec_job(0, 17, "input", out, value);
  EXPECT_EQ(out, "input");
  EXPECT_EQ(value, 17);
  EXPECT_FALSE(p->is_cancelled());
  p->cancel();
  EXPECT_TRUE(p->is_cancelled());
  // The probe refreshed the functions of the filed entry, so the object goes back to the library
  // that created it.
  db_.entries.at("alpha").destroy(p);
}

TEST_F(SkillScan, InfoListCarriesWhatAListCanCarry) {
  put("alpha", "install");
  rebuild();
  // Indexing creates the entry with linkage 0, which would count as a plug-in, so the value has to
  // be set explicitly.
  db_.entries["odd"].linkage = 7;  // no linkage a list knows: left out
  db_.entries["odd"].directory = "x";
  qbn::skill_info_list list;
  qbn::fill_skill_info_list(list, db_);
  // Three entries are in the map, but "odd" is dropped. The records follow the map's key order, so
  // alpha comes before ph4_core.
  ASSERT_EQ(list.records.size(), 2u);
  EXPECT_EQ(field<p::skill_name>(list.records[0]), "alpha");
  EXPECT_EQ(field<p::skill_linking>(list.records[0]), 0);
  EXPECT_EQ(field<p::skill_path>(list.records[0]), dir("install"));
  EXPECT_EQ(field<p::skill_filename>(list.records[0]), "libqbn_plugin_alpha.so");
  EXPECT_EQ(field<p::skill_name>(list.records[1]), "ph4_core");
  EXPECT_EQ(field<p::skill_linking>(list.records[1]), 2);
  EXPECT_EQ(field<p::skill_path>(list.records[1]), "-");
  EXPECT_EQ(field<p::skill_filename>(list.records[1]), "-");
}

// The built-in skill counts as usable although it has no functions, so usable() alone does not
// promise that create returns an object.
TEST(SkillEntry, BuiltinCreatesNothing) {
  qbn::plugin_database<qbn::plugin_base> db;
  db.reset_to_builtin();
  const auto& core = db.entries.at("ph4_core");
  EXPECT_EQ(core.create(), nullptr);
  core.destroy(reinterpret_cast<qbn::plugin_base*>(0x10));  // no destroy function: no call
  EXPECT_TRUE(core.usable());
}

TEST_F(SkillScan, XmlEscapesOnlyTheComment) {
  put("alpha", "install");
  rebuild();
  std::ostringstream os;
  db_.entries.at("alpha").out_xml(os, "alpha");
  // The comment "a<b & c>d" is escaped, while the "<" in the mnemonic "A<" stays as it is; readers
  // of this format get exactly these bytes.
  EXPECT_EQ(os.str(),
            "<plugin>\n"
            "\t<identifier>alpha</identifier>\n"
            "\t<directory>" + dir("install") + "</directory>\n"
            "\t<filename>libqbn_plugin_alpha.so</filename>\n"
            "\t<linkage>plugin</linkage>\n"
            "\t<version>1.2.772</version>\n"
            "\t<mnemonic>A<</mnemonic>\n"
            "\t<comment>a&lt;b &amp; c&gt;d</comment>\n"
            "</plugin>\n");
}

TEST(SkillTable, BuiltinRow) {
  qbn::plugin_database<qbn::plugin_base> db;
  db.reset_to_builtin();
  std::ostringstream os;
  db.out_tab(os);
  // The columns are 10, 9, 5, 6, 9 and 6 wide, which with five inner separators makes 50. The
  // caption has 34 characters and is centred with 8 spaces on each side. Directory and file are
  // blank because the built-in entry has neither.
  EXPECT_EQ(os.str(),
            "+--------------------------------------------------+\n"
            "|        plugin_database<\"mrv4qbnd_plugin\">        |\n"
            "+----------+---------+-----+------+---------+------+\n"
            "| name     | version | dir | file | linkage | good |\n"
            "+----------+---------+-----+------+---------+------+\n"
            "| ph4_core | 1.15.0  |     |      | builtin | true |\n"
            "+----------+---------+-----+------+---------+------+\n"
            "+--------------------------------------------------+");
}

TEST(SkillTexts, VersionAndLinkage) {
  EXPECT_EQ(qbn::text_version((1u << 24) | (2u << 16) | 772u), "1.2.772");
  // All bits set gives the largest value of each field: 8 bits for major and minor, 16 bits for
  // patch.
  EXPECT_EQ(qbn::text_version(0xffffffffu), "255.255.65535");
  EXPECT_STREQ(qbn::skill_linking_text(0), "plugin");
  EXPECT_STREQ(qbn::skill_linking_text(1), "static");
  EXPECT_STREQ(qbn::skill_linking_text(2), "builtin");
  // 3 and -1 lie just outside the known range 0 to 2 on either side; both give a text and not a
  // null pointer.
  EXPECT_STREQ(qbn::skill_linking_text(3), "error");
  EXPECT_STREQ(qbn::skill_linking_text(-1), "error");
}

}  // namespace
