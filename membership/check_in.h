// Membership at the chief. A node enters the chief's host database by ADDS and leaves it by
// REMS; a node that checks in at itself (its own host name and port) is the chief and asks
// itself to run the UDP updater. The client side keeps every wait at 5 seconds and retries
// nothing; a leaving node folds the remaining host list into its known-hosts files.
#ifndef MRV_MEMBERSHIP_CHECK_IN_H
#define MRV_MEMBERSHIP_CHECK_IN_H

#include <string>

namespace ph::padj {
class server;
}

namespace qbn {

// The waits of check_in and check_out, in seconds.
inline constexpr double check_in_wait_seconds = 5.0;

// Relink reasons and their log words ("undefined" for others).
enum relink_reason_enum : short { relink_admin = 1, relink_dynamic = 2, relink_client = 3 };
const char* relink_reason_text(int reason);

// ADDS and REMS on the receiving node.
void serve_adds(ph::padj::server& s, int fd);
void serve_rems(ph::padj::server& s, int fd);

// Checks in at chief_host:chief_port. True with ret 0 on success; false with the reply's ret,
// or -128 when no reply was read. On success the node's privileged users, is_chief,
// updater_pid (0 unless chief), chief_host and relink_reason follow the reply.
bool check_in(ph::padj::server& s, short& ret, const std::string& chief_host, int chief_port,
              int reason);
// The same at the chief of the shared variables, with reason "client".
bool check_in_chief(ph::padj::server& s, short& ret);
// Checks out at chief_host:chief_port; true when the host list was read and folded in.
bool check_out(ph::padj::server& s, const std::string& chief_host, int chief_port);
bool check_out_chief(ph::padj::server& s);

}  // namespace qbn

#endif
