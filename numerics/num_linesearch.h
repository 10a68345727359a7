// Golden-section line searches along a segment of 3-space. F maps a constant umath::vek3d to
// the double to be minimised, DF to its gradient; both are small copyable handles. A segment
// from x0 to x1 is searched through the parameter t of P(t) = x1 - t (x1 - x0): t = 0 is x1,
// t = 1 is x0, t < 0 lies beyond x1. The inner one-dimensional search may extend its bracket
// beyond either end; the segment search adds the sufficient-decrease and two-sided curvature
// tests. Every trial costs exactly one evaluation; no class has a stopping rule of its own.
#ifndef MRV_NUMERICS_NUM_LINESEARCH_H
#define MRV_NUMERICS_NUM_LINESEARCH_H

#include <limits>
#include <utility>

#include "numerics/num_draw.h"
#include "numerics/umath.h"

namespace num {

namespace detail {
// Writes the message of an inner search whose outside trial lies inside its bracket.
void report_impossible_case();
}  // namespace detail

// F along the segment: t -> F(p1 - t (p1 - p0)).
template <typename F>
struct ls_param_f {
  F* f = nullptr;
  umath::vek3d p0;
  umath::vek3d p1;

  umath::vek3d point(double t) const { return p1 - (p1 - p0) * t; }
  double operator()(double t) const { return (*f)(point(t)); }
};

// Holds the parameter function P of a one-dimensional search.
template <typename P>
class iter_1var_base {
 public:
  void init_func(const P& p) { func = p; }

  P func{};
};

// Golden-section search in t over P. The fields are read by the segment search.
template <typename P>
class opt_aurea_base : public iter_1var_base<P> {
 public:
  static constexpr double g = 0.6180339887498949;
  static constexpr double h = 0.3819660112501051;  // 1 - g

  virtual ~opt_aurea_base() = default;
  virtual bool iter() = 0;

  // Starts on [a, b] with known end values; the better end (b on a tie) is the best so far.
  // The evaluation and step counters are not reset.
  void init_para(double a_in, double b_in, double fa_in, double fb_in) {
    a0 = a = a_in;
    b0 = b = b_in;
    fa = fa_in;
    fb = fb_in;
    t_best = a;
    f_best = fa;
    if (fb <= fa) {
      t_best = b;
      f_best = fb;
    }
    k_best = 0;
    phase = 0;
  }
  // The same, evaluating fa = P(a) first.
  void init_para(double a_in, double b_in, double fb_in) {
    init_para(a_in, b_in, eval(a_in), fb_in);
  }

  int n_eval = 0;
  int n_step = 0;
  double t = 0;  // the last trial and its value
  double ft = 0;
  int k_best = 0;  // the step of the best trial
  double t_best = 0;
  double f_best = 0;
  int phase = 0;  // 0 first trial, 1 one inner point, 2 two inner points
  double a0 = 0;  // the bracket given at the start
  double b0 = 0;
  double a = 0;
  double b = 0;
  double t1 = 0;
  double t2 = 0;
  double fa = 0;
  double fb = 0;
  double f1 = 0;
  double f2 = 0;

 protected:
  double eval(double x) {
    ++n_eval;
    return this->func(x);
  }
  // Common end of every step; on a tie the later trial becomes best.
  void tail() {
    ++n_step;
    if (ft <= f_best) {
      k_best = n_step;
      t_best = t;
      f_best = ft;
    }
  }
};

// Golden section whose bracket may grow below a (extend_left) or above b (extend_right) while
// the trials beyond the end keep improving; each extension moves 1/g times as far from the
// opposite start end as the old end.
template <typename P>
class opt_aurea_var : public opt_aurea_base<P> {
  using base = opt_aurea_base<P>;

 public:
  // One step, exactly one evaluation; always true.
  bool iter() override {
    constexpr double g = base::g, h = base::h;
    auto& s = *this;  // dependent base members by name
    if (s.phase == 0) {
      if (extend_left && s.fa < s.fb) return iter_extend_left();
      if (extend_right && s.fa > s.fb) return iter_extend_right();
      s.t = s.fa < s.fb ? g * s.a + h * s.b : h * s.a + g * s.b;  // nearer the better end
      s.ft = s.eval(s.t);
      s.phase = 1;
    } else if (s.phase == 1 && outside) {
      if (s.t < s.a) {
        if (extend_left && s.ft < s.fa) return iter_extend_left();
        std::swap(s.t, s.a);
        std::swap(s.ft, s.fa);
      } else if (s.t > s.b) {
        if (extend_right && s.ft < s.fb) return iter_extend_right();
        std::swap(s.t, s.b);
        std::swap(s.ft, s.fb);
      } else {
        detail::report_impossible_case();
      }
      outside = false;
      return iter();  // the step's one evaluation
    } else if (s.phase == 1) {
      if (s.b - s.t <= s.t - s.a) {  // t in the right half
        if (s.fb <= s.ft) {
          s.a = s.t;
          s.fa = s.ft;
          s.t = h * s.t + g * s.b;
          s.ft = s.eval(s.t);
        } else {
          s.t2 = s.t;
          s.f2 = s.ft;
          s.t1 = h * s.a + g * s.t2;
          s.f1 = s.eval(s.t1);
          s.t = s.t1;
          s.ft = s.f1;
          s.phase = 2;
        }
      } else if (s.fa <= s.ft) {
        s.b = s.t;
        s.fb = s.ft;
        s.t = g * s.a + h * s.t;
        s.ft = s.eval(s.t);
      } else {
        s.t1 = s.t;
        s.f1 = s.ft;
        s.t2 = g * s.t1 + h * s.b;
        s.f2 = s.eval(s.t2);
        s.t = s.t2;
        s.ft = s.f2;
        s.phase = 2;
      }
    } else if (s.f2 <= s.f1) {
      s.a = s.t1;
      s.fa = s.f1;
      s.t1 = s.t2;
      s.f1 = s.f2;
      s.t2 = g * s.t1 + h * s.b;
      s.f2 = s.eval(s.t2);
      s.t = s.t2;
      s.ft = s.f2;
    } else {
      s.b = s.t2;
      s.fb = s.f2;
      s.t2 = s.t1;
      s.f2 = s.f1;
      s.t1 = h * s.a + g * s.t2;
      s.f1 = s.eval(s.t1);
      s.t = s.t1;
      s.ft = s.f1;
    }
    s.tail();
    return true;
  }

  bool iter_extend_left() {
    auto& s = *this;  // dependent base members by name
    if (s.phase == 0) {
      outside = true;
      s.phase = 1;
    } else {
      s.b = s.a;
      s.fb = s.fa;
      s.a = s.t;
      s.fa = s.ft;
    }
    s.t = s.b0 - (s.b0 - s.a) / base::g;
    s.ft = s.eval(s.t);
    s.tail();
    return true;
  }
  bool iter_extend_right() {
    auto& s = *this;  // dependent base members by name
    if (s.phase == 0) {
      outside = true;
      s.phase = 1;
    } else {
      s.a = s.b;
      s.fa = s.fb;
      s.b = s.t;
      s.fb = s.ft;
    }
    s.t = s.a0 + (s.b - s.a0) / base::g;
    s.ft = s.eval(s.t);
    s.tail();
    return true;
  }

  bool extend_left = false;
  bool extend_right = false;
  bool outside = false;  // the last trial lies outside [a, b]
};

// A search along the segment from x0 to x1 = x0 + l d / |d|.
template <typename F, typename V>
class linescan_base {
 public:
  virtual ~linescan_base() = default;

  // divnull "unit" for a zero direction d.
  virtual void init_para(const V& start, const V& d, double length) {
    u = umath::unit(d);
    x0 = start;
    known_f_x0 = known_g_x0 = false;
    x1 = x0 + u * length;
    reset();
    draw_segment(sink, 2, x0, x1);
  }
  // Back to the far end x1 as current and best point.
  virtual void reset() {
    x = x1;
    l = umath::norm2(x1 - x0);
    known_f_x = known_g_x = false;
    draw_point(sink, 2, x);
    x_opt = x1;
    known_f_opt = known_g_opt = false;
    k = k_opt = 0;
  }
  virtual bool iter() = 0;

  int k = 0;
  int k_opt = 0;
  draw_sink* sink = nullptr;
  V x0{};
  V x1{};
  V u{};
  double l = 0;  // distance of x from x0
  V x{};
  V x_opt{};
  bool known_f_x0 = false;
  bool known_g_x0 = false;
  bool known_f_x = false;
  bool known_g_x = false;
  bool known_f_opt = false;
  bool known_g_opt = false;
};

// A segment search with the function and its gradient, evaluated lazily and counted.
template <typename F, typename DF>
class linescan_f_df_base : public linescan_base<F, umath::vek3d> {
  using base = linescan_base<F, umath::vek3d>;

 public:
  void reset() override {
    base::reset();
    f_x = f_opt = std::numeric_limits<double>::infinity();
    g_x = g_opt = umath::vek3d{};
  }
  virtual void init_func(const F& f, const DF& df) {
    func = f;
    dfunc = df;
    n_f = n_g = 0;
  }

  F func{};
  DF dfunc{};
  double f_x0 = 0;
  umath::vek3d g0{};
  double f_x = 0;
  umath::vek3d g_x{};
  double f_opt = 0;
  umath::vek3d g_opt{};
  int n_f = 0;  // function evaluations
  int n_g = 0;  // gradient evaluations

 protected:
  void need_f_x0() {
    if (!this->known_f_x0) {
      f_x0 = func(this->x0);
      ++n_f;
      this->known_f_x0 = true;
    }
  }
  void need_g_x0() {
    if (!this->known_g_x0) {
      g0 = dfunc(this->x0);
      ++n_g;
      this->known_g_x0 = true;
    }
  }
  void need_g_x() {
    if (!this->known_g_x) {
      g_x = dfunc(this->x);
      ++n_g;
      this->known_g_x = true;
    }
  }
  void need_f_opt() {
    if (!this->known_f_opt) {
      f_opt = func(this->x_opt);
      ++n_f;
      this->known_f_opt = true;
    }
  }
};

// The segment search driven by an inner golden-section search S over ls_param_f<F>, with the
// sufficient-decrease constant c1 and the curvature constant c2.
template <typename F, typename DF, typename S>
class linescan_aurea_swp_base : public linescan_f_df_base<F, DF> {
 public:
  // One inner step, then the two tests at its trial point; returns the inner step's result.
  bool iter() override {
    const bool res = search.iter();
    ++this->n_f;
    move_to(search.t, search.ft);
    test();
    this->need_f_opt();
    if (this->f_x < this->f_opt) {
      this->k_opt = this->k;
      this->x_opt = this->x;
      this->f_opt = this->f_x;
      this->known_f_opt = true;
      this->known_g_opt = false;
    }
    ++this->k;
    return res;
  }

  // The current point at parameter t (exactly x0 at t = 1) with its known value.
  void move_to(double t, double ft) {
    this->x = t == 1 ? this->x0 : this->x1 - (this->x1 - this->x0) * t;
    this->l = umath::norm2(this->x - this->x0);
    this->known_f_x = this->known_g_x = false;
    draw_point(this->sink, 2, this->x);
    this->f_x = ft;
    this->known_f_x = true;
  }

  // Sufficient decrease f(x) - f(x0) <= c1 l (g0 . u) and, when it holds, the curvature test
  // on both sides, |gx . u| <= c2 |g0 . u| for a descent direction; wolfe when all hold.
  void test() {
    this->need_f_x0();
    this->need_g_x0();
    const double gu0 = this->g0 * this->u;
    wolfe = false;
    if (this->f_x - this->f_x0 <= c1 * this->l * gu0) {
      this->need_g_x();
      const double gu = this->g_x * this->u;
      wolfe = gu <= -c2 * gu0 && c2 * gu0 <= gu;
    }
  }

  S search;
  double c1 = 0;
  double c2 = 0;
  bool wolfe = false;
};

template <typename F, typename DF>
class linescan_aurea_var_swp
    : public linescan_aurea_swp_base<F, DF, opt_aurea_var<ls_param_f<F>>> {};

}  // namespace num

#endif
