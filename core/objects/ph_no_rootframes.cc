/*
 * Turns a reason code and a point group index into the finished message of an exception, expanding
 * the header's reason list into a switch so that codes and texts stay paired.
 */
#include "core/objects/ph_no_rootframes.h"

#include "core/objects/ph_info.h"

namespace ph {

const char* no_rootframes::reason_text(int reason) {
  switch (reason) {
#define PH_NO_ROOTFRAMES_CASE(name, value, text) \
  case value:                                    \
    return text;
    PH_NO_ROOTFRAMES_REASONS(PH_NO_ROOTFRAMES_CASE)
#undef PH_NO_ROOTFRAMES_CASE
  }
  return "Undefined.";
}

no_rootframes::no_rootframes(reason_enum r, int i_pg) : reason(r) {
  // No group name is looked up and the reason text is left out; the code still stands in `reason`.
  if (i_pg < 0) {
    message = "No rootframes available (mocap).";
    return;
  }
  message = "No rootframes, in pgroup '";
  message += ph_info::instance().get_name_pg(i_pg);
  message += "': ";
  message += reason_text(r);
}

no_rootframes::~no_rootframes() = default;

}  // namespace ph
