// The lens-model list from the node's lens-model database.
#include "lens/ldp_database.h"
#include "lens/mrv4_ld_plugin.h"
#include "node/peer_queries.h"
#include "protocol/info_lists.h"

namespace qbn {

void fill_ld_model_info_list(ld_model_info_list& list) {
  for (const auto& [name, e] : ph::ldp::database::models) {
    ld_model_info& r = list.records.emplace_back();
    r.at<0>() = name;
    r.at<1>() = static_cast<short>(e.is_static ? 1 : 2);
    r.at<2>() = e.is_static ? "-" : e.path;
    r.at<3>() = e.is_static ? "-" : e.filename;
    r.at<4>() = e.prototype != nullptr ? MRV4_LD_PLUGIN_VERSION : "None";
  }
}

}  // namespace qbn
