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
      {"group writable", 0770, ""},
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

}  // namespace
