// pntc2::optimizer: the similarity of one point group's constrained points that best meets the
// group's point constraints together with the constraints of the cameras that move with it.
// It changes only the point set's transform (the camera set follows every step) and the point
// constraints' weights; the caller applies the returned transform. One driver per object.
// The constraints count as met below a total deviation of 1e-9; scale steps keep the total
// scale within [0.05, 20]; at most 100 Newton iterations per run. The drivers with a rotation
// search a fixed grid of rotations (and scales) first and refine up to 200 of its strict local
// minima, at most 99 iterations each; they rank the candidates by deviation times a penalty
// that grows with the tilt of the polar vector away from +y (1 to 17), times 1,000,000 when a
// camera rotation is left ambiguous.
#ifndef MRV_CONSTRAINTS_PNTC2_OPTIMIZER_H
#define MRV_CONSTRAINTS_PNTC2_OPTIMIZER_H

#include <iosfwd>

#include "core/constraints/pntc2_conset.h"
#include "core/constraints/pntc2_conset_camera.h"
#include "numerics/dist.h"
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

// Why a candidate's refinement ended; the candidate table writes the names.
#define PNTC2_BAILOUT_REASONS(X)                     \
  X(bailout_error, 0)                                \
  X(bailout_unknown, 1)                              \
  X(bailout_slow_convergence, 2)                     \
  X(bailout_no_convergence, 3)                       \
  X(bailout_oscillating, 4)                          \
  X(bailout_max_num_iter, 5)                         \
  X(bailout_tolerance, 6)
#define PNTC2_AMBIGUITY_RESOLUTIONS(X) X(ambig_notry, 1) X(ambig_modif, 2) X(ambig_nomodif, 3)
#define PNTC2_ENUM_ENTRY(name, value) name = value,
enum bailout_reason_enum : int { PNTC2_BAILOUT_REASONS(PNTC2_ENUM_ENTRY) };
enum ambiguity_resolution_enum : int { PNTC2_AMBIGUITY_RESOLUTIONS(PNTC2_ENUM_ENTRY) };
#undef PNTC2_ENUM_ENTRY
// "bailout_error" for a value outside the table, "ambig_error" likewise.
const char* name_of(bailout_reason_enum b);
const char* name_of(ambiguity_resolution_enum a);
// The name of a transform kind; "opt_error" outside opt_none .. opt_srt.
const char* name_of(optimization_transform_enum k);

// The ambiguity kind a rotation constraint reports for its path: none, both first angles
// negated with the third turned by 180 degrees, or the first angle turned by 180 degrees.
enum rot_ambiguity_enum : int { rot_amgig_none = 0, rot_amgig_neg_neg_180 = 1, rot_amgig_180 = 2 };

// One refined candidate of a driver run; ordered by dev_final * penalty.
struct candidate_record {
  int index = 0;
  double dev_initial = 0;
  double dev_final = 0;
  int num_iter = 0;
  double penalty = 1;
  double scale = 1;
  bailout_reason_enum bailout = bailout_unknown;
  ambiguity_resolution_enum ambiguity = ambig_notry;
  bool plausible_initial = false;
  bool plausible_final = false;

  bool operator<(const candidate_record& o) const {
    return dev_final * penalty < o.dev_final * o.penalty;
  }
};

// The translation of a grid sample.
struct userdata_trans {
  vec3 t{};
};

// The scale of the unit-interval sample u: 5 x 10^(2u - 1), from 0.5 at 0 to 50 at 1.
double map_unit_to_scale(double u);

// Grid records: a scale with a rotation, or a rotation; user data a translation or an index.
using scale_rot = dist::product<double, quat>;
using grid_srt = dist::grid_analysis<scale_rot, userdata_trans>;
using grid_rt = dist::grid_analysis<quat, userdata_trans>;
using grid_sr = dist::grid_analysis<scale_rot, int>;
using grid_r = dist::grid_analysis<quat, int>;

// The rotation grids: the level-L 600-cell modulo q ~ -q, the circle of 180 angles about an
// axis, each sample in canonical form (scalar part >= 0, components below 1e-15 zero); the
// product with the 41 scales of the unit interval (scale fastest).
template <int L>
using dist_rot = dist::distribution_adapter<
    dist::distribution_adapter<
        dist::distribution_quotient<
            dist::distribution_s3_polychoron<plc::plato::hexacosichoron<>, L>,
            dist::equirel_s3_div_z2<L>>,
        dist::adapter_cast_func>,
    dist::adapter_pos_hem_trunc_func>;
using dist_rot_axis = dist::distribution_adapter<
    dist::distribution_adapter<dist::distribution_s1<180>, dist::adapter_s1_in_so3_func>,
    dist::adapter_pos_hem_trunc_func>;
template <int L>
using dist_scale_rot = dist::distribution_product<dist::distribution_unit_interval<40>, dist_rot<L>>;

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
  // The drivers started from the minima of a grid search, the best candidate returned.
  void opt_scale_rot_trans(const restriction& r, const symm::t_space& free, trf3& result);
  void opt_rot_trans(const restriction& r, const symm::t_space& free, trf3& result);
  void opt_scale_rot(const restriction& r, const symm::t_space& free, trf3& result);
  void opt_rot(const restriction& r, const symm::t_space& free, trf3& result);
  // The table of the records in [first, last), only with debug_candidates.
  void build_candidate_record_table(int kind, const candidate_record* first,
                                    const candidate_record* last);
  // Turns q onto the other branch when every ambiguous camera reports the same kind; false,
  // q unchanged, otherwise. No driver uses it.
  bool resolve_ambiguity_rot(quat& q);
  // The camera table: index, path entries, weight, enabled.
  void cameras(std::ostream& os) const;

  // ---- Grid searches: one record per sample in grid order, then the sorted minima --------
  // The point set and cameras stand at the last sample afterwards. Only the two product
  // searches report progress and can be cancelled.
  void opt_scale_rot_trans_find_initial_values(grid_srt& ga, const dist_scale_rot<5>& d,
                                               const vec3& polar, int n_scale, int n_rot);
  void opt_rot_trans_find_initial_values(grid_rt& ga, const dist_rot<4>& d, const vec3& polar);
  void opt_scale_rot_find_initial_values(grid_sr& ga, const dist_scale_rot<4>& d,
                                         const vec3& polar, const vec3& pivot, int n_scale,
                                         int n_rot);
  void opt_rot_find_initial_values(grid_r& ga, const dist_rot<5>& d, const vec3& polar,
                                   const vec3& pivot);
  void opt_rot_find_initial_values(grid_r& ga, const dist_rot_axis& d, const vec3& polar,
                                   const vec3& pivot);
  // 1 + 16 x (angle between q v q^-1 and +y) / 180 degrees: 1 upright, 17 upside down.
  static double get_polar_angle_penalty(const quat& q, const vec3& polar);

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
  pntc2::message_base* message = nullptr;

 public:
  struct start;

 private:
  void follow();
  // The common frame of the four candidate drivers: refine each of the first 200 starts.
  void refine_candidates(int kind, const restriction& r, const symm::t_space& free,
                         const std::vector<start>& starts, const vec3& polar, const vec3& p0);
  void refine_minima_r(const restriction& r, const symm::t_space& free, const grid_r& ga,
                       const vec3& polar, const vec3& p);
  bool candidate_prelude(const char* name, bool with_trans, const symm::t_space& free,
                         trf3& result);
  vec3 polar_vector() const;
  // R's pivot when fixed, else the centre of mass of the constrained points.
  vec3 fixed_pivot(const restriction& r) const;
};

}  // namespace pntc2

#endif
