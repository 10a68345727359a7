/*
 * Logs a nonzero error number and hands it back unchanged; the number comes from the call's return
 * value, as pthread functions give it, not from errno.
 */
#include "sth2/sth2_report.h"

#include <cstring>

#include "util/kiv_report.h"

namespace sth {

int report(const char* prefix, int err) {
  if (err != 0) kiv::report_line(LOG_ERR) << prefix << std::strerror(err);
  return err;
}

int report_at(const char* prefix, int err, const char* file, int line) {
  if (err != 0)
    kiv::report_line(LOG_ERR) << prefix << std::strerror(err) << ", file: " << file
                              << ", line: " << line;
  return err;
}

}  // namespace sth
