// Line position constraints: every position of a camera path on one straight line. The base
// holds the line (a point x0, a direction) as set and as carried by trf, projects onto it,
// measures the squared distances from it and moves a path onto it by a robust fit; the free
// line fits everything, the plane-aligned line runs parallel to a plane of given normal, the
// plane-fixed line lies in a given plane.
//
// The direction and the plane normal as set are kept unnormalised; `direction` is the unit
// direction after the rotation of trf. The normal does not follow trf: the motions the
// plane-bound lines leave free keep it.
#ifndef MRV_CONSTRAINTS_POS_PNTC2_POS_LINE_H
#define MRV_CONSTRAINTS_POS_PNTC2_POS_LINE_H

#include <iosfwd>

#include "core/constraints/pos/pntc2_pos.h"
#include "numerics/tb.h"

namespace pntc2 {

// sin theta and cos theta of theta = atan2(2 s01, s11 - s00) / 2 in (-pi/2, pi/2], the angle
// of an axis of the second moment (s00 s01; s01 s11), signed zeros taken as atan2 takes them.
// By the half-angle formulas in long-double arithmetic and square roots alone: the C
// library's long-double atan2 runs the x87 fpatan, whose last bits differ between processor
// makers. Finite moments only.
void moment_axis_angle(double s00, double s01, double s11, double& sn, double& cs);

class pos_constraint_line_base : public pos_constraint_checked<pos_constraint_line_base> {
 public:
  // Foot of x on the line; the frame is not used.
  vec3 proj(const vec3& x, int i) const override;
  // Weighted mean squared distance of the usable frames; +inf without weight.
  double dist(const pos_path& p) const override;
  // Squared distance of frame i, unweighted; std::out_of_range, error::undefined_object.
  double dist(const pos_path& p, int i) const override;
  // Moves the path onto the line (centroid to x0, main axis onto `direction`) and reweights
  // its frames by their squared distances, num_iterations passes and a last alignment.
  // error::no_usable_frame, nothing changed, for a path without a usable frame.
  bool opt(pos_path& p) override;
  // The Newton step along the line; false, step untouched, for a zero curvature along it.
  bool iter_newton(const vec3& x, const mat3& h, const vec3& g, vec3& step,
                   int i) const override;
  // The scale step of every line: 0 for a zero slope, false for a curvature <= 0, else -g / h.
  bool iter_newton_l_mannigfaltigkeit(double h, double g, double& step) const override;
  // ext_u: twice the standard deviation of the path along its main axis; nothing without a
  // usable frame.
  void prepare_visual(const pos_path& p) override;

  // The direction as set, unnormalised, also as the drawing axis u_orig; `direction` and its
  // projectors follow, u at the next apply_srt. umath::divnull for a zero direction, after
  // the stored values have changed.
  void direction_orig(const vec3& d);
  const vec3& direction_orig() const { return direction_orig_; }
  // The current geometry from the untransformed one; x0 is left alone.
  void apply_srt();
  // The line's rows: established, dist_avg_wgh_sq, x0, direction, u, ext_u.
  void to_tab(tb::table& t) const;

  vec3 direction;
  mat3 proj_para;   // d d^T
  mat3 proj_ortho;  // I - d d^T
  vec3 u;
  vec3 u_orig;
  double ext_u = 1.0;
  double ext_u_orig = 1.0;
  int num_iterations = 20;

 protected:
  pos_constraint_line_base() = default;
  pos_constraint_line_base(const pos_constraint_line_base&) = default;
  // The caption row, the rows a variant adds, then to_tab.
  void write_tab(std::ostream& os, const vec3* normal) const;

 private:
  // Turns the path's main axis onto `direction` and its centroid onto x0.
  void align_path(pos_path& p) const;

  vec3 direction_orig_;
};

// A line fitted to the path in position and orientation: every motion free, every deviation
// derivative zero.
class pos_constraint_line_free : public pos_constraint_line_base {
 public:
  pos_constraint_line_free();
  const char* classname() const override { return "pos_constraint_line_free"; }
  pos_constraint_base* clone() const override { return new pos_constraint_line_free(*this); }
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;
  vec3 dx_dev_0_tss() const override { return vec3(); }
  mat3 ddx_dev_0_tss() const override { return mat3(); }
  double dev_tss(const vec3&) const override { return 0; }
  // The sum of the two smallest eigenvalues of the path's covariance; 0 without a usable
  // frame.
  double dist_anticipated(const pos_path& p) const override;
  double ds_dev_p2c(const pos_path&, const vec3&) const override { return 0; }
  double dds_dev_p2c(const pos_path&, const vec3&) const override { return 0; }
  vec3 dw_dev_p2c(const pos_path&, const vec3&) const override { return vec3(); }
  mat3 ddw_dev_p2c(const pos_path&, const vec3&) const override { return mat3(); }
  vec3 dx_dev_p2c(const pos_path&) const override { return vec3(); }
  mat3 ddx_dev_p2c(const pos_path&) const override { return mat3(); }
  // The line onto the path's centroid and main axis; nothing without a usable frame.
  void align_to_establish(const pos_path& p) override;
  bool iter_newton_w_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  bool iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  bool is_scale_fixing() const override { return false; }
  bool is_scale_decoupled() const override { return false; }
  bool is_rotate_fixing() const override { return false; }
  bool is_translate_fixing() const override { return false; }
  bool is_translate_single_step() const override { return true; }
  void out_tab(std::ostream& os) const override { write_tab(os, nullptr); }

 protected:
  pos_constraint_line_free(const pos_constraint_line_free&) = default;
};

// What the two plane-bound lines share: the plane normal as given, its projector, the
// in-plane fit of the path and the rotation about the normal.
class pos_constraint_line_plane_bound : public pos_constraint_line_base {
 public:
  // The weighted mean squared distance from the best line in the plane through `centre`
  // (x0 or the centroid); 0 without a usable frame.
  double in_plane_dist(const pos_path& p, bool about_centroid) const;
  // The rotation about the normal turning `direction` onto the path's main in-plane axis,
  // and the path's centroid; false, nothing computed, without a usable frame.
  bool in_plane_rotation(const pos_path& p, mat3& r, vec3& centroid) const;
  // The step about the unit normal; false, step untouched, when n^T H n is 0.
  bool iter_newton_w_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  bool is_scale_fixing() const override { return false; }
  bool is_scale_decoupled() const override { return false; }
  bool is_rotate_fixing() const override { return true; }
  bool is_translate_single_step() const override { return true; }
  void out_tab(std::ostream& os) const override { write_tab(os, &normal); }

  vec3 normal;       // as given, not normalised
  mat3 proj_normal;  // u u^T of the unit normal u

 protected:
  // umath::divnull for a zero normal.
  pos_constraint_line_plane_bound(const vec3& n, const vec3& point);
  pos_constraint_line_plane_bound(const pos_constraint_line_plane_bound&) = default;
};

// A line parallel to the plane of the given normal, the plane's position free: only a
// rotation across the normal changes the deviation, the spread of the path along the normal.
class pos_constraint_line_aligned_by_plane : public pos_constraint_line_plane_bound {
 public:
  // umath::divnull for a zero normal.
  explicit pos_constraint_line_aligned_by_plane(const vec3& n);
  const char* classname() const override { return "pos_constraint_line_aligned_by_plane"; }
  pos_constraint_base* clone() const override {
    return new pos_constraint_line_aligned_by_plane(*this);
  }
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;
  vec3 dx_dev_0_tss() const override { return vec3(); }
  mat3 ddx_dev_0_tss() const override { return mat3(); }
  double dev_tss(const vec3&) const override { return 0; }
  // The best in-plane line through the path's centroid; 0 without a usable frame.
  double dist_anticipated(const pos_path& p) const override;
  double ds_dev_p2c(const pos_path&, const vec3&) const override { return 0; }
  double dds_dev_p2c(const pos_path&, const vec3&) const override { return 0; }
  vec3 dw_dev_p2c(const pos_path& p, const vec3& c) const override;
  mat3 ddw_dev_p2c(const pos_path& p, const vec3& c) const override;
  vec3 dx_dev_p2c(const pos_path&) const override { return vec3(); }
  mat3 ddx_dev_p2c(const pos_path&) const override { return mat3(); }
  // The line turned about the normal onto the path's main axis and moved onto its centroid;
  // nothing without a usable frame.
  void align_to_establish(const pos_path& p) override;
  bool iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  bool is_translate_fixing() const override { return false; }

 protected:
  pos_constraint_line_aligned_by_plane(const pos_constraint_line_aligned_by_plane&) = default;
};

// A line in the plane through x0 with the given normal. The deviation is the path's weighted
// mean squared distance from that plane.
class pos_constraint_line_fixed_by_plane : public pos_constraint_line_plane_bound {
 public:
  // umath::divnull for a zero normal.
  pos_constraint_line_fixed_by_plane(const vec3& n, const vec3& point);
  const char* classname() const override { return "pos_constraint_line_fixed_by_plane"; }
  pos_constraint_base* clone() const override {
    return new pos_constraint_line_fixed_by_plane(*this);
  }
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;
  vec3 dx_dev_0_tss() const override { return proj_normal * x0 * -2.0; }
  mat3 ddx_dev_0_tss() const override { return proj_normal * 2.0; }
  double dev_tss(const vec3& x) const override;
  // The best in-plane line through x0; 0 without a usable frame.
  double dist_anticipated(const pos_path& p) const override;
  // The scale derivatives are 0 without a usable frame: the optimiser sums them over every
  // camera.
  double ds_dev_p2c(const pos_path& p, const vec3& c) const override;
  double dds_dev_p2c(const pos_path& p, const vec3& c) const override;
  vec3 dw_dev_p2c(const pos_path& p, const vec3& c) const override;
  mat3 ddw_dev_p2c(const pos_path& p, const vec3& c) const override;
  vec3 dx_dev_p2c(const pos_path& p) const override;
  mat3 ddx_dev_p2c(const pos_path&) const override { return proj_normal * 2.0; }
  // The line turned about the normal through x0 onto the path's main in-plane axis; nothing
  // without a usable frame.
  void align_to_establish(const pos_path& p) override;
  // The step within the plane; false, step untouched, when it cannot be formed.
  bool iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  bool is_translate_fixing() const override { return true; }

 protected:
  pos_constraint_line_fixed_by_plane(const pos_constraint_line_fixed_by_plane&) = default;
};

}  // namespace pntc2

#endif
