/*
 * Builds the constraint objects of a camera from their kind numbers and sends single poses through
 * them. rcon and pcon store a new object together with its kind, and project_rcon and project_pcon
 * later hand that object a rotation or position with its frame number. A kind marked as not built
 * throws before anything changes, whereas a number outside the tables is logged, stored and given
 * the identity. A projection needs an established constraint; without one the input comes back
 * unchanged and an error line is written.
 */
#include "core/constraints/ph_constraint_info.h"

#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>

#include "core/constraints/rot/pntc2_rot_path.h"
#include "core/constraints/pos/pntc2_pos_circle.h"
#include "core/constraints/pos/pntc2_pos_line.h"
#include "core/constraints/pos/pntc2_pos_path_locked.h"
#include "core/constraints/pos/pntc2_pos_plane.h"
#include "core/constraints/pos/pntc2_pos_point.h"
#include "numerics/umath_rot.h"
#include "util/kiv_report.h"

namespace ph {
namespace {

[[noreturn]] void not_built(const char* what, int kind) {
  const std::string s = std::string(what) + " constraint kind " + std::to_string(kind);
  throw not_available(s.c_str());
}

// The constraint class of a rotation kind that is built; the identity for every other number.
pntc2::rot_constraint_base* make_rot_constraint(rot_constraint_enum kind) {
  // The number of locked angles picks the class and the argument says which angles they are. The
  // caller owns the returned object; rcon passes it straight to rot_constraint.
  switch (kind) {
    case rcon_const:
      return new pntc2::rot_constraint_const;
    case rcon_lock_the:
      return new pntc2::rot_constraint_path_1_locked(pntc2::rot_lock_the);
    case rcon_lock_phi:
      return new pntc2::rot_constraint_path_1_locked(pntc2::rot_lock_phi);
    case rcon_lock_psi:
      return new pntc2::rot_constraint_path_1_locked(pntc2::rot_lock_psi);
    case rcon_lock_phi_the:
      return new pntc2::rot_constraint_path_2_locked(pntc2::rot_lock_phi_the);
    case rcon_lock_the_psi:
      return new pntc2::rot_constraint_path_2_locked(pntc2::rot_lock_the_psi);
    case rcon_lock_phi_psi:
      return new pntc2::rot_constraint_path_2_locked(pntc2::rot_lock_phi_psi);
    case rcon_lock_phi_the_psi:
      return new pntc2::rot_constraint_path_3_locked;
    default:
      return new pntc2::rot_constraint_id;
  }
}

bool finite(const vec3& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// A project's normal must give a direction and its point a place: a zero or non-finite one
// would hold the cameras on a meaningless plane.
const vec3& checked_normal(const vec3& n) {
  // The finite test is needed beside the zero test, since a NaN compares unequal to 0 and would
  // pass. The length need not be 1, but a normal so short that its square underflows, such as
  // 1e-200, counts as zero.
  if (!finite(n) || n * n == 0) throw pntc2::error::invalid_geometry();
  return n;
}
const vec3& checked_point(const vec3& x) {
  if (!finite(x)) throw pntc2::error::invalid_geometry();
  return x;
}

}  // namespace

const ph_sbuendel& bundle_of(const sb_ref& r) {
  // A negative index becomes a huge unsigned one in the cast, so at() rejects it too. The
  // reference points into the data of r.kgs, which must be set and must outlive its use.
  return r.kgs->sbs.at(static_cast<std::size_t>(r.i_pg))
      .entries.at(static_cast<std::size_t>(r.i_frame))
      .second;
}

// A new info holds the identity rotation constraint rather than none, so that the projections
// and sums never read an empty slot.
constraint_info::constraint_info()
    : pos_constraint(new pntc2::pos_constraint_id), rot_constraint(new pntc2::rot_constraint_id) {}

void constraint_info::rcon(rot_constraint_enum kind) {
  if (rcon_not_built(kind)) not_built("rotation", kind);
  if (!rcon_defined(kind))
    kiv::report_line(LOG_ERR) << "ph::constraint_info: undefined rotational constraint";
  // The object is created before either member changes, so a failed allocation leaves the old pair
  // intact. An undefined number such as 5 ends up as the identity with rot_kind 5, for which
  // rcon_follows_path is still true.
  rot_constraint.reset(make_rot_constraint(kind));
  rot_kind = kind;
}

// The new object is held until it is complete: when a check or setter throws, it is deleted
// and the info keeps its old constraint and kind.
void constraint_info::pcon(pos_constraint_enum kind, const vec3& n, const vec3& x0) {
  if (pcon_not_built(kind)) not_built("position", kind);
  std::unique_ptr<pntc2::pos_constraint_base> c;
  // The checks sit in the constructor arguments of the kinds that read n or x0, so the free and
  // locked kinds accept any values there.
  switch (kind) {
    case pcon_point_free:
      c = std::make_unique<pntc2::pos_constraint_point_free>();
      break;
    case pcon_point_fixed_by_plane:
      c = std::make_unique<pntc2::pos_constraint_point_fixed_by_plane>(checked_normal(n),
                                                                       checked_point(x0));
      break;
    case pcon_plane_free:
      c = std::make_unique<pntc2::pos_constraint_plane_free>();
      break;
    case pcon_plane_aligned:
      c = std::make_unique<pntc2::pos_constraint_plane_aligned>(checked_normal(n));
      break;
    case pcon_plane_fixed:
      c = std::make_unique<pntc2::pos_constraint_plane_fixed>(checked_normal(n), checked_point(x0));
      break;
    case pcon_line_free:
      c = std::make_unique<pntc2::pos_constraint_line_free>();
      break;
    case pcon_line_aligned_by_plane:
      c = std::make_unique<pntc2::pos_constraint_line_aligned_by_plane>(checked_normal(n));
      break;
    case pcon_line_fixed_by_plane:
      c = std::make_unique<pntc2::pos_constraint_line_fixed_by_plane>(checked_normal(n),
                                                                      checked_point(x0));
      break;
    case pcon_circle_free:
      c = std::make_unique<pntc2::pos_constraint_circle_free>();
      break;
    case pcon_circle_aligned:
      c = std::make_unique<pntc2::pos_constraint_circle_aligned>(checked_normal(n));
      break;
    case pcon_circle_fixed_by_plane:
      c = std::make_unique<pntc2::pos_constraint_circle_fixed_by_plane>(checked_normal(n),
                                                                        checked_point(x0));
      break;
    // path_1_locked is given the locked axis itself, path_2_locked the one axis left free: locking
    // x passes (1, 0, 0), but locking x and y passes (0, 0, 1).
    case pcon_lock_x:
      c = std::make_unique<pntc2::pos_constraint_path_1_locked>(vec3{1, 0, 0});
      break;
    case pcon_lock_y:
      c = std::make_unique<pntc2::pos_constraint_path_1_locked>(vec3{0, 1, 0});
      break;
    case pcon_lock_xy:
      c = std::make_unique<pntc2::pos_constraint_path_2_locked>(vec3{0, 0, 1});
      break;
    case pcon_lock_z:
      c = std::make_unique<pntc2::pos_constraint_path_1_locked>(vec3{0, 0, 1});
      break;
    case pcon_lock_xz:
      c = std::make_unique<pntc2::pos_constraint_path_2_locked>(vec3{0, 1, 0});
      break;
    case pcon_lock_yz:
      c = std::make_unique<pntc2::pos_constraint_path_2_locked>(vec3{1, 0, 0});
      break;
    case pcon_lock_xyz:
      c = std::make_unique<pntc2::pos_constraint_path_3_locked>();
      break;
    default:
      // pcon_none also arrives here and gets the identity without an error line.
      if (!pcon_defined(kind))
        kiv::report_line(LOG_ERR) << "ph::constraint_info: undefined positional constraint";
      c = std::make_unique<pntc2::pos_constraint_id>();
  }
  pos_constraint.reset(c.release());
  pos_kind = kind;
}

mat3 constraint_info::project_rcon(const mat3& r, int frame) const {
  if (!rot_constraint->is_established()) {
    kiv::report_line(LOG_ERR)
        << "ph::constraint_info::project_rcon: constraint not established. internal "
           "error, needs fix";
    return r;
  }
  // The identity leaves every rotation as it is; a quaternion round trip would not, quite.
  if (typeid(*rot_constraint) == typeid(pntc2::rot_constraint_id)) return r;
  // The constraint works on quaternions, so r goes through its rotation vector to q.
  const quat q = umath::h_exp_so3(umath::fnkt_matrix_typ_3_3<>::inv_exp_so3(r));
  const quat p = rot_constraint->proj(q, frame);
  // The rotation of p without requiring it to be of unit length.
  const double s = p.w, n2 = p.v * p.v;
  // With p = (s, v) this sums 2 v v^T + 2 s [v]x + (s^2 - |v|^2) I, and the final division by
  // |p|^2 removes the length. For s = 2, v = (0, 0, 2) the diagonal term is 0, the other two give
  // entries of size 8, and dividing by 8 yields a quarter turn about z. p must not be zero.
  mat3 m = umath::tensq(p.v) * 2.0 + cross_matrix(p.v) * (2 * s);
  for (int i = 0; i < 3; ++i) m(i, i) += s * s - n2;
  return m / (s * s + n2);
}

vec3 constraint_info::project_pcon(const vec3& x, int frame) const {
  // The identity needs no shortcut as in project_rcon, because x reaches proj without a conversion
  // that could round it.
  if (pos_constraint->established) return pos_constraint->proj(x, frame);
  kiv::report_line(LOG_ERR)
      << "ph::constraint_info::project_pcon: constraint not established. internal error, "
         "needs fix";
  return x;
}

}  // namespace ph
