/*
 * Applies a single five-coefficient function in diagonal units, directly for undistort and through
 * a Newton search for distort. There is no linear stage around it, so its Jacobian needs only the
 * change of units.
 */
#include "lens/mrv4_ldp_classic_mir_mixed.h"

namespace {

using warpkit::vec2d;

// Index = coefficient index of the function.
constexpr warpkit::ldp_parameter parameters[] = {
    {"Distortion", 0.0, -0.5, 0.5},
    {"Anamorphic Squeeze", 1.0, 0.25, 4.0},
    {"Curvature X", 0.0, -0.5, 0.5},
    {"Curvature Y", 0.0, -0.5, 0.5},
    {"Quartic Distortion", 0.0, -0.5, 0.5},
};

}  // namespace

mrv4_ldp_classic_mir_mixed::mrv4_ldp_classic_mir_mixed()
    : ldp_builtin("MIR Classic LD Model", parameters, 5) {}

mrv4_ldp_classic_mir_mixed::~mrv4_ldp_classic_mir_mixed() {}

bool mrv4_ldp_classic_mir_mixed::set_model_parameter(int i, double v) {
  const bool changed = f_.get_coeff(i) != v;
  f_.set_coeff(i, v);
  return changed;
}

bool mrv4_ldp_classic_mir_mixed::undistort(double x0, double y0, double& x1, double& y1) {
  to_unit(f_(to_diag(x0, y0)), x1, y1);
  return true;
}

// Looks for the position that f_ maps to (x0, y0). With the default parameters f_ is the identity,
// and one Newton step leads from a start of (0.2, 0.9) to the target (0.5, 0.5).
bool mrv4_ldp_classic_mir_mixed::distort(double x0, double y0, double x1_start,
                                         double y1_start, double& x1, double& y1) {
  to_unit(newton(f_, to_diag(x0, y0), to_diag(x1_start, y1_start)), x1, y1);
  return true;
}

bool mrv4_ldp_classic_mir_mixed::getJacobianMatrix(double x0, double y0, double& m00,
                                                   double& m01, double& m10, double& m11) {
  jacobian_to_unit(f_.jacobi(to_diag(x0, y0)), m00, m01, m10, m11);
  return true;
}
