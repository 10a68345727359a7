// Nonlinear conjugate gradients for a function F of a 3-vector with its gradient DF (small
// copyable handles called on a constant umath::vek3d): Fletcher-Reeves directions, one
// golden-section line search per step that may only extend beyond its far end and stops early
// once the sufficient-decrease and curvature tests hold, and an adaptive initial step length
// l = 0.7 fac l_last + 0.3 l_prev + eps l0. No stopping rule: the client calls iter as often as
// it wants and may overwrite d between steps (d = -g restarts). A zero direction throws
// umath::divnull from the line search; exceptions of F and DF pass through.
#ifndef MRV_NUMERICS_NUM_CG_H
#define MRV_NUMERICS_NUM_CG_H

#include "numerics/num_draw.h"
#include "numerics/num_linesearch.h"
#include "numerics/umath.h"

namespace num {

namespace detail {
// Writes "nicht implementiert": the step-length rule of the plain base.
void report_not_implemented();
}  // namespace detail

template <typename F, typename DF>
class opt_cg_base {
 public:
  virtual ~opt_cg_base() = default;
  // Moves x along d and sets f.
  virtual void linescan() = 0;
  // The next direction d.
  virtual void update() = 0;
  // The next initial step length l; this base has none.
  virtual void update_l() { detail::report_not_implemented(); }

  void init_func(const F& f, const DF& df) {
    func = f;
    dfunc = df;
    n_f = n_g = 0;
  }
  // Starts at x0 with the step length l0: f and g at x0, d = -g.
  void init_para(const umath::vek3d& x0, double l0_in) {
    x = x0;
    draw_point(sink, 1, x);
    end_frame(sink);
    x_prev = x_opt = x;
    f = func(x);
    ++n_f;
    f_prev = f_opt = f;
    g = dfunc(x);
    ++n_g;
    g_prev = umath::vek3d{};
    d = -g;
    d_prev = umath::vek3d{};
    l = l_prev = l0 = l_last = l0_in;
    update_l();
  }
  // One step: line search along d, new gradient, new direction and step length.
  void iter() {
    x_prev = x;
    f_prev = f;
    g_prev = g;
    d_prev = d;
    l_prev = l;
    linescan();
    if (f < f_opt) {
      x_opt = x;
      f_opt = f;
    }
    g = dfunc(x);
    ++n_g;
    update();
    update_l();
  }

  F func{};
  DF dfunc{};
  draw_sink* sink = nullptr;
  umath::vek3d x{};
  umath::vek3d x_prev{};
  umath::vek3d x_opt{};
  double f = 0;
  double f_prev = 0;
  double f_opt = 0;
  umath::vek3d g{};
  umath::vek3d g_prev{};
  umath::vek3d d{};
  umath::vek3d d_prev{};
  double l = 1;       // initial step length of the next line search
  double l_prev = 1;  // that of the previous step
  double l0 = 1;      // the length given at the start
  double l_last = 0;  // length of the last step taken
  int n_f = 0;
  int n_g = 0;
};

template <typename F, typename DF>
class opt_cg_aurea_base : public opt_cg_base<F, DF> {
 public:
  // Stores the line-search step limit and the length rule's coefficients; applies the rule.
  void init_spec(int n_swp_in, double fac_in, double eps_in) {
    n_swp = n_swp_in;
    fac = fac_in;
    eps = eps_in;
    update_l();
  }
  // The last step stretched by fac blended with the previous start length, never below
  // eps l0.
  void update_l() override {
    this->l = 0.7 * fac * this->l_last + 0.3 * this->l_prev + eps * this->l0;
  }

  int n_swp = 10;
  double fac = 2.0;
  double eps = 0.001;
};

// Fletcher-Reeves directions with the golden-section segment search LS.
template <typename F, typename DF, typename LS>
class opt_cg_fr_aurea_swp_base : public opt_cg_aurea_base<F, DF> {
 public:
  // beta = |g|^2 / |g_prev|^2, d = beta d_prev - g.
  void update() override {
    const double beta = umath::skalquad(this->g) / umath::skalquad(this->g_prev);
    this->d = this->d_prev * beta - this->g;
  }

  // The search brackets t in [0, 1], 0 the far end x1 = x + l d / |d| and 1 the current point,
  // and may grow only past x1: it never returns a point behind x, and returns x itself when no
  // trial improved on it.
  void linescan() override {
    LS ls;
    ls.sink = this->sink;
    ls.init_func(this->func, this->dfunc);
    ls.c1 = c1;
    ls.c2 = c2;
    ls.wolfe = false;
    ls.search.extend_left = true;
    ls.search.extend_right = false;
    ls.search.outside = false;
    ls.init_para(this->x, this->d, this->l);
    ls.f_x0 = this->f;
    ls.known_f_x0 = true;
    ls.search.init_func({&ls.func, ls.x0, ls.x1});
    ls.search.init_para(0.0, 1.0, this->f);  // evaluates F at x1
    ++ls.n_f;
    // Start from the better bracket end (on a tie the current point).
    ls.move_to(ls.search.t_best, ls.search.f_best);
    ls.x_opt = ls.x;
    ls.f_opt = ls.f_x;
    ls.known_f_opt = true;
    ls.test();
    for (int i = 0; i < this->n_swp && !ls.wolfe; ++i) ls.iter();
    this->n_f += ls.n_f;
    this->x = ls.x_opt;
    this->l_last = umath::norm2(this->x - this->x_prev);
    draw_point(this->sink, 1, this->x);
    end_frame(this->sink);
    if (ls.known_f_opt) {
      this->f = ls.f_opt;
    } else {
      this->f = this->func(this->x);
      ++this->n_f;
    }
  }

  double c1 = 0.25;
  double c2 = 0.5;
};

template <typename F, typename DF>
class opt_cg_fr_aurea_var_swp
    : public opt_cg_fr_aurea_swp_base<F, DF, linescan_aurea_var_swp<F, DF>> {};

}  // namespace num

#endif
