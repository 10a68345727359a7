#include "numerics/num_linesearch.h"

#include "util/kiv_report.h"

namespace num::detail {

// The library's messages are ISO 8859-1: \xf6 is o-umlaut.
void report_impossible_case() {
  kiv::report_line(LOG_ERR) << "opt_aurea_var<F>::iter(): Unm\xf6glicher Fall (1).";
}

}  // namespace num::detail
