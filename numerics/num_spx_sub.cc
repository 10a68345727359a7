/*
 * Logs the messages of the optimiser and its bound callbacks; stopping or returning is left to the
 * callers.
 */
#include "numerics/num_spx_sub.h"

#include "util/kiv_report.h"

namespace num::opt::spx::sub::detail {

void report_dead_bound() {
  kiv::report(LOG_ERR,
              "ph::padj::callback_bound: check implementation! _bound doesn't exist any longer.");
}

void report_no_callback() {
  // The escape \xf6 is a single Latin-1 byte, ended by the n, which is no hex digit.
  kiv::report(LOG_WARNING,
              "num::opt::spx::sub::optimizer::launch: kein Callback gesetzt, nichts k\xf6nnte "
              "anhalten; kein Schritt.");
}

void report_not_ready() {
  kiv::report(LOG_WARNING,
              "num::opt::spx::sub::optimizer: kein Simplex oder keine Funktion gesetzt.");
}

}  // namespace num::opt::spx::sub::detail
