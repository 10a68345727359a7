#include "sth2/sth2_report.h"

#include <cstring>
#include <iostream>

namespace sth {

int report(const char* prefix, int err) {
  if (err != 0) std::cerr << prefix << std::strerror(err) << std::endl;
  return err;
}

int report_at(const char* prefix, int err, const char* file, int line) {
  if (err != 0)
    std::cerr << prefix << std::strerror(err) << ", file: " << file << ", line: " << line
              << std::endl;
  return err;
}

}  // namespace sth
