/*
 * Defines both destructors out of line, which gives each class's vtable one home.
 */
#include "core/objects/ph_expect_common.h"

namespace ph {

expect_2_common::~expect_2_common() = default;
expect_1_common::~expect_1_common() = default;

}  // namespace ph
