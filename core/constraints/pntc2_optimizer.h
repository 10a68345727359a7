// pntc2::optimizer: the similarity of one point group's constrained points that best meets the
// group's point constraints together with the constraints of the cameras that move with it.
// It changes only the point set's transform (the camera set follows every step) and the point
// constraints' weights; the caller applies the returned transform. One driver per object.
// The constraints count as met below a total deviation of 1e-9; scale steps keep the total
// scale within [0.05, 20]; at most 100 Newton iterations per run.
#ifndef MRV_CONSTRAINTS_PNTC2_OPTIMIZER_H
#define MRV_CONSTRAINTS_PNTC2_OPTIMIZER_H

#include "core/constraints/pntc2_conset.h"
#include "core/constraints/pntc2_conset_camera.h"
#include "numerics/tb.h"
#include "util/kiv_rcnt_ptr.h"

namespace pntc2 {

// Bit 1 scale, bit 2 rotation, bit 4 translation.
enum optimization_transform_enum : int {
  opt_none = 0,
  opt_s = 1,
  opt_r = 2,
  opt_sr = 3,
  opt_t = 4,
  opt_st = 5,
  opt_rt = 6,
  opt_srt = 7,
  opt_error = 8,
};

// What the point group's restriction fixes for the drivers.
struct restriction {
  bool scaling_enabled = true;
  bool scaling_encouraged = true;
  bool rotation_enabled = true;
  bool rotation_encouraged = true;
  bool translation_enabled = true;
  bool translation_encouraged = true;
  bool pivot_fixed = false;
  bool pivot_recommended = false;
  bool axis_fixed = false;
  bool axis_recommended = false;
  vec3 pivot{};
  vec3 axis{};
};

class optimizer {
 public:
  // Sets every constraint's weight to 1 / its multiplicity among the set's constraints.
  optimizer(bool is_camera_group, conset_pgroup* pg, point_set* ps, conset_camera* cams);
  optimizer(const optimizer&) = delete;
  optimizer& operator=(const optimizer&) = delete;

  // ---- Drivers: the result is the point set's transform they leave ----------------------
  // The deviation only; the result keeps the caller's value.
  void opt_init(const restriction& r, const symm::t_space& free, trf3& result);
  void opt_trans(const restriction& r, const symm::t_space& free, trf3& result);
  void opt_scale(const restriction& r, const symm::t_space& free, trf3& result);
  void opt_scale_trans(const restriction& r, const symm::t_space& free, trf3& result);
  // The drivers started from many candidates.
  void opt_scale_rot_trans(const restriction& r, const symm::t_space& free, trf3& result);
  void opt_rot_trans(const restriction& r, const symm::t_space& free, trf3& result);
  void opt_scale_rot(const restriction& r, const symm::t_space& free, trf3& result);
  void opt_rot(const restriction& r, const symm::t_space& free, trf3& result);
  // One closed-form scale step about the pivot (R's when fixed); s unchanged when the second
  // derivative is 0. Changes nothing else.
  void opt_scale_single_step(const restriction& r, double& s, vec3& pivot);

  // ---- Shared parts ----------------------------------------------------------------------
  // Point constraints plus enabled cameras' position and weighted rotation distances; with
  // row a row of the deviation table.
  double total_dev(bool row);
  vec3 get_pivot() const;
  void update_camera_weights();
  bool is_plausible() const;
  void init_debug_tables(int kind);

  // ---- Steps: the point set's transform changes, the camera set follows -----------------
  void set_transform(const trf3& x);
  void translate(const vec3& t);
  void set_translation(const vec3& t);
  void scale(const vec3& pivot, double s);
  void set_scale_about(const vec3& pivot, double s);
  void set_scale(double s);
  void set_scale_rotation_about(const quat& q, const vec3& pivot, double s);
  void set_scale_rotation(const quat& q, double s);
  void set_rotation_about(const quat& q, const vec3& pivot);
  void set_rotation(const quat& q);
  void rotate(const quat& q, const vec3& pivot);
  void set_scale_rotation_translation(const quat& q, const vec3& t, double s);
  void set_rotation_translation(const quat& q, const vec3& t);

  // ---- Newton steps over valid point constraints (weighted) and every camera -------------
  // False, nothing changed, when the step would leave the total scale outside [s_min, s_max].
  bool newton_step_scale(const vec3& pivot, double s_min, double s_max);
  void newton_step_rot_axis(const vec3& pivot, const vec3& axis);
  // Never throws; a failure leaves the transform.
  void newton_step_trans(const symm::t_space& free);
  void newton_step_rot(const vec3& pivot);

  bool is_camera_group;
  conset_pgroup* pgroup_constraints;
  point_set* points;
  conset_camera* camera_constraints;
  vec3 fallback_pivot{};
  bool debug;
  bool debug_newton;
  bool debug_candidates;
  kiv::rcnt_ptr<tb::table_type> newton_table;
  kiv::rcnt_ptr<tb::table_type> candidate_table;
  kiv::rcnt_ptr<tb::table_type> deviation_table;
  pntc2::message* message = nullptr;

 private:
  void follow();
};

}  // namespace pntc2

#endif
