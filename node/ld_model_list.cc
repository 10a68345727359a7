// The lens-model list from the node's lens-model database.
#include "lens/ldp_database.h"
#include "lens/mrv4_ld_plugin.h"
#include "node/peer_queries.h"
#include "protocol/info_lists.h"
#include "protocol/property_access.h"

namespace qbn {

// Appends one record per model; records already in the list stay.
void fill_ld_model_info_list(ld_model_info_list& list) {
  for (const auto& [name, e] : ph::ldp::database::models) {
    ld_model_info& r = list.records.emplace_back();
    field<prop::ldm_name>(r) = name;
    field<prop::ldm_linking>(r) = static_cast<short>(e.is_static ? 1 : 2);
    // A static model has no file of its own to report, so path and filename both become "-".
    field<prop::ldm_path>(r) = e.is_static ? "-" : e.path;
    field<prop::ldm_filename>(r) = e.is_static ? "-" : e.filename;
    // The version is this build's constant, not a value read from the model.
    field<prop::ldm_header>(r) = e.prototype != nullptr ? MRV4_LD_PLUGIN_VERSION : "None";
  }
}

}  // namespace qbn
