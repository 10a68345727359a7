// mrv4qbnd: the node. The program stands on every library: it enters the layers above the
// node library into the node's registration points, then starts the node. The parent accepts,
// forks one child per connection and reaps; every connection is served in its child.
#include "jobs/job_services.h"
#include "jobs/service.h"
#include "membership/dispatcher.h"
#include "node/applog.h"
#include "node/connection.h"
#include "node/extensions.h"
#include "node/server.h"
#include "node/startup.h"
#include "schema/mrv4xml.h"
#include "util/budget_new.h"  // the global operator new and delete: the services' memory bound
#include "web/http_service.h"
#include "xmlmodel/factory.h"

namespace {

// The project schema, registered and every class initialised in the main process before any
// fork, so that every child finds the factory and the class tables filled.
void register_project_schema(ph::padj::server&) {
  mrv4xml_register_schema();
  kivxml::global_factory.init_node_classes();
  qbn::node_log.log(LOG_INFO, "project schema registered");
}

// Once at the start, before any fork: the project schema, and the job services' word on what
// the kernel does not let them bound.
void prepare_layers(ph::padj::server& s) {
  register_project_schema(s);
  qbn::log_unbounded_resending();
}

// Every upper layer this program is built with. A layer left out leaves its services
// unserved, and the node's log says so.
void register_layers() {
  qbn::register_step(qbn::node_step::register_schema, prepare_layers);
  qbn::register_membership();
  register_job_services();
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
