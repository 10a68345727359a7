// ph::expect_2_common: a fit that needs two usable common points (rays of non-zero static
// weight on both sides) found fewer. ph::expect_1_common: a fit that needs exactly one usable
// common point found none, or more than one. Plain (not counted), with an empty text.
#ifndef MRV_CORE_OBJECTS_PH_EXPECT_COMMON_H
#define MRV_CORE_OBJECTS_PH_EXPECT_COMMON_H

#include "core/objects/ph_error.h"

namespace ph {

class expect_2_common : public ph_error {
 public:
  ~expect_2_common() override;
};

class expect_1_common : public ph_error {
 public:
  ~expect_1_common() override;
};

}  // namespace ph

#endif
