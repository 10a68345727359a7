/*
 * Relates two ray bundles through the rays they share: counts and collects them, finds the
 * baseline, aligns one bundle with the other, intersects rays into points and searches for the
 * relative rotation. Full sums mostly go through for_common, while walks that stop early or need
 * the index drive the cursor themselves. The coplanarity functions sum the pairs into a 3x3
 * matrix, take its smallest eigenvalue as the deviation and carry the derivative of that
 * eigenvalue back to a turn of A. Both optimisers evaluate this through function objects that
 * point at the bundles and leave them unturned.
 */
#include "core/objects/ph_sb_sb.h"

#include <cmath>
#include <iostream>

#include "numerics/num_cg.h"
#include "numerics/num_simplex_3d.h"
#include "numerics/umath_fnkt.h"
#include "numerics/umath_psd.h"

namespace ph {

namespace {

using fm = umath::fnkt_matrix_typ_3_3<>;

bool weighted_pair(const ph_strahl_eintrag& ra, const ph_strahl_eintrag& rb) {
  return ra.w_stat() != 0 && rb.w_stat() != 0;
}

double effective(const ph_strahl_eintrag& r) { return r.w_stat() * r.w_dyn; }

// Calls f(ray in A, ray in B) for every common ray.
template <class F>
void for_common(const ph_sbuendel& a, const ph_sbuendel& b, F f) {
  cc_sb_sb it;
  for (init(it, a, b); !it.at_end(); ++it) f(it.first(), it.second());
}

// +1 in front, -1 behind, 0 undecided, for the baseline d.
int depth_side(const vec3& a, const vec3& b, const vec3& d) {
  const double c = a * b, ad = a * d, bd = b * d;
  // These are the numerators of the two ray depths in triangulate_sb_sb; their common denominator
  // 1 - c * c is positive, so the signs are the depth signs. For a = (0.6, 0, 0.8), b = (-0.6, 0,
  // 0.8) and d = (1, 0, 0), c is 0.28 and both are 0.768: in front. Identical directions give 0
  // twice, hence undecided.
  const double s1 = ad - c * bd, s2 = c * ad - bd;
  if (s1 > 0 && s2 > 0) return 1;
  if (s1 < 0 && s2 < 0) return -1;
  return 0;
}

double smallest_eigenvalue(const mat3& m) {
  double l = 0;
  vec3 e;
  return fm::eig_min_psd(m, l, e) ? l : 0;
}

}  // namespace

// ---- Counting and collecting ---------------------------------------------------------------

int n_common(const ph_sbuendel& a, const ph_sbuendel& b) {
  int n = 0;
  for_common(a, b, [&](const ph_strahl_eintrag&, const ph_strahl_eintrag&) { ++n; });
  return n;
}

int n_common_weighted(const ph_sbuendel& a, const ph_sbuendel& b) {
  int n = 0;
  for_common(a, b, [&](const ph_strahl_eintrag& ra, const ph_strahl_eintrag& rb) {
    if (weighted_pair(ra, rb)) ++n;
  });
  return n;
}

bool common_weighted_at_least(const ph_sbuendel& a, const ph_sbuendel& b, int n) {
  int count = 0;
  cc_sb_sb it;
  for (init(it, a, b); !it.at_end(); ++it)
    if (weighted_pair(it.first(), it.second()) && ++count >= n) return true;
  return false;
}

void common_weighted(std::vector<int>& v, const ph_sbuendel& a, const ph_sbuendel& b) {
  v.clear();
  cc_sb_sb it;
  for (init(it, a, b); !it.at_end(); ++it)
    if (weighted_pair(it.first(), it.second())) v.push_back(it.key());
}

bool common_weighted(std::set<int>& s, const ph_sbuendel& a, const ph_sbuendel& b) {
  s.clear();
  cc_sb_sb it;
  // Keys arrive in ascending order, so the end of the set is the right hint and each insertion
  // takes amortised constant time.
  for (init(it, a, b); !it.at_end(); ++it)
    if (weighted_pair(it.first(), it.second())) s.insert(s.end(), it.key());
  return true;
}

bool common(std::set<int>& s, const ph_sbuendel& a, const ph_sbuendel& b) {
  s.clear();
  cc_sb_sb it;
  for (init(it, a, b); !it.at_end(); ++it) s.insert(s.end(), it.key());
  return true;
}

// Each stored cursor refers into the ray maps of a and b, so both bundles must outlive the vector.
void common_weighted(std::vector<cc_sb_sb>& v, const ph_sbuendel& a, const ph_sbuendel& b) {
  v.clear();
  cc_sb_sb it;
  for (init(it, a, b); !it.at_end(); ++it)
    if (weighted_pair(it.first(), it.second())) v.push_back(it);
}

void common(std::vector<cc_sb_sb>& v, const ph_sbuendel& a, const ph_sbuendel& b) {
  v.clear();
  cc_sb_sb it;
  for (init(it, a, b); !it.at_end(); ++it) v.push_back(it);
}

// ---- Coplanarity and baseline ----------------------------------------------------------------

namespace {

// The six distinct entries of a symmetric sum of w n n^T, kept in locals so that the
// compiler holds them in registers through the walk (a mat3& may alias the rays).
struct sym_sum {
  double xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
  void add(const vec3& n, double w) {
    const double x = n[0] * w, y = n[1] * w, z = n[2] * w;
    xx += x * n[0];
    xy += x * n[1];
    xz += x * n[2];
    yy += y * n[1];
    yz += y * n[2];
    zz += z * n[2];
  }
  mat3 matrix() const { return {xx, xy, xz, xy, yy, yz, xz, yz, zz}; }
};

}  // namespace

void mat_dev_sb_sb(mat3& m, const ph_sbuendel& a, const ph_sbuendel& b) {
  sym_sum s;
  for_common(a, b, [&](const ph_strahl_eintrag& ra, const ph_strahl_eintrag& rb) {
    // The cross product is normal to the plane of both directions. When the two rays meet, the
    // baseline lies in that plane, so the pair adds nothing to the matrix along the baseline.
    s.add(ra.trf.dir ^ rb.trf.dir, ra.w_stat());
  });
  m = s.matrix();
}

double dev_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b) {
  mat3 m;
  mat_dev_sb_sb(m, a, b);
  return smallest_eigenvalue(m);
}

bool basis_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b, const std::set<int>& excl,
                 vec3& d) {
  mat3 m;
  mat_dev_sb_sb(m, a, b);
  double l = 0;
  fm::eig_min_psd(m, l, d);  // without positive trace d keeps the caller's value
  // The sign of an eigenvector is arbitrary, so the vote decides it: three rays in front and five
  // behind give -2 and flip d. A tie keeps the sign as it is.
  if (front_vote_sb_sb(a, b, excl, d) < 0) d = -d;
  return true;
}

bool basis_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b, vec3& d) {
  mat3 m;
  mat_dev_sb_sb(m, a, b);
  double l = 0;
  fm::eig_min_psd(m, l, d);
  // Without a common ray the side is 1, so the result is true although d still holds the caller's
  // value.
  const int s = side_sb_sb(a, b, d);
  if (s == 0) return false;
  if (s < 0) d = -d;
  return true;
}

int front_vote_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b, const std::set<int>& excl,
                     const vec3& d) {
  int v = 0;
  cc_sb_sb it;
  for (init(it, a, b); !it.at_end(); ++it)
    if (excl.count(it.key()) == 0) v += depth_side(it.first().trf.dir, it.second().trf.dir, d);
  return v;
}

int side_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b, const vec3& d) {
  bool front = false, behind = false;
  cc_sb_sb it;
  for (init(it, a, b); !it.at_end(); ++it) {
    const int s = depth_side(it.first().trf.dir, it.second().trf.dir, d);
    if (s == 0) return 0;
    (s > 0 ? front : behind) = true;
    if (front && behind) return 0;
  }
  return behind ? -1 : 1;
}

int n_front_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b, const vec3& d) {
  int n = 0;
  for_common(a, b, [&](const ph_strahl_eintrag& ra, const ph_strahl_eintrag& rb) {
    if (depth_side(ra.trf.dir, rb.trf.dir, d) > 0) ++n;
  });
  return n;
}

int n_behind_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b, const vec3& d) {
  int n = 0;
  for_common(a, b, [&](const ph_strahl_eintrag& ra, const ph_strahl_eintrag& rb) {
    if (depth_side(ra.trf.dir, rb.trf.dir, d) < 0) ++n;
  });
  return n;
}

double dev_coplanar_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b) {
  const vec3 t = a.pos - b.pos;
  double s = 0;
  for_common(a, b, [&](const ph_strahl_eintrag& ra, const ph_strahl_eintrag& rb) {
    // This triple product is 0 when both rays and the line between the positions lie in one plane.
    // Since t is not normalised, the sum also grows with the squared distance.
    const double e = t * (ra.trf.dir ^ rb.trf.dir);
    s += e * e;
  });
  return s;
}

// ---- Direction deviation -----------------------------------------------------------------------

namespace {

// The term weight: the smaller effective weight, A's unless B's is strictly smaller.
double dir_weight(const ph_strahl_eintrag& ra, const ph_strahl_eintrag& rb) {
  const double wa = effective(ra), wb = effective(rb);
  // A NaN on either side makes the comparison false and so gives A's weight.
  return wa > wb ? wb : wa;
}

}  // namespace

double dev_dir_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b) {
  double s = 0;
  for_common(a, b, [&](const ph_strahl_eintrag& ra, const ph_strahl_eintrag& rb) {
    const vec3 n = ra.trf.dir ^ rb.trf.dir;
    s += dir_weight(ra, rb) * (n * n);
  });
  return s;
}

void dw_dev_dir_sb_sb(vec3& g, const ph_sbuendel& a, const ph_sbuendel& b) {
  g = vec3{};
  for_common(a, b, [&](const ph_strahl_eintrag& ra, const ph_strahl_eintrag& rb) {
    const vec3& x = ra.trf.dir;
    const vec3& y = rb.trf.dir;
    // For unit directions |n|^2 is 1 - c^2, and a small turn w of A changes c by w . n, which
    // gives -2 c n. The term vanishes for parallel and for perpendicular rays.
    g += (x ^ y) * (dir_weight(ra, rb) * -2 * (x * y));
  });
}

void ddw_dev_dir_sb_sb(mat3& h, const ph_sbuendel& a, const ph_sbuendel& b) {
  h = mat3{};
  for_common(a, b, [&](const ph_strahl_eintrag& ra, const ph_strahl_eintrag& rb) {
    const vec3& x = ra.trf.dir;
    const vec3& y = rb.trf.dir;
    const double c = x * y;
    const vec3 n = x ^ y;
    // Differentiates -2 c n once more: the change of c gives -2 n n^T, and the change of n, which
    // is a (w . b) - c w, gives the other two parts, symmetrised in a and b.
    const mat3 t = mat3::identity() * (2 * c * c) - umath::tensymm(x, y) * c - umath::tensq(n) * 2.0;
    h += t * dir_weight(ra, rb);
  });
}

// ---- Closed forms ----------------------------------------------------------------------------

bool ausrichten_sb_sb(ph_sbuendel& a, const ph_sbuendel& b) {
  if (a.rays.empty()) return false;
  cc_sb_sb it;
  init(it, a, b);
  if (it.at_end()) return false;
  vec3 sa{}, sb{};
  for (; !it.at_end(); ++it) {
    // The sums take no weights, so rays with weight 0 take part as well.
    sa += it.first().trf.dir;
    sb += it.second().trf.dir;
  }
  sa = umath::unit(sa);
  sb = umath::unit(sb);
  const mat3 r1 = umath::ee_so3(sa, sb);
  a.rotieren(r1, a.pos);

  // The residual turn about the common mean direction u: the mean signed angle between the
  // projected pairs, each weighted by its projected lengths.
  const vec3 u = umath::unit(vec3(r1 * sa));
  const mat3 proj = mat3::identity() - umath::tensq(u);
  double sum_gt = 0, sum_g = 0;
  // The walk starts again because the projections need A's directions after the first turn.
  for (init(it, a, b); !it.at_end(); ++it) {
    const vec3 p = proj * it.first().trf.dir, q = proj * it.second().trf.dir;
    const double np = umath::norm2(p), nq = umath::norm2(q);
    if (np == 0 || nq == 0) continue;
    const double g = 0.5 * (np + nq);
    const vec3 up = p / np, uq = q / nq;
    // The signed angle about u from A's projection to B's. Angles of 0.1 with g = 1 and 0.4 with g
    // = 0.5 lead to a turn of 0.3 / 1.5 = 0.2.
    sum_gt += g * std::atan2(u * (up ^ uq), up * uq);
    sum_g += g;
  }
  if (sum_g == 0) return false;
  a.rotieren(rotation_of_vector(u * (sum_gt / sum_g)), a.pos);
  return true;
}

void triangulate_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b, ph_pgruppe& g) {
  g.clear();
  cc_sb_sb it;
  for (init(it, a, b); !it.at_end(); ++it) {
    const ph_strahl_eintrag& ra = it.first();
    const ph_strahl_eintrag& rb = it.second();
    const double w = effective(ra) != 0 || effective(rb) != 0 ? 1.0 : 0.0;
    const vec3& x = ra.trf.dir;
    const vec3& y = rb.trf.dir;
    const double c = x * y;
    const double det = 1 - c * c;
    if (det == 0 || std::isnan(det)) ph_throw_one_time<ph_division_by_zero>();
    const vec3 d = b.pos - a.pos;
    // With these lengths the segment between the rays is perpendicular to both. For the directions
    // of the depth_side example, with A at the origin and B at (1, 0, 0), both are 0.768 / 0.9216
    // = 0.833 and the midpoint is (0.5, 0, 0.667). Negative lengths are accepted, so points behind
    // the bundles are entered too.
    const double lambda = (d * x - c * (d * y)) / det;
    const double mu = (c * (d * x) - d * y) / det;
    const vec3 mid = ((a.pos + x * lambda) + (b.pos + y * mu)) * 0.5;
    g.p_orig_insert(it.key(), mid, w, false);
  }
}

// ---- Relative orientation ----------------------------------------------------------------

void mat_dev_sb_sb_rot(mat3& m, const ph_sbuendel& a, const ph_sbuendel& b, const vec3& w) {
  const mat3 r = rotation_of_vector(w);
  sym_sum s;
  for_common(a, b, [&](const ph_strahl_eintrag& ra, const ph_strahl_eintrag& rb) {
    // The turn is applied to each direction as it is read, so A stays unchanged and a search can
    // try one w after another.
    s.add((r * ra.trf.dir) ^ rb.trf.dir, ra.w_stat());
  });
  m = s.matrix();
}

double dev_sb_sb_rot(const ph_sbuendel& a, const ph_sbuendel& b, const vec3& w) {
  mat3 m;
  mat_dev_sb_sb_rot(m, a, b, w);
  return smallest_eigenvalue(m);
}

// The eigenvalue depends on R through n = (R a) x b: with m = D n its change is
// 2 w_A m . (dR a x b) = 2 w_A (b x m) . (dR a).
void dr_dev_sb_sb_rot(mat3& g, const ph_sbuendel& a, const ph_sbuendel& b, const vec3& w,
                      const mat3& d) {
  const mat3 r = rotation_of_vector(w);
  g = mat3{};
  for_common(a, b, [&](const ph_strahl_eintrag& ra, const ph_strahl_eintrag& rb) {
    const vec3& x = ra.trf.dir;
    const vec3& y = rb.trf.dir;
    const vec3 n = (r * x) ^ y;
    const vec3 k = y ^ vec3(d * n);
    // k . (dR a) is the sum of k_i dR_ij a_j, so entry (i, j) of this outer product is the
    // derivative by entry (i, j) of R.
    g += umath::ten(k, x) * ra.w_stat();
  });
  g *= 2.0;
}

void dw_dev_sb_sb_rot(vec3& g, const ph_sbuendel& a, const ph_sbuendel& b, const vec3& w,
                      const mat3& d) {
  mat3 gr;
  dr_dev_sb_sb_rot(gr, a, b, w, d);
  g = fm::d_exp_so3(w, gr);
}

void dw_dev_sb_sb_rot(vec3& g, const ph_sbuendel& a, const ph_sbuendel& b, const vec3& w) {
  mat3 m;
  mat_dev_sb_sb_rot(m, a, b, w);
  double l = 0;
  vec3 e;
  // dev_sb_sb_rot returns 0 in this case, and the gradient is set to match.
  if (!fm::eig_min_psd(m, l, e)) {
    g = vec3{};
    return;
  }
  dw_dev_sb_sb_rot(g, a, b, w, umath::d_eig_psd(m, l));
}

// A common turn of both bundles leaves the eigenvalue unchanged, so turning A by w acts like
// turning B by -w. Turning B by w changes n by c w - b (a . w), whose product with m gives c m -
// (m . b) a. The final -2 holds the reversed sign and the factor from the square. This matches a
// turn of A only in the sum, and only when d belongs to the coplanarity matrix of these same
// bundles.
void dw_dev_sb_sb(vec3& g, const ph_sbuendel& a, const ph_sbuendel& b, const mat3& d) {
  g = vec3{};
  for_common(a, b, [&](const ph_strahl_eintrag& ra, const ph_strahl_eintrag& rb) {
    const vec3& x = ra.trf.dir;
    const vec3& y = rb.trf.dir;
    const vec3 m = d * vec3(x ^ y);
    g += (m * (x * y) - x * (m * y)) * ra.w_stat();
  });
  g *= -2.0;
}

// m must be the coplanarity matrix of a and b in their present pose, since the walk reads the
// current ray directions.
void dw_dev_sb_sb(vec3& g, const ph_sbuendel& a, const ph_sbuendel& b, const mat3& m,
                  from_mat_dev_t) {
  double l = 0;
  vec3 e;
  if (!fm::eig_min_psd(m, l, e)) {
    g = vec3{};
    return;
  }
  dw_dev_sb_sb(g, a, b, umath::d_eig_psd(m, l));
}

void dw_dev_sb_sb(vec3& g, const ph_sbuendel& a, const ph_sbuendel& b) {
  mat3 m;
  mat_dev_sb_sb(m, a, b);
  dw_dev_sb_sb(g, a, b, m, from_mat_dev);
}

void opt_rot_sb_sb_spx(mat3& r, const ph_sbuendel& a, const ph_sbuendel& b, const vec3& w0,
                       int steps, double radius) {
  num::opt_spx_3d_nm<fnkt_dev_sb_sb> opt;
  opt.func = fnkt_dev_sb_sb(&a, &b);
  opt.init_para(w0, radius);  // the regular tetrahedron about w0, vertices not yet evaluated
  for (int i = 0; i < steps; ++i) opt.iter();
  // The found turn acts on world directions, so it stands in front of a.orn; the transposed b.orn
  // makes the result relative to B.
  r = rotation_of_vector(opt.vertex[opt.i_best]) * a.orn * umath::trans(b.orn);
}

void opt_rot_sb_sb_cg(mat3& r, const ph_sbuendel& a, const ph_sbuendel& b, const vec3& w0,
                      int iterations, double l0) {
  num::opt_cg_fr_aurea_var_swp<fnkt_dev_sb_sb, fnkt_dw_dev_sb_sb> opt;
  opt.init_func(fnkt_dev_sb_sb(&a, &b), fnkt_dw_dev_sb_sb{&a, &b});
  opt.init_para(w0, l0);
  // Short line searches with a length rule that follows the last step closely.
  opt.init_spec(10, 2.0, 1e-10);
  for (int i = 0; i < iterations; ++i) {
    opt.iter();
    std::cout << "x_opt,f_opt: " << opt.x_opt << " " << opt.f_opt << ", l: " << opt.l << "\n";
    // The first restart follows the fourth iteration (i = 3), then one follows every third; taking
    // the negative gradient drops the directions accumulated so far.
    if (i > 0 && i % 3 == 0) opt.d = -opt.g;  // restart the conjugate directions
  }
  r = rotation_of_vector(opt.x_opt) * a.orn * umath::trans(b.orn);
}

}  // namespace ph
