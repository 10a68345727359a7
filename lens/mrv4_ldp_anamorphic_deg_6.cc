/*
 * Evaluates a pair of polynomials on positions in diagonal units, converting from and to unit
 * filmback coordinates around each call. Coefficients are stored one at a time, and prepare then
 * derives from them the polynomial factors that the mapping and its derivatives use. undistort and
 * the derivatives are direct evaluations, while distort searches for the inverse by Newton steps
 * from the caller's start value.
 */
#include "lens/mrv4_ldp_anamorphic_deg_6.h"

namespace {

// Index = coefficient index of the function.
constexpr warpkit::ldp_parameter parameters[] = {
    {"Cx02 - Degree 2", 0.0, -0.5, 0.5}, {"Cy02 - Degree 2", 0.0, -0.5, 0.5},
    {"Cx22 - Degree 2", 0.0, -0.5, 0.5}, {"Cy22 - Degree 2", 0.0, -0.5, 0.5},
    {"Cx04 - Degree 4", 0.0, -0.5, 0.5}, {"Cy04 - Degree 4", 0.0, -0.5, 0.5},
    {"Cx24 - Degree 4", 0.0, -0.5, 0.5}, {"Cy24 - Degree 4", 0.0, -0.5, 0.5},
    {"Cx44 - Degree 4", 0.0, -0.5, 0.5}, {"Cy44 - Degree 4", 0.0, -0.5, 0.5},
    {"Cx06 - Degree 6", 0.0, -0.5, 0.5}, {"Cy06 - Degree 6", 0.0, -0.5, 0.5},
    {"Cx26 - Degree 6", 0.0, -0.5, 0.5}, {"Cy26 - Degree 6", 0.0, -0.5, 0.5},
    {"Cx46 - Degree 6", 0.0, -0.5, 0.5}, {"Cy46 - Degree 6", 0.0, -0.5, 0.5},
    {"Cx66 - Degree 6", 0.0, -0.5, 0.5}, {"Cy66 - Degree 6", 0.0, -0.5, 0.5},
};

}  // namespace

// The count must equal the number of table rows, and each row index is passed on unchanged as a
// coefficient index.
mrv4_ldp_anamorphic_deg_6::mrv4_ldp_anamorphic_deg_6()
    : ldp_builtin("MIR4 Anamorphic, Degree 6", parameters, 18) {}

mrv4_ldp_anamorphic_deg_6::~mrv4_ldp_anamorphic_deg_6() {}

bool mrv4_ldp_anamorphic_deg_6::set_model_parameter(int i, double v) {
  const bool changed = f_.get_coeff(i) != v;
  f_.set_coeff(i, v);
  return changed;
}

void mrv4_ldp_anamorphic_deg_6::prepare() { f_.update_polynomial(); }

bool mrv4_ldp_anamorphic_deg_6::undistort(double x0, double y0, double& x1, double& y1) {
  to_unit(f_(to_diag(x0, y0)), x1, y1);
  return true;
}

bool mrv4_ldp_anamorphic_deg_6::distort(double x0, double y0, double x1_start, double y1_start,
                                        double& x1, double& y1) {
  to_unit(newton(f_, to_diag(x0, y0), to_diag(x1_start, y1_start)), x1, y1);
  return true;
}

bool mrv4_ldp_anamorphic_deg_6::getJacobianMatrix(double x0, double y0, double& m00,
                                                  double& m01, double& m10, double& m11) {
  jacobian_to_unit(f_.jacobi(to_diag(x0, y0)), m00, m01, m10, m11);
  return true;
}

bool mrv4_ldp_anamorphic_deg_6::getTwistVector(double x0, double y0, double& t0, double& t1) {
  const warpkit::vec2d p = to_diag(x0, y0);
  const double u = p.x, v = p.y, u2 = u * u, v2 = v * v;
  // In Px, a[1], a[3], a[4], a[6], a[7] and a[8] multiply v^2, u^2 v^2, v^4, u^4 v^2, u^2 v^4 and
  // v^6. For a[3] the term is u^3 v^2, whose mixed derivative is 6 u^2 v. Terms without v vanish,
  // so a[0], a[2] and a[5] do not appear.
  const double* a = f_.poly_x();
  const double* b = f_.poly_y();
  // d2/du dv of u Px(u^2, v^2) and of v Py(u^2, v^2).
  const double d2x = 2.0 * a[1] * v + 6.0 * a[3] * u2 * v + 4.0 * a[4] * v2 * v +
                     10.0 * a[6] * u2 * u2 * v + 12.0 * a[7] * u2 * v2 * v +
                     6.0 * a[8] * v2 * v2 * v;
  // Here the terms without u vanish, which drops b[1], b[4] and b[8]; b[6] belongs to u^4 v^3 and
  // gives 12 u^3 v^2.
  const double d2y = 2.0 * b[0] * u + 4.0 * b[2] * u2 * u + 6.0 * b[3] * u * v2 +
                     6.0 * b[5] * u2 * u2 * u + 12.0 * b[6] * u2 * u * v2 +
                     10.0 * b[7] * u * v2 * v2;
  // Each input axis contributes its length over r and the output axis the inverse, so one length
  // cancels. With width 4, height 3 and r = 2.5, t0 is 1.2 d2x and t1 is 1.6 d2y.
  const double r = get_half_diagonal();
  t0 = d2x * get_filmback_height() / r;
  t1 = d2y * get_filmback_width() / r;
  return true;
}
