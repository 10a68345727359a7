// The Euler-angle path constraints of a camera whose rotation channels are locked frame by
// frame: all three angles (the locked rotation of every frame), one angle or two angles (each
// frame on its manifold of the free angles). Angles are radians, q = q_y(phi) * q_x(the) *
// q_z(psi); conventions as in pntc2_rot.h. Each fits the scene rotation as the path's trf.
//
// The fits end with the path's trf equal to trf() and dist(path) equal to the last fitted
// distance; a refinement step that makes the distance worse is undone. A path without a
// counted frame below num_frames() is left as it was and the fit returns false.
#ifndef MRV_CONSTRAINTS_ROT_PNTC2_ROT_PATH_H
#define MRV_CONSTRAINTS_ROT_PNTC2_ROT_PATH_H

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/constraints/rot/pntc2_rot.h"
#include "numerics/num_dbg.h"
#include "numerics/num_grid.h"
#include "numerics/num_spx_sub.h"
#include "numerics/num_sub_euler.h"
#include "util/kiv_clone_ptr.h"

namespace pntc2 {

// q_y(phi) * q_x(the) * q_z(psi); std::invalid_argument for an angle that is not finite.
quat quat_of_angles(double phi, double the, double psi);

// (w, -x, -y, -z): the inverse of a unit quaternion, without dividing.
inline quat conj(const quat& q) { return {q.w, {-q.v[0], -q.v[1], -q.v[2]}}; }

// B(u): the rows 0.5 e_k * u for e_0 = 1 and the three unit vectors; rows 1 to 3 are the
// derivatives of exp(omega) * u by the components of omega at omega = 0.
mat4 left_rotation_rows(const quat& u);

// All three angles locked: frame i must be rotq_locked[i] up to the scene rotation.
class rot_constraint_path_3_locked : public rot_constraint_path_base {
 public:
  rot_constraint_path_3_locked();

  rot_constraint_base* clone() const override { return new rot_constraint_path_3_locked(*this); }
  const char* classname() const override { return "rot_constraint_path_3_locked"; }
  bool is_established() const override { return established; }
  void set_established(bool e) override { established = e; }
  // No rotation of the scene stays free.
  symm::pa_space get_pa_space() const override;
  quat proj(const quat&, int i) const override { return rotq_locked.at(i); }
  mat4 projector(const quat&, int) const override { return mat4(); }
  double dist(const rot_path& p) const override;
  vec3 dw_dev_p2c(const rot_path& p) const override;
  mat3 ddw_dev_p2c(const rot_path& p) const override;
  bool iter_newton(const quat&, const mat4&, const vec4&, vec4& dq, int) const override {
    dq = vec4();
    return true;
  }
  // The sample search over the 1,380 rotations of the level-3 quotient sampler, then the
  // outlier-weighted eigenvector refinement.
  bool opt_rot(rot_path& p) override;
  bool opt_rot_simplex(rot_path&) override { return true; }
  bool opt_rot_newton(rot_path&) override { return true; }
  quat trf() const override { return rotq_opt; }
  // Refused: writes "rot_constraint_path_3_locked::rotate: not allowed".
  void rotate(const quat& r) override;
  std::ostream& out_tab_path(std::ostream& os, const rot_path& p) const override;
  std::ostream& out_tab(std::ostream& os) const override;
  // New frames hold the zero quaternion; std::out_of_range for n < 0, nothing changed.
  void set_num_frames(int n) override;
  int num_frames() const override { return static_cast<int>(rotq_locked.size()); }
  void insert_angles(int i, double phi, double the, double psi) override;

  num::dbg::table_of_values<quat, double> tab_global;
  // The path's entries at the refinement's start.
  num::dbg::table_of_dynamic_values_2<rot_path_entry, double, double> tab_weights;
  num::dbg::table_of_values<double, double> tab_refine;
  double refine_tol = 1e-12;
  int refine_iter_max = 10;
  int refine_iter_extra = 3;
  quat rotq_opt{1, {0, 0, 0}};
  double dev_opt = std::numeric_limits<double>::infinity();
  bool established = false;
  std::vector<quat> rotq_locked;
};

// One angle locked: frame i lies on the surface of rotations whose locked angle is frame i's
// value, the other two free. A phi lock fixes the scene's rotation; a the or psi lock leaves
// the rotations about y-parallel axes free.
class rot_constraint_path_1_locked : public num::opt::spx::sub::bound_marker,
                                     public rot_constraint_path_base {
 public:
  using manifold = num::sub::subspace_4d_rotq_euler<num::types_umath<double>, 2>;
  using manifold_ptr = kiv::clone_ptr<kiv::cloneable_base<manifold>>;
  explicit rot_constraint_path_1_locked(rot_lock_1_enum l);
  rot_constraint_path_1_locked(const rot_constraint_path_1_locked&) = default;

  rot_constraint_base* clone() const override { return new rot_constraint_path_1_locked(*this); }
  const char* classname() const override { return "rot_constraint_path_1_locked"; }
  bool is_established() const override { return established; }
  void set_established(bool e) override { established = e; }
  symm::pa_space get_pa_space() const override;
  // q projected onto frame i's surface.
  quat proj(const quat& q, int i) const override;
  mat4 projector(const quat& q, int i) const override;
  mat24 base(const quat& q, int i) const override;
  double dist(const rot_path& p) const override;
  vec3 dw_dev_p2c(const rot_path& p) const override;
  mat3 ddw_dev_p2c(const rot_path& p) const override;
  // Sets frame i's surface up at q and takes the Newton step within its tangent plane;
  // umath::divnull for a singular reduced Hessian.
  bool iter_newton(const quat& q, const mat4& h, const vec4& g, vec4& dq, int i) const override;
  bool opt_rot(rot_path& p) override;
  bool opt_rot_simplex(rot_path& p) override;
  bool opt_rot_newton(rot_path& p) override;
  quat trf() const override { return rotq_opt; }
  // Refused with a message unless a the or psi lock meets a rotation about y.
  void rotate(const quat& r) override;
  // 2 (phi lock) or 1 (psi lock) when the frames' angle sits on the other Euler branch, by
  // a mean difference above pi/2 from the locked values; frames every 16th without flag.
  int resolve_ambiguity(const rot_path& p, bool flag) const override;
  std::ostream& out_tab_path(std::ostream& os, const rot_path& p) const override;
  std::ostream& out_tab(std::ostream& os) const override;
  // Every frame a new surface of locked angle 0; std::out_of_range for n < 0.
  void set_num_frames(int n) override;
  int num_frames() const override { return static_cast<int>(subspaces.size()); }
  void insert_angles(int i, double phi, double the, double psi) override;

  // The liveness tag the simplex's callbacks test is the bound_marker's.
  num::dbg::table_of_values<quat, double> tab_global;
  num::dbg::table_of_dynamic_values_2<rot_path_entry, double, double> tab_weights;
  num::dbg::table_of_values<double, double> tab_refine;
  double refine_tol = 1e-12;
  int refine_iter_max = 300;
  int refine_iter_extra = 20;
  num::dbg::table_of_values<double, std::string> tab_simplex;
  int simplex_iter_max = 500;
  num::dbg::table_of_values<double, double> tab_newton;
  int newton_iter_max = 20;
  int newton_iter_extra = 3;
  quat rotq_opt{1, {0, 0, 0}};
  double dev_opt = std::numeric_limits<double>::infinity();
  bool established = false;
  rot_lock_1_enum lock;
  std::vector<manifold_ptr> subspaces;

  using simplex_types = num::sub::mapped_types<num::types_umath<double>, 4, 3>;
  using simplex_record = num::opt::spx::sub::cbdata<simplex_types, double>;
  // The simplex's callbacks: before a step nothing; after it the record and the stop tests.
  void callback_pre(const simplex_record& d);
  void callback_post(const simplex_record& d);

 private:
  manifold& surface(int i) const { return subspaces.at(i)->obj(); }
};

// Two angles locked: frame i lies on the great circle of rotations whose two locked angles are
// frame i's values, the third free. A the-and-psi lock leaves the rotations about y-parallel
// axes free; the others fix the scene's rotation.
class rot_constraint_path_2_locked : public rot_constraint_path_base {
 public:
  using curve = num::sub::subspace_4d_rotq_euler<num::types_umath<double>, 1>;
  using curve_ptr = kiv::clone_ptr<kiv::cloneable_base<curve>>;

  explicit rot_constraint_path_2_locked(rot_lock_2_enum l);

  rot_constraint_base* clone() const override { return new rot_constraint_path_2_locked(*this); }
  const char* classname() const override { return "rot_constraint_path_2_locked"; }
  bool is_established() const override { return established; }
  void set_established(bool e) override { established = e; }
  symm::pa_space get_pa_space() const override;
  // The nearest point of frame i's circle, on q's side.
  quat proj(const quat& q, int i) const override;
  // t t^T for the circle's unit tangent t at its point nearest to q.
  mat4 projector(const quat& q, int i) const override;
  double dist(const rot_path& p) const override;
  vec3 dw_dev_p2c(const rot_path& p) const override;
  mat3 ddw_dev_p2c(const rot_path& p) const override;
  // Sets frame i's circle up at q; the step along its tangent. umath::divnull when the
  // curvature t^T H t is 0.
  bool iter_newton(const quat& q, const mat4& h, const vec4& g, vec4& dq, int i) const override;
  bool opt_rot(rot_path& p) override;
  // Nothing to polish: returns true.
  bool opt_rot_simplex(rot_path&) override { return true; }
  // Newton steps of the scene rotation, the weights left as they are.
  bool opt_rot_newton(rot_path& p) override;
  quat trf() const override { return rotq_opt; }
  // Refused with a message unless a the-and-psi lock meets a rotation about y.
  void rotate(const quat& r) override;
  std::ostream& out_tab_path(std::ostream& os, const rot_path& p) const override;
  std::ostream& out_tab(std::ostream& os) const override;
  // Every frame a new circle of locked angles 0; std::out_of_range for n < 0.
  void set_num_frames(int n) override;
  int num_frames() const override { return static_cast<int>(subspaces.size()); }
  void insert_angles(int i, double phi, double the, double psi) override;

  num::dbg::table_of_values<quat, double> tab_global;
  num::dbg::table_of_dynamic_values_2<rot_path_entry, double, double> tab_weights;
  num::dbg::table_of_values<double, double> tab_refine;
  double refine_tol = 1e-12;
  int refine_iter_max = 0;
  int refine_iter_extra = 20;
  num::dbg::table_of_values<double, double> tab_newton;
  int newton_iter_max = 20;
  int newton_iter_extra = 3;
  quat rotq_opt{1, {0, 0, 0}};
  double dev_opt = std::numeric_limits<double>::infinity();
  bool established = false;
  rot_lock_2_enum lock;
  std::vector<curve_ptr> subspaces;

 private:
  curve& circle(int i) const { return subspaces.at(i)->obj(); }
};

// The name of a simplex step code: a move, or 256 + 16 first + second of a two-part one.
std::string simplex_step_name(int code);

// ---- shared by the path fits ----------------------------------------------------------------

// Sets a diagnostic record's title and labels.
template <class Table>
void label(Table& t, const char* title, const char* domain, const char* target) {
  t.title = title;
  t.domain_label = domain;
  t.target_label = target;
}
// The labels of a path fit's sample and weight records.
void label_fit_records(num::dbg::table_of_values<quat, double>& global,
                       num::dbg::table_of_dynamic_values_2<rot_path_entry, double, double>& weights,
                       const char* global_title);

// True when an entry below n counts (enabled, weight not exactly 0); std::out_of_range when
// the path has fewer than n entries.
bool any_counted(const rot_path& p, int n);

// Tries every rotation of the level-3 quotient sampler as p's trf, in the sampler's order,
// recording each (sample, c.dist(p)) in rec (emptied first); leaves p at the first sample of
// smallest distance and returns that distance.
double sample_search(const rot_constraint_base& c, rot_path& p,
                     num::dbg::table_of_values<quat, double>& rec);

// The outlier-weighted refinement of a path fit: each iteration turns the path by the mean of
// the frames' residual rotations proj(q_i, i) * conj(q_i) (the eigenvector of the largest
// eigenvalue of their weighted outer products, scalar part made non-negative), stores every
// enabled frame's squared deviation in dev_sq and gives every frame below n the weight of its
// dev_sq against the weighted mean of those. It stops after iter_max iterations, a few more
// than iter_extra before that once the distance changes by less than tol, or at the first step
// that makes the distance worse, which it undoes. Records (distance, relative improvement).
struct refinement {
  int iter_max = 10;
  int iter_extra = 3;
  double tol = 1e-12;
  // True: the weights change only when they would sum above n / 2.
  bool half_guard = false;
  // The profile's a and b of iteration k.
  void (*schedule)(int k, double& a, double& b) = nullptr;
  double a = 2, b = 3, c = 5;
};
// Stores every enabled frame's squared deviation from con.proj in dev_sq and, unless
// half_guard holds and they would sum to n / 2 or less, gives every frame below n the weight
// of its dev_sq against their weighted mean.
void reweight_frames(const rot_constraint_base& con, rot_path& p, int n,
                     num::outlier_profile_2_func& profile, bool half_guard);
// Returns the distance the path is left at. REQUIRES: iter_max > 0, p has n entries or more.
double refine_rotation(const rot_constraint_base& con, rot_path& p, int n, const refinement& r,
                       num::dbg::table_of_values<double, double>& rec);

// The weights and dev_sq values of entries 0 .. n - 1 with the trf, to undo a worse step.
struct path_state {
  quat trf;
  std::vector<double> weight, dev_sq;
  bool unchanged = false;

  void save(const rot_path& p, int n);
  void restore(rot_path& p) const;
};

}  // namespace pntc2

#endif
