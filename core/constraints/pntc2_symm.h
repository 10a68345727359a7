// Free-motion spaces of a point group under its constraints: the free translations (t_space),
// the free scale pivots (p_space) and the free rotations as pivot/axis sets (pa_space), all on
// one affine subspace type with a relation test and an intersection. Also the subspace of a
// Newton translation step, the line/plane histogram of the optimiser and their tables.
//
// Conventions: vectors are umath::vek3d; a subspace's direction is a line's direction or a
// plane's normal and is used as stored: relation tests compare unnormalised values against the
// tolerance with a strict <. Impossible combinations throw the pntc2::symm::error classes; an
// in-place intersection changes its object only once the result is complete.
#ifndef MRV_CONSTRAINTS_PNTC2_SYMM_H
#define MRV_CONSTRAINTS_PNTC2_SYMM_H

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "core/constraints/pntc2_error.h"
#include "numerics/umath.h"

namespace pntc2 {

using vec3 = umath::vek3d;
using mat3 = umath::mat3d;

// [r]x, the cross-product matrix: [r]x v = r x v.
constexpr mat3 cross_matrix(const vec3& r) {
  return {0, -r[2], r[1], r[2], 0, -r[0], -r[1], r[0], 0};
}

namespace symm {

// The tolerance of every relation test of the solver.
inline constexpr double kRelationTolerance = 1e-12;

// An affine subspace of 3-space: dim -1 empty, 0 point, 1 line, 2 plane, 3 whole space.
struct subspace {
  std::int32_t dim = -1;
  vec3 position;   // the point, a point of the line or plane; zero when empty or whole
  vec3 direction;  // a line's direction, a plane's normal; zero otherwise

  subspace() = default;
  // Only -1 and 3; any other dimension throws error::invalid_dimension.
  explicit subspace(int dimension);

  static subspace point(const vec3& p);
  static subspace line(const vec3& p, const vec3& d);
  static subspace plane(const vec3& p, const vec3& n);
};

// Relation codes of two subspaces.
enum relation_enum : std::int32_t {
  rel_contained = 1,       // the first lies in the second (equal for equal dimensions)
  rel_disjoint = 2,        // no common point
  rel_parallel = 3,        // parallel and distinct
  rel_meet = 4,            // they meet, not at a right angle
  rel_meet_ortho = 5,      // they meet at a right angle
  rel_skew = 6,            // skew lines, not at a right angle
  rel_skew_ortho = 7,      // skew lines at a right angle
};

// The relation of a and b (the lower dimension taken first); error::invalid_dimension for a
// dimension outside -1..3.
int relation(const subspace& a, const subspace& b, double tol);
// The intersection of a and b.
subspace intersection(const subspace& a, const subspace& b);
// Same dimension and, for points, lines and planes, relation 1.
bool equal(const subspace& a, const subspace& b, double tol);

// Free translations: a subspace through the origin.
struct t_space : subspace {
  t_space() = default;
  explicit t_space(int dimension) : subspace(dimension) {}
  explicit t_space(const subspace& s) : subspace(s) {}

  void intersect(const t_space& other);
  // The part of v that the free translations allow.
  vec3 project(const vec3& v) const;
  std::ostream& out(std::ostream& os) const;
};

enum class p_dependency_enum : std::int32_t { empty = 1, radial = 2 };

// Free scale pivots.
struct p_space : subspace {
  p_dependency_enum dependency = p_dependency_enum::empty;

  p_space() = default;
  p_space(const subspace& s, p_dependency_enum dep) : subspace(s), dependency(dep) {}

  void intersect(const p_space& other);
  std::ostream& out(std::ostream& os) const;
};

enum class pa_dependency_enum : std::int32_t {
  empty = 1,
  disc = 2,
  point_central = 3,
  point_radial = 4,
  line_axial = 5,
  line_radial = 6,
  plane_para = 7,
  plane_ortho = 8,
  total = 9,
};

// One set of (pivot, axis) pairs, each standing for the rotations about the axis through the
// pivot.
struct pa_component : subspace {
  pa_dependency_enum dependency = pa_dependency_enum::empty;

  pa_component() = default;
  pa_component(const subspace& s, pa_dependency_enum dep) : subspace(s), dependency(dep) {}
};

// Whether y lies within x.
bool includes(const pa_component& x, const pa_component& y);

// Free rotations: a reduced list of components in insertion order; a new one holds one total
// component over the whole space.
struct pa_space {
  std::vector<pa_component> components;

  pa_space();
  // Keeps the smaller of two nested components.
  void insert_reduce(const pa_component& c);
  void intersect(const pa_space& other);
  std::ostream& out(std::ostream& os) const;
};

namespace trans {
t_space intersection(const t_space& a, const t_space& b);
}
namespace scale {
p_space intersection(const p_space& a, const p_space& b);
}
namespace rot {
pa_component intersection(const pa_component& a, const pa_component& b);
pa_space intersection(const pa_space& a, const pa_space& b);
// Every pairwise intersection appended after the one total component, without reduction.
pa_space intersection_unreduced(const pa_space& a, const pa_space& b);
pa_space make_pa_space_empty();
}  // namespace rot

// Name and interpretation text of a dependency code ("" for disc and unknown codes).
const char* dependency_name(p_dependency_enum dep);
const char* dependency_text(p_dependency_enum dep);
const char* dependency_name(pa_dependency_enum dep);
const char* dependency_text(pa_dependency_enum dep);

// ---- Move checks of the constraints (tolerance 1e-12) ----
// Whether scaling about c leaves the pivot subspace p: 0 near the point, 1 on the line, 2 on the
// plane, 3 always, anything else never. The dependency is not consulted.
bool pivot_is_free(const subspace& p, const vec3& c);
// The antisymmetric part of a rotation matrix, ((R12 - R21) / 2, (R20 - R02) / 2,
// (R01 - R10) / 2): its length is the sine of the angle.
vec3 rotation_axis_sine(const mat3& r);
// Whether the rotation with antisymmetric part a about c is free: a below the tolerance (the
// identity, every half turn), or the first component that admits it: the whole space, a plane
// whose normal is parallel to a, or a line that the axis through c along a coincides with.
bool rotation_is_free(const pa_space& pa, const vec3& a, const vec3& c);

// The combined table of the three spaces under the caller's caption.
std::ostream& out_tab(std::ostream& os, const p_space& p, const pa_space& pa, const t_space& t,
                      const std::string& caption);

}  // namespace symm

// Counts of line and plane constraints per axis class, for the optimiser's weights.
struct histogram {
  std::map<std::int32_t, std::int32_t> lines;
  std::map<std::int32_t, std::int32_t> planes;

  // Writes the "histogram" table to the standard output.
  void out_tab() const;
};

// The subspace of a Newton translation step: the significant eigen-directions of a Hessian.
struct subspace {
  int dim = 0;
  vec3 basis[3];  // rows; dim 3 uses the whole space

  subspace() = default;
  explicit subspace(const mat3& h);

  // The minimiser of the quadratic model within the subspace; umath::divnull for a singular
  // restricted Hessian.
  vec3 apply_newton(const vec3& g, const mat3& h) const;
};

}  // namespace pntc2

#endif
