/*
 * Exercises a registry of lens distortion models by copying real shared libraries from
 * LENS_PLUGIN_DIR into a temporary tree and scanning them there. The registry is static state of
 * `database`, so the fixture empties and refills it before a test and empties it again afterwards.
 * A typical test puts plug-ins in place, captures a stream, scans, fetches the captured text, and
 * then checks that text together with the names or entries left in the registry. Many messages are
 * compared to the letter, so a change of wording in the scan has to be matched here.
 */
#include "lens/ldp_database.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lens/tests/fake_model.h"
#include "util/kiv_plugin_trust.h"
#include "util/tests/without_proc.h"

namespace fs = std::filesystem;
using ph::ldp::database;

namespace ldp_database_test {

// Kept in byte order, because tests compare it unsorted with the registry's own order. A space
// sorts before '4' and before ',', so "MIR Classic" precedes "MIR4", and "Anamorphic - Standard"
// precedes "Anamorphic, Degree 6".
const std::vector<std::string> builtin_names = {
    "MIR Classic LD Model", "MIR4 Anamorphic - Standard, Degree 4", "MIR4 Anamorphic, Degree 6",
    "MIR4 Radial - Fisheye, Degree 8", "MIR4 Radial - Standard, Degree 4"};

// Names come out in the registry's iteration order, so comparing the result with a sorted list
// checks order as well as content.
std::vector<std::string> registered() {
  std::vector<std::string> names;
  for (const auto& [name, e] : database::models) names.push_back(name);
  return names;
}

// A registry with the built-in models and a fresh temporary root for plug-in directories.
class LdpDatabase : public testing::Test {
 protected:
  void SetUp() override {
    // The registry outlives the fixture object, so whatever ran earlier in this process is dropped
    // before the built-ins go in.
    database::clear();
    database::register_builtins();
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/lens_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    database::clear();
    // Environment variables belong to the whole process. Removing them here also covers tests that
    // set one and leave early through a failed ASSERT.
    unsetenv("LD_PLUGINS_MIR4_TEST");
    unsetenv("DEBUG_PH4_MIR_KIV");
    fs::remove_all(root_);
  }

  // Copies test plug-in `plugin` into directory `dir` under the root as `file`.
  std::string put(const std::string& plugin, const std::string& dir, std::string file = "") {
    // Without a file name the library keeps its usual one: "good" becomes "ldp_good.so".
    if (file.empty()) file = "ldp_" + plugin + ".so";
    // An existing directory is accepted, so several calls can fill the same one, as the "twins"
    // test does.
    fs::create_directories(root_ / dir);
    // Throws if the target already exists, so a test can put a given file name into a directory
    // only once.
    fs::copy_file(fs::path(LENS_PLUGIN_DIR) / ("ldp_" + plugin + ".so"), root_ / dir / file);
    // The scan skips what the group may write: modes fixed, whatever the umask.
    fs::permissions(root_ / dir, fs::perms(0755));
    fs::permissions(root_ / dir / file, fs::perms(0755));
    // The path has no trailing slash; callers append "/" and the file name to build the messages
    // they expect.
    return (root_ / dir).string();
  }
  std::string dir(const std::string& d) const { return (root_ / d).string(); }

  fs::path root_;
};

TEST_F(LdpDatabase, BuiltinsInNameOrder) {
  EXPECT_EQ(registered(), builtin_names);
  std::vector<mrv4_ld_plugin*> prototypes;
  for (const auto& [name, e] : database::models) {
    EXPECT_EQ(e.lib, nullptr);
    EXPECT_TRUE(e.is_static);
    EXPECT_TRUE(e.path.empty());
    EXPECT_TRUE(e.filename.empty());
    ASSERT_NE(e.prototype, nullptr);
    char reported[mrv4_ldp_name_size];
    e.prototype->getModelName(reported);
    EXPECT_EQ(name, reported);
    // Remembered in iteration order, so that the loop after the second registration can pair old
    // and new pointers by position.
    prototypes.push_back(e.prototype);
  }
  database::register_builtins();  // the second call registers nothing
  std::size_t k = 0;
  for (const auto& [name, e] : database::models) EXPECT_EQ(e.prototype, prototypes[k++]);
}

TEST_F(LdpDatabase, CreateAndDestroyInstances) {
  for (const std::string& name : builtin_names) {
    mrv4_ld_plugin* m = database::create_instance(name);
    ASSERT_NE(m, nullptr) << name;
    // A working object must be distinct from the prototype, which the registry keeps for itself
    // and destroys in `clear`.
    EXPECT_NE(m, database::models[name].prototype);
    char reported[mrv4_ldp_name_size];
    m->getModelName(reported);
    EXPECT_EQ(name, reported);
    database::destroy_instance(m);  // the sanitizer sees a wrong or missing destroy
  }
  testing::internal::CaptureStderr();
  // This is only the beginning of a registered name, "MIR Classic LD Model", so the lookup has to
  // match whole names.
  EXPECT_EQ(database::create_instance("MIR Classic"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ph::ldp::database::create_instance: could not create lens distortion model "
            "instance for model 'MIR Classic'\n");

  fake_model stray("not registered");
  testing::internal::CaptureStderr();
  database::destroy_instance(&stray);  // left alone: it lives on the stack
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ph::ldp::database::destroy_instance: could not find destructor.\n");
  // Null is accepted. No output is captured here, so the check is merely that the call returns.
  database::destroy_instance(nullptr);
}

// One row of the scan table. An empty plug-in name stands for a plain text file instead of a
// library, and an empty file name selects the default of `put`. Messages are searched for as
// substrings, while an empty list demands a silent error stream.
struct scan_case {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // plug-in, file name
  std::vector<std::string> added;                          // model names beyond the built-ins
  std::vector<std::string> messages;                       // expected on the error stream
};

// Rows that pair a raising library with "good" show that one failure does not end the scan.
// Whichever of the two the directory yields first, "good" must be registered in the end.
TEST_F(LdpDatabase, ScanDirectory) {
  const std::string good = "Test <Plugin> & Model";
  // Expected texts ending in "(" stop where the loader's own words would begin, so those words are
  // not pinned down here.
  const std::vector<scan_case> cases = {
      {"one good plug-in", {{"good", ""}}, {good}, {}},
      {"a file named exactly .so is tried", {{"good", ".so"}}, {good}, {}},
      {"other endings and short names are not", {{"good", "x.so.1"}, {"good", "x.dylib"},
                                                 {"good", "so"}}, {}, {}},
      {"a built-in name is rejected",
       {{"builtin_name", ""}},
       {},
       {"ph::ldp - LD Plugin ldp_builtin_name.so: error, plugin MIR Classic LD Model already "
        "found!"}},
      {"a missing destroy function",
       {{"no_destroy", ""}},
       {},
       {"ph::ldp - LD Plugin ldp_no_destroy.so: error, find destroy function ("}},
      {"a create function without an object",
       {{"null_create", ""}},
       {},
       {"ph::ldp - LD Plugin ldp_null_create.so: error, create function returned no object!"}},
      {"a create function that raises",
       {{"raises_create", ""}, {"good", ""}},
       {good},
       {"ph::ldp - LD Plugin ldp_raises_create.so: skipped, the create function raised: an "
        "exception of a type of its own.\n"}},
      {"a model name that raises",
       {{"raises_getModelName", ""}, {"good", ""}},
       {good},
       {"ph::ldp - LD Plugin ldp_raises_getModelName.so: skipped, getModelName raised: "
        "getModelName broke.\n"}},
      {"a file that is not a library",
       {{"", "junk.so"}},
       {},
       {"ph::ldp - LD Plugin junk.so: error, can't load plugin ("}},
  };
  int k = 0;
  for (const scan_case& c : cases) {
    SCOPED_TRACE(c.what);
    database::clear();
    database::register_builtins();
    // Rows get directories of their own, case0, case1 and so on, so a scan cannot pick up
    // libraries left by an earlier row.
    const std::string d = dir("case" + std::to_string(k++));
    // Needed for the junk row, which does not call `put`; for the others `put` finds the directory
    // already there.
    fs::create_directories(d);
    fs::permissions(d, fs::perms(0755));
    for (const auto& [plugin, file] : c.files) {
      if (plugin.empty()) {
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the scan opens it.
        std::ofstream(d + "/" + file) << "not a library\n";
        // Neither group nor others may write the file, so it passes the mode check and the failure
        // comes from loading it.
        fs::permissions(d + "/" + file, fs::perms(0644));
      } else {
        // `put` wants a directory relative to the root, hence only the last component of `d`.
        put(plugin, fs::path(d).filename().string(), file);
      }
    }
    testing::internal::CaptureStderr();
    // The result speaks for the directory and not for its libraries: it is true even where every
    // file in it is rejected.
    EXPECT_TRUE(database::scan_directory(d));
    const std::string err = testing::internal::GetCapturedStderr();
    for (const std::string& m : c.messages) EXPECT_NE(err.find(m), std::string::npos) << err;
    // The loader's words name the file, not the descriptor it was loaded through.
    EXPECT_EQ(err.find("/proc/self/fd"), std::string::npos) << err;
    if (c.messages.empty()) {
      EXPECT_EQ(err, "");
    }
    std::vector<std::string> expected = builtin_names;
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    // The added names have to be sorted in among the built-ins, because `registered` reports them
    // in name order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(registered(), expected);
    // The built-in entry a plug-in tried to take stays built in.
    EXPECT_TRUE(database::models["MIR Classic LD Model"].is_static);
  }
}

// The loader's words name the file, also where the library is still loaded from a scan before
// (the node's skill scan loads a skill library of the shared plug-in directory first) under
// another descriptor's name: a lower one, then a higher one (the scans hold that many
// descriptors more). Without /proc the line says that it is not mounted.
TEST_F(LdpDatabase, LoaderLinesNameTheFile) {
  const std::string d = put("no_destroy", "loaded");
  const std::string file = d + "/ldp_no_destroy.so";
  const std::string tag = "ph::ldp - LD Plugin ldp_no_destroy.so: error, ";
  // `open` returns the lowest free number, so descriptors held here push those of the scan
  // upwards. With one held they sit one higher than with none; the next round lowers them again,
  // and the last raises them by two.
  for (int held : {1, 0, 2}) {
    SCOPED_TRACE(held);
    std::vector<int> fds;
    for (int i = 0; i < held; ++i) fds.push_back(open("/", O_RDONLY | O_CLOEXEC));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(database::scan_directory(d));
    // Closed before the next round, which would otherwise start from a higher number than
    // intended.
    for (int fd : fds) close(fd);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              tag + "find destroy function (" + file + ": undefined symbol: " +
                  MRV4LDP_DESTROY_SYMBOL + ")!\n");
  }
  const std::string good = put("good", "unmounted");
  // The callable returns the captured line followed by the registry's size as one string, so a
  // single comparison covers both. The number has to be 5, the built-ins alone.
  const without_proc_test::outcome o = without_proc_test::run_without_proc([&] {
    testing::internal::CaptureStderr();
    database::scan_directory(good);
    return testing::internal::GetCapturedStderr() + std::to_string(registered().size());
  });
  // Where the run was not possible, `text` carries the reason. The loader checks above have
  // already been made by then.
  if (!o.ran) GTEST_SKIP() << "no mount namespace to leave /proc out of: " << o.text;
  EXPECT_EQ(o.text, "ph::ldp - LD Plugin ldp_good.so: error, can't load plugin (" + good +
                        "/ldp_good.so: cannot be loaded, /proc is not mounted (plug-ins are "
                        "loaded through their descriptors there))!\n" +
                        std::to_string(builtin_names.size()));
}

TEST_F(LdpDatabase, PluginEntryKeepsThePathAsGiven) {
  const std::string d = put("good", "plugins");
  // The same directory with and without a trailing slash: the entry has to hold the exact string
  // passed in, not a normalised form.
  for (const std::string& given : {d, d + "/"}) {
    SCOPED_TRACE(given);
    database::clear();
    database::register_builtins();
    ASSERT_TRUE(database::scan_directory(given));
    // `at` throws for a missing name, where `[]` would quietly add an empty entry. The reference
    // is good until the next round clears the registry.
    const ph::ldp::ldm_entry& e = database::models.at("Test <Plugin> & Model");
    EXPECT_EQ(e.path, given);
    EXPECT_EQ(e.filename, "ldp_good.so");
    EXPECT_FALSE(e.is_static);
    EXPECT_NE(e.lib, nullptr);
    // Working objects come from the library and go back to it.
    mrv4_ld_plugin* m = database::create_instance("Test <Plugin> & Model");
    ASSERT_NE(m, nullptr);
    m->setParameterValue("scale", 2.0);
    double x, y;
    // An x of 1.0 differs from the 0.75 put in, so the library's code really ran. All these values
    // are exact in binary, which permits EXPECT_EQ on doubles.
    ASSERT_TRUE(m->undistort(0.75, 0.5, x, y));
    EXPECT_EQ(x, 1.0);
    database::destroy_instance(m);
  }
}

TEST_F(LdpDatabase, TwoLibrariesWithOneModel) {
  const std::string d = put("good", "twins");
  put("good_twin", "twins");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(database::scan_directory(d));
  const std::string err = testing::internal::GetCapturedStderr();
  // Directory order is not fixed, so either file may come first. The registry tells which one won,
  // and the message must name the other.
  const std::string& winner = database::models.at("Test <Plugin> & Model").filename;
  const std::string loser = winner == "ldp_good.so" ? "ldp_good_twin.so" : "ldp_good.so";
  EXPECT_EQ(err, "ph::ldp - LD Plugin " + loser +
                     ": error, plugin Test <Plugin> & Model already found!\n");
}

TEST_F(LdpDatabase, MissingDirectory) {
  testing::internal::CaptureStderr();
  // A directory that cannot be opened gives false, unlike one whose libraries are rejected.
  EXPECT_FALSE(database::scan_directory(dir("absent")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ph::ldp - LD Plugin: couldn't open plugin directory '" + dir("absent") + "'.\n");
}

TEST_F(LdpDatabase, AddedLineUnderTheDebugSwitch) {
  const std::string d = put("good", "plugins");
  setenv("DEBUG_PH4_MIR_KIV", "", 1);
  // This line goes to standard output, whereas the complaints of a scan go to standard error.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(database::scan_directory(d));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ph::ldp - LD Plugin 'ldp_good.so': added lens distortion model 'Test <Plugin> & "
            "Model', version: 1.0.8\n");
}

TEST_F(LdpDatabase, ScanEnvironmentList) {
  const std::string a = put("good", "a");
  const std::string b = put("other", "b");
  const std::string header = "ph::ldp::database: environment variable 'LD_PLUGINS_MIR4_TEST'\n";
  const std::string scan = "ph::ldp::database: scanning for plugins: ";
  // `value` is a colon-separated list of directories, and `out` is the complete standard output
  // expected from scanning it.
  struct env_case {
    const char* what;
    std::string value;
    bool result;
    std::string out;
    std::vector<std::string> added;
  };
  // In the first row ":a::b:" holds two directories among empty items and gives the header, two
  // scan lines and "done.". In the second the absent directory comes first, so `a` is not reached
  // and "done." is not printed.
  const std::vector<env_case> cases = {
      {"empty items are skipped", ":" + a + "::" + b + ":", true,
       header + scan + a + "\n" + scan + b + "\n" + scan + "done.\n",
       {"AAA Test Model", "Test <Plugin> & Model"}},
      {"a missing directory stops the scan", dir("absent") + ":" + a, false,
       header + scan + dir("absent") + "\n", {}},
  };
  for (const env_case& c : cases) {
    SCOPED_TRACE(c.what);
    database::clear();
    database::register_builtins();
    setenv("LD_PLUGINS_MIR4_TEST", c.value.c_str(), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(database::scan_env("LD_PLUGINS_MIR4_TEST"), c.result);
    // Captured only to keep the test log quiet; the text is dropped.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    std::vector<std::string> expected = builtin_names;
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(registered(), expected);
  }
  unsetenv("LD_PLUGINS_MIR4_TEST");
  testing::internal::CaptureStdout();
  // An unset variable and a null name both count as success and print nothing, not even the header
  // line.
  EXPECT_TRUE(database::scan_env("LD_PLUGINS_MIR4_TEST"));
  EXPECT_TRUE(database::scan_env(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(LdpDatabase, ClearDestroysPrototypes) {
  ASSERT_TRUE(database::scan_directory(put("good", "plugins")));
  database::clear();  // the sanitizer sees a prototype that is not destroyed
  EXPECT_TRUE(database::models.empty());
  // A repeated registration adds nothing while the entries exist, but after `clear` the same call
  // has to bring them back.
  database::register_builtins();
  EXPECT_EQ(registered(), builtin_names);
}

// Plug-ins others may replace are skipped with one line naming them; the rest is loaded.
TEST_F(LdpDatabase, UntrustedPluginsAreSkipped) {
  const std::string d = put("good", "open_file");
  put("other", "open_file");
  // 0757 takes write permission from the group and gives it to others, so only the check for
  // others can apply.
  ASSERT_EQ(chmod((d + "/ldp_good.so").c_str(), 0757), 0);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(database::scan_directory(d));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ph::ldp - LD Plugin ldp_good.so: skipped, '" + d +
                     "/ldp_good.so' is writable by others."),
            std::string::npos)
      << err;
  EXPECT_EQ(database::models.count("Test <Plugin> & Model"), 0u);
  EXPECT_EQ(database::models.count("AAA Test Model"), 1u);

  // Writable by the group, or no regular file (a FIFO would block the loader): skipped too.
  const std::string shared = put("good", "shared_file");
  // 0664 leaves the group as the only extra writer. The FIFO gets harmless mode bits, so its file
  // type alone can be the reason for skipping it.
  ASSERT_EQ(chmod((shared + "/ldp_good.so").c_str(), 0664), 0);
  ASSERT_EQ(mkfifo((shared + "/ldp_fifo.so").c_str(), 0644), 0);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(database::scan_directory(shared));
  err = testing::internal::GetCapturedStderr();
  for (const std::string& line :
       {"ph::ldp - LD Plugin ldp_good.so: skipped, '" + shared +
            "/ldp_good.so' is writable by its group.",
        "ph::ldp - LD Plugin ldp_fifo.so: skipped, '" + shared +
            "/ldp_fifo.so' is not a regular file."})
    EXPECT_NE(err.find(line), std::string::npos) << err;
  // The registry is not cleared between these steps, so the count must stay 0 through each of
  // them.
  EXPECT_EQ(database::models.count("Test <Plugin> & Model"), 0u);

  // The library inside keeps mode 0755, so the directory's own mode is what keeps it from loading.
  const std::string open_dir = put("good", "open_dir");
  ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(database::scan_directory(open_dir));
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("skipped plugin directory '" + open_dir + "', it is writable by others."),
            std::string::npos)
      << err;
  EXPECT_EQ(database::models.count("Test <Plugin> & Model"), 0u);

  // A skipped directory of the list does not end the scan of the others.
  const std::string next = put("good", "next");
  setenv("LD_PLUGINS_MIR4_TEST", (open_dir + ":" + next).c_str(), 1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A skipped directory gives true from `scan_directory`, as seen above, while one that cannot be
  // opened ends the list with false. The model counted below can therefore only come from `next`.
  EXPECT_TRUE(database::scan_env("LD_PLUGINS_MIR4_TEST"));
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(database::models.count("Test <Plugin> & Model"), 1u);
}

// The scan loads the file it examined: a group-writable library of another model put in its
// place between the examination and the load, as a writer racing the scan would, never runs.
TEST_F(LdpDatabase, TheExaminedFileIsTheOneLoaded) {
  // Static, so that the hook's lambda can use both variables without capturing them.
  static std::string swap_in;
  static bool swapped;
  const std::string d = put("good", "raced");
  // Placed beside the scanned directory and not in it: the scan does not see it, and `rename`
  // stays within one file system.
  swap_in = (root_ / "other.so").string();
  fs::copy_file(fs::path(LENS_PLUGIN_DIR) / "ldp_other.so", swap_in);
  // Group-writable, so an examination would reject this file. "AAA Test Model" could only appear
  // if the path were opened again after the check.
  ASSERT_EQ(chmod(swap_in.c_str(), 0775), 0);
  // Statics keep their value when the test is repeated in one process, so the flag is reset by
  // hand.
  swapped = false;
  kiv::plugin_examined_hook = [](const std::string& path) {
    // The rename gives the path to another file, while a descriptor already open still refers to
    // the old one. After one success the source is gone, so later calls do nothing.
    if (!swapped) swapped = rename(swap_in.c_str(), path.c_str()) == 0;
  };
  testing::internal::CaptureStderr();
  EXPECT_TRUE(database::scan_directory(d));
  const std::string err = testing::internal::GetCapturedStderr();
  // The hook is global; it is removed before the assertions so that a failing one cannot leave it
  // set for other tests.
  kiv::plugin_examined_hook = nullptr;
  // Without this the test would also pass if the hook had not been called and no swap had taken
  // place.
  ASSERT_TRUE(swapped);
  EXPECT_EQ(database::models.count("Test <Plugin> & Model"), 1u) << err;
  EXPECT_EQ(database::models.count("AAA Test Model"), 0u) << err;
}

}  // namespace
