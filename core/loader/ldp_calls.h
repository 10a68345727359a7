// The calls of the project lens wrapper into a lens-distortion model, behind functions: the
// model interface and the project schema each declare a type named mrv4_ldp_ptype, so no
// source file sees both. Every call forwards to the model or the model database unchanged.
#ifndef MRV_CORE_LOADER_LDP_CALLS_H
#define MRV_CORE_LOADER_LDP_CALLS_H

#include <string>

class mrv4_ld_plugin;

namespace ph::ldp_calls {

// The name the model reports (a name buffer of the interface's size).
std::string model_name(mrv4_ld_plugin* model);
// ph::ldp::database::create_instance and destroy_instance.
mrv4_ld_plugin* create(const std::string& name);
void destroy(mrv4_ld_plugin* model);

void set(mrv4_ld_plugin* model, const std::string& name, double v);
void set(mrv4_ld_plugin* model, const std::string& name, int v);
void set(mrv4_ld_plugin* model, const std::string& name, bool v);
void set_text(mrv4_ld_plugin* model, const std::string& name, const std::string& v);
void initialize(mrv4_ld_plugin* model);

}  // namespace ph::ldp_calls

#endif
