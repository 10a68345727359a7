// ph_info: the names of lenses, cameras, point groups and points of the project, for reports
// and messages; the core itself works with indices only. One object for the process, its
// tables guarded by its mutex; lookups of missing names return placeholders that carry the
// indices ("<no name: pg 3>", "<no name: p 0,17>", "<no name: kgs 2>").
#ifndef MRV_CORE_OBJECTS_PH_INFO_H
#define MRV_CORE_OBJECTS_PH_INFO_H

#include <iosfwd>
#include <map>
#include <string>

#include "sth/sth_mutex.h"

namespace mrv4xml {
struct project_cls;
}  // namespace mrv4xml

class ph_info {
 public:
  // The process's one object.
  static ph_info& instance();

  // Fills the tables from the project, once per process: later calls change nothing. An
  // element without its name throws kivxml::error::null_pointer; the tables keep what was
  // written before, the flag stays set and the mutex is released. Containers the project lacks
  // are created empty.
  void fill(mrv4xml::project_cls& project);

  std::string get_name_pg(int i_pg) const;
  // The point index is reduced modulo n when n is not 0 (sampled groups).
  std::string get_name_p(int i_pg, int i_p, int n) const;
  std::string get_name_kgs(int i) const;

  std::map<int, std::string> lens_names;
  std::map<int, std::string> kgs_names;
  std::map<int, std::string> pg_names;
  std::map<int, std::map<int, std::string>> p_names;
  bool filled = false;
  mutable sth::mutex<true> mutex;
};

// Every name of the tables, as one report table.
std::ostream& operator<<(std::ostream& os, const ph_info& info);

#endif
