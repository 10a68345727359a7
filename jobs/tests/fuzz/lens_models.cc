// The built-in lens models, registered as the node's start-up does; apart from the rest of the
// targets' code, since the lens headers and the schema's declare clashing enumerations.
#include <cstdlib>

#include "lens/ldp_database.h"

namespace job_fuzz {

void register_lens_models() {
  static const bool registered = [] {
    ph::ldp::database::register_builtins();
    // The models' prototypes go at exit, as on a node.
    std::atexit([] { ph::ldp::database::clear(); });
    return true;
  }();
  (void)registered;
}

}  // namespace job_fuzz
