// build_ghpr and the commands GHPR, SATT and GLOG; send_satt, the client side of SATT.
#include "membership/node_properties.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <sstream>

#include "membership/commands.h"
#include "membership/dispatcher.h"
#include "membership/peer_request.h"
#include "membership/relink.h"
#include "node/applog.h"
#include "node/config.h"
#include "node/local_host.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/peer_queries.h"
#include "node/server.h"
#include "node/trusted_sender.h"
#include "protocol/property_access.h"
#include "util/kiv_report.h"
#include "util/kiv_time.h"

namespace qbn {
namespace {

namespace p = prop;

// The standing at the chief by one CHRL exchange; each failed step has its text. The chief is
// reached at the address the node keeps for it: anyone may ask, and no asker waits for the
// resolver (a chief without a kept address cannot be connected to).
std::string ask_chief_status(ph::padj::server& s, const std::string& chief, int chief_port) {
  // The name stays the target only for no_record. A known address replaces it as text, and pending
  // or none ends the call before a connection is tried.
  std::string target = chief;
  std::uint32_t kept = 0;
  switch (kept_chief_address(s, kept)) {
    case kept_address::known: target = text_id_host(kept); break;
    case kept_address::no_record: break;
    case kept_address::pending:
    case kept_address::none: return "could not connect to host";
  }
  c2s_svar<msg::chrl_req> req(cmd::CHRL);
  field<p::host>(req) = s.host;
  field<p::port>(req) = s.port;
  field<p::id_host>(req) = s.own_ip;
  field<p::version>(req) = node_version;
  s2c_svar_rval reply;
  // Preset so that ret has a defined value before the exchange; it is read only when the exchange
  // reached done.
  field<p::ret>(reply) = ret_unspecified;
  const peer_result r =
      peer_request(target, chief_port, chief_status_wait_seconds, req, &reply, nullptr);
  switch (r.step) {
    case peer_step::connect: return "could not connect to host";
    case peer_step::select_write: return "write failed, timeout";
    case peer_step::write: return "could not write to host";
    case peer_step::select_read: return "read failed, timeout";
    case peer_step::read: return "could not read from host";
    case peer_step::done: break;
  }
  return ret_text(field<p::ret>(reply));
}

// The origin code of every setting, in list order from def_host on.
void set_origins(node_property_list& l, const int* o) {
  // Each line pairs a field with its item_ index by hand, and nothing checks the pairing, so a new
  // setting needs its own line here. The codes are int in the configuration and short in the list.
  field<p::def_host>(l) = static_cast<short>(o[item_host]);
  field<p::def_port>(l) = static_cast<short>(o[item_port]);
  field<p::def_home_dir>(l) = static_cast<short>(o[item_home_dir]);
  field<p::def_chief_host>(l) = static_cast<short>(o[item_chief_host]);
  field<p::def_chief_port>(l) = static_cast<short>(o[item_chief_port]);
  field<p::def_num_threads_comm>(l) = static_cast<short>(o[item_num_threads_comm]);
  field<p::def_num_threads_priv>(l) = static_cast<short>(o[item_num_threads_priv]);
  field<p::def_tmp_dir>(l) = static_cast<short>(o[item_tmp_dir]);
  field<p::def_logfile>(l) = static_cast<short>(o[item_logfile]);
  field<p::def_install_dir>(l) = static_cast<short>(o[item_install_dir]);
  field<p::def_config_path>(l) = static_cast<short>(o[item_config_file]);
  field<p::def_exec_path>(l) = static_cast<short>(o[item_exec_path]);
  field<p::def_http_dir>(l) = static_cast<short>(o[item_http_dir]);
  field<p::def_plugin_dir>(l) = static_cast<short>(o[item_plugin_dir]);
  field<p::def_launched_by>(l) = static_cast<short>(o[item_launched_by]);
  field<p::def_owned_by>(l) = static_cast<short>(o[item_owned_by]);
  field<p::def_loglevel>(l) = static_cast<short>(o[item_loglevel]);
  field<p::def_process_mode>(l) = static_cast<short>(o[item_process_mode]);
  field<p::def_network_mode>(l) = static_cast<short>(o[item_network_mode]);
  field<p::def_subnet_a>(l) = static_cast<short>(o[item_subnet_a]);
  field<p::def_subnet_b>(l) = static_cast<short>(o[item_subnet_b]);
  field<p::def_subnet_c>(l) = static_cast<short>(o[item_subnet_c]);
  field<p::def_fileserver_base>(l) = static_cast<short>(o[item_fileserver_base]);
}

// The ranges SATT accepts.
constexpr int max_loglevel = satt_max_loglevel;
// Ties the accepted maximum to syslog's most verbose level, 7; changing satt_max_loglevel alone
// stops the build.
static_assert(max_loglevel == LOG_DEBUG);
constexpr int max_threads = satt_max_threads;
constexpr int max_network_mode = network_explicit;
// The length of a full IPv4 address in bits.
constexpr int max_prefix = 32;

// The first value the request would set out of its range, as its name and value.
bool satt_out_of_range(const satt_request& r, const char*& name, int& value) {
  // Only values whose flag is set are judged, in the order of the table, so with several bad
  // values the first row is the one named. serve_satt uses this to refuse a request, and send_satt
  // uses it to explain a refusal.
  const unsigned int f = field<p::attr_flags>(r);
  struct check {
    unsigned int bit;
    const char* name;
    int value, high;
  } checks[] = {
      {satt_loglevel, "loglevel", field<p::loglevel>(r), max_loglevel},
      {satt_num_threads_comm, "num_threads_comm", field<p::num_threads_comm>(r), max_threads},
      {satt_num_threads_priv, "num_threads_priv", field<p::num_threads_priv>(r), max_threads},
      {satt_network_mode, "network_mode", field<p::network_mode>(r), max_network_mode},
      {satt_subnet_a, "subnet_a", field<p::subnet_a>(r).prefix, max_prefix},
      {satt_subnet_b, "subnet_b", field<p::subnet_b>(r).prefix, max_prefix},
      {satt_subnet_c, "subnet_c", field<p::subnet_c>(r).prefix, max_prefix},
  };
  for (const check& c : checks)
    if ((f & c.bit) != 0 && (c.value < 0 || c.value > c.high)) {
      // Example: loglevel 9 with its flag set exceeds the high of 7, giving "loglevel" and 9;
      // without the flag the 9 is ignored. The name is a string literal and outlives the table.
      // When nothing is out of range, both outputs keep the caller's values.
      name = c.name;
      value = c.value;
      return true;
    }
  return false;
}

// True when the reply list holds every value the request set, as the target stores it (a
// subnet whole, the numbers as sent).
bool satt_shown(const satt_request& r, const node_property_list& l) {
  // The reply carries no verdict of its own, so send_satt infers acceptance by comparing the list
  // with what was asked.
  const unsigned int f = field<p::attr_flags>(r);
  const auto same = [](const subnet_type& a, const subnet_type& b) {
    return a.address == b.address && a.prefix == b.prefix;
  };
  const struct {
    unsigned int bit;
    bool shown;
  } values[] = {
      {satt_loglevel, field<p::loglevel>(l) == field<p::loglevel>(r)},
      {satt_num_threads_comm, field<p::num_threads_comm>(l) == field<p::num_threads_comm>(r)},
      {satt_num_threads_priv, field<p::num_threads_priv>(l) == field<p::num_threads_priv>(r)},
      {satt_network_mode, field<p::network_mode>(l) == field<p::network_mode>(r)},
      {satt_subnet_a, same(field<p::subnet_a>(l), field<p::subnet_a>(r))},
      {satt_subnet_b, same(field<p::subnet_b>(l), field<p::subnet_b>(r))},
      {satt_subnet_c, same(field<p::subnet_c>(l), field<p::subnet_c>(r))},
  };
  // Values that were not selected do not count, and a request without flags is therefore shown.
  // Example: num_threads_comm sent as 8 and listed as 4 gives false.
  for (const auto& v : values)
    if ((f & v.bit) != 0 && !v.shown) return false;
  return true;
}

void log_subnet(const char* name, const subnet_type& n) {
  node_log.log(LOG_NOTICE, "SATT: %s: %s/%d", name, text_id_host(n.address).c_str(), n.prefix);
}

// Stores what the request's flags select: thread counts (lock byte 1 and the resources
// mutex), then the shared variables (lock byte 4).
void apply_satt(ph::padj::server& s, const satt_request& r) {
  // Expects a request that satt_out_of_range has already passed: the values are stored here
  // without a further check.
  const unsigned int f = field<p::attr_flags>(r);
  {
    // The block ends this access before the shared variables are opened, so the two locks are held
    // one after the other and not nested. Moving the second access inside would create a lock
    // order that other code has to respect.
    writing<resources> res(s);
    if ((f & satt_num_threads_comm) != 0) {
      res->num_threads_comm = field<p::num_threads_comm>(r);
      node_log.log(LOG_NOTICE, "SATT: num_threads_comm: %d", field<p::num_threads_comm>(r));
    }
    if ((f & satt_num_threads_priv) != 0) {
      res->num_threads_priv = field<p::num_threads_priv>(r);
      node_log.log(LOG_NOTICE, "SATT: num_threads_priv: %d", field<p::num_threads_priv>(r));
    }
  }
  // Held to the end of the function, so loglevel, network mode and subnets of one request change
  // together for readers that take the lock.
  writing<shared_variables> vars(s);
  if ((f & satt_loglevel) != 0) {
    vars->loglevel = field<p::loglevel>(r);
    node_log.log(LOG_NOTICE, "SATT: loglevel: %d", field<p::loglevel>(r));
  }
  if ((f & satt_network_mode) != 0) {
    vars->network_mode = field<p::network_mode>(r);
    node_log.log(LOG_NOTICE, "SATT: network_mode: %d", field<p::network_mode>(r));
  }
  if ((f & satt_subnet_a) != 0) {
    vars->subnet_a = field<p::subnet_a>(r);
    log_subnet("subnet_a", vars->subnet_a);
  }
  if ((f & satt_subnet_b) != 0) {
    vars->subnet_b = field<p::subnet_b>(r);
    log_subnet("subnet_b", vars->subnet_b);
  }
  if ((f & satt_subnet_c) != 0) {
    vars->subnet_c = field<p::subnet_c>(r);
    log_subnet("subnet_c", vars->subnet_c);
  }
}

// The new thread counts to the chief (UHDB); a refusal by the chief is not reported.
void update_host_db(ph::padj::server& s, const satt_request& r) {
  std::string chief;
  int chief_port = 0;
  current_chief(s, chief, chief_port);
  c2s_svar<msg::uhdb_req> req(cmd::UHDB);
  field<p::host>(req) = s.host;
  field<p::port>(req) = s.port;
  field<p::num_threads_priv>(req) = field<p::num_threads_priv>(r);
  field<p::num_threads_comm>(req) = field<p::num_threads_comm>(r);
  s2c_svar_rval reply;
  field<p::ret>(reply) = ret_unspecified;
  // One text for each step of the exchange, in the order connect, select_write, write,
  // select_read, read, done.
  static const peer_texts texts{"update_host_db: connect.", "update_host_db: select_write failed.",
                                "update_host_db: write failed.",
                                "update_host_db: select_read failed.",
                                "update_host_db: read failed.", "update_host_db: done."};
  // Neither the result nor the reply is examined: the counts are already stored locally, and
  // serve_satt answers its client whether or not the chief was reached.
  peer_request(chief, chief_port, peer_wait_seconds, req, &reply, &texts);
}

}  // namespace

// Builds one line from system name, release and machine, such as "Linux 5.10.0 x86_64". On failure
// it returns before touching text, and errno still holds the cause for the caller's log line.
bool system_uname(std::string& text) {
  utsname u{};
  if (uname(&u) != 0) return false;
  text = std::string(u.sysname) + " " + u.release + " " + u.machine;
  // Cut before trimming, so a space that the cut leaves at the end is removed as well; the result
  // has at most 256 bytes.
  if (text.size() > 256) text.resize(256);
  // b and e close in on the text from both ends and cannot cross; a text of nothing but spaces
  // ends with b equal to e and becomes empty. The casts keep bytes above 127 from turning
  // negative.
  std::size_t b = 0, e = text.size();
  while (b < e && is_space_char(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && is_space_char(static_cast<unsigned char>(text[e - 1]))) --e;
  text = text.substr(b, e - b);
  return true;
}

// Fills the list from three sources: the configuration for what was fixed at start, the shared
// variables and the resources for what SATT can change. Taking one of the latter from the
// configuration would hide an applied SATT from the reply, and send_satt would report a refusal.
void build_ghpr(ph::padj::server& s, node_property_list& l, bool ask_chief) {
  // Taken first, so the time spent waiting for the chief is not counted in uptime_seconds below.
  const double now = kiv::now_seconds();
  const config& c = node_config;
  field<p::host>(l) = c.host;
  field<p::port>(l) = c.port;
  bool chief = false;
  std::string chief_host;
  int chief_port = 0;
  {
    // The chief's name, port and the is_chief flag are also copied to locals, because the exchange
    // with the chief comes after this block: its wait must not keep the shared variables locked.
    reading<shared_variables> vars(s);
    // The shared variables hold the name in a fixed array, so its size is passed along as the
    // bound for the text.
    chief_host = text_of(vars->chief_host, sizeof vars->chief_host);
    chief_port = vars->chief_port;
    chief = vars->is_chief != 0;
    field<p::chief_host>(l) = chief_host;
    field<p::chief_port>(l) = chief_port;
    field<p::is_chief>(l) = chief ? 1 : 0;
    field<p::network_mode>(l) = vars->network_mode;
    field<p::subnet_a>(l) = vars->subnet_a;
    field<p::subnet_b>(l) = vars->subnet_b;
    field<p::subnet_c>(l) = vars->subnet_c;
    field<p::loglevel>(l) = static_cast<short>(vars->loglevel);
  }
  field<p::ip_sddr_str>(l) = text_id_host(s.own_ip);
  field<p::sys_hostname>(l) = host_name();
  field<p::fileserver_base>(l) = c.fileserver_base;
  field<p::home_dir>(l) = c.home_dir;

  // Stands when the chief is not asked, and also when asking it throws.
  field<p::chief_status>(l) = "undefined";
  if (ask_chief) {
    if (chief) {
      field<p::chief_status>(l) = "ok";
    } else {
      // An exception costs only the chief's status: it is logged, and the rest of the list is
      // still built and sent.
      try {
        field<p::chief_status>(l) = ask_chief_status(s, chief_host, chief_port);
      } catch (const std::exception& e) {
        kiv::report_line(LOG_ERR) << e.what();
      } catch (...) {
        kiv::report_line(LOG_ERR) << "unspecified error";
      }
    }
  }

  field<p::num_cores>(l) = s.num_cores;
  field<p::pid>(l) = s.pid;
  {
    reading<resources> res(s);
    field<p::num_threads_comm>(l) = static_cast<short>(res->num_threads_comm);
    field<p::num_threads_priv>(l) = static_cast<short>(res->num_threads_priv);
  }
  // The text is written straight into the list's field; a failure is logged and the list goes on
  // without it.
  if (!system_uname(field<p::uname>(l)))
    node_log.log(LOG_ERR, "build_ghpr: uname failed: %s", std::strerror(errno));
  field<p::uptime_seconds>(l) = now - s.start_time;
  field<p::tmp_dir>(l) = c.tmp_dir;
  field<p::logfile>(l) = c.logfile;
  field<p::process_mode>(l) = c.process_mode;
  field<p::install_dir>(l) = c.install_dir;
  field<p::config_path>(l) = c.config_file;
  field<p::exec_path>(l) = c.exec_path;
  field<p::http_dir>(l) = c.http_dir;
  field<p::executable>(l) = s.exec_basename;
  field<p::plugin_dir>(l) = c.plugin_dir;
  field<p::launched_by>(l) = c.launched_by;
  field<p::owned_by>(l) = c.owned_by;
  field<p::version>(l) = node_version;
  set_origins(l, c.origins);
}

// Asks the chief for the node's standing, so on a node that is not the chief the reply waits for
// that exchange or its timeout.
void serve_ghpr(ph::padj::server& s, int fd) {
  node_property_list l;
  build_ghpr(s, l, true);
  l.write(fd);
}

// Answers a readable request with the node's property list, refused or not; the client tells the
// two apart by the values in it. The order is check, apply, build the list, inform the chief,
// reply.
void serve_satt(ph::padj::server& s, int fd) {
  satt_request r(cmd::SATT);
  if (!read_request(fd, r)) return;
  const char* name = nullptr;
  int value = 0;
  // Checked as a whole before anything is stored: one value out of range refuses the entire
  // request, so it is never half applied.
  const bool refused = satt_out_of_range(r, name, value);
  if (refused)
    node_log.log(LOG_ERR, "SATT: %s out of range (%d), request refused.", name, value);
  else
    apply_satt(s, r);
  node_property_list l;
  // Built after apply_satt, so it shows the new values. The chief is not asked for its status,
  // which spares the client that wait.
  build_ghpr(s, l, false);
  // The chief is told only of thread counts; a request for loglevel, network mode or subnets alone
  // stays local.
  if (!refused && (field<p::attr_flags>(r) & (satt_num_threads_comm | satt_num_threads_priv)) != 0)
    update_host_db(s, r);
  // Sent after the exchange with the chief, so the client's own read timeout has to outlast that
  // step.
  l.write(fd);
}

void serve_glog(ph::padj::server&, int fd) {
  std::ostringstream tail;
  node_log.write_tail(tail, 10000);
  s2c_c_gvar<msg::glog_rep> reply;
  // The field logfile carries the log's text here, while in the property list it carries the
  // configured logfile setting.
  field<p::logfile>(reply) = tail.str();
  reply.write(fd);
  // Logged after the tail was taken, so this line is not part of the text just sent.
  node_log.log(LOG_DEBUG, "logfile sent, length: %d",
               static_cast<int>(field<p::logfile>(reply).size()));
}

// Sends the request to a node and returns a text for the outcome: the status of the exchange when
// it failed or when every requested value took effect, otherwise a text that begins with
// "refused".
std::string send_satt(ph::padj::server&, const std::string& host, int port,
                      const satt_request& request) {
  node_log.log(LOG_NOTICE, "send_satt");
  node_property_list reply;
  static const peer_texts texts{"send_satt: connect failed.", "send_satt: select_write failed.",
                                "send_satt: write failed.", "send_satt: select_read failed.",
                                "send_satt: read failed.", "send_satt: done."};
  const peer_result r = peer_request(host, port, peer_wait_seconds, request, &reply, &texts);
  // The order matters: reply is compared only after a completed exchange, since it holds no answer
  // before that.
  if (!r.ok() || satt_shown(request, reply)) return slct_status_text(r.status);
  // The target answers its list also when it refused the request; a value out of the range
  // it takes is named as its own refusal line names it.
  const char* name = nullptr;
  int value = 0;
  // The same range check, run on this side, supplies the reason that the reply lacks. Loglevel 9
  // gives "refused: loglevel 9 out of range"; a request within the ranges known here gives
  // "refused by the target". The condition runs before either branch, so name and value are set
  // when the first one uses them.
  const std::string status =
      satt_out_of_range(request, name, value)
          ? "refused: " + std::string(name) + " " + std::to_string(value) + " out of range"
          : std::string("refused by the target");
  node_log.log(LOG_WARNING, "send_satt: %s:%d %s.", host.c_str(), port, status.c_str());
  return status;
}

}  // namespace qbn
