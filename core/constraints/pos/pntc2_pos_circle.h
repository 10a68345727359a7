// Circle position constraints: every position of a camera path on one circle. The base holds
// the circle (centre x0, unit normal, radius) as set and as carried by trf, projects onto it,
// measures the squared distances from it and fits circles to paths; the free circle fits
// plane, centre and radius, the aligned circle has a given normal, the circle in a fixed plane
// lies in a given plane. `opt` leaves the path alone: a circle does not reweigh frames.
//
// A path whose circle fit degenerates (its positions in the plane collinear, or one) has no
// circle: the anticipated distances fall back to the plane part of the distance, and
// alignment refuses with error::degenerate_fit.
#ifndef MRV_CONSTRAINTS_POS_PNTC2_POS_CIRCLE_H
#define MRV_CONSTRAINTS_POS_PNTC2_POS_CIRCLE_H

#include <iosfwd>

#include "core/constraints/pos/pntc2_pos.h"
#include "numerics/tb.h"

namespace pntc2 {

// The squared distance of positions from the circle about `centre` of the given radius in the
// plane whose projector is `ortho` (I - n n^T, n unit). A position on the axis is at the same
// distance from every circle point: r^2 plus its squared height.
struct circle_measure {
  vec3 centre;
  mat3 ortho;
  double radius;

  double sq(const vec3& p) const;
  // The weighted mean over the usable frames; 0 / 0 (NaN) without weight.
  double mean(const pos_path& p) const;
};

class pos_constraint_circle_base : public pos_constraint_checked<pos_constraint_circle_base> {
 public:
  // The nearest circle point; umath::divnull for a position on the axis. The frame is not
  // used.
  vec3 proj(const vec3& x, int i) const override;
  // Weighted mean squared distance of the usable frames; NaN without weight.
  double dist(const pos_path& p) const override;
  // Squared distance of frame i, unweighted; std::out_of_range, error::undefined_object.
  double dist(const pos_path& p, int i) const override;
  // Nothing: the path and its weights stay.
  bool opt(pos_path&) override { return true; }
  // The Newton step along the circle's tangent at x; false, step untouched, on the axis or
  // for a zero curvature along the tangent.
  bool iter_newton(const vec3& x, const mat3& h, const vec3& g, vec3& step,
                   int i) const override;
  // The scale step of every circle: 0 for a zero slope, false for a curvature <= 0, else -g / h.
  bool iter_newton_l_mannigfaltigkeit(double h, double g, double& step) const override;
  // The drawing axes from the normal, the path's centroid, the full circle as the arc; nothing
  // without a usable frame.
  void prepare_visual(const pos_path& p) override;
  // A title row with the class name, then the rows of to_tab.
  void out_tab(std::ostream& os) const override;

  // The unit normal of the given n; `normal` and its projectors follow. umath::divnull for a
  // zero n, after the stored value has changed.
  void normal_orig(const vec3& n);
  const vec3& normal_orig() const { return normal_orig_; }
  // The current geometry from the untransformed one; x0 is left alone.
  void apply_srt();
  // The weighted centroid of the usable frames (NaN without weight).
  vec3 weighted_centre(const pos_path& p) const;
  // The centroid and the normal of the least-squares plane of the usable frames.
  void fit_plane(const pos_path& p, vec3& centroid, vec3& n) const;
  // The weighted least-squares circle of normal n in the plane through ref: centre and
  // radius (0 when the fit gives none). umath::divnull when the positions in the plane are
  // collinear or one.
  void fit_circle(const pos_path& p, const vec3& ref, const vec3& n, vec3& centre,
                  double& r) const;
  // The circle's rows: established, dist_avg_wgh_sq, x0, radius, normal, u, v, x0_cm and the
  // arc.
  void to_tab(tb::table& t) const;

  vec3 normal;
  mat3 normal_tensq;  // n n^T
  mat3 normal_ortho;  // I - n n^T
  vec3 u;
  vec3 u_orig;
  vec3 v;
  vec3 v_orig;
  vec3 x0_cm;
  vec3 x0_cm_orig;
  double ext_phi_a = 0;
  double ext_phi_b = 0;
  double radius = 1;
  double radius_orig = 1;
  int num_iterations = 20;

 protected:
  // A unit circle about the origin in the plane y = 0.
  pos_constraint_circle_base();
  pos_constraint_circle_base(const pos_constraint_circle_base&) = default;
  // The circle fitted to the usable frames in the plane through ref with the unit normal n;
  // false when the fit degenerates.
  bool try_fit(const pos_path& p, const vec3& ref, const vec3& n, vec3& centre, double& r) const;
  // The mean squared distance from the circle fitted through ref with normal n; false when
  // the fit degenerates.
  bool fitted_dist(const pos_path& p, const vec3& ref, const vec3& n, double& d) const;
  // Moves the circle onto the one fitted through ref with the current normal, scaled about
  // its centre; nothing without a usable frame, error::degenerate_fit (constraint unchanged)
  // when the fit degenerates.
  void align_in_plane(const pos_path& p, const vec3& ref);

 private:
  vec3 normal_orig_;
};

// A circle fitted in plane, centre and radius: every motion free, every deviation derivative
// zero.
class pos_constraint_circle_free : public pos_constraint_circle_base {
 public:
  pos_constraint_circle_free();
  const char* classname() const override { return "pos_constraint_circle_free"; }
  pos_constraint_base* clone() const override { return new pos_constraint_circle_free(*this); }
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;
  vec3 dx_dev_0_tss() const override { return vec3(); }
  mat3 ddx_dev_0_tss() const override { return mat3(); }
  double dev_tss(const vec3&) const override { return 0; }
  // The distance from the circle fitted in the path's plane; the smallest covariance
  // eigenvalue when that fit degenerates; 0 without a usable frame.
  double dist_anticipated(const pos_path& p) const override;
  double ds_dev_p2c(const pos_path&, const vec3&) const override { return 0; }
  double dds_dev_p2c(const pos_path&, const vec3&) const override { return 0; }
  vec3 dw_dev_p2c(const pos_path&, const vec3&) const override { return vec3(); }
  mat3 ddw_dev_p2c(const pos_path&, const vec3&) const override { return mat3(); }
  vec3 dx_dev_p2c(const pos_path&) const override { return vec3(); }
  mat3 ddx_dev_p2c(const pos_path&) const override { return mat3(); }
  // The circle onto the one fitted in the path's plane; nothing without a usable frame,
  // error::degenerate_fit (constraint unchanged) when the fit degenerates.
  void align_to_establish(const pos_path& p) override;
  bool iter_newton_w_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  bool iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  bool is_scale_fixing() const override { return false; }
  bool is_scale_decoupled() const override { return false; }
  bool is_rotate_fixing() const override { return false; }
  bool is_translate_fixing() const override { return false; }
  bool is_translate_single_step() const override { return false; }

 protected:
  pos_constraint_circle_free(const pos_constraint_circle_free&) = default;
};

// A circle of given normal, centre and radius free: only rotations across the normal change
// the deviation, the weighted spread of the path along the normal.
class pos_constraint_circle_aligned : public pos_constraint_circle_base {
 public:
  // umath::divnull for a zero normal.
  explicit pos_constraint_circle_aligned(const vec3& n);
  const char* classname() const override { return "pos_constraint_circle_aligned"; }
  pos_constraint_base* clone() const override { return new pos_constraint_circle_aligned(*this); }
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;
  vec3 dx_dev_0_tss() const override { return vec3(); }
  mat3 ddx_dev_0_tss() const override { return mat3(); }
  double dev_tss(const vec3&) const override { return 0; }
  // The distance from the circle fitted through the path's centroid; the spread along the
  // normal when that fit degenerates; 0 without a usable frame.
  double dist_anticipated(const pos_path& p) const override;
  double ds_dev_p2c(const pos_path&, const vec3&) const override { return 0; }
  double dds_dev_p2c(const pos_path&, const vec3&) const override { return 0; }
  vec3 dw_dev_p2c(const pos_path& p, const vec3& c) const override;
  mat3 ddw_dev_p2c(const pos_path& p, const vec3& c) const override;
  vec3 dx_dev_p2c(const pos_path&) const override { return vec3(); }
  mat3 ddx_dev_p2c(const pos_path&) const override { return mat3(); }
  // The circle onto the one fitted through the path's centroid; nothing without a usable
  // frame, error::degenerate_fit (constraint unchanged) when the fit degenerates.
  void align_to_establish(const pos_path& p) override;
  bool iter_newton_w_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  bool iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  bool is_scale_fixing() const override { return false; }
  bool is_scale_decoupled() const override { return false; }
  bool is_rotate_fixing() const override { return true; }
  bool is_translate_fixing() const override { return false; }
  bool is_translate_single_step() const override { return false; }

 protected:
  pos_constraint_circle_aligned(const pos_constraint_circle_aligned&) = default;
};

// A circle in the plane through x0 with the given normal, centre (within the plane) and
// radius free. The deviation is the path's weighted mean squared distance from that plane.
class pos_constraint_circle_fixed_by_plane : public pos_constraint_circle_base {
 public:
  // umath::divnull for a zero normal.
  pos_constraint_circle_fixed_by_plane(const vec3& n, const vec3& point);
  const char* classname() const override { return "pos_constraint_circle_fixed_by_plane"; }
  pos_constraint_base* clone() const override {
    return new pos_constraint_circle_fixed_by_plane(*this);
  }
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;
  vec3 dx_dev_0_tss() const override { return vec3(); }
  mat3 ddx_dev_0_tss() const override { return mat3(); }
  double dev_tss(const vec3&) const override { return 0; }
  // The distance from the circle fitted in the plane; the distance from the plane when that
  // fit degenerates; 0 without a usable frame.
  double dist_anticipated(const pos_path& p) const override;
  // The scale derivatives are 0 without a usable frame: the optimiser sums them over every
  // camera.
  double ds_dev_p2c(const pos_path& p, const vec3& c) const override;
  double dds_dev_p2c(const pos_path& p, const vec3& c) const override;
  vec3 dw_dev_p2c(const pos_path& p, const vec3& c) const override;
  mat3 ddw_dev_p2c(const pos_path& p, const vec3& c) const override;
  vec3 dx_dev_p2c(const pos_path& p) const override;
  mat3 ddx_dev_p2c(const pos_path&) const override { return normal_tensq * 2.0; }
  // The circle onto the one fitted in the plane; nothing without a usable frame,
  // error::degenerate_fit (constraint unchanged) when the fit degenerates.
  void align_to_establish(const pos_path& p) override;
  bool iter_newton_w_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  bool iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  bool is_scale_fixing() const override { return false; }
  bool is_scale_decoupled() const override { return false; }
  bool is_rotate_fixing() const override { return true; }
  bool is_translate_fixing() const override { return true; }
  bool is_translate_single_step() const override { return false; }

 protected:
  pos_constraint_circle_fixed_by_plane(const pos_constraint_circle_fixed_by_plane&) = default;
};

}  // namespace pntc2

#endif
