// The skill list: one entry per skill, the built-in core skill and every skill plug-in library
// found by a directory scan, filed by the identifier the skill reports. Copying, replacing or
// dropping an entry never closes its library; only reloading the same entry does.
#ifndef MRV_JOBS_SKILLS_PLUGIN_DATABASE_H
#define MRV_JOBS_SKILLS_PLUGIN_DATABASE_H

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

#include "skills/plugin_base.h"

namespace qbn {

struct skill_info_list;

// Where load failures go besides the standard output (the node hands in its log).
class plugin_log {
 public:
  virtual ~plugin_log() = default;
  virtual void log(int level, const std::string& text) = 0;
};

constexpr const char* skill_file_prefix = "libqbn_plugin";
constexpr const char* builtin_skill_id = "ph4_core";

template <typename P>
class plugin_entry {
 public:
  using create_fct = P* (*)();
  using destroy_fct = void (*)(P*);

  // (Re)loads the library directory/file_name, as the plug-in trust rule examined it
  // (util/kiv_plugin_trust.h), and refreshes version, comment, mnemonic and the error text,
  // which stays empty on success. Failures, and a file the rule refuses ("qbn_plugin NAME
  // skipped: REASON"), are written to the standard output and, when `log` is given, logged at
  // LOG_ERR.
  void open(plugin_log* log);
  // A new object of the skill, or null without a create function. Not kept by the entry.
  P* create() const;
  // Hands the object to the library; nothing without a destroy function.
  void destroy(P* object) const;
  // Both functions resolved, or the built-in skill.
  bool usable() const;
  // The <plugin> element of this entry filed under `identifier`.
  std::ostream& out_xml(std::ostream& os, const std::string& identifier) const;

  void* handle = nullptr;
  create_fct create_function = nullptr;
  destroy_fct destroy_function = nullptr;
  P* object = nullptr;
  std::int32_t linkage = 0;  // a qbn::linkage_enum value
  std::string directory;
  std::string file_name;
  std::string identifier;  // only set in the built-in entry; readers use the map key
  std::uint32_t version = 0;
  std::string comment;
  std::string mnemonic;
  std::string error;
};

template <typename P>
class plugin_database {
 public:
  using entry_type = plugin_entry<P>;
  using map_type = std::map<std::string, entry_type>;

  // Loads every regular file of `directory` whose name begins with `prefix` and files each
  // usable one under the identifier its object reports, replacing an entry of that identifier.
  // Other names with the prefix, and files or a directory that fail the plug-in trust rule
  // (util/kiv_plugin_trust.h), are skipped with a line each. A directory that cannot be
  // opened is passed over silently.
  void scan(const std::string& prefix, const std::string& directory);
  // The framed text table of all entries.
  std::ostream& out_tab(std::ostream& os) const;
  // Reloads the entry of `identifier` in this process and creates an object of it; null when
  // there is no such entry or it does not load (the built-in skill never does). Failures go to
  // the standard output only.
  P* probe(const std::string& identifier);

  // Empties the list and files the built-in core skill.
  void reset_to_builtin();

  map_type entries;
  plugin_log* log = nullptr;
};

// Appends one record per skill of linkage 0, 1 or 2, in identifier order: a plug-in with its
// directory and file name, a static or built-in skill with "-" and "-". The caller holds the
// shared lock of the skill list.
void fill_skill_info_list(skill_info_list& list, const plugin_database<plugin_base>& db);

extern template class plugin_entry<plugin_base>;
extern template class plugin_database<plugin_base>;

}  // namespace qbn

#endif
