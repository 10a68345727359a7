#include "numerics/num_spx_sub.h"

#include <iostream>

namespace num::opt::spx::sub::detail {

void report_dead_bound() {
  std::cerr << "ph::padj::callback_bound: check implementation! _bound doesn't exist any longer."
            << std::endl;
}

void report_no_callback() {
  std::cerr << "num::opt::spx::sub::optimizer::launch: kein Callback gesetzt, nichts k\xf6nnte "
               "anhalten; kein Schritt."
            << std::endl;
}

void report_not_ready() {
  std::cerr << "num::opt::spx::sub::optimizer: kein Simplex oder keine Funktion gesetzt."
            << std::endl;
}

}  // namespace num::opt::spx::sub::detail
