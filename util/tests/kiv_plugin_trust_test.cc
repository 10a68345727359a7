#include "util/kiv_plugin_trust.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace kiv_plugin_trust_test {

struct trust_case {
  const char* what;
  mode_t mode;
  std::string reason;  // empty: may be loaded
};

// Files and directories of the test's own user, by mode. Ownership by another user cannot be
// made without privileges; the scans' tests cover the rule through this function.
TEST(PluginTrust, ByMode) {
  char tmpl[] = "/tmp/trust_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  const trust_case cases[] = {
      {"owner only", 0700, ""},
      {"group writable", 0770, "writable by its group"},
      {"group writable, not by its owner", 0570, "writable by its group"},
      {"readable by all", 0755, ""},
      {"writable by others", 0757, "writable by others"},
      {"sticky and writable by all", 01777, "writable by others"},
  };
  int k = 0;
  for (const trust_case& c : cases) {
    for (bool directory : {false, true}) {
      const fs::path p = root / ("p" + std::to_string(k++));
      if (directory)
        fs::create_directory(p);
      else
        std::ofstream(p) << "x";
      ASSERT_EQ(chmod(p.c_str(), c.mode), 0);
      EXPECT_EQ(kiv::plugin_untrusted_reason(p.string()), c.reason)
          << c.what << (directory ? " (directory)" : " (file)");
    }
  }
  EXPECT_EQ(kiv::plugin_untrusted_reason((root / "absent").string()).rfind("cannot be examined", 0),
            0u);
  fs::remove_all(root);
}

// A plug-in file must be a regular file, reached through links or not; a FIFO is judged
// without blocking, and the mode rule holds for the file a link leads to.
TEST(PluginTrust, FileKinds) {
  char tmpl[] = "/tmp/trust_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  std::ofstream(root / "file") << "x";
  ASSERT_EQ(chmod((root / "file").c_str(), 0644), 0);
  std::ofstream(root / "shared") << "x";
  ASSERT_EQ(chmod((root / "shared").c_str(), 0664), 0);
  ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0644), 0);
  fs::create_directory(root / "dir");
  ASSERT_EQ(chmod((root / "dir").c_str(), 0755), 0);
  fs::create_symlink(root / "file", root / "to_file");
  fs::create_symlink(root / "shared", root / "to_shared");
  fs::create_symlink(root / "fifo", root / "to_fifo");
  const struct {
    const char* name;
    std::string reason;
  } cases[] = {
      {"file", ""},
      {"to_file", ""},
      {"shared", "writable by its group"},
      {"to_shared", "writable by its group"},
      {"fifo", "not a regular file"},
      {"to_fifo", "not a regular file"},
      {"dir", "not a regular file"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kiv::plugin_file_untrusted_reason((root / c.name).string()), c.reason) << c.name;
  EXPECT_EQ(kiv::plugin_file_untrusted_reason((root / "absent").string())
                .rfind("cannot be examined", 0),
            0u);
  fs::remove_all(root);
}

}  // namespace
