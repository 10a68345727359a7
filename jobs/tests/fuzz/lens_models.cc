// The built-in lens models, registered as the node's start-up does; apart from the rest of the
// targets' code, since the lens headers and the schema's declare clashing enumerations.
#include "lens/ldp_database.h"

namespace job_fuzz {

void register_lens_models() { ph::ldp::database::register_builtins(); }

}  // namespace job_fuzz
