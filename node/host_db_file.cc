#include "node/host_db_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "node/peer_queries.h"
#include "node/safe_file.h"
#include "node/server.h"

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
  const int fd = qbn::open_node_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0600, true, err);
  if (fd < 0) return false;
  const std::string& t = text.str();
  const bool ok = write_plain_string(fd, t.data(), static_cast<std::int32_t>(t.size()));
  if (!ok) err = std::strerror(errno);
  ::close(fd);
  return ok;
}
