// The message catalogue: the command words in the dispatcher's order, the result codes with
// their texts, and the property list of every request, reply and service message the node
// exchanges. Two ends that frame their messages with these lists exchange the node's bytes.
#ifndef MRV_PROTOCOL_CATALOGUE_H
#define MRV_PROTOCOL_CATALOGUE_H

#include "protocol/frames.h"

namespace qbn {

// The SVAR command words, in the order the dispatcher compares them.
#define QBN_COMMANDS(X)                                                                           \
  X(PING)                                                                                         \
  X(ADDS) X(REMS) X(KILL) X(KILT) X(GHVN) X(GHIN) X(GHPR) X(CHRL) X(SATT) X(GLOY) X(GLOG) X(GKNH) \
      X(TERM) X(TRMN) X(RSTT) X(RLNK) X(RSGN) X(RLNC) X(GUID) X(PFRP) X(LGNT) X(LSCN) X(LUA2)     \
          X(UHDB) X(M4XP) X(PLGN)

namespace cmd {
#define QBN_X(word) inline constexpr unsigned int word = tag(#word);
QBN_COMMANDS(QBN_X)
#undef QBN_X
inline constexpr unsigned int PONG = tag("PONG");
// The service words that follow M4XP and PLGN, and the client's job messages.
inline constexpr unsigned int SPRJ = tag("SPRJ");
inline constexpr unsigned int SKPR = tag("SKPR");
inline constexpr unsigned int SJOB = tag("SJOB");
inline constexpr unsigned int SXCH = tag("SXCH");
inline constexpr unsigned int UAC2 = tag("UAC2");
}  // namespace cmd
inline constexpr unsigned int magic_svar = tag("SVAR");
inline constexpr unsigned int magic_gvar = tag("GVAR");
inline constexpr unsigned int magic_qvar = tag("QVAR");

// The command words in dispatch order.
extern const unsigned int command_words[27];

// Result codes of the property ret.
#define QBN_RESULT_CODES(X)                               \
  X(0, ret_ok, "ok")                                      \
  X(-1, ret_out_of_range, "out of range")                 \
  X(-2, ret_not_chief, "not chief")                       \
  X(-3, ret_parent_has_gone, "parent has gone")           \
  X(-4, ret_no_such_process, "no such process")           \
  X(-5, ret_process_still_exists, "process still exists") \
  X(-6, ret_no_resources, "no resources")                 \
  X(-7, ret_resign_conditions, "resign conditions error") \
  X(-8, ret_nothing_to_do, "nothing to do")               \
  X(-9, ret_inconsistent_command, "inconsistent command") \
  X(-10, ret_version_mismatch, "version mismatch")        \
  X(-11, ret_not_checked_in, "not checked in at chief")   \
  X(-127, ret_system_call_failed, "system call failed")   \
  X(-128, ret_unspecified, "unspecified error")

enum ret_enum : short {
#define QBN_X(v, e, text) e = v,
  QBN_RESULT_CODES(QBN_X)
#undef QBN_X
};
// The text of a result code; "undefined error code" for any other value.
const char* ret_text(int ret);

// The optimisation modes of SPRJ: X(value, enum name, log word). Any other value is served
// as brute force.
#define QBN_OPTIMIZATION_MODES(X)        \
  X(1, opt_brute_force, "brute_force") \
  X(2, opt_adaptive, "adaptive")

enum optimization_mode_enum {
#define QBN_X(v, e, text) e = v,
  QBN_OPTIMIZATION_MODES(QBN_X)
#undef QBN_X
};
// The log word of an optimisation mode; "undefined" for any other value.
const char* optimization_mode_text(int mode);

// The exchange modes of the project service's EXCH frame.
enum exchange_mode_enum { exch_fetch_jobs = 1, exch_deliver_results = 2, exch_leave = 3 };

// The node SXCH message's num_jobs, and the id of its one result, when the skill did not start.
inline constexpr int sxch_skill_failed = -1;

// The node's version, major in the top byte, minor in the next, patch in the low 16 bits.
inline constexpr unsigned int node_version = (1u << 24) | (15u << 16) | 0u;

namespace msg {
namespace p = qbn::prop;
template <typename... Ps>
using L = tpexp::make_list<Ps...>;
using none = tpexp::empty_list;

// Commands: request and reply lists.
using adds_req = L<p::user, p::host, p::port, p::id_host, p::sys_hostname, p::num_threads_priv,
                   p::num_threads_comm, p::version>;
using adds_rep = L<p::ret, p::is_chief, p::chief_host>;
using rems_req = L<p::host, p::port>;
using rems_rep = L<p::hdb_host_info_list>;
using kill_req = L<p::pid, p::signum>;
using kilt_req = L<p::pid, p::sleep>;
using ret_rep = L<p::ret>;
using ghvn_rep = L<p::version>;
using host_info = L<p::num_cores, p::host, p::port, p::chief_host, p::chief_port, p::is_chief,
                    p::num_threads_comm, p::num_threads_priv, p::uptime_seconds, p::num_ld_models,
                    p::version, p::process_mode, p::sys_hostname, p::launched_by>;
using ghin_rep = host_info;
// The node-property list, 56 members.
using node_properties =
    L<p::num_cores, p::pid, p::host, p::port, p::chief_host, p::chief_port, p::home_dir,
      p::chief_status, p::num_threads_comm, p::num_threads_priv, p::uptime_seconds, p::uname,
      p::tmp_dir, p::logfile, p::install_dir, p::config_path, p::exec_path, p::http_dir,
      p::executable, p::plugin_dir, p::launched_by, p::owned_by, p::loglevel, p::process_mode,
      p::network_mode, p::is_chief, p::ip_sddr_str, p::sys_hostname, p::subnet_a, p::subnet_b,
      p::subnet_c, p::version, p::fileserver_base, p::def_host, p::def_port, p::def_home_dir,
      p::def_chief_host, p::def_chief_port, p::def_num_threads_comm, p::def_num_threads_priv,
      p::def_tmp_dir, p::def_logfile, p::def_install_dir, p::def_config_path, p::def_exec_path,
      p::def_http_dir, p::def_plugin_dir, p::def_launched_by, p::def_owned_by, p::def_loglevel,
      p::def_process_mode, p::def_network_mode, p::def_subnet_a, p::def_subnet_b, p::def_subnet_c,
      p::def_fileserver_base>;
using ghpr_rep = node_properties;
using chrl_req = L<p::host, p::port, p::id_host, p::version>;
using satt_req = L<p::attr_flags, p::loglevel, p::num_threads_comm, p::num_threads_priv,
                   p::network_mode, p::subnet_a, p::subnet_b, p::subnet_c>;
using satt_rep = node_properties;
using gloy_rep = L<p::num_hosts>;
using glog_rep = L<p::logfile>;
using gknh_rep = L<p::known_hosts>;
using rlnk_req = L<p::chief_host_old, p::chief_port_old, p::chief_host_new, p::chief_port_new,
                   p::with_check_out, p::relink_reason, p::enforce>;
using rsgn_req = L<p::chief_host_new, p::chief_port_new, p::relink_reason>;
using rlnc_req = L<p::chief_host, p::chief_port>;
using guid_req = L<p::user, p::host, p::color_fade>;
using guid_rep = L<p::id_user>;
using pfrp_req = L<p::performance_report>;
using lgnt_req = L<p::id_user, p::host, p::port>;
using uhdb_req = L<p::host, p::port, p::num_threads_priv, p::num_threads_comm>;
using m4xp_rep = L<p::ld_model_info_list, p::fileserver_base>;
using plgn_req = L<p::skill_name>;
using plgn_rep = L<p::version, p::pid>;

// The project service.
using sprj_req =
    L<p::id_user, p::user, p::host, p::optimization_mode, p::strict_demand, p::m4x_project>;
using sprj_rep = L<p::pid, p::num_threads_reserved>;
using exch = L<p::exchange_mode, p::finished, p::num_jobs>;
using sjob_req = L<p::id_project, p::finished, p::m4x_job_list>;
using result_msg = L<p::num_jobs_unprocessed, p::num_threads_reserved, p::m4x_result_list>;

// The skill service.
using skpr_req = L<p::id_user, p::user, p::host, p::strict_demand, p::m4x_project>;
using sxch_node = L<p::num_jobs, p::finished, p::skill_result_list>;
using sxch_client = L<p::finished, p::strict_demand, p::skill_job_list>;

// The news stream after LGNT.
using news = L<p::ret, p::num_hosts, p::num_threads_comm_total, p::num_threads_comm_in_use,
               p::num_threads_comm_in_use_by_user, p::num_threads_priv,
               p::num_threads_priv_in_use_by_user, p::structure_modified>;

// The thread-use datagram "SVAR" "UAC2".
using uac2 = L<p::id_user, p::id_host, p::num_threads_comm, p::num_threads_priv>;

// The node's own value queries and the values they read back.
using gvar_chief = L<p::chief_host, p::chief_port>;
using gvar_chief_is_chief = L<p::chief_host, p::chief_port, p::is_chief>;
using gvar_processes = L<p::process_info_list>;

// Records inside information lists.
using hdb_host_info_rec = L<p::host, p::port, p::id_host, p::sys_hostname, p::num_threads_priv,
                            p::num_threads_comm, p::version, p::performance>;
using process_info_rec = L<p::pid, p::ppid, p::process_category, p::pcpu, p::cputime, p::comm>;
using ld_model_info_rec =
    L<p::ldm_name, p::ldm_linking, p::ldm_path, p::ldm_filename, p::ldm_header>;
using skill_info_rec = L<p::skill_name, p::skill_linking, p::skill_path, p::skill_filename>;
}  // namespace msg

// The frames the many-host relink exchanges.
using c2s_svar_rlnk = c2s_svar<msg::rlnk_req>;
using s2c_svar_rval = s2c_c_gvar<msg::ret_rep>;

}  // namespace qbn

#endif
