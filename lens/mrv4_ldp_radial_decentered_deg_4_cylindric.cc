/*
 * Applies the radial function first and a linear bending second, both in diagonal units. distort
 * therefore removes the bending from its target before the Newton search, and needs no further
 * step after it because the function takes the distorted position directly. The eight parameters
 * are split between the two stages by index.
 */
#include "lens/mrv4_ldp_radial_decentered_deg_4_cylindric.h"

namespace {

// Indices 0 to 5 are the coefficients c2, u1, v1, c4, u3, v3 of the function.
constexpr warpkit::ldp_parameter parameters[] = {
    {"Distortion - Degree 2", 0.0, -0.5, 0.5},
    {"U - Degree 2", 0.0, -0.5, 0.5},
    {"V - Degree 2", 0.0, -0.5, 0.5},
    {"Quartic Distortion - Degree 4", 0.0, -0.5, 0.5},
    {"U - Degree 4", 0.0, -0.5, 0.5},
    {"V - Degree 4", 0.0, -0.5, 0.5},
    {"Phi - Cylindric Direction", 0.0, -90.0, 90.0},
    {"B - Cylindric Bending", 0.0, -0.1, 0.1},
};

}  // namespace

mrv4_ldp_radial_decentered_deg_4_cylindric::mrv4_ldp_radial_decentered_deg_4_cylindric()
    : ldp_builtin("MIR4 Radial - Standard, Degree 4", parameters, 8) {}

mrv4_ldp_radial_decentered_deg_4_cylindric::~mrv4_ldp_radial_decentered_deg_4_cylindric() {}

bool mrv4_ldp_radial_decentered_deg_4_cylindric::set_model_parameter(int i, double v) {
  bool changed;
  if (i < 6) {
    changed = f_.get_coeff(i) != v;
    f_.set_coeff(i, v);
  } else if (i == 6) {
    // The direction is stored and compared exactly as given, with no conversion of the angle here.
    changed = cyl_.get_phi() != v;
    cyl_.set_phi(v);
  } else {
    changed = cyl_.get_b() != v;
    cyl_.set_b(v);
  }
  return changed;
}

bool mrv4_ldp_radial_decentered_deg_4_cylindric::undistort(double x0, double y0, double& x1,
                                                           double& y1) {
  to_unit(cyl_.eval(f_(to_diag(x0, y0))), x1, y1);
  return true;
}

bool mrv4_ldp_radial_decentered_deg_4_cylindric::distort(double x0, double y0,
                                                         double x1_start, double y1_start,
                                                         double& x1, double& y1) {
  // The search has to match the output of f_ alone, so the bending is taken off the target first.
  const warpkit::vec2d t = cyl_.eval_inv(to_diag(x0, y0));
  const warpkit::vec2d s = cyl_.eval_inv(to_diag(x1_start, y1_start));
  to_unit(newton(f_, t, s), x1, y1);
  return true;
}

bool mrv4_ldp_radial_decentered_deg_4_cylindric::getJacobianMatrix(double x0, double y0,
                                                                   double& m00, double& m01,
                                                                   double& m10, double& m11) {
  // The bending is linear, so its derivative is its own matrix, the same at every position. It
  // stands on the left because it acts last; swapping the factors would give a wrong result
  // whenever the two do not commute.
  jacobian_to_unit(cyl_.get_mat() * f_.jacobi(to_diag(x0, y0)), m00, m01, m10, m11);
  return true;
}
