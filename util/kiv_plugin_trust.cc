#include "util/kiv_plugin_trust.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace kiv {
namespace {

// How often a load tries another name for the descriptor before it gives up.
constexpr int max_name_tries = 64;

std::string unexaminable(int err) {
  return std::string("cannot be examined (") + std::strerror(err) + ")";
}

std::string reason_of(const struct stat& st) {
  if ((st.st_mode & S_IWOTH) != 0) return "writable by others";
  if ((st.st_mode & S_IWGRP) != 0) return "writable by its group";
  if (st.st_uid != 0 && st.st_uid != geteuid())
    return "owned by user " + std::to_string(st.st_uid);
  return {};
}

// Opens the plug-in file `path` into `fd` and examines it there (`st`); the reason it may not be
// loaded, empty when it may (`fd` then stays open for the caller). A path that is no regular
// file is never opened (opening a FIFO waits for a writer, a device may act on it); one that
// turns into something else meanwhile is caught by the descriptor, opened without waiting.
std::string examine_plugin_file(const std::string& path, int& fd, struct stat& st) {
  fd = -1;
  if (stat(path.c_str(), &st) != 0) return unexaminable(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  const int opened = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (opened < 0) return unexaminable(errno);
  std::string reason;
  if (fstat(opened, &st) != 0)
    reason = unexaminable(errno);
  else if (!S_ISREG(st.st_mode))
    reason = "not a regular file";
  else
    reason = reason_of(st);
  if (reason.empty())
    fd = opened;
  else
    close(opened);
  return reason;
}

// The loader's record of the object `handle`, or null.
const link_map* link_map_of(void* handle) {
  link_map* map = nullptr;
  return dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

// A file as the loader itself tells files apart: the device and inode that fstat gives for a
// descriptor of it. The mapping's device and inode in /proc/self/maps are another view, which
// on an overlay differs from this one and may be the same for two files of different layers.
struct file_id {
  dev_t dev;
  ino_t ino;
  bool operator==(const file_id&) const = default;
};

// The names this process gave the loader, each with the file its descriptor held then (none
// where the loader answered it with another object). The loader answers a name it has met
// before with the object it loaded then, without opening anything, and so it answers a name
// that a loaded library gives itself (its SONAME); any other name it opens, and it gives back
// an object loaded before only for the same file (by its file_id). So a name given before for
// another file is never given again, and the object given back for a new name is checked.
std::mutex names_lock;
std::map<std::string, std::optional<file_id>> given_names;

// Whether the loader may know `name` for another file than `file`; else `name` is noted as
// given for `file`, from now on.
bool given_for_another(const std::string& name, const file_id& file) {
  const std::lock_guard<std::mutex> hold(names_lock);
  const auto [at, added] = given_names.try_emplace(name, file);
  return !added && !(at->second == file);
}

// `name` is known to the loader for an object that is not the file it was given for.
void given_to_another(const std::string& name) {
  const std::lock_guard<std::mutex> hold(names_lock);
  given_names[name].reset();
}

// Whether the object the loader knows as `name` (its link map's) is the file `file`: a name
// this process gave stands for the file its descriptor held then, any other (a library loaded
// by its own path) for the file it names.
bool loaded_from(const char* name, const file_id& file) {
  if (name == nullptr || name[0] == '\0') return false;
  {
    const std::lock_guard<std::mutex> hold(names_lock);
    const auto at = given_names.find(name);
    if (at != given_names.end()) return at->second == file;
  }
  struct stat st;
  return stat(name, &st) == 0 && file_id{st.st_dev, st.st_ino} == file;
}

// Why the file open at the descriptor named `name` (/proc/self/fd/N) cannot be loaded through
// that name, or nothing when it can: without /proc the name names nothing, and the loader
// would say that the file `path` does not exist.
std::string descriptor_name_refusal(const std::string& name, const std::string& path) {
  struct stat st;
  if (stat(name.c_str(), &st) == 0) return {};
  const int err = errno;
  struct statfs fs;
  if (statfs("/proc", &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC)
    return path + ": cannot be loaded, /proc is not mounted (plug-ins are loaded through "
                  "their descriptors there)";
  return path + ": cannot be loaded through " + name + " (" + std::strerror(err) + ")";
}

}  // namespace

std::string plugin_untrusted_reason(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return unexaminable(errno);
  return reason_of(st);
}

std::string plugin_file_untrusted_reason(const std::string& path) {
  int fd = -1;
  struct stat st;
  std::string reason = examine_plugin_file(path, fd, st);
  if (fd >= 0) close(fd);
  return reason;
}

void (*plugin_examined_hook)(const std::string& path) = nullptr;

plugin_library load_trusted_plugin(const std::string& path, int dlopen_flags) {
  plugin_library lib;
  int fd = -1;
  struct stat examined;
  lib.untrusted = examine_plugin_file(path, fd, examined);
  if (!lib.untrusted.empty()) return lib;
  if (plugin_examined_hook != nullptr) plugin_examined_hook(path);
  // The descriptor's name reopens the file it holds, whatever the path names by now. A closed
  // descriptor's number comes again: where the loader may know that name for another file, the
  // same path is tried with one more leading slash.
  lib.path = path;
  lib.loaded_as = "/proc/self/fd/" + std::to_string(fd);
  lib.error = descriptor_name_refusal(lib.loaded_as, path);
  const file_id examined_id{examined.st_dev, examined.st_ino};
  for (int tries = 0; lib.handle == nullptr && lib.error.empty(); ++tries) {
    if (given_for_another(lib.loaded_as, examined_id)) {
      if (tries >= max_name_tries)
        lib.error = "the loader gives another library for " + path;
      else
        lib.loaded_as.insert(0, 1, '/');
      continue;
    }
    dlerror();
    lib.handle = dlopen(lib.loaded_as.c_str(), dlopen_flags);
    if (lib.handle == nullptr) {
      const char* e = dlerror();
      lib.error = lib.named(e != nullptr ? e : "cannot open " + lib.loaded_as);
      continue;
    }
    // The loader names the object in its messages as it was first loaded: when this file was
    // loaded before, under another descriptor's name, that one. An object loaded before that
    // is another file (a library whose own name is this one) is given back and the name left.
    const link_map* map = link_map_of(lib.handle);
    const char* known = map != nullptr ? map->l_name : nullptr;
    if (!loaded_from(known, examined_id)) {
      dlclose(lib.handle);
      lib.handle = nullptr;
      given_to_another(lib.loaded_as);
      continue;
    }
    lib.loaded_as = known;
  }
  close(fd);
  return lib;
}

std::string plugin_library::named(std::string message) const {
  if (loaded_as.empty()) return message;
  for (std::size_t at = message.find(loaded_as); at != std::string::npos;
       at = message.find(loaded_as, at + path.size()))
    message.replace(at, loaded_as.size(), path);
  return message;
}

}  // namespace kiv
