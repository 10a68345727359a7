/*
 * Passes once the header compiles; the body asserts nothing.
 */
#include "constraints/pntc2_symm.h"
#include <gtest/gtest.h>
TEST(Symm, Builds) {}
