// Plane position constraints: every position of a camera path in one plane. The base holds the
// plane (a point x0, a normal) as set and as carried by trf, projects onto it, measures the
// squared distances from it and moves a path into it by a robust fit; the free plane fits
// everything, the aligned plane has a given normal, the fixed plane is given completely.
//
// The normal as set is kept unnormalised; `normal` is the unit normal after the rotation of
// trf. The drawing half-axes v and w carry the whole linear part of trf, scale included.
#ifndef MRV_CONSTRAINTS_POS_PNTC2_POS_PLANE_H
#define MRV_CONSTRAINTS_POS_PNTC2_POS_PLANE_H

#include <iosfwd>

#include "core/constraints/pos/pntc2_pos.h"
#include "numerics/tb.h"

namespace pntc2 {

// The weighted mean squared distance of a path from the plane through x0 whose normal has the
// projector n, f = sum w d^T n d / W with d = p - x0, and its derivatives under a scaling or a
// rotation of the path about the pivot c (e = p - c) or a translation, at the identity. Every
// derivative is 0 without a usable frame: the optimiser sums them over all cameras.
struct plane_measure {
  mat3 n;
  vec3 x0;

  double value(const pos_path& p) const;
  double ds(const pos_path& p, const vec3& c) const;
  double dds(const pos_path& p, const vec3& c) const;
  vec3 dw(const pos_path& p, const vec3& c) const;
  mat3 ddw(const pos_path& p, const vec3& c) const;
  vec3 dx(const pos_path& p) const;
};

// The weighted spread of a path along the unit normal n about its weighted centroid m,
// f = sum w (n.b)^2 / W with b = p - m, and its derivatives under a rotation of the path: the
// centroid turns with the path, so the pivot drops out. Everything is 0 without a usable frame.
struct spread_measure {
  vec3 n;

  double value(const pos_path& p) const;
  vec3 dw(const pos_path& p) const;
  mat3 ddw(const pos_path& p) const;
};

// The Newton steps of the constraints bound to a plane of normal n (not necessarily unit):
// along the normal (a rotation about it, or a translation across the plane), and within the
// plane. umath::divnull for a zero normal or a singular reduced Hessian.
vec3 normal_newton_step(const vec3& n, const mat3& h, const vec3& g);
vec3 in_plane_newton_step(const vec3& n, const mat3& h, const vec3& g);
// The same as manifold steps: false, step untouched, when the step cannot be formed.
bool normal_manifold_step(const vec3& n, const mat3& h, const vec3& g, vec3& step);
bool in_plane_manifold_step(const vec3& n, const mat3& h, const vec3& g, vec3& step);
// The single plane_para component of rotations about axes along n through x.
symm::pa_space pa_space_about(const vec3& x, const vec3& n);

class pos_constraint_plane_base : public pos_constraint_checked<pos_constraint_plane_base> {
 public:
  // Foot of x on the plane; the frame is not used.
  vec3 proj(const vec3& x, int i) const override;
  // Weighted mean squared distance of the usable frames; +inf without weight.
  double dist(const pos_path& p) const override;
  // Squared distance of frame i, unweighted; std::out_of_range, error::undefined_object.
  double dist(const pos_path& p, int i) const override;
  // Moves the path into the plane (centroid to x0, fitted normal onto `normal`) and reweights
  // its frames by their squared distances, num_iterations passes and a last alignment.
  // error::no_usable_frame, nothing changed, for a path without a usable frame.
  bool opt(pos_path& p) override;
  // The Newton step within the plane; false, step untouched, when it cannot be formed.
  bool iter_newton(const vec3& x, const mat3& h, const vec3& g, vec3& step,
                   int i) const override;
  // The scale step of every plane: 0 for a zero slope, false for a curvature <= 0, else -g / h.
  bool iter_newton_l_mannigfaltigkeit(double h, double g, double& step) const override;
  // v and w: twice the standard deviations of the path along its in-plane main axes.
  void prepare_visual(const pos_path& p) override;
  // A title row with the class name, then the rows of to_tab.
  void out_tab(std::ostream& os) const override;

  // The normal as set, unnormalised; `normal` and its projectors follow. umath::divnull for a
  // zero normal, after the stored value has changed.
  void normal_orig(const vec3& n);
  const vec3& normal_orig() const { return normal_orig_; }
  // The current geometry from the untransformed one; x0 is left alone.
  void apply_srt();
  // The plane's rows: established, dist_avg_wgh_sq, x0, normal, v, w.
  void to_tab(tb::table& t) const;

  vec3 normal;
  mat3 normal_tensq;  // n n^T
  mat3 normal_ortho;  // I - n n^T
  vec3 v;
  vec3 v_orig;
  vec3 w;
  vec3 w_orig;
  int num_iterations = 20;

 protected:
  pos_constraint_plane_base() = default;
  pos_constraint_plane_base(const pos_constraint_plane_base&) = default;
  // The single plane_para component of rotations about axes along the normal.
  symm::pa_space pa_space_about_normal() const { return pa_space_about(x0, normal); }

 private:
  // Turns the path's fitted normal onto `normal` and its centroid onto x0.
  void align_path(pos_path& p) const;

  vec3 normal_orig_;
};

// A plane fitted to the path in position and orientation: every motion free, every deviation
// derivative zero.
class pos_constraint_plane_free : public pos_constraint_plane_base {
 public:
  pos_constraint_plane_free();
  const char* classname() const override { return "pos_constraint_plane_free"; }
  pos_constraint_base* clone() const override { return new pos_constraint_plane_free(*this); }
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;
  vec3 dx_dev_0_tss() const override { return vec3(); }
  mat3 ddx_dev_0_tss() const override { return mat3(); }
  double dev_tss(const vec3&) const override { return 0; }
  // The smallest eigenvalue of the path's covariance; 0 without a usable frame.
  double dist_anticipated(const pos_path& p) const override;
  double ds_dev_p2c(const pos_path&, const vec3&) const override { return 0; }
  double dds_dev_p2c(const pos_path&, const vec3&) const override { return 0; }
  vec3 dw_dev_p2c(const pos_path&, const vec3&) const override { return vec3(); }
  mat3 ddw_dev_p2c(const pos_path&, const vec3&) const override { return mat3(); }
  vec3 dx_dev_p2c(const pos_path&) const override { return vec3(); }
  mat3 ddx_dev_p2c(const pos_path&) const override { return mat3(); }
  // The plane onto the path's best-fitting plane through its centroid; nothing without a
  // usable frame.
  void align_to_establish(const pos_path& p) override;
  bool iter_newton_w_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  bool iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  bool is_scale_fixing() const override { return false; }
  bool is_scale_decoupled() const override { return false; }
  bool is_rotate_fixing() const override { return false; }
  bool is_translate_fixing() const override { return false; }
  bool is_translate_single_step() const override { return true; }

 protected:
  pos_constraint_plane_free(const pos_constraint_plane_free&) = default;
};

// A plane of given normal, free along it: only rotations across the normal change the
// deviation, the weighted spread of the path along the normal.
class pos_constraint_plane_aligned : public pos_constraint_plane_base {
 public:
  // umath::divnull for a zero normal.
  explicit pos_constraint_plane_aligned(const vec3& n);
  const char* classname() const override { return "pos_constraint_plane_aligned"; }
  pos_constraint_base* clone() const override { return new pos_constraint_plane_aligned(*this); }
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;
  vec3 dx_dev_0_tss() const override { return vec3(); }
  mat3 ddx_dev_0_tss() const override { return mat3(); }
  double dev_tss(const vec3&) const override { return 0; }
  // The weighted spread along the normal; 0 without a usable frame.
  double dist_anticipated(const pos_path& p) const override;
  double ds_dev_p2c(const pos_path&, const vec3&) const override { return 0; }
  double dds_dev_p2c(const pos_path&, const vec3&) const override { return 0; }
  vec3 dw_dev_p2c(const pos_path& p, const vec3& c) const override;
  mat3 ddw_dev_p2c(const pos_path& p, const vec3& c) const override;
  vec3 dx_dev_p2c(const pos_path&) const override { return vec3(); }
  mat3 ddx_dev_p2c(const pos_path&) const override { return mat3(); }
  // x0 onto the path's weighted centroid; nothing without a usable frame.
  void align_to_establish(const pos_path& p) override;
  bool iter_newton_w_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  bool iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  bool is_scale_fixing() const override { return false; }
  bool is_scale_decoupled() const override { return false; }
  bool is_rotate_fixing() const override { return true; }
  bool is_translate_fixing() const override { return false; }
  bool is_translate_single_step() const override { return true; }

 protected:
  pos_constraint_plane_aligned(const pos_constraint_plane_aligned&) = default;
};

// A plane given by a point and a normal: the path has to be moved onto it. The deviation is
// the weighted mean squared distance from the plane.
class pos_constraint_plane_fixed : public pos_constraint_plane_base {
 public:
  // umath::divnull for a zero normal.
  pos_constraint_plane_fixed(const vec3& n, const vec3& point);
  const char* classname() const override { return "pos_constraint_plane_fixed"; }
  pos_constraint_base* clone() const override { return new pos_constraint_plane_fixed(*this); }
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;
  vec3 dx_dev_0_tss() const override;
  mat3 ddx_dev_0_tss() const override;
  double dev_tss(const vec3& x) const override;
  // dist; 0 without a usable frame.
  double dist_anticipated(const pos_path& p) const override;
  // The scale derivatives are 0 without a usable frame: the optimiser sums them over every
  // camera.
  double ds_dev_p2c(const pos_path& p, const vec3& c) const override;
  double dds_dev_p2c(const pos_path& p, const vec3& c) const override;
  vec3 dw_dev_p2c(const pos_path& p, const vec3& c) const override;
  mat3 ddw_dev_p2c(const pos_path& p, const vec3& c) const override;
  vec3 dx_dev_p2c(const pos_path& p) const override;
  mat3 ddx_dev_p2c(const pos_path& p) const override;
  // x0 onto the foot of the path's centroid; nothing without a usable frame.
  void align_to_establish(const pos_path& p) override;
  bool iter_newton_w_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  bool iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  bool is_scale_fixing() const override { return false; }
  bool is_scale_decoupled() const override { return false; }
  bool is_rotate_fixing() const override { return true; }
  bool is_translate_fixing() const override { return true; }
  bool is_translate_single_step() const override { return true; }

 protected:
  pos_constraint_plane_fixed(const pos_constraint_plane_fixed&) = default;
};

}  // namespace pntc2

#endif
