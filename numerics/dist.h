// dist: finite, ordered sample sets of a space ("distributions") with their size, measure and
// distance, and iterators that visit the samples in a fixed order and report each sample's
// number. The order decides which of several equal values a search meets first.
//  - Directions: the icosahedron with every edge cut into L segments, the grid points of each
//    face pushed radially onto the unit sphere (distribution_s2_polyhedron).
//  - Rotations: the vertices of the 600-cell with its tetrahedral cells subdivided at level L
//    (distribution_s3_polychoron), taken modulo q ~ -q (distribution_quotient), with the
//    antipode, class and neighbour tables of the subdivided samples.
//  - The unit interval, the circle, adapters that map samples, and products of two sets.
//  - Grid analysis: the records of a search over a grid and its strict local minima.
// Samples of edges, faces and cells are barycentric combinations of the element's corners,
// each weight w first deformed to w + d sin(2 pi w) (d = 0 in every user) and the weights
// divided by their sum; the point is normalised with umath::unit. Quaternions are scalar first.
#ifndef MRV_NUMERICS_DIST_H
#define MRV_NUMERICS_DIST_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "numerics/num_types.h"
#include "numerics/plc_polychoron.h"
#include "numerics/plh_polyhedron.h"
#include "numerics/umath.h"
#include "util/kiv_report.h"

namespace dist {

// 4 pi, 2 pi^2 and pi^2: the measures of the unit sphere, the unit 3-sphere and its quotient
// by q ~ -q.
constexpr double kMeasureS2 = 12.566370614359172;
constexpr double kMeasureS3 = 19.739208802178716;
constexpr double kMeasureS3Z2 = 9.869604401089358;

// The deformation of one barycentric weight by the amplitude d.
template <typename S>
struct deformation {
  static S apply(S w, S d) { return w + d * std::sin(2 * M_PI * w); }
};

// ---- Bases --------------------------------------------------------------------------------

template <typename V>
class distribution_base {
 public:
  using value_type = V;
  virtual std::int32_t size() const = 0;
  virtual double measure() const = 0;
  virtual double metric(const V& a, const V& b) const = 0;
  virtual double density() const { return static_cast<double>(size()) / measure(); }

 protected:
  ~distribution_base() = default;
};

class const_iterator_distribution_base {
 public:
  virtual std::int32_t index() const = 0;

 protected:
  ~const_iterator_distribution_base() = default;
};

namespace detail {
// The deformed weights divided by their sum.
template <typename DEF, int N>
void deform(double (&w)[N], double d) {
  double s = 0;
  for (double& x : w) {
    x = DEF::apply(x, d);
    s += x;
  }
  for (double& x : w) x /= s;
}

// Advances the sub-indices of the inner points of an element of dimension dim (1 edge, 2 face,
// 3 cell) cut into L segments: i = 0 .. L - 1 - dim, k = 0 .. i, l = 0 .. k, l innermost. False,
// with the indices back at 0, once the element's points are exhausted.
inline bool next_inner_point(int dim, int L, std::int32_t& i, std::int32_t& k, std::int32_t& l) {
  if (dim >= 3) {
    if (++l < k + 1) return true;
    l = 0;
  }
  if (dim >= 2) {
    if (++k < i + 1) return true;
    k = 0;
  }
  if (++i < L - dim) return true;
  i = 0;
  return false;
}

// The next element kind after `kind` that has inner points at level L (or the end, past the
// last dimension): a tetrahedron cut in 3 has none.
inline std::int32_t next_kind(std::int32_t kind, int L, int last_dim) {
  do ++kind;
  while (kind <= last_dim && L - kind <= 0);
  return kind;
}
}  // namespace detail

// ---- Directions on the sphere -------------------------------------------------------------

template <typename TYPES = num::types_umath<double>>
class distribution_s2_base : public distribution_base<typename TYPES::vec3> {
 public:
  using vec3 = typename TYPES::vec3;
  double measure() const override { return kMeasureS2; }
  // The angle between two unit vectors; the dot product is not clamped (NaN beyond 1).
  double metric(const vec3& a, const vec3& b) const override { return std::acos(a * b); }
};

class vertex_iterator_subdiv_polyhedron_base : public const_iterator_distribution_base {
 public:
  std::int32_t index() const override { return running_index; }

  std::int32_t kind = 0;  // 0 vertex, 1 edge point, 2 face point, 3 past the end
  std::int32_t element = 0;
  std::int32_t sub_i = 0;
  std::int32_t sub_k = 0;
  std::int32_t running_index = 0;

  // The running index is not compared.
  bool operator==(const vertex_iterator_subdiv_polyhedron_base& o) const {
    return kind == o.kind && element == o.element && sub_i == o.sub_i && sub_k == o.sub_k;
  }

 protected:
  ~vertex_iterator_subdiv_polyhedron_base() = default;
};

// The vertices of P, then the L - 1 inner points of every edge, then the (L - 1)(L - 2) / 2
// inner points of every face, each in P's element order.
template <typename P, int L, typename DEF = deformation<double>>
class vertex_iterator_subdiv_trilateral_polyhedron : public vertex_iterator_subdiv_polyhedron_base {
 public:
  using vec3 = typename P::vec3;

  vertex_iterator_subdiv_trilateral_polyhedron() = default;
  explicit vertex_iterator_subdiv_trilateral_polyhedron(const P* p, double amplitude = 0.0)
      : polyhedron(p), edge_amplitude(amplitude), face_amplitude(amplitude) {}

  vertex_iterator_subdiv_trilateral_polyhedron& operator++() {
    static constexpr int count[3] = {P::num_vertices, P::num_edges, P::num_faces};
    ++running_index;
    if (kind == 3) {
      kiv::report(LOG_WARNING,
                  "vertex_iterator_subdiv_trilateral_polyhedron::operator++: terminated");
      return *this;
    }
    if (kind < 0 || kind > 2) return *this;  // not a state the iterator reaches
    std::int32_t none = 0;
    if (kind > 0 && detail::next_inner_point(kind, L, sub_i, sub_k, none)) return *this;
    if (++element < count[kind]) return *this;
    element = 0;
    kind = detail::next_kind(kind, L, 2);
    return *this;
  }

  // The current sample, a unit vector; past the end the zero vector, with a message.
  vec3 operator*() const {
    const auto& v = [this](int n) -> const vec3& { return polyhedron->get_vertex(n); };
    switch (kind) {
      case 0:
        return umath::unit(v(element));
      case 1: {
        const plh::edge& e = polyhedron->get_edge(element);
        const double t = double(sub_i + 1) / L;
        double w[2] = {1 - t, t};
        detail::deform<DEF>(w, edge_amplitude);
        return umath::unit(v(e.v[0]) * w[0] + v(e.v[1]) * w[1]);
      }
      case 2: {
        const plh::face& f = polyhedron->get_face(element);
        const double a = double(sub_i + 2) / L, b = double(sub_k + 1) / (sub_i + 2);
        double w[3] = {1 - a, a * (1 - b), a * b};
        detail::deform<DEF>(w, face_amplitude);
        return umath::unit(v(f.vertex[0]) * w[0] + v(f.vertex[1]) * w[1] + v(f.vertex[2]) * w[2]);
      }
      default:
        std::cout << "vertex_iterator_subdiv_trilateral_polyhedron::unreachable" << std::endl;
        return vec3{};
    }
  }

  const P* polyhedron = nullptr;  // not owned
  double edge_amplitude = 0.0;
  double face_amplitude = 0.0;
};

template <typename P, int L>
class distribution_s2_trilateral_polyhedron
    : public distribution_s2_base<num::types_umath<double>> {
 public:
  std::int32_t size() const override {
    return P::num_vertices + P::num_edges * (L - 1) + P::num_faces * (L - 1) * (L - 2) / 2;
  }
};

template <typename P, int L>
class distribution_s2_polyhedron final : public distribution_s2_trilateral_polyhedron<P, L> {
 public:
  using const_iterator = vertex_iterator_subdiv_trilateral_polyhedron<P, L>;

  const_iterator begin() const { return const_iterator(&polyhedron, amplitude); }
  const_iterator end() const {
    const_iterator e;
    e.kind = 3;
    return e;
  }

  P polyhedron;
  double amplitude = 0.0;
};

// ---- Rotations: the subdivided 600-cell ---------------------------------------------------

template <typename TYPES = num::types_umath<double>>
class distribution_s3_base : public distribution_base<typename TYPES::vec4> {
 public:
  using vec4 = typename TYPES::vec4;
  double measure() const override { return kMeasureS3; }
  // acos of the four-component dot product, not clamped.
  double metric(const vec4& a, const vec4& b) const override { return std::acos(a * b); }
};

class vertex_iterator_subdiv_polychoron_base : public const_iterator_distribution_base {
 public:
  std::int32_t index() const override { return running_index; }

  std::int32_t kind = 0;  // 0 vertex, 1 edge, 2 face, 3 cell point, 4 past the end
  std::int32_t element = 0;
  std::int32_t sub_i = 0;
  std::int32_t sub_k = 0;
  std::int32_t sub_l = 0;
  std::int32_t running_index = 0;

  // The running index is not compared.
  bool operator==(const vertex_iterator_subdiv_polychoron_base& o) const {
    return kind == o.kind && element == o.element && sub_i == o.sub_i && sub_k == o.sub_k &&
           sub_l == o.sub_l;
  }

 protected:
  ~vertex_iterator_subdiv_polychoron_base() = default;
};

// Number of samples of the 600-cell subdivided at level L.
constexpr std::int32_t polychoron_samples(int L) {
  return 120 + 720 * (L - 1) + 1200 * (L - 1) * (L - 2) / 2 + 600 * (L - 1) * (L - 2) * (L - 3) / 6;
}

// Vertices 0..119; then per edge i = 0..L-2; per face i = 0..L-3, j = 0..i; per cell
// i = 0..L-4, j = 0..i, k = 0..j (innermost last), each in element order.
template <typename PC, int L, typename DEF = deformation<double>>
class vertex_iterator_subdiv_tetrahedric_polychoron
    : public vertex_iterator_subdiv_polychoron_base {
 public:
  using vec4 = typename PC::vec4;

  vertex_iterator_subdiv_tetrahedric_polychoron() = default;
  explicit vertex_iterator_subdiv_tetrahedric_polychoron(const PC* p, double amplitude = 0.0)
      : polychoron(p),
        edge_amplitude(amplitude),
        face_amplitude(amplitude),
        cell_amplitude(amplitude) {}

  vertex_iterator_subdiv_tetrahedric_polychoron& operator++() {
    static constexpr int count[4] = {120, 720, 1200, 600};
    ++running_index;
    if (kind == 4) {
      kiv::report(LOG_WARNING,
                  "vertex_iterator_subdiv_tetrahedric_polychoron::operator++: terminated");
      return *this;
    }
    if (kind < 0 || kind > 3) return *this;  // not a state the iterator reaches
    if (kind > 0 && detail::next_inner_point(kind, L, sub_i, sub_k, sub_l)) return *this;
    if (++element < count[kind]) return *this;
    element = 0;
    kind = detail::next_kind(kind, L, 3);
    return *this;
  }

  // The current sample, a unit 4-vector; past the end the zero vector, with a message.
  vec4 operator*() const {
    const auto v = [this](int n) { return umath::unit(polychoron->get_vertex(n)); };
    switch (kind) {
      case 0:
        return v(element);
      case 1: {
        const std::int32_t* c = polychoron->get_edge(element).vertices;
        double w[2] = {double(L - 1 - sub_i) / L, double(sub_i + 1) / L};
        detail::deform<DEF>(w, edge_amplitude);
        return umath::unit(v(c[0]) * w[0] + v(c[1]) * w[1]);
      }
      case 2: {
        const std::int32_t* c = polychoron->get_face(element).vertices;
        const double s = double(sub_i + 2) / L, t = double(sub_k + 1) / (sub_i + 2);
        double w[3] = {1 - s, s * (1 - t), s * t};
        detail::deform<DEF>(w, face_amplitude);
        return umath::unit(v(c[0]) * w[0] + v(c[1]) * w[1] + v(c[2]) * w[2]);
      }
      case 3: {
        const std::int32_t* c = polychoron->get_cell(element).vertices;
        const double s = double(sub_i + 3) / L, t = double(sub_k + 2) / (sub_i + 3),
                     u = double(sub_l + 1) / (sub_k + 2);
        double w[4] = {1 - s, s * (1 - t), s * t * (1 - u), s * t * u};
        detail::deform<DEF>(w, cell_amplitude);
        return umath::unit(v(c[0]) * w[0] + v(c[1]) * w[1] + v(c[2]) * w[2] + v(c[3]) * w[3]);
      }
      default:
        std::cout << "vertex_iterator_subdiv_trilateral_polyhedron::unreachable" << std::endl;
        return vec4{};
    }
  }

  const PC* polychoron = nullptr;  // not owned
  double edge_amplitude = 0.0;
  double face_amplitude = 0.0;
  double cell_amplitude = 0.0;
};

template <typename PC, int L>
class distribution_s3_tetrahedric_polychoron
    : public distribution_s3_base<num::types_umath<double>> {
 public:
  using const_iterator = vertex_iterator_subdiv_tetrahedric_polychoron<PC, L>;
  static constexpr int level = L;

  std::int32_t size() const override { return polychoron_samples(L); }

  const_iterator begin() const { return const_iterator(&polychoron, deformation_strength); }
  const_iterator end() const {
    const_iterator e;
    e.kind = 4;
    return e;
  }

  PC polychoron;
  double deformation_strength = 0.0;
};

template <typename PC, int L>
class distribution_s3_polychoron final : public distribution_s3_tetrahedric_polychoron<PC, L> {};

// ---- Tables of the subdivided samples -----------------------------------------------------

namespace detail {
// The samples of the level-L 600-cell without deformation, and for each its antipode, the
// class of the pair {v, -v} (numbered in the order of the lower sample) and the lower samples
// in class order; the 13 nearest samples (v itself first by distance, listed ascending).
struct s3_tables {
  std::vector<std::array<std::int32_t, 2>> relations;
  std::vector<std::int32_t> representative;
  std::vector<std::array<std::int32_t, 13>> neighbours;
};
const std::vector<umath::vek4d>& s3_samples(int level);
const s3_tables& s3_relations(int level);
const s3_tables& s3_neighbours(int level);
}  // namespace detail

// The relation q ~ -q on the subdivided 600-cell of level L (3, 4, 5). Built once on first
// use (thread-safe) from the samples.
template <int L>
struct equirel_s3_div_z2 {
  // Per sample: its antipode and its class number.
  static const std::vector<std::array<std::int32_t, 2>>& _relations() {
    return detail::s3_relations(L).relations;
  }
  // Per class: its lower sample number.
  static const std::vector<std::int32_t>& _representative() {
    return detail::s3_relations(L).representative;
  }
};

template <int L>
struct neighbourhood {
  // Per sample: itself and its 12 nearest samples on the 3-sphere, ascending.
  static const std::vector<std::array<std::int32_t, 13>>& _neighbours() {
    return detail::s3_neighbours(L).neighbours;
  }
};

// ---- The quotient by q ~ -q ---------------------------------------------------------------

// Visits the lower sample of every pair {v, -v} in ascending order; class c is visited c-th.
template <typename D, typename R>
class const_iterator_distribution_quotient : public const_iterator_distribution_base {
 public:
  using inner_iterator = typename D::const_iterator;
  using vec4 = typename D::value_type;

  explicit const_iterator_distribution_quotient(inner_iterator it, inner_iterator end)
      : inner(it), inner_end(end) {
    skip();
  }
  std::int32_t index() const override { return R::_relations()[inner.index()][1]; }
  vec4 operator*() const { return *inner; }
  const_iterator_distribution_quotient& operator++() {
    ++inner;
    skip();
    return *this;
  }
  bool operator==(const const_iterator_distribution_quotient& o) const { return inner == o.inner; }

  inner_iterator inner;
  inner_iterator inner_end;

 private:
  void skip() {
    const auto& rel = R::_relations();
    while (!(inner == inner_end) && inner.index() > rel[inner.index()][0]) ++inner;
  }
};

template <typename D, typename R>
class distribution_quotient final : public distribution_base<typename D::value_type> {
 public:
  using V = typename D::value_type;
  using const_iterator = const_iterator_distribution_quotient<D, R>;

  std::int32_t size() const override { return base.size() / 2; }
  double measure() const override { return kMeasureS3Z2; }
  double metric(const V&, const V&) const override {
    kiv::report(LOG_WARNING, "distribution_quotient::metric: not implemented");
    return 0;
  }
  const_iterator begin() const { return const_iterator(base.begin(), base.end()); }
  const_iterator end() const { return const_iterator(base.end(), base.end()); }

  D base;
};

// ---- Adapters -----------------------------------------------------------------------------

// (a, b, c, d) as the quaternion with scalar a and vector (b, c, d).
struct adapter_cast_func {
  umath::quaternion<double> operator()(const umath::vek4d& x) const {
    return umath::to_quaternion(x);
  }
};

// The representative with a scalar part not below 0, components below epsilon in magnitude
// set to exactly 0.
struct adapter_pos_hem_trunc_func {
  double epsilon = 1e-15;
  umath::quaternion<double> operator()(umath::quaternion<double> q) const {
    if (q.w < 0) q = -q;
    if (std::fabs(q.w) < epsilon) q.w = 0;
    for (int i = 0; i < 3; ++i)
      if (std::fabs(q.v[i]) < epsilon) q.v[i] = 0;
    return q;
  }
};

// A circle point (x, y) at angle theta as the rotation by theta about `axis` (unit).
struct adapter_s1_in_so3_func {
  umath::vek3d axis{0, 0, 1};
  umath::quaternion<double> operator()(const umath::vek2d& p) const {
    const double t = std::atan2(p[1], p[0]);
    return {std::cos(t / 2), axis * std::sin(t / 2)};
  }
};

// The samples of D mapped through F, in D's order.
template <typename D, typename F>
class distribution_adapter final : public distribution_base<decltype(std::declval<F>()(
                                       std::declval<typename D::value_type>()))> {
 public:
  using V = decltype(std::declval<F>()(std::declval<typename D::value_type>()));

  class const_iterator : public const_iterator_distribution_base {
   public:
    const_iterator(typename D::const_iterator it, const F* f) : inner(it), func(f) {}
    std::int32_t index() const override { return inner.index(); }
    V operator*() const { return (*func)(*inner); }
    const_iterator& operator++() {
      ++inner;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return inner == o.inner; }

    typename D::const_iterator inner;
    const F* func;
  };

  std::int32_t size() const override { return base.size(); }
  double measure() const override { return base.measure(); }
  double metric(const V&, const V&) const override { return 0; }
  double density() const override { return static_cast<double>(size()) / measure(); }
  const_iterator begin() const { return const_iterator(base.begin(), &func); }
  const_iterator end() const { return const_iterator(base.end(), &func); }

  D base;
  F func;
};

// ---- Interval and circle ------------------------------------------------------------------

// The N + 1 samples A + (B - A) k / N, k = 0 .. N.
template <int N, int A = 0, int B = 1>
class distribution_interval : public distribution_base<double> {
 public:
  class const_iterator : public const_iterator_distribution_base {
   public:
    explicit const_iterator(std::int32_t k0 = 0) : k(k0) {}
    std::int32_t index() const override { return k; }
    double operator*() const { return A + (B - A) * static_cast<double>(k) / N; }
    const_iterator& operator++() {
      ++k;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return k == o.k; }
    std::int32_t k;
  };

  std::int32_t size() const override { return N + 1; }
  double measure() const override { return B - A; }
  double metric(const double& x, const double& y) const override { return std::fabs(x - y); }
  // The spacing of the samples.
  double density() const override { return static_cast<double>(B - A) / N; }
  const_iterator begin() const { return const_iterator(0); }
  const_iterator end() const { return const_iterator(N + 1); }
};

template <int N>
class distribution_unit_interval final : public distribution_interval<N, 0, 1> {};

// (cos 2 pi k / M, sin 2 pi k / M), k = 0 .. M - 1.
template <int M>
class vertex_iterator_s1 : public const_iterator_distribution_base {
 public:
  explicit vertex_iterator_s1(std::int32_t k0 = 0) : k(k0) {}
  std::int32_t index() const override { return k; }
  umath::vek2d operator*() const {
    const double a = 2 * M_PI * k / M;
    return {std::cos(a), std::sin(a)};
  }
  vertex_iterator_s1& operator++() {
    ++k;
    return *this;
  }
  bool operator==(const vertex_iterator_s1& o) const { return k == o.k; }
  std::int32_t k;
};

template <int M>
class distribution_s1 final : public distribution_base<umath::vek2d> {
 public:
  using const_iterator = vertex_iterator_s1<M>;
  std::int32_t size() const override { return M; }
  double measure() const override { return 2 * M_PI; }
  double metric(const umath::vek2d& a, const umath::vek2d& b) const override {
    return std::acos(a * b);
  }
  const_iterator begin() const { return const_iterator(0); }
  const_iterator end() const { return const_iterator(M); }
};

// ---- Products -----------------------------------------------------------------------------

template <typename A, typename B>
struct product {
  A first{};
  B second{};
};

// Advances A first: after A's last sample A starts again and B advances once; ends when B
// ends, with A at its first sample.
template <typename DA, typename DB>
class const_iterator_distribution_product : public const_iterator_distribution_base {
 public:
  using VA = typename DA::value_type;
  using VB = typename DB::value_type;

  const_iterator_distribution_product(const DA* da, typename DA::const_iterator ia,
                                      typename DB::const_iterator ib)
      : a(ia), b(ib), dist_a(da) {}
  std::int32_t index() const override { return b.index() * dist_a->size() + a.index(); }
  product<VA, VB> operator*() const { return {*a, *b}; }
  const_iterator_distribution_product& operator++() {
    ++a;
    if (a == dist_a->end()) {
      a = dist_a->begin();
      ++b;
    }
    return *this;
  }
  bool operator==(const const_iterator_distribution_product& o) const {
    return a == o.a && b == o.b;
  }

  typename DA::const_iterator a;
  typename DB::const_iterator b;
  const DA* dist_a;
};

template <typename DA, typename DB>
class distribution_product final
    : public distribution_base<product<typename DA::value_type, typename DB::value_type>> {
 public:
  using V = product<typename DA::value_type, typename DB::value_type>;
  using const_iterator = const_iterator_distribution_product<DA, DB>;

  std::int32_t size() const override { return a.size() * b.size(); }
  double measure() const override { return a.measure() * b.measure(); }
  double metric(const V&, const V&) const override { return 0; }
  double density() const override { return static_cast<double>(size()) / measure(); }
  const_iterator begin() const { return const_iterator(&a, a.begin(), b.begin()); }
  const_iterator end() const { return const_iterator(&a, a.begin(), b.end()); }

  DA a;
  DB b;
};

// ---- Grid analysis ------------------------------------------------------------------------

// One grid record: the sample's value, the function value f and the caller's data.
template <typename V, typename U>
struct ga_entry_type {
  V value{};
  double f = 0;
  U user{};
};

// The records of one grid search in grid order and the indices of its strict local minima.
// The caller presets `num_entries_expected` for product grids and fills the records; the
// find_minima_* members fill `minima`, sorted by f ascending (equal values in grid order).
template <typename V, typename U>
struct grid_analysis {
  using entry_type = ga_entry_type<V, U>;

  std::int32_t num_entries_expected = 0;
  std::vector<entry_type> entries;
  std::vector<std::int32_t> minima;

  // The grid of n_scales scales (fastest) times the rotation classes of the level-L 600-cell:
  // a minimum is below every record of a neighbouring class at scale s - 1, s, s + 1.
  template <int L>
  void find_minima_s3(std::int32_t n_scales, std::int32_t expected) {
    const auto& rel = equirel_s3_div_z2<L>::_relations();
    const auto& rep = equirel_s3_div_z2<L>::_representative();
    const auto& nb = neighbourhood<L>::_neighbours();
    find_minima(expected, [&](std::int32_t j, auto&& visit) {
      const std::int32_t r = j / n_scales, s = j % n_scales;
      for (const std::int32_t m : nb[rep[r]]) {
        const std::int32_t c = rel[m][1];
        for (std::int32_t t = std::max(s - 1, 0); t <= std::min(s + 1, n_scales - 1); ++t)
          visit(c * n_scales + t);
      }
    });
  }

  // The circle of M angles: the neighbours are k - 1 and k + 1 modulo M.
  void find_minima_s1(std::int32_t M) {
    find_minima(M, [M](std::int32_t k, auto&& visit) {
      visit((k + M - 1) % M);
      visit((k + 1) % M);
    });
  }

 private:
  // A record is a minimum when its f is strictly below the f of every neighbour other than
  // itself; ties and NaN make none. Neighbours beyond the records (after a count mismatch)
  // are left out.
  template <typename N>
  void find_minima(std::int32_t expected, const N& neighbours) {
    minima.clear();
    const std::int32_t n = static_cast<std::int32_t>(entries.size());
    for (std::int32_t j = 0; j < n; ++j) {
      const double f = entries[j].f;
      bool is_min = true;
      neighbours(j, [&](std::int32_t m) {
        if (m != j && m < n && !(f < entries[m].f)) is_min = false;
      });
      if (is_min && !std::isnan(f)) minima.push_back(j);
    }
    if (n != expected)
      kiv::report(LOG_WARNING, "grid_analysis: inconsistency detected: " + std::to_string(n) +
                                   " entries, but neighbourhood demands " +
                                   std::to_string(expected) + ".");
    std::stable_sort(minima.begin(), minima.end(), [this](std::int32_t a, std::int32_t b) {
      return entries[a].f < entries[b].f;
    });
  }
};

}  // namespace dist

#endif
