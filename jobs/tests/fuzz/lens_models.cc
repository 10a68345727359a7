// The built-in lens models, registered as the node's start-up does; apart from the rest of the
// targets' code, since the lens headers and the schema's declare clashing enumerations.
#include <algorithm>
#include <cstdlib>

#include "jobs/tests/fuzz/lens_models.h"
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

std::vector<lens_model> lens_models() {
  register_lens_models();
  std::vector<lens_model> out;
  for (const auto& [name, entry] : ph::ldp::database::models) {
    mrv4_ld_plugin* m = entry.prototype;
    if (m == nullptr) continue;
    lens_model model{name, {}};
    int n = 0;
    if (!m->getNumParameters(n)) n = 0;
    for (int i = 0; i < n; ++i) {
      char par[mrv4_ldp_name_size] = {};
      mrv4_ldp_ptype type;
      if (!m->getParameterName(i, par) || !m->getParameterType(par, type)) continue;
      lens_parameter p{par, static_cast<int>(type), 0.0};
      if (type == mrv4_ldp_double || type == mrv4_ldp_adjustable_double) {
        // A step off the default inside the range, so that the parameter acts.
        double lo = 0, hi = 0;
        if (!m->getParameterDefaultValue(par, p.value)) p.value = 0;
        p.value += 0.01;
        if (m->getParameterRange(par, lo, hi) && lo < hi) p.value = std::clamp(p.value, lo, hi);
      } else if (type == mrv4_ldp_int) {
        int v = 0;
        if (m->getParameterDefaultValue(par, v)) p.value = v;
      } else if (type == mrv4_ldp_toggle) {
        bool v = false;
        if (m->getParameterDefaultValue(par, v)) p.value = v ? 1 : 0;
      } else {
        continue;  // the built-in models take no text
      }
      model.pars.push_back(p);
    }
    out.push_back(model);
  }
  return out;
}

}  // namespace job_fuzz
