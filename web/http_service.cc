// HTTP on the node's port. A GET is routed by the target in the first 1,024 bytes of its
// request, read however many writes they came in: its head, up to 16 KiB in all and within
// the connection's request deadline, is read before the target is parsed, and only its
// Origin and Referer lines are looked at beyond the request line. A POST is read whole (head, then
// Content-Length bytes, at most 16 MiB) before anything is forwarded. A request that the
// deadline cut, or that was ended to make room for another sender, before it was whole is
// neither answered nor carried out: the connection is closed.
#include "web/http_service.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "node/applog.h"
#include "node/config.h"
#include "node/connection.h"
#include "node/extensions.h"
#include "node/locked_tables.h"
#include "node/lockfile.h"
#include "node/peer_queries.h"
#include "node/server.h"
#include "node/trusted_sender.h"
#include "protocol/catalogue.h"
#include "protocol/sys_io.h"
#include "web/handlers.h"
#include "web/page_template.h"

namespace web {
namespace {

constexpr std::size_t get_first_read = 1024;
constexpr std::size_t head_limit = 16 * 1024;
constexpr long long post_limit = 16LL * 1024 * 1024;
// A browser that stops reading does not hold the child longer than this per write.
constexpr int reply_write_seconds = 10;

// One read, resumed after signals; 0 at the peer's end or on failure.
std::size_t read_some(int fd, char* buf, std::size_t n) {
  const ssize_t r = qbn::retry_eintr([&] { return ::read(fd, buf, n); });
  return r > 0 ? static_cast<std::size_t>(r) : 0;
}

// The end of the head (the byte after its empty line), or npos.
std::size_t head_end(const std::string& t) {
  const std::size_t crlf = t.find("\r\n\r\n");
  const std::size_t lf = t.find("\n\n");
  if (crlf != std::string::npos && (lf == std::string::npos || crlf + 2 <= lf)) return crlf + 4;
  return lf == std::string::npos ? std::string::npos : lf + 2;
}

// Reads on until the head is complete, `limit` bytes are held or the peer stops.
void read_head(int fd, std::string& text, std::size_t limit) {
  char buf[4096];
  while (head_end(text) == std::string::npos && text.size() < limit) {
    const std::size_t n = read_some(fd, buf, std::min(sizeof buf, limit - text.size()));
    if (n == 0) return;
    text.append(buf, n);
  }
}

bool iequals_prefix(const std::string& line, const char* name) {
  const std::size_t n = std::strlen(name);
  if (line.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  return true;
}

// The Origin and Referer lines of the complete lines of the head.
void find_origin(web_request& r, const std::string& text) {
  const std::size_t end = head_end(text);
  const std::string head = text.substr(0, end == std::string::npos ? text.rfind('\n') + 1 : end);
  std::istringstream in(head);
  std::string line;
  std::getline(in, line);  // the request line
  while (std::getline(in, line) && !line.empty() && line != "\r") {
    if (line.back() == '\r') line.pop_back();
    auto value = [&](std::size_t skip) {
      std::size_t b = skip;
      std::size_t e = line.size();
      while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
      while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
      return line.substr(b, e - b);
    };
    if (!r.has_origin && iequals_prefix(line, "origin:")) {
      r.has_origin = true;
      r.origin = value(7);
    } else if (!r.has_referer && iequals_prefix(line, "referer:")) {
      r.has_referer = true;
      r.referer = value(8);
    }
  }
}

// The target as the log shows it: " / seg" per segment, the pairs, the fragment.
std::string picture(const http::request& q) {
  std::string p;
  for (const std::string& s : q.segments) p += " / " + s;
  p += " ";
  for (std::size_t i = 0; i < q.query.size(); ++i)
    p += (i == 0 ? "? " : " & ") + q.query[i].field + " = " + q.query[i].value;
  p += " ";
  if (!q.fragment.empty()) p += "# " + q.fragment;
  return p;
}

void take_chief_snapshot(web_request& r) {
  qbn::reading<shared_variables> vars(r.s);
  r.is_chief = vars->is_chief != 0;
  r.chief_host = vars->chief_host;
  r.chief_port = vars->chief_port;
}

void chief_redirect(web_request& r, const char* page) {
  write_http_redirect(r.s, r.fd,
                      "http://" + r.chief_host + ":" + std::to_string(r.chief_port) + "/" + page);
}

void hosts_route(web_request& r) {
  if (r.is_chief) hosts_html(r);
  else chief_redirect(r, "hosts.html");
}

void index_route(web_request& r) {
  if (r.is_chief) index_html(r);
  else chief_redirect(r, "index.html");
}

// Any other first segment: a file of the table (or of http_dir), not expanded.
void file_route(web_request& r) {
  // Through the log, which turns the request's control bytes into '?'.
  qbn::node_log.log(LOG_DEBUG, "file %s/%s", qbn::node_config.http_dir.c_str(),
                    r.target.path.c_str());
  std::string body;
  try {
    std::unique_ptr<std::istream> in = r.s.open2_http(r.target.path);
    std::streambuf* b = in->rdbuf();
    char buf[65536];
    for (std::streamsize n; (n = b->sgetn(buf, sizeof buf)) > 0;) body.append(buf, n);
  } catch (...) {
    // A name that cannot be opened serves as an empty file.
  }
  const std::string last = r.target.segments.empty() ? "" : r.target.segments.back();
  write_http_reply(r.s, r.fd, http::mime_mapper::node_types().lookup(http::extension_of(last)), body);
}

using handler = void (*)(web_request&);
struct route {
  const char* name;
  handler h;
};

// In the order of the tests; the first segment selects, exactly and case-sensitively.
const route routes[] = {
    {"properties.html", properties_html},
    {"", properties_html},
    {"properties.xml", properties_xml},
    {"ld_model.html", ld_model_html},
    {"ld_models.html", ld_models_html},
    {"ld_models.xml", ld_models_xml},
    {"skill.html", skill_html},
    {"skills.html", skills_html},
    {"skills.xml", skills_xml},
    {"load.xml", load_xml},
    {"hosts.html", hosts_route},
    {"hosts.xml", hosts_xml},
    {"set_attribute.xml", set_attribute_xml},
    {"kill.xml", kill_xml},
    {"terminate.xml", terminate_xml},
    {"restart.xml", restart_xml},
    {"make_chief.html", make_chief_html},
    {"relink.xml", relink_xml},
    {"scan.xml", scan_xml},
    {"collect.xml", collect_xml},
    {"release.xml", release_xml},
    {"logfile.xml", logfile_xml},
    {"logfile.html", logfile_html},
    {"processes.xml", processes_xml},
    {"processes.html", processes_html},
    {"processes_network.html", processes_network_html},
    {"load.html", load_html},
    {"users.xml", users_xml},
    {"users.html", users_html},
    {"index.html", index_route},
    {"about.html", about_html},
    {"rescan.xml", rescan_xml},
};

// True, with its line, when the connection was cut before its request was whole: by the
// request deadline, or to make room for another sender outside the node's network.
bool cut_before_whole(const char* method) {
  if (qbn::request_cut_for_room())
    qbn::node_log.log(LOG_ERR, "%s: the connection was ended to make room for another sender "
                               "before the request was whole; closing.", method);
  else if (qbn::request_deadline_passed())
    qbn::node_log.log(LOG_ERR, "%s: the request was not whole within %d s; closing.", method,
                      qbn::request_deadline_seconds);
  else
    return false;
  return true;
}

void bound_reply_writes(int fd) {
  timeval tv{reply_write_seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void serve_get(ph::padj::server& s, int fd) {
  web_request r(s, fd);
  take_chief_snapshot(r);
  std::string text;
  read_head(fd, text, head_limit);
  if (head_end(text) == std::string::npos && cut_before_whole("GET")) return;
  qbn::disarm_request_deadline();
  {
    // The target is what the first bytes of the request say, not what a first read brought.
    std::istringstream in(text.substr(0, get_first_read));
    r.target.read(in);
  }
  find_origin(r, text);
  bound_reply_writes(fd);

  qbn::node_log.log(LOG_DEBUG, "GET %s", picture(r.target).c_str());
  if (r.target.segments.empty()) return;
  const std::string& first_segment = r.target.segments.front();
  for (const route& x : routes)
    if (first_segment == x.name) return x.h(r);
  file_route(r);
}

// The value of "Content-Length: " in the head: 0 when absent, -1 when it is not a
// non-negative decimal number.
long long content_length_of(const std::string& head) {
  const std::size_t at = head.find("Content-Length: ");
  if (at == std::string::npos) return 0;
  std::size_t i = at + 16;
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
  long long n = 0;
  std::size_t digits = 0;
  for (; i < head.size() && std::isdigit(static_cast<unsigned char>(head[i])); ++i, ++digits) {
    n = n * 10 + (head[i] - '0');
    if (n > post_limit) return post_limit + 1;
  }
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
  if (digits == 0 || (i < head.size() && head[i] != '\r' && head[i] != '\n')) return -1;
  return n;
}

void serve_post(ph::padj::server& s, int fd) {
  web_request r(s, fd);
  take_chief_snapshot(r);
  std::string text;
  read_head(fd, text, head_limit);
  if (head_end(text) == std::string::npos && cut_before_whole("POST")) return;
  const std::size_t crlf = text.find("\r\n\r\n");
  const std::size_t body_start = crlf == std::string::npos ? text.size() : crlf + 4;
  const long long length = content_length_of(text.substr(0, body_start));
  qbn::node_log.log(LOG_DEBUG, "content_length: %lld, pos_content: %zu", length, body_start);
  {
    std::istringstream in(text);
    r.target.read(in);
  }
  find_origin(r, text);
  bound_reply_writes(fd);
  qbn::node_log.log(LOG_NOTICE, "POST %s", picture(r.target).c_str());
  if (length < 0) {
    qbn::disarm_request_deadline();
    write_http_refusal(fd, "HTTP/1.1 400 Bad Request", "<status>bad content length</status>\n");
    return;
  }
  if (length > post_limit) {
    qbn::disarm_request_deadline();
    write_http_refusal(fd, "HTTP/1.1 413 Payload Too Large", "<status>too large</status>\n");
    return;
  }
  // A request the node refuses is refused before its body is read: a stranger's megabytes
  // cost no read. An action says so (403); a stranger's POST to any other target, which gets
  // no reply from anyone, is closed at once.
  const bool page_to_kiv =
      !r.target.segments.empty() && r.target.segments.front() == "send_page_to_kiv.xml";
  if (page_to_kiv ? !allow_action(r, "send_page_to_kiv.xml")
                  : !qbn::sender_passes(s, qbn::find_word_sender(qbn::web_post)->rule,
                                        qbn::peer_of(fd))) {
    qbn::disarm_request_deadline();
    return;
  }
  std::string body = text.substr(body_start);
  const std::size_t want = static_cast<std::size_t>(length);
  qbn::node_log.log(LOG_DEBUG, "n_todo: %zu", want > body.size() ? want - body.size() : 0);
  std::string buf(65536, '\0');
  while (body.size() < want) {
    const std::size_t n = read_some(fd, buf.data(), std::min(buf.size(), want - body.size()));
    if (n == 0) break;
    body.append(buf.data(), n);
  }
  if (body.size() < want && cut_before_whole("POST")) return;
  qbn::disarm_request_deadline();
  if (body.size() > want) body.resize(want);
  // The body's lines are joined without their line feeds.
  std::string joined;
  joined.reserve(body.size());
  for (char c : body)
    if (c != '\n') joined += c;
  if (page_to_kiv) send_page_to_kiv(r, joined);
}

}  // namespace

const std::string* web_request::query(const char* name) const {
  for (const http::field_value_pair& p : target.query)
    if (p.field == name) return &p.value;
  return nullptr;
}

void write_http_reply(ph::padj::server&, int fd, const std::string& type,
                      const std::string& body) {
  char head[512];
  const int n = std::snprintf(head, sizeof head, "%s\n%s%s\n%s%zu\n%s\n\n", "HTTP/1.1 200 OK",
                              "Content-Type: ", type.c_str(), "Content-Length: ", body.size(),
                              "Connection: Close");
  write_plain_string(fd, head, n);
  write_plain_string(fd, body.data(), static_cast<std::int32_t>(body.size()));
  shutdown(fd, SHUT_RDWR);
}

void write_http_redirect(ph::padj::server&, int fd, const std::string& target) {
  std::string location = target;
  for (char& c : location)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  const std::string head = "HTTP/1.1 302 Found\nLocation: " + location + "\n\n";
  write_plain_string(fd, head.data(), static_cast<std::int32_t>(head.size()));
  shutdown(fd, SHUT_RDWR);
}

void write_http_refusal(int fd, const char* status_line, const std::string& body) {
  const std::string head = std::string(status_line) + "\nContent-Type: text/xml\nContent-Length: " +
                           std::to_string(body.size()) + "\nConnection: Close\n\n";
  write_plain_string(fd, head.data(), static_cast<std::int32_t>(head.size()));
  write_plain_string(fd, body.data(), static_cast<std::int32_t>(body.size()));
  shutdown(fd, SHUT_RDWR);
}

void bound_reads(int fd, double seconds) {
  timeval tv{static_cast<time_t>(seconds),
             static_cast<suseconds_t>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e6)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::string decode_hex(const std::string& hex) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) break;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string xml_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) out += '?';
    else out += c;
  }
  return out;
}

}  // namespace web

void serve_http(ph::padj::server& s, int fd, unsigned int magic) {
  if (magic == qbn::web_post) web::serve_post(s, fd);
  else web::serve_get(s, fd);
}

void register_web_service() {
  qbn::register_connection_handler(qbn::web_get, serve_http);
  qbn::register_connection_handler(qbn::web_post, serve_http);
}
