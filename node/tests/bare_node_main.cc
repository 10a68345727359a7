// A node of the node library alone: nothing is entered into the registration points, and no
// upper library is linked, so a reference from the node library to a layer above it fails
// this program's link. It starts, accepts and answers the value queries as mrv4qbnd does.
#include "node/connection.h"
#include "node/server.h"
#include "node/startup.h"

int main(int argc, char** argv) {
  configure_node(argc, argv);
  ph::padj::server s;  // lives in this frame for the life of the process
  const int fd = start_node(s, argc, argv);
  qbn::serve_connection(s, fd);
}
