/*
 * Sizes, copies and refreshes the records of a point group and answers questions about one point
 * or about the fixed records. The records lie in one vector, sample after sample, and a query on a
 * point steps through its samples. Records and constraints hold raw pointers into the object that
 * contains them, so a copy or assignment ends by pointing them at the new owner.
 */
#include "core/pginfo/ph_pginfo.h"

#include <stdexcept>

#include "core/objects/ph_error.h"
#include "util/kiv_report.h"

namespace ph {

namespace pn = pntc2::symm;

namespace {

pn::p_space whole_p_space() { return pn::p_space(pn::subspace(3), pn::p_dependency_enum::radial); }

}  // namespace

// ---- Construction, copying ---------------------------------------------------------------

pginfo::pginfo() : p_space(whole_p_space()), t_space(3) {
  // No point group is bound yet, so the mapper's is_valid() stays false until bind_pg supplies
  // one.
  conset.mapper = new pntc_point_mapper(this, nullptr);
}

pginfo::pginfo(const pginfo& x)
    : i_pg(x.i_pg),
      is_cpg(x.is_cpg),
      pinfos(x.pinfos),
      pinfos_align(x.pinfos_align),
      restriction(x.restriction),
      p_space(whole_p_space()),
      t_space(3),
      eom_applicable(x.eom_applicable),
      num_p(x.num_p),
      eom_mode(x.eom_mode),
      hint_enabled(x.hint_enabled),
      hint_i_p_near(x.hint_i_p_near),
      hint_i_p_far(x.hint_i_p_far) {
  conset.name = x.conset.name;
  // Cloning a pntc_point_mapper drops both of its bindings; rebind restores the one to this
  // object, but the point group has to be bound again with bind_pg.
  conset.mapper = x.conset.mapper != nullptr ? x.conset.mapper->clone()
                                             : new pntc_point_mapper(nullptr, nullptr);
  copy_constraints_from(x);
  rebind();
}

pginfo& pginfo::operator=(const pginfo& x) {
  // Without this return, self-assignment would delete the constraints below before they could be
  // cloned.
  if (this == &x) return *this;
  i_pg = x.i_pg;
  is_cpg = x.is_cpg;
  pinfos = x.pinfos;
  pinfos_align = x.pinfos_align;
  restriction = x.restriction;
  conset.name = x.conset.name;
  num_p = x.num_p;
  eom_applicable = x.eom_applicable;
  eom_mode = x.eom_mode;
  hint_enabled = x.hint_enabled;
  hint_i_p_near = x.hint_i_p_near;
  hint_i_p_far = x.hint_i_p_far;
  p_space = x.p_space;
  pa_space = x.pa_space;
  t_space = x.t_space;
  if (x.conset.mapper != nullptr) {
    pntc2::point_mapper_base* m = x.conset.mapper->clone();
    delete conset.mapper;
    conset.mapper = m;
  }
  // The copied records name constraints by their index in x's set: the target's own
  // constraints would shift those indices, so they are replaced, not kept.
  for (pntc2::constraint_base* c : conset.constraints) delete c;
  conset.constraints.clear();
  copy_constraints_from(x);
  rebind();
  return *this;
}

// Clones are inserted in x's order because the copied records name constraints by index.
void pginfo::copy_constraints_from(const pginfo& x) {
  for (const pntc2::constraint_base* c : x.conset.constraints) conset.insert(c->clone());
}

// Has to run after the mapper and the constraints are in place: the copied records still point at
// x's constraint set, and the clones must share this object's mapper.
void pginfo::rebind() {
  if (auto* m = dynamic_cast<pntc_point_mapper*>(conset.mapper)) m->bind_pginfo(this);
  for (pntc2::constraint_base* c : conset.constraints) c->mapper = conset.mapper;
  for (pinfo& r : pinfos) r.conset = &conset;
}

void pginfo::init(int i, bool cpg, int n, int points_per_sample) {
  i_pg = i;
  is_cpg = cpg;
  // A negative n gives no records. With n = 12 and points_per_sample = 4 there are 3 samples, and
  // point 1 of sample 2 is record 2 * 4 + 1 = 9.
  pinfos.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  for (pinfo& r : pinfos) r.conset = &conset;
  num_p = points_per_sample;
}

// ---- Counting and records ----------------------------------------------------------------

int pginfo::num_p_defd() const {
  // Counts records, not points: in a group with samples a point counts once for each sample in
  // which it is defined.
  int n = 0;
  for (const pinfo& r : pinfos) n += r.pos_def ? 1 : 0;
  return n;
}

int pginfo::num_p_fixed() const {
  int n = 0;
  for (const pinfo& r : pinfos) n += r._fixed ? 1 : 0;
  return n;
}

void pginfo::update_points(ph_pgruppe& pg, int min_contrib, bool set_hdi, double tol) {
  for (int r = 0; r < n_records(); ++r)
    pinfos[r].update(pg, is_cpg, r, min_contrib, set_hdi, tol);
}

void pginfo::clear_points() {
  for (pinfo& r : pinfos) r.clear();
}

// ---- Per-point queries -------------------------------------------------------------------

void pginfo::check_point(int i_p) const {
  // With no samples no index is rejected; the callers' loops then run zero times, so the "all"
  // queries return true and the "any" queries false.
  if (n_samples() > 0 && (i_p < 0 || i_p >= num_p))
    throw std::out_of_range("pginfo: point index out of range");
}

bool pginfo::has_depth_info_all(int i_p) const {
  check_point(i_p);
  for (int s = 0; s < n_samples(); ++s) {
    const pinfo& r = sample_record(s, i_p);
    if (!(r.pos_def && r.hdi)) return false;
  }
  return true;
}

bool pginfo::has_depth_info_any(int i_p) const {
  check_point(i_p);
  for (int s = 0; s < n_samples(); ++s)
    if (sample_record(s, i_p).hdi) return true;
  return false;
}

bool pginfo::has_defd_depth_info_any(int i_p) const {
  check_point(i_p);
  for (int s = 0; s < n_samples(); ++s) {
    const pinfo& r = sample_record(s, i_p);
    // Both must hold in the same sample: a defined sample without depth and an undefined one with
    // depth do not add up to true.
    if (r.pos_def && r.hdi) return true;
  }
  return false;
}

bool pginfo::is_defd_any(int i_p) const {
  check_point(i_p);
  for (int s = 0; s < n_samples(); ++s)
    if (sample_record(s, i_p).pos_def) return true;
  return false;
}

bool pginfo::is_backend_all(int i_p) const {
  check_point(i_p);
  for (int s = 0; s < n_samples(); ++s)
    if (sample_record(s, i_p).reliability == RELIABLE) return false;
  return true;
}

void pginfo::has_depth_info(int i_p, bool hdi, ph_pgruppe& pg) {
  pinfo& r = record(i_p);
  if (r.num_s_contrib != 0)
    kiv::report_line(LOG_ERR) << "pginfo::num_s_contrib(" << i_p << ") = " << r.num_s_contrib
                              << ", internal error, needs fix.";
  // The record keeps the new flag even when the group turns out to lack the point.
  r.hdi = hdi;
  ph::pg_point* p = pg.points.find(i_p);
  if (p == nullptr) return;
  const bool finite_with_depth = r.finite_with_depth();
  if (p->fixed) ph_throw_one_time<ph_moving_fixed_point>();
  p->inf = !finite_with_depth;
  if (finite_with_depth) ph_throw_one_time<ph_inf2fin_not_welldefd>();
  // A direction: its unit vector, turned (not moved) by the group's transform.
  p->p_orig = umath::unit(p->p_orig);
  p->p_trf = pg.composite.m * p->p_orig;
}

// ---- Spaces of the fixed records ---------------------------------------------------------

pn::p_space pginfo::get_p_space_fixed() const {
  pn::p_space s = whole_p_space();
  for (const pinfo& r : pinfos) {
    if (!(r.pos_def && r._fixed)) continue;
    // A fixed direction contributes the whole space and so does not narrow the result, while a
    // finite point contributes just its own position.
    s.intersect(r.inf ? whole_p_space()
                      : pn::p_space(pn::subspace::point(r.pos), pn::p_dependency_enum::radial));
    if (s.dependency == pn::p_dependency_enum::empty) break;
  }
  return s;
}

pn::t_space pginfo::get_t_space_fixed() const {
  pn::t_space s(3);
  for (const pinfo& r : pinfos) {
    if (!(r.pos_def && r._fixed)) continue;
    // A translation leaves a direction unchanged, so a fixed direction keeps dimension 3; a fixed
    // finite point contributes -1, the value at which the loop can stop.
    s.intersect(pn::t_space(r.inf ? 3 : -1));
    if (s.dim == -1) break;
  }
  return s;
}

}  // namespace ph
