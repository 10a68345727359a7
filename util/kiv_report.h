// The one reporting point of the libraries: a message with its level (the syslog numbers,
// LOG_ERR for an error) goes to the sink the program installs; the node sends it to its log,
// and to the error stream while it runs in the foreground. Without a sink a message is
// written to the error stream with a line end, as a library alone would.
#ifndef MRV_UTIL_KIV_REPORT_H
#define MRV_UTIL_KIV_REPORT_H

#include <syslog.h>

#include <sstream>
#include <string>

#include "util/memory_budget.h"

namespace kiv {

// Receives one message: one line, without its line end.
using report_sink = void (*)(int level, const char* text);

// Installs `sink` (null: the error stream again). Set once, before any thread.
void set_report_sink(report_sink sink);
void report(int level, const std::string& text);

// Collects one message with operator<< and reports it when it goes out of scope:
//   kiv::report_line(LOG_ERR) << "couldn't open plugin directory '" << dir << "'.";
class report_line {
 public:
  explicit report_line(int level) : level_(level) {}
  // Sent from the destructor, where no exception may leave: beyond a job service's memory
  // bound as well.
  ~report_line() {
    const memory_budget::unrefused_scope unrefused;
    report(level_, os_.str());
  }
  report_line(const report_line&) = delete;
  report_line& operator=(const report_line&) = delete;
  template <class T>
  report_line& operator<<(const T& v) {
    os_ << v;
    return *this;
  }

 private:
  int level_;
  std::ostringstream os_;
};

}  // namespace kiv

#endif
