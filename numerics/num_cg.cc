/*
 * Logs at error level that a step-length rule is absent, then returns.
 */
#include "numerics/num_cg.h"

#include "util/kiv_report.h"

namespace num::detail {

void report_not_implemented() { kiv::report_line(LOG_ERR) << "nicht implementiert"; }

}  // namespace num::detail
