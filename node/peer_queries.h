// Operations of the node that the value queries, the command handlers and the web interface
// share: writing bytes to a connection, user ids and colours, the white-space test, the
// lens-model and process lists of this node, and the load document.
#ifndef MRV_NODE_PEER_QUERIES_H
#define MRV_NODE_PEER_QUERIES_H

#include <cstdint>
#include <iosfwd>
#include <string>

namespace ph::padj {
class server;
}
namespace qbn {
struct ld_model_info_list;
struct process_info_list;
}  // namespace qbn

// Writes all `length` bytes; a length below 1 writes nothing. A failed write is logged.
bool write_plain_string(int fd, const char* bytes, std::int32_t length);

// id_user = hash_id(user, host, n); the colour is the hue of id_user mod 1530 on the colour
// circle, lightened towards white by n (0 full colour, 8 white). n outside 0 to 8 lightens as
// its nearest end does; the id takes n as it is.
void make_user_id_and_color(const std::string& user, const std::string& host, int n,
                            std::uint32_t& id_user, std::uint32_t& color);

// The white space of the POSIX locale; bytes beyond 127 by the locale's table.
bool is_space_char(int c);

// Appends one record per model of the lens-model database in name order: a built-in model as
// (name, 1, "-", "-"), a plug-in as (name, 2, directory, file name); the header is the model
// interface's version when the entry holds a prototype, else "None". The list's header is not
// touched.
namespace qbn {
void fill_ld_model_info_list(ld_model_info_list& list);
}
// Appends the node's lens models (qbn::fill_ld_model_info_list); nothing else is touched.
void build_ld_model_info_list(ph::padj::server& s, qbn::ld_model_info_list& list);

// This node's process list: host and port of the node, the system's host name, the processes
// of the system's table, each with its category from the shared process list (lock byte 3)
// when it is there. A failed listing is logged and leaves the list as the listing left it.
void build_gprc(ph::padj::server& s, qbn::process_info_list& list);

// The load document: the users, and per host of the host database which users hold its
// communal and privileged threads (free threads as user 0). Takes lock bytes 6, 5 and 7 one
// after the other and writes from its copies.
std::ostream& build_load_xml(ph::padj::server& s, std::ostream& os);

#endif
