/*
 * Keeps a group's points under one similarity transform and supplies the default behaviour of
 * point constraints. Each setter of point_set changes the transform and then calls apply, which
 * recomputes the positions from the stored originals. The entries live in a map, and a vector of
 * pointers into it gives direct access by index, so both must change together. A constraint
 * reaches points through its mapper to judge its own validity, and through the point set it is
 * given to store deviations.
 */
#include "core/constraints/pntc2_constraint.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

#include "util/kiv_report.h"
#include "util/tab_table.h"

namespace pntc2 {

// Only the presence of the variable counts: a value of 0 switches debugging on as well.
bool debug_pntc2() { return std::getenv("DEBUG_PNTC2_KIV") != nullptr; }

// ---- point_set --------------------------------------------------------------------------------

point_set::point_set(const point_set& other)
    : point_set_base(), transform(other.transform), entries(other.entries) {
  rebuild_lookup(other.lookup.size());
}

point_set& point_set::operator=(const point_set& other) {
  if (this != &other) {
    transform = other.transform;
    entries = other.entries;
    rebuild_lookup(other.lookup.size());
  }
  return *this;
}

// A copy points into its own map, never into the source's.
void point_set::rebuild_lookup(std::size_t size) {
  // All slots are cleared first, so that no pointer to an entry of the former map remains after an
  // assignment.
  lookup.assign(size, nullptr);
  for (auto& [i, e] : entries) {
    if (static_cast<std::size_t>(i) >= lookup.size()) lookup.resize(i + 16, nullptr);
    lookup[i] = &e;
  }
}

bool point_set::exists(int index) const { return entries.count(index) != 0; }

double point_set::dev(int index) const {
  // Reading an absent index throws, whereas the writing overload below creates the entry. The
  // negative test precedes the cast, which would turn -1 into a huge index.
  if (index < 0 || static_cast<std::size_t>(index) >= lookup.size() || !lookup[index])
    throw error::bad_index();
  return lookup[index]->dev;
}

void point_set::dev(int index, double value) { find_or_add(index).dev = value; }

void point_set::insert(int index, const vec3& position) {
  point_set_entry& e = find_or_add(index);
  // pos receives the untransformed position even if a transform is set; the next apply brings it
  // in line. Inserting an existing index replaces both positions and keeps its deviation.
  e.pos_orig = position;
  e.pos = position;
}

point_set_entry& point_set::find_or_add(int index) {
  if (index < 0) throw error::bad_index();
  const std::size_t i = static_cast<std::size_t>(index);
  if (i < lookup.size() && lookup[i]) return *lookup[i];
  // Grows with room to spare: index 5 in an empty set makes 21 slots, so indices up to 20 need no
  // further resize. Map entries stay in place when others are added, which keeps the stored
  // pointers good.
  if (lookup.size() <= i) lookup.resize(i + 16, nullptr);
  point_set_entry& e = entries[index];
  lookup[i] = &e;
  return e;
}

// Through lookup, which holds the entries in ascending index as the map does, without the
// tree walk.
void point_set::apply() {
  for (point_set_entry* e : lookup)
    if (e) e->pos = transform.m * e->pos_orig + transform.t;
}

// For m = r * s with a pure rotation r the determinant is s cubed, so a determinant of 8 gives
// scale 2.
double point_set::current_scale() const { return std::cbrt(umath::det(transform.m)); }

void point_set::set_transform(const trf3& x) {
  transform = x;
  apply();
}
void point_set::set_translation(const vec3& v) {
  transform.t = v;
  apply();
}
void point_set::set_rotation_scale(const mat3& r, double s) {
  transform.m = r * s;
  apply();
}
void point_set::set_rotation_scale_about(const mat3& r, const vec3& c, double s) {
  transform.m = r * s;
  // Chosen so that c maps onto itself: m * c + (c - m * c) = c. The former translation is dropped.
  transform.t = c - transform.m * c;
  apply();
}
void point_set::translate(const vec3& v) {
  transform.t += v;
  apply();
}
void point_set::rotate(const mat3& r, const vec3& c) {
  transform.m = r * transform.m;
  // Applies the turn after the existing transform, since r * (m * x + t - c) + c splits into r * m
  // and this new t.
  transform.t = r * (transform.t - c) + c;
  apply();
}
void point_set::scale(const vec3& c, double s) {
  transform.m *= s;
  transform.t = (transform.t - c) * s + c;
  apply();
}
void point_set::set_scale_about(const vec3& c, double s) {
  // Sets the total scale rather than adding to it: at current scale 2 a request for 6 multiplies
  // by 3. The current scale must not be zero. The next line needs the updated m to hold c in
  // place.
  transform.m *= s / current_scale();
  transform.t = c - transform.m * c;
  apply();
}
void point_set::set_scale(double s) {
  transform.m *= s / current_scale();
  apply();
}
void point_set::set_rotation_about(const mat3& r, const vec3& c) {
  // current_scale is evaluated before m is overwritten, so the old scale carries over to the new
  // rotation.
  transform.m = r * current_scale();
  transform.t = c - transform.m * c;
  apply();
}
void point_set::set_rotation(const mat3& r) {
  transform.m = r * current_scale();
  apply();
}

std::ostream& point_set::out(std::ostream& os) const {
  tab_table t;
  t.new_caption();
  t << "point_set";
  t.new_separator();
  t.new_row();
  t << "index" << "pos" << "pos_orig" << "dev";
  t.new_separator();
  for (const auto& [i, e] : entries) {
    t.new_row();
    t << i << e.pos << e.pos_orig;
    // A deviation of plus infinity leaves its cell out; minus infinity is printed.
    if (!std::isinf(e.dev) || e.dev < 0) t << e.dev;
  }
  t.new_separator();
  return os << t;
}

// ---- constraint_base --------------------------------------------------------------------------

constraint_base::constraint_base() : debug(debug_pntc2()) {}

// The mapper is not taken over from the source; conset_pgroup::insert supplies the one of the set
// the copy joins.
constraint_base::constraint_base(const constraint_base& other)
    : indices(other.indices), established(other.established), debug(other.debug) {}

constraint_base::~constraint_base() = default;

std::string constraint_base::info(const point_set_base&) const { return info(); }

bool constraint_base::is_valid() const {
  if (mapper == nullptr || !mapper->is_valid()) return false;
  // One missing or non-finite point invalidates the whole constraint. With no indices, a valid
  // mapper is enough.
  for (const std::int32_t i : indices) {
    const point p = (*mapper)(i);
    if (!p.exists || !p.finite) return false;
  }
  return true;
}

bool constraint_base::validate() {
  std::cout << "constraint::validate was invoked." << std::endl;
  return true;
}

// The stored flag takes effect only while the constraint is valid. It survives an invalid phase,
// so the constraint counts as established again once its points return.
bool constraint_base::is_established() const { return established && is_valid(); }

void constraint_base::is_established(bool e) { established = e; }

// This default and the two after it return zero, and log an error only if the constraint claims to
// be single-step and so should have its own version.
double constraint_base::dev_tss(const vec3&) const {
  if (is_translate_single_step())
    kiv::report_line(LOG_ERR) << "dev_tss not implemented for tss-constraint";
  return 0;
}

vec3 constraint_base::dx_dev_0_tss() const {
  if (is_translate_single_step())
    kiv::report_line(LOG_ERR) << "dx_dev_0_tss not implemented for tss-constraint";
  return vec3();
}

mat3 constraint_base::ddx_dev_0_tss() const {
  if (is_translate_single_step())
    kiv::report_line(LOG_ERR) << "ddx_dev_0_tss not implemented for tss-constraint";
  return mat3();
}

num::dirprod2<double, double> constraint_base::ds_dds_dev_p2c(const point_set_base& ps,
                                                          const vec3& c) const {
  const double dds = dds_dev_p2c(ps, c);
  const double ds = ds_dev_p2c(ps, c);
  return {ds, dds};
}

num::dirprod2<vec3, mat3> constraint_base::dw_ddw_dev_p2c(const point_set_base& ps,
                                                      const vec3& c) const {
  const mat3 ddw = ddw_dev_p2c(ps, c);
  const vec3 dw = dw_dev_p2c(ps, c);
  return {dw, ddw};
}

num::dirprod2<double, double> constraint_base::dw_ddw_dev_p2c(const point_set_base& ps,
                                                          const vec3& c, const vec3& a) const {
  const mat3 h = ddw_dev_p2c(ps, c);
  const vec3 g = dw_dev_p2c(ps, c);
  // Projects gradient and Hessian onto the axis a. With a = (0, 0, 1) this picks g[2] and the last
  // diagonal element of h; an axis of length 2 would scale them by 2 and 4.
  return {a * g, a * (h * a)};
}

num::dirprod2<vec3, mat3> constraint_base::dx_ddx_dev_p2c(const point_set_base& ps) const {
  const mat3 ddx = ddx_dev_p2c(ps);
  const vec3 dx = dx_dev_p2c(ps);
  return {dx, ddx};
}

void constraint_base::set_dev(point_set_base& ps) const {
  // Overwrites the stored value, so for a point shared by several constraints the last one to run
  // decides.
  for (const std::int32_t i : indices) ps.dev(i, dev(ps, i));
}

}  // namespace pntc2
