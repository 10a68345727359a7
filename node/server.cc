/*
 * Serves one node process's lookups in the shared tables, its web files and its skill list. The
 * constructor fills the map of embedded web files; the table pointers stay null until
 * attach_tables has run, so lookups that read tables come after it. Those and the skill calls hold
 * a record lock until they return. A web path is checked as text first, then read from the
 * configured directory or, without one, from the map.
 */
#include "node/server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "node/applog.h"
#include "node/config.h"
#include "node/locked_tables.h"
#include "protocol/info_lists.h"

namespace ph::padj {

server* the_server = nullptr;

namespace {

// A web path stays inside the web root: relative, without NUL bytes and ".." segments.
bool inside_web_root(const std::string& p) {
  if (!p.empty() && p[0] == '/') return false;
  if (p.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = p.find('/', start);
    // Compares whole segments, so "a/../b" is refused while "a/..b" passes.
    if (p.compare(start, slash == std::string::npos ? std::string::npos : slash - start,
                  "..") == 0)
      return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

// exit_process compares this pid with getpid() to tell a forked child from the parent; start_node
// sets it again before the accept loop.
server::server() : pid(static_cast<std::int32_t>(getpid())) {
  for (const http_file_record* r = web_file_table; r->name != nullptr; ++r) {
    http_file_type& f = http_files[r->name];
    f.name = r->name;
    // Copied by length, so content with NUL bytes stays complete.
    f.contents.assign(r->contents, r->size);
    f.size = r->size;
  }
}

server::~server() = default;

// Copies pointers only. They hold in forked children too, as fork keeps the segment attached at
// the same address.
void server::attach_tables(const qbn::node_tables& t) {
  vars = t.vars;
  res = t.res;
  procs = t.procs;
  hdb = t.hdb;
  udb = t.udb;
  uhdb = t.uhdb;
  refused_senders = t.refused_senders;
}

std::string server::get_hdb_filename() const {
  const qbn::config& c = qbn::node_config;
  return c.tmp_dir + "mrv4qbn.u" + c.uid_text + ".p" + c.port_text + ".hosts.legacy";
}

namespace {

std::unique_ptr<std::istream> refused_stream() {
  auto refused = std::make_unique<std::ifstream>();
  refused->setstate(std::ios::failbit);
  // Enabling the exception while failbit is set throws from this call, so callers never receive
  // this stream.
  refused->exceptions(std::ios::eofbit | std::ios::failbit);  // throws now
  return refused;
}

// A regular file whose real path lies inside the real directory, read whole. The open does
// not block (a FIFO planted there has no writer to wait for) and the kind is checked on the
// open descriptor, so a name swapped after the check is no way out either.
bool read_web_file(const std::string& dir, const std::string& p, std::string& out) {
  char root[PATH_MAX], file[PATH_MAX];
  if (::realpath(dir.c_str(), root) == nullptr) return false;
  if (::realpath((dir + "/" + p).c_str(), file) == nullptr) return false;
  const std::string r = root, f = file;
  // The size test refuses the root itself, to which an empty path resolves. With root "/srv/web",
  // "/srv/web2/a" shares the prefix but has "2" where the slash must be; root "/" already ends in
  // its slash.
  if (f.size() <= r.size() || f.compare(0, r.size(), r) != 0 || (r != "/" && f[r.size()] != '/'))
    return false;
  const int fd = ::open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read is retried. Any other error returns false with partial text left in
    // `out`, which open2_http discards.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::unique_ptr<std::istream> server::open2_http(const std::string& p) {
  const std::string& dir = qbn::node_config.http_dir;
  if (!inside_web_root(p)) return refused_stream();
  if (!dir.empty()) {
    std::string text;
    if (!read_web_file(dir, p, text)) return refused_stream();
    auto f = std::make_unique<std::istringstream>(std::move(text));
    f->exceptions(std::ios::eofbit | std::ios::failbit);
    return f;
  }
  auto s = std::make_unique<std::istringstream>();
  const auto it = http_files.find(p);
  // An unknown name leaves the stream empty, so the exception comes at the first read, not here as
  // for a missing disk file.
  if (it != http_files.end()) s->str(it->second.contents.substr(0, it->second.size));
  s->exceptions(std::ios::eofbit | std::ios::failbit);
  return s;
}

std::uint32_t server::sum_comm_threads_reserved(std::uint32_t id_user) {
  const qbn::reading<qbn::user_host_table> table(*this);
  std::uint32_t sum = 0;
  // Matches on the user alone, so the whole table is walked: entries of 4 and 8 threads give 12,
  // no entry gives 0.
  for (const auto& e : *table)
    if (e.key.id_user == id_user)
      sum += static_cast<std::uint32_t>(e.value.num_threads_comm_reserved);
  return sum;
}

std::uint32_t server::sum_priv_threads_reserved(std::uint32_t id_user) {
  const qbn::reading<qbn::user_host_table> table(*this);
  std::uint32_t sum = 0;
  for (const auto& e : *table)
    if (e.key.id_user == id_user)
      sum += static_cast<std::uint32_t>(e.value.num_threads_priv_reserved);
  return sum;
}

std::int32_t server::hdb_num_threads_priv(const std::string& host_name, std::int32_t p) {
  qbn::key_hdb_type key;
  qbn::copy_text_field(key.host, sizeof key.host, host_name.c_str());
  key.port = p;
  const qbn::reading<qbn::host_database> table(*this);
  const qbn::value_hdb_type* v = table->lookup(key);
  // The number is read while `table` still holds the lock; the pointer must not outlive it.
  return v == nullptr ? 0 : v->num_threads_priv;
}

void server::get_skill_info_list(qbn::skill_info_list& list) {
  qbn::scoped_record_lock l(lock, qbn::lock_skill_list, false);
  qbn::fill_skill_info_list(list, skills);
}

qbn::plugin_base* server::probe_plugin(const std::string& identifier) {
  qbn::node_log.log(LOG_NOTICE, "PLGN: looking for skill '%s'.", identifier.c_str());
  // The lock covers the probe only; the caller uses the returned object without it.
  qbn::scoped_record_lock l(lock, qbn::lock_skill_list, false);
  return skills.probe(identifier);
}

}  // namespace ph::padj
