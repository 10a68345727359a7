// The node's status pages and documents, and the network's: properties, lens models, skills,
// load, users, log tail, hosts and processes. Documents are built afresh for every request
// from the shared tables, each read under its own shared lock, none held while replying.
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "lens/ldp_database.h"
#include "membership/peer_steps.h"
#include "node/applog.h"
#include "node/config.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/peer_queries.h"
#include "node/server.h"
#include "protocol/catalogue.h"
#include "protocol/info_xml.h"
#include "protocol/property_access.h"
#include "protocol/sockapi.h"
#include "util/xml_status.h"
#include "web/handlers.h"
#include "web/membership_calls.h"
#include "web/page_template.h"

namespace web {

namespace p = qbn::prop;

namespace {

// A host name as pages take it into their script and markup: anything but letters, digits and
// ".-_:" becomes '?', so that a name from a peer cannot end a string or an element.
std::string placeholder_host(const std::string& name) {
  // Replaces one character by one, so the length stays the same: "a<b" becomes "a?b".
  std::string out = name;
  for (char& c : out)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_' &&
        c != ':')
      c = '?';
  return out;
}

}  // namespace

// Fills the template's common placeholders and, if content_name is given, one more with `content`.
// That text goes in as it is, unlike the host names, so callers must pass finished markup with
// foreign text already escaped.
void serve_page(web_request& r, const std::string& page, const std::string& content_name,
                const std::string& content) {
  std::string body;
  try {
    // The responder keeps only a reference to this stream, so the stream is declared first and
    // outlives it.
    std::unique_ptr<std::istream> in = r.s.open2_http(page);
    http::insert_responder ir(*in);
    ir.insert_tag("host") << placeholder_host(r.s.host);
    ir.insert_tag("port") << r.s.port;
    ir.insert_tag("chief_host") << placeholder_host(r.chief_host);
    ir.insert_tag("chief_port") << r.chief_port;
    ir.insert_tag("support_host") << placeholder_host(qbn::node_config.support_host);
    // Without a content name no such entry exists, and a template that uses one would end at that
    // placeholder.
    if (!content_name.empty()) ir.insert_tag(content_name) << content;
    ir.copy_to(body);
  } catch (...) {
    // A page that cannot be opened is served empty.
  }
  // Placed after the try block so that the request gets its reply whether the expansion worked or
  // not.
  write_http_reply(r.s, r.fd, "text/html", body);
}

namespace {

void reply_xml(web_request& r, const std::string& body) {
  write_http_reply(r.s, r.fd, "text/xml", body);
}

std::string properties_document(web_request& r) {
  qbn::node_property_list list;
  if (!node_properties(r.s, list))
    return std::string("<properties>\n<status>") + not_served_text + "</status>\n</properties>\n";
  std::ostringstream os;
  qbn::out_xml_properties(list, os);
  return os.str();
}

std::string ld_models_document(web_request& r) {
  qbn::ld_model_info_list list;
  build_ld_model_info_list(r.s, list);
  // Set after the list is built, so the document names this node whatever the builder left in
  // these two fields.
  list.host = r.s.host;
  list.port = r.s.port;
  std::ostringstream os;
  qbn::out_xml_ld_models(list, os);
  return os.str();
}

std::string skills_document(web_request& r) {
  qbn::skill_info_list list;
  r.s.get_skill_info_list(list);
  list.host = r.s.host;
  list.port = r.s.port;
  std::ostringstream os;
  qbn::out_xml_skills(list, os);
  return os.str();
}

std::string users_document(web_request& r) {
  std::ostringstream os;
  // The database is formatted in place rather than copied, so the lock is held until the text is
  // complete. It is released on return, before the caller sends anything.
  qbn::reading<qbn::user_database> udb(r.s);
  qbn::out_xml_users(*udb, os);
  return os.str();
}

std::string logfile_document() {
  std::ostringstream os;
  qbn::node_log.write_xml(os, 10000);
  return os.str();
}

// The name of a lens model or skill: the first query value in hex form.
std::string hex_name(const web_request& r) {
  // The key is ignored and only the first value counts. Without a query the name is empty and is
  // looked up like any other.
  return r.target.query.empty() ? std::string() : decode_hex(r.target.query.front().value);
}

std::string processes_document(web_request& r, bool with_labels) {
  qbn::process_info_list list;
  build_gprc(r.s, list);
  std::ostringstream os;
  qbn::out_xml_processes(list, os, 0, with_labels);
  return os.str();
}

}  // namespace

void properties_html(web_request& r) {
  serve_page(r, "properties.html", "content_properties", properties_document(r));
}
void properties_xml(web_request& r) { reply_xml(r, properties_document(r)); }

void ld_model_html(web_request& r) {
  const std::string name = hex_name(r);
  std::ostringstream os;
  const auto it = ph::ldp::database::models.find(name);
  // An entry without a prototype is reported as not found too, so out_model is called only for
  // models that have one.
  if (it != ph::ldp::database::models.end() && it->second.prototype != nullptr)
    ph::ldp::database::out_model(it->second, os);
  else
    os << "<ld_model>\n<name>" << xml_text(name) << "</name>\n<status>not found</status>\n"
       << "</ld_model>\n";
  serve_page(r, "ld_model.html", "content_ld_model", os.str());
}

void ld_models_html(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving ld_models.html");
  serve_page(r, "ld_models.html", "content_ld_models", ld_models_document(r));
}
void ld_models_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving ld_models.xml");
  reply_xml(r, ld_models_document(r));
}

void skill_html(web_request& r) {
  const std::string id = hex_name(r);
  std::ostringstream os;
  {
    // The iterator points into the shared list, so the lock must cover both the lookup and
    // out_xml. The enclosing block ends before serve_page, so a slow client cannot keep the list
    // locked.
    qbn::scoped_record_lock l(r.s.lock, qbn::lock_skill_list, false);
    const auto it = r.s.skills.entries.find(id);
    if (it != r.s.skills.entries.end())
      it->second.out_xml(os, id);
    else
      os << "<skill>\n<identifier>" << xml_text(id) << "</identifier>\n"
         << "<status>not found</status>\n</skill>\n";
  }
  serve_page(r, "skill.html", "content_skill", os.str());
}

void skills_html(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving skills.html");
  serve_page(r, "skills.html", "content_skills", skills_document(r));
}
void skills_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving skills.xml");
  reply_xml(r, skills_document(r));
}

void load_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving load.xml");
  std::ostringstream os;
  build_load_xml(r.s, os);
  reply_xml(r, os.str());
}
// Passes no content, so the template can use only the host, port, chief and support placeholders.
void load_html(web_request& r) { serve_page(r, "load.html"); }

void users_xml(web_request& r) { reply_xml(r, users_document(r)); }
void users_html(web_request& r) { serve_page(r, "users.html", "content_users", users_document(r)); }

void logfile_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving logfile.xml");
  reply_xml(r, logfile_document());
}
void logfile_html(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving logfile.html");
  serve_page(r, "logfile.html", "content_logfile", logfile_document());
}

void index_html(web_request& r) { serve_page(r, "index.html"); }
void about_html(web_request& r) { serve_page(r, "about.html"); }

void hosts_html(web_request& r) {
  const std::string* action = r.query("action");
  if (action != nullptr && *action == "reset_perf") {
    // On refusal allow_action has already written the 403 reply, so nothing more may be sent here.
    // The check comes before the lock and the change.
    if (!allow_action(r, "hosts.html?action=reset_perf")) return;
    {
      // This needs the writing lock, since it changes every entry; the block releases it before
      // the redirect goes out.
      qbn::writing<qbn::host_database> hdb(r.s);
      for (auto& e : *hdb) e.value.performance = 0;
    }
    // Sends the browser to the address without the action, so that reloading the page does not
    // reset the values again.
    write_http_redirect(r.s, r.fd, "hosts.html");
    return;
  }
  serve_page(r, "hosts.html");
}

namespace {

// An entry moves from connected to asked to answered, or to failed from any step before an answer.
// The phase also picks the sockets each select waits on: connected ones for writing, asked ones
// for reading.
enum host_phase { phase_connected = 0, phase_asked = 1, phase_answered = 2, phase_failed = 3 };

// The node's read of one process list, each read bounded like the waits.
class bounded_process_read : public sockapi::cswsr_callback_base {
 public:
  // Keeps a reference, so the lists must outlive the communicator that owns this callback.
  explicit bounded_process_read(qbn::process_info_network_list& lists) : lists_(lists) {}
  bool exec(sockapi::cswsr_host_entry& e) override {
    // A readable socket promises only some bytes, not a whole list; without the bound, a peer that
    // stops halfway would hold up the page.
    bound_reads(e.fd, 2.0);
    return qbn::cswsr_read_processes(e, lists_);
  }

 private:
  qbn::process_info_network_list& lists_;
};

}  // namespace

// Asks every node of the host database for its host information and builds one document from the
// answers. It connects to all of them, sends each a GHIN, then reads replies as they arrive, so
// the order of the document follows the answers. Nodes that did not answer are added at the end
// with a status instead.
void hosts_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "http-serving hosts.xml");
  sockapi::selector sel;
  sel.timeout = 2.0;
  qbn::hdb_performance_report report;
  {
    // The addresses and performance values are copied under one lock, so they agree with each
    // other; the slow network work below then runs without it.
    qbn::reading<qbn::host_database> hdb(r.s);
    const qbn::hdb_host_info_list hosts(*hdb);
    qbn::fill_performance_report(*hdb, report);
    for (const auto& h : hosts.records) {
      sockapi::connection_entry e;
      e.host = field<p::host>(h);
      e.port = field<p::port>(h);
      sel.entries.push_back(e);
    }
  }
  qbn::node_log.log(LOG_DEBUG, "trying non-blocking connect");
  sel.connect_all();
  qbn::node_log.log(LOG_DEBUG, "back from non-blocking connect");
  int to_write = 0;
  // to_write counts the sockets that still owe a request; entries without a socket are left out of
  // it.
  for (auto& e : sel.entries) {
    e.state = e.fd < 0 ? phase_failed : phase_connected;
    if (e.fd >= 0) ++to_write;
  }
  qbn::node_log.log(LOG_DEBUG, "num hosts to do: %d", to_write);
  sel.read_set.zero();
  sel.write_set.zero();
  sel.error_set.zero();

  do {
    sel.out_tab(std::cout);
    sel.set_write(phase_connected);
    // A timeout or an error ends the sending. Entries still in phase_connected then are not asked
    // again and appear as "timeout" below.
    if (sel.select() <= 0) break;
    sel.out_tab(std::cout);
    sel.out_tab(std::cout);
    for (auto& e : sel.entries) {
      // The state is tested first because a failed entry may have no valid descriptor, and a set
      // must not be asked about a negative one.
      if (e.state != phase_connected || !sel.write_set.is_set(e.fd)) continue;
      qbn::node_log.log(LOG_DEBUG, "GHIN %s: write c2s", e.host.c_str());
      if (qbn::c2s_svar<qbn::msg::none>(qbn::cmd::GHIN).write(e.fd)) {
        e.state = phase_asked;
        --to_write;
      } else {
        e.state = phase_failed;
      }
      qbn::node_log.log(LOG_DEBUG, "GHIN done c2s");
      sel.write_set.clear(e.fd);
    }
  } while (to_write != 0);
  qbn::node_log.log(LOG_DEBUG, "GHIN sent");

  int to_read = 0;
  // Counted afresh from the phases, so that only nodes whose request went out are waited for.
  for (const auto& e : sel.entries)
    if (e.state == phase_asked) ++to_read;
  std::ostringstream doc;
  doc << "<hosts>\n";
  do {
    sel.set_read(phase_asked);
    sel.out_tab(std::cout);
    // One silent interval ends the reading. Nodes still in phase_asked are given up, while the
    // answers already written to `doc` stay.
    if (sel.select() <= 0) break;
    sel.out_tab(std::cout);
    for (auto& e : sel.entries) {
      if (e.state != phase_asked || !sel.read_set.is_set(e.fd)) continue;
      qbn::host_info_list info;
      // Select reports the first bytes only, so the rest of the reply needs its own limit; it uses
      // the same 2 seconds.
      bound_reads(e.fd, sel.timeout);
      if (info.read(e.fd)) {
        e.state = phase_answered;
        --to_read;
        // Looked up by the address this node has stored, not by what the peer says of itself. A
        // host missing from the report is given -1, which keeps it apart from a measured 0.
        const auto it = report.find(qbn::hdb_performance_entry{e.host, e.port, 0});
        qbn::out_xml_host_info(info, doc, 1, it == report.end() ? -1.0f : it->performance);
      } else {
        e.state = phase_failed;
      }
      sel.read_set.clear(e.fd);
    }
  } while (to_read != 0);
  qbn::node_log.log(LOG_NOTICE, "GHIN received");

  for (const auto& e : sel.entries) {
    if (e.state == phase_answered) continue;
    // A failed entry shows the selector's status text, or "connection refused" if the selector
    // recorded no error. Any other entry left here is still connected or asked, which means that
    // time ran out.
    const char* status = e.state == phase_failed
                             ? (e.status == slct_ok ? "connection refused" : slct_status_text(e.status))
                             : "timeout";
    // The host name comes from the database and may hold markup characters, hence the escaping;
    // the port is a number and needs none.
    doc << "\t<host_info>\n\t\t<status>" << status << "</status>\n\t\t<host>" << xml_text(e.host)
        << "</host>\n\t\t<port>" << e.port << "</port>\n\t</host_info>\n";
  }
  // The sockets stay open until here, since the loops above only change phases; this one call
  // covers answered, failed and timed-out entries alike.
  sel.close_all();
  doc << "</hosts>\n";
  qbn::node_log.log(LOG_DEBUG, "the select-thingee is done.");
  reply_xml(r, doc.str());
}

void processes_xml(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving processes.xtml");
  // The plain document goes out without labels; the HTML page asks for them.
  reply_xml(r, processes_document(r, false));
}

void processes_html(web_request& r) {
  qbn::node_log.log(LOG_DEBUG, "serving processes.html");
  serve_page(r, "processes.html", "content_processes", processes_document(r, true));
}

// Asks the nodes in the host database for their process lists and shows the collected result on
// one page. The communicator drives the connections: one callback writes the query, the other
// reads a reply into `lists`.
void processes_network_html(web_request& r) {
  qbn::node_log.log(LOG_NOTICE, "http-serving processes_network.html");
  // The query and the lists are declared before the communicator because its callbacks point at
  // them; they must stay alive until run has finished.
  qbn::c2s_c_gvar<qbn::msg::gvar_processes> query;
  qbn::process_info_network_list lists;
  sockapi::cswsr_communicator c;
  c.timeout = timeval{2, 0};
  c.write_callback = std::make_unique<sockapi::cswsr_callback_function<decltype(query)>>(
      qbn::cswsr_write_gvar_processes, &query);
  c.read_callback = std::make_unique<bounded_process_read>(lists);
  {
    qbn::reading<qbn::host_database> hdb(r.s);
    // Only the addresses are gathered under the lock; it is released before run begins the network
    // exchange, so other processes can still update the table meanwhile.
    for (const auto& e : *hdb) c.insert(e.key.host, e.key.port);
  }
  c.run();
  std::ostringstream os;
  qbn::out_xml_hosts(lists, os);
  serve_page(r, "processes_network.html", "content_hosts", os.str());
}

}  // namespace web
