/*
 * Loads lens-distortion models into one map keyed by the name each model reports, and hands out
 * working objects from it. Built-in classes and plug-in libraries both end in file_entry, which
 * stores a prototype together with the create and destroy functions it came with. create_instance
 * and destroy_instance then look the name up again, so an object goes back to the code that
 * allocated it. Filling the map has to finish before other threads read it, and working objects
 * have to be returned before clear empties it.
 */
#include "lens/ldp_database.h"

#include <dirent.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "lens/mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy.h"
#include "lens/mrv4_ldp_anamorphic_deg_6.h"
#include "lens/mrv4_ldp_classic_mir_mixed.h"
#include "lens/mrv4_ldp_radial_decentered_deg_4_cylindric.h"
#include "lens/mrv4_ldp_radial_deg_8.h"
#include "util/kiv_library_call.h"
#include "util/kiv_plugin_trust.h"
#include "util/kiv_report.h"

namespace ph {
namespace ldp {

database::map_type database::models;

namespace {

// The model name an object reports, cut to the name buffer however the object fills it.
std::string model_name_of(mrv4_ld_plugin* object) {
  // The result of getModelName is ignored: a model that answers false without writing is named by
  // the empty string.
  char name[mrv4_ldp_name_size] = {};
  object->getModelName(name);
  name[mrv4_ldp_name_size - 1] = '\0';
  return name;
}

// The loader's pending message, or empty.
std::string take_dlerror() {
  // dlerror also clears the pending message, so it is called once and its text copied at once.
  const char* e = dlerror();
  return e == nullptr ? std::string() : std::string(e);
}

// Create and destroy are instantiated for the same T, so delete matches new; the object made here
// becomes the prototype the registry owns.
template <class T>
void register_builtin() {
  database::insert_builtin(create_func<T>(), &create_func<T>, &destroy_func<T>);
}

// The key comes from the prototype itself. An old prototype is destroyed before the assignment,
// because the destroy pointer it needs is in the entry about to be overwritten; filing the same
// object again leaves it alive.
void file_entry(mrv4_ld_plugin* prototype, const ldm_entry& e) {
  const std::string name = model_name_of(prototype);
  auto it = database::models.find(name);
  if (it != database::models.end() && it->second.prototype != nullptr &&
      it->second.prototype != prototype)
    it->second.destroy(it->second.prototype);
  database::models[name] = e;
}

}  // namespace

// Runs before the plug-in scans: after a scan that added a model the map is no longer empty and no
// built-in would be registered.
void database::register_builtins() {
  if (!models.empty()) return;
  register_builtin<mrv4_ldp_classic_mir_mixed>();
  register_builtin<mrv4_ldp_radial_decentered_deg_4_cylindric>();
  register_builtin<mrv4_ldp_radial_deg_8>();
  register_builtin<mrv4_ldp_anamorphic_deg_6>();
  register_builtin<mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy>();
}

void database::insert_builtin(mrv4_ld_plugin* prototype, create_fct_type create,
                              destroy_fct_type destroy) {
  file_entry(prototype, ldm_entry{nullptr, create, destroy, prototype, true, "", ""});
}

void database::insert_plugin(mrv4_ld_plugin* prototype, void* lib, create_fct_type create,
                             destroy_fct_type destroy, const std::string& path,
                             const std::string& filename) {
  file_entry(prototype, ldm_entry{lib, create, destroy, prototype, false, path, filename});
}

// Problems with single files are reported and passed over without changing the result. A directory
// skipped for its reason text also yields true, so scan_env goes on to the next one.
bool database::scan_directory(const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    kiv::report_line(LOG_ERR) << "ph::ldp - LD Plugin: couldn't open plugin directory '"
                              << directory << "'.";
    return false;
  }
  // Plug-ins are code the node runs: a directory or a file that others may replace is skipped,
  // and so is a name that is no regular file (a FIFO would block the scan in the loader).
  const std::string dir_reason = kiv::plugin_untrusted_reason(directory);
  if (!dir_reason.empty()) {
    closedir(dir);
    kiv::report_line(LOG_ERR) << "ph::ldp - LD Plugin: skipped plugin directory '" << directory
                              << "', it is " << dir_reason << ".";
    return true;
  }
  const std::string prefix =
      !directory.empty() && directory.back() == '/' ? directory : directory + "/";
  // Entries come in the order the directory yields them, unsorted, so of two files reporting the
  // same model name the first one read is kept.
  while (const dirent* de = readdir(dir)) {
    const std::string name = de->d_name;
    // The length test comes first because size() - 3 is unsigned and would wrap for a shorter
    // name, making compare throw.
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".so") != 0) continue;
    const std::string tag = "ph::ldp - LD Plugin " + name;
    // What is loaded is the file examined, also where the path names another one by now.
    const kiv::plugin_library loaded = kiv::load_trusted_plugin(prefix + name, RTLD_LAZY);
    if (!loaded.untrusted.empty()) {
      kiv::report_line(LOG_ERR) << tag << ": skipped, '" << prefix + name << "' is "
                                << loaded.untrusted << ".";
      continue;
    }
    void* const lib = loaded.handle;
    if (lib == nullptr) {
      kiv::report_line(LOG_ERR) << tag << ": error, can't load plugin (" << loaded.error << ")!";
      continue;
    }
    // The library stays loaded from here on, whatever it yields.
    dlerror();
    // The dlerror call before the lookup discards any older message, so a message found afterwards
    // belongs to this dlsym; the same pattern serves the destroy function.
    void* c = dlsym(lib, MRV4LDP_CREATE_SYMBOL);
    std::string error = loaded.named(take_dlerror());
    if (!error.empty()) {
      kiv::report_line(LOG_ERR) << tag << ": error, can't find create function (" << error << ")!";
      continue;
    }
    dlerror();
    void* d = dlsym(lib, MRV4LDP_DESTROY_SYMBOL);
    error = loaded.named(take_dlerror());
    if (!error.empty()) {
      kiv::report_line(LOG_ERR) << tag << ": error, find destroy function (" << error << ")!";
      continue;
    }
    // Nothing checks the signatures: the library has to export functions of exactly these two
    // types.
    const auto create = reinterpret_cast<create_fct_type>(c);
    const auto destroy = reinterpret_cast<destroy_fct_type>(d);

    // The library's own code may throw: such a file is skipped with what raised, the scan
    // goes on.
    std::string raised;
    mrv4_ld_plugin* prototype = nullptr;
    if (!kiv::library_call("the create function", raised, [&] { prototype = create(); })) {
      kiv::report_line(LOG_ERR) << tag << ": skipped, " << raised << ".";
      continue;
    }
    if (prototype == nullptr) {
      kiv::report_line(LOG_ERR) << tag << ": error, create function returned no object!";
      continue;
    }
    // From here until insert_plugin the scan owns the prototype, so both early exits below give it
    // back through the library's own destroy function.
    std::string model;
    if (!kiv::library_call("getModelName", raised, [&] { model = model_name_of(prototype); })) {
      kiv::library_call("the destroy function", raised, [&] { destroy(prototype); });
      kiv::report_line(LOG_ERR) << tag << ": skipped, " << raised << ".";
      continue;
    }
    // Tested before insert_plugin because file_entry would replace the entry. A plug-in that
    // reports a built-in model's name is therefore rejected, and the built-in stays.
    if (models.count(model) != 0) {
      kiv::report_line(LOG_ERR) << tag << ": error, plugin " << model << " already found!";
      if (!kiv::library_call("the destroy function", raised, [&] { destroy(prototype); }))
        kiv::report_line(LOG_ERR) << tag << ": " << raised << ".";
      continue;
    }
    insert_plugin(prototype, lib, create, destroy, directory, name);
    if (std::getenv("DEBUG_PH4_MIR_KIV") != nullptr)
      std::cout << "ph::ldp - LD Plugin '" << name << "': added lens distortion model '"
                << model << "', version: " << MRV4_LD_PLUGIN_VERSION << std::endl;
  }
  closedir(dir);
  return true;
}

bool database::scan_env(const char* variable) {
  if (variable == nullptr) return true;
  const char* value = std::getenv(variable);
  if (value == nullptr) return true;
  std::cout << "ph::ldp::database: environment variable '" << variable << "'" << std::endl;
  // Copied because plug-in code runs during the loop and a change to the environment may
  // invalidate getenv's pointer.
  const std::string list = value;
  std::size_t begin = 0;
  // Empty items are skipped. For "a::b" begin takes the values 0, 2 and 3, scanning "a", nothing
  // and "b"; then begin is 5, past the size 4, and the loop ends.
  while (begin <= list.size()) {
    std::size_t end = list.find(':', begin);
    if (end == std::string::npos) end = list.size();
    if (end > begin) {
      const std::string item = list.substr(begin, end - begin);
      std::cout << "ph::ldp::database: scanning for plugins: " << item << std::endl;
      // Models from directories scanned earlier stay registered when the list is abandoned here.
      if (!scan_directory(item)) return false;
    }
    begin = end + 1;
  }
  std::cout << "ph::ldp::database: scanning for plugins: done." << std::endl;
  return true;
}

mrv4_ld_plugin* database::create_instance(const std::string& name) {
  // find, not operator[], which would add an empty entry to a map that other threads may be
  // reading.
  auto it = models.find(name);
  if (it == models.end()) {
    kiv::report_line(LOG_ERR)
        << "ph::ldp::database::create_instance: could not create lens distortion model "
           "instance for model '"
        << name << "'";
    return nullptr;
  }
  return it->second.create();
}

void database::destroy_instance(mrv4_ld_plugin* object) {
  if (object == nullptr) return;
  // The object must still report the name it was registered under, and the entry must still exist.
  auto it = models.find(model_name_of(object));
  if (it == models.end()) {
    kiv::report_line(LOG_ERR) << "ph::ldp::database::destroy_instance: could not find destructor.";
    return;
  }
  it->second.destroy(object);
}

void database::clear() {
  // Entries hold plain pointers, so emptying the map alone would leave the prototypes allocated.
  for (auto& [name, e] : models) {
    if (e.prototype != nullptr) e.destroy(e.prototype);
    e.prototype = nullptr;
  }
  models.clear();
}

}  // namespace ldp
}  // namespace ph
