// The project of the adapter benchmarks: one camera (focal length 5 cm fixed) of one lens with
// the given model and DOUBLE parameters, filmback 3.6 x 2.4 cm. Kept apart from the model
// interface, whose parameter type shares its name with the schema's.
#ifndef MRV_BENCH_LENS_BENCH_LENS_PROJECT_H
#define MRV_BENCH_LENS_BENCH_LENS_PROJECT_H

#include <string>
#include <utility>
#include <vector>

namespace mrv4xml {
struct project_cls;
}

namespace bench_lens {

// Owned by the caller; release with free_project.
mrv4xml::project_cls* make_project(const std::string& model,
                                   const std::vector<std::pair<const char*, double>>& values);
void free_project(mrv4xml::project_cls* p);

}  // namespace bench_lens

#endif
