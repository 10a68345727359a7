// The pages, documents and actions of the web interface are not part of this build yet: a
// request is logged and its connection closed without a reply.
#include "web/http_service.h"

#include "node/applog.h"
#include "node/extensions.h"
#include "protocol/catalogue.h"

void serve_http(ph::padj::server&, int, unsigned int magic) {
  qbn::node_log.log(LOG_NOTICE, "HTTP %s: no page is served by this build; closing.",
                    magic == qbn::tag("POST") ? "POST" : "GET");
}

void register_web_service() {
  qbn::register_connection_handler(qbn::tag("GET "), serve_http);
  qbn::register_connection_handler(qbn::tag("POST"), serve_http);
}
