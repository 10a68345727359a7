// num::opt::spx::sub: a Nelder-Mead simplex on a curved 3-dimensional submanifold of R^4 (in
// use: the unit sphere, whose points are rotation quaternions), minimising without
// derivatives. Its moves follow great circles instead of straight lines: reflection,
// expansion and the two contractions go along the great circle from the worst vertex through
// the centre of the others, a shrink takes chord midpoints towards the best vertex. The step
// rules are those of Nelder and Mead (Comput. J. 7, 1965), the moves spherical linear
// interpolation (Shoemake, SIGGRAPH 1985) continued past its end point.
//
// The caller drives it: build the simplex (init_regular), give the optimiser a function and
// callbacks, `attach` the simplex (evaluating the vertices not up to date) and `launch`. The
// optimiser has no convergence test; a callback stops it by calling `term` through the record
// it receives. Exceptions of the function and the callbacks, and umath::divnull "unit" for a
// zero point, pass through unchanged. Its own messages go to kiv::report, one line each.
#ifndef MRV_NUMERICS_NUM_SPX_SUB_H
#define MRV_NUMERICS_NUM_SPX_SUB_H

#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <type_traits>

#include "numerics/num_sub.h"
#include "numerics/tb.h"
#include "numerics/umath.h"
#include "util/kiv_clone_ptr.h"

namespace num::opt {

// The moves of the simplex, also the step codes of the callback records.
enum spx_ram_mode_enum {
  spx_ram_reflect = 0,   // interpolate with t = 2.0
  spx_ram_expand = 1,    // t = 3.0
  spx_ram_reduce1 = 2,   // t = 1.5, the far side of the centre
  spx_ram_reduce2 = 3,   // t = 0.5, the near side
  spx_ram_contract = 4,  // chord midpoint towards the best vertex
};

}  // namespace num::opt

namespace num::opt::spx::sub {

// The step code of a first evaluation of a vertex that was not up to date.
inline constexpr int spx_step_initial = 5;

// The liveness marker of a class whose members are bound as callbacks: derive from it first,
// so the marker is the object's first data field. Set on construction, cleared on destruction.
struct bound_marker {
  static constexpr std::uint32_t alive = 0x5350584bu;
  bound_marker() = default;
  bound_marker(const bound_marker&) {}
  bound_marker& operator=(const bound_marker&) { return *this; }
  ~bound_marker() { bound_alive = 0; }
  std::uint32_t bound_alive = alive;
};

namespace detail {
void report_dead_bound();
void report_no_callback();
void report_not_ready();
}  // namespace detail

template <typename MT, typename V>
class optimizer_base;
template <typename MT, typename V>
class simplex_base;

// What a callback receives: the optimiser (to reach `simplex` and `term`), the point, its
// value (0 before the evaluation), the vertex index, the step code and the step counter.
template <typename MT, typename V = double>
struct cbdata {
  optimizer_base<MT, V>* optimizer;
  typename MT::vec point;
  V value;
  int index;
  int kind;
  int step;
};

// ---- Simplices ------------------------------------------------------------------------------

template <typename MT, typename V = double>
class simplex_base {
 public:
  using vec = typename MT::vec;

  virtual ~simplex_base() = default;
  // A regular tetrahedron of edge d in the tangent space at the point of x, projected onto
  // the manifold; every vertex not up to date.
  virtual void init_regular(const vec& x, double d) = 0;
  virtual vec p(int i) const = 0;
  virtual void p(int i, const vec& x) = 0;
  virtual V f(int i) const = 0;
  virtual void f(int i, V value, int k, bool up_to_date) = 0;
  virtual int k(int i) const = 0;
  virtual bool uptodate(int i) const = 0;
  virtual void uptodate(int i, bool flag) = 0;
  // The centre of the vertices other than i, and of all.
  virtual vec center(int i) const = 0;
  virtual vec center() const = 0;
  // The mean squared distance of the vertices from their mean.
  virtual double variance() const {
    const int n = size();
    vec mean;
    double sq = 0;
    for (int i = 0; i < n; ++i) {
      const vec x = p(i);
      mean += x;
      sq += umath::skalquad(x);
    }
    mean /= n;
    return sq / n - umath::skalquad(mean);
  }
  virtual int size() const = 0;
  // A new point from vertex i and the point c by the move `mode`.
  virtual vec ramify(const vec& c, int i, spx_ram_mode_enum mode) const = 0;
  virtual void out_tab(std::ostream& os) const = 0;
  virtual void out_tab_dist(std::ostream& os) const = 0;
};

// The vertex storage: points, values, evaluation numbers and up-to-date flags, inline.
template <typename MT, typename V = double>
class simplex_common : public simplex_base<MT, V> {
 public:
  using vec = typename MT::vec;
  static constexpr int n_vertices = MT::sub_dim + 1;

  vec p(int i) const override { return points_[i]; }
  void p(int i, const vec& x) override { points_[i] = x; }
  V f(int i) const override { return values_[i]; }
  void f(int i, V value, int k, bool up_to_date) override {
    values_[i] = value;
    k_[i] = k;
    uptodate_[i] = up_to_date;
  }
  int k(int i) const override { return k_[i]; }
  bool uptodate(int i) const override { return uptodate_[i]; }
  void uptodate(int i, bool flag) override { uptodate_[i] = flag; }
  int size() const override { return n_vertices; }

  void out_tab(std::ostream& os) const override {
    tb::table t;
    t << tb::row << tb::caption << "simplex_common";
    t << tb::row << "i" << "point" << "value" << "k_iter" << "uptodate" << tb::separator;
    for (int i = 0; i < n_vertices; ++i)
      t << tb::row << i << points_[i] << values_[i] << k_[i]
        << (uptodate_[i] ? "true" : "false");
    os << t;
  }
  void out_tab_dist(std::ostream& os) const override {
    tb::table t;
    t << tb::row << tb::caption << "simplex_common: distances";
    t << tb::row << "i" << "j" << "dist" << tb::separator;
    for (int i = 0; i < n_vertices; ++i)
      for (int j = i + 1; j < n_vertices; ++j)
        t << tb::row << i << j << umath::norm2(points_[i] - points_[j]);
    os << t;
  }

 protected:
  vec points_[n_vertices] = {};
  V values_[n_vertices] = {};
  int k_[n_vertices] = {};
  bool uptodate_[n_vertices] = {};
};

// A simplex on the sphere of radius `radius()` of R^4.
template <typename MT, typename V = double>
class simplex_sphere : public simplex_common<MT, V> {
 public:
  using vec = typename MT::vec;

  explicit simplex_sphere(double r = 1) { sphere_.radius = r; }
  double radius() const { return sphere_.radius; }
  const num::sub::subspace_sphere<MT>& sphere() const { return sphere_; }

  void init_regular(const vec& x, double d) override {
    const vec c = sphere_.radius * umath::unit(x);
    for (bool& u : this->uptodate_) u = false;
    // Vertex 0 at the tangent point, all six edges of length d: a = d / (3 sqrt 2),
    // b = d / sqrt 2.
    const double a = d / 4.242640687119286;
    const double b = 4 * d / 4.242640687119286 - a;
    const umath::vektor<double, 3> t[4] = {
        {0, 0, 0}, {a + b, a, a}, {a, a + b, a}, {a, a, a + b}};
    sphere_.setup(x);
    for (int i = 0; i < 4; ++i)
      this->points_[i] = sphere_.radius * umath::unit(c + umath::trans(sphere_.base) * t[i]);
  }

  vec center(int i) const override {
    vec s;
    for (int j = 0; j < 4; ++j)
      if (j != i) s += this->points_[j];
    return sphere_.radius * umath::unit(s);
  }
  vec center() const override {
    return sphere_.radius *
           umath::unit(this->points_[0] + this->points_[1] + this->points_[2] + this->points_[3]);
  }

  // Modes 0 to 3 go along the great circle from vertex i through c to t = 2, 3, 1.5, 0.5 (t = 1
  // is c, t = 2 the mirror image of the vertex across c); mode 4 takes the chord midpoint.
  vec ramify(const vec& c, int i, spx_ram_mode_enum mode) const override {
    static constexpr double ts[4] = {2.0, 3.0, 1.5, 0.5};
    const vec& p = this->points_[i];
    const vec y = mode == spx_ram_contract ? c + 0.5 * (p - c) : interpolate(ts[mode], p, c);
    return sphere_.radius * umath::unit(y);
  }

  // The unit point at parameter t on the great circle from the direction of a (t = 0) to that
  // of b (t = 1), continued beyond b. The angle comes from the half chord and half sum, which
  // stay accurate for nearly equal and nearly opposite directions, unlike acos of the product.
  static vec interpolate(double t, const vec& a, const vec& b) {
    const vec ua = umath::unit(a), ub = umath::unit(b);
    const double w = 2 * std::atan2(umath::norm2(a - b), umath::norm2(a + b));
    if (w == 0) return ua;
    return (std::sin((1 - t) * w) * ua + std::sin(t * w) * ub) / std::sin(w);
  }

 private:
  num::sub::subspace_sphere<MT> sphere_;
};

// ---- Functions and callbacks ----------------------------------------------------------------

template <typename MT, typename V = double>
class func_base {
 public:
  virtual ~func_base() = default;
  virtual V operator()(const typename MT::vec& x) const = 0;
};

// A copy of a function object F, called with the point.
template <typename MT, typename V, typename F>
class func_copy : public func_base<MT, V> {
 public:
  explicit func_copy(const F& f) : f_(f) {}
  V operator()(const typename MT::vec& x) const override { return f_(x); }

 private:
  mutable F f_;  // a call may change the state the handle refers to
};

template <typename MT, typename V = double>
class callback_base {
 public:
  virtual ~callback_base() = default;
  virtual void exec(const cbdata<MT, V>& record) const = 0;
  virtual callback_base* clone() const = 0;
};

// A member function of an object of C, which must outlive the callback and carry the
// bound_marker. A callback whose object has lost its marker writes one line and stops the
// optimiser, since its own test to stop could never run again.
template <typename MT, typename V, typename C>
class callback_bound : public callback_base<MT, V> {
  static_assert(std::is_base_of_v<bound_marker, C>, "the bound class carries the marker");

 public:
  using member = void (C::*)(const cbdata<MT, V>&);

  callback_bound(C* object, member fn) : object_(object), fn_(fn) {}

  void exec(const cbdata<MT, V>& record) const override {
    if (static_cast<const bound_marker*>(object_)->bound_alive != bound_marker::alive) {
      detail::report_dead_bound();
      if (record.optimizer != nullptr) record.optimizer->term();
      return;
    }
    (object_->*fn_)(record);
  }
  callback_bound* clone() const override { return new callback_bound(*this); }

 private:
  C* object_;
  member fn_;
};

// ---- The optimiser --------------------------------------------------------------------------

template <typename MT, typename V = double>
class optimizer_base {
 public:
  virtual simplex_base<MT, V>* simplex() const = 0;
  virtual void term() = 0;

 protected:
  ~optimizer_base() = default;
};

template <typename MT, typename V = double>
class optimizer final : public optimizer_base<MT, V> {
 public:
  using vec = typename MT::vec;
  using record = cbdata<MT, V>;
  static constexpr int n_vertices = MT::sub_dim + 1;

  // The function to minimise; replaces (and deletes) the one before.
  template <typename F>
  void init_func(const F& f) {
    func_ = std::make_unique<func_copy<MT, V, F>>(f);
  }
  void init_func(std::unique_ptr<func_base<MT, V>> f) { func_ = std::move(f); }
  // The callbacks before and after every evaluation; takes ownership (null: none).
  void init_callback_pre(callback_base<MT, V>* cb) { pre_.reset(cb); }
  void init_callback_post(callback_base<MT, V>* cb) { post_.reset(cb); }

  // Stores the simplex (not owned) and evaluates what is not up to date.
  void attach(simplex_base<MT, V>& s) {
    simplex_ = &s;
    reattach();
  }

  // Evaluates every vertex not up to date (one step of the counter for all), orders the
  // vertices and takes the best.
  void reattach() {
    if (!ready()) return;
    simplex_base<MT, V>& s = *simplex_;
    bool stale = false;
    for (int i = 0; i < n_vertices; ++i) stale = stale || !s.uptodate(i);
    if (stale) ++step_;
    for (int i = 0; i < n_vertices; ++i) {
      if (s.uptodate(i)) continue;
      const vec x = s.p(i);
      const V value = evaluate(x, i, spx_step_initial);
      s.f(i, value, evals_, true);
      notify_post(x, value, i, spx_step_initial);
    }
    sort_and_take_best();
  }

  // Steps until stopped; a stopped optimiser makes no step. Without any callback nothing
  // could stop it: it says so and makes no step.
  void launch() {
    if (!pre_ && !post_) {
      detail::report_no_callback();
      return;
    }
    while (!stop_ && ready()) iter();
  }

  // One Nelder-Mead step along great circles.
  void iter() {
    if (!ready()) return;
    simplex_base<MT, V>& s = *simplex_;
    const int b = order_[0], sw = order_[n_vertices - 2], w = order_[n_vertices - 1];
    const V fb = s.f(b), fs = s.f(sw), fw = s.f(w);
    const vec c = s.center(w);

    const vec qr = s.ramify(c, w, spx_ram_reflect);
    const V fr = evaluate(qr, w, spx_ram_reflect);
    if (fr < fb) {
      const vec qe = s.ramify(c, w, spx_ram_expand);
      const V fe = evaluate(qe, w, spx_ram_expand);
      if (fe < fr)
        accept(w, qe, fe, spx_ram_expand, true);
      else
        accept(w, qr, fr, spx_ram_reflect, false);
    } else if (fr < fs || std::isnan(fr)) {
      accept(w, qr, fr, spx_ram_reflect, false);
    } else {
      const spx_ram_mode_enum m = fr <= fw ? spx_ram_reduce1 : spx_ram_reduce2;
      const vec qo = s.ramify(c, w, m);
      const V fo = evaluate(qo, w, m);
      if (fo < fw)
        accept(w, qo, fo, m, true);
      else
        shrink(b);
    }
    ++step_;
    sort_and_take_best();
  }

  void term() override { stop_ = true; }
  simplex_base<MT, V>* simplex() const override { return simplex_; }

  // The best vertex seen at the last ordering (valid once a vertex was ordered).
  bool valid() const { return valid_; }
  const vec& best_point() const { return best_point_; }
  V best_value() const { return best_value_; }
  int best_k() const { return best_k_; }
  int step() const { return step_; }
  int evaluations() const { return evals_ + 1; }
  int order(int i) const { return order_[i]; }
  bool stopped() const { return stop_; }

 private:
  bool ready() const {
    if (simplex_ != nullptr && func_) return true;
    detail::report_not_ready();
    return false;
  }

  V evaluate(const vec& x, int i, int kind) {
    ++evals_;
    if (pre_) pre_->exec(record{this, x, V(0), i, kind, step_});
    return (*func_)(x);
  }
  void notify_post(const vec& x, V value, int i, int kind) {
    if (post_) post_->exec(record{this, x, value, i, kind, step_});
  }
  void accept(int i, const vec& q, V value, int kind, bool flag) {
    simplex_->p(i, q);
    simplex_->f(i, value, evals_, flag);
    notify_post(q, value, i, kind);
    ++step_;
  }
  // Every vertex but the best halfway towards it, in index order.
  void shrink(int b) {
    const vec xb = simplex_->p(b);
    for (int i = 0; i < n_vertices; ++i) {
      if (i == b) continue;
      const vec q = simplex_->ramify(xb, i, spx_ram_contract);
      accept(i, q, evaluate(q, i, spx_ram_contract), spx_ram_contract, true);
    }
  }

  // Ascending values; a NaN value counts as the largest, so it is the next to be replaced
  // (and the ordering stays a strict weak one).
  void sort_and_take_best() {
    const simplex_base<MT, V>& s = *simplex_;
    const auto before = [&](int x, int y) {
      const V fx = s.f(x), fy = s.f(y);
      return !std::isnan(fx) && (std::isnan(fy) || fx < fy);
    };
    for (int i = 1; i < n_vertices; ++i)
      for (int j = i; j > 0 && before(order_[j], order_[j - 1]); --j)
        std::swap(order_[j], order_[j - 1]);
    best_point_ = s.p(order_[0]);
    best_value_ = s.f(order_[0]);
    best_k_ = s.k(order_[0]);
    valid_ = true;
  }

  kiv::clone_ptr<callback_base<MT, V>> pre_;
  kiv::clone_ptr<callback_base<MT, V>> post_;
  std::unique_ptr<func_base<MT, V>> func_;
  simplex_base<MT, V>* simplex_ = nullptr;
  int order_[n_vertices] = {0, 1, 2, 3};
  int evals_ = -1;
  int step_ = 0;
  bool valid_ = false;
  vec best_point_{};
  V best_value_{};
  int best_k_ = 0;
  bool stop_ = false;
};

}  // namespace num::opt::spx::sub

#endif
