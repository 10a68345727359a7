// Deterministic coverings of the unit sphere and of the rotation group, used as start values
// of searches. The sphere covering subdivides the icosahedron: every edge and face is filled
// with a regular grid of level n (each edge cut into n segments), the grid points are pushed
// along their offset from the edge midpoint or face centroid for evenness and projected onto
// the sphere. The rotation covering is built in shells like an onion: for each of m rotation
// angles it takes a sphere covering of matching density as the set of rotation axes.
// Templates over a type bundle with `scalar`, the 3-vector `vektor` and the 3x3 `matrix`
// (ph_u_types). Each covering object belongs to one thread; thread_rotation_covering gives the
// calling thread its own.
#ifndef MRV_NUMERICS_UEBERSAEHUNG_H
#define MRV_NUMERICS_UEBERSAEHUNG_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "numerics/num_icosahedron_data.h"
#include "numerics/umath.h"
#include "numerics/umath_rot.h"
#include "util/kiv_report.h"
#include "util/kiv_static_array.h"

struct ph_u_types {
  using scalar = double;
  using vektor = umath::vek3d;
  using matrix = umath::mat3d;
};

// ---- Solids -------------------------------------------------------------------------------

using plato_kante = kiv::static_array<std::int32_t, 2>;
// Room for the pentagons of other solids: unused corners are -1.
using plato_flaeche = kiv::static_array<std::int32_t, 5>;

template <typename TYPES>
class plato_koerper {
 public:
  using vektor = typename TYPES::vektor;
  virtual ~plato_koerper() = default;
  virtual int anzahl_ecken() const = 0;
  virtual int anzahl_ecken_pro_flaeche() const = 0;
  virtual int anzahl_flaechen() const = 0;
  virtual int anzahl_flaechen_pro_ecke() const = 0;
  virtual int anzahl_kanten() const = 0;
  virtual const vektor& ecke(int i) const = 0;
  virtual const plato_kante& kante(int i) const = 0;
  virtual const plato_flaeche& flaeche(int i) const = 0;
  virtual const char* bezeichnung() const = 0;
};

template <typename TYPES>
class plato_ikosaeder : public plato_koerper<TYPES> {
 public:
  using vektor = typename TYPES::vektor;

  plato_ikosaeder() {
    namespace d = num::icosahedron_data;
    for (auto& k : kanten_) k = {{-1, -1}};
    for (auto& f : flaechen_) f = {{-1, -1, -1, -1, -1}};
    for (int i = 0; i < 12; ++i) ecken_[i] = d::vertex(i);
    for (int i = 0; i < 30; ++i) kanten_[i] = {{d::edges[i][0], d::edges[i][1]}};
    for (int i = 0; i < 20; ++i)
      flaechen_[i] = {{d::faces[i][0], d::faces[i][1], d::faces[i][2], -1, -1}};
  }

  int anzahl_ecken() const override { return 12; }
  int anzahl_ecken_pro_flaeche() const override { return 3; }
  int anzahl_flaechen() const override { return 20; }
  int anzahl_flaechen_pro_ecke() const override { return 5; }
  int anzahl_kanten() const override { return 30; }
  const vektor& ecke(int i) const override { return ecken_[i]; }
  const plato_kante& kante(int i) const override { return kanten_[i]; }
  const plato_flaeche& flaeche(int i) const override { return flaechen_[i]; }
  const char* bezeichnung() const override { return "ikosaeder"; }

 private:
  vektor ecken_[12] = {};
  plato_kante kanten_[30];
  plato_flaeche flaechen_[20];
};

// ---- Coverings ----------------------------------------------------------------------------

// 4 pi, the area of the unit sphere.
constexpr double kUebersaehungVierPi = 12.566370614359172;

template <typename P, typename S>
class uebersaehung_basis {
 public:
  virtual ~uebersaehung_basis() = default;
  virtual int size() const = 0;
  virtual const P& punkt(int i) const = 0;
  virtual S volumen() const = 0;
  virtual S dichte() const { return size() / volumen(); }
  virtual S metrik(const P& a, const P& b) const = 0;
};

template <typename TYPES>
class uebersaehung_s2 : public uebersaehung_basis<typename TYPES::vektor, typename TYPES::scalar> {
 public:
  using vektor = typename TYPES::vektor;
  using scalar = typename TYPES::scalar;

  int size() const override { return static_cast<int>(punkte.size()); }
  const vektor& punkt(int i) const override { return punkte[i]; }
  scalar volumen() const override { return kUebersaehungVierPi * radius * radius; }
  // The angle between two unit vectors; the dot product is not clamped, so rounding beyond 1
  // gives NaN.
  scalar metrik(const vektor& a, const vektor& b) const override { return std::acos(a * b); }

  std::vector<vektor> punkte;
  scalar radius = 1.0;
};

template <typename TYPES>
class uebersaehung_s2_ikosaeder : public uebersaehung_s2<TYPES> {
 public:
  using vektor = typename TYPES::vektor;
  using scalar = typename TYPES::scalar;
  using uebersaehung_s2<TYPES>::dichte;

  // Number of points of level n: 10 n^2 + 2.
  static std::int32_t anzahl(std::int32_t n) {
    return (n - 1) * 30 + ((n - 2) * (n - 1) / 2) * 20 + 12;
  }

  // Rebuilds the points for level n: the 12 vertices, then n - 1 points per edge in edge order,
  // then (n - 1)(n - 2) / 2 points per face in face order. A level below 1 leaves no points
  // (the vertices alone need level 1).
  void init(int n) {
    level = n;
    this->punkte.clear();
    if (n < 1) return;
    this->punkte.assign(anzahl(n), vektor{});
    for (int i = 0; i < 12; ++i) this->punkte[i] = ikosaeder.ecke(i);
    int p = 12;
    for (int e = 0; e < 30; ++e) {
      const vektor& a = ikosaeder.ecke(ikosaeder.kante(e)[0]);
      const vektor& b = ikosaeder.ecke(ikosaeder.kante(e)[1]);
      const vektor m = (a + b) / scalar(2);
      const scalar h = umath::norm2(a - m);
      for (int k = 1; k < n; ++k) {
        const scalar t = scalar(k) / n;
        this->punkte[p++] = korrigiert(a + (b - a) * t, m, h);
      }
    }
    if (n <= 2) return;
    for (int f = 0; f < 20; ++f) {
      const plato_flaeche& fl = ikosaeder.flaeche(f);
      const vektor &v0 = ikosaeder.ecke(fl[0]), &v1 = ikosaeder.ecke(fl[1]),
                   &v2 = ikosaeder.ecke(fl[2]);
      const vektor s = (v0 + v1 + v2) / scalar(3);
      const scalar h = umath::norm2(v0 - s);
      for (int i = 1; i <= n - 2; ++i)
        for (int j = 1; j <= n - 1 - i; ++j) {
          const vektor q = v0 + (v1 - v0) * (scalar(i) / n) + (v2 - v0) * (scalar(j) / n);
          this->punkte[p++] = korrigiert(q, s, h);
        }
    }
  }

  // Points per area of level n on a sphere of radius r.
  scalar dichte(int n, scalar r) const { return anzahl(n) / (kUebersaehungVierPi * r * r); }

  // The smallest level of 1 to 999 whose density on radius r reaches d; 0, with a message,
  // when none does (a NaN d included).
  int n_min_dichte(scalar r, scalar d) const {
    for (int n = 1; n <= 999; ++n)
      if (dichte(n, r) >= d) return n;
    kiv::report(LOG_WARNING,
                "uebersaehung_s2_ikosaeder<types>::n_min_dichte: Dichte konnte nicht erreicht "
                "werden.");
    return 0;
  }

  std::int32_t level = 1;
  scalar korrektur = 0.0155;
  plato_ikosaeder<TYPES> ikosaeder;

 private:
  // q pushed along its offset D = (q - c) / h from the centre c by -korrektur sin(2 pi
  // (|D| - 1/2)): unchanged at relative distance 0, 1/2 and 1, away from the centre at 1/4 and
  // towards it at 3/4, which evens out the grid after projection; then onto the sphere.
  vektor korrigiert(const vektor& q, const vektor& c, scalar h) const {
    const vektor d = (q - c) / h;
    vektor d2{};
    if (d[0] != 0 || d[1] != 0 || d[2] != 0)
      d2 = d - umath::unit(d) * (korrektur * std::sin((umath::norm2(d) - 0.5) * 2 * M_PI));
    return umath::unit(c + d2 * h);
  }
};

template <typename TYPES>
class uebersaehung_so3_m
    : public uebersaehung_basis<typename TYPES::matrix, typename TYPES::scalar> {
 public:
  using matrix = typename TYPES::matrix;
  using scalar = typename TYPES::scalar;

  int size() const override { return static_cast<int>(rotationen.size()); }
  const matrix& punkt(int i) const override { return rotationen[i]; }
  scalar volumen() const override { return kUebersaehungVierPi; }
  // acos of the dot product of the two unit quaternions, not clamped.
  scalar metrik(const matrix& a, const matrix& b) const override {
    return std::acos(umath::to_vektor(umath::h_hom_so3(a)) * umath::to_vektor(umath::h_hom_so3(b)));
  }

  std::vector<matrix> rotationen;
};

template <typename TYPES>
class uebersaehung_so3_m_zwiebel : public uebersaehung_so3_m<TYPES> {
 public:
  using matrix = typename TYPES::matrix;
  using vektor = typename TYPES::vektor;
  using scalar = typename TYPES::scalar;

  // Appends the rotations of level n: the identity, then for each shell k = 1 .. m the
  // rotations by k pi / m about the points of a sphere covering whose density on the shell's
  // radius sin(theta / 2) matches that of level n on the unit sphere. m makes the shell spacing
  // the side of the equilateral triangle of area 1 / d (sqrt(3) / 4 = 0.4330127018922193).
  void init(int n) {
    uebersaehung_s2_ikosaeder<TYPES> s;
    level = n;
    s.init(n);
    const scalar d = s.dichte(n, 1.0);
    const int m =
        static_cast<int>(std::floor(M_PI / std::sqrt((1 / d) / 0.4330127018922193) + 0.5));
    const scalar delta = M_PI / m;
    this->rotationen.push_back(matrix::identity());
    if (m < 1) return;
    for (int k = 1; k <= m; ++k) {
      const scalar theta = k * delta;
      s.init(s.n_min_dichte(std::sin(theta / 2), d));
      for (const vektor& x : s.punkte) {
        const vektor w = umath::unit(x) * theta;
        if (w * w == 0) {
          this->rotationen.push_back(matrix::identity());
          continue;
        }
        const scalar l = umath::norm2(w);
        const vektor u = umath::unit(w);
        const matrix uu = umath::tensq(u);
        const matrix ux{0, -u[2], u[1], u[2], 0, -u[0], -u[1], u[0], 0};
        this->rotationen.push_back((matrix::identity() - uu) * std::cos(l) + ux * std::sin(l) + uu);
      }
    }
  }

  std::int32_t level = 1;
};

// The calling thread's rotation covering: empty (level 1) at the thread's first call, destroyed
// with the thread. Its user builds it with init(4) when its size() is 0.
uebersaehung_so3_m_zwiebel<ph_u_types>& thread_rotation_covering();

#endif
