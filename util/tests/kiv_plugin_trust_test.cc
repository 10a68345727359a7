#include "util/kiv_plugin_trust.h"
#include "util/tests/without_proc.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>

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

// The name a test library loaded as `handle` answers, or why it answers none.
std::string name_of(void* handle) {
  using name_fn = const char* (*)();
  const auto fn = reinterpret_cast<name_fn>(dlsym(handle, "trust_test_plugin_name"));
  return fn != nullptr ? fn() : "(no name function)";
}

// The test libraries a place holds: one.so and two.so, raced.so (a copy of one) and swap.so (a
// copy of two that its group may write, put over raced.so between its examination and its load).
void put_libraries(const fs::path& dir) {
  const fs::path from = TRUST_PLUGIN_DIR;
  for (const auto& [to, lib, mode] :
       {std::tuple{"one.so", "trust_one.so", 0755}, std::tuple{"two.so", "trust_two.so", 0755},
        std::tuple{"raced.so", "trust_one.so", 0755},
        std::tuple{"swap.so", "trust_two.so", 0775}}) {
    fs::copy_file(from / lib, dir / to);
    chmod((dir / to).c_str(), static_cast<mode_t>(mode));
  }
}

std::string swap_from, swap_to;
bool swapped;

// The loads of one place, in one process: the failures, one line each, empty when none.
std::string load_in(const char* what, const fs::path& dir) {
  std::ostringstream bad;
  const auto load = [&](const char* file) {
    kiv::plugin_library lib = kiv::load_trusted_plugin((dir / file).string(), RTLD_LAZY);
    if (lib.handle == nullptr)
      bad << what << ": " << file << " not loaded: " << lib.untrusted << lib.error << "\n";
    return lib.handle;
  };
  void* one = load("one.so");
  if (one == nullptr) return bad.str();
  if (name_of(one) != "one") bad << what << ": one.so answers " << name_of(one) << "\n";
  // Through the descriptor's name of the load before, which the loader knows for one.so.
  if (void* two = load("two.so"); two != nullptr && name_of(two) != "two")
    bad << what << ": two.so answers " << name_of(two) << "\n";
  // The same file again, through the same descriptor's name and through another one.
  if (void* again = load("one.so"); again != nullptr && again != one)
    bad << what << ": one.so loaded a second time\n";
  const int held = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (void* again = load("one.so"); again != nullptr && again != one)
    bad << what << ": one.so loaded a second time under another descriptor\n";
  if (held >= 0) close(held);
  // The file put in place of the one examined never runs.
  swap_from = (dir / "swap.so").string();
  swap_to = (dir / "raced.so").string();
  swapped = false;
  kiv::plugin_examined_hook = [](const std::string&) {
    if (!swapped) swapped = rename(swap_from.c_str(), swap_to.c_str()) == 0;
  };
  void* raced = load("raced.so");
  kiv::plugin_examined_hook = nullptr;
  if (!swapped) bad << what << ": swap.so not put over raced.so\n";
  if (raced != nullptr && name_of(raced) != "one")
    bad << what << ": raced.so answers " << name_of(raced) << "\n";
  return bad.str();
}

// A plug-in loads from the disk, from a tmpfs and from both layers of an overlay whose upper
// layer (a tmpfs) is on another file system than its lower one (the disk), as on live and
// diskless hosts: the library loaded is the file examined, another library stays another one,
// and a file put in place of the one examined is not what runs.
TEST(PluginTrust, LoadsTheFileExaminedOnEveryFileSystem) {
  char tmpl[] = "/tmp/trust_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  for (const char* d : {"disk", "lower", "tmpfs", "merged"}) fs::create_directory(root / d);
  const without_proc_test::outcome o = without_proc_test::run_in_own_mounts([&] {
    without_proc_test::outcome r;
    const fs::path tmp = root / "tmpfs";
    if (mount("none", tmp.c_str(), "tmpfs", 0, "size=4m") != 0) {
      r.text = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return r;
    }
    try {
      for (const char* d : {"plain", "upper", "work"}) fs::create_directory(tmp / d);
      put_libraries(root / "disk");
      put_libraries(tmp / "plain");
      put_libraries(root / "lower");
    } catch (const std::exception& e) {
      return without_proc_test::outcome{true, e.what()};
    }
    const std::string layers = "lowerdir=" + (root / "lower").string() +
                               ",upperdir=" + (tmp / "upper").string() +
                               ",workdir=" + (tmp / "work").string();
    if (mount("none", (root / "merged").c_str(), "overlay", 0, layers.c_str()) != 0) {
      r.text = std::string("cannot mount an overlay of a tmpfs over the disk: ") +
               std::strerror(errno);
      return r;
    }
    r.ran = true;
    try {
      fs::create_directory(root / "merged" / "up");
      put_libraries(root / "merged" / "up");
      r.text = load_in("disk", root / "disk") + load_in("tmpfs", tmp / "plain") +
               load_in("overlay, lower layer", root / "merged") +
               load_in("overlay, upper layer", root / "merged" / "up");
    } catch (const std::exception& e) {
      r.text = e.what();
    }
    return r;
  });
  fs::remove_all(root);
  ASSERT_NE(o.text, without_proc_test::no_answer);
  if (!o.ran) GTEST_SKIP() << o.text;
  EXPECT_EQ(o.text, "");
}

// Runs `body` in a child whose lowest free descriptor is 3, the one its first plug-in is opened
// at, and gives back what it returned.
std::string from_descriptor_3(const std::function<std::string()>& body) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t child = fork();
  if (child == 0) {
    const int answer = 1000;
    if (dup3(out[1], answer, O_CLOEXEC) != answer) _exit(1);
    for (int fd = 3; fd < answer; ++fd) close(fd);
    const std::string reply = "+" + body();
    (void)!write(answer, reply.data(), reply.size());
    _exit(0);
  }
  close(out[1]);
  const std::string got = without_proc_test::read_to_end(out[0]);
  close(out[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return got.empty() ? without_proc_test::no_answer : got.substr(1);
}

// The loader answers a name that a loaded library gives itself (its SONAME) with that library.
// A plug-in that names itself as its descriptor's name with one more slash, the name the next
// plug-in through the same descriptor is tried under, does not stand in for that plug-in; it
// loads as itself, and again as the same object. A library loaded by its own path before is
// the same object when loaded as a plug-in.
TEST(PluginTrust, ALibraryNamedAsADescriptorIsNotGivenForAnother) {
  const fs::path dir = TRUST_PLUGIN_DIR;
  const auto load = [&](const char* file, std::string& names) -> void* {
    const kiv::plugin_library lib = kiv::load_trusted_plugin((dir / file).string(), RTLD_LAZY);
    names += std::string(file) + ": " +
             (lib.handle != nullptr ? name_of(lib.handle) : lib.untrusted + lib.error) + "\n";
    return lib.handle;
  };
  const struct {
    const char* what;
    const char* first;  // loaded through descriptor 3
    bool first_by_path;  // with dlopen by its own path before
  } rows[] = {
      {"a library without a name of its own first", "trust_one.so", false},
      {"a library named as a descriptor first", "trust_fd3.so", false},
      {"a library loaded by its path first", "trust_one.so", true},
  };
  for (const auto& r : rows) {
    const std::string got = from_descriptor_3([&] {
      std::string names;
      void* by_path = nullptr;
      if (r.first_by_path) by_path = dlopen((dir / r.first).c_str(), RTLD_LAZY);
      void* first = load(r.first, names);
      if (r.first_by_path && first != by_path) names += "not the object loaded by its path\n";
      load("trust_two.so", names);
      if (void* again = load(r.first, names); again != first)
        names += std::string(r.first) + " loaded a second time\n";
      return names;
    });
    const std::string first_name = std::string(r.first) == "trust_fd3.so" ? "fd3" : "one";
    EXPECT_EQ(got, std::string(r.first) + ": " + first_name + "\ntrust_two.so: two\n" + r.first +
                       ": " + first_name + "\n")
        << r.what;
  }
}

}  // namespace
