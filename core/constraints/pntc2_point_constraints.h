// The point constraints of a point group: a point on a fixed plane or line, two points at a
// fixed distance, a point inside a fixed ball. Their geometry never changes after init: a
// motion of the scene is checked against the constraint's free spaces and, when an established
// constraint cannot follow it, refused with one line through kiv::report.
#ifndef MRV_CONSTRAINTS_PNTC2_POINT_CONSTRAINTS_H
#define MRV_CONSTRAINTS_PNTC2_POINT_CONSTRAINTS_H

#include <string>

#include "core/constraints/pntc2_constraint.h"

namespace pntc2 {

// The translation check of the fixed-geometry constraints: true when v has no part across the
// free translations (a NaN residue passes).
bool translation_is_free(const symm::t_space& t, const vec3& v);
// The perpendicular of u: its smallest component zeroed, the other two swapped, one negated.
vec3 perpendicular(const vec3& u);
// Histogram class 2 a + b of a unit vector: a its dominant axis, b 1 when that component > 0.
int axis_class(const vec3& u);

// Deviation form (p - pos)^T Q (p - pos) of one point, shared by plane and line.
class constraint_quadric_base : public constraint_base {
 public:
  double dev(const point_set_base& ps) const override;
  double dev(const point_set_base& ps, int index) const override;
  double dev_tss(const vec3& y) const override;
  double ds_dev_p2c(const point_set_base& ps, const vec3& c) const override;
  double dds_dev_p2c(const point_set_base& ps, const vec3& c) const override;
  // Both scale or both rotation derivatives in one pass over the points.
  num::dirprod2<double, double> ds_dds_dev_p2c(const point_set_base& ps, const vec3& c) const override;
  vec3 dw_dev_p2c(const point_set_base& ps, const vec3& c) const override;
  mat3 ddw_dev_p2c(const point_set_base& ps, const vec3& c) const override;
  num::dirprod2<vec3, mat3> dw_ddw_dev_p2c(const point_set_base& ps, const vec3& c) const override;
  using constraint_base::dw_ddw_dev_p2c;
  vec3 dx_dev_p2c(const point_set_base& ps) const override;
  mat3 ddx_dev_p2c(const point_set_base& ps) const override;
  vec3 dx_dev_0_tss() const override;
  mat3 ddx_dev_0_tss() const override;

  void transform_nonestablished(const trf3&, const point_set_base&) override {}
  bool align_to_establish(const point_set_base&) override { return false; }
  bool is_scale_fixing() const override { return false; }
  bool is_scale_decoupled() const override { return false; }
  bool is_scale_sensitive() const override { return false; }
  bool is_scale_single_step() const override { return true; }
  bool is_rotate_fixing() const override { return true; }
  bool is_translate_fixing() const override { return true; }
  bool is_translate_single_step() const override { return true; }
  bool is_translate_allowed() const override { return false; }
  bool is_rotate_allowed() const override { return false; }
  bool is_scale_allowed() const override { return false; }
  bool is_pivot_fixed() const override { return true; }
  bool is_axis_fixed() const override { return true; }
  void translate(const vec3& v) override;
  void scale(double s, const vec3& c) override;
  void transform(const trf3& x) override;

  vec3 pos;
  mat3 quadric;

 protected:
  constraint_quadric_base() = default;
  constraint_quadric_base(const constraint_quadric_base&) = default;
  // -[r]x Q [r]x in closed form: Q is axis_ axis_^T (normal form) or I - axis_ axis_^T.
  mat3 curvature(const vec3& r) const;
  vec3 axis_;
  bool normal_form_ = true;
};

class constraint_plane_base : public constraint_quadric_base {
 public:
  // pos = position, norm = unit(normal); umath::divnull for a zero normal.
  void init(const vec3& position, const vec3& normal);
  void count(histogram& h) const override;
  int multiplicity(const histogram& h) const override;
  vec3 iter_newton(int index) const override;
  vec3 project(int index, const mat3& metric) const override;
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;

  vec3 norm;
};

class constraint_plane_fixed : public constraint_plane_base {
 public:
  constraint_plane_fixed() = default;
  constraint_base* clone() const override { return new constraint_plane_fixed(*this); }
  const char* classname() const override { return "constraint_plane_fixed"; }
  std::string info() const override;
  void rotate(const mat3& r, const vec3& c) override;

 private:
  constraint_plane_fixed(const constraint_plane_fixed&) = default;
};

class constraint_line_base : public constraint_quadric_base {
 public:
  // pos = position, dir = unit(direction); umath::divnull for a zero direction.
  void init(const vec3& position, const vec3& direction);
  void count(histogram& h) const override;
  int multiplicity(const histogram& h) const override;
  vec3 iter_newton(int index) const override;
  vec3 project(int index, const mat3& metric) const override;
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;

  vec3 dir;
};

class constraint_line_fixed : public constraint_line_base {
 public:
  constraint_line_fixed() = default;
  constraint_base* clone() const override { return new constraint_line_fixed(*this); }
  const char* classname() const override { return "constraint_line_fixed"; }
  std::string info() const override;
  void rotate(const mat3& r, const vec3& c) override;

 private:
  constraint_line_fixed(const constraint_line_fixed&) = default;
};

// Two points (indices a then b) at distance dist; fixes the scale only.
class constraint_distance : public constraint_base {
 public:
  constraint_distance() = default;
  void init(double distance) { dist = distance; }

  constraint_base* clone() const override { return new constraint_distance(*this); }
  void count(histogram&) const override {}
  int multiplicity(const histogram&) const override { return 1; }
  const char* classname() const override { return "constraint_distance"; }
  std::string info() const override;
  std::string info(const point_set_base& ps) const override;
  vec3 iter_newton(int index) const override;
  void transform_nonestablished(const trf3&, const point_set_base&) override {}
  vec3 project(int index, const mat3& metric) const override;
  bool is_scale_fixing() const override { return true; }
  bool is_scale_decoupled() const override { return true; }
  bool is_scale_sensitive() const override { return true; }
  bool is_scale_single_step() const override { return true; }
  bool is_rotate_fixing() const override { return false; }
  bool is_translate_fixing() const override { return false; }
  bool is_translate_single_step() const override { return true; }
  double dev(const point_set_base& ps) const override;
  double dev(const point_set_base& ps, int index) const override;
  double dev_tss(const vec3&) const override { return 0; }
  double ds_dev_p2c(const point_set_base& ps, const vec3& c) const override;
  double dds_dev_p2c(const point_set_base& ps, const vec3& c) const override;
  num::dirprod2<double, double> ds_dds_dev_p2c(const point_set_base& ps, const vec3& c) const override;
  vec3 dw_dev_p2c(const point_set_base&, const vec3&) const override { return vec3(); }
  mat3 ddw_dev_p2c(const point_set_base&, const vec3&) const override { return mat3(); }
  vec3 dx_dev_p2c(const point_set_base&) const override { return vec3(); }
  mat3 ddx_dev_p2c(const point_set_base&) const override { return mat3(); }
  vec3 dx_dev_0_tss() const override { return vec3(); }
  mat3 ddx_dev_0_tss() const override { return mat3(); }
  bool align_to_establish(const point_set_base&) override { return false; }
  void set_dev(point_set_base& ps) const override;
  bool is_translate_allowed() const override { return true; }
  bool is_rotate_allowed() const override { return true; }
  bool is_scale_allowed() const override { return false; }
  bool is_pivot_fixed() const override { return false; }
  bool is_axis_fixed() const override { return false; }
  void translate(const vec3&) override {}
  void rotate(const mat3&, const vec3&) override {}
  void scale(double s, const vec3& c) override;
  void transform(const trf3& x) override;
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;

  double dist = 0;

 private:
  constraint_distance(const constraint_distance&) = default;
  // The two points' positions, read with a bounds test on indices.
  double length(const point_set_base& ps) const;
  // The other of the two indices; error::bad_index for a third.
  int other_index(int index) const;
};

// One point inside or on the sphere of centre pos and radius radius.
class constraint_ball : public constraint_base {
 public:
  constraint_ball() = default;
  void init(const vec3& centre, double r) {
    pos = centre;
    radius = r;
  }

  constraint_base* clone() const override { return new constraint_ball(*this); }
  void count(histogram&) const override {}
  int multiplicity(const histogram&) const override { return 1; }
  const char* classname() const override { return "constraint_ball"; }
  std::string info() const override;
  vec3 iter_newton(int index) const override;
  void transform_nonestablished(const trf3&, const point_set_base&) override {}
  vec3 project(int index, const mat3& metric) const override;
  bool is_scale_fixing() const override { return false; }
  bool is_scale_decoupled() const override { return false; }
  bool is_scale_sensitive() const override { return false; }
  bool is_scale_single_step() const override { return true; }
  bool is_rotate_fixing() const override { return true; }
  bool is_translate_fixing() const override { return true; }
  bool is_translate_single_step() const override { return true; }
  double dev(const point_set_base& ps) const override;
  double dev(const point_set_base& ps, int index) const override;
  double dev_tss(const vec3& y) const override;
  double ds_dev_p2c(const point_set_base& ps, const vec3& c) const override;
  double dds_dev_p2c(const point_set_base& ps, const vec3& c) const override;
  num::dirprod2<double, double> ds_dds_dev_p2c(const point_set_base& ps, const vec3& c) const override;
  vec3 dw_dev_p2c(const point_set_base& ps, const vec3& c) const override;
  mat3 ddw_dev_p2c(const point_set_base& ps, const vec3& c) const override;
  num::dirprod2<vec3, mat3> dw_ddw_dev_p2c(const point_set_base& ps, const vec3& c) const override;
  using constraint_base::dw_ddw_dev_p2c;
  vec3 dx_dev_p2c(const point_set_base& ps) const override;
  mat3 ddx_dev_p2c(const point_set_base& ps) const override;
  vec3 dx_dev_0_tss() const override { return pos * -2.0; }
  mat3 ddx_dev_0_tss() const override { return mat3::identity() * 2.0; }
  bool align_to_establish(const point_set_base&) override { return false; }
  bool is_translate_allowed() const override { return false; }
  bool is_rotate_allowed() const override { return true; }
  bool is_scale_allowed() const override { return true; }
  bool is_pivot_fixed() const override { return true; }
  bool is_axis_fixed() const override { return false; }
  void translate(const vec3& v) override;
  void rotate(const mat3& r, const vec3& c) override;
  void scale(double s, const vec3& c) override;
  void transform(const trf3& x) override;
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;

  vec3 pos;
  double radius = 0;

 private:
  constraint_ball(const constraint_ball&) = default;
};

}  // namespace pntc2

#endif
