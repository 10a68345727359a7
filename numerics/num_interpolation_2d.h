// The two layers of a fitted lens-parameter surface, both on the unit square of the
// samples' bounding box:
//  - num::interpolation_2d_scattered_data: the inverse-square-distance weighted mean of the
//    sample values (Shepard's method with exponent 2), used on the residuals of a fit;
//  - num::function_set_chebyshev_atan_unit_2d: sixteen basis functions T_i(u(x)) T_j(u(y)),
//    T_i the Chebyshev polynomials of the first kind, u(t) = 2 atan(2t - 1) / pi. The
//    arctangent maps [0, 1] onto [-1/2, 1/2] and the whole line into (-1, 1), so the basis
//    stays bounded when the surface is read outside its samples.
// Scalars are the type bundle's `scalar` (double for umath).
#ifndef MRV_NUMERICS_NUM_INTERPOLATION_2D_H
#define MRV_NUMERICS_NUM_INTERPOLATION_2D_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include "numerics/num_types.h"
#include "util/kiv_static_array.h"

namespace num {

// ---- Scattered-data interpolation ---------------------------------------------------------

template <typename S = double>
struct sample_2d {
  S x{};
  S y{};
  S value{};
};

template <typename TYPES = types_umath<double>>
class interpolation_2d_scattered_data {
 public:
  using scalar = typename TYPES::scalar;
  using sample = sample_2d<scalar>;

  // Adds a sample; returns its id, 0, 1, 2, ... in order since construction or clear().
  std::int32_t insert(scalar x, scalar y, scalar value) {
    const std::int32_t id = next_id++;
    samples[id] = sample{x, y, value};
    return id;
  }
  void clear() {
    samples.clear();
    next_id = 0;
  }
  // Ends the insertions. evaluate reads the samples directly, so this changes nothing.
  void compile() {}

  // Sum of w value / sum of w over the samples in id order, w = 1 / d^2; a sample at exactly
  // the point gets w = 1e12, which makes the result that sample's value up to the others'
  // weights. NaN without samples; a NaN distance gives a NaN weight (it is not zero).
  scalar evaluate(scalar x, scalar y) const {
    if (samples.empty()) return std::numeric_limits<scalar>::quiet_NaN();
    scalar sw = 0, swv = 0;
    for (const auto& [id, s] : samples) {
      const scalar dx = x - s.x, dy = y - s.y;
      const scalar d = std::sqrt(dx * dx + dy * dy);
      const scalar d2 = d * d;
      const scalar w = d == scalar(0) ? scalar(1e12) : scalar(1) / d2;
      sw += w;
      swv += w * s.value;
    }
    return swv / sw;
  }

  std::map<std::int32_t, sample> samples;
  std::int32_t next_id = 0;
};

// ---- Function sets ------------------------------------------------------------------------

template <int NV>
using funcset_index = kiv::static_array<int, NV>;

// Functions of NV variables of type A with values of type V, numbered by NV indices. The
// nominal domain of every variable is [0, 1].
template <typename V, typename A, int NV>
class function_set_base {
 public:
  virtual ~function_set_base() = default;
  virtual double def_min_nominal(int /*variable*/) const { return 0.0; }
  virtual double def_max_nominal(int /*variable*/) const { return 1.0; }
  virtual bool valid(int i, int j) const = 0;
  virtual bool valid(const funcset_index<NV>& index) const = 0;
};

// Two-variable sets with the index ranges [0, I_END) x [0, J_END).
template <typename V, typename A, int I_END, int J_END>
class function_set : public function_set_base<V, A, 2> {
 public:
  static constexpr funcset_index<2> _i_begin{{0, 0}};
  static constexpr funcset_index<2> _i_end{{I_END, J_END}};

  bool valid(int i, int j) const override {
    return i >= _i_begin[0] && i < _i_end[0] && j >= _i_begin[1] && j < _i_end[1];
  }
  bool valid(const funcset_index<2>& index) const override {
    const function_set_base<V, A, 2>& self = *this;
    return self.valid(index[0], index[1]);
  }
};

class function_set_chebyshev_atan_unit_2d : public function_set<double, double, 4, 4> {
 public:
  // x[0] is the first variable, x[1] the second.
  using func_type = double (*)(const double* x);

  // f_ij(x, y) = T_i(u(x)) T_j(u(y)). The sums and factors are written as they are evaluated
  // elsewhere, so that a fit and its reader round alike.
  template <int I, int J>
  static double function(const double* x) {
    if constexpr (I == 0 && J == 0) {
      return 1.0;
    } else {
      return chebyshev<I>(u(x[0])) * chebyshev<J>(u(x[1]));
    }
  }

  // Entry i + 4 j is f_ij.
  func_type table[16] = {&function<0, 0>, &function<1, 0>, &function<2, 0>, &function<3, 0>,
                         &function<0, 1>, &function<1, 1>, &function<2, 1>, &function<3, 1>,
                         &function<0, 2>, &function<1, 2>, &function<2, 2>, &function<3, 2>,
                         &function<0, 3>, &function<1, 3>, &function<2, 3>, &function<3, 3>};

 private:
  static double u(double t) {
    const double a = std::atan(t + t - 1);
    return (a + a) / M_PI;
  }
  template <int I>
  static double chebyshev(double u) {
    if constexpr (I == 0) return 1.0;
    if constexpr (I == 1) return u;
    if constexpr (I == 2) return (u + u) * u - 1;
    if constexpr (I == 3) return 4 * u * u * u + (-3) * u;
  }
};

}  // namespace num

#endif
