/*
 * Computes the matrices of the two extenders that need trigonometry. Each setter stores its
 * parameters and updates matrix and inverse together, so eval and eval_inv stay consistent.
 */
#include "lens/warpkit_extender.h"

#include <cmath>

namespace warpkit {

namespace {
constexpr double pi = 3.141592653589793;
}

template <class VEC2, class MAT2>
void rotation_extender<VEC2, MAT2>::set_phi(double phi) {
  phi_ = phi;
  const double c = std::cos(phi), s = std::sin(phi);
  this->m_ = MAT2(c, -s, s, c);
  this->m_inv_ = MAT2(c, s, -s, c);
}

template <class VEC2, class MAT2>
void cylindric_extender_2<VEC2, MAT2>::set(double phi, double b) {
  phi_ = phi;
  b_ = b;
  // b must exceed -1: at -1 the reciprocal is infinite, below it the root is NaN.
  const double q = std::sqrt(1.0 + b);
  const double c = std::cos(phi * pi / 180.0), s = std::sin(phi * pi / 180.0);
  const double off = (q - 1.0 / q) * c * s;
  this->m_ = MAT2(q * c * c + s * s / q, off, off, c * c / q + q * s * s);
  this->m_inv_ = invert(this->m_);
}

template class rotation_extender<vec2d, mat2d>;
template class cylindric_extender_2<vec2d, mat2d>;

}  // namespace warpkit
