// Motions of a point group's information and its bridge to the scene-constraint solver: the
// motions the fixed points leave free, the point mapper, the constrained points' moves.
#include "core/objects/ph_error.h"
#include "core/pginfo/ph_pginfo.h"

namespace ph {

namespace pn = pntc2::symm;

// ---- The point mapper --------------------------------------------------------------------

bool pntc_point_mapper::exists(int index) const {
  // Asks the group alone; the call operator below also needs a record for the index. A mapper
  // without a group reports each point as absent.
  return pg_ != nullptr && pg_->points.find(index) != nullptr;
}

pntc2::point pntc_point_mapper::operator()(int index) const {
  pntc2::point x;
  if (pgi_ == nullptr || pg_ == nullptr) return x;
  const ph::pg_point* p = pg_->points.find(index);
  // Each early return hands back a default point; exists is set once both the group's point and
  // its record are found.
  if (p == nullptr || index >= pgi_->n_records()) return x;
  const pinfo& r = pgi_->pinfos[index];
  x.exists = true;
  x.pos = p->p_trf;
  x.finite = !p->inf;
  x.hessian = r.t;
  // This is the gradient of x·t·x/2 - v·x at the group's current position, zero where t * x = v.
  // With t the identity, v = (1, 2, 3) and x = (1, 2, 5) it is (0, 0, 2).
  x.gradient = r.t * x.pos - r.v;
  return x;
}

// ---- Motions -----------------------------------------------------------------------------

template <typename F>
void pginfo::move_pivots(F image) {
  std::vector<sb_ref> refs;
  for (auto* m : {&pivot_info, &pivot_info_sync, &pivot_info_hsync}) {
    // The references come from the same map that is written next, so the subscript finds existing
    // entries and adds none.
    m->get_indices(refs);
    for (const sb_ref& r : refs) {
      vec3& p = (*m)[r].pivot;
      p = image(p);
    }
  }
}

// Pivots, records and constraints must move together, here and in the motions below, or they would
// end up in different coordinates.
void pginfo::translate(const vec3& t) {
  move_pivots([&](const vec3& p) { return p + t; });
  for (pinfo& r : pinfos) r.translate(t);
  conset.translate(t);
}

void pginfo::scale(const vec3& c, double s) {
  // The centre stays put: with c = (1, 0, 0) and s = 2, a pivot at (3, 0, 0) goes to (5, 0, 0).
  move_pivots([&](const vec3& p) { return c + s * (p - c); });
  for (pinfo& r : pinfos) r.scale(c, s);
  conset.scale(s, c);
}

void pginfo::rotate(const mat3& rot, const vec3& c) {
  move_pivots([&](const vec3& p) { return rot * (p - c) + c; });
  for (pinfo& r : pinfos) r.rotate(rot, c);
  conset.rotate(rot, c);
}

void pginfo::transform(const igl3& x) {
  // The records refuse a singular linear part; take the inverse before moving anything.
  (void)umath::invert(x.m);
  move_pivots([&](const vec3& p) { return x.m * p + x.t; });
  for (pinfo& r : pinfos) r.transform(x);
  conset.transform(x);
}

// ---- Free motions ------------------------------------------------------------------------

template <typename F>
void pginfo::for_each_align_fixed(F f) const {
  for (const auto& [i, a] : pinfos_align) {
    // Entries without a record cannot restrict a motion. The callback returns false to end the
    // walk once nothing is left to restrict.
    if (i < 0 || i >= n_records()) continue;
    if (a.fixed && !f(pinfos[i])) return;
  }
}

pn::t_space pginfo::get_t_space() const {
  pn::t_space s(3);
  for_each_align_fixed([&](const pinfo& r) {
    // A direction does not change under translation, so an infinite point leaves all three
    // dimensions; one finite fixed point leaves none, and the walk stops.
    s.intersect(pn::t_space(r.inf ? 3 : -1));
    return s.dim != -1;
  });
  return s;
}

pn::p_space pginfo::get_p_space() const {
  pn::p_space s(pn::subspace(3), pn::p_dependency_enum::radial);
  for_each_align_fixed([&](const pinfo& r) {
    // A finite fixed point narrows the space to its own position, an infinite one intersects with
    // the full space. Two finite points at different places have no position in common.
    s.intersect(r.inf ? pn::p_space(pn::subspace(3), pn::p_dependency_enum::radial)
                      : pn::p_space(pn::subspace::point(r.pos), pn::p_dependency_enum::radial));
    return s.dependency != pn::p_dependency_enum::empty;
  });
  return s;
}

namespace {

// The rotations that leave one fixed point where it is.
pn::pa_space pa_space_of(const pinfo& r) {
  pn::pa_space s;
  // A rotation keeps a finite point in place when its axis passes through it, hence components
  // anchored at the position. For an infinite point pos is a direction, so its plane is anchored
  // at the origin.
  if (r.inf) {
    s.insert_reduce(pn::pa_component(pn::subspace::plane(vec3{}, r.pos),
                                     pn::pa_dependency_enum::plane_para));
  } else {
    s.insert_reduce(
        pn::pa_component(pn::subspace::point(r.pos), pn::pa_dependency_enum::point_central));
    s.insert_reduce(
        pn::pa_component(pn::subspace::point(r.pos), pn::pa_dependency_enum::point_radial));
  }
  return s;
}

bool pa_space_left(const pn::pa_space& s) {
  // One component that is not empty is enough; a list without components counts as nothing left.
  for (const pn::pa_component& c : s.components)
    if (c.dependency != pn::pa_dependency_enum::empty) return true;
  return false;
}

}  // namespace

pn::pa_space pginfo::get_pa_space() const {
  pn::pa_space s;
  for_each_align_fixed([&](const pinfo& r) {
    s.intersect(pa_space_of(r));
    return pa_space_left(s);
  });
  return s;
}

pn::pa_space pginfo::get_pa_space_fixed() const {
  pn::pa_space s;
  for (const pinfo& r : pinfos) {
    // Unlike get_pa_space, this goes by the record's own _fixed flag, not by the alignment
    // entries, and needs a defined position.
    if (!(r._fixed && r.pos_def)) continue;
    s.intersect(pa_space_of(r));
    if (!pa_space_left(s)) break;
  }
  return s;
}

// ---- Constrained points ------------------------------------------------------------------

void pginfo::transform_points(ph_pgruppe& pg) {
  // The mapper now reads from pg, so a point written below is seen at its new p_trf by the next
  // lookup.
  mapper().bind_pg(&pg);
  const mat3& a = pg.composite.m;
  const vec3& d = pg.composite.t;
  const mat3 ai = umath::invert(a);
  for (pntc2::constraint_base* c : conset.constraints) {
    if (!c->is_valid() || c->indices.empty()) continue;
    bool changed = false;
    for (const int i : c->indices) {
      const pinfo& r = record(i);
      // Points without depth are left where they are.
      if (!r.hdi) continue;
      ph::pg_point* p = pg.points.find(i);
      if (p == nullptr) throw ph_undefined_index(i);
      const vec3 projected = c->project(i, r.t);
      if (p->fixed) {
        ph_make_one_time<ph_moving_fixed_point>();  // counted only
        continue;
      }
      // Group points obey p_trf = a * p_orig + d, so the projected position is taken back through
      // the inverse. With a twice the identity and d = (1, 0, 0), (5, 0, 0) becomes (2, 0, 0).
      const vec3 local = ai * (projected - d);
      p->inf = false;
      p->p_orig = local;
      // Computed from local rather than copied from projected, so both fields agree even after
      // rounding.
      p->p_trf = a * local + d;
      changed = true;
    }
    // If all its points were skipped, the constraint keeps the state it had.
    if (changed) c->is_established(true);
  }
}

pntc2::point_set pginfo::get_points_in_conset() const {
  // Positions are taken from the records, whereas transform_points writes its results to the
  // group's points.
  pntc2::point_set s;
  for (const pntc2::constraint_base* c : conset.constraints)
    for (const int i : c->indices) s.insert(i, record(i).pos);
  return s;
}

}  // namespace ph
