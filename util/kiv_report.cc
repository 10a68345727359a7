/*
 * Routes each message, on the caller's thread, through one plain pointer shared without a lock.
 */
#include "util/kiv_report.h"

#include <iostream>

namespace kiv {
namespace {

report_sink current = nullptr;

}  // namespace

void set_report_sink(report_sink sink) { current = sink; }

void report(int level, const std::string& text) {
  // The sink borrows the caller's string, so it must copy text it keeps.
  if (current != nullptr)
    current(level, text.c_str());
  else
    std::cerr << text << std::endl;
}

}  // namespace kiv
