// The host database's text file and the folding of performance reports into it.
#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/info_lists.h"

namespace qbn {

namespace {

// strnlen stops at the end of the field, so a text that fills it without a zero byte is not read
// past its bounds.
std::string text_of(const char* field, std::size_t n) { return {field, ::strnlen(field, n)}; }

// A word that reads back as the same word: not empty and without white space.
bool one_word(const char* field, std::size_t n) {
  const std::size_t len = ::strnlen(field, n);
  if (len == 0) return false;
  // The loop ends at len, so strchr is not handed a zero byte, for which it would find the
  // terminator of the white-space string and report a match.
  for (std::size_t i = 0; i < len; ++i)
    if (std::strchr(" \t\n\v\f\r", field[i]) != nullptr) return false;
  return true;
}

}  // namespace

void fill_performance_report(const host_database& db, hdb_performance_report& r) {
  r.clear();
  for (const auto& e : db)
    r.insert({text_of(e.key.host, sizeof e.key.host), e.key.port, e.value.performance});
}

void apply_performance_report(host_database& db, const hdb_performance_report& r) {
  for (auto& e : db) {
    // The set orders entries by host and port alone, so the probe's performance of 0 plays no part
    // in the lookup.
    hdb_performance_entry probe;
    probe.host = text_of(e.key.host, sizeof e.key.host);
    probe.port = e.key.port;
    const auto it = r.find(probe);
    if (it == r.end()) continue;
    const double p = e.value.performance;
    // A known 10 with a reported 20 becomes 0.9 * 10 + 0.1 * 20 = 11. A NaN figure fails p > 0 and
    // so takes the reported value, just as an unknown one does.
    e.value.performance =
        p > 0 ? static_cast<float>(0.9 * p + 0.1 * static_cast<double>(it->performance))
              : it->performance;
  }
}

std::ostream& host_database_to_text(const host_database& db, std::ostream& os) {
  for (const auto& e : db) {
    if (!one_word(e.key.host, sizeof e.key.host) ||
        !one_word(e.value.sys_hostname, sizeof e.value.sys_hostname))
      continue;
    // "nan" and "inf" do not read back as numbers: such a figure is written as unknown.
    const float performance = std::isfinite(e.value.performance) ? e.value.performance : 0.0f;
    // The number base sticks to the stream, so std::dec must follow each hex field; the last one
    // also leaves the caller's stream in decimal.
    os << text_of(e.key.host, sizeof e.key.host) << ' ' << std::dec << e.key.port << ' '
       << std::hex << e.value.id_host << ' ' << std::dec
       << text_of(e.value.sys_hostname, sizeof e.value.sys_hostname) << ' '
       << e.value.num_threads_priv << ' ' << e.value.num_threads_comm << ' ' << std::hex
       << e.value.version << std::dec << ' ' << performance << '\n';
  }
  return os;
}

std::istream& host_database_from_text(host_database& db, std::istream& in,
                                      std::vector<std::string>* unreadable) {
  db.count = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    fields >> std::ws;
    if (fields.eof()) continue;  // an empty line
    std::string host, sys;
    int port = 0, priv = 0, comm = 0;
    unsigned int id_host = 0, version = 0;
    float performance = 0;
    fields >> host >> std::dec >> port >> std::hex >> id_host >> std::dec >> sys >> priv >>
        comm >> std::hex >> version >> std::dec >> performance;
    // A last number that ends the line sets eofbit but not failbit, so a complete line passes
    // here, while a missing or mistyped field fails.
    bool ok = !fields.fail();
    if (ok && !fields.eof()) {
      fields >> std::ws;  // nothing but white space may follow
      ok = fields.eof();
    }
    if (!ok) {
      if (unreadable != nullptr) unreadable->push_back(line);
      continue;
    }
    // The table key holds the host text, so one address and port under two host names would
    // otherwise give two entries. The later line wins.
    for (int i = db.count - 1; i >= 0; --i)
      if (db.places[i].value.id_host == id_host && db.places[i].key.port == port) {
        // The key is copied out first, so that erase is not given a reference into the table it is
        // changing.
        const key_hdb_type same = db.places[i].key;
        db.erase(same);
      }
    key_hdb_type k;
    copy_text_field(k.host, sizeof k.host, host.c_str());
    k.port = port;
    value_hdb_type v;
    v.id_host = id_host;
    copy_text_field(v.sys_hostname, sizeof v.sys_hostname, sys.c_str());
    v.num_threads_priv = static_cast<std::int16_t>(priv);
    v.num_threads_comm = static_cast<std::int16_t>(comm);
    v.version = version;
    v.performance = performance;
    db.insert(k, v);
  }
  return in;
}

}  // namespace qbn
