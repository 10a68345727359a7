// Distortion functions of the lens-distortion kit: polynomial maps of the plane, given and
// returned in diagonally normalised coordinates (lens centre at the origin, half the filmback
// diagonal as unit), from the distorted to the undistorted image. Each has a fixed number N of
// coefficients addressed by index; jacobi gives the closed-form derivative, rows by output.
// The evaluation is inline: the models call it for every Newton step.
#ifndef MRV_LENS_WARPKIT_DISTORTION_H
#define MRV_LENS_WARPKIT_DISTORTION_H

#include <atomic>
#include <iosfwd>

#include "lens/warpkit_types.h"

namespace warpkit {

// The base: coefficient access, default Jacobian by central differences, inversion by
// fixed-point iteration, and the iteration statistics every inversion writes (relaxed atomics:
// several threads may map through one model at once).
template <class VEC2, class MAT2, int N>
class generic_distortion_base {
 public:
  typedef VEC2 vec2_type;
  typedef MAT2 mat2_type;
  static constexpr int num_coeffs = N;

  virtual void done() {}
  virtual double get_coeff(int i) const = 0;
  virtual void set_coeff(int i, double v) = 0;
  virtual VEC2 operator()(const VEC2& p) const = 0;
  virtual MAT2 jacobi(const VEC2& p) const;
  // Pairs (d fx/dc, d fy/dc) of the first n coefficients into out[0..2n-1].
  virtual void derive(double* out, int n, const VEC2& p) const;
  // p with f(p) close to q, by fixed-point iteration; divergence is not reported.
  virtual VEC2 map_inverse(const VEC2& q) const;
  virtual std::ostream& out(std::ostream& os) const;

  double get_epsilon() const { return epsilon_; }
  void set_epsilon(double e) { epsilon_ = e; }
  int get_max_iterations() const { return max_iterations_; }
  void set_max_iterations(int n) { max_iterations_ = n; }
  int get_post_iterations() const { return post_iterations_; }
  void set_post_iterations(int n) { post_iterations_ = n; }

  // Steps of the last inversion, the most seen so far, the last measured step length.
  int get_iteration_counter() const { return counter_.load(std::memory_order_relaxed); }
  int get_largest_counter() const { return largest_.load(std::memory_order_relaxed); }
  double get_last_error() const { return last_error_.load(std::memory_order_relaxed); }
  // Records the step count of an inversion made outside (the models' Newton iteration).
  void note_iterations(int n) const;

 protected:
  generic_distortion_base() = default;
  ~generic_distortion_base() = default;
  generic_distortion_base(const generic_distortion_base&) = delete;
  generic_distortion_base& operator=(const generic_distortion_base&) = delete;

 private:
  double epsilon_ = 1e-6;
  int max_iterations_ = 20;
  int post_iterations_ = 2;
  mutable std::atomic<int> counter_{0};
  mutable std::atomic<int> largest_{0};
  mutable std::atomic<double> last_error_{0.0};
};

// f(p) = p (1 + c2 r2 + c4 r2^2 + ... ), N coefficients in increasing degree.
template <class VEC2, class MAT2, int N>
class generic_radial_distortion final : public generic_distortion_base<VEC2, MAT2, N> {
 public:
  double get_coeff(int i) const override;
  void set_coeff(int i, double v) override;
  VEC2 operator()(const VEC2& p) const override {
    const double r2 = p.x * p.x + p.y * p.y;
    const double f = 1.0 + r2 * poly(r2);
    return VEC2(p.x * f, p.y * f);
  }
  MAT2 jacobi(const VEC2& p) const override {
    const double r2 = p.x * p.x + p.y * p.y;
    const double f = 1.0 + r2 * poly(r2);
    double g = 0.0;  // d f / d r2, times 2: 2 c2 + 4 c4 r2 + ...
    for (int k = N - 1; k >= 0; --k) g = g * r2 + 2.0 * (k + 1) * c_[k];
    return MAT2(f + p.x * p.x * g, p.x * p.y * g, p.x * p.y * g, f + p.y * p.y * g);
  }
  void derive(double* out, int n, const VEC2& p) const override;
  std::ostream& out(std::ostream& os) const override;

 private:
  // c2 + c4 r2 + c6 r2^2 + ... by Horner's rule.
  double poly(double r2) const {
    double s = 0.0;
    for (int k = N - 1; k >= 0; --k) s = s * r2 + c_[k];
    return s;
  }
  double c_[N] = {};
};

// Radial degrees 2 and 4 with decentering: coefficients c2, u1, v1, c4, u3, v3.
template <class VEC2, class MAT2>
class radial_decentered_distortion final : public generic_distortion_base<VEC2, MAT2, 6> {
 public:
  double get_coeff(int i) const override;
  void set_coeff(int i, double v) override;
  VEC2 operator()(const VEC2& p) const override {
    const double x = p.x, y = p.y, r2 = x * x + y * y;
    const double a = 1.0 + c2_ * r2 + c4_ * r2 * r2;
    const double u = u1_ + u3_ * r2, v = v1_ + v3_ * r2;
    return VEC2(x * a + (2.0 * x * x + r2) * u + 2.0 * x * y * v,
                y * a + (2.0 * y * y + r2) * v + 2.0 * x * y * u);
  }
  MAT2 jacobi(const VEC2& p) const override {
    const double x = p.x, y = p.y, r2 = x * x + y * y;
    const double a = 1.0 + c2_ * r2 + c4_ * r2 * r2;
    const double u = u1_ + u3_ * r2, v = v1_ + v3_ * r2;
    // Derivatives of A, U, V by x and y (each a function of r2 only).
    const double da = 2.0 * (c2_ + 2.0 * c4_ * r2), du = 2.0 * u3_, dv = 2.0 * v3_;
    const double m00 = a + x * x * da + 6.0 * x * u + (2.0 * x * x + r2) * x * du + 2.0 * y * v +
                       2.0 * x * y * x * dv;
    const double m01 = x * y * da + 2.0 * y * u + (2.0 * x * x + r2) * y * du + 2.0 * x * v +
                       2.0 * x * y * y * dv;
    const double m10 = x * y * da + 2.0 * x * v + (2.0 * y * y + r2) * x * dv + 2.0 * y * u +
                       2.0 * x * y * x * du;
    const double m11 = a + y * y * da + 6.0 * y * v + (2.0 * y * y + r2) * y * dv + 2.0 * x * u +
                       2.0 * x * y * y * du;
    return MAT2(m00, m01, m10, m11);
  }
  void derive(double* out, int n, const VEC2& p) const override;
  std::ostream& out(std::ostream& os) const override;

 private:
  double c2_ = 0.0, u1_ = 0.0, v1_ = 0.0, c4_ = 0.0, u3_ = 0.0, v3_ = 0.0;
};

// The two anamorphic polynomial factors fx = x Px(x^2, y^2), fy = y Py(x^2, y^2) with K terms
// each (5 up to degree 4, 9 up to degree 6), in the order x^2, y^2, x^4, x^2 y^2, y^4, x^6,
// x^4 y^2, x^2 y^4, y^6. Shared by the anamorphic and the classic families.
template <int K>
struct anamorphic_poly {
  static_assert(K == 5 || K == 9);
  // P, dP/dX and dP/dY with X = x^2, Y = y^2.
  static void eval(const double* a, double X, double Y, double& p, double& px, double& py) {
    p = 1.0 + a[0] * X + a[1] * Y + a[2] * X * X + a[3] * X * Y + a[4] * Y * Y;
    px = a[0] + 2.0 * a[2] * X + a[3] * Y;
    py = a[1] + a[3] * X + 2.0 * a[4] * Y;
    if constexpr (K == 9) {
      p += a[5] * X * X * X + a[6] * X * X * Y + a[7] * X * Y * Y + a[8] * Y * Y * Y;
      px += 3.0 * a[5] * X * X + 2.0 * a[6] * X * Y + a[7] * Y * Y;
      py += a[6] * X * X + 2.0 * a[7] * X * Y + 3.0 * a[8] * Y * Y;
    }
  }
  template <class VEC2>
  static VEC2 map(const double* a, const double* b, const VEC2& p) {
    const double X = p.x * p.x, Y = p.y * p.y;
    double qa = 1.0 + a[0] * X + a[1] * Y + a[2] * X * X + a[3] * X * Y + a[4] * Y * Y;
    double qb = 1.0 + b[0] * X + b[1] * Y + b[2] * X * X + b[3] * X * Y + b[4] * Y * Y;
    if constexpr (K == 9) {
      qa += a[5] * X * X * X + a[6] * X * X * Y + a[7] * X * Y * Y + a[8] * Y * Y * Y;
      qb += b[5] * X * X * X + b[6] * X * X * Y + b[7] * X * Y * Y + b[8] * Y * Y * Y;
    }
    return VEC2(p.x * qa, p.y * qb);
  }
  template <class VEC2, class MAT2>
  static MAT2 jacobi(const double* a, const double* b, const VEC2& p) {
    const double X = p.x * p.x, Y = p.y * p.y;
    double pa, pax, pay, pb, pbx, pby;
    eval(a, X, Y, pa, pax, pay);
    eval(b, X, Y, pb, pbx, pby);
    return MAT2(pa + 2.0 * X * pax, 2.0 * p.x * p.y * pay, 2.0 * p.x * p.y * pbx,
                pb + 2.0 * Y * pby);
  }
};

// Anamorphic polynomials of degree 4 or 6 from harmonic coefficients. Index i even: raw x
// coefficient i/2; odd: raw y coefficient (i-1)/2, in the order Cx02, Cx22, Cx04, Cx24, Cx44,
// Cx06, Cx26, Cx46, Cx66. The polynomial follows the raw values only at update_polynomial.
template <class VEC2, class MAT2, int DEGREE>
class generic_anamorphic_distortion final
    : public generic_distortion_base<VEC2, MAT2, DEGREE == 4 ? 10 : 18> {
  static_assert(DEGREE == 4 || DEGREE == 6);

 public:
  static constexpr int terms = DEGREE == 4 ? 5 : 9;

  double get_coeff(int i) const override;
  void set_coeff(int i, double v) override;
  VEC2 operator()(const VEC2& p) const override {
    return anamorphic_poly<terms>::map(a_, b_, p);
  }
  MAT2 jacobi(const VEC2& p) const override {
    return anamorphic_poly<terms>::template jacobi<VEC2, MAT2>(a_, b_, p);
  }
  // The polynomial coefficients a0.., b0.. from the raw harmonic ones.
  void update_polynomial();
  // Polynomial coefficients, x factor then y factor (terms each).
  const double* poly_x() const { return a_; }
  const double* poly_y() const { return b_; }

 private:
  double raw_x_[terms] = {}, raw_y_[terms] = {};
  double a_[terms] = {}, b_[terms] = {};
};

// The classic model's polynomial: distortion, anamorphic squeeze, curvature x, curvature y,
// quartic distortion (indices 0 to 4). The ten derived coefficients are refreshed by set_coeff.
template <class VEC2, class MAT2>
class classic_mir_mixed_distortion final : public generic_distortion_base<VEC2, MAT2, 5> {
 public:
  classic_mir_mixed_distortion() { refresh(); }
  double get_coeff(int i) const override;
  void set_coeff(int i, double v) override;
  VEC2 operator()(const VEC2& p) const override { return anamorphic_poly<5>::map(cx_, cy_, p); }
  MAT2 jacobi(const VEC2& p) const override {
    return anamorphic_poly<5>::template jacobi<VEC2, MAT2>(cx_, cy_, p);
  }
  std::ostream& out(std::ostream& os) const override;

 private:
  void refresh();
  double c_[5] = {0.0, 1.0, 0.0, 0.0, 0.0};
  // cxx, cxy, cxxx, cxxy, cxyy and cyx, cyy, cyxx, cyyx, cyyy.
  double cx_[5] = {}, cy_[5] = {};
};

extern template class generic_distortion_base<vec2d, mat2d, 4>;
extern template class generic_distortion_base<vec2d, mat2d, 5>;
extern template class generic_distortion_base<vec2d, mat2d, 6>;
extern template class generic_distortion_base<vec2d, mat2d, 10>;
extern template class generic_distortion_base<vec2d, mat2d, 18>;
extern template class generic_radial_distortion<vec2d, mat2d, 4>;
extern template class radial_decentered_distortion<vec2d, mat2d>;
extern template class generic_anamorphic_distortion<vec2d, mat2d, 4>;
extern template class generic_anamorphic_distortion<vec2d, mat2d, 6>;
extern template class classic_mir_mixed_distortion<vec2d, mat2d>;

}  // namespace warpkit

#endif
