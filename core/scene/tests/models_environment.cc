// The built-in distortion models for the whole test program, as the node's start-up registers
// them (kept apart: the lens headers and the core's headers declare clashing enumerations).
#include <gtest/gtest.h>

#include "lens/ldp_database.h"

namespace {

class models_environment : public ::testing::Environment {
 public:
  void SetUp() override { ph::ldp::database::register_builtins(); }
  void TearDown() override { ph::ldp::database::clear(); }
};

const auto* const models = ::testing::AddGlobalTestEnvironment(new models_environment);

}  // namespace
