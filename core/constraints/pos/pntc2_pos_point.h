// Point position constraints: a camera held at one point for the whole shot. The base projects
// every position onto the point and fits a path to it by translation and robust reweighting;
// the free point is placed anywhere, the plane-fixed point only within a fixed plane.
#ifndef MRV_CONSTRAINTS_POS_PNTC2_POS_POINT_H
#define MRV_CONSTRAINTS_POS_PNTC2_POS_POINT_H

#include <iosfwd>

#include "core/constraints/pos/pntc2_pos.h"
#include "numerics/tb.h"

namespace pntc2 {

class pos_constraint_point_base : public pos_constraint_base {
 public:
  // x0, whatever the position and frame.
  vec3 proj(const vec3&, int) const override { return x0; }
  // Weighted mean squared distance from x0; +inf without weight.
  double dist(const pos_path& p) const override;
  // Squared distance of frame i, unweighted; std::out_of_range, error::undefined_object.
  double dist(const pos_path& p, int i) const override;
  // Centres the path on x0 and reweights its frames, num_iterations passes and a last
  // centring. error::no_usable_frame, nothing changed, for a path without a usable frame.
  bool opt(pos_path& p) override;
  // No free position step: zero, true.
  bool iter_newton(const vec3&, const mat3&, const vec3&, vec3& step, int) const override {
    step = vec3();
    return true;
  }
  void scale(double s) override;
  void rotate(const mat3& r) override;
  void translate(const vec3& x) override;
  void transform(const trf3& t) override;
  void prepare_visual(const pos_path&) override {}
  bool iter_newton_l_mannigfaltigkeit(double, double, double& step) const override {
    step = 0;
    return true;
  }
  bool iter_newton_w_mannigfaltigkeit(const mat3&, const vec3&, vec3& step) const override {
    step = vec3();
    return true;
  }
  bool iter_newton_x_mannigfaltigkeit(const mat3& h, const vec3& g, vec3& step) const override;
  // The weighted variance of the positions; 0 without a usable frame.
  double dist_anticipated(const pos_path& p) const override;
  bool is_scale_fixing() const override { return false; }
  bool is_scale_decoupled() const override { return false; }
  bool is_rotate_fixing() const override { return false; }
  bool is_translate_fixing() const override { return false; }
  bool is_translate_single_step() const override { return true; }

  int num_iterations = 20;

 protected:
  pos_constraint_point_base() = default;
  pos_constraint_point_base(const pos_constraint_point_base&) = default;
  // x0 moved by keep (centroid - x0) through transform; nothing without a usable frame.
  void align_by(const pos_path& p, const mat3& keep);
};

// A point placed anywhere: every motion free, no deviation.
class pos_constraint_point_free : public pos_constraint_point_base {
 public:
  pos_constraint_point_free() = default;
  const char* classname() const override { return "pos_constraint_point_free"; }
  pos_constraint_base* clone() const override { return new pos_constraint_point_free(*this); }
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;
  vec3 dx_dev_0_tss() const override { return vec3(); }
  mat3 ddx_dev_0_tss() const override { return mat3(); }
  double dev_tss(const vec3&) const override { return 0; }
  double ds_dev_p2c(const pos_path&, const vec3&) const override { return 0; }
  double dds_dev_p2c(const pos_path&, const vec3&) const override { return 0; }
  vec3 dw_dev_p2c(const pos_path&, const vec3&) const override { return vec3(); }
  mat3 ddw_dev_p2c(const pos_path&, const vec3&) const override { return mat3(); }
  vec3 dx_dev_p2c(const pos_path&) const override { return vec3(); }
  mat3 ddx_dev_p2c(const pos_path&) const override { return mat3(); }
  // x0 onto the path's weighted centroid; nothing without a usable frame.
  void align_to_establish(const pos_path& p) override;
  void out_tab(std::ostream& os) const override;

 protected:
  pos_constraint_point_free(const pos_constraint_point_free&) = default;
};

// A point that moves only within the plane through x0 with the given normal; the deviation is
// the path's weighted mean squared distance from that plane.
class pos_constraint_point_fixed_by_plane : public pos_constraint_point_base {
 public:
  // umath::divnull for a zero normal.
  pos_constraint_point_fixed_by_plane(const vec3& n, const vec3& point);
  const char* classname() const override { return "pos_constraint_point_fixed_by_plane"; }
  pos_constraint_base* clone() const override {
    return new pos_constraint_point_fixed_by_plane(*this);
  }
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;
  vec3 dx_dev_0_tss() const override { return proj_normal * x0 * -2.0; }
  mat3 ddx_dev_0_tss() const override { return proj_normal * 2.0; }
  double dev_tss(const vec3& y) const override;
  // The scale derivatives are 0 without a usable frame.
  double ds_dev_p2c(const pos_path& p, const vec3& c) const override;
  double dds_dev_p2c(const pos_path& p, const vec3& c) const override;
  vec3 dw_dev_p2c(const pos_path& p, const vec3& c) const override;
  mat3 ddw_dev_p2c(const pos_path& p, const vec3& c) const override;
  vec3 dx_dev_p2c(const pos_path& p) const override;
  mat3 ddx_dev_p2c(const pos_path&) const override { return proj_normal * 2.0; }
  // x0 within the plane nearest to the path's weighted centroid; nothing without a usable
  // frame.
  void align_to_establish(const pos_path& p) override;
  void out_tab(std::ostream& os) const override;
  // Rows "normal", then the state rows.
  void to_tab(tb::table& t) const;

  vec3 normal;       // as given, not normalised
  mat3 proj_normal;  // u u^T of the unit normal u

 protected:
  pos_constraint_point_fixed_by_plane(const pos_constraint_point_fixed_by_plane&) = default;
};

}  // namespace pntc2

#endif
