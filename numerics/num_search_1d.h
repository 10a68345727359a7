// One-dimensional minimisers of a function object F called with a T (always double here) and
// returning the T to be minimised: Fibonacci search with a fixed number of evaluations, a scan
// of an equally spaced grid, and golden-section search on a bracket. Each keeps its own copy of
// F, made when the function is attached; a call may change state the copy refers to, and
// calls happen strictly one after another. None has a stopping rule of its own beyond its
// fixed count: the caller drives it. Exceptions of F pass through and leave the search partly
// updated.
#ifndef MRV_NUMERICS_NUM_SEARCH_1D_H
#define MRV_NUMERICS_NUM_SEARCH_1D_H

#include <cstdint>
#include <limits>
#include <vector>

namespace num {

// F(0) = 0, F(1) = 1, F(2) = 1, ..., F(47), the largest Fibonacci number below 2^32.
extern const std::uint64_t fibonacci_table[48];

namespace detail {
// Writes the message of a Fibonacci search asked for more evaluations than the table covers.
void report_fibonacci_limit();
}  // namespace detail

// Fibonacci search of n evaluations on [a, b]: two in init, one per iterieren. After step k the
// interval is F(n + 2 - k) / F(n + 2) of the first. The caller reads the fields directly.
template <typename T, typename F>
class fibonacci {
 public:
  // Starts a search of n evaluations on [a, b] (a < b expected) and makes the first two. More
  // than 45 evaluations (F(n + 2) must lie in the table) are reduced to 45 with a message.
  void init(const F& f, int n_eval, T a0, T b0);
  // One further evaluation; false, changing nothing but k, once the search is complete.
  bool iterieren();

  F func{};
  int n = 0;
  int k = 0;  // steps done since the start
  T a = 0;
  T b = 1;
  T x_released = 0;  // the inner point that became an interval end in the last step
  T x1 = 0;
  T x2 = 0;
  T x = 0;  // the point evaluated last; after init the better of the first two
  T f_released = 0;
  T f1 = 0;
  T f2 = 0;
  bool left_moved = false;
  bool right_moved = false;
};

// The interface of the driven minimisers: attach the function, set the start, call iter.
template <typename F, typename T = double>
class opt_iterative {
 public:
  virtual ~opt_iterative() = default;
  virtual void init_func(const F& f) = 0;
  virtual const F& func() const = 0;
  virtual bool iter() = 0;
  virtual int k_iter() const = 0;
  virtual int k_eval() const = 0;
  virtual const T& x() const = 0;      // the point of the last step
  virtual const T& f() const = 0;      // its value
  virtual const T& x_opt() const = 0;  // the best point so far
  virtual const T& f_opt() const = 0;
};

// Samples x0 + i dx, i = 0 .. n - 1, dx = (x1 - x0) / (n - 1): both ends are sampled. Keeps all
// values and the first sample of the smallest value (a NaN never becomes best).
template <typename F, typename T = double>
class opt_linear_scan_1d : public opt_iterative<F, T> {
 public:
  void init_func(const F& f) override { func_ = f; }
  // REQUIRES: n >= 2.
  void init_para(T x0, T x1, int n) {
    x0_ = x0;
    x1_ = x1;
    n_ = n;
    dx_ = (x1 - x0) / (n - 1);
    k_ = 0;
    i_ = 0;
    x_ = x0;
  }
  // Takes the next sample; true while samples remain. Once all are taken it returns false
  // without evaluating.
  bool iter() override {
    if (k_ >= n_) return false;
    if (k_ == 0) {
      values_.assign(n_, T(0));
      i_opt_ = -1;
      x_opt_ = f_opt_ = std::numeric_limits<T>::infinity();
    }
    i_ = k_;
    x_ = i_ * dx_ + x0_;
    const T v = func_(x_);
    values_[i_] = v;
    if (f_opt_ > v) {
      i_opt_ = i_;
      x_opt_ = x_;
      f_opt_ = v;
    }
    ++k_;
    return k_ != n_;
  }

  const F& func() const override { return func_; }
  int k_iter() const override { return k_; }
  int k_eval() const override { return k_; }
  const T& x() const override { return x_; }
  const T& f() const override { return values_.empty() ? f_opt_ : values_[i_]; }
  const T& x_opt() const override { return x_opt_; }
  const T& f_opt() const override { return f_opt_; }

  T x0() const { return x0_; }
  T x1() const { return x1_; }
  int n() const { return n_; }
  T dx() const { return dx_; }
  int i_opt() const { return i_opt_; }
  int i() const { return i_; }
  const std::vector<T>& values() const { return values_; }

 private:
  F func_{};
  T x0_ = 0;
  T x1_ = 0;
  int n_ = 0;
  int i_opt_ = -1;
  T x_opt_ = std::numeric_limits<T>::infinity();
  T f_opt_ = std::numeric_limits<T>::infinity();
  int i_ = 0;
  T x_ = 0;
  T dx_ = 0;
  std::vector<T> values_;
  int k_ = 0;
};

// Golden-section search on [lo, hi]: the first trial at a + g (b - a), g = 0.6180339887498949,
// then one trial per step in the larger part beside the inner point; every step after the
// first shrinks the bracket by g. A tie moves the inner point to the new trial; a NaN trial
// counts as worse. iter always returns true: the caller fixes the number of steps.
template <typename F, typename T = double>
class sectio_aurea : public opt_iterative<F, T> {
 public:
  void init_func(const F& f) override { func_ = f; }
  void init_para(T lo, T hi) {
    lo_ = lo;
    hi_ = hi;
    a_ = lo;
    b_ = hi;
    xi_ = lo;
    phase_ = 0;
    step_ = 0;
    side_ = 0;
    n_eval_ = 0;
    x_opt_ = f_opt_ = std::numeric_limits<T>::infinity();
  }
  bool iter() override {
    const T g = T(0.6180339887498949);
    if (phase_ == 0 && step_ == 0)
      x_ = (b_ - a_) * g + a_;
    else if (phase_ == 0 || side_ == 0)
      x_ = (xi_ - a_) * g + a_;
    else
      x_ = (xi_ - b_) * g + b_;
    f_ = func_(x_);
    ++n_eval_;
    improved_ = f_opt_ > f_;
    if (improved_) {
      x_opt_ = x_;
      f_opt_ = f_;
    }
    if (phase_ == 0 && step_ == 0) {
      xi_ = x_;
      fi_ = f_;
      step_ = 1;
      return true;
    }
    if (phase_ == 0 || side_ == 0) {
      // The trial lies between a and xi.
      if (fi_ >= f_) {
        b_ = xi_;
        xi_ = x_;
        fi_ = f_;
        side_ = 0;
      } else {
        a_ = x_;
        side_ = 1;
      }
    } else if (fi_ >= f_) {
      // The trial lies between xi and b.
      a_ = xi_;
      xi_ = x_;
      fi_ = f_;
      side_ = 1;
    } else {
      b_ = x_;
      side_ = 0;
    }
    if (phase_ == 0) {
      phase_ = 1;
      step_ = 0;
    } else {
      ++step_;
    }
    return true;
  }

  const F& func() const override { return func_; }
  int k_iter() const override { return n_eval_; }
  int k_eval() const override { return n_eval_; }
  const T& x() const override { return x_; }
  const T& f() const override { return f_; }
  const T& x_opt() const override { return x_opt_; }
  const T& f_opt() const override { return f_opt_; }

  T lo() const { return lo_; }
  T hi() const { return hi_; }
  T a() const { return a_; }
  T b() const { return b_; }
  T xi() const { return xi_; }
  bool improved() const { return improved_; }

 private:
  F func_{};
  int phase_ = 0;
  int step_ = 0;
  bool improved_ = false;
  T lo_ = 0;
  T hi_ = 0;
  T a_ = 0;
  T b_ = 0;
  T xi_ = 0;
  T x_ = 0;
  T fi_ = 0;
  T f_ = 0;
  T x_opt_ = std::numeric_limits<T>::infinity();
  T f_opt_ = std::numeric_limits<T>::infinity();
  int side_ = 0;
  int n_eval_ = 0;
};

// ---- Fibonacci search ---------------------------------------------------------------------

template <typename T, typename F>
void fibonacci<T, F>::init(const F& f, int n_eval, T a0, T b0) {
  if (n_eval > 45) {
    detail::report_fibonacci_limit();
    n_eval = 45;
  }
  if (n_eval < 0) n_eval = 0;  // keeps the table index in range
  left_moved = right_moved = false;
  func = f;
  n = n_eval;
  k = 0;
  a = a0;
  b = b0;
  const T fn = T(fibonacci_table[n]), fn1 = T(fibonacci_table[n + 1]);
  const T fn2 = T(fibonacci_table[n + 2]);
  x1 = ((b - a) * fn) / fn2 + a;
  x2 = a + ((b - a) * fn1) / fn2;
  f1 = func(x1);
  f2 = func(x2);
  x = f2 > f1 ? x1 : x2;  // a tie or a NaN selects x2
}

template <typename T, typename F>
bool fibonacci<T, F>::iterieren() {
  ++k;
  if (k > n - 2) return false;
  if (!(f2 > f1)) {
    // The minimum lies right of x1.
    a = x1;
    x_released = x1;
    f_released = f1;
    x1 = x2;
    f1 = f2;
    x2 = (b - x1) + a;
    f2 = func(x2);
    x = x2;
    left_moved = true;
  } else {
    b = x2;
    x_released = x2;
    f_released = f2;
    x2 = x1;
    f2 = f1;
    x1 = (a + b) - x2;
    f1 = func(x1);
    x = x1;
    right_moved = true;
  }
  return true;
}

}  // namespace num

#endif
