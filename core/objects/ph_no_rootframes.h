// ph::no_rootframes: the start of a point group from two frames found no usable pair. It
// carries the reason, which the calculation driver reacts to, and a message that names the
// point group ("No rootframes, in pgroup '<name>': <reason text>"; the mocap paths, which have
// no single point group, pass a negative index). The inherited fixed text stays empty.
#ifndef MRV_CORE_OBJECTS_PH_NO_ROOTFRAMES_H
#define MRV_CORE_OBJECTS_PH_NO_ROOTFRAMES_H

#include <cstdint>
#include <string>

#include "core/objects/ph_error.h"

namespace ph {

// The reasons, their values and their texts.
#define PH_NO_ROOTFRAMES_REASONS(X)                                                       \
  X(unspecified, 0, "unspecified.")                                                      \
  X(insufficient_common_points, 1,                                                       \
    "No rootframes with sufficient number of common points could be found.")             \
  X(no_appropriate_pair, 2, "No appropriate pair of rootframes found.")                   \
  X(alignment_failed, 3, "Couldn't align rootframes.")                                    \
  X(not_well_defined, 4, "Rootframes are not well-defined.")                              \
  X(too_few_common_points, 5,                                                            \
    "Bad rootframes: not enough common points. There must be at least "                   \
    "two frames which contain tracking data for a certain number "                        \
    "of common points (usually six).")                                                   \
  X(frame_out_of_range, 6,                                                               \
    "Bad rootframes: out of range. At least one of the rootframes "                       \
    "is placed outside the frame range, please check this and retry.")                    \
  X(inappropriate_user_defined, 7,                                                       \
    "Rootframes are user-defined in the same frame "                                      \
    "or same sequence with fixed camera position constraint "                             \
    "and are inappropriate (points cannot be triangulated).")                            \
  X(survey_alignment_failed, 8,                                                          \
    "No appropriate pair of rootframes found. "                                           \
    "The core was trying to align two frames "                                            \
    "with three common survey points, but this failed. "                                  \
    "Please have a look at the survey data.")

class no_rootframes : public ph_error {
 public:
#define PH_NO_ROOTFRAMES_ENUM(name, value, text) name = value,
  enum reason_enum : std::int32_t { PH_NO_ROOTFRAMES_REASONS(PH_NO_ROOTFRAMES_ENUM) };
#undef PH_NO_ROOTFRAMES_ENUM

  // Builds the message at once; the point group's name comes from ph_info.
  no_rootframes(reason_enum reason, int i_pg);
  ~no_rootframes() override;

  const char* what() const noexcept override { return message.c_str(); }

  // The text of a reason; "Undefined." for a value without one.
  static const char* reason_text(int reason);

  std::string message;
  reason_enum reason;
};

}  // namespace ph

#endif
