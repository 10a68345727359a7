/*
 * Turns directories of shared libraries into a map of usable skills and writes that map out as a
 * text table, XML or info records. A rebuild empties the map to the built-in skill, then scans one
 * directory after another; each candidate passes through the entry's open, which loads it,
 * resolves its two functions and reads its texts from a short-lived object. The scan then makes a
 * second object to learn the identifier that becomes the map key, so a later file with the same
 * identifier wins. Calls into library code during open go through a wrapper that turns an
 * exception into error text.
 */
#include "skills/plugin_database.h"

#include <dirent.h>
#include <dlfcn.h>
#include <syslog.h>

#include <iostream>
#include <ostream>

#include "protocol/info_lists.h"
#include "protocol/texts.h"
#include "util/kiv_library_call.h"
#include "util/kiv_plugin_trust.h"
#include "util/tab_table.h"
#include "util/xml_status.h"

namespace qbn {

namespace {

// The loader's pending message, or empty when there is none.
std::string take_dlerror() {
  // Reading the message also clears it, so a call after each dlsym tells that lookup's failure
  // from an older one. The text is copied because the loader owns the buffer.
  const char* e = dlerror();
  return e == nullptr ? std::string() : std::string(e);
}

// A plug-in (or a directory) that is not loaded, with the reason: to the log and the standard
// output.
void report_skip(plugin_log* log, const std::string& name, const std::string& reason) {
  const std::string line = "qbn_plugin " + name + " skipped: " + reason;
  if (log != nullptr) log->log(LOG_ERR, line);
  std::cout << line << "\n";
}

}  // namespace

// Works in stages that each run only while the error text is empty: load, resolve both functions,
// try an object. A failure after loading leaves the handle in place, and the next open closes it.
template <typename P>
void plugin_entry<P>::open(plugin_log* log) {
  const std::string path = directory + "/" + file_name;
  if (handle != nullptr) dlclose(handle);
  handle = nullptr;
  create_function = nullptr;
  destroy_function = nullptr;
  error.clear();

  // What is loaded is the file examined, also where the path names another one by now.
  const kiv::plugin_library lib = kiv::load_trusted_plugin(path, RTLD_LAZY);
  if (!lib.untrusted.empty()) {
    error = lib.untrusted;
    report_skip(log, file_name, error);
    return;
  }
  handle = lib.handle;
  error = lib.error;
  if (error.empty()) {
    void* c = dlsym(handle, "mrv4qbnd_plugin_create_fct");
    error = lib.named(take_dlerror());
    if (error.empty()) {
      void* d = dlsym(handle, "mrv4qbnd_plugin_destroy_fct");
      error = lib.named(take_dlerror());
      if (error.empty()) {
        create_function = reinterpret_cast<create_fct>(c);
        destroy_function = reinterpret_cast<destroy_fct>(d);
      }
    }
  }
  if (error.empty()) {
    P* obj = nullptr;
    // Three outcomes: a raised exception has already set the error and left obj null, a normal
    // return of null gets its own message, and any other pointer is tried and destroyed.
    if (kiv::library_call("the create function", error, [&] { obj = create_function(); }) &&
        obj == nullptr) {
      error = "couldn't create plugin object (bad function _create)";
    } else if (obj != nullptr) {
      object = obj;
      kiv::library_call("the skill object", error, [&] {
        version = obj->get_version();
        comment = obj->get_comment();
        mnemonic = obj->get_mnemonic();
      });
      // Runs even when a getter raised, so the trial object is not left behind. The texts are
      // already copied into the entry.
      kiv::library_call("the destroy function", error, [&] { destroy_function(obj); });
      object = nullptr;
    }
  }
  if (error.empty()) return;

  // Dropping both functions makes usable() false, which keeps the scan from filing the entry.
  create_function = nullptr;
  destroy_function = nullptr;
  if (log != nullptr) log->log(3, "qbn_plugin " + file_name + ": " + error);
  std::cout << error << "\n";
}

template <typename P>
P* plugin_entry<P>::create() const {
  return create_function == nullptr ? nullptr : create_function();
}

template <typename P>
void plugin_entry<P>::destroy(P* obj) const {
  if (destroy_function != nullptr) destroy_function(obj);
}

template <typename P>
bool plugin_entry<P>::usable() const {
  return linkage == linkage_builtin || (create_function != nullptr && destroy_function != nullptr);
}

// Only the comment is escaped; a mnemonic such as "A<" goes out unchanged.
template <typename P>
std::ostream& plugin_entry<P>::out_xml(std::ostream& os, const std::string& id) const {
  xml_writer w(os);
  w.open("plugin");
  w.leaf("identifier", id, false);
  w.leaf("directory", directory, false);
  w.leaf("filename", file_name, false);
  w.leaf("linkage", skill_linking_text(linkage), false);
  w.leaf("version", text_version(version), false);
  w.leaf("mnemonic", mnemonic, false);
  w.leaf("comment", comment, true);
  w.close("plugin");
  return os;
}

template <typename P>
void plugin_database<P>::scan(const std::string& prefix, const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  // Plug-ins are code the node runs: a directory or a file that others may replace is skipped,
  // and so is a name that is no regular file (a FIFO would block the scan in the loader); the
  // entry's open examines each file.
  const auto skip = [&](const std::string& name, const std::string& reason) {
    report_skip(log, name, reason);
  };
  // Checked after opendir, so a missing directory stays silent while a refused one is reported.
  const std::string dir_reason = kiv::plugin_untrusted_reason(dir);
  if (!dir_reason.empty()) {
    closedir(d);
    skip("directory " + dir, dir_reason);
    return;
  }
  while (const dirent* de = readdir(d)) {
    const std::string name = de->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // A fresh entry has no handle, so its open cannot close a library that a filed entry still
    // uses.
    entry_type e;
    e.linkage = linkage_plugin;
    e.directory = dir;
    e.file_name = name;
    e.open(log);
    if (!e.usable()) continue;
    P* obj = e.create();
    if (obj == nullptr) continue;  // the library changed its mind since open
    std::string id, error;
    // The identifier is copied before the object that may own its text is destroyed.
    kiv::library_call("get_identifier", error, [&] { id = obj->get_identifier(); });
    kiv::library_call("the destroy function", error, [&] { e.destroy(obj); });
    if (!error.empty()) {
      skip(name, error);
      continue;
    }
    entries[id] = e;
  }
  closedir(d);
}

template <typename P>
std::ostream& plugin_database<P>::out_tab(std::ostream& os) const {
  tab_table t('+');
  t << tab_new_caption << "plugin_database<\"mrv4qbnd_plugin\">" << tab_new_separator
    << tab_new_row << "name" << "version" << "dir" << "file" << "linkage" << "good"
    << tab_new_separator;
  for (const auto& [id, e] : entries) {
    t << tab_new_row << id << text_version(e.version) << e.directory << e.file_name
      << skill_linking_text(e.linkage) << (e.usable() ? "true" : "false");
  }
  t << tab_new_separator;
  return os << t;
}

template <typename P>
P* plugin_database<P>::probe(const std::string& id) {
  auto it = entries.find(id);
  if (it == entries.end()) return nullptr;
  // A reference, so the reload updates the filed entry and the caller can destroy the object
  // through it. The reload first closes the old handle; objects made earlier from this entry must
  // be gone by then.
  entry_type& e = it->second;
  e.open(nullptr);  // the built-in entry has no library: this fails and create gives null
  return e.create();
}

template <typename P>
void plugin_database<P>::reset_to_builtin() {
  entries.clear();
  entry_type core;
  core.linkage = linkage_builtin;
  core.identifier = builtin_skill_id;
  core.version = node_version;
  core.comment = "MIR4's core engine";
  core.mnemonic = "CORE";
  entries[builtin_skill_id] = core;
}

void fill_skill_info_list(skill_info_list& list, const plugin_database<plugin_base>& db) {
  for (const auto& [id, e] : db.entries) {
    switch (e.linkage) {
      case linkage_static:
      case linkage_builtin:
        list.insert(id, static_cast<linkage_enum>(e.linkage), "-", "-");
        break;
      case linkage_plugin: list.insert(id, linkage_plugin, e.directory, e.file_name); break;
      default: break;  // not a linkage a list can carry
    }
  }
}

// The member definitions live here, so another interface type needs its own instantiation.
template class plugin_entry<plugin_base>;
template class plugin_database<plugin_base>;

}  // namespace qbn
