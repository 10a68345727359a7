#include "numerics/num_cg.h"

#include <iostream>

namespace num::detail {

void report_not_implemented() { std::cerr << "nicht implementiert" << std::endl; }

}  // namespace num::detail
