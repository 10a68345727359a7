// The built-in distortion models, registered as the node's start-up does (apart from the
// benchmark's other code: the lens headers and the core's declare clashing enumerations).
#include "lens/ldp_database.h"

void register_models() { ph::ldp::database::register_builtins(); }
void clear_models() { ph::ldp::database::clear(); }
