// One call into a loaded library's code (a plug-in's create function, its objects): what it
// throws goes no further than the call, or it would end the scan that made it, and with it the
// node or the service that asked.
#ifndef MRV_UTIL_KIV_LIBRARY_CALL_H
#define MRV_UTIL_KIV_LIBRARY_CALL_H

#include <exception>
#include <string>

namespace kiv {

// Runs `call`: true when it returned; else `error` (when still empty) names `what` and the
// exception, "the create function raised: <its text>".
template <typename F>
bool library_call(const char* what, std::string& error, F&& call) {
  std::string reason;
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "an exception of a type of its own";
  }
  if (error.empty()) error = std::string(what) + " raised: " + reason;
  return false;
}

}  // namespace kiv

#endif
