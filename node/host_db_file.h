// The host-database file, which carries the shared host database over a commanded restart:
// written before the node re-executes itself, read once at start-up. It is one of the node's
// private files (see safe_file.h): a file that is not the node's own is not read.
#ifndef MRV_NODE_HOST_DB_FILE_H
#define MRV_NODE_HOST_DB_FILE_H

#include <string>

namespace ph::padj {
class server;
}

// Replaces the shared host database by the file's hosts (the caller holds lock byte 5
// exclusively); a line that cannot be read is logged and passed over. False, with the table
// unchanged, when the file cannot be opened.
bool load_host_database_file(ph::padj::server& s, const std::string& path);
// Writes the shared host database to the file, replacing it (the caller holds lock byte 5,
// shared). False with the reason in `err`.
bool save_host_database_file(ph::padj::server& s, const std::string& path, std::string& err);

#endif
