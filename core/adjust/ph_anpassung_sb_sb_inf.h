// The two-bundle solvers for pairs with common points at infinity. Such a point has the same
// direction from both cameras, so the infinite rays fix the rotation (all of it from two, all
// but the angle about the ray from one) and the finite points only the baseline direction. The
// baseline t comes from ph::basis_sb_sb over all common rays, its sign voted by the points of
// non-zero weight; the first bundle then stands at its own position - 10 t.
//   ph_anpassung_sb_sb_ge_2_fin_ge_2_inf: closed-form alignment of the infinite rays, then
//     Newton steps on their direction deviation (ph::anpassung_sb_sb_rot_newton).
//   ph_anpassung_sb_sb_ge_4_fin_eq_1_inf: the one infinite ray made parallel, the angle about
//     it scanned over a full turn (96 samples) and refined by golden-section search.
// Which points are infinite comes from the group's ph::pginfo.
#ifndef MRV_CORE_ADJUST_PH_ANPASSUNG_SB_SB_INF_H
#define MRV_CORE_ADJUST_PH_ANPASSUNG_SB_SB_INF_H

#include "core/adjust/ph_anpassung_sb_sb.h"
#include "core/pginfo/ph_pginfo.h"

namespace ph {

// Turns a copy of `sb` until its ray directions match `ref`'s: Newton steps on the direction
// deviation of the common rays, at most `limit`, `further` more once two successive
// orientations differ by less than 1e-8 as quaternions.
class anpassung_sb_sb_rot_newton {
 public:
  anpassung_sb_sb_rot_newton(const logstream& log, const ph_sbuendel& sb, const ph_sbuendel& ref)
      : log_(log), sb_(sb), ref_(ref) {}

  // ph::expect_2_common with fewer than two weighted common rays, ph::newton_no_convergence
  // for a Hessian that is not positive definite.
  void opt();

  int limit = 30;
  int further = 2;
  mat3 r{};
  int n_iter = 0;

 private:
  logstream log_;
  const ph_sbuendel& sb_;
  const ph_sbuendel& ref_;
};

}  // namespace ph

// What both solvers keep: the log stream, the two bundles, the group's information, the result.
class ph_anpassung_sb_sb_inf_base : public ph_anpassung_sb_sb_base {
 public:
  void init(const ph_sbuendel& first, const ph_sbuendel& second) override {
    first_ = &first;
    second_ = &second;
  }
  ph::igl3 trf() const override { return result_; }

 protected:
  ph_anpassung_sb_sb_inf_base(const ph::pginfo& pgi, const ph::logstream& log)
      : log_(log), pgi_(pgi) {}
  ~ph_anpassung_sb_sb_inf_base() = default;

  ph::logstream log_;
  const ph_sbuendel* first_ = nullptr;
  const ph_sbuendel* second_ = nullptr;
  const ph::pginfo& pgi_;
  ph::igl3 result_ = ph::igl3::identity();
};

class ph_anpassung_sb_sb_ge_2_fin_ge_2_inf : public ph_anpassung_sb_sb_inf_base {
 public:
  ph_anpassung_sb_sb_ge_2_fin_ge_2_inf(const ph::pginfo& pgi, const ph::logstream& log)
      : ph_anpassung_sb_sb_inf_base(pgi, log) {}
  ~ph_anpassung_sb_sb_ge_2_fin_ge_2_inf() = default;

  // True whenever it returns; the errors of the rotation solver leave it.
  bool opt() override;
};

class ph_anpassung_sb_sb_ge_4_fin_eq_1_inf : public ph_anpassung_sb_sb_inf_base {
 public:
  // The coplanarity deviation of `sb` turned by an angle about `axis` against `ref`.
  struct opt_func {
    const ph_sbuendel* sb = nullptr;
    const ph_sbuendel* ref = nullptr;
    ph::vec3 axis{};
    double operator()(double angle) const;
  };

  ph_anpassung_sb_sb_ge_4_fin_eq_1_inf(const ph::pginfo& pgi, const ph::logstream& log)
      : ph_anpassung_sb_sb_inf_base(pgi, log) {}
  ~ph_anpassung_sb_sb_ge_4_fin_eq_1_inf() = default;

  // False, with a line through kiv::report, when the pair has no common infinite ray.
  bool opt() override;

  // The angle about the infinite ray that opt chose.
  double angle() const { return angle_; }

 private:
  double angle_ = 0;
};

#endif
