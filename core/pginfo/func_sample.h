// func: sampled functions of one real variable whose values lie in a vector space over the
// complex numbers, with shared values (copy on write), polygonal resampling, periodic
// convolution, a radix-2 complex FFT and the small reshaping operations the path filters are
// built from.
//
// Conventions: a sample of n values divides [lower, upper] into n cells of width
// step = (upper - lower) / n; value i stands at lower + (i + offset) step. Indices are the
// caller's duty (0 <= i < size()). Values are combined component by component (Y is a
// umath::vektor of S). Holder counts are plain ints: samples that share values stay in one
// thread. The FFT object throws C strings ("cfft: size not power of 2"), which do not derive
// from std::exception.
#ifndef MRV_CORE_PGINFO_FUNC_SAMPLE_H
#define MRV_CORE_PGINFO_FUNC_SAMPLE_H

#include <cmath>
#include <complex>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "numerics/umath.h"

namespace func {

// ---- Errors ------------------------------------------------------------------------------

class size_zero : public std::exception {
 public:
  const char* what() const noexcept override { return "func::error: size_zero"; }
};
class cannot_resample : public std::exception {
 public:
  const char* what() const noexcept override { return "func::error: cannot_resample"; }
};
class incompatible_samples : public std::exception {
 public:
  const char* what() const noexcept override { return "func::error: incompatible samples"; }
};
class bad_width : public std::exception {
 public:
  const char* what() const noexcept override { return "func::error: filter width not a number"; }
};

// ---- Shared values -----------------------------------------------------------------------

// The values of one or more samples. A block is freed only by the holder that drops its count
// to 0, so it never dies while held.
template <typename Y>
struct valobject {
  explicit valobject(int n) : count(n), values(n > 0 ? new Y[n]() : nullptr) {}
  valobject(const valobject& o) : count(o.count), values(count > 0 ? new Y[count] : nullptr) {
    for (int i = 0; i < count; ++i) values[i] = o.values[i];
  }
  valobject& operator=(const valobject&) = delete;

  int holders = 1;
  int count;
  std::unique_ptr<Y[]> values;
};

template <typename X, typename Y, typename S>
class sample {
 public:
  using value_type = Y;

  sample() = default;
  sample(const sample& o) { share(o); }
  sample& operator=(const sample& o) {
    if (this != &o) {
      detach_vobj();
      share(o);
    }
    return *this;
  }
  ~sample() { detach_vobj(); }

  // A new block of n zero values held alone; step = (upper - lower) / n.
  void init(int n, const X& off, const X& lo, const X& up) {
    detach_vobj();
    vobj_ = new valobject<Y>(n);
    offset = off;
    lower = lo;
    upper = up;
    refresh_step();
  }

  int size() const { return vobj_ ? vobj_->count : 0; }
  // func::size_zero without values.
  const Y& get(int i) const {
    if (size() == 0) throw size_zero();
    return vobj_->values[i];
  }
  // Takes a private copy of shared values first.
  void set(int i, const Y& v) {
    if (size() == 0) throw size_zero();
    if (vobj_->holders > 1) {
      valobject<Y>* own = new valobject<Y>(*vobj_);
      --vobj_->holders;
      own->holders = 1;
      vobj_ = own;
    }
    vobj_->values[i] = v;
  }
  const Y& operator[](int i) const { return get(i); }

  // The position of value i.
  X position(int i) const { return lower + (X(i) + offset) * step; }
  // step after a change of the bounds or the offset.
  void refresh_step() { step = (upper - lower) / X(size()); }
  // Gives up this sample's share of its values.
  void detach_vobj() {
    if (vobj_ == nullptr) return;
    if (--vobj_->holders == 0) delete vobj_;
    vobj_ = nullptr;
  }
  // Holders of the values (0 without), for the owners that check sharing.
  int holders() const { return vobj_ ? vobj_->holders : 0; }

  X offset = X(0.5);
  X lower = X(0);
  X upper = X(1);
  X step = std::numeric_limits<X>::infinity();

 private:
  void share(const sample& o) {
    vobj_ = o.vobj_;
    if (vobj_ != nullptr) ++vobj_->holders;
    offset = o.offset;
    lower = o.lower;
    upper = o.upper;
    refresh_step();
  }

  valobject<Y>* vobj_ = nullptr;
};

// ---- Polygons ----------------------------------------------------------------------------

// The piecewise-linear function through (position i, value i) of a sample; a position met
// twice keeps the later value. Constant outside its first and last vertex.
template <typename X, typename Y, typename S>
class polygon {
 public:
  explicit polygon(const sample<X, Y, S>& s)
      : vertices_(std::make_shared<std::map<X, Y>>()) {
    for (int i = 0; i < s.size(); ++i) (*vertices_)[s.position(i)] = s.get(i);
  }

  // func::size_zero without vertices.
  Y operator()(const X& x) const {
    const auto& v = *vertices_;
    if (v.empty()) throw size_zero();
    if (v.size() == 1) return v.begin()->second;
    const auto hi = v.upper_bound(x);
    if (hi == v.begin()) return hi->second;
    if (hi == v.end()) return std::prev(hi)->second;
    const auto lo = std::prev(hi);
    const X t = (x - lo->first) / (hi->first - lo->first);
    Y y = hi->second;
    y -= lo->second;
    y *= S(t);
    y += lo->second;
    return y;
  }

 private:
  std::shared_ptr<std::map<X, Y>> vertices_;
};

// ---- Kernels -----------------------------------------------------------------------------

// weights[centre + k] is the weight of offset k, -centre <= k <= centre.
template <typename S>
struct kernel {
  std::vector<S> weights;
  int centre = 0;
};

// ---- FFT ---------------------------------------------------------------------------------

// Radix-2 complex FFT, decimation in frequency, in place with precomputed twiddles (kept in
// bit-reversed order) and a bit-reversal table. Each stage scales by its factor, the last one
// by its extra factor too: with (0.5, 1, 1, 1) the forward transform carries 1/n and the
// inverse none, so the inverse of the forward transform returns its input.
template <typename Y, typename S, typename R>
class cfft {
 public:
  static constexpr int max_order = 14;

  cfft(int n, R fwd, R fwd_last, R inv, R inv_last)
      : scale_fwd(fwd), scale_fwd_last(fwd_last), scale_inv(inv), scale_inv_last(inv_last) {
    size = n;
    if (n == 1) {
      order = 0;
      rev_.assign(1, 0);
      return;
    }
    order = -1;
    for (int p = 1; p <= max_order; ++p)
      if (n == (1 << p)) order = p;
    if (order < 0) throw "cfft: size not power of 2";
    try {
      rev_.assign(n, 0);
      twiddle_.assign(n / 2, S());
    } catch (const std::bad_alloc&) {
      throw "cfft: out of memory";
    }
    for (int len = 1; len < n; len *= 2) {
      for (int i = 0; i < len; ++i) {
        rev_[i] *= 2;
        rev_[i + len] = rev_[i] + 1;
      }
    }
    const R pi = std::acos(R(-1));
    for (int j = 0; j < n / 2; ++j) {
      const R theta = pi * R(rev_[2 * j]) / R(n / 2);
      twiddle_[j] = S(std::cos(theta), -std::sin(theta));
    }
  }

  // Transforms size values at data in place: forward for direction 0, inverse otherwise.
  void fft_func(Y* data, int direction) const {
    const bool fwd = direction == 0;
    const R last = fwd ? scale_fwd_last : scale_inv_last;
    const int n = size;
    if (n == 1) {
      data[0] *= S(last);
      return;
    }
    R f = fwd ? scale_fwd : scale_inv;
    if (order == 1) f *= last;
    const S fs(f);
    for (int i = 0; i < n / 2; ++i) {
      const Y a = data[i], b = data[i + n / 2];
      Y s = a;
      s += b;
      Y d = a;
      d -= b;
      data[i] = s * fs;
      data[i + n / 2] = d * fs;
    }
    if (order > 1) {
      for (int h = n / 4; h >= 1; h /= 2) {
        if (h == 1) f *= last;
        const S fh(f);
        for (int b = 0; b < n / (2 * h); ++b) {
          const S w = fwd ? twiddle_[b] : std::conj(twiddle_[b]);
          Y* blk = data + 2 * h * b;
          for (int k = 0; k < h; ++k) {
            const Y a = blk[k];
            const Y c = blk[h + k] * w;
            Y s = a;
            s += c;
            Y d = a;
            d -= c;
            blk[k] = s * fh;
            blk[h + k] = d * fh;
          }
        }
      }
    }
    for (int i = 0; i < n; ++i) {
      const int j = rev_[i];
      if (j < i) std::swap(data[i], data[j]);
    }
  }

  int size = 0;
  int order = 0;
  R scale_fwd, scale_fwd_last, scale_inv, scale_inv_last;

 private:
  std::vector<S> twiddle_;
  std::vector<int> rev_;
};

// ---- Operations on samples: each returns a new sample, the arguments unchanged ----------

// The grid of s (count, offset, bounds) with zero values.
template <typename X, typename Y, typename S>
sample<X, Y, S> like(const sample<X, Y, S>& s) {
  sample<X, Y, S> r;
  r.init(s.size(), s.offset, s.lower, s.upper);
  return r;
}

// s through its polygon at m equally spaced positions from its first to its last.
template <typename X, typename Y, typename S>
sample<X, Y, S> resample_p(const sample<X, Y, S>& s, int m) {
  const int n = s.size();
  if (n < 2 || m < 2) throw cannot_resample();
  const X h = s.step * X(n - 1) / X(m - 1);
  const X o = s.offset;
  sample<X, Y, S> r;
  r.init(m, o, s.position(0) - o * h, s.position(n - 1) + (X(1) - o) * h);
  const polygon<X, Y, S> p(s);
  for (int j = 0; j < m; ++j) r.set(j, p(r.position(j)));
  return r;
}

// Periodic convolution; weights beyond (n - 1) / 2 of the centre are left out, the rest not
// rescaled.
template <typename X, typename Y, typename S>
sample<X, Y, S> convolve_periodic(const sample<X, Y, S>& s, const kernel<S>& k) {
  const int n = s.size();
  sample<X, Y, S> r = like(s);
  const int l = std::min(k.centre, (n - 1) / 2);
  for (int i = 0; i < n; ++i) {
    Y acc{};
    for (int j = -l; j <= l; ++j) acc += s.get(((i + j) % n + n) % n) * k.weights[k.centre + j];
    r.set(i, acc);
  }
  return r;
}

namespace detail {
template <typename X, typename Y, typename S>
sample<X, Y, S> transform(const sample<X, Y, S>& s, int direction) {
  const int n = s.size();
  const cfft<Y, S, X> t(n, X(0.5), X(1), X(1), X(1));
  std::vector<Y> work(n);
  for (int i = 0; i < n; ++i) work[i] = s.get(i);
  t.fft_func(work.data(), direction);
  sample<X, Y, S> r = like(s);
  for (int i = 0; i < n; ++i) r.set(i, work[i]);
  return r;
}
}  // namespace detail

// X(k) = (1/n) sum_m x(m) e^(-2 pi i mk/n).
template <typename X, typename Y, typename S>
sample<X, Y, S> fft(const sample<X, Y, S>& s) {
  return detail::transform(s, 0);
}
// x(m) = sum_k X(k) e^(+2 pi i mk/n).
template <typename X, typename Y, typename S>
sample<X, Y, S> ifft(const sample<X, Y, S>& s) {
  return detail::transform(s, 1);
}

template <typename X, typename Y, typename S>
sample<X, Y, S> revert(const sample<X, Y, S>& s) {
  const int n = s.size();
  sample<X, Y, S> r = like(s);
  for (int i = 0; i < n; ++i) r.set(i, s.get(n - 1 - i));
  return r;
}

// Values i0 to i1, both included, at their old positions.
template <typename X, typename Y, typename S>
sample<X, Y, S> cut(const sample<X, Y, S>& s, int i0, int i1) {
  sample<X, Y, S> r;
  r.init(i1 - i0 + 1, s.offset, s.lower + X(i0) * s.step, s.lower + X(i1 + 1) * s.step);
  for (int j = 0; j <= i1 - i0; ++j) r.set(j, s.get(i0 + j));
  return r;
}

template <typename X, typename Y, typename S>
sample<X, Y, S> operator-(const sample<X, Y, S>& s) {
  sample<X, Y, S> r = like(s);
  for (int i = 0; i < s.size(); ++i) r.set(i, -s.get(i));
  return r;
}

namespace detail {
// Exact comparison: a NaN anywhere counts as a difference.
template <typename X, typename Y, typename S>
void check_compatible(const sample<X, Y, S>& a, const sample<X, Y, S>& b) {
  if (!(a.size() == b.size() && a.offset == b.offset && a.lower == b.lower &&
        a.upper == b.upper))
    throw incompatible_samples();
}
}  // namespace detail

template <typename X, typename Y, typename S>
sample<X, Y, S> operator-(const sample<X, Y, S>& a, const sample<X, Y, S>& b) {
  detail::check_compatible(a, b);
  sample<X, Y, S> r = like(a);
  for (int i = 0; i < a.size(); ++i) {
    Y v = a.get(i);
    v -= b.get(i);
    r.set(i, v);
  }
  return r;
}

template <typename X, typename Y, typename S>
sample<X, Y, S> operator+(const sample<X, Y, S>& a, const sample<X, Y, S>& b) {
  detail::check_compatible(a, b);
  sample<X, Y, S> r = like(a);
  for (int i = 0; i < a.size(); ++i) {
    Y v = a.get(i);
    v += b.get(i);
    r.set(i, v);
  }
  return r;
}

// The instances of the core: camera positions (and mocap trajectories) and zoom.
using cvec3 = umath::vektor<std::complex<double>, 3>;
using cvec1 = umath::vektor<std::complex<double>, 1>;
using sample3 = sample<double, cvec3, std::complex<double>>;
using sample1 = sample<double, cvec1, std::complex<double>>;
using cfft3 = cfft<cvec3, std::complex<double>, double>;

}  // namespace func

#endif
