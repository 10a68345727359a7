// mrv4xml::surface: a lens-distortion parameter given by scattered samples (x, y, f) over focal
// length and focus distance. In coordinates normalised to the samples' bounding box
// (u = (x - x_min) / (x_max - x_min), likewise v) its value is the sum of
//  1. a least-squares fit over k x k products of Chebyshev polynomials of an arc-tangent
//     compressed coordinate (mrv4xml::tchatan_approximation), k growing with the sample count,
//  2. the inverse-square-distance interpolation of the fit's residuals, which makes the surface
//     pass through its samples.
// A box of zero width in a direction is widened to 1. The fit is computed lazily: insert and
// clear mark the surface stale, and the next evaluation recomputes box, fit and residuals.
//
// Samples that cannot tell the k x k basis functions apart (nine or more sharing one y, say)
// make the normal matrix singular: compile, and so every evaluation, throws umath::sqrtneg. The
// surface then stays stale, with box and k of the failed compile but the old coefficients and
// residuals; it is up to the data to be separable.
#ifndef MRV_SCHEMA_SURFACE_H
#define MRV_SCHEMA_SURFACE_H

#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "numerics/num_interpolation_2d.h"
#include "numerics/num_types.h"
#include "numerics/umath_matrix_rt.h"

namespace mrv4xml {

// Least-squares fit over the basis functions f_ij(u, v) = T_i(s(u)) T_j(s(v)), i, j < k, with
// s(t) = 2 atan(2t - 1) / pi: every function stays within [-1, 1] on the whole plane, so the fit
// extrapolates tamely outside the box.
class tchatan_approximation {
 public:
  struct sample_type {
    double u = 0.0;
    double v = 0.0;
    double f = 0.0;
  };

  // k from the sample count N (4 for N > 24, 3 for N > 15, 2 for N > 8, 1 for N > 3, else 0),
  // then the coefficients from the normal equations, solved by Cholesky without any added
  // damping; k = 0 leaves the coefficients alone. Throws umath::sqrtneg when the normal matrix
  // is not positive definite, with n_u and n_v already set to k.
  void compile(std::span<const sample_type> samples);

  // The fit at a normalised point: the sum of coefficient(j, i) f_ij(u, v), rows outer,
  // columns inner. Each f_ij is the product of the factors T_i(s(u)) and T_j(s(v)), which are
  // computed here once per point (two arc tangents instead of up to 32), in the very
  // expressions of the basis table, so the sum is the table's to the last bit. No allocation.
  double evaluate(double u, double v) const {
    double tu[4], tv[4];
    chebyshev_factors(u, tu);
    chebyshev_factors(v, tv);
    double sum = 0.0;
    for (int j = 0; j < n_v; ++j)
      for (int i = 0; i < n_u; ++i) sum += coefficients(j, i) * (tu[i] * tv[j]);
    return sum;
  }

  num::function_set_chebyshev_atan_unit_2d basis;  // 4 x 4, entry i + 4 j is f_ij
  std::int32_t n_u = 0;                            // columns in use
  std::int32_t n_v = 0;                            // rows in use
  umath::matrix_rt<double> coefficients;           // n_v rows of n_u

 private:
  // T_0 .. T_3 at s(t) = 2 atan(2t - 1) / pi.
  static void chebyshev_factors(double t, double* c) {
    const double a = std::atan(t + t - 1);
    const double s = (a + a) / M_PI;
    c[0] = 1.0;
    c[1] = s;
    c[2] = (s + s) * s - 1;
    c[3] = 4 * s * s * s + (-3) * s;
  }
};

class surface {
 public:
  using types_umath = num::types_umath<double>;

  struct sample {
    double x = 0.0;
    double y = 0.0;
    double f = 0.0;
  };

  // Appends a sample; the surface is stale until the next compile.
  void insert(double x, double y, double f);
  // Replaces the samples and f_default by those of a project's surface element (defined with
  // the project accessor, core/loader/retrieve.cc, for mrv4xml::surface_cls).
  template <typename E>
  void retrieve(const E* element);
  // Removes all samples and residuals; f_default and the coefficients stay.
  void clear();
  // Box, fit and residual interpolation from the current samples. Throws umath::sqrtneg as
  // the approximation does and then stays stale.
  void compile();
  // The value at (x, y), compiling first when stale; f_default without samples. Points outside
  // the box extrapolate. No allocation once compiled.
  double evaluate(double x, double y);

  // Diagnostics, compiling first when stale. The residual interpolation alone on an nx by ny
  // grid over the box (nx, ny >= 2), one "x y residual" line each, rows outer.
  std::ostream& write_residual_grid(std::ostream& os, int nx, int ny);
  // Every residual entry as a "u v residual" line, in insertion order.
  std::ostream& write_residual_samples(std::ostream& os);

  std::vector<sample> samples;  // in insertion order; equal positions may repeat
  double x_min = 0.0;
  double x_max = 0.0;
  double y_min = 0.0;
  double y_max = 0.0;
  double f_default = 0.0;
  bool compiled = false;
  tchatan_approximation approximation;
  num::interpolation_2d_scattered_data<types_umath> residuals;

 private:
  // The residual entries again, in id order in one array, which evaluate walks instead of the
  // interpolation's tree with the same arithmetic and order, so with the same result; the
  // tree walk made evaluation several times slower than the sum itself.
  double residual_at(double u, double v) const;
  std::vector<num::sample_2d<double>> residual_table;
};

}  // namespace mrv4xml

#endif
