/*
 * Works out which motions stay free by classifying pairs of points, lines and planes and
 * intersecting them. The function relation() gives the verdict on a pair, and the plain
 * intersection() turns that verdict into a new subspace; the translation, scale and rotation
 * versions build on these and add their own rules. A rotation space is a list of components,
 * intersected pair by pair and reduced by inclusion. The move checks then test a concrete pivot or
 * axis against such a space, and the table writers print them. The subspace class at the end is a
 * different type from symm::subspace: it selects the eigenvectors along which a Newton step may
 * go.
 */
#include "core/constraints/pntc2_symm.h"

#include <cmath>
#include <iostream>
#include <utility>

#include "numerics/umath_eigen.h"
#include "util/tab_table.h"

namespace pntc2 {
namespace symm {
namespace {

using umath::norm2;

// The intersections, includes() and the move checks share this one tolerance, so they agree on
// what counts as touching; direct callers of relation() and equal() pass their own.
constexpr double kTol = kRelationTolerance;

// -1 is the empty set, 0 to 2 are point, line and plane, 3 is the whole space.
bool valid_dim(int d) { return d >= -1 && d <= 3; }

subspace empty_subspace() { return subspace(); }

// Code, name and interpretation text of the rotation dependencies.
struct pa_dependency_row {
  pa_dependency_enum code;
  const char* name;
  const char* text;  // null: no interpretation cell
};
// Rows are looked up by code, so their order here carries no meaning. The order of the enumerators
// does: rot::intersection sorts by it.
constexpr pa_dependency_row kPaDependencies[] = {
    {pa_dependency_enum::empty, "empty", "Leere Menge"},
    {pa_dependency_enum::disc, "disc", nullptr},
    {pa_dependency_enum::point_central, "point_central",
     "Der Pivot ist die Position, der Achsvektor ist beliebig"},
    {pa_dependency_enum::point_radial, "point_radial",
     "Der Pivot ist beliebig, der Achsvektor ist die Differenz des Pivots zur Position"},
    {pa_dependency_enum::line_axial, "line_axial",
     "Der Pivot liegt auf der Geraden, der Achsvektor ist parallel zur Richtung"},
    {pa_dependency_enum::line_radial, "line_radial",
     "Der Pivot ist beliebig, der Achsvektor ist parallel zum Lot des Pivots auf die Gerade"},
    {pa_dependency_enum::plane_para, "plane_para",
     "Der Pivot ist beliebig, der Achsvektor parallel zur Normalen"},
    {pa_dependency_enum::plane_ortho, "plane_ortho",
     "Der Pivot liegt in der Ebene, der Achsvektor ist orthogonal zur Normalen"},
    {pa_dependency_enum::total, "total", "Jede Kombination von Pivot und Achsvektor"},
};

const pa_dependency_row* find_pa(pa_dependency_enum d) {
  for (const auto& r : kPaDependencies)
    if (r.code == d) return &r;
  return nullptr;
}

// Solves (P1 + P2) x = b1 + b2 for the point nearest to two subspaces.
vec3 nearest_point(const mat3& p1, const vec3& b1, const mat3& p2, const vec3& b2) {
  // Each matrix projects onto the directions across its own subspace, so P x = b states that x
  // lies in it. The sum is invertible only when the two meet in a single point, so parallel pairs
  // must be sorted out first. Example: the x axis and the y-directed line through (2,0,0) give
  // diag(0,1,1) + diag(1,0,1) = diag(1,1,2) and b = (2,0,0), hence x = (2,0,0).
  return umath::invert(p1 + p2) * (b1 + b2);
}

// The three cells that describe a subspace.
void subspace_cells(tab_table& t, const subspace& s, bool with_position) {
  // Every branch writes exactly three cells, blank ones included, because the callers append
  // further columns that must stay aligned.
  switch (s.dim) {
    case -1:
      t << "empty" << " " << "";
      break;
    case 0:
      t << "point";
      if (with_position) t << s.position; else t << "";
      t << "";
      break;
    case 1:
      t << "line";
      if (with_position) t << s.position; else t << "";
      t << s.direction;
      break;
    case 2:
      t << "plane";
      if (with_position) t << s.position; else t << "";
      t << s.direction;
      break;
    case 3:
      t << "space" << "" << "";
      break;
    default:
      t << "<dim error>" << "" << "";
  }
}

void pa_row(tab_table& t, const pa_component& c) {
  subspace_cells(t, c, true);
  const pa_dependency_row* r = find_pa(c.dependency);
  t << (r ? r->name : "");
  // A dependency without text leaves its row one cell short instead of adding a blank one.
  if (r && r->text) t << r->text;
}

void p_row(tab_table& t, const p_space& p) {
  subspace_cells(t, p, true);
  t << dependency_name(p.dependency) << dependency_text(p.dependency);
}

void heading(tab_table& t, const char* caption, bool with_what) {
  t.new_caption();
  t << caption;
  t.new_separator();
  t.new_row();
  if (with_what) t << "what";
  t << "dim" << "position" << "direction";
}

// The direction is stored at the length given; for two points it is their difference, not a unit
// vector.
pa_component axis_line(const vec3& x, const vec3& v) {
  return pa_component(subspace::line(x, v), pa_dependency_enum::line_axial);
}
pa_component empty_component() { return pa_component(); }

}  // namespace

// ---- subspace ---------------------------------------------------------------------------------

subspace::subspace(int dimension) {
  // Only the empty set and the whole space are complete without a position and direction; the
  // other dimensions come from point(), line() and plane().
  if (dimension != -1 && dimension != 3) throw error::invalid_dimension();
  dim = dimension;
}

subspace subspace::point(const vec3& p) {
  subspace s;
  s.dim = 0;
  s.position = p;
  return s;
}
subspace subspace::line(const vec3& p, const vec3& d) {
  subspace s;
  s.dim = 1;
  s.position = p;
  s.direction = d;
  return s;
}
// For a plane, direction holds the normal. All formulas with a dimension of 2 rely on this.
subspace subspace::plane(const vec3& p, const vec3& n) {
  subspace s;
  s.dim = 2;
  s.position = p;
  s.direction = n;
  return s;
}

// Symmetric in its arguments: they are reordered so that a has the smaller dimension, and
// rel_contained then means a lies in b. Directions enter the products at their stored length, so t
// is an absolute bound on those products, not on an angle.
int relation(const subspace& a0, const subspace& b0, double t) {
  if (!valid_dim(a0.dim) || !valid_dim(b0.dim)) throw error::invalid_dimension();
  const bool swap = a0.dim > b0.dim;
  const subspace& a = swap ? b0 : a0;
  const subspace& b = swap ? a0 : b0;
  // The empty set is disjoint from everything, even from itself and from the whole space, so this
  // test must come before the next one.
  if (a.dim == -1) return rel_disjoint;
  if (b.dim == 3) return rel_contained;
  const vec3 pq = a.position - b.position;
  const vec3& d = a.direction;
  const vec3& e = b.direction;
  // With a.dim <= b.dim and both now within 0 to 2, this key is unique for each pair: line and
  // plane give 1 * 4 + 2 = 6.
  switch (a.dim * 4 + b.dim) {
    case 0 * 4 + 0:
      return norm2(pq) < t ? rel_contained : rel_disjoint;
    case 0 * 4 + 1:
      return norm2(pq ^ e) < t ? rel_contained : rel_disjoint;
    case 0 * 4 + 2:
      return std::fabs(pq * e) < t ? rel_contained : rel_disjoint;
    case 1 * 4 + 1: {
      // Parallel lines must be handled first, since the triple product below is zero for them
      // whether or not they touch.
      if (norm2(d ^ e) < t) return norm2(pq ^ d) < t ? rel_contained : rel_parallel;
      // The triple product vanishes when both lines lie in one plane, and coplanar lines that are
      // not parallel meet. Example: the x axis and the y-directed line through (0,0,1) give pq =
      // (0,0,-1), pq ^ d = (0,-1,0) and s = 1; as d * e = 0, the result is rel_skew_ortho.
      const double s = std::fabs((pq ^ d) * e);
      if (std::fabs(d * e) < t) return s < t ? rel_meet_ortho : rel_skew_ortho;
      return s < t ? rel_meet : rel_skew;
    }
    case 1 * 4 + 2:
      // Here e is the normal, so d * e near zero means the line runs along the plane, and its
      // position decides between lying inside and beside it.
      if (std::fabs(d * e) < t) return std::fabs(pq * e) < t ? rel_contained : rel_parallel;
      // A line parallel to the normal is the one that meets the plane at a right angle.
      return norm2(d ^ e) < t ? rel_meet_ortho : rel_meet;
    case 2 * 4 + 2:
      if (norm2(d ^ e) < t) return std::fabs(pq * d) < t ? rel_contained : rel_parallel;
      return std::fabs(d * e) < t ? rel_meet_ortho : rel_meet;
    default:
      throw error::invalid_dimension();
  }
}

// Follows the verdict of relation() at kTol. When one operand lies in the other, the smaller one
// is returned unchanged, keeping its own position and direction.
subspace intersection(const subspace& a0, const subspace& b0) {
  if (!valid_dim(a0.dim) || !valid_dim(b0.dim)) throw error::invalid_dimension();
  const bool swap = a0.dim > b0.dim;
  const subspace& a = swap ? b0 : a0;
  const subspace& b = swap ? a0 : b0;
  const int r = relation(a, b, kTol);
  if (a.dim == -1) return a;
  if (b.dim == 3) return a;
  if (a.dim == 0) {
    if (r == rel_contained) return a;
    if (r == rel_disjoint) return empty_subspace();
    throw error::invalid_relation();
  }
  const mat3 id = mat3::identity();
  if (a.dim == 1 && b.dim == 1) {
    if (r == rel_contained) return a;
    if (r == rel_parallel || r == rel_skew || r == rel_skew_ortho) return empty_subspace();
    if (r == rel_meet || r == rel_meet_ortho) {
      // The projectors need unit directions; stored ones may have another length.
      const mat3 p1 = id - umath::tensq(umath::unit(a.direction));
      const mat3 p2 = id - umath::tensq(umath::unit(b.direction));
      return subspace::point(nearest_point(p1, p1 * a.position, p2, p2 * b.position));
    }
    throw error::invalid_relation();
  }
  if (a.dim == 1 && b.dim == 2) {
    if (r == rel_contained) return a;
    if (r == rel_parallel) return empty_subspace();
    if (r == rel_meet || r == rel_meet_ortho) {
      // The line contributes the two directions across it and the plane its normal, which together
      // fix all three coordinates. Example: the z axis and the plane z = 5 give diag(1,1,0) +
      // diag(0,0,1) and b = (0,0,5), hence the point (0,0,5).
      const mat3 p = id - umath::tensq(umath::unit(a.direction));
      const mat3 n = umath::tensq(umath::unit(b.direction));
      return subspace::point(nearest_point(p, p * a.position, n, n * b.position));
    }
    throw error::invalid_relation();
  }
  // Two planes.
  if (r == rel_contained) return a;
  if (r == rel_parallel) return empty_subspace();
  if (r == rel_meet || r == rel_meet_ortho) {
    const mat3 n1 = umath::tensq(umath::unit(a.direction));
    const mat3 n2 = umath::tensq(umath::unit(b.direction));
    // This sum is singular along the common line, so it cannot be inverted as in the cases above.
    // The system is solved instead for a combination of the two normals, which leaves a 2 x 2
    // matrix that is regular because the normals are not parallel.
    const mat3 s = n1 + n2;
    umath::matrix<double, 2, 3> am;
    for (int c = 0; c < 3; ++c) {
      am(0, c) = a.direction[c];
      am(1, c) = b.direction[c];
    }
    const umath::mat2d asa = am * s * umath::trans(am);
    // The point lies in the span of the normals, so it is the point of the line nearest the
    // origin. Example: the planes x = 1 and y = 2 give (1,2,0) with direction (0,0,1). Two planes
    // positioned at the origin give exactly zero, which trans::intersection depends on.
    const vec3 x = umath::trans(am) * (umath::invert(asa) * (am * (n1 * a.position + n2 * b.position)));
    // The cross product is not normalized: for unit normals its length is the sine of the angle
    // between the planes.
    return subspace::line(x, a.direction ^ b.direction);
  }
  throw error::invalid_relation();
}

// For equal dimensions, containment means the same set, so two lines compare equal even when their
// stored points differ or their directions are opposite. The empty set and the whole space have
// only one instance each.
bool equal(const subspace& a, const subspace& b, double tol) {
  if (a.dim != b.dim) return false;
  if (a.dim >= 0 && a.dim <= 2) return relation(a, b, tol) == rel_contained;
  if (a.dim == -1 || a.dim == 3) return true;
  throw error::unreachable();
}

// ---- translations -----------------------------------------------------------------------------

t_space trans::intersection(const t_space& a, const t_space& b) {
  // Translation spaces are sets of vectors and must pass through the origin. The position is
  // compared with exact zero, so an operand set up elsewhere is refused, not rounded.
  const subspace c = symm::intersection(a, b);
  if (c.dim >= 0 && !(c.position[0] == 0 && c.position[1] == 0 && c.position[2] == 0))
    throw error::invalid_position();
  // Only the zero translation is left: nothing is free.
  if (c.dim == 0) return t_space(-1);
  // Dimension 0 never leaves this function, which is why project() has no case for it and throws.
  return t_space(c);
}

void t_space::intersect(const t_space& other) { *this = trans::intersection(*this, other); }

// Returns the part of v that the space allows. Example: v = (1,2,3) becomes (1,2,0) for a plane
// with normal (0,0,1), and zero for the empty space.
vec3 t_space::project(const vec3& v) const {
  switch (dim) {
    case -1:
      return vec3();
    case 1: {
      const vec3 u = umath::unit(direction);
      return u * (u * v);
    }
    case 2: {
      const vec3 u = umath::unit(direction);
      return v - u * (u * v);
    }
    case 3:
      return v;
    default:
      throw error::invalid_dimension();
  }
}

// ---- scale pivots -----------------------------------------------------------------------------

p_space scale::intersection(const p_space& a0, const p_space& b0) {
  // Sorting by dependency lets the test on a alone catch an empty operand; this needs empty to
  // come before radial in the enumeration.
  const bool swap = a0.dependency > b0.dependency;
  const p_space& a = swap ? b0 : a0;
  const p_space& b = swap ? a0 : b0;
  const int r = relation(a, b, kTol);
  if (a.dependency == p_dependency_enum::empty) return p_space();
  if (a.dependency != p_dependency_enum::radial || b.dependency != p_dependency_enum::radial)
    throw error::invalid_dependency();
  switch (r) {
    case rel_disjoint:
    case rel_parallel:
    case rel_skew:
    case rel_skew_ortho:
      return p_space();
    case rel_contained:
    case rel_meet:
    case rel_meet_ortho:
      return p_space(symm::intersection(a, b), p_dependency_enum::radial);
    default:
      throw error::invalid_relation();
  }
}

void p_space::intersect(const p_space& other) { *this = scale::intersection(*this, other); }

// ---- rotations --------------------------------------------------------------------------------

pa_component rot::intersection(const pa_component& a0, const pa_component& b0) {
  using D = pa_dependency_enum;
  // Sorting by dependency means each pair is handled in one order only, so the branches below rely
  // on the enumerator order. The relation is unaffected, as relation() does its own sorting by
  // dimension.
  const bool swap = a0.dependency > b0.dependency;
  const pa_component& a = swap ? b0 : a0;
  const pa_component& b = swap ? a0 : b0;
  const int r = relation(a, b, kTol);
  const D da = a.dependency, db = b.dependency;
  const bool a_point = da == D::point_central || da == D::point_radial;
  if (da == D::empty) return empty_component();
  // The dependencies not listed here end in invalid_dependency, even against total; only an empty
  // partner is accepted with them.
  const bool a_known = a_point || da == D::line_axial || da == D::plane_para || da == D::total;
  if (db == D::total && a_known) return a;
  if (a_point && (db == D::point_central || db == D::point_radial)) {
    if (r == rel_contained) return a;
    // Two different points leave only the axis that runs through both.
    if (r == rel_disjoint) return axis_line(a.position, b.position - a.position);
    throw error::invalid_relation();
  }
  if (a_point && db == D::line_axial) {
    if (r == rel_contained) return b;
    if (r == rel_disjoint) return empty_component();
    throw error::invalid_relation();
  }
  if (a_point && db == D::plane_para) {
    // A plane_para component fixes the axis direction but not the pivot, so the distance of the
    // point from the plane does not matter.
    if (r == rel_contained || r == rel_disjoint) return axis_line(a.position, b.direction);
    throw error::invalid_relation();
  }
  if (da == D::line_axial && db == D::line_axial) {
    if (r == rel_contained) return a;
    // A range test: the relations from rel_parallel to rel_skew_ortho must stay adjacent in the
    // enumeration.
    if (r >= rel_parallel && r <= rel_skew_ortho) return empty_component();
    throw error::invalid_relation();
  }
  if (da == D::line_axial && db == D::plane_para) {
    // The rotation axis must be parallel to the normal, which for a line and a plane is exactly
    // rel_meet_ortho.
    if (r == rel_meet_ortho) return a;
    if (r == rel_contained || r == rel_parallel || r == rel_meet) return empty_component();
    throw error::invalid_relation();
  }
  if (da == D::plane_para && db == D::plane_para) {
    // The pivot is arbitrary, so only the normals have to agree; parallel planes at different
    // heights describe the same rotations.
    if (r == rel_contained || r == rel_parallel) return a;
    if (r == rel_meet || r == rel_meet_ortho) return empty_component();
    throw error::invalid_relation();
  }
  throw error::invalid_dependency();
}

// Tests inclusion as "x intersected with y gives y again". Pairs that rot::intersection does not
// support throw here as well.
bool includes(const pa_component& x, const pa_component& y) {
  using D = pa_dependency_enum;
  if (x.dim == y.dim && x.dependency != y.dependency) return false;
  const pa_component c = rot::intersection(x, y);
  if (c.dependency == D::empty && y.dependency == D::empty) return true;
  if (c.dependency == D::total && y.dependency == D::total) return true;
  if (!equal(c, y, kTol)) return false;
  return c.dependency == y.dependency;
}

// A new space holds the total component: with no constraint applied, every rotation is free.
pa_space::pa_space() {
  components.push_back(pa_component(subspace(3), pa_dependency_enum::total));
}

// Of two nested components the narrower one stays: c is dropped if it includes one already held,
// and overwrites those that include it. The total component of a new space is therefore replaced
// by the first narrower insertion.
void pa_space::insert_reduce(const pa_component& c) {
  bool replaced = false;
  for (pa_component& k : components) {
    if (includes(c, k)) return;
    if (includes(k, c)) {
      k = c;
      replaced = true;
    }
  }
  if (!replaced) components.push_back(c);
}

pa_space rot::intersection(const pa_space& a, const pa_space& b) {
  pa_space r;
  for (const pa_component& x : a.components)
    for (const pa_component& y : b.components) r.insert_reduce(rot::intersection(x, y));
  return r;
}

pa_space rot::intersection_unreduced(const pa_space& a, const pa_space& b) {
  pa_space r;
  for (const pa_component& x : a.components)
    for (const pa_component& y : b.components) r.components.push_back(rot::intersection(x, y));
  return r;
}

void pa_space::intersect(const pa_space& other) { *this = rot::intersection(*this, other); }

pa_space rot::make_pa_space_empty() {
  pa_space r;
  // Inserting the empty component overwrites the initial total one, since total includes it.
  r.insert_reduce(empty_component());
  return r;
}

// ---- move checks ------------------------------------------------------------------------------

bool pivot_is_free(const subspace& p, const vec3& c) {
  switch (p.dim) {
    case 0:
      return norm2(c - p.position) < kTol;
    case 1:
      return norm2((c - p.position) ^ p.direction) < kTol;
    case 2:
      return std::fabs((c - p.position) * p.direction) < kTol;
    case 3:
      return true;
    default:
      return false;
  }
}

vec3 rotation_axis_sine(const mat3& r) {
  // The difference cancels the symmetric part of r and leaves the axis scaled by the sine of the
  // angle. Example: r(0,1) = 0.5 and r(1,0) = -0.5, a turn by 30 degrees about z, give (0,0,0.5).
  return {(r(1, 2) - r(2, 1)) / 2, (r(2, 0) - r(0, 2)) / 2, (r(0, 1) - r(1, 0)) / 2};
}

// One matching component is enough. A vector a near zero passes before the components are looked
// at; otherwise a plane component compares the axis direction only, while a line component needs
// the same line, so the pivot c counts too. The sign of a has no influence.
bool rotation_is_free(const pa_space& pa, const vec3& a, const vec3& c) {
  if (norm2(a) < kTol) return true;
  for (const pa_component& k : pa.components) {
    if (k.dim == 3) return true;
    if (k.dim == 2 && norm2(k.direction ^ a) < kTol) return true;
    if (k.dim == 1 && relation(k, subspace::line(c, a), kTol) == rel_contained) return true;
  }
  return false;
}

// ---- names and tables -------------------------------------------------------------------------

const char* dependency_name(p_dependency_enum dep) {
  switch (dep) {
    case p_dependency_enum::empty:
      return "empty";
    case p_dependency_enum::radial:
      return "radial";
  }
  return "";
}
const char* dependency_text(p_dependency_enum dep) {
  switch (dep) {
    case p_dependency_enum::empty:
      return "Leere Menge";
    case p_dependency_enum::radial:
      return "Beliebige Skalierungen";
  }
  return "";
}
const char* dependency_name(pa_dependency_enum dep) {
  const pa_dependency_row* r = find_pa(dep);
  return r ? r->name : "";
}
const char* dependency_text(pa_dependency_enum dep) {
  const pa_dependency_row* r = find_pa(dep);
  return r && r->text ? r->text : "";
}

std::ostream& t_space::out(std::ostream& os) const {
  tab_table t;
  heading(t, "t_space", false);
  t.new_separator();
  t.new_row();
  subspace_cells(t, *this, true);
  t.new_separator();
  return os << t;
}

std::ostream& p_space::out(std::ostream& os) const {
  tab_table t;
  heading(t, "p_space", false);
  t << "dependency" << "interpretation";
  t.new_separator();
  t.new_row();
  p_row(t, *this);
  t.new_separator();
  return os << t;
}

std::ostream& pa_space::out(std::ostream& os) const {
  tab_table t;
  heading(t, "pa_space", false);
  t << "dependency" << "interpretation";
  t.new_separator();
  for (const pa_component& c : components) {
    t.new_row();
    pa_row(t, c);
  }
  t.new_separator();
  return os << t;
}

std::ostream& out_tab(std::ostream& os, const p_space& p, const pa_space& pa, const t_space& ts,
                      const std::string& caption) {
  tab_table t;
  heading(t, caption.c_str(), true);
  t << "dependency" << "interpretation";
  t.new_separator();
  t.new_row();
  t << "scale";
  p_row(t, p);
  for (const pa_component& c : pa.components) {
    t.new_row();
    t << "rotation";
    pa_row(t, c);
  }
  t.new_row();
  t << "translation";
  // The position is left blank because a translation space always passes through the origin.
  subspace_cells(t, ts, false);
  t.new_separator();
  return os << t;
}

}  // namespace symm

// Writes to std::cout, unlike the other table writers, which take a stream.
void histogram::out_tab() const {
  tab_table t;
  t.new_caption();
  t << "histogram";
  t.new_separator();
  t.new_row();
  t << "category" << "index" << "number";
  t.new_separator();
  for (const auto& [i, n] : lines) {
    t.new_row();
    t << "line" << i << n;
  }
  for (const auto& [i, n] : planes) {
    t.new_row();
    t << "plane" << i << n;
  }
  t.new_separator();
  std::cout << t;
}

// ---- Newton step subspace ---------------------------------------------------------------------

subspace::subspace(const mat3& h) {
  double l[3];
  vec3 e[3];
  umath::eigensystem_symm(h, l[0], l[1], l[2], e[0], e[1], e[2]);
  // Each eigenvalue is judged against the next larger one only: a direction is significant
  // when its curvature is positive and not negligible beside its neighbour's.
  if (l[0] > 0 && std::fabs(l[0] / l[1]) > 1e-6) basis[dim++] = e[0];
  if (l[1] > 0 && std::fabs(l[1] / l[2]) > 1e-6) basis[dim++] = e[1];
  // The last eigenvalue has no larger neighbour, so it is held against an absolute bound.
  if (l[2] > 1e-9) basis[dim++] = e[2];
}

// Solves the Newton system within the kept directions only: the step is -B^T (B h B^T)^-1 B g with
// the basis vectors as rows of B. Example: h = diag(0,0,4) keeps one direction, and g = (1,0,8)
// gives the step (0,0,-2); the gradient along x is ignored because h has no curvature there.
vec3 subspace::apply_newton(const vec3& g, const mat3& h) const {
  switch (dim) {
    case 1: {
      const vec3& b = basis[0];
      const umath::mat1d bhb{b * (h * b)};
      return -(b * (umath::invert(bhb).m[0] * (b * g)));
    }
    case 2: {
      umath::matrix<double, 2, 3> bm;
      for (int c = 0; c < 3; ++c) {
        bm(0, c) = basis[0][c];
        bm(1, c) = basis[1][c];
      }
      // When h is the matrix the basis came from, this product is diagonal with the kept positive
      // eigenvalues, so the inverse exists.
      const umath::mat2d bhb = bm * h * umath::trans(bm);
      return -(umath::trans(bm) * (umath::invert(bhb) * (bm * g)));
    }
    case 3:
      // With all three directions kept, the basis would cancel out, so h is inverted directly.
      return -(umath::invert(h) * g);
    default:
      // No significant direction means no step.
      return vec3();
  }
}

}  // namespace pntc2
