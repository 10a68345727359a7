// A lens model for the loader tests, registered in the model database under
// "Counting Test Model": it records every parameter it is given and counts its creations,
// destructions and initialisations. undistort scales the position about the centre by
// (1 + "k1"); "refuse" makes it refuse, "nan" makes it answer NaN. It can raise the cancel
// flag at a given setting of "k1", as a job service asking the load to stop would. The header
// keeps clear of the model interface, so that tests that build projects can include it.
#ifndef MRV_CORE_LOADER_TESTS_COUNTING_MODEL_H
#define MRV_CORE_LOADER_TESTS_COUNTING_MODEL_H

#include <string>
#include <vector>

class mrv4_ld_plugin;

namespace loader_test {

struct model_log {
  int created = 0;
  int destroyed = 0;
  int initialized = 0;
  std::vector<std::string> calls;  // "name=value" per setParameterValue, in order
  int k1_sets = 0;                 // settings of "k1"
  int cancel_at_k1 = 0;            // > 0: the k1 setting with this count raises the cancel flag
};

inline constexpr const char* kCountingModel = "Counting Test Model";

// Empties the database, registers the built-in models and the counting model, clears the log.
void reset_models();
// Empties the database.
void clear_models();
model_log& log();
// The model's k1 as last set, for a model object made by the database.
double k1_of(mrv4_ld_plugin* model);
// undistort of a model object, whatever its class.
bool undistort(mrv4_ld_plugin* model, double x, double y, double& x1, double& y1);

}  // namespace loader_test

#endif
