// Weighted centres of the finite points of a group, a slice, the points a bundle sees or an
// index set: sum w p / sum w over the points whose infinity flag is clear. The point forms
// weigh by the point's weight wp and return the weight sum; the bundle forms weigh by the
// ray's w_stat times wp. ph_division_by_zero for a weight sum of exactly 0 (an empty set
// included); ph_undefined_index for an index the group or slice lacks.
#ifndef MRV_CORE_OBJECTS_PH_SP_FIN_H
#define MRV_CORE_OBJECTS_PH_SP_FIN_H

#include "core/objects/ph_kernels.h"
#include "core/objects/ph_pgruppe.h"
#include "util/kiv_set_interval.h"

namespace ph {

namespace detail {

struct centre_sum {
  vec3 s{};
  double w = 0;
  void add(const pg_point& p, double weight) {
    if (p.inf) return;
    s += p.p_trf * weight;
    w += weight;
  }
  vec3 result() const {
    if (w == 0) ph_throw_one_time<ph_division_by_zero>();
    return s / w;
  }
};

inline const pg_point& slice_point(const pslice& ps, int i) {
  const ps_point* p = ps.points.find(i);
  if (p == nullptr || p->p == nullptr) throw ph_undefined_index(i);
  return *p->p;
}

}  // namespace detail

inline vec3 sp_fin(const ph_pgruppe& pg, double& w_sum) {
  detail::centre_sum c;
  for (const auto& [i, p] : pg.points) c.add(p, p.w);
  w_sum = c.w;
  return c.result();
}

inline vec3 sp_fin(const pslice& ps, double& w_sum) {
  detail::centre_sum c;
  for (const auto& [i, p] : ps.points) {
    if (p.p != nullptr) c.add(*p.p, p.p->w);
  }
  w_sum = c.w;
  return c.result();
}

// The third argument is not read: it tells these forms from the kernel's w_stat w_dyn centre.
template <class T>
vec3 sp_fin(const ph_sbuendel& sb, const T& ps, double) {
  detail::centre_sum c;
  for (cc_iterator<T> it(sb, ps); it.valid(); ++it) {
    c.add(it.point(), it.ray().w_stat() * it.point().w);
  }
  return c.result();
}

inline vec3 sp_fin(const ph_pgruppe& pg, const kiv::set_interval<int>& s, double& w_sum) {
  detail::centre_sum c;
  for (int i : s) {
    const pg_point& p = pg.find_or_throw(i)->second;
    c.add(p, p.w);
  }
  w_sum = c.w;
  return c.result();
}

inline vec3 sp_fin(const pslices& ps, const kiv::set_interval<int>& s, double& w_sum) {
  detail::centre_sum c;
  for (int k = 0; k < ps.n_slices && k < static_cast<int>(ps.slices.size()); ++k) {
    for (int i : s) {
      const pg_point& p = detail::slice_point(ps.slices[static_cast<std::size_t>(k)], i);
      c.add(p, p.w);
    }
  }
  w_sum = c.w;
  return c.result();
}

}  // namespace ph

#endif
