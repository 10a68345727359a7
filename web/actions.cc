// The operator's actions on processes, nodes and the network. Every change is made by a node
// command in the addressed node's dispatcher; the actions only read the shared tables, except
// release (host database) and the scanner record. An action answers only a request sent from
// a page of this network, takes a value only when it is one the action can use (else it does
// nothing and answers why), and contacts only this node or nodes of its host database.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "membership/node_properties.h"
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
#include "protocol/texts.h"
#include "web/handlers.h"
#include "web/membership_calls.h"

namespace web {
namespace {

namespace p = qbn::prop;

// In seconds. It becomes the timeout of every single_exchange's connection and bounds single
// waits, not the exchange as a whole.
constexpr double exchange_timeout = 2.0;

// The body must be escaped already where it holds text from a request or a table: nothing is
// escaped here.
void reply_xml(web_request& r, const std::string& body) {
  write_http_reply(r.s, r.fd, "text/xml", body);
}

// Logs and answers with the same text. `line_end` keeps each action's own form of reply, as some
// end their document with a newline and others do not.
void not_served(web_request& r, const char* what, bool line_end) {
  qbn::node_log.log(LOG_NOTICE, "%s: %s.", what, not_served_text);
  reply_xml(r, std::string("<status>") + not_served_text + "</status>" + (line_end ? "\n" : ""));
}

// Sleeps the whole time, also when signals arrive.
void sleep_seconds(double seconds) {
  // Splits the time into whole seconds and nanoseconds: 2.5 gives 2 and 500000000.
  timespec t{static_cast<time_t>(seconds),
             static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
  // An interrupted nanosleep writes the time left into its second argument. Passing `t` as both
  // makes the repeated call sleep only the rest instead of starting over.
  qbn::retry_eintr([&] { return nanosleep(&t, &t); });
}

// The steps of one request and its reply on a fresh connection record.
enum exchange_step { step_done, step_connect, step_select_write, step_write, step_select_read,
                     step_read };

// Owns one connection for one request and reply: the destructor closes the socket on every way out
// of an action. It cannot be copied, since two owners would close the same descriptor twice.
struct single_exchange {
  sockapi::connection c;
  single_exchange() { c.timeout = exchange_timeout; }
  ~single_exchange() { close_socket(); }
  single_exchange(const single_exchange&) = delete;
  single_exchange& operator=(const single_exchange&) = delete;

  void close_socket() {
    if (c.fd >= 0) close(c.fd);
    // Marks the socket as closed, so that the destructor after an explicit call does not close a
    // descriptor number that may have been given out again.
    c.fd = -1;
  }
  // Connects, but only to this node or a node of the host database.
  bool connect(ph::padj::server& s, const std::string& host, int port) {
    // Checked before any socket is used, so that a host and port from a query cannot make this
    // node connect elsewhere. The status is set by hand because connect_to, which is skipped,
    // would otherwise leave no reason for the callers that log it.
    if (!is_known_node(s, host, port)) {
      c.status = slct_could_not_resolve_host;
      return false;
    }
    return sockapi::connect_to(c, host, port) == 0;
  }
  // Stops at the first step that fails and returns it; step_done means that the reply was read
  // whole. The reply may be partly filled after step_read, so callers use it only after step_done
  // or reset it.
  template <typename Request, typename Reply>
  exchange_step run(ph::padj::server& s, const std::string& host, int port,
                    const Request& request, Reply& reply) {
    if (!connect(s, host, port)) return step_connect;
    // Zero (time ran out) and negative (an error) count alike as failure.
    if (sockapi::select_write(c) <= 0) return step_select_write;
    if (!request.write(c.fd)) return step_write;
    if (sockapi::select_read(c) <= 0) return step_select_read;
    // select_read tells only that the first bytes have come. A peer that stops in the middle of
    // its reply would block the read that follows, so the reads get a bound too.
    bound_reads(c.fd, c.timeout);
    if (!reply.read(c.fd)) return step_read;
    return step_done;
  }
};

// A query value as an action takes it: a whole number is an optional sign and decimal digits,
// nothing else, and lies in the range of what it sets. A refusal names the parameter and the
// value as they were sent; an empty text means the value was taken.
std::string number_refusal(const char* name, const std::string& text, long long low,
                           long long high, long long& value) {
  // A sign counts only in first place. A lone "+" leaves start equal to the size and is refused
  // below, as is an empty text, for which start is 0.
  const std::size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (start == text.size() || text.find_first_not_of("0123456789", start) != std::string::npos)
    return "refused: " + std::string(name) + " \"" + text + "\" is not a whole number";
  // Beyond 12 digits a value lies outside every range here.
  const std::size_t first = std::min(text.find_first_not_of('0', start), text.size());
  // Leading zeros are skipped before the digits are counted, so "0000000000000080" is still 80. A
  // longer number becomes high + 1 without reaching atoll, which could not hold every such value.
  // A text of zeros alone leaves an empty rest, which atoll reads as 0.
  long long v = text.size() - first > 12 ? high + 1 : std::atoll(text.c_str() + first);
  if (text[0] == '-') v = -v;
  if (v < low || v > high) return "refused: " + std::string(name) + " " + text + " out of range";
  value = v;
  return "";
}

// The value of a present parameter, with the refusal of number_refusal.
template <typename Number>
std::string read_number(const web_request& r, const char* name, long long low, long long high,
                        Number& value) {
  // The range is checked in long long before the value is narrowed to the caller's type, so a
  // 16-bit target never receives a wrapped number. The parameter must be present, as the query
  // result is dereferenced; on a refusal the caller's value stays as it was.
  long long v = 0;
  std::string refusal = number_refusal(name, *r.query(name), low, high, v);
  if (refusal.empty()) value = static_cast<Number>(v);
  return refusal;
}

// A name a node can carry as its host: 1 to 63 letters, digits, '.', '-' and '_' (the host
// field of the node's tables holds 63).
std::string host_refusal(const std::string& host) {
  const bool name = !host.empty() && host.size() <= 63 &&
                    std::all_of(host.begin(), host.end(), [](char c) {
                      // isalnum is undefined for negative values other than EOF, which a plain
                      // char above 127 can be; hence the cast.
                      return std::isalnum(static_cast<unsigned char>(c)) || c == '.' ||
                             c == '-' || c == '_';
                    });
  return name ? "" : "refused: host \"" + host + "\" is not a host name";
}

constexpr long long max_port = 65535;

// What a request says of the node it addresses. Callers test `present` first and `refusal` next: a
// refused request is present too, and its port may still be 0.
struct host_port {
  bool present = false;
  std::string host;
  int port = 0;
  std::string refusal;  // not empty: a value the action does not take
};

// "host" and "port"; with `name_checked` the host must be a host name (for a node that is
// not reached through the host database).
host_port host_and_port(const web_request& r, bool name_checked = false) {
  host_port hp;
  const std::string* host = r.query("host");
  // Both parameters are needed; with one missing, the result is the same as with none.
  if (host == nullptr || r.query("port") == nullptr) return hp;
  hp.present = true;
  hp.host = *host;
  if (name_checked) hp.refusal = host_refusal(hp.host);
  // Runs only while the host stands, so that the first refusal is the one reported. Port 0 is
  // refused, as no node can be reached there.
  if (hp.refusal.empty()) hp.refusal = read_number(r, "port", 1, max_port, hp.port);
  return hp;
}

// Compares the text as sent with this node's own host name, without resolving it: another name or
// an address of the same machine does not match.
bool names_this_node(const web_request& r, const host_port& hp) {
  return hp.host == r.s.host && hp.port == r.s.port;
}

// Answers a refused value and logs it; nothing else is done.
void refuse(web_request& r, const char* what, const std::string& refusal, bool line_end) {
  // The log gets the refusal as it is, while the reply escapes it, because it quotes what the
  // client sent.
  qbn::node_log.log(LOG_WARNING, "%s %s.", what, refusal.c_str());
  reply_xml(r, "<status>" + xml_text(refusal) + "</status>" + (line_end ? "\n" : ""));
}

// False when host:port lists its processes and `pid` is none of its own (a process of the
// machine that the node does not know is listed as "undefined"): KILL would refuse it. A node
// that does not answer is left to the KILL exchange.
bool own_process_or_unknown(ph::padj::server& s, const host_port& hp, std::int32_t pid) {
  // Asks the addressed node itself for its process list, over a connection of its own that is
  // closed on return, before the caller opens the one for KILL.
  const qbn::c2s_c_gvar<qbn::msg::gvar_processes> query;
  qbn::s2c_c_gvar<qbn::msg::gvar_processes> reply;
  single_exchange x;
  // True here means "not known to be foreign": the KILL that follows then fails or is answered by
  // the node itself, and that result reaches the client.
  if (x.run(s, hp.host, hp.port, query, reply) != step_done) return true;
  for (const qbn::process_info& e : field<p::process_info_list>(reply).records)
    if (field<p::pid>(e) == pid)
      return std::strcmp(qbn::process_category_text(field<p::process_category>(e)),
                         "undefined") != 0;
  // The list was read and the pid is not in it.
  return false;
}

}  // namespace

void kill_xml(web_request& r) {
  qbn::node_log.log(LOG_NOTICE, "serving kill.xml");
  if (!allow_action(r, "kill.xml")) return;
  // Presence is settled for all four before any value is read, so the dereference of signum and
  // the use of host and port below need no further test.
  for (const char* name : {"host", "port", "pid", "signum"})
    if (r.query(name) == nullptr)
      return refuse(r, "kill.xml", std::string("invalid get-request: ") + name + " missing", true);
  const host_port hp = host_and_port(r);
  std::int32_t pid = 0;
  // The checks run in turn while no refusal stands, so the first one is reported. The process
  // query comes last because it needs a valid port and pid and costs a network exchange.
  std::string refusal = hp.refusal;
  if (refusal.empty()) refusal = read_number(r, "pid", 1, INT32_MAX, pid);
  const std::string& signum = *r.query("signum");
  if (refusal.empty() && signum != "SIGTERM" && signum != "SIGKILL")
    refusal = "refused: signum \"" + signum + "\" is not SIGTERM or SIGKILL";
  if (refusal.empty() && !own_process_or_unknown(r.s, hp, pid))
    refusal = "refused: pid " + std::to_string(pid) + " is not a process of " + hp.host + ":" +
              std::to_string(hp.port);
  if (!refusal.empty()) return refuse(r, "kill.xml", refusal, true);
  qbn::c2s_svar<qbn::msg::kill_req> request(qbn::cmd::KILL);
  field<p::pid>(request) = pid;
  // Only two names passed the check above, so whatever is not SIGTERM is SIGKILL.
  field<p::signum>(request) = signum == "SIGTERM" ? SIGTERM : SIGKILL;
  qbn::s2c_svar_rval reply;
  field<p::ret>(reply) = qbn::ret_unspecified;
  single_exchange x;
  // Indexed by exchange_step, so the texts must keep the order of its enumerators; step_done is 0
  // and has no text.
  static const char* const failures[] = {nullptr, "kill.xml: connect failed.",
                                         "kill.xml: select_write failed.", "kill.xml: write failed.",
                                         "kill.xml: select_read failed.", "kill.xml: read failed."};
  const exchange_step step = x.run(r.s, hp.host, hp.port, request, reply);
  if (step == step_done)
    qbn::node_log.log(LOG_NOTICE, "kill.xml: connect-write-read ok.");
  else
    qbn::node_log.log(LOG_ERR, "%s", failures[step]);
  // A read that failed partway may have left a value in the reply; the client must not see it as
  // the node's answer.
  if (step != step_done) field<p::ret>(reply) = qbn::ret_unspecified;
  reply_xml(r, std::string("<status>") + qbn::ret_text(field<p::ret>(reply)) + "</status>\n");
}

void terminate_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving terminate.xml");
  if (!allow_action(r, "terminate.xml")) return;
  const host_port hp = host_and_port(r);
  if (!hp.present) return reply_xml(r, "<status>invalid get-request</status>\n");
  if (!hp.refusal.empty()) return refuse(r, "terminate.xml", hp.refusal, true);
  if (!served(service::term) || !served(service::relink))
    return not_served(r, "terminate.xml", true);
  std::string redirect;
  // When the chief itself is to end, it first tries to hand the network to another node. For any
  // other node, no relinking is needed and the termination request is sent directly.
  if (names_this_node(r, hp) && r.is_chief) {
    std::vector<qbn::key_hdb_type> others;
    {
      // The keys are copied so that the host database is released before the network calls below;
      // holding it through their waits would keep others from the table.
      qbn::reading<qbn::host_database> hdb(r.s);
      for (const auto& e : *hdb)
        if (!(e.key.host == hp.host && e.key.port == hp.port)) others.push_back(e.key);
    }
    const qbn::hdb_host_info_list hosts = qbn::host_database_list(r.s);
    for (const qbn::key_hdb_type& k : others) {
      // The nodes are tried in the database's order until one relink succeeds. With none left, or
      // all failing, the redirect stays empty and termination goes on all the same.
      if (relink_network(r.s, hosts, k.host, k.port, 1, 2, 1, 0)) {
        redirect = "<redirect>http://" + xml_text(k.host) + ":" + std::to_string(k.port) +
                   "/hosts.html</redirect>\n";
        break;
      }
    }
  }
  std::int16_t ret = qbn::ret_unspecified;
  // An unknown node is never contacted and reads as "network error", like one that cannot be
  // reached. The status is used only when there is no redirect; after a handover the client is
  // sent to the new chief's page instead.
  const bool sent = is_known_node(r.s, hp.host, hp.port) && term_node(r.s, ret, hp.host, hp.port);
  const std::string status = sent ? qbn::ret_text(ret) : "network error";
  reply_xml(r, redirect.empty() ? "<status>" + status + "</status>\n" : redirect);
}

void restart_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving restart.xml (A)");
  if (!allow_action(r, "restart.xml")) return;
  host_port hp = host_and_port(r);
  qbn::node_log.log(LOG_DEBUG, "serving restart.xml (B)");
  // Failures have the same host_info root as the success reply, so a client parses one kind of
  // document. The host comes from the query and is therefore escaped.
  auto failure = [&](const std::string& host, int port) {
    reply_xml(r, "<host_info>\n<status>failed</status>\n<host>" + xml_text(host) +
                     "</host>\n<port>" + std::to_string(port) + "</port>\n</host_info>\n");
  };
  if (!hp.present) return failure("undefined", 0);
  // Not answered through refuse(), whose bare status element would break the host_info form.
  if (!hp.refusal.empty()) {
    qbn::node_log.log(LOG_WARNING, "restart.xml %s.", hp.refusal.c_str());
    return reply_xml(r, "<host_info>\n<status>" + xml_text(hp.refusal) +
                            "</status>\n</host_info>\n");
  }
  qbn::node_log.log(LOG_NOTICE, "connect %s:%d for restart", hp.host.c_str(), hp.port);

  single_exchange restart;
  // The steps are taken one by one instead of through run(), so that each failure is logged with
  // its own reason and the outcome of the last read can be passed over.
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
    // Even an ignored reply needs a bound: a node that goes down without closing the connection
    // would otherwise hold this request.
    bound_reads(restart.c.fd, restart.c.timeout);
    ret.read(restart.c.fd);  // neither the outcome nor the value is used
  }
  // Gives the node time to go down and come back; asking at once could reach it before it has
  // restarted.
  sleep_seconds(1);
  // Two tries to get the restarted node's host information. Each has a connection of its own,
  // closed at the end of the pass, and a second's pause follows each failed one, so that a node
  // slow to start gets another chance.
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
    // The first complete answer counts as proof that the node is back, and it becomes the reply.
    // After two failed tries the failure document goes out, though the restart request itself was
    // sent.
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
  // The host is checked as a name because it goes unescaped into the redirect address below, also
  // when the node is not in the host database.
  const host_port hp = host_and_port(r, true);
  if (!hp.present) return;
  if (!hp.refusal.empty()) return refuse(r, "make_chief.html", hp.refusal, true);
  if (!served(service::relink)) return not_served(r, "make_chief.html", true);
  if (is_known_node(r.s, hp.host, hp.port))
    relink_network(r.s, qbn::host_database_list(r.s), hp.host, hp.port, 1, 1, 1, 1);
  // Sent whatever became of the relinking; its result is not looked at, and the target's own page
  // shows the state of the network.
  write_http_redirect(r.s, r.fd, "http://" + hp.host + ":" + std::to_string(hp.port) + "/hosts.html");
}

void relink_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving relink.xml");
  if (!allow_action(r, "relink.xml")) return;
  // The new chief need not be in this node's host database, so its host is checked by form
  // instead.
  const host_port hp = host_and_port(r, true);
  if (!hp.present) return reply_xml(r, "<status>invalid get-request</status>");
  if (!hp.refusal.empty()) return refuse(r, "relink.xml", hp.refusal, false);
  if (!served(service::relink)) return not_served(r, "relink.xml", false);
  std::int16_t ret = qbn::ret_unspecified;
  // An ordinary node relinks itself, from the chief it has now to the one named. The chief has
  // none above it and must resign in favour of that node, which is a different command.
  if (!r.is_chief) {
    std::string old_host;
    int old_port = 0;
    qbn::current_chief(r.s, old_host, old_port);
    if (!relink_node(r.s, ret, r.s.host, r.s.port, old_host, old_port, hp.host, hp.port, 1, 1, 1))
      return reply_xml(r, "<status>connection failed.'</status>");
  } else if (!resign_chief(r.s, ret, r.s.host, r.s.port, hp.host, hp.port, 1)) {
    // `ret` holds the node's answer only when the call succeeded, so a failed one is answered
    // without it.
    return reply_xml(r, "<status>connection failed</status>");
  }
  reply_xml(r, std::string("<status>connection ok, action ") + qbn::ret_text(ret) + "</status>");
}

void scan_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving scan.xml");
  if (!allow_action(r, "scan.xml")) return;
  if (!served(service::scanner)) return not_served(r, "scan.xml", false);
  // Reply and close come before the scan, so that the client is not kept waiting for it. Nothing
  // may be written to the connection afterwards, and the scan's outcome is not part of the reply.
  reply_xml(r, "<status>in progress</status>");
  close(r.fd);
  {
    // The block ends the write access before the scan starts; otherwise the shared variables would
    // stay locked for as long as it runs.
    qbn::writing<shared_variables> vars(r.s);
    vars->scanner_pid = static_cast<std::int32_t>(getpid());
  }
  run_scanner(r.s);
}

void collect_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving collect.xml");
  if (!allow_action(r, "collect.xml")) return;
  // Stays the answer when the service is not served; otherwise collect_hosts gets both variables
  // to fill. Either way the client receives the same document, with a count of 0 in the first
  // case.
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
  if (!hp.refusal.empty()) return refuse(r, "release.xml", hp.refusal, false);
  // The key is built before the table is locked, so that the write access covers the erase alone.
  // No node is contacted: only this node's own entry goes, and "ok" is answered whether or not
  // there was one.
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
  // The rescan is only asked for, by a signal to the process recorded as the server's. The pause
  // gives it a second to act before the client hears "ok", which does not report the scan's
  // result.
  kill(r.s.pid, SIGUSR2);
  sleep_seconds(1);
  reply_xml(r, "<host_info>\n<status>ok</status>\n</host_info>\n");
}

void set_attribute_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving set_attribute.xml");
  if (!allow_action(r, "set_attribute.xml")) return;
  const host_port hp = host_and_port(r);
  if (!hp.present) return reply_xml(r, "<status>invalid get-request</status>\n");
  if (!hp.refusal.empty()) return refuse(r, "set_attribute.xml", hp.refusal, true);
  // One bit for each parameter that was sent. It tells an attribute set to 0 from one left out,
  // whose value is also 0 in the array.
  std::uint32_t flags = 0;
  std::int16_t values[3] = {0, 0, 0};  // loglevel, num_threads_priv, num_threads_comm
  const struct {
    const char* name;
    std::uint32_t bit;
    int high;
  } attrs[] = {{"loglevel", qbn::satt_loglevel, qbn::satt_max_loglevel},
               {"num_threads_priv", qbn::satt_num_threads_priv, qbn::satt_max_threads},
               {"num_threads_comm", qbn::satt_num_threads_comm, qbn::satt_max_threads}};
  // All the values are checked before the node is contacted: with a good loglevel and a refused
  // thread count, the return below leaves both unset.
  for (int i = 0; i < 3; ++i) {
    if (r.query(attrs[i].name) == nullptr) continue;
    const std::string refusal = read_number(r, attrs[i].name, 0, attrs[i].high, values[i]);
    if (!refusal.empty()) return refuse(r, "set_attribute.xml", refusal, true);
    flags |= attrs[i].bit;
  }
  // Stands as the answer when the node is not known and no call is made; otherwise set_attributes
  // is given the text to replace.
  std::string status = slct_status_text(slct_could_not_resolve_host);
  if (is_known_node(r.s, hp.host, hp.port))
    set_attributes(r.s, status, hp.host, hp.port, flags, values[0], values[2], values[1]);
  reply_xml(r, "<status>" + xml_text(status) + "</status>\n");
}

}  // namespace web
