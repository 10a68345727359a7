// Gauss and Fourier low-pass filters of sampled paths, and ph::path_filter, which runs them on
// real paths of N-vectors (N = 3 camera positions and mocap trajectories, N = 1 zoom). Both
// filters take out the straight line through the first and the last sample, extend the rest
// to an odd periodic signal (so the ends stay fixed and no jump appears at the period's seam),
// filter, and put the line back: first and last sample keep their values.
#ifndef MRV_CORE_PGINFO_PATH_FILTER_H
#define MRV_CORE_PGINFO_PATH_FILTER_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "core/pginfo/func_sample.h"

namespace func {

namespace detail {

// The line through the first and the last sample: value g x + b.
template <typename X, typename Y, typename S>
struct ramp {
  explicit ramp(const sample<X, Y, S>& s) {
    const int n = s.size();
    const X x0 = s.position(0), x1 = s.position(n - 1);
    if (n > 1) {
      g = s.get(n - 1);
      g -= s.get(0);
      g /= S(x1 - x0);
    }
    b = s.get(0);
    b -= g * S(x0);
  }
  Y operator()(X x) const {
    Y y = g * S(x);
    y += b;
    return y;
  }
  Y g{}, b{};
};

// s minus its ramp, on s's grid.
template <typename X, typename Y, typename S>
sample<X, Y, S> detrend(const sample<X, Y, S>& s, const ramp<X, Y, S>& r) {
  sample<X, Y, S> d = like(s);
  for (int i = 0; i < s.size(); ++i) {
    Y v = s.get(i);
    v -= r(s.position(i));
    d.set(i, v);
  }
  return d;
}

}  // namespace detail

// The normalised Gaussian kernel exp(-k^2 / w^2), k = -c..c, c = 3 w truncated. Its weights
// are kept out to `reach` from the centre (as far as a convolution will use them), but they
// are normalised by the sum over the whole kernel, so a width far beyond the path neither
// fills memory nor changes the weights used. Past a million steps from the centre that sum
// takes the rest of the kernel as an integral, which at such a width it matches to rounding;
// an infinite width leaves every weight 0. A width that is not a number throws bad_width.
template <typename S>
kernel<S> gauss_kernel(double w, int reach = std::numeric_limits<int>::max()) {
  if (std::isnan(w)) throw bad_width();
  constexpr double kSummed = 1 << 20;
  const double c = std::trunc(3.0 * w);
  kernel<S> k;
  k.centre = static_cast<int>(std::clamp(c, -1.0, double(reach)));
  const double m = std::min(c, std::max(kSummed, double(k.centre)));
  double sum = 0;
  for (double j = -m; j <= m; ++j) {
    const double x = std::exp(-j * j / (w * w));
    if (std::abs(j) <= k.centre) k.weights.push_back(S(x));
    sum += x;
  }
  if (c > m) {
    const double tail =
        w * std::sqrt(std::numbers::pi) * (std::erf((c + 0.5) / w) - std::erf((m + 0.5) / w));
    sum = std::isinf(w) ? HUGE_VAL : sum + tail;
  }
  for (auto& x : k.weights) x /= sum;
  return k;
}

// Convolution with the Gaussian of width w. w <= 0 and a single sample return s itself.
template <typename X, typename Y, typename S>
sample<X, Y, S> filter_gauss(const sample<X, Y, S>& s, double w) {
  const int n = s.size();
  if (n == 0) throw size_zero();
  const detail::ramp<X, Y, S> rp(s);
  // One sample has no line through two ends and nothing to smooth against.
  if (w <= 0 || n == 1) return s;
  // The periodic extension has 2n - 2 samples; the convolution reaches n - 2 either side.
  const kernel<S> k = gauss_kernel<S>(w, n - 2);
  const sample<X, Y, S> d = detail::detrend(s, rp);
  sample<X, Y, S> p;
  p.init(2 * n - 2, X(0.5), X(0), X(2 * n - 2));
  for (int i = 0; i < n; ++i) p.set(i, d.get(i));
  for (int j = 0; j <= n - 3; ++j) p.set(n + j, -d.get(n - 2 - j));
  const sample<X, Y, S> q = convolve_periodic(p, k);
  const sample<X, Y, S> r = cut(q, 0, n - 1);
  sample<X, Y, S> out = like(r);
  for (int i = 0; i < n; ++i) {
    Y v = r.get(i);
    v += rp(X(i) + X(0.5));
    out.set(i, v);
  }
  return out;
}

// The longest path the Fourier filter takes: it transforms twice the power of two at or above
// the path's length, and the transform goes up to 2^cfft::max_order values.
inline constexpr int fourier_max_samples = (1 << cfft3::max_order) / 2;

// The number of bins cleared on each side of L/2 by the Fourier filter of strength t.
inline int fourier_cleared_half_band(int l, double t) {
  const double phi = 0.5 - 0.5 / (2 * t + 1);
  return static_cast<int>(l * phi);
}

// Fourier low-pass of strength t: about L / (2t + 1) of the L = 2N bins are kept, N the power
// of two at or above the count. t <= 0 returns s itself.
template <typename X, typename Y, typename S>
sample<X, Y, S> filter_fft_resample(const sample<X, Y, S>& s, double t) {
  const int n = s.size();
  if (n == 0) throw size_zero();
  const detail::ramp<X, Y, S> rp(s);
  if (t <= 0) return s;
  const sample<X, Y, S> d = detail::detrend(s, rp);
  const int big_n = static_cast<int>(std::pow(2.0, std::ceil(std::log2(double(n)))));
  const sample<X, Y, S> r = resample_p(d, big_n + 1);
  const int l = 2 * big_n;
  sample<X, Y, S> p;
  p.init(l, X(0.5), X(0), X(l));
  for (int i = 0; i <= big_n; ++i) p.set(i, r.get(i));
  for (int j = 0; j <= big_n - 2; ++j) p.set(big_n + 1 + j, -r.get(big_n - 1 - j));
  sample<X, Y, S> f = fft(p);
  const int k = fourier_cleared_half_band(l, t);
  for (int j = 0; j < k; ++j) {
    f.set(l / 2 - 1 - j, Y{});
    f.set(l / 2 + j, Y{});
  }
  const sample<X, Y, S> q = ifft(f);
  const sample<X, Y, S> c = cut(q, 0, big_n);
  sample<X, Y, S> y = resample_p(c, n);
  y.offset = s.offset;
  y.lower = s.lower;
  y.upper = s.upper;
  y.refresh_step();
  sample<X, Y, S> out = like(s);
  for (int i = 0; i < n; ++i) {
    Y v = y.get(i);
    v += rp(s.position(i));
    out.set(i, v);
  }
  return out;
}

}  // namespace func

namespace ph {

// Filters path_in into path_out. path_out is written only after the filter returned, and then
// has as many entries as path_in; errors of the filters pass to the caller.
template <int N>
class path_filter {
 public:
  using vec = umath::vektor<double, N>;
  using cvec = umath::vektor<std::complex<double>, N>;
  using sample_type = func::sample<double, cvec, std::complex<double>>;

  void apply_gauss(double w) {
    fill(0.5);
    sample_out = func::filter_gauss(sample_in, w);
    read_out();
  }
  void apply_fourier(double t) {
    fill(0.0);
    sample_out = func::filter_fft_resample(sample_in, t);
    read_out();
  }
  // The Fourier low-pass of strength 7.5 plus the Gauss-smoothed residual of width w.
  void apply_gauss_fourier(double w) {
    fill(0.0);
    const sample_type lp = func::filter_fft_resample(sample_in, 7.5);
    sample_type res = sample_in - lp;
    res.offset = 0.5;
    res.refresh_step();
    sample_type g = func::filter_gauss(res, w);
    g.offset = 0.0;
    g.refresh_step();
    sample_out = g + lp;
    read_out();
  }

  std::vector<vec> path_in;
  std::vector<vec> path_out;
  sample_type sample_in;
  sample_type sample_out;

 private:
  void fill(double offset) {
    const int n = static_cast<int>(path_in.size());
    sample_in.init(n, offset, 0.0, double(n));
    for (int i = 0; i < n; ++i) {
      cvec c;
      for (int k = 0; k < N; ++k) c[k] = std::complex<double>(path_in[i][k], 0.0);
      sample_in.set(i, c);
    }
  }
  void read_out() {
    const int n = static_cast<int>(path_in.size());
    path_out.resize(n);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < N; ++k) path_out[i][k] = sample_out.get(i)[k].real();
  }
};

}  // namespace ph

#endif
