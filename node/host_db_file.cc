/*
 * Moves the shared host database between memory and a private text file, reading or building the
 * whole text before the other side is touched.
 */
#include "node/host_db_file.h"

#include <sstream>
#include <string>
#include <vector>

#include "node/applog.h"
#include "node/peer_queries.h"
#include "node/safe_file.h"
#include "node/server.h"
#include "util/kiv_replace_file.h"

bool load_host_database_file(ph::padj::server& s, const std::string& path) {
  std::string text, err;
  // Returning here, before any parsing, is what leaves the table unchanged on a failed read.
  if (!qbn::read_private_file(path, false, text, err)) return false;
  std::istringstream in(text);
  std::vector<std::string> unreadable;
  qbn::host_database_from_text(*s.hdb, in, &unreadable);
  // A line passed over is named, cut short; the hosts of every other line are kept.
  constexpr std::size_t shown = 120;
  for (const std::string& line : unreadable)
    qbn::node_log.log(LOG_WARNING, "host database file %s: line passed over, unreadable: %s",
                      path.c_str(), line.substr(0, shown).c_str());
  // Unreadable lines do not count as failure.
  return true;
}

bool save_host_database_file(ph::padj::server& s, const std::string& path, std::string& err) {
  std::ostringstream text;
  qbn::host_database_to_text(*s.hdb, text);
  // Mode 0600 limits reading and writing to the file's owner.
  return kiv::replace_file(path, text.str(), 0600, err);
}
