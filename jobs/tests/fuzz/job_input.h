// The inputs of the job fuzz targets and the verdict on one job's outcome, shared by the
// targets and by the regression table of their stored findings. A project input is a project
// in the binary node form, class id first, directly followed by a modifier in the same form;
// a modifier input is a modifier alone, run against fixed_project(). A job either fails with
// an exception (the job's failed answer) or gives a finite, non-negative deviation and a frame
// count from 0 to the modified project's frames; anything else is a finding.
#ifndef MRV_JOBS_TESTS_FUZZ_JOB_INPUT_H
#define MRV_JOBS_TESTS_FUZZ_JOB_INPUT_H

#include <memory>
#include <string>

#include "core/scene/scene.h"
#include "jobs/tests/fuzz/lens_models.h"
#include "schema/mrv4xml.h"

namespace job_fuzz {

// The work a fuzzed job may ask for, counted on the modified project; a bigger job is skipped,
// not run. A setting of the targets: the node computes whatever a client sends.
struct work_bound {
  int frames = 32;  // frames of all cameras together (their frame ranges)
  int points = 24;  // points of all point groups together
  int passes = 4;   // each fine-tuning pass count of misc
};

// Registers the project schema and the built-in lens models once; both targets and the table
// call it first.
void init();

// The project and modifier of a project input: the split lies where the project's reader
// stops. An unreadable project keeps every byte, with an empty modifier.
void split_input(const std::string& input, std::string& project, std::string& modifier);

// The project of a synthetic scene with fine-tuning passes that fit the default bound (the
// scene's own ask for more), and a tree in the binary node form.
std::unique_ptr<mrv4xml::project_cls> scene_project(const ph::scene::options& o);
std::string bytes_of(const kivxml::node& tree);

// Gives the project's first lens the model `m` with its parameters. With `through_focal`, the
// lens's distortion follows the focal length: each adjustable parameter gets a curve from its
// value at 3 cm to twice its value at 4 cm.
void set_lens_model(mrv4xml::project_cls& p, const lens_model& m, bool through_focal = false);

// The project every modifier input runs against: a small synthetic scene whose first camera
// carries a focal curve (id 0x3ff) with two vertices (ids 0x400, 0x401), and whose lens model
// has every parameter set.
const std::string& fixed_project();

enum class verdict { skipped, failed, result, finding };

// How far the job got before the loader: the project or the modifier did not read, the
// modifier did not apply to the project, or the modified project went on to the loader.
enum class reach { unread, unapplied, modified };

struct outcome {
  verdict v = verdict::skipped;
  std::string what;  // the exception's text, the figures, or what is wrong
  reach r = reach::unread;
};

// Runs the job through qbn::run_core_job unless the modified project exceeds the bound.
outcome run_job(const std::string& project, const std::string& modifier,
                const work_bound& bound);

}  // namespace job_fuzz

#endif
