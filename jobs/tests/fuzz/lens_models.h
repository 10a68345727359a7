// The node's built-in lens models for the job fuzz targets, in a header of its own: the lens
// headers and the schema's declare clashing enumerations, so lens_models.cc sees only these.
#ifndef MRV_JOBS_TESTS_FUZZ_LENS_MODELS_H
#define MRV_JOBS_TESTS_FUZZ_LENS_MODELS_H

#include <string>
#include <vector>

namespace job_fuzz {

// Registers the built-in models once, as a node's start-up does; init() calls it.
void register_lens_models();

// Each built-in model by name with its parameters that take a number, each with a value a
// step off its default inside its range (for the seeds).
struct lens_parameter {
  std::string name;
  int type;  // the parameter type as the project stores it
  double value;
};
struct lens_model {
  std::string name;
  std::vector<lens_parameter> pars;
};
std::vector<lens_model> lens_models();

}  // namespace job_fuzz

#endif  // MRV_JOBS_TESTS_FUZZ_LENS_MODELS_H
