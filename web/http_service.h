// HTTP on the node's port: one GET or POST request per connection, after its magic.
#ifndef MRV_WEB_HTTP_SERVICE_H
#define MRV_WEB_HTTP_SERVICE_H

namespace ph::padj {
class server;
}

// Serves one request whose method word ("GET " or "POST") has been read as `magic`; the
// caller closes the connection.
void serve_http(ph::padj::server& s, int fd, unsigned int magic);

// Enters serve_http into the node's table of connection magics.
void register_web_service();

#endif
