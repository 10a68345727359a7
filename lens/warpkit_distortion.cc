/*
 * Implements the parts of the distortion models that lie outside the evaluation path: coefficient
 * access, parameter derivatives, printing and the iterative inverse. The base class supplies a
 * numeric Jacobian and a fixed-point inversion that need nothing but the model's operator().
 * Coefficients enter by index through set_coeff; the anamorphic model then needs update_polynomial
 * before evaluation sees them, whereas the classic one refreshes its polynomial itself. The
 * inversion settings and statistics live in the base, so they are kept per model object.
 */
#include "lens/warpkit_distortion.h"

#include <iomanip>
#include <iostream>

#include "util/kiv_report.h"

namespace warpkit {

namespace {

// Sets precision 5 for one family's output and restores it; a fixed flag set inside stays.
class precision_scope {
 public:
  // precision(5) sets the new value and returns the previous one, so a single call both switches
  // and saves.
  explicit precision_scope(std::ostream& os) : os_(os), old_(os.precision(5)) {}
  ~precision_scope() { os_.precision(old_); }

 private:
  std::ostream& os_;
  std::streamsize old_;
};

}  // namespace

// ---- base

template <class VEC2, class MAT2, int N>
MAT2 generic_distortion_base<VEC2, MAT2, N>::jacobi(const VEC2& p) const {
  // Each column is a difference of two evaluations 2h = 0.0002 apart, one column per input
  // coordinate. That costs four evaluations of the model.
  const double h = 0.0001;
  const VEC2 ym = (*this)(VEC2(p.x, p.y - h)), yp = (*this)(VEC2(p.x, p.y + h));
  const VEC2 xm = (*this)(VEC2(p.x - h, p.y)), xp = (*this)(VEC2(p.x + h, p.y));
  return MAT2((xp.x - xm.x) / 0.0002, (yp.x - ym.x) / 0.0002, (xp.y - xm.y) / 0.0002,
              (yp.y - ym.y) / 0.0002);
}

template <class VEC2, class MAT2, int N>
void generic_distortion_base<VEC2, MAT2, N>::derive(double*, int, const VEC2&) const {
  // The output array is left untouched, so a caller cannot read derivatives from it after this
  // fallback.
  std::cout << "warpkit::generic_distortion_base::derive: not implemented" << std::endl;
}

template <class VEC2, class MAT2, int N>
VEC2 generic_distortion_base<VEC2, MAT2, N>::map_inverse(const VEC2& q) const {
  // Same as one fixed-point step from p = q, since q + (q - f(q)) = 2q - f(q). For f(p) = p (1 +
  // 0.1 r2) and q = (1, 0), f(q) is (1.1, 0) and the start is (0.9, 0).
  VEC2 p = 2.0 * q - (*this)(q);
  int counter = 0;
  for (int k = 0; k < max_iterations_; ++k) {
    // The error belongs to p before this step's correction. When the loop stops, p has therefore
    // already moved once beyond the point that was measured.
    const VEC2 e = (*this)(p);
    p += q - e;
    ++counter;
    const double len = norm2(e - q);
    last_error_.store(len, std::memory_order_relaxed);
    // A non-finite length compares false and does not stop the loop.
    if (epsilon_ > len) break;
  }
  // These refinements run whether or not the loop converged, and enter neither the step counter
  // nor the last error.
  for (int k = 0; k < post_iterations_; ++k) p += q - (*this)(p);
  note_iterations(counter);
  return p;
}

template <class VEC2, class MAT2, int N>
void generic_distortion_base<VEC2, MAT2, N>::note_iterations(int n) const {
  counter_.store(n, std::memory_order_relaxed);
  int seen = largest_.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once n is stored or another thread has
  // recorded a count at least as large. A plain store could overwrite a larger maximum.
  while (n > seen && !largest_.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
}

template <class VEC2, class MAT2, int N>
std::ostream& generic_distortion_base<VEC2, MAT2, N>::out(std::ostream& os) const {
  return os;
}

// ---- radial

template <class VEC2, class MAT2, int N>
double generic_radial_distortion<VEC2, MAT2, N>::get_coeff(int i) const {
  if (i < 0 || i >= N) throw error_index_out_of_range(i, 0, N - 1);
  return c_[i];
}

template <class VEC2, class MAT2, int N>
void generic_radial_distortion<VEC2, MAT2, N>::set_coeff(int i, double v) {
  if (i < 0 || i >= N) throw error_index_out_of_range(i, 0, N - 1);
  c_[i] = v;
}

template <class VEC2, class MAT2, int N>
void generic_radial_distortion<VEC2, MAT2, N>::derive(double* out, int n, const VEC2& p) const {
  const double r2 = p.x * p.x + p.y * p.y;
  const bool over = n > N;
  if (over) n = N;
  // The model is linear in its coefficients, so the derivatives depend on p alone: the k-th pair
  // is p * r2^(k+1). For p = (1, 2), r2 = 5 and the pairs are (5, 10), (25, 50) and so on.
  double rk = r2;
  for (int k = 0; k < n; ++k, rk *= r2) {
    out[2 * k] = p.x * rk;
    out[2 * k + 1] = p.y * rk;
  }
  if (over) kiv::report_line(LOG_WARNING) << "example_radial_distortion: n_parameters out of range";
}

template <class VEC2, class MAT2, int N>
std::ostream& generic_radial_distortion<VEC2, MAT2, N>::out(std::ostream& os) const {
  precision_scope ps(os);
  os << std::fixed;
  // The label shows the power of r, not the index: c_[0] prints as C(2). setw covers just the next
  // item, so it is repeated per value.
  for (int k = 0; k < N; ++k) os << "    C(" << 2 * (k + 1) << "): " << std::setw(10) << c_[k] << "\n";
  return os;
}

// ---- radial decentered

template <class VEC2, class MAT2>
double radial_decentered_distortion<VEC2, MAT2>::get_coeff(int i) const {
  switch (i) {
    case 0: return c2_;
    case 1: return u1_;
    case 2: return v1_;
    case 3: return c4_;
    case 4: return u3_;
    case 5: return v3_;
    default: throw error_index_out_of_range(i, 0, 5);
  }
}

template <class VEC2, class MAT2>
void radial_decentered_distortion<VEC2, MAT2>::set_coeff(int i, double v) {
  switch (i) {
    case 0: c2_ = v; break;
    case 1: u1_ = v; break;
    case 2: v1_ = v; break;
    case 3: c4_ = v; break;
    case 4: u3_ = v; break;
    case 5: v3_ = v; break;
    default: throw error_index_out_of_range(i, 0, 5);
  }
}

template <class VEC2, class MAT2>
void radial_decentered_distortion<VEC2, MAT2>::derive(double* out, int n, const VEC2& p) const {
  const double x = p.x, y = p.y, r2 = x * x + y * y;
  // One (x, y) pair per coefficient, in the index order of get_coeff. For p = (1, 2), r2 = 5: c2
  // gives (5, 10), u1 gives (7, 4), v1 gives (4, 13). The higher-degree pairs are the same terms
  // times r2.
  const double d[12] = {x * r2,
                        y * r2,
                        2.0 * x * x + r2,
                        2.0 * x * y,
                        2.0 * x * y,
                        2.0 * y * y + r2,
                        x * r2 * r2,
                        y * r2 * r2,
                        (2.0 * x * x + r2) * r2,
                        2.0 * x * y * r2,
                        2.0 * x * y * r2,
                        (2.0 * y * y + r2) * r2};
  // Clamping n before the copy keeps the read inside d and limits the write to 12 values; the
  // warning follows after the valid pairs are delivered.
  const bool over = n > 6;
  if (over) n = 6;
  for (int k = 0; k < 2 * n; ++k) out[k] = d[k];
  if (over)
    kiv::report_line(LOG_WARNING) << "radial_decentered_distortion: n_parameters out of range";
}

template <class VEC2, class MAT2>
std::ostream& radial_decentered_distortion<VEC2, MAT2>::out(std::ostream& os) const {
  precision_scope ps(os);
  return os << "c2: " << c2_ << "\n"
            << "u1: " << u1_ << "\n"
            << "v1: " << v1_ << "\n"
            << "u3: " << u3_ << "\n"
            << "c4: " << c4_ << "\n"
            << "v3: " << v3_ << "\n";
}

// ---- anamorphic

template <class VEC2, class MAT2, int DEGREE>
double generic_anamorphic_distortion<VEC2, MAT2, DEGREE>::get_coeff(int i) const {
  if (i < 0 || i >= 2 * terms) throw error_index_out_of_range(i, 0, 2 * terms - 1);
  // x and y coefficients alternate: index 6 is raw_x_[3], index 7 is raw_y_[3].
  return i % 2 == 0 ? raw_x_[i / 2] : raw_y_[i / 2];
}

template <class VEC2, class MAT2, int DEGREE>
void generic_anamorphic_distortion<VEC2, MAT2, DEGREE>::set_coeff(int i, double v) {
  if (i < 0 || i >= 2 * terms) throw error_index_out_of_range(i, 0, 2 * terms - 1);
  if (i % 2 == 0)
    raw_x_[i / 2] = v;
  else
    raw_y_[i / 2] = v;
}

namespace {

// Polynomial coefficients from the harmonic ones C02, C22, C04, C24, C44[, C06, C26, C46, C66]:
// C_mn multiplies r^n cos(m phi) inside the factor.
template <int K>
void harmonic_to_polynomial(const double* c, double* a) {
  // With X = x^2 and Y = y^2: r^2 = X + Y and r^2 cos(2 phi) = X - Y. In degree 4, r^4 = X^2 + 2XY
  // + Y^2, r^4 cos(2 phi) = X^2 - Y^2 and r^4 cos(4 phi) = X^2 - 6XY + Y^2. Collecting by monomial
  // gives these rows, and explains why c[3] is absent from a[3].
  a[0] = c[0] + c[1];
  a[1] = c[0] - c[1];
  a[2] = c[2] + c[3] + c[4];
  a[3] = 2.0 * c[2] - 6.0 * c[4];
  a[4] = c[2] - c[3] + c[4];
  // Must stay a compile-time branch on K: with five terms the arrays end at index 4.
  if constexpr (K == 9) {
    a[5] = c[5] + c[6] + c[7] + c[8];
    a[6] = 3.0 * c[5] + c[6] - 5.0 * c[7] - 15.0 * c[8];
    a[7] = 3.0 * c[5] - c[6] - 5.0 * c[7] + 15.0 * c[8];
    a[8] = c[5] - c[6] + c[7] - c[8];
  }
}

}  // namespace

template <class VEC2, class MAT2, int DEGREE>
void generic_anamorphic_distortion<VEC2, MAT2, DEGREE>::update_polynomial() {
  // The two factors are converted independently; each result array is fully overwritten, so
  // repeated calls do not accumulate.
  harmonic_to_polynomial<terms>(raw_x_, a_);
  harmonic_to_polynomial<terms>(raw_y_, b_);
}

// ---- classic

template <class VEC2, class MAT2>
double classic_mir_mixed_distortion<VEC2, MAT2>::get_coeff(int i) const {
  if (i < 0 || i >= 5) throw error_index_out_of_range(i, 0, 4);
  return c_[i];
}

template <class VEC2, class MAT2>
void classic_mir_mixed_distortion<VEC2, MAT2>::set_coeff(int i, double v) {
  if (i < 0 || i >= 5) throw error_index_out_of_range(i, 0, 4);
  c_[i] = v;
  // Refreshing on every change keeps the derived polynomial in step, at the cost of a
  // recomputation per coefficient.
  refresh();
}

template <class VEC2, class MAT2>
void classic_mir_mixed_distortion<VEC2, MAT2>::refresh() {
  // The squeeze divides the whole x polynomial but not its leading 1. Curvature x adds to the y^2
  // term of the x factor, curvature y to the x^2 term of the y factor. With d = 0.1, s = 2, cx =
  // 0.02, cy = 0.04 the quadratic terms are 0.05, 0.06 for x and 0.14, 0.1 for y. The pattern q,
  // 2q, q is q r^4 expanded.
  const double d = c_[0], s = c_[1], cx = c_[2], cy = c_[3], q = c_[4];
  // A squeeze of 0 makes the x factor non-finite; the model does not refuse it.
  cx_[0] = d / s;
  cx_[1] = (d + cx) / s;
  cx_[2] = q / s;
  cx_[3] = 2.0 * q / s;
  cx_[4] = q / s;
  cy_[0] = d + cy;
  cy_[1] = d;
  cy_[2] = q;
  cy_[3] = 2.0 * q;
  cy_[4] = q;
}

template <class VEC2, class MAT2>
std::ostream& classic_mir_mixed_distortion<VEC2, MAT2>::out(std::ostream& os) const {
  static const char* const labels[5] = {"        Distortion: ", "Anamorphic Squeeze: ",
                                        "       Curvature X: ", "       Curvature Y: ",
                                        "Quartic Distortion: "};
  precision_scope ps(os);
  os << std::fixed;
  for (int k = 0; k < 5; ++k) os << labels[k] << std::setw(10) << c_[k] << "\n";
  return os;
}

// The header declares these instantiations extern, so a new coefficient count or degree needs an
// entry in both places, including its base class.
template class generic_distortion_base<vec2d, mat2d, 4>;
template class generic_distortion_base<vec2d, mat2d, 5>;
template class generic_distortion_base<vec2d, mat2d, 6>;
template class generic_distortion_base<vec2d, mat2d, 10>;
template class generic_distortion_base<vec2d, mat2d, 18>;
template class generic_radial_distortion<vec2d, mat2d, 4>;
template class radial_decentered_distortion<vec2d, mat2d>;
template class generic_anamorphic_distortion<vec2d, mat2d, 4>;
template class generic_anamorphic_distortion<vec2d, mat2d, 6>;
template class classic_mir_mixed_distortion<vec2d, mat2d>;

}  // namespace warpkit
