// mrv4qbnd: the node. The parent accepts, forks one child per connection and reaps; every
// connection is served in its child.
#include "node/server.h"
#include "node/startup.h"
#include "web/responder.h"

int main(int argc, char** argv) {
  configure_node(argc, argv);
  ph::padj::server s;  // lives in this frame for the life of the process
  const int fd = start_node(s, argc, argv);
  responder(s, fd);
}
