/*
 * Creates the process-wide map from type id to codec and fills it; the map starts empty, so
 * init_properties must run before lookups can find these codecs.
 */
#include "protocol/type_registry.h"

namespace qbn {

type_registry_map& type_registry() {
  // Built on the first call, which C++ makes thread-safe; later changes to the map get no such
  // protection.
  static type_registry_map registry;
  return registry;
}

// A repeated call replaces each codec entered here and destroys the old one, so pointers to those
// dangle.
void init_properties() {
  type_registry_map& m = type_registry();
  // The scalar types up to unsigned int one by one, the rest through the map builder.
  m[tid_char] = std::make_unique<basic_io_of<char>>();
  m[tid_unsigned_char] = std::make_unique<basic_io_of<unsigned char>>();
  m[tid_short] = std::make_unique<basic_io_of<short>>();
  m[tid_unsigned_short] = std::make_unique<basic_io_of<unsigned short>>();
  m[tid_int] = std::make_unique<basic_io_of<int>>();
  m[tid_unsigned_int] = std::make_unique<basic_io_of<unsigned int>>();
  basic_io_map_builder<tpexp::make_list<
      long, unsigned long, float, double, void*, std::string, subnet_type, hdb_host_info_list,
      process_info_list, process_list, ld_model_info_list, host_database, user_database,
      user_host_list, m4x_job, m4x_job_list, resources, m4x_result, m4x_result_list,
      hdb_performance_report, plain_host_list, skill_info_list, skill_job_list>>::init(m);
  register_named_properties();
}

}  // namespace qbn
