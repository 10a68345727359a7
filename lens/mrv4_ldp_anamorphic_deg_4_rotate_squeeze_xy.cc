/*
 * Sends a position through the inverse of matrix H, a polynomial in x and y, and matrix G; distort
 * walks back through the same stages with a Newton search in place of the polynomial. New
 * parameter values land first in the separate rotation, squeeze and coefficient members. Only
 * prepare combines them into G, H and the polynomial, so it must run between a change and the next
 * mapping.
 */
#include "lens/mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy.h"

#include <iostream>

#include "util/kiv_report.h"

namespace {

constexpr double pi = 3.141592653589793;

// Indices 0 to 9 are the raw coefficients of the function.
constexpr warpkit::ldp_parameter parameters[] = {
    {"Cx02 - Degree 2", 0.0, -0.5, 0.5}, {"Cy02 - Degree 2", 0.0, -0.5, 0.5},
    {"Cx22 - Degree 2", 0.0, -0.5, 0.5}, {"Cy22 - Degree 2", 0.0, -0.5, 0.5},
    {"Cx04 - Degree 4", 0.0, -0.5, 0.5}, {"Cy04 - Degree 4", 0.0, -0.5, 0.5},
    {"Cx24 - Degree 4", 0.0, -0.5, 0.5}, {"Cy24 - Degree 4", 0.0, -0.5, 0.5},
    {"Cx44 - Degree 4", 0.0, -0.5, 0.5}, {"Cy44 - Degree 4", 0.0, -0.5, 0.5},
    {"Lens Rotation", 0.0, -2.0, 2.0},   {"Squeeze-X", 1.0, 0.9, 1.1},
    {"Squeeze-Y", 1.0, 0.9, 1.1},
};

}  // namespace

mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy::mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy()
    : ldp_builtin("MIR4 Anamorphic - Standard, Degree 4", parameters, 13) {}

mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy::~mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy() {}

// Each branch compares before it stores, as the old value is gone afterwards; the result says
// whether the start table of distort is out of date.
bool mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy::set_model_parameter(int i, double v) {
  bool changed;
  if (i < 10) {
    changed = f_.get_coeff(i) != v;
    f_.set_coeff(i, v);
  } else if (i == 10) {
    // The parameter is in degrees but rot_ is given radians, so the comparison is in radians too:
    // 2 becomes about 0.0349.
    const double phi = v / 180.0 * pi;
    changed = rot_.get_phi() != phi;
    rot_.set_phi(phi);
  } else if (i == 11) {
    changed = sx_.get_sq() != v;
    sx_.set_sq(v);
  } else {
    changed = sy_.get_sq() != v;
    sy_.set_sq(v);
  }
  return changed;
}

void mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy::prepare() {
  // The pixel aspect is a setting of the base, not a row of the table above, so it is fetched here
  // before both products use it.
  pa_.set_sq(get_pixel_aspect());
  g_.set(rot_.get_mat() * sx_.get_mat() * sy_.get_mat() * pa_.get_mat());
  if (sx_.get_sq() == 0.0)
    kiv::report_line(LOG_ERR)
        << "mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy::initializeParameters, error: "
           "Squeeze-X is 0.";
  if (sy_.get_sq() == 0.0)
    kiv::report_line(LOG_ERR)
        << "mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy::initializeParameters, error: "
           "Squeeze-Y is 0.";
  h_.set(pa_.get_mat() * rot_.get_mat());
  f_.update_polynomial();
}

bool mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy::undistort(double x0, double y0, double& x1,
                                                            double& y1) {
  to_unit(g_.eval(f_(h_.eval_inv(to_diag(x0, y0)))), x1, y1);
  return true;
}

bool mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy::distort(double x0, double y0,
                                                          double x1_start, double y1_start,
                                                          double& x1, double& y1) {
  // With G undone, t is the value the polynomial must reach; newton finds its argument and H
  // carries that back to the distorted side.
  const warpkit::vec2d t = g_.eval_inv(to_diag(x0, y0));
  const warpkit::vec2d s = g_.eval_inv(to_diag(x1_start, y1_start));
  to_unit(h_.eval(newton(f_, t, s)), x1, y1);
  return true;
}

bool mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy::getJacobianMatrix(double x0, double y0,
                                                                    double& m00, double& m01,
                                                                    double& m10, double& m11) {
  // Chain rule, outermost stage on the left, with f differentiated at its own argument H^-1 p. At
  // rotation 0 and an identity derivative of f the pixel aspect cancels, so Squeeze-X 1.05 leaves
  // 1.05 in m00.
  const warpkit::mat2d jm =
      g_.get_mat() * f_.jacobi(h_.eval_inv(to_diag(x0, y0))) * h_.get_mat_inv();
  jacobian_to_unit(jm, m00, m01, m10, m11);
  return true;
}
