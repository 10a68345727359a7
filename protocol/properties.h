// The protocol's vocabulary: the numbering of the value types and the numbered properties, each
// bound at compile time to one value type. Both are written once, as the tables below; the
// property types in qbn::prop, the registry entries and the tests are generated from them.
// The registries are filled once by qbn::init_properties before any fork or thread and are
// only read afterwards.
#ifndef MRV_PROTOCOL_PROPERTIES_H
#define MRV_PROTOCOL_PROPERTIES_H

#include <map>
#include <string>

namespace qbn {

struct subnet_type;
struct hdb_host_info_list;
struct process_info_list;
struct ld_model_info_list;
struct user_host_list;
struct m4x_job;
struct m4x_job_list;
struct resources;
struct m4x_result;
struct m4x_result_list;
struct hdb_performance_report;
struct plain_host_list;
struct skill_info_list;
struct skill_job_list;
struct skill_result_list;
template <typename K, typename V, int N>
struct shm_map;
struct process_entry;
struct key_hdb_type;
struct value_hdb_type;
struct key_udb_type;
struct value_udb_type;
using process_list = shm_map<int, process_entry, 1023>;
using host_database = shm_map<key_hdb_type, value_hdb_type, 512>;
using user_database = shm_map<key_udb_type, value_udb_type, 256>;

// Value types by id: X(id, enum name, type). Id 28 is not assigned.
#define QBN_VALUE_TYPES(X)                                       \
  X(0, tid_char, char)                                           \
  X(1, tid_unsigned_char, unsigned char)                         \
  X(2, tid_short, short)                                         \
  X(3, tid_unsigned_short, unsigned short)                       \
  X(4, tid_int, int)                                             \
  X(5, tid_unsigned_int, unsigned int)                           \
  X(6, tid_long, long)                                           \
  X(7, tid_unsigned_long, unsigned long)                         \
  X(8, tid_float, float)                                         \
  X(9, tid_double, double)                                       \
  X(10, tid_void_ptr, void*)                                     \
  X(11, tid_string, std::string)                                 \
  X(12, tid_subnet, qbn::subnet_type)                            \
  X(13, tid_hdb_host_info_list, qbn::hdb_host_info_list)         \
  X(14, tid_process_info_list, qbn::process_info_list)           \
  X(15, tid_process_list, qbn::process_list)                     \
  X(16, tid_ld_model_info_list, qbn::ld_model_info_list)         \
  X(17, tid_host_database, qbn::host_database)                   \
  X(18, tid_user_database, qbn::user_database)                   \
  X(19, tid_user_host_list, qbn::user_host_list)                 \
  X(20, tid_m4x_job, qbn::m4x_job)                               \
  X(21, tid_m4x_job_list, qbn::m4x_job_list)                     \
  X(22, tid_resources, qbn::resources)                           \
  X(23, tid_m4x_result, qbn::m4x_result)                         \
  X(24, tid_m4x_result_list, qbn::m4x_result_list)               \
  X(25, tid_hdb_performance_report, qbn::hdb_performance_report) \
  X(26, tid_plain_host_list, qbn::plain_host_list)               \
  X(27, tid_skill_info_list, qbn::skill_info_list)               \
  X(29, tid_skill_job_list, qbn::skill_job_list)

enum type_id_enum {
#define QBN_X(id, e, type) e = id,
  QBN_VALUE_TYPES(QBN_X)
#undef QBN_X
};

// type_id_of<T>::value: the value-type id of T; -1 for a type without one
// (qbn::skill_result_list).
template <typename T>
struct type_id_of;
#define QBN_X(id, e, type)           \
  template <>                        \
  struct type_id_of<type> {          \
    static constexpr int value = id; \
  };
QBN_VALUE_TYPES(QBN_X)
#undef QBN_X
template <>
struct type_id_of<skill_result_list> {
  static constexpr int value = -1;
};

// Properties registered by name: X(id, name, value type).
#define QBN_NAMED_PROPERTIES(X)                        \
  X(50, attr_flags, unsigned int)                      \
  X(100, chief_host, std::string)                      \
  X(110, chief_host_new, std::string)                  \
  X(120, chief_host_old, std::string)                  \
  X(200, chief_port, int)                              \
  X(210, chief_port_new, int)                          \
  X(220, chief_port_old, int)                          \
  X(300, chief_status, std::string)                    \
  X(350, comm, std::string)                            \
  X(400, config_path, std::string)                     \
  X(650, cputime, std::string)                         \
  X(700, def_chief_host, short)                        \
  X(800, def_chief_port, short)                        \
  X(900, def_config_path, short)                       \
  X(1000, def_exec_path, short)                        \
  X(1075, def_home_dir, short)                         \
  X(1100, def_host_database, short)                    \
  X(1200, def_host, short)                             \
  X(1300, def_http_dir, short)                         \
  X(1400, def_install_dir, short)                      \
  X(1500, def_launched_by, short)                      \
  X(1600, def_logfile, short)                          \
  X(1700, def_loglevel, short)                         \
  X(1800, def_network_mode, short)                     \
  X(1900, def_num_threads_priv, short)                 \
  X(2000, def_num_threads_comm, short)                 \
  X(2100, def_owned_by, short)                         \
  X(2200, def_plugin_dir, short)                       \
  X(2300, def_port, short)                             \
  X(2400, def_process_mode, short)                     \
  X(2500, def_subnet_a, short)                         \
  X(2600, def_subnet_b, short)                         \
  X(2700, def_subnet_c, short)                         \
  X(2800, def_tmp_dir, short)                          \
  X(2900, def_user_database, short)                    \
  X(3225, enforce, short)                              \
  X(3250, exchange_mode, int)                          \
  X(3300, exec_path, std::string)                      \
  X(3400, executable, std::string)                     \
  X(3425, finished, short)                             \
  X(3450, hdb_host_info_list, qbn::hdb_host_info_list) \
  X(3475, home_dir, std::string)                       \
  X(3500, host_database, qbn::host_database)           \
  X(3550, host_db_update_required, short)              \
  X(3700, host, std::string)                           \
  X(3800, http_dir, std::string)                       \
  X(3850, id_host, unsigned int)                       \
  X(3862, id_project, unsigned long)                   \
  X(3875, id_user, unsigned int)                       \
  X(3900, install_dir, std::string)                    \
  X(3950, ip_sddr_str, std::string)                    \
  X(4000, is_chief, short)                             \
  X(4100, known_hosts, qbn::plain_host_list)           \
  X(4200, launched_by, std::string)                    \
  X(4210, ld_model_info_list, qbn::ld_model_info_list) \
  X(4220, ldm_name, std::string)                       \
  X(4240, ldm_linking, short)                          \
  X(4260, ldm_path, std::string)                       \
  X(4280, ldm_filename, std::string)                   \
  X(4300, logfile, std::string)                        \
  X(4400, loglevel, short)                             \
  X(4500, network_mode, short)                         \
  X(4600, num_cores, int)                              \
  X(4610, num_hosts, int)                              \
  X(4620, num_jobs, int)                               \
  X(4625, num_jobs_unprocessed, int)                   \
  X(4650, num_ld_models, int)                          \
  X(4675, num_threads_in_use, short)                   \
  X(4700, num_threads_priv, short)                     \
  X(4720, num_threads_priv_in_use_by_user, short)      \
  X(4750, num_threads_reserved, short)                 \
  X(4800, num_threads_comm, short)                     \
  X(4820, num_threads_comm_total, short)               \
  X(4850, num_threads_comm_in_use, short)              \
  X(4870, num_threads_comm_in_use_by_user, short)      \
  X(4900, owned_by, std::string)                       \
  X(4950, pcpu, std::string)                           \
  X(5000, pid, int)                                    \
  X(5100, plugin_dir, std::string)                     \
  X(5200, port, int)                                   \
  X(5250, ppid, int)                                   \
  X(5350, process_mode, int)                           \
  X(5367, process_info_list, qbn::process_info_list)   \
  X(5375, process_list, qbn::process_list)             \
  X(5400, process_category, short)                     \
  X(5500, relink_reason, short)                        \
  X(5525, resources, qbn::resources)                   \
  X(5550, ret, short)                                  \
  X(5575, signum, int)                                 \
  X(5577, skill_info_list, qbn::skill_info_list)       \
  X(5582, sleep, int)                                  \
  X(5600, subnet_a, qbn::subnet_type)                  \
  X(5700, subnet_b, qbn::subnet_type)                  \
  X(5800, subnet_c, qbn::subnet_type)                  \
  X(5850, sys_hostname, std::string)                   \
  X(5862, m4x_id_job, int)                             \
  X(5875, m4x_job, qbn::m4x_job)                       \
  X(5887, m4x_job_list, qbn::m4x_job_list)             \
  X(5892, m4x_modifier, std::string)                   \
  X(5893, m4x_project, std::string)                    \
  X(5894, m4x_result, qbn::m4x_result)                 \
  X(5895, m4x_result_list, qbn::m4x_result_list)       \
  X(5900, tmp_dir, std::string)                        \
  X(5930, udb_color, unsigned int)                     \
  X(5960, udb_num_threads_reserved, unsigned int)      \
  X(6000, uname, std::string)                          \
  X(6100, uptime_seconds, double)                      \
  X(6150, user, std::string)                           \
  X(6200, user_database, qbn::user_database)           \
  X(6250, user_host_database, qbn::user_host_list)     \
  X(6300, version, unsigned int)                       \
  X(6350, with_check_out, unsigned short)              \
  X(6400, with_host_db, unsigned short)

// Properties that travel in messages and records but have no registry entry, by the names the
// code gives them: color_fade lightens a user's colour (and enters their id), strict_demand has a
// service ask for jobs only for its free threads.
#define QBN_UNNAMED_PROPERTIES(X)                          \
  X(1050, def_fileserver_base, short)                      \
  X(3410, fileserver_base, std::string)                    \
  X(3825, color_fade, int)                                 \
  X(4060, skill_job_list, qbn::skill_job_list)             \
  X(4080, skill_result_list, qbn::skill_result_list)       \
  X(4290, ldm_header, std::string)                         \
  X(4880, optimization_mode, int)                          \
  X(4975, performance, float)                              \
  X(4982, performance_report, qbn::hdb_performance_report) \
  X(5576, skill_filename, std::string)                     \
  X(5578, skill_linking, short)                            \
  X(5579, skill_name, std::string)                         \
  X(5580, skill_path, std::string)                         \
  X(5590, structure_modified, short)                       \
  X(6050, strict_demand, short)

// The abstract description of one property.
class property_base {
 public:
  virtual ~property_base() = default;
  virtual int get_type_id() const = 0;
  virtual int get_prop_id() const = 0;
  virtual const char* get_name() const = 0;
};

// One property: id, value type T, and a flag that is true for every property of the protocol.
// Without an object, the member type of the message lists.
template <int Id, typename T, bool B = true>
class property : public property_base {
 public:
  using value_type = T;
  static constexpr int id = Id;

  explicit property(const char* name) : name_(name) {}
  int get_type_id() const override { return type_id_of<T>::value; }
  int get_prop_id() const override { return Id; }
  const char* get_name() const override { return name_; }

  // Creates the property with its name and enters it in the registry under Id, replacing any
  // entry there. The object lives as long as the process.
  static property_base* make(const char* name);

 private:
  const char* name_;  // static text, never copied
};

// The process-wide registry of named properties, by id. It does not own its entries.
std::map<int, property_base*>& property_registry();
// Keeps p alive for the life of the process and enters it under its id.
property_base* register_property(property_base* p);
// The registered property of id, or nullptr; never adds an entry.
const property_base* find_property(int id);
// The registered name of id, or "prop_<id>" for an id without an entry.
std::string property_name(int id);

// Fills the type registry and the property registry. main calls it once, first of all.
void init_properties();
// The named half of init_properties: makes every property of QBN_NAMED_PROPERTIES.
void register_named_properties();

template <int Id, typename T, bool B>
property_base* property<Id, T, B>::make(const char* name) {
  return register_property(new property<Id, T, B>(name));
}

// The property types of every property, by name.
namespace prop {
#define QBN_X(id, name, type) using name = property<id, type>;
QBN_NAMED_PROPERTIES(QBN_X)
QBN_UNNAMED_PROPERTIES(QBN_X)
#undef QBN_X
}  // namespace prop

}  // namespace qbn

#endif
