// Extenders: linear maps of the plane that a model puts before or after its distortion
// function (lens rotation, squeezes, cylindric bending). Each keeps its matrix M and the
// inverse ready; setting an extender recomputes both at once. Nothing checks parameters: a
// squeeze of 0 or a singular matrix gives non-finite inverse entries.
#ifndef MRV_LENS_WARPKIT_EXTENDER_H
#define MRV_LENS_WARPKIT_EXTENDER_H

#include "lens/warpkit_types.h"

namespace warpkit {

template <class VEC2, class MAT2>
class extender_base {
 public:
  virtual ~extender_base() {}
  virtual VEC2 eval(const VEC2& p) const = 0;
  virtual VEC2 eval_inv(const VEC2& p) const = 0;
  // The start value is accepted for symmetry with iterative inverses and not used.
  virtual VEC2 eval_inv(const VEC2& p, const VEC2& p_start) const = 0;
  virtual const MAT2& get_mat() const = 0;
  virtual const MAT2& get_mat_inv() const = 0;
};

// The common body: a matrix and its inverse.
template <class VEC2, class MAT2>
class matrix_extender : public extender_base<VEC2, MAT2> {
 public:
  VEC2 eval(const VEC2& p) const final { return m_ * p; }
  VEC2 eval_inv(const VEC2& p) const final { return m_inv_ * p; }
  VEC2 eval_inv(const VEC2& p, const VEC2&) const final { return m_inv_ * p; }
  const MAT2& get_mat() const final { return m_; }
  const MAT2& get_mat_inv() const final { return m_inv_; }

 protected:
  MAT2 m_, m_inv_;
};

// M assigned as a whole; the inverse by the adjugate.
template <class VEC2, class MAT2>
class linear_extender final : public matrix_extender<VEC2, MAT2> {
 public:
  void set(const MAT2& m) {
    this->m_ = m;
    this->m_inv_ = invert(m);
  }
};

// M = (sx, 0; 0, 1).
template <class VEC2, class MAT2>
class squeeze_x_extender final : public matrix_extender<VEC2, MAT2> {
 public:
  void set_sq(double sx) {
    sx_ = sx;
    this->m_ = MAT2(sx, 0.0, 0.0, 1.0);
    this->m_inv_ = MAT2(1.0 / sx, 0.0, 0.0, 1.0);
  }
  double get_sq() const { return sx_; }

 private:
  double sx_ = 1.0;
};

// M = (1, 0; 0, sy).
template <class VEC2, class MAT2>
class squeeze_y_extender final : public matrix_extender<VEC2, MAT2> {
 public:
  void set_sq(double sy) {
    sy_ = sy;
    this->m_ = MAT2(1.0, 0.0, 0.0, sy);
    this->m_inv_ = MAT2(1.0, 0.0, 0.0, 1.0 / sy);
  }
  double get_sq() const { return sy_; }

 private:
  double sy_ = 1.0;
};

// Rotation by phi radians; the inverse is the transpose.
template <class VEC2, class MAT2>
class rotation_extender final : public matrix_extender<VEC2, MAT2> {
 public:
  void set_phi(double phi);
  double get_phi() const { return phi_; }

 private:
  double phi_ = 0.0;
};

// Area-preserving bending b along the direction phi (degrees): the rotation by phi applied to
// diag(sqrt(1 + b), 1 / sqrt(1 + b)) and rotated back, so det M = 1.
template <class VEC2, class MAT2>
class cylindric_extender_2 final : public matrix_extender<VEC2, MAT2> {
 public:
  void set(double phi, double b);
  void set_phi(double phi) { set(phi, b_); }
  void set_b(double b) { set(phi_, b); }
  double get_phi() const { return phi_; }
  double get_b() const { return b_; }

 private:
  double phi_ = 0.0, b_ = 0.0;
};

extern template class rotation_extender<vec2d, mat2d>;
extern template class cylindric_extender_2<vec2d, mat2d>;

}  // namespace warpkit

#endif
