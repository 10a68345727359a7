// The fault of a constrained engine step reached without its camera's constraint information:
// the context and the inserter give every entry one, so this names the step and is a logic
// error, not an unavailable feature.
#ifndef MRV_CORE_SYNC_PH_SYNC_NO_INFO_H
#define MRV_CORE_SYNC_PH_SYNC_NO_INFO_H

#include <source_location>
#include <stdexcept>
#include <string>

namespace ph {

// std::logic_error naming the step (the function that needed the information).
[[noreturn]] inline void no_constraint_info(const std::source_location& step) {
  throw std::logic_error(std::string(step.function_name()) +
                         ": constrained step without the camera's constraint information");
}

}  // namespace ph

#endif
