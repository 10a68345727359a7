// Camera position constraints: the position path of one camera under the trial scene
// similarity, the interface every position constraint implements with the checks of its
// motions, and the identity constraint of a camera whose position is free.
//
// Motions of a whole path: scale s about c, p -> c + s (p - c), at s = 1; rotation by the
// rotation vector w about c, p -> c + R(w) (p - c), at w = 0; translation p -> p + x, at x = 0.
// A frame counts when it is enabled and its weight is not 0 (a NaN weight counts). Motions a
// constraint does not leave free are warned about through kiv::report and applied
// all the same.
#ifndef MRV_CONSTRAINTS_POS_PNTC2_POS_H
#define MRV_CONSTRAINTS_POS_PNTC2_POS_H

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <vector>

#include "core/constraints/pntc2_error.h"
#include "core/constraints/pntc2_symm.h"
#include "numerics/umath.h"
#include "numerics/tb.h"
#include "numerics/umath_direct_product.h"

namespace pntc2 {

using trf3 = umath::igl<double, 3>;

struct pos_path_entry {
  vec3 pos_orig;
  vec3 pos_trf;  // trf_path(pos_orig): what the constraints measure
  double weight = 1.0;
  bool enabled = false;
  double dev_sq = std::numeric_limits<double>::infinity();

  // pos_trf; error::undefined_object when the frame is not enabled.
  const vec3& pos() const {
    if (!enabled) throw error::undefined_object();
    return pos_trf;
  }
};

// A value that is new for every path object and every copy of one: the caches of the
// constraints key on it beside change_count, since two paths may carry equal counters.
struct path_identity {
  std::uint64_t value = next();
  path_identity() = default;
  path_identity(const path_identity&) : value(next()) {}
  path_identity& operator=(const path_identity&) {
    value = next();
    return *this;
  }
  static std::uint64_t next();
};

// The positions of one camera under the trial similarity trf_path. change_count counts every
// write of a weight or an enabled flag.
struct pos_path {
  trf3 trf_path = trf3::identity();
  std::vector<pos_path_entry> entries;
  bool up_to_date = false;
  int change_count = 0;
  path_identity identity;
  vec3 center_orig;
  vec3 center_;
  double sum_of_weights_ = 0;

  // The stored values; each call while not up to date writes its warning line first.
  const vec3& center() const;
  double sum_of_weights() const;
  // pos_trf of every enabled entry and center from trf_path; an exact copy for the identity.
  void apply_trf();
  // center_orig, center and sum_of_weights from the enabled entries; up_to_date true.
  void update_statistics();
  // Weight sum, weighted centroid and weighted covariance of pos_trf over the usable frames,
  // in frame order; NaN centroid and scatter when the weight sum is 0.
  void get_statistics(mat3& scatter, vec3& centroid, double& weight_sum) const;
  // Whether the entry is enabled and its weight is not exactly 0.
  static bool usable(const pos_path_entry& e) { return e.enabled && e.weight != 0; }
  // Whether some frame is usable.
  bool has_usable_frame() const;
};

class pos_constraint_base;

// One reweighting pass of the robust path fits: the squared distance dist(p, i) of every
// enabled frame is stored in it; when the profile weights relative to their weighted mean (1
// below 3 times, 0 from 5 times) sum to more than 0.75 of all frames, they replace the weights.
void reweigh_frames(pos_path& p, const pos_constraint_base& c);

// The manifold scale step shared by the geometric constraints: 0 for a zero slope, false for a
// curvature <= 0, else -g / h.
bool newton_scale_step(double h, double g, double& step);
// -H^-1 g over the eigen-directions of H; false, step untouched, when H is not positive
// definite.
bool newton_rank_3_step(const mat3& h, const vec3& g, vec3& step);
// The same over the eigen-directions of the two largest eigenvalues of H.
bool newton_rank_2_step(const mat3& h, const vec3& g, vec3& step);

// The interface of every position constraint, in slot order.
class pos_constraint_base {
 public:
  pos_constraint_base();
  virtual ~pos_constraint_base() = default;
  virtual const char* classname() const = 0;
  virtual pos_constraint_base* clone() const = 0;
  virtual symm::p_space get_p_space() const = 0;
  virtual symm::pa_space get_pa_space() const = 0;
  virtual symm::t_space get_t_space() const = 0;
  virtual vec3 dx_dev_0_tss() const;
  virtual mat3 ddx_dev_0_tss() const;
  virtual double dev_tss(const vec3& x) const;
  virtual vec3 proj(const vec3& x, int i) const = 0;
  virtual double dist(const pos_path& p) const = 0;
  virtual double dist(const pos_path& p, int i) const = 0;
  virtual double dist_anticipated(const pos_path& p) const;
  virtual double ds_dev_p2c(const pos_path& p, const vec3& c) const = 0;
  virtual double dds_dev_p2c(const pos_path& p, const vec3& c) const = 0;
  virtual num::dirprod2<double, double> ds_dds_dev_p2c(const pos_path& p, const vec3& c) const;
  virtual vec3 dw_dev_p2c(const pos_path& p, const vec3& c) const = 0;
  virtual mat3 ddw_dev_p2c(const pos_path& p, const vec3& c) const = 0;
  virtual num::dirprod2<vec3, mat3> dw_ddw_dev_p2c(const pos_path& p, const vec3& c) const;
  virtual num::dirprod2<double, double> dw_ddw_dev_p2c(const pos_path& p, const vec3& c,
                                                   const vec3& a) const;
  virtual vec3 dx_dev_p2c(const pos_path& p) const = 0;
  virtual mat3 ddx_dev_p2c(const pos_path& p) const = 0;
  virtual num::dirprod2<vec3, mat3> dx_ddx_dev_p2c(const pos_path& p) const;
  virtual bool opt(pos_path& p) = 0;
  virtual void align_to_establish(const pos_path& p);
  virtual bool iter_newton(const vec3& x, const mat3& h, const vec3& g, vec3& step,
                           int i) const = 0;
  virtual bool iter_newton_l_mannigfaltigkeit(double h, double g, double& step) const = 0;
  virtual bool iter_newton_w_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const = 0;
  virtual bool iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const = 0;
  // The base motions, unchecked; each ends with x0 = trf(x0_orig).
  virtual void scale(double s);
  virtual void rotate(const mat3& r);
  virtual void translate(const vec3& x);
  virtual void transform(const trf3& t);
  virtual void reset();
  virtual bool is_scale_fixing() const = 0;
  virtual bool is_scale_decoupled() const = 0;
  virtual bool is_rotate_fixing() const = 0;
  virtual bool is_translate_fixing() const = 0;
  virtual bool is_translate_single_step() const = 0;
  virtual void prepare_visual(const pos_path& p);
  virtual void out_tab(std::ostream& os) const;

  // Warn when a rotation about x0, or the parts of a similarity, are not free.
  void probe_rotate(const mat3& r) const;
  void probe_transform(const trf3& t) const;
  // Warn when a scale about x0, or a translation, is not free.
  void check_scale(double s) const;
  void check_translate(const vec3& x) const;
  // The rows "established", "dist_avg_wgh_sq", "var" and "x0" of the constraint tables.
  void state_rows(tb::table& t) const;
  // Derivatives by a rotation of p about x0 of a function with gradient g and Hessian h at p.
  void dw_ddw(vec3& dw, mat3& ddw, const vec3& p, const vec3& g, const mat3& h) const;

  bool established = false;
  vec3 x0;
  vec3 x0_orig;
  bool ignore_melt_derivatives;
  trf3 trf = trf3::identity();
  trf3 trf_opt = trf3::identity();
  double dist_avg_wgh_sq = std::numeric_limits<double>::infinity();

 protected:
  pos_constraint_base(const pos_constraint_base&) = default;
  pos_constraint_base& operator=(const pos_constraint_base&) = default;
  // trf := t o trf, then x0 := trf(x0_orig).
  void compose(const trf3& t);
};

// The checked motions of a constraint whose geometry follows trf: each warns about what the
// free spaces do not allow, applies the base motion and rederives the geometry through
// Self::apply_srt.
template <class Self>
class pos_constraint_checked : public pos_constraint_base {
 public:
  void scale(double s) override {
    check_scale(s);
    pos_constraint_base::scale(s);
    self().apply_srt();
  }
  void rotate(const mat3& r) override {
    probe_rotate(r);
    pos_constraint_base::rotate(r);
    self().apply_srt();
  }
  void translate(const vec3& x) override {
    check_translate(x);
    pos_constraint_base::translate(x);
    self().apply_srt();
  }
  void transform(const trf3& t) override {
    probe_transform(t);
    pos_constraint_base::transform(t);
    self().apply_srt();
  }
  void reset() override {
    pos_constraint_base::reset();
    self().apply_srt();
  }

 protected:
  pos_constraint_checked() = default;
  pos_constraint_checked(const pos_constraint_checked&) = default;

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

// The restricted Newton steps of a constraint without a scale, rotation or translation manifold
// of its own: a zero step, and true.
template <class Base>
class without_manifold_steps : public Base {
 public:
  bool iter_newton_l_mannigfaltigkeit(double, double, double& step) const override {
    step = 0;
    return true;
  }
  bool iter_newton_w_mannigfaltigkeit(const mat3&, const vec3&, vec3& step) const override {
    step = vec3();
    return true;
  }
  bool iter_newton_x_mannigfaltigkeit(const mat3&, const vec3&, vec3& step) const override {
    step = vec3();
    return true;
  }

 protected:
  without_manifold_steps() = default;
  without_manifold_steps(const without_manifold_steps&) = default;
};

// The constraint of a free position: every motion free, deviation 0, the unrestricted Newton
// step for a single position.
class pos_constraint_id : public without_manifold_steps<pos_constraint_base> {
 public:
  pos_constraint_id() = default;
  const char* classname() const override { return "pos_constraint_id"; }
  pos_constraint_base* clone() const override { return new pos_constraint_id(*this); }
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;
  vec3 dx_dev_0_tss() const override { return vec3(); }
  mat3 ddx_dev_0_tss() const override { return mat3(); }
  double dev_tss(const vec3&) const override { return 0; }
  vec3 proj(const vec3& x, int) const override { return x; }
  double dist(const pos_path&) const override { return 0; }
  double dist(const pos_path&, int) const override { return 0; }
  double ds_dev_p2c(const pos_path&, const vec3&) const override { return 0; }
  double dds_dev_p2c(const pos_path&, const vec3&) const override { return 0; }
  vec3 dw_dev_p2c(const pos_path&, const vec3&) const override { return vec3(); }
  mat3 ddw_dev_p2c(const pos_path&, const vec3&) const override { return mat3(); }
  vec3 dx_dev_p2c(const pos_path&) const override { return vec3(); }
  mat3 ddx_dev_p2c(const pos_path&) const override { return mat3(); }
  bool opt(pos_path&) override { return true; }
  // -H^-1 g over the eigen-directions of H; false, step untouched, when that fails.
  bool iter_newton(const vec3& x, const mat3& h, const vec3& g, vec3& step, int i) const override;
  void scale(double s) override;
  void rotate(const mat3& r) override;
  void translate(const vec3& x) override;
  void transform(const trf3& t) override;
  bool is_scale_fixing() const override { return false; }
  bool is_scale_decoupled() const override { return false; }
  bool is_rotate_fixing() const override { return false; }
  bool is_translate_fixing() const override { return false; }
  bool is_translate_single_step() const override { return true; }
  void prepare_visual(const pos_path&) override {}

 protected:
  pos_constraint_id(const pos_constraint_id&) = default;
};

}  // namespace pntc2

#endif
