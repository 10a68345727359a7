/*
 * Hands calls on to a distortion model or the model database, passing parameter names as C strings
 * borrowed from the caller's std::string.
 */
#include "core/loader/ldp_calls.h"

#include "lens/ldp_database.h"
#include "lens/mrv4_ld_plugin.h"

namespace ph::ldp_calls {

std::string model_name(mrv4_ld_plugin* model) {
  char name[mrv4_ldp_name_size] = {};
  model->getModelName(name);
  // A name that fills the whole buffer loses its last character here, so that building the
  // std::string stops inside the buffer.
  name[mrv4_ldp_name_size - 1] = '\0';
  return name;
}

mrv4_ld_plugin* create(const std::string& name) { return ldp::database::create_instance(name); }
void destroy(mrv4_ld_plugin* model) { ldp::database::destroy_instance(model); }

void set(mrv4_ld_plugin* model, const std::string& name, double v) {
  model->setParameterValue(name.c_str(), v);
}
void set(mrv4_ld_plugin* model, const std::string& name, int v) {
  model->setParameterValue(name.c_str(), v);
}
void set(mrv4_ld_plugin* model, const std::string& name, bool v) {
  model->setParameterValue(name.c_str(), v);
}
// Has its own name because a string literal passed to set would convert to bool.
void set_text(mrv4_ld_plugin* model, const std::string& name, const std::string& v) {
  model->setParameterValue(name.c_str(), v.c_str());
}
void initialize(mrv4_ld_plugin* model) { model->initializeParameters(); }

}  // namespace ph::ldp_calls
