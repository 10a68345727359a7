/*
 * Checks that ph::fcp_stereo_failed can be caught as ph_error and returns its message unchanged,
 * trailing space included.
 */
#include "core/stereo/ph_stereo_errors.h"

#include <gtest/gtest.h>

#include <string>

TEST(StereoErrors, FcpStereoFailedKeepsItsTextAndIsACoreError) {
  const std::string text = "Couldn't process stereo nodal sequence. ";
  try {
    throw ph::fcp_stereo_failed(text.c_str());
  } catch (const ph_error& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}
