#include "numerics/num_linesearch.h"

#include <iostream>

namespace num::detail {

// The library's messages are ISO 8859-1: \xf6 is o-umlaut.
void report_impossible_case() {
  std::cerr << "opt_aurea_var<F>::iter(): Unm\xf6glicher Fall (1)." << std::endl;
}

}  // namespace num::detail
