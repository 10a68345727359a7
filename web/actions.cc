// The operator's actions on processes, nodes and the network. Every change is made by a node
// command in the addressed node's dispatcher; the actions only read the shared tables, except
// release (host database) and the scanner record. An action answers only a request sent from
// a page of this network, and contacts only this node or nodes of its host database.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <sstream>

#include "membership/relink.h"
#include "node/applog.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/server.h"
#include "protocol/catalogue.h"
#include "protocol/info_xml.h"
#include "protocol/property_access.h"
#include "protocol/sockapi.h"
#include "protocol/sys_io.h"
#include "web/handlers.h"
#include "web/membership_calls.h"

namespace web {
namespace {

namespace p = qbn::prop;

constexpr double exchange_timeout = 2.0;

void reply_xml(web_request& r, const std::string& body) {
  write_http_reply(r.s, r.fd, "text/xml", body);
}

void not_served(web_request& r, const char* what, bool line_end) {
  qbn::node_log.log(LOG_NOTICE, "%s: %s.", what, not_served_text);
  reply_xml(r, std::string("<status>") + not_served_text + "</status>" + (line_end ? "\n" : ""));
}

// Sleeps the whole time, also when signals arrive.
void sleep_seconds(double seconds) {
  timespec t{static_cast<time_t>(seconds),
             static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
  qbn::retry_eintr([&] { return nanosleep(&t, &t); });
}

// The steps of one request and its reply on a fresh connection record.
enum exchange_step { step_done, step_connect, step_select_write, step_write, step_select_read,
                     step_read };

struct single_exchange {
  sockapi::connection c;
  single_exchange() { c.timeout = exchange_timeout; }
  ~single_exchange() { close_socket(); }
  single_exchange(const single_exchange&) = delete;
  single_exchange& operator=(const single_exchange&) = delete;

  void close_socket() {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
  }
  // Connects, but only to this node or a node of the host database.
  bool connect(ph::padj::server& s, const std::string& host, int port) {
    if (!is_known_node(s, host, port)) {
      c.status = slct_could_not_resolve_host;
      return false;
    }
    return sockapi::connect_to(c, host, port) == 0;
  }
  template <typename Request, typename Reply>
  exchange_step run(ph::padj::server& s, const std::string& host, int port,
                    const Request& request, Reply& reply) {
    if (!connect(s, host, port)) return step_connect;
    if (sockapi::select_write(c) <= 0) return step_select_write;
    if (!request.write(c.fd)) return step_write;
    if (sockapi::select_read(c) <= 0) return step_select_read;
    bound_reads(c.fd, c.timeout);
    if (!reply.read(c.fd)) return step_read;
    return step_done;
  }
};

struct host_port {
  bool present = false;
  std::string host;
  int port = 0;
};

host_port host_and_port(const web_request& r) {
  host_port hp;
  const std::string* host = r.query("host");
  const std::string* port = r.query("port");
  if (host == nullptr || port == nullptr) return hp;
  hp.present = true;
  hp.host = *host;
  hp.port = number_of(*port);
  return hp;
}

bool names_this_node(const web_request& r, const host_port& hp) {
  return hp.host == r.s.host && hp.port == r.s.port;
}

}  // namespace

void kill_xml(web_request& r) {
  qbn::node_log.log(LOG_NOTICE, "serving kill.xml");
  if (!allow_action(r, "kill.xml")) return;
  const host_port hp = host_and_port(r);
  const std::string* pid = r.query("pid");
  const std::string* signum = r.query("signum");
  if (!hp.present || pid == nullptr || signum == nullptr) return;
  qbn::c2s_svar<qbn::msg::kill_req> request(qbn::cmd::KILL);
  field<p::pid>(request) = number_of(*pid);
  field<p::signum>(request) = *signum == "SIGTERM" ? SIGTERM : SIGKILL;
  qbn::s2c_svar_rval reply;
  field<p::ret>(reply) = qbn::ret_unspecified;
  single_exchange x;
  static const char* const failures[] = {nullptr, "kill.xml: connect failed.",
                                         "kill.xml: select_write failed.", "kill.xml: write failed.",
                                         "kill.xml: select_read failed.", "kill.xml: read failed."};
  const exchange_step step = x.run(r.s, hp.host, hp.port, request, reply);
  if (step == step_done)
    qbn::node_log.log(LOG_NOTICE, "kill.xml: connect-write-read ok.");
  else
    qbn::node_log.log(LOG_ERR, "%s", failures[step]);
  if (step != step_done) field<p::ret>(reply) = qbn::ret_unspecified;
  reply_xml(r, std::string("<status>") + qbn::ret_text(field<p::ret>(reply)) + "</status>\n");
}

void terminate_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving terminate.xml");
  if (!allow_action(r, "terminate.xml")) return;
  const host_port hp = host_and_port(r);
  if (!hp.present) return reply_xml(r, "<status>invalid get-request</status>\n");
  if (!served(service::term) || !served(service::relink))
    return not_served(r, "terminate.xml", true);
  std::string redirect;
  if (names_this_node(r, hp) && r.is_chief) {
    std::vector<qbn::key_hdb_type> others;
    {
      qbn::reading<qbn::host_database> hdb(r.s);
      for (const auto& e : *hdb)
        if (!(e.key.host == hp.host && e.key.port == hp.port)) others.push_back(e.key);
    }
    const qbn::hdb_host_info_list hosts = qbn::host_database_list(r.s);
    for (const qbn::key_hdb_type& k : others) {
      if (relink_network(r.s, hosts, k.host, k.port, 1, 2, 1, 0)) {
        redirect = "<redirect>http://" + xml_text(k.host) + ":" + std::to_string(k.port) +
                   "/hosts.html</redirect>\n";
        break;
      }
    }
  }
  std::int16_t ret = qbn::ret_unspecified;
  const bool sent = is_known_node(r.s, hp.host, hp.port) && term_node(r.s, ret, hp.host, hp.port);
  const std::string status = sent ? qbn::ret_text(ret) : "network error";
  reply_xml(r, redirect.empty() ? "<status>" + status + "</status>\n" : redirect);
}

void restart_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving restart.xml (A)");
  if (!allow_action(r, "restart.xml")) return;
  host_port hp = host_and_port(r);
  qbn::node_log.log(LOG_DEBUG, "serving restart.xml (B)");
  auto failure = [&](const std::string& host, int port) {
    reply_xml(r, "<host_info>\n<status>failed</status>\n<host>" + xml_text(host) +
                     "</host>\n<port>" + std::to_string(port) + "</port>\n</host_info>\n");
  };
  if (!hp.present) return failure("undefined", 0);
  qbn::node_log.log(LOG_NOTICE, "connect %s:%d for restart", hp.host.c_str(), hp.port);

  single_exchange restart;
  if (!restart.connect(r.s, hp.host, hp.port)) {
    qbn::node_log.log(LOG_DEBUG, "restart: connect failed: %s", slct_status_text(restart.c.status));
    return failure(hp.host, hp.port);
  }
  qbn::node_log.log(LOG_DEBUG, "restart: connect");
  if (sockapi::select_write(restart.c) <= 0) {
    qbn::node_log.log(LOG_DEBUG, "restart: select failed: %s", slct_status_text(restart.c.status));
    return failure(hp.host, hp.port);
  }
  if (!qbn::c2s_svar<qbn::msg::none>(qbn::cmd::RSTT).write(restart.c.fd)) {
    qbn::node_log.log(LOG_DEBUG, "send RSTT failed");
    return failure(hp.host, hp.port);
  }
  {
    qbn::s2c_svar_rval ret;
    bound_reads(restart.c.fd, restart.c.timeout);
    ret.read(restart.c.fd);  // neither the outcome nor the value is used
  }
  sleep_seconds(1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    single_exchange ghin;
    qbn::host_info_list info;
    bool ok = false;
    qbn::node_log.log(LOG_NOTICE, "connect for GHIN");
    if (!ghin.connect(r.s, hp.host, hp.port)) {
      qbn::node_log.log(LOG_DEBUG, "connect for GHIN failed.");
    } else if (sockapi::select_write(ghin.c) <= 0) {
      qbn::node_log.log(LOG_DEBUG, "restart: select for GHIN failed: %s",
                        slct_status_text(ghin.c.status));
    } else {
      qbn::node_log.log(LOG_NOTICE, "send GHIN");
      if (!qbn::c2s_svar<qbn::msg::none>(qbn::cmd::GHIN).write(ghin.c.fd)) {
        qbn::node_log.log(LOG_DEBUG, "send GHIN failed");
      } else if (sockapi::select_read(ghin.c) <= 0) {
        qbn::node_log.log(LOG_DEBUG, "restart: select for GHIN failed: %s",
                          slct_status_text(ghin.c.status));
      } else {
        qbn::node_log.log(LOG_NOTICE, "recv GHIN");
        bound_reads(ghin.c.fd, ghin.c.timeout);
        ok = info.read(ghin.c.fd);
        if (!ok) qbn::node_log.log(LOG_DEBUG, "recv GHIN failed");
      }
    }
    if (ok) {
      std::ostringstream os;
      qbn::out_xml_host_info(info, os, 0, 0.0f);
      os << "\n";
      return reply_xml(r, os.str());
    }
    sleep_seconds(1);
  }
  failure(hp.host, hp.port);
}

void make_chief_html(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving make_chief.html");
  if (!allow_action(r, "make_chief.html")) return;
  if (!r.is_chief) {
    qbn::node_log.log(LOG_ERR, "serving make_chief.html: sent to non-chief, will not proceed.");
    return;
  }
  const host_port hp = host_and_port(r);
  if (!hp.present) return;
  if (!served(service::relink)) return not_served(r, "make_chief.html", true);
  if (is_known_node(r.s, hp.host, hp.port))
    relink_network(r.s, qbn::host_database_list(r.s), hp.host, hp.port, 1, 1, 1, 1);
  write_http_redirect(r.s, r.fd, "http://" + hp.host + ":" + std::to_string(hp.port) + "/hosts.html");
}

void relink_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving relink.xml");
  if (!allow_action(r, "relink.xml")) return;
  const host_port hp = host_and_port(r);
  if (!hp.present) return reply_xml(r, "<status>invalid get-request</status>");
  if (!served(service::relink)) return not_served(r, "relink.xml", false);
  std::int16_t ret = qbn::ret_unspecified;
  if (!r.is_chief) {
    std::string old_host;
    int old_port = 0;
    qbn::current_chief(r.s, old_host, old_port);
    if (!relink_node(r.s, ret, r.s.host, r.s.port, old_host, old_port, hp.host, hp.port, 1, 1, 1))
      return reply_xml(r, "<status>connection failed.'</status>");
  } else if (!resign_chief(r.s, ret, r.s.host, r.s.port, hp.host, hp.port, 1)) {
    return reply_xml(r, "<status>connection failed</status>");
  }
  reply_xml(r, std::string("<status>connection ok, action ") + qbn::ret_text(ret) + "</status>");
}

void scan_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving scan.xml");
  if (!allow_action(r, "scan.xml")) return;
  if (!served(service::scanner)) return not_served(r, "scan.xml", false);
  reply_xml(r, "<status>in progress</status>");
  close(r.fd);
  {
    qbn::writing<shared_variables> vars(r.s);
    vars->scanner_pid = static_cast<std::int32_t>(getpid());
  }
  run_scanner(r.s);
}

void collect_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving collect.xml");
  if (!allow_action(r, "collect.xml")) return;
  std::string status = not_served_text;
  int count = 0;
  if (served(service::collect)) collect_hosts(r.s, status, count);
  reply_xml(r, "<collect>\n<status>" + xml_text(status) + "</status>\n<num_hosts_collected>" +
                   std::to_string(count) + "</num_hosts_collected>\n</collect>\n");
}

void release_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving release.xml");
  if (!allow_action(r, "release.xml")) return;
  const host_port hp = host_and_port(r);
  if (!hp.present) return reply_xml(r, "<status>invalid get-request</status>");
  qbn::key_hdb_type key;
  qbn::copy_text_field(key.host, sizeof key.host, hp.host.c_str());
  key.port = hp.port;
  {
    qbn::writing<qbn::host_database> hdb(r.s);
    hdb->erase(key);
  }
  reply_xml(r, "<status>ok</status>");
}

void rescan_xml(web_request& r) {
  if (!allow_action(r, "rescan.xml")) return;
  kill(r.s.pid, SIGUSR2);
  sleep_seconds(1);
  reply_xml(r, "<host_info>\n<status>ok</status>\n</host_info>\n");
}

void set_attribute_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving set_attribute.xml");
  if (!allow_action(r, "set_attribute.xml")) return;
  const host_port hp = host_and_port(r);
  if (!hp.present) return reply_xml(r, "<status>invalid get-request</status>\n");
  std::uint32_t flags = 0;
  std::int16_t values[3] = {0, 0, 0};  // loglevel, num_threads_priv, num_threads_comm
  const struct {
    const char* name;
    std::uint32_t bit;
  } attrs[] = {{"loglevel", 1}, {"num_threads_priv", 4}, {"num_threads_comm", 2}};
  for (int i = 0; i < 3; ++i) {
    if (const std::string* v = r.query(attrs[i].name)) {
      values[i] = static_cast<std::int16_t>(number_of(*v));
      flags |= attrs[i].bit;
    }
  }
  std::string status = slct_status_text(slct_could_not_resolve_host);
  if (is_known_node(r.s, hp.host, hp.port))
    set_attributes(r.s, status, hp.host, hp.port, flags, values[0], values[2], values[1]);
  reply_xml(r, "<status>" + xml_text(status) + "</status>\n");
}

}  // namespace web
