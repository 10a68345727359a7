/*
 * Answers questions about a group's point constraints by looping over them, skipping those that do
 * not qualify and merging the rest. Yes/no queries stop at the first hit, free spaces are
 * intersected, and deviations and derivatives are summed by weight. The constraints reach their
 * points through the one mapper that insert hands to them, while current positions come in with
 * the point set passed to each call. Moves are forwarded to the valid constraints, and the two
 * tables list all constraints, valid or not.
 */
#include "core/constraints/pntc2_conset.h"

#include <iostream>
#include <memory>

#include "core/objects/ph_error.h"
#include "util/kiv_report.h"
#include "util/tab_table.h"

namespace pntc2 {
namespace {

bool is_valid(const constraint_base* c) { return c->is_valid(); }
// The wrapper picks the reading overload of is_established, which shares its name with the setter,
// and gives the space templates a plain function to call.
bool is_est(const constraint_base* c) { return c->is_established(); }

}  // namespace

conset_pgroup::conset_pgroup() : debug(debug_pntc2()) {}

conset_pgroup::~conset_pgroup() {
  // The constraints hold the same mapper pointer without owning it, so it is freed once, here.
  delete mapper;
  for (constraint_base* c : constraints) delete c;
}

int conset_pgroup::insert(constraint_base* c) {
  std::unique_ptr<constraint_base> owned(c);
  // The pointer is copied at this moment: a mapper assigned to the set later does not reach this
  // constraint from here, and without a mapper constraint_base::is_valid answers false.
  c->mapper = mapper;
  constraints.push_back(c);
  // Ownership is given up only after push_back has succeeded; until then the unique_ptr is what
  // frees the constraint if the vector throws.
  owned.release();
  return static_cast<int>(constraints.size()) - 1;
}

bool conset_pgroup::is_rotate_fixing() const {
  for (const constraint_base* c : constraints)
    if (c->is_valid() && c->is_rotate_fixing()) return true;
  return false;
}

bool conset_pgroup::is_translate_fixing() const {
  for (const constraint_base* c : constraints)
    if (c->is_valid() && c->is_translate_fixing()) return true;
  return false;
}

// A constraint that fixes the scale but is coupled to other quantities does not count here; both
// properties are needed.
bool conset_pgroup::is_scale_fixing() const {
  for (const constraint_base* c : constraints)
    if (c->is_valid() && c->is_scale_fixing() && c->is_scale_decoupled()) return true;
  return false;
}

// Counts index entries, not distinct points: two constraints on points {1, 2} and {2, 3} give 4.
int conset_pgroup::num_translate_fixing_points() const {
  int n = 0;
  for (const constraint_base* c : constraints)
    if (c->is_valid() && c->is_translate_fixing()) n += static_cast<int>(c->indices.size());
  return n;
}

double conset_pgroup::dev(const point_set_base& ps) const {
  double s = 0, w = 0;
  for (const constraint_base* c : constraints) {
    if (!c->is_valid()) continue;
    s += c->weight * c->dev(ps);
    w += c->weight;
  }
  // Weights 1 and 3 with deviations 2 and 4 give 14 / 4 = 3.5. Without a valid constraint both
  // sums are 0, and the test returns 0 where the division would give NaN.
  return w == 0 ? s : s / w;
}

// Each constraint's single-position deviation at its own points.
double conset_pgroup::dev_tss(const point_set_base& ps) const {
  double s = 0, w = 0;
  for (const constraint_base* c : constraints) {
    if (!c->is_valid() || !c->is_translate_single_step()) continue;
    // Deviations add up over a constraint's points, but its weight enters w once, so the result
    // grows with the number of points: weight 2 with point deviations 1 and 3 gives 8 / 2 = 4.
    double d = 0;
    for (const std::int32_t i : c->indices) d += c->dev_tss(ps.pos(i));
    s += c->weight * d;
    w += c->weight;
  }
  return w == 0 ? s : s / w;
}

void conset_pgroup::set_dev(point_set_base& ps) const {
  for (const constraint_base* c : constraints)
    if (c->is_valid()) c->set_dev(ps);
}

void conset_pgroup::scale(double s, const vec3& p) {
  for (constraint_base* c : constraints)
    if (c->is_valid()) c->scale(s, p);
}
void conset_pgroup::translate(const vec3& v) {
  for (constraint_base* c : constraints)
    if (c->is_valid()) c->translate(v);
}
void conset_pgroup::rotate(const mat3& r, const vec3& p) {
  for (constraint_base* c : constraints)
    if (c->is_valid()) c->rotate(r, p);
}
void conset_pgroup::transform(const trf3& x) {
  for (constraint_base* c : constraints)
    if (c->is_valid()) c->transform(x);
}

// The three templates share one scheme: begin with the unrestricted space and let each accepted
// constraint narrow it. If the predicate accepts none, that starting space is the answer.
template <typename Pred>
symm::p_space conset_pgroup::p_space_over(Pred use) const {
  symm::p_space p(symm::subspace(3), symm::p_dependency_enum::radial);
  for (const constraint_base* c : constraints)
    if (use(c)) p.intersect(c->get_p_space());
  return p;
}
template <typename Pred>
symm::pa_space conset_pgroup::pa_space_over(Pred use) const {
  symm::pa_space pa;
  for (const constraint_base* c : constraints)
    if (use(c)) pa.intersect(c->get_pa_space());
  return pa;
}
template <typename Pred>
symm::t_space conset_pgroup::t_space_over(Pred use) const {
  symm::t_space t(3);
  for (const constraint_base* c : constraints)
    if (use(c)) t.intersect(c->get_t_space());
  return t;
}

symm::p_space conset_pgroup::get_p_space() const { return p_space_over(is_valid); }
symm::pa_space conset_pgroup::get_pa_space() const { return pa_space_over(is_valid); }
symm::t_space conset_pgroup::get_t_space() const { return t_space_over(is_valid); }
symm::p_space conset_pgroup::get_p_space_established() const { return p_space_over(is_est); }
symm::pa_space conset_pgroup::get_pa_space_established() const { return pa_space_over(is_est); }
symm::t_space conset_pgroup::get_t_space_established() const { return t_space_over(is_est); }

symm::t_space conset_pgroup::get_t_space_of_points() const {
  // A single established, translation-fixing constraint with at least one point settles the
  // answer, so the loop returns at once instead of intersecting.
  for (const constraint_base* c : constraints)
    if (c->is_established() && c->is_translate_fixing() && !c->indices.empty())
      return symm::t_space(-1);
  return symm::t_space(3);
}

symm::p_space conset_pgroup::get_p_space_of_points() const {
  symm::p_space p(symm::subspace(3), symm::p_dependency_enum::radial);
  for (const constraint_base* c : constraints) {
    // This test also guards the mapper access below, since an established constraint is a valid
    // one and validity requires a mapper.
    if (!c->is_established()) continue;
    for (const std::int32_t i : c->indices)
      p.intersect(symm::p_space(symm::subspace::point((*mapper)(i).pos),
                                symm::p_dependency_enum::radial));
  }
  return p;
}

symm::pa_space conset_pgroup::get_pa_space_of_points() const {
  symm::pa_space pa;
  for (const constraint_base* c : constraints) {
    // Unlike the p_space variant, points count here only when their constraint fixes rotation.
    if (!c->is_established() || !c->is_rotate_fixing()) continue;
    for (const std::int32_t i : c->indices) {
      symm::pa_space one;
      one.components[0] = symm::pa_component(symm::subspace::point((*mapper)(i).pos),
                                             symm::pa_dependency_enum::point_central);
      pa.intersect(one);
    }
  }
  return pa;
}

vec3 conset_pgroup::get_center_of_mass(const point_set_base& ps, const vec3& fallback) const {
  vec3 s;
  double w = 0;
  for (const constraint_base* c : constraints) {
    if (!c->is_valid()) continue;
    for (const std::int32_t i : c->indices) {
      // A point named by several constraints enters once for each, with that constraint's weight.
      // Points at x = 0 with weight 1 and x = 4 with weight 3 give a centre of 12 / 4 = 3.
      s += ps.pos(i) * c->weight;
      w += c->weight;
    }
  }
  if (w > 0) return s / w;
  if (debug && fallback[0] == 0 && fallback[1] == 0 && fallback[2] == 0)
    std::cerr << "conset_pgroup::get_center_of_mass: wsum = 0, using fallback pivot " << fallback
              << "." << std::endl;
  return fallback;
}

vec3 conset_pgroup::translate_single_step(const point_set_base& ps) const {
  try {
    vec3 g;
    mat3 h;
    for (const constraint_base* c : constraints) {
      if (!c->is_valid() || !c->is_translate_single_step()) continue;
      g += c->dx_dev_p2c(ps) * c->weight;
      h += c->ddx_dev_p2c(ps) * c->weight;
    }
    const subspace sub(h);
    try {
      return sub.apply_newton(g, h);
    } catch (const umath::divnull&) {
      throw error::cannot_invert_hessian();
    }
  } catch (...) {
    // Runs first in the handler, while the exception is still current, so that those it passes on
    // leave the function; the others end as a log line and a zero step.
    ph::rethrow_if_passed_through();
    kiv::report_line(LOG_ERR)
        << "conset_pgroup::translate_single_step failed, implementation error";
    return vec3();
  }
}

// The Hessian is summed over all valid constraints, not just the single-step ones that
// translate_single_step uses.
void conset_pgroup::get_translation_subspace(const point_set_base& ps, subspace& out) const {
  mat3 h;
  for (const constraint_base* c : constraints)
    if (c->is_valid()) h += c->ddx_dev_p2c(ps) * c->weight;
  out = subspace(h);
}

// A weighted sum that is not divided by the weights, unlike dev; each unweighted term is also
// printed to standard output.
vec3 conset_pgroup::dx_dev_p2c(const point_set_base& ps) const {
  vec3 s;
  for (const constraint_base* c : constraints) {
    if (!c->is_valid()) continue;
    const vec3 d = c->dx_dev_p2c(ps);
    std::cout << "dx: " << d << std::endl;
    s += d * c->weight;
  }
  return s;
}

mat3 conset_pgroup::ddx_dev_p2c(const point_set_base& ps) const {
  mat3 s;
  for (const constraint_base* c : constraints) {
    if (!c->is_valid()) continue;
    const mat3 d = c->ddx_dev_p2c(ps);
    std::cout << "ddx: " << d << std::endl;
    s += d * c->weight;
  }
  return s;
}

namespace {

// The headings must match the cells written by the out_tab overloads: with_dev adds the one column
// that only the point-set version fills.
void table_head(tab_table& t, const std::string& name, bool with_dev) {
  t.new_caption();
  t << tab_begin_entry << "conset_pgroup: " << name << tab_end_entry;
  t.new_separator();
  t.new_row();
  t << "classname" << "properties" << "points";
  if (with_dev) t << "dev";
  t << "valid" << "established";
  t.new_separator();
}

void point_cell(tab_table& t, const constraint_base* c) {
  t << tab_begin_entry;
  for (const std::int32_t i : c->indices) t << i << " ";
  t << tab_end_entry;
}

}  // namespace

std::ostream& conset_pgroup::out_tab(std::ostream& os, const point_set_base& ps) const {
  tab_table t;
  table_head(t, name, true);
  for (const constraint_base* c : constraints) {
    t.new_row();
    t << c->classname() << c->info(ps);
    point_cell(t, c);
    // The deviation is evaluated for valid constraints only. The two empty cells otherwise keep
    // the established flag in its own column.
    if (c->is_valid())
      t << c->dev(ps) << c->is_valid();
    else
      t << "" << "";
    t << c->is_established();
  }
  t.new_separator();
  return os << t << std::endl;
}

std::ostream& conset_pgroup::out_tab(std::ostream& os) const {
  tab_table t;
  table_head(t, name, false);
  for (const constraint_base* c : constraints) {
    t.new_row();
    t << c->classname() << c->info();
    point_cell(t, c);
    t << c->is_valid() << c->is_established();
  }
  t.new_separator();
  return os << t << std::endl;
}

}  // namespace pntc2
