// mrv4qbnd: the node. The program stands on every library: it enters the layers above the
// node library into the node's registration points, then starts the node. The parent accepts,
// forks one child per connection and reaps; every connection is served in its child.
#include "membership/dispatcher.h"
#include "node/connection.h"
#include "node/server.h"
#include "node/startup.h"
#include "web/http_service.h"

namespace {

// Every upper layer this program is built with. A layer left out leaves its services
// unserved, and the node's log says so.
void register_layers() {
  qbn::register_membership();
  register_web_service();
}

}  // namespace

int main(int argc, char** argv) {
  register_layers();
  configure_node(argc, argv);
  ph::padj::server s;  // lives in this frame for the life of the process
  const int fd = start_node(s, argc, argv);
  qbn::serve_connection(s, fd);
}
