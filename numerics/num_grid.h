// Two small tools of the solvers. num::grid_analysis_1d classifies a sampled function: global
// extremes, strict and non-strict interior local extremes, exact zeros and sign changes; the
// first and last samples are never local extrema, and a plateau gives every interior point of
// it as both minimum and maximum. num::outlier_profile_2_func is a robust weight of a residual
// relative to a scale: 1 below a, exp(-c (r - a) / (b - a)) up to b, 0 from b on (and for NaN).
// grid_analysis_1d is instantiated for <double, double> in num_grid.cc.
#ifndef MRV_NUMERICS_NUM_GRID_H
#define MRV_NUMERICS_NUM_GRID_H

#include <memory>
#include <utility>
#include <vector>

namespace num {

template <typename X, typename Y>
class grid_analysis_1d {
 public:
  // n samples; new ones are (0, 0), extra ones dropped.
  void resize(int n);
  // Sample i = (x, f); std::out_of_range "vector::_M_range_check" outside the samples.
  void set(int i, const X& x, const Y& f);
  // The sample i, range-tested as set.
  const std::pair<X, Y>& at(int i) const;
  // Computes every result below from the samples.
  void done();
  // Empties the eight index lists; the samples and the four indices stay.
  void clear();
  // The sample index of the entry of minima whose argument lies closest to x (the earlier on
  // ties), as the samples stood at done(). REQUIRES: minima not empty (else -1).
  int get_closest_local_minimum(const X& x) const;

  std::vector<std::pair<X, Y>> samples;  // (argument, value), in the caller's order
  int i_min = -1;                        // the first of the smallest values
  int i_max = -1;                        // the first of the largest values
  std::vector<int> strict_minima;        // v(i) < both neighbours
  std::vector<int> strict_maxima;        // v(i) > both neighbours
  std::vector<int> minima;               // v(i) <= both neighbours
  std::vector<int> maxima;               // v(i) below neither neighbour
  int i_lowest_minimum = -1;             // the lowest entry of minima, later on ties
  int i_highest_maximum = -1;            // the highest entry of maxima, later on ties
  std::vector<int> crossings;            // sign changes, by the index of the negative sample
  std::vector<int> rising_crossings;
  std::vector<int> falling_crossings;
  std::vector<int> zeros;  // values exactly 0
};

// A residual weight with the scale kept by its client: the client accumulates the residual
// sums into mean, mean_weighted, weight_sum and count and divides them itself.
class outlier_profile_base_func {
 public:
  using argument_type = double;
  using result_type = double;

  virtual ~outlier_profile_base_func();
  virtual std::unique_ptr<outlier_profile_base_func> clone() const = 0;
  // The residual relative to the profile's scale.
  virtual double dev_rel(double x) const = 0;
  // The weight of the residual x.
  virtual double operator()(double x) const = 0;

  double mean = 0;
  double mean_weighted = 0;  // the scale of the profile
  double weight_sum = 0;
  int count = 0;
};

class outlier_profile_2_func : public outlier_profile_base_func {
 public:
  // REQUIRES: 0 < a < b.
  outlier_profile_2_func(double a_in, double b_in, double c_in, double min_scale_in)
      : a(a_in), b(b_in), c(c_in), min_scale(min_scale_in) {}

  std::unique_ptr<outlier_profile_base_func> clone() const override;
  // x / s with s the weighted mean when it exceeds min_scale, else min_scale (so a zero or
  // negative scale never divides).
  double dev_rel(double x) const override;
  double operator()(double x) const override;

  double a;
  double b;
  double c;
  double min_scale;
};

}  // namespace num

#endif
