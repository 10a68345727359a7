/*
 * Compares two point groups over their common indices and gives the sums and derivatives that a
 * Newton alignment of the first onto the second needs. The sums pass a small function to
 * for_common, which walks both groups in step and hands on the weight of the first group with both
 * transformed positions. The set builders go through collect instead, because they must also see
 * pairs of mixed kind. Nothing is normalised or stored, so without matching points a sum is zero.
 */
#include "core/objects/ph_pg_pg.h"

#include "core/objects/ph_cc_diag.h"

namespace ph {

namespace {

enum class kind { fin, inf };

// Calls f(w, pa, pb) for every common index of the given kind in both groups.
template <kind K, class F>
void for_common(const ph_pgruppe& a, const ph_pgruppe& b, F f) {
  cc_pg_pg it;
  for (init(it, a, b); !it.at_end(); ++it) {
    const pg_point& pa = it.first();
    const pg_point& pb = it.second();
    // Both flags must match K, so a pair of mixed kind is skipped for finite and infinite sums
    // alike.
    if (pa.inf != (K == kind::inf) || pb.inf != (K == kind::inf)) continue;
    f(pa.w, pa.p_trf, pb.p_trf);
  }
}

// sum w |p - q|^2 over the common indices of one kind.
template <kind K>
double sum_sq_diff(const ph_pgruppe& a, const ph_pgruppe& b) {
  double s = 0;
  for_common<K>(a, b, [&](double w, const vec3& p, const vec3& q) {
    const vec3 d = p - q;
    s += w * (d * d);
  });
  return s;
}

// Fills s with the common indices that `take` accepts; true when no index differs in kind.
template <class Take>
bool collect(std::set<int>& s, const ph_pgruppe& a, const ph_pgruppe& b, Take take) {
  s.clear();
  bool same = true;
  cc_pg_pg it;
  for (init(it, a, b); !it.at_end(); ++it) {
    const bool ia = it.first().inf, ib = it.second().inf;
    // Tested before `take` filters: with index 3 finite in both and 5 mixed, common_fin_pg_pg
    // yields {3} but returns false. Without common indices the result is true with an empty set.
    if (ia != ib) same = false;
    if (take(ia, ib)) s.insert(it.key());
  }
  return same;
}

}  // namespace

bool common_points_at_least(const ph_pgruppe& a, const ph_pgruppe& b, int n) {
  int count = 0;
  cc_pg_pg it;
  for (init(it, a, b); !it.at_end(); ++it)
    if (++count >= n) return true;
  return false;
}

bool common_pg_pg(std::set<int>& s, const ph_pgruppe& a, const ph_pgruppe& b) {
  return collect(s, a, b, [](bool, bool) { return true; });
}

bool common_fin_pg_pg(std::set<int>& s, const ph_pgruppe& a, const ph_pgruppe& b) {
  return collect(s, a, b, [](bool ia, bool ib) { return !ia && !ib; });
}

bool common_inf_pg_pg(std::set<int>& s, const ph_pgruppe& a, const ph_pgruppe& b) {
  return collect(s, a, b, [](bool ia, bool ib) { return ia && ib; });
}

double dev_pg_pg(const ph_pgruppe& a, const ph_pgruppe& b) { return sum_sq_diff<kind::fin>(a, b); }

vec3 dx_dev_pg_pg(const ph_pgruppe& a, const ph_pgruppe& b) {
  vec3 s{};
  for_common<kind::fin>(a, b, [&](double w, const vec3& p, const vec3& q) { s += (p - q) * w; });
  return s * 2.0;
}

mat3 ddx_dev_pg_pg(const ph_pgruppe& a, const ph_pgruppe& b) {
  double s = 0;
  for_common<kind::fin>(a, b, [&](double w, const vec3&, const vec3&) { s += w; });
  // Depends on the weights alone. Weights 1 and 3 with x offsets 4 and 0 give gradient 8 and
  // curvature 8, so the step is -1, the negated weighted mean offset. Without finite common points
  // the matrix is zero and cannot be inverted.
  return mat3::identity() * (2 * s);
}

double ds_dev_pg_pg(const ph_pgruppe& a, const ph_pgruppe& b, const vec3& c) {
  double s = 0;
  for_common<kind::fin>(a, b,
                        [&](double w, const vec3& p, const vec3& q) { s += w * ((p - c) * (p - q)); });
  // For c = 0, w = 1, p = (2,0,0) and q = (3,0,0) this is -4 and dds_dev_pg_pg gives 8; the step
  // 0.5 leads to scale 1.5, which takes p onto q.
  return 2 * s;
}

double dds_dev_pg_pg(const ph_pgruppe& a, const ph_pgruppe& b, const vec3& c) {
  double s = 0;
  for_common<kind::fin>(a, b, [&](double w, const vec3& p, const vec3&) {
    const vec3 r = p - c;
    s += w * (r * r);
  });
  return 2 * s;
}

vec3 dw_dev_pg_pg(const ph_pgruppe& a, const ph_pgruppe& b, const vec3& c) {
  vec3 s{};
  for_common<kind::fin>(a, b,
                        [&](double w, const vec3& p, const vec3& q) { s += ((p - c) ^ (p - q)) * w; });
  return s * 2.0;
}

// The second-order term of R(w) r is (w w^T - |w|^2 I) r / 2, which gives the -(r.d) I and the
// symmetrised r d^T of the Hessian beside the Gauss-Newton part |r|^2 I - r r^T.
mat3 ddw_dev_pg_pg(const ph_pgruppe& a, const ph_pgruppe& b, const vec3& c) {
  mat3 s{};
  for_common<kind::fin>(a, b, [&](double w, const vec3& p, const vec3& q) {
    const vec3 r = p - c, d = p - q;
    // With r = (1,0,0) and d = 0 this is diag(0,1,1): turning about r does not move the point.
    // With d = r, where q lies on c, it is zero, as no rotation changes the distance.
    mat3 t = mat3::identity() * (r * r - r * d) - umath::tensq(r) + umath::tensymm(r, d) * 0.5;
    s += t * w;
  });
  return s * 2.0;
}

double dev_pg_pg_inf(const ph_pgruppe& a, const ph_pgruppe& b) {
  return sum_sq_diff<kind::inf>(a, b);
}

double dev_cross_pg_pg_inf(const ph_pgruppe& a, const ph_pgruppe& b) {
  double s = 0;
  for_common<kind::inf>(a, b, [&](double w, const vec3& p, const vec3& q) {
    const double k = p * q;
    // Needs unit directions. Opposite ones have k = -1 and add 0 here, while dev_pg_pg_inf adds 4w
    // for them.
    s += w * (1 - k * k);
  });
  return s;
}

vec3 dw_dev_pg_pg_inf(const ph_pgruppe& a, const ph_pgruppe& b) {
  vec3 s{};
  for_common<kind::inf>(a, b,
                        [&](double w, const vec3& p, const vec3& q) { s += (p ^ q) * (w * (p * q)); });
  // The sign comes from differentiating 1 - k^2, where k changes by w.(p x q). The gradient also
  // vanishes for perpendicular directions, where the deviation is largest.
  return s * -2.0;
}

mat3 ddw_dev_pg_pg_inf(const ph_pgruppe& a, const ph_pgruppe& b) {
  mat3 s{};
  for_common<kind::inf>(a, b, [&](double w, const vec3& p, const vec3& q) {
    const double k = p * q;
    mat3 t = umath::tensq(vec3(p ^ q)) +
             (umath::tensymm(p, q) * 0.5 - mat3::identity() * k) * k;
    s += t * w;
  });
  // At p = q with weight 1 the result is 2 (I - p p^T), which has no curvature about p, so a
  // single direction leaves the matrix singular.
  return s * -2.0;
}

}  // namespace ph
