// The news stream: after LGNT the connection's process follows the chief's tables once a
// second and sends the client a news message whenever news_transmission moved, and at least
// every 60 polls. It never reads again; it ends when a write fails, when the node's parent
// process has gone (a last message with ret -3) or when the node is not the chief (ret -2).
#ifndef MRV_MEMBERSHIP_NEWS_H
#define MRV_MEMBERSHIP_NEWS_H

#include <cstdint>
#include <string>

namespace ph::padj {
class server;
}

namespace qbn {

inline constexpr int news_keep_alive_polls = 60;

// LGNT: reads the request and becomes the news stream; returns only when it cannot be read.
void serve_lgnt(ph::padj::server& s, int fd);
[[noreturn]] void loop_news(ph::padj::server& s, int fd, std::uint32_t id_user,
                            const std::string& host, std::int32_t port);

}  // namespace qbn

#endif
