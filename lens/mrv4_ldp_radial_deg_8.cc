#include "lens/mrv4_ldp_radial_deg_8.h"

#include <cmath>
#include <limits>

namespace {

using warpkit::mat2d;
using warpkit::vec2d;

constexpr double half_pi = 1.5707963267948966;

constexpr warpkit::ldp_parameter parameters[] = {
    {"Distortion - Degree 2", 0.0, -0.5, 0.5},
    {"Quartic Distortion - Degree 4", 0.0, -0.5, 0.5},
    {"Degree 6", 0.0, -0.5, 0.5},
    {"Degree 8", 0.0, -0.5, 0.5},
};

// Beyond this the undistorted position is held at this length (diagonal units).
constexpr double undistorted_max = 100.0;

}  // namespace

mrv4_ldp_radial_deg_8::mrv4_ldp_radial_deg_8()
    : ldp_builtin("MIR4 Radial - Fisheye, Degree 8", parameters, 4) {}

mrv4_ldp_radial_deg_8::~mrv4_ldp_radial_deg_8() {}

bool mrv4_ldp_radial_deg_8::set_model_parameter(int i, double v) {
  const bool changed = f_.get_coeff(i) != v;
  f_.set_coeff(i, v);
  return changed;
}

bool mrv4_ldp_radial_deg_8::fisheye_to_rectilinear(const vec2d& p, vec2d& q) const {
  const double rho = norm2(p);
  if (rho == 0.0) {
    q = p;
    return true;
  }
  const double f = fn();
  double s = rho / (2.0 * f);
  if (s >= 1.0) s = 0.9999;
  const double theta = 2.0 * std::asin(s);
  // Also false for a non-finite angle (a focal length of 0 with a zero filmback).
  if (!(theta < half_pi)) return false;
  const double rho_r = std::fmin(f * std::tan(theta), rho_rect_max_);
  q = (rho_r / rho) * p;
  return true;
}

bool mrv4_ldp_radial_deg_8::undistort(double x0, double y0, double& x1, double& y1) {
  vec2d g;
  // A refused position leaves the outputs as the caller preset them.
  if (!fisheye_to_rectilinear(to_diag(x0, y0), g)) return false;
  vec2d e = f_(g);
  const double len = norm2(e);
  if (len > undistorted_max) e = (undistorted_max / len) * e;
  to_unit(e, x1, y1);
  return true;
}

bool mrv4_ldp_radial_deg_8::distort(double x0, double y0, double x1_start, double y1_start,
                                    double& x1, double& y1) {
  vec2d p = newton(f_, to_diag(x0, y0), to_diag(x1_start, y1_start));
  const double rho_r = norm2(p);
  if (rho_r != 0.0) {
    // Rectilinear to fisheye.
    const double f = fn();
    const double theta = std::atan2(rho_r, f);
    p = (2.0 * f * std::sin(theta / 2.0) / rho_r) * p;
  }
  to_unit(p, x1, y1);
  return true;
}

bool mrv4_ldp_radial_deg_8::getJacobianMatrix(double x0, double y0, double& m00, double& m01,
                                              double& m10, double& m11) {
  const vec2d p = to_diag(x0, y0);
  const auto refuse = [&] {
    m00 = m11 = 1.0;
    m01 = m10 = 0.0;
    return false;
  };
  vec2d g;
  if (!fisheye_to_rectilinear(p, g)) return refuse();
  const mat2d jf = f_.jacobi(g);

  const double rho = norm2(p), f = fn();
  const double s = rho / (2.0 * f);
  const double theta = 2.0 * std::asin(s);
  // The derivative of the projection grows without bound towards 90 degrees; it is refused
  // from 89.1 degrees on.
  if (std::fabs(s) > 0.99 || std::fabs(theta) > 1.5550883635269477) return refuse();
  mat2d jg;
  if (rho > 1e-12) {
    const double ex = p.x / rho, ey = p.y / rho;
    const double c = std::cos(theta);
    const double radial = 1.0 / (c * c * std::sqrt(1.0 - s * s));
    const double tangential = f * std::tan(theta) / rho;
    // radial P + tangential (I - P) with P = e e^T.
    jg = mat2d(tangential + (radial - tangential) * ex * ex, (radial - tangential) * ex * ey,
               (radial - tangential) * ex * ey, tangential + (radial - tangential) * ey * ey);
  }
  jacobian_to_unit(jf * jg, m00, m01, m10, m11);
  if (m00 * m00 + m01 * m01 + m10 * m10 + m11 * m11 > 100.0) m00 = m01 = m10 = m11 = 0.0;
  return true;
}
