// ph::ldp::database: the process-wide registry of lens-distortion models by name, the five
// built-in models and every model found in plug-in libraries, in name order (bytewise). The
// start-up fills it before the node forks or starts threads (register_builtins, then
// scan_directory on the plug-in directory, then scan_env("LD_PLUGINS_MIR4")); afterwards it is
// only read, so it takes no lock. Plug-in libraries are never unloaded.
#ifndef MRV_LENS_LDP_DATABASE_H
#define MRV_LENS_LDP_DATABASE_H

#include <iosfwd>
#include <map>
#include <string>

#include "lens/mrv4_ld_plugin.h"

namespace ph {
namespace ldp {

typedef mrv4_ld_plugin* (*create_fct_type)();
typedef void (*destroy_fct_type)(mrv4_ld_plugin*);

// Create and destroy functions of a built-in model class, of the plug-in entry points' shapes.
template <class T>
mrv4_ld_plugin* create_func() {
  return new T;
}
template <class T>
void destroy_func(mrv4_ld_plugin* p) {
  delete p;
}

// One registered model. The entry owns its prototype and returns it only through destroy.
struct ldm_entry {
  void* lib = nullptr;  // null for a built-in model
  create_fct_type create = nullptr;
  destroy_fct_type destroy = nullptr;
  mrv4_ld_plugin* prototype = nullptr;
  bool is_static = false;
  std::string path;      // the directory exactly as the scan was given it; empty if built in
  std::string filename;  // empty if built in
};

class database {
 public:
  typedef std::map<std::string, ldm_entry> map_type;

  // The one registry of the process.
  static map_type models;

  // Registers the five built-in models; does nothing if the database holds any entry.
  static void register_builtins();
  // Loads every "*.so" of `directory` as a model plug-in; messages on the error stream. False
  // only when the directory cannot be opened.
  static bool scan_directory(const std::string& directory);
  // Scans each directory of the colon-separated list in environment variable `variable`, in
  // order, stopping with false at the first that cannot be opened. True if it is not set.
  static bool scan_env(const char* variable);

  // A new working object of the model `name`, owned by the caller; null after a message when
  // the name is not registered.
  static mrv4_ld_plugin* create_instance(const std::string& name);
  // Returns a working object through the destroy function of the model it reports. An
  // unregistered name is reported and the object left alone; null does nothing.
  static void destroy_instance(mrv4_ld_plugin* object);

  // File the prototype under the name it reports, replacing (and destroying the prototype of)
  // an entry of that name.
  static void insert_builtin(mrv4_ld_plugin* prototype, create_fct_type create,
                             destroy_fct_type destroy);
  static void insert_plugin(mrv4_ld_plugin* prototype, void* lib, create_fct_type create,
                            destroy_fct_type destroy, const std::string& path,
                            const std::string& filename);
  // Destroys every prototype and empties the registry; libraries stay loaded.
  static void clear();

  // The <ld_model> description document of the entry's prototype. REQUIRES: a prototype.
  static std::ostream& out_model(const ldm_entry& entry, std::ostream& os);
  // The framed console table of all entries.
  static std::ostream& out_table(std::ostream& os);
};

}  // namespace ldp
}  // namespace ph

#endif
