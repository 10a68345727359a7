/*
 * Keeps a point group's transformed positions in step with its similarity, lets a slice set follow
 * its points, and weighs and measures camera rays against it. Entering a point stores the original
 * and derives the transformed position; update_trf derives it again when the transform changes.
 * Slices hold pointers to the group's records, so the hooks run after a record is written but
 * before one is removed. For the rays, wichten sets the dynamic weights that dev then multiplies
 * in.
 */
#include "core/objects/ph_pgruppe.h"

#include <cmath>
#include <iostream>

#include "core/objects/ph_cc_diag.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_info.h"
#include "core/objects/ph_sbuendel.h"
#include "util/tab_table.h"

using ph::vec3;

// ---- Slices -------------------------------------------------------------------------------

namespace ph {

void ps_callback_from_pg::call(int index, pg_cb_action_enum action) const {
  if (action == PG_CB_CLEAR) {
    // Every slice, so that none keeps a pointer to a record of the group.
    for (auto& s : ps->slices) s.points.clear();
    return;
  }
  const int n = ps->n_per_slice;
  // With 5 points per slice, index 17 is entry 2 of slice 3. The points per slice must not be 0
  // when this is reached.
  const int k = index / n, j = index % n;
  pslice& s = ps->slices.at(static_cast<std::size_t>(k));
  if (action == PG_CB_INSERT) {
    s.points[j].p = pg->points.find(index);
  } else if (action == PG_CB_ERASE) {
    s.points.erase(j);
  }
}

pslices::pslices(int points_per_slice, int count)
    : slices(static_cast<std::size_t>(count)), n_per_slice(points_per_slice), n_slices(count) {
  for (auto& s : slices) s.n = points_per_slice;
  for (auto* cb : {&cb_insert, &cb_erase, &cb_clear}) cb->ps = this;
}

pslices::~pslices() {
  // A group that was destroyed or assigned to has already set these pointers to null through
  // detach_hooks, so only a group still bound is touched.
  if (cb_insert.pg != nullptr) cb_insert.pg->insert_hook = nullptr;
  if (cb_erase.pg != nullptr) cb_erase.pg->erase_hook = nullptr;
  if (cb_clear.pg != nullptr) cb_clear.pg->clear_hook = nullptr;
}

void pslices::bind(ph_pgruppe& g) {
  g.insert_hook = &cb_insert;
  g.erase_hook = &cb_erase;
  g.clear_hook = &cb_clear;
  cb_insert.pg = cb_erase.pg = cb_clear.pg = &g;
  for (auto& s : slices) s.points.clear();
  // Reuses the insert callback, which reads the group through its `pg`; that pointer must
  // therefore be set before this loop.
  for (const auto& [i, p] : g.points) cb_insert.call(i, PG_CB_INSERT);
}

}  // namespace ph

// ---- The group ----------------------------------------------------------------------------

ph_pgruppe::ph_pgruppe(const ph_pgruppe& o) : ph_ptransform(o) { *this = o; }

ph_pgruppe::ph_pgruppe(const ph_pgruppe& o, weighted_points_t) {
  for (const auto& [i, p] : o.points) {
    // Written as a negation so that a weight that is not a number is dropped too.
    if (!(p.w > 0)) continue;
    p_orig_insert(i, p.p_orig, p.w, false);
    // Set after the insert, because p_orig_insert refuses a record that is already fixed.
    points[i].fixed = p.fixed;
  }
  transformieren_absolut(o.composite);
}

ph_pgruppe& ph_pgruppe::operator=(const ph_pgruppe& o) {
  if (this == &o) return *this;
  ph_ptransform::operator=(o);
  points = o.points;
  points_per_sample = o.points_per_sample;
  distance_constraint = o.distance_constraint;
  point_set_key_cache = o.point_set_key_cache;
  detach_hooks();
  return *this;
}

ph_pgruppe::~ph_pgruppe() { detach_hooks(); }

void ph_pgruppe::detach_hooks() {
  // The slice set forgets this group, so that neither side later reaches the other.
  for (const ph::pg_callback* h : {insert_hook, erase_hook, clear_hook}) {
    // Only slice callbacks hold a back pointer to the group; a hook of another kind is just
    // dropped.
    auto* cb = dynamic_cast<const ph::ps_callback_from_pg*>(h);
    if (cb != nullptr) const_cast<ph::ps_callback_from_pg*>(cb)->pg = nullptr;
  }
  insert_hook = erase_hook = clear_hook = nullptr;
}

ph_pgruppe::points_type::map_type::const_iterator ph_pgruppe::find_or_throw(int i) const {
  auto it = points.map().find(i);
  if (it == points.map().end()) throw ph_undefined_index(i);
  return it;
}

void ph_pgruppe::p_orig_insert(int i, vec3 position, double weight, bool infinite) {
  if (i < 0) throw ph_undefined_index(i);
  ph::pg_point& r = points[i];
  if (r.fixed) ph_throw_one_time<ph_moving_fixed_point>();
  if (infinite) {
    const vec3 p = umath::unit(position);
    // Normalising again removes the scale, and the translation is left out. With composite.m = 2
    // I, position (3,0,0) becomes (1,0,0) as a direction, but (6,0,0) plus the translation as a
    // finite point.
    const vec3 t = umath::unit(composite.m * p);
    r.p_orig = p;
    r.p_trf = t;
  } else {
    r.p_orig = position;
    r.p_trf = composite.m * position + composite.t;
  }
  r.inf = infinite;
  r.w = weight;
  point_set_key_cache = 0;
  // Called last, so the callback finds the record in the map with its final values.
  if (insert_hook != nullptr) insert_hook->call(i, ph::PG_CB_INSERT);
}

void ph_pgruppe::p_erase(int i) {
  if (erase_hook != nullptr) erase_hook->call(i, ph::PG_CB_ERASE);
  points.erase(i);
  point_set_key_cache = 0;
}

void ph_pgruppe::clear() {
  // The hooks stay set after clearing, so a bound slice set goes on following points entered
  // later.
  if (clear_hook != nullptr) clear_hook->call(-1, ph::PG_CB_CLEAR);
  points.clear();
  reset_transform();
  points_per_sample = 0;
  point_set_key_cache = 0;
}

vec3 ph_pgruppe::dir_trf(int i, const vec3& c) const {
  const ph::pg_point& p = find_or_throw(i)->second;
  if (p.inf) return p.p_trf;
  // A finite point must not coincide with c, as a zero vector has no direction; at infinity c
  // plays no part.
  return umath::unit(p.p_trf - c);
}

void ph_pgruppe::assign_slice(const ph::pslice& s) {
  points_per_sample = s.n;
  point_set_key_cache = 0;
  for (const auto& [k, sp] : s.points) {
    if (k < 0) throw ph_undefined_index(k);
    if (sp.p == nullptr) continue;
    // The index within the sample becomes the point index here: entry 2 of slice 3 arrives as
    // point 2. The copied p_trf still reflects the source group's transform until update_trf runs.
    points[k] = *sp.p;
  }
}

void ph_pgruppe::update_trf() {
  for (auto& [i, p] : points) {
    // Starts from p_orig each time, so rounding does not build up over repeated transforms.
    p.p_trf = p.inf ? umath::unit(composite.m * p.p_orig) : composite.m * p.p_orig + composite.t;
  }
}

namespace {

void report(std::ostream& os, const ph_pgruppe& g, const int* i_pg) {
  tab_table t('+');
  t.new_caption();
  t << "ph_pgruppe";
  t.new_separator();
  t.new_row();
  t << "index";
  // The caption and the rows test the same pointer, which keeps the columns aligned with or
  // without names.
  if (i_pg != nullptr) t << "name";
  t << "pos" << "fin" << "wp" << "fixed";
  t.new_separator();
  for (const auto& [i, p] : g.points) {
    t.new_row();
    t << i;
    if (i_pg != nullptr) t << ph_info::instance().get_name_p(*i_pg, i, g.points_per_sample);
    t << p.p_trf << (p.inf ? "nein" : "ja") << p.w << (p.fixed ? "ja" : "nein");
  }
  os << t;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ph_pgruppe& g) {
  report(os, g, nullptr);
  return os;
}

std::ostream& ph_pgruppe::out_tab(std::ostream& os, int i_pg) const {
  report(os, *this, &i_pg);
  return os;
}

// ---- Weights ------------------------------------------------------------------------------

namespace ph {

template <>
bool wichten<ph_pgruppe>(ph_sbuendel& sb, const ph_pgruppe& pg) {
  for_common_keys(sb.rays, pg.points, [&](ph_strahl_eintrag& ray, const pg_point& p) {
    if (p.inf) {
      sb.w_dyn(ray, 1);
    } else {
      const vec3 d = p.p_trf - sb.pos;
      const double d2 = d * d;
      if (d2 != 0) {
        // For a unit ray direction this turns the squared distance from the ray in dev into a
        // squared sine: a point 20 away and 1 off the ray counts 1/400 = 0.0025. Directions at
        // infinity already give a squared sine, hence their weight 1.
        sb.w_dyn(ray, 1 / d2);
      } else {
        std::cout << "." << std::flush;
      }
    }
  });
  return true;
}

double dev(const ph_sbuendel& sb, const ph_pgruppe& pg) {
  double sum = 0;
  cc_sb_pg it;
  for (init(it, sb, pg); !it.at_end(); ++it) {
    const ph_strahl_eintrag& ray = it.first();
    const pg_point& p = it.second();
    // Uses w_dyn as stored, so wichten has to run again after the bundle or the points move if the
    // weights are to match the current distances.
    sum += ray.w_stat() * ray.w_dyn * dev(ray.trf.dir, sb.pos, p.p_trf, !p.inf);
  }
  return sum;
}

}  // namespace ph
