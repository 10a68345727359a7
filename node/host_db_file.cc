#include "node/host_db_file.h"

#include <sstream>

#include "node/peer_queries.h"
#include "node/safe_file.h"
#include "node/server.h"
#include "util/kiv_replace_file.h"

bool load_host_database_file(ph::padj::server& s, const std::string& path) {
  std::string text, err;
  if (!qbn::read_private_file(path, false, text, err)) return false;
  std::istringstream in(text);
  qbn::host_database_from_text(*s.hdb, in);
  return true;
}

bool save_host_database_file(ph::padj::server& s, const std::string& path, std::string& err) {
  std::ostringstream text;
  qbn::host_database_to_text(*s.hdb, text);
  return kiv::replace_file(path, text.str(), 0600, err);
}
