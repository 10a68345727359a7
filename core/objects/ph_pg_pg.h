// Relations of two point groups over their common indices: group a is the one moved, group b
// the reference, and every sum weighs a point by its weight in a. Finite sums run over the
// indices finite in both groups, sums at infinity over those at infinity in both; an index
// finite in one and at infinity in the other enters no sum. The derivatives are the exact
// gradients and Hessians at the identity of a translation t (p + t), a scale s about c
// (c + s (p - c)) and a rotation vector w about c (c + R(w) (p - c), directions R(w) a), with
// second-order terms of R(w) included; a Newton step is -H^-1 g. With r = p - c, d = p - q.
// Each sum is one merge walk without allocation; nothing throws.
#ifndef MRV_CORE_OBJECTS_PH_PG_PG_H
#define MRV_CORE_OBJECTS_PH_PG_PG_H

#include <set>

#include "core/objects/ph_pgruppe.h"

namespace ph {

// ---- Common indices -----------------------------------------------------------------------

// At least n common indices (n <= 0 behaves as 1).
bool common_points_at_least(const ph_pgruppe& a, const ph_pgruppe& b, int n);
// The set (cleared first) receives every common index, those finite in both or those at
// infinity in both; true when every common index has the same kind in both groups.
bool common_pg_pg(std::set<int>& s, const ph_pgruppe& a, const ph_pgruppe& b);
bool common_fin_pg_pg(std::set<int>& s, const ph_pgruppe& a, const ph_pgruppe& b);
bool common_inf_pg_pg(std::set<int>& s, const ph_pgruppe& a, const ph_pgruppe& b);

// ---- Finite points --------------------------------------------------------------------------

// sum w |d|^2.
double dev_pg_pg(const ph_pgruppe& a, const ph_pgruppe& b);
// 2 sum w d and 2 (sum w) I.
vec3 dx_dev_pg_pg(const ph_pgruppe& a, const ph_pgruppe& b);
mat3 ddx_dev_pg_pg(const ph_pgruppe& a, const ph_pgruppe& b);
// 2 sum w r.d and 2 sum w |r|^2.
double ds_dev_pg_pg(const ph_pgruppe& a, const ph_pgruppe& b, const vec3& c);
double dds_dev_pg_pg(const ph_pgruppe& a, const ph_pgruppe& b, const vec3& c);
// 2 sum w r x d and 2 sum w [(|r|^2 - r.d) I - r r^T + (r d^T + d r^T) / 2].
vec3 dw_dev_pg_pg(const ph_pgruppe& a, const ph_pgruppe& b, const vec3& c);
mat3 ddw_dev_pg_pg(const ph_pgruppe& a, const ph_pgruppe& b, const vec3& c);

// ---- Points at infinity (unit directions a of group a, b of group b) ------------------------

// sum w |a - b|^2.
double dev_pg_pg_inf(const ph_pgruppe& a, const ph_pgruppe& b);
// sum w (1 - (a.b)^2): zero at alignment and at opposite directions alike.
double dev_cross_pg_pg_inf(const ph_pgruppe& a, const ph_pgruppe& b);
// The rotation derivatives of dev_cross_pg_pg_inf: -2 sum w (a.b) (a x b) and
// -2 sum w [(a x b)(a x b)^T + (a.b) ((a b^T + b a^T) / 2 - (a.b) I)].
vec3 dw_dev_pg_pg_inf(const ph_pgruppe& a, const ph_pgruppe& b);
mat3 ddw_dev_pg_pg_inf(const ph_pgruppe& a, const ph_pgruppe& b);

}  // namespace ph

#endif
