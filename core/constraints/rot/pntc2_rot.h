// Camera rotation constraints: the rotation path of one camera under the trial scene rotation,
// the interface every rotation constraint implements, and the identity constraint of a camera
// whose rotation is free.
//
// Conventions: quaternions are scalar first, (w, x, y, z); a * b below is the Hamilton product
// (operator^ of umath); a unit q stands for v -> q v q*. A scene rotation acts on every frame
// from the left, q -> unit(trf * q); rotation derivatives are taken by a rotation vector omega
// applied as q -> exp(omega) * q at omega = 0. Distances between rotations are plain
// four-dimensional differences: q and -q are not identified.
#ifndef MRV_CONSTRAINTS_ROT_PNTC2_ROT_H
#define MRV_CONSTRAINTS_ROT_PNTC2_ROT_H

#include <iosfwd>
#include <limits>
#include <vector>

#include "core/constraints/pntc2_error.h"
#include "core/constraints/pntc2_symm.h"
#include "numerics/umath.h"
#include "numerics/umath_direct_product.h"

namespace pntc2 {

using quat = umath::quaternion<double>;
using vec4 = umath::vek4d;
using mat4 = umath::mat4d;
using mat24 = umath::matrix<double, 2, 4>;

// One frame of a rotation path.
struct rot_path_entry {
  quat rotq_orig{1, {0, 0, 0}};  // as set, before trf
  quat rotq_trf{1, {0, 0, 0}};   // unit(trf * rotq_orig): what the constraints measure
  double weight = 1.0;           // exactly 0: left out of every weighted sum
  bool enabled = false;          // disabled frames are never transformed, measured or fitted
  double dev_sq = std::numeric_limits<double>::infinity();

  // rotq_trf; error::undefined_object when the frame is not enabled.
  const quat& rotq() const {
    if (!enabled) throw error::undefined_object();
    return rotq_trf;
  }
};

// The rotations of one camera under the trial scene rotation trf.
struct rot_path {
  quat trf{1, {0, 0, 0}};
  std::vector<rot_path_entry> entries;
  bool unchanged = false;

  // rotq_trf of every enabled entry from rotq_orig and trf; an exact copy when trf is exactly
  // the identity. umath::divnull for a zero product, leaving earlier entries updated.
  void apply_trf();
  // The unit direction most nearly perpendicular to the frames' x axes, on the side of their
  // mean y axis: the axis a panning camera turns about.
  vec3 get_polar_vector() const;
};

// Which angle a one-angle path locks, and which pair a two-angle path locks.
enum rot_lock_1_enum { rot_lock_phi = 1, rot_lock_the = 2, rot_lock_psi = 3 };
enum rot_lock_2_enum { rot_lock_phi_the = 1, rot_lock_phi_psi = 2, rot_lock_the_psi = 3 };

// The interface of every rotation constraint, in slot order.
class rot_constraint_base {
 public:
  virtual ~rot_constraint_base() = default;
  virtual rot_constraint_base* clone() const = 0;
  virtual const char* classname() const = 0;
  virtual bool is_established() const = 0;
  virtual void set_established(bool e) = 0;
  // Scaling about any pivot stays free.
  virtual symm::p_space get_p_space() const;
  virtual symm::pa_space get_pa_space() const = 0;
  // Every translation stays free.
  virtual symm::t_space get_t_space() const;
  // The rotation of frame i nearest to q that meets the constraint.
  virtual quat proj(const quat& q, int i) const = 0;
  // The orthogonal projector onto the directions frame i may still move in at q.
  virtual mat4 projector(const quat& q, int i) const = 0;
  // Two rows spanning frame i's admissible directions; zero by default.
  virtual mat24 base(const quat& q, int i) const;
  virtual double dist(const rot_path& p) const = 0;
  virtual vec3 dw_dev_p2c(const rot_path& p) const = 0;
  virtual mat3 ddw_dev_p2c(const rot_path& p) const = 0;
  virtual num::dirprod2<vec3, mat3> dw_ddw_dev_p2c(const rot_path& p) const;
  // (d . g, d^T H d) along the rotation axis d.
  virtual num::dirprod2<double, double> dw_ddw_dev_p2c(const rot_path& p, const vec3& d) const;
  // The additive step dq within the admissible directions for a cost with Hessian h and
  // gradient g at q; false when none can be computed.
  virtual bool iter_newton(const quat& q, const mat4& h, const vec4& g, vec4& dq,
                           int i) const = 0;
  virtual bool opt_rot(rot_path& p) = 0;
  virtual bool opt_rot_simplex(rot_path& p) = 0;
  virtual bool opt_rot_newton(rot_path& p) = 0;
  virtual void align_to_establish(const rot_path& p);
  virtual quat trf() const = 0;
  virtual void rotate(const quat& r) = 0;
  virtual bool is_rotate_fixing() const = 0;
  virtual int resolve_ambiguity(const rot_path& p, bool flag) const;
  virtual std::ostream& out_tab_path(std::ostream& os, const rot_path& p) const = 0;
  virtual std::ostream& out_tab(std::ostream& os) const = 0;
};

// The base of the Euler-angle path constraints.
class rot_constraint_path_base : public rot_constraint_base {
 public:
  bool is_rotate_fixing() const override { return true; }
  virtual void set_num_frames(int n) = 0;
  virtual int num_frames() const = 0;
  // Stores frame i's angles in radians; std::out_of_range outside 0 .. num_frames() - 1.
  virtual void insert_angles(int i, double phi, double the, double psi) = 0;
};

// The constraint of a free rotation: always established, distance 0, every motion free; its
// Newton step is the ordinary step on the unit quaternion sphere.
class rot_constraint_id : public rot_constraint_base {
 public:
  rot_constraint_base* clone() const override { return new rot_constraint_id; }
  const char* classname() const override { return "rot_constraint_id"; }
  bool is_established() const override { return true; }
  void set_established(bool) override {}
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;
  quat proj(const quat& q, int) const override { return q; }
  // I - u u^T for u = unit(q); umath::divnull ("unit") for the zero quaternion.
  mat4 projector(const quat& q, int i) const override;
  double dist(const rot_path&) const override { return 0; }
  vec3 dw_dev_p2c(const rot_path&) const override { return vec3(); }
  mat3 ddw_dev_p2c(const rot_path&) const override { return mat3(); }
  bool iter_newton(const quat& q, const mat4& h, const vec4& g, vec4& dq, int i) const override;
  bool opt_rot(rot_path&) override { return true; }
  bool opt_rot_simplex(rot_path&) override { return true; }
  bool opt_rot_newton(rot_path&) override { return true; }
  quat trf() const override { return {1, {0, 0, 0}}; }
  void rotate(const quat&) override {}
  bool is_rotate_fixing() const override { return false; }
  std::ostream& out_tab_path(std::ostream& os, const rot_path& p) const override;
  std::ostream& out_tab(std::ostream& os) const override;
};

// One rotation for every frame: the weighted mean of the path it is fitted to. It leaves every
// rotation of the scene free and turns along with it; established, it pulls each frame onto
// rotq_const. Its derivatives are zero.
class rot_constraint_const : public rot_constraint_base {
 public:
  rot_constraint_base* clone() const override { return new rot_constraint_const(*this); }
  const char* classname() const override { return "rot_constraint_const"; }
  bool is_established() const override { return established; }
  void set_established(bool e) override { established = e; }
  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;
  quat proj(const quat&, int) const override { return rotq_const; }
  mat4 projector(const quat&, int) const override { return mat4(); }
  // The weighted mean of |rotq_const - q|^2 over the counted frames; +infinity without one.
  double dist(const rot_path& p) const override;
  vec3 dw_dev_p2c(const rot_path&) const override { return vec3(); }
  mat3 ddw_dev_p2c(const rot_path&) const override { return mat3(); }
  bool iter_newton(const quat&, const mat4&, const vec4&, vec4& dq, int) const override {
    dq = vec4();
    return true;
  }
  // rotq_const = the mean rotation of p; p is not changed.
  bool opt_rot(rot_path& p) override;
  bool opt_rot_simplex(rot_path&) override { return true; }
  bool opt_rot_newton(rot_path&) override { return true; }
  void align_to_establish(const rot_path& p) override;
  quat trf() const override { return {1, {0, 0, 0}}; }
  // rotq_const = unit(r * rotq_const); umath::divnull while rotq_const is zero.
  void rotate(const quat& r) override;
  bool is_rotate_fixing() const override { return false; }
  std::ostream& out_tab_path(std::ostream& os, const rot_path& p) const override;
  std::ostream& out_tab(std::ostream& os) const override;

  bool established = false;
  quat rotq_const{0, {0, 0, 0}};  // zero until the first fit, then of unit length
};

// The unit r maximising the sum of w (q . r)^2 over the enabled frames (the eigenvector of the
// largest eigenvalue of the sum of w q q^T), signed so that the sum of w (q . r) is not
// negative and, on a tie, its scalar part is not negative: the eigen solver's sign is chance,
// and a mean of the other sign would measure every frame near 4.
quat mean_rotation(const rot_path& p);

// The rows u * (0, 1, 0, 0), u * (0, 0, 1, 0), u * (0, 0, 0, 1): for a unit u an orthonormal
// basis of the tangent space of the unit quaternion sphere at u.
umath::matrix<double, 3, 4> tangent_rows(const quat& u);

}  // namespace pntc2

#endif
