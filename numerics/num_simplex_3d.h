// Nelder-Mead minimisation of a function F of a 3-vector (copyable, called on a constant
// umath::vek3d, returning the double to minimise) on a tetrahedron. Vertex values are
// evaluated lazily: a vertex placed from outside carries a cleared flag until its value is
// first needed. Reflection 1, expansion 2, contraction 0.5, shrink 0.5 towards the best vertex.
// No stopping rule: the client places the start simplex, makes a fixed number of steps and
// reads the vertex i_best. A NaN reflection value leaves the simplex unchanged; a NaN
// contraction value is accepted.
#ifndef MRV_NUMERICS_NUM_SIMPLEX_3D_H
#define MRV_NUMERICS_NUM_SIMPLEX_3D_H

#include <cmath>

#include "numerics/num_draw.h"
#include "numerics/umath.h"

namespace num {

// The simplex of D + 1 vertices with their values.
template <typename F, int D>
class opt_spx_base {
 public:
  using point = umath::vektor<double, D>;

  // The old position of vertex i becomes the previous position; its value is unknown.
  void place(int i, const point& p) {
    p_prev = vertex[i];
    vertex[i] = p;
    known[i] = false;
  }

  draw_sink* sink = nullptr;
  F func{};
  point vertex[D + 1] = {};
  double value[D + 1] = {};
  bool known[D + 1] = {};
  point p_prev{};  // previous position of the vertex changed last
  int i_worst = 0;
  int i_second = 0;
  int i_best = 0;

 protected:
  double val(int i) {
    if (!known[i]) {
      value[i] = func(vertex[i]);
      known[i] = true;
    }
    return value[i];
  }
};

template <typename F, int D>
class opt_spx_nm_base : public opt_spx_base<F, D> {
 public:
  virtual ~opt_spx_nm_base() = default;
  virtual void log() {}

  double alpha = 1.0;  // reflection
  double gamma = 2.0;  // expansion
  double rho = 0.5;    // contraction
  // The last step: 0 reflection, 1 reflection after a rejected expansion, 2 expansion,
  // 3 inside contraction, 4 outside contraction, 5 shrink.
  int kind = 0;
};

template <typename F>
class opt_spx_3d_nm : public opt_spx_nm_base<F, 3> {
  using point = umath::vek3d;

 public:
  // The regular tetrahedron centred on p with every vertex at distance s from p.
  void init_para(const point& p, double s) {
    point q[4] = {};
    double h = 1;
    for (int k = 0; k < 3; ++k) {
      if (k > 0) h = std::sqrt(1 - (k / (k + 1.0) * h) * (k / (k + 1.0) * h));
      point mean{};
      for (int i = 0; i <= k; ++i) mean += q[i];
      mean /= k + 1.0;
      mean[k] = h;
      q[k + 1] = mean;
    }
    const point c = (q[0] + q[1] + q[2] + q[3]) / 4.0;
    const double scale = s / umath::norm2(c);
    for (int i = 0; i < 4; ++i) this->place(i, q[i] * scale + (p - c * scale));
  }

  // One Nelder-Mead step; always true.
  bool iter() {
    auto& s = *this;
    s.i_worst = s.i_second = s.i_best = 0;
    for (int i = 0; i < 4; ++i)
      if (s.val(i) <= s.val(s.i_best)) s.i_best = i;  // ties: the later vertex
    s.i_worst = s.i_second = s.i_best;
    for (int i = 0; i < 4; ++i) {
      if (s.val(i) >= s.val(s.i_worst)) {
        s.i_second = s.i_worst;
        s.i_worst = i;
      } else if (s.val(i) >= s.val(s.i_second)) {
        s.i_second = i;
      }
    }
    point c{};
    for (int i = 0; i < 4; ++i)
      if (i != s.i_worst) c += s.vertex[i];
    c /= 3.0;
    const point w = s.vertex[s.i_worst];
    const point r = c + (c - w) * s.alpha;
    const double fr = s.func(r);
    if (s.val(s.i_best) <= fr && fr < s.val(s.i_second)) {
      replace_worst(r, fr, 0);
    } else if (fr < s.val(s.i_best)) {
      const point e = c + (c - w) * s.gamma;
      const double fe = s.func(e);
      if (fr <= fe)
        replace_worst(r, fr, 1);
      else
        replace_worst(e, fe, 2);
    } else if (s.val(s.i_second) <= fr) {
      const bool outside = fr < s.val(s.i_worst);
      const point k = outside ? c + (c - w) * s.rho : c - (c - w) * s.rho;
      s.kind = outside ? 4 : 3;
      const double fk = s.func(k);
      if (s.val(s.i_worst) <= fk) {
        shrink();
      } else {
        replace_worst(k, fk, s.kind);
      }
    }
    log();
    return true;
  }

  void log() override {
    auto& s = *this;
    if (s.sink == nullptr) return;
    const point& w = s.vertex[s.i_worst];
    const point& v2 = s.vertex[s.i_second];
    const point& b = s.vertex[s.i_best];
    if (s.kind >= 0 && s.kind <= 4) {
      s.sink->draw_point(1, w);
      s.sink->draw_segment(1, v2, w);
      s.sink->draw_segment(1, b, w);
      s.sink->draw_segment(2, s.p_prev, w);
      s.sink->end_frame();
    } else if (s.kind == 5) {
      s.sink->draw_point(1, w);
      s.sink->draw_point(1, v2);
      s.sink->draw_point(1, b);
      s.sink->draw_segment(1, v2, w);
      s.sink->draw_segment(1, b, w);
      s.sink->draw_segment(1, v2, b);
      s.sink->end_frame();
    }
  }

 private:
  void replace_worst(const point& y, double fy, int kind) {
    auto& s = *this;
    s.p_prev = s.vertex[s.i_worst];
    s.vertex[s.i_worst] = y;
    s.value[s.i_worst] = fy;
    s.known[s.i_worst] = true;
    s.kind = kind;
  }
  // Every vertex but the best halfway towards the best, in index order.
  void shrink() {
    auto& s = *this;
    s.kind = 5;
    for (int i = 0; i < 4; ++i) {
      if (i == s.i_best) continue;
      s.p_prev = s.vertex[i];
      s.vertex[i] = (s.vertex[i] + s.vertex[s.i_best]) * 0.5;
      s.value[i] = s.func(s.vertex[i]);
      s.known[i] = true;
    }
  }
};

}  // namespace num

#endif
