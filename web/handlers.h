// The handlers of the web interface's targets, one per row of the routing table. Each builds
// its whole answer in memory and sends it once with the framings of web_request.h, or sends
// nothing where the target says so.
#ifndef MRV_WEB_HANDLERS_H
#define MRV_WEB_HANDLERS_H

#include <string>

#include "web/web_request.h"

namespace web {

// Node status pages and documents.
void properties_html(web_request& r);
void properties_xml(web_request& r);
void ld_model_html(web_request& r);
void ld_models_html(web_request& r);
void ld_models_xml(web_request& r);
void skill_html(web_request& r);
void skills_html(web_request& r);
void skills_xml(web_request& r);
void load_xml(web_request& r);
void load_html(web_request& r);
void users_xml(web_request& r);
void users_html(web_request& r);
void logfile_xml(web_request& r);
void logfile_html(web_request& r);
void index_html(web_request& r);
void about_html(web_request& r);

// Network status pages.
void hosts_html(web_request& r);
void hosts_xml(web_request& r);
void processes_xml(web_request& r);
void processes_html(web_request& r);
void processes_network_html(web_request& r);

// Process and node actions.
void kill_xml(web_request& r);
void terminate_xml(web_request& r);
void restart_xml(web_request& r);
void make_chief_html(web_request& r);
void relink_xml(web_request& r);

// Network actions and attributes.
void scan_xml(web_request& r);
void collect_xml(web_request& r);
void release_xml(web_request& r);
void rescan_xml(web_request& r);
void set_attribute_xml(web_request& r);

// The one POST target: forwards `body` to the support server and answers its <id>.
void send_page_to_kiv(web_request& r, const std::string& body);

// A page of the embedded files expanded with the four common placeholders and, when
// `content_name` is not empty, the content placeholder; sent as "text/html".
void serve_page(web_request& r, const std::string& page, const std::string& content_name = "",
                const std::string& content = "");

}  // namespace web

#endif
