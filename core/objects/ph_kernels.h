// The deviation of a ray bundle against a point set and its exact first and second derivatives
// under the moves of a camera pose, for a point group (ph_pgruppe) and a point slice
// (ph::pslice). Conventions:
//  - D = sum over the common points of w |d x (p - x)|^2 for a finite point and w |d x p|^2
//    for a point at infinity; w = w_stat w_dyn, d the ray's world direction, x the camera
//    position, p the point's transformed position (a unit direction at infinity).
//  - Moves, every parameter at 0: rotation by the rotation vector w about a pivot c (position
//    c + exp([w]x)(x - c), directions and orientation multiplied on the left by exp([w]x)); a
//    translation added after the rotation; a quaternion q' = delta ^ q acting as that rotation;
//    zoom z, d -> unit(d + z (d.v) v) about an optical axis v; scale s, x -> c + (1 + s)(x - c).
//  - Every kernel is one merge pass over the ray map and the point map, in ascending index, with
//    fixed-size locals only. A ray of weight 0 is visited and adds 0; points at infinity enter
//    the rotation kernels with x and c at the origin and skip the position kernels.
#ifndef MRV_CORE_OBJECTS_PH_KERNELS_H
#define MRV_CORE_OBJECTS_PH_KERNELS_H

#include "core/objects/ph_cc_diag.h"
#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbuendel.h"

namespace ph {

using mat4 = umath::mat4d;
using vec4 = umath::vek4d;

// ---- The common-point walk --------------------------------------------------------------------

namespace detail {
template <class T>
struct cc_base;
template <>
struct cc_base<ph_pgruppe> {
  using type = cc_sb_pg;
  static const pg_point& point(const pg_point& p) { return p; }
};
template <>
struct cc_base<pslice> {
  using type = cc_sb_ps;
  static const pg_point& point(const ps_point& p) { return *p.p; }
};
}  // namespace detail

// The common points of a bundle and a point set (ph_pgruppe or ph::pslice), in ascending
// index: the merge walk ph_cc_diag_iterator over the ray map and the point map. Valid while
// neither map is at its end.
template <class T>
class cc_iterator : public detail::cc_base<T>::type {
 public:
  cc_iterator(const ph_sbuendel& sb, const T& ps) { init(*this, sb, ps); }

  bool valid() const { return !this->at_end(); }
  int index() const { return this->key(); }
  const ph_strahl_eintrag& ray() const { return this->first(); }
  const pg_point& point() const { return detail::cc_base<T>::point(this->second()); }
  double weight() const {
    const ph_strahl_eintrag& r = this->first();
    return r.w_stat() * r.w_dyn;
  }
};

// ---- Small helpers --------------------------------------------------------------------------

// [v]x, with [v]x y = v ^ y.
inline mat3 cross_matrix(const vec3& v) { return {0, -v[2], v[1], v[2], 0, -v[0], -v[1], v[0], 0}; }

// ---- Kernels --------------------------------------------------------------------------------

// The deviation D itself.
template <class T>
double dev(const ph_sbuendel& sb, const T& ps) {
  double s = 0;
  for (cc_iterator<T> it(sb, ps); it.valid(); ++it) {
    const pg_point& pt = it.point();
    s += it.weight() * dev(it.ray().trf.dir, sb.pos, pt.p_trf, !pt.inf);
  }
  return s;
}

// Gradient by the translation: -2 sum_fin w u, u = r - (d.r) d, r = p - x.
template <class T>
vec3 dx_dev(const ph_sbuendel& sb, const T& ps) {
  vec3 g{};
  for (cc_iterator<T> it(sb, ps); it.valid(); ++it) {
    const pg_point& pt = it.point();
    if (pt.inf) continue;
    const vec3& d = it.ray().trf.dir;
    const vec3 r = pt.p_trf - sb.pos;
    g += (r - d * (d * r)) * it.weight();
  }
  return g * -2.0;
}

// Hessian by the translation: 2 sum_fin w (I - d d^T).
template <class T>
mat3 ddx_dev(const ph_sbuendel& sb, const T& ps) {
  mat3 h{};
  for (cc_iterator<T> it(sb, ps); it.valid(); ++it) {
    if (it.point().inf) continue;
    const vec3& d = it.ray().trf.dir;
    h += (mat3::identity() - umath::tensq(d)) * it.weight();
  }
  return h * 2.0;
}

// Gradient by the rotation vector about c: 2 sum w u ^ a, a = p - c (x and c at the origin for
// a point at infinity).
template <class T>
vec3 dw_dev(const ph_sbuendel& sb, const T& ps, const vec3& c) {
  vec3 g{};
  for (cc_iterator<T> it(sb, ps); it.valid(); ++it) {
    const pg_point& pt = it.point();
    const vec3& d = it.ray().trf.dir;
    const vec3 r = pt.inf ? pt.p_trf : pt.p_trf - sb.pos;
    const vec3 a = pt.inf ? pt.p_trf : pt.p_trf - c;
    g += ((r - d * (d * r)) ^ a) * it.weight();
  }
  return g * 2.0;
}

// About the camera's own position: -2 sum w (d.v)(d ^ v), v = p - x.
template <class T>
vec3 dw_dev(const ph_sbuendel& sb, const T& ps) {
  return dw_dev(sb, ps, sb.pos);
}

// The unweighted rotation Hessian of one ray with direction d from x to the point, about c:
// 2 [a]x^T P [a]x + a u^T + u a^T - 2 (a.u) I with P = I - d d^T, u = P (p - x), a = p - c. The
// exact second derivative of the exponential map, not its Gauss-Newton part.
inline mat3 ddw_dev(const vec3& d, const vec3& x, const pg_point& point, const vec3& c) {
  const vec3 r = point.p_trf - x;
  const vec3 a = point.p_trf - c;
  const vec3 u = r - d * (d * r);
  // [a]x^T P [a]x = [a]x^T [a]x - (d ^ a)(d ^ a)^T, and [a]x^T [a]x = |a|^2 I - a a^T.
  const vec3 e = d ^ a;
  mat3 h = (mat3::identity() * (a * a) - umath::tensq(a) - umath::tensq(e)) * 2.0;
  h += umath::tensymm(a, u);
  h -= mat3::identity() * (2.0 * (a * u));
  return h;
}

// Hessian by the rotation vector about c.
template <class T>
mat3 ddw_dev(const ph_sbuendel& sb, const T& ps, const vec3& c) {
  static constexpr vec3 origin{};
  mat3 h{};
  for (cc_iterator<T> it(sb, ps); it.valid(); ++it) {
    const pg_point& pt = it.point();
    const vec3& d = it.ray().trf.dir;
    h += (pt.inf ? ddw_dev(d, origin, pt, origin) : ddw_dev(d, sb.pos, pt, c)) * it.weight();
  }
  return h;
}

// About the camera's own position.
template <class T>
mat3 ddw_dev(const ph_sbuendel& sb, const T& ps) {
  return ddw_dev(sb, ps, sb.pos);
}

// Mixed derivative, rows the translation, columns the rotation about c:
// -2 sum_fin w ([b]x - d e^T + t [d]x), b = x - c, e = d ^ a, t = d.r.
template <class T>
mat3 dxdw_dev(const ph_sbuendel& sb, const T& ps, const vec3& c) {
  mat3 h{};
  const mat3 bx = cross_matrix(sb.pos - c);
  for (cc_iterator<T> it(sb, ps); it.valid(); ++it) {
    const pg_point& pt = it.point();
    if (pt.inf) continue;
    const vec3& d = it.ray().trf.dir;
    const double t = d * (pt.p_trf - sb.pos);
    const vec3 e = d ^ (pt.p_trf - c);
    h += (bx - umath::ten(d, e) + cross_matrix(d) * t) * it.weight();
  }
  return h * -2.0;
}

namespace detail {

// S K S^T with K = [[0, -2 g^T], [-2 g, 4 H]], the quaternion Hessian from the rotation-vector
// derivatives g and H; S is the matrix of y -> y ^ q.
inline mat4 quaternion_hessian(const mat4& s, const vec3& g, const mat3& h) {
  mat4 k{};
  for (int i = 0; i < 3; ++i) {
    k(0, i + 1) = k(i + 1, 0) = -2.0 * g[i];
    for (int j = 0; j < 3; ++j) k(i + 1, j + 1) = 4.0 * h(i, j);
  }
  return s * k * umath::trans(s);
}

// The unit quaternion of an orientation, through its rotation vector.
inline quat orientation_quaternion(const mat3& r) {
  return umath::unit(umath::h_exp_so3(umath::fnkt_matrix_typ_3_3<>::inv_exp_so3(r)));
}

}  // namespace detail

// Gradient S (0, 2g) and Hessian S K S^T by the quaternion q' = delta ^ q about c, from the
// rotation-vector kernels. Both include the zero derivative along q itself.
template <class T>
void dq_ddq_dev(const ph_sbuendel& sb, const T& ps, const vec3& c, vec4& grad, mat4& hess) {
  const vec3 g = dw_dev(sb, ps, c);
  const mat3 h = ddw_dev(sb, ps, c);
  const mat4 s = umath::con4_r(detail::orientation_quaternion(sb.orn));
  grad = s * vec4{0, 2 * g[0], 2 * g[1], 2 * g[2]};
  hess = detail::quaternion_hessian(s, g, h);
}

// The quaternion gradient alone: (0, 2g) ^ q.
template <class T>
vec4 dq_dev(const ph_sbuendel& sb, const T& ps, const vec3& c) {
  const vec3 g = dw_dev(sb, ps, c);
  return umath::con4_r(detail::orientation_quaternion(sb.orn)) *
         vec4{0, 2 * g[0], 2 * g[1], 2 * g[2]};
}

// The quaternion Hessian alone, S from so4_hom_r_hnonzero (which normalises).
inline mat4 ddq_dev(const ph_sbuendel& sb, const ph_pgruppe& pg, const vec3& c) {
  const vec3 g = dw_dev(sb, pg, c);
  const mat3 h = ddw_dev(sb, pg, c);
  const quat q = umath::h_exp_so3(umath::fnkt_matrix_typ_3_3<>::inv_exp_so3(sb.orn));
  return detail::quaternion_hessian(umath::so4_hom_r_hnonzero(q), g, h);
}

// First derivative by the zoom about the optical axis v: 2 sum w (t^2 k^2 - t k m), k = d.v,
// m = r.v, t = d.r, r = p - x (p at infinity).
template <class T>
double dz_dev(const ph_sbuendel& sb, const T& ps, const vec3& v) {
  double s = 0;
  for (cc_iterator<T> it(sb, ps); it.valid(); ++it) {
    const pg_point& pt = it.point();
    const vec3& d = it.ray().trf.dir;
    const vec3 r = pt.inf ? pt.p_trf : pt.p_trf - sb.pos;
    const double k = d * v, m = r * v, t = d * r;
    s += it.weight() * (t * t * k * k - t * k * m);
  }
  return 2 * s;
}

namespace detail {
// One ray's second zoom derivative, its constants inside.
inline double ddz_term(double k, double m, double t) {
  const double k2 = k * k;
  return 8 * t * m * k2 * k - 8 * t * t * k2 * k2 + 2 * t * t * k2 - 2 * m * m * k2;
}
}  // namespace detail

// Second derivative by the zoom about v.
template <class T>
double ddz_dev(const ph_sbuendel& sb, const T& ps, const vec3& v) {
  double s = 0;
  for (cc_iterator<T> it(sb, ps); it.valid(); ++it) {
    const pg_point& pt = it.point();
    const vec3& d = it.ray().trf.dir;
    const vec3 r = pt.inf ? pt.p_trf : pt.p_trf - sb.pos;
    s += it.weight() * detail::ddz_term(d * v, r * v, d * r);
  }
  return s;
}

// Hessian by (scale about c, zoom about the viewing axis z_trf), in one pass.
template <class T>
umath::mat2d ddsz_dev(const ph_sbuendel& sb, const T& ps, const vec3& c) {
  const vec3 v = sb.z_trf();
  const vec3 b = sb.pos - c;
  double ss = 0, sz = 0, zz = 0;
  for (cc_iterator<T> it(sb, ps); it.valid(); ++it) {
    const pg_point& pt = it.point();
    const vec3& d = it.ray().trf.dir;
    const double w = it.weight();
    const vec3 r = pt.inf ? pt.p_trf : pt.p_trf - sb.pos;
    const double k = d * v, m = r * v, t = d * r;
    zz += w * detail::ddz_term(k, m, t);
    if (pt.inf) continue;
    // b^T (I - d d^T) b, the (s, s) entry of b^T H_x b before the factor 2.
    const double db = d * b;
    ss += w * (b * b - db * db);
    // b^T (d' d^T + d d'^T) r with d' = k (v - k d), the derivative of d by the zoom.
    const vec3 dp = (v - d * k) * k;
    sz += w * ((b * dp) * t + db * (dp * r));
  }
  return {2 * ss, 2 * sz, 2 * sz, zz};
}

// The centre of the finite points the bundle sees, weighted by w_stat w_dyn;
// ph_division_by_zero for a weight sum of 0.
template <class T>
vec3 sp_fin(const ph_sbuendel& sb, const T& ps) {
  vec3 c{};
  double sw = 0;
  for (cc_iterator<T> it(sb, ps); it.valid(); ++it) {
    if (it.point().inf) continue;
    c += it.point().p_trf * it.weight();
    sw += it.weight();
  }
  if (sw == 0) ph_throw_one_time<ph_division_by_zero>();
  return c / sw;
}

// ---- Shear move -----------------------------------------------------------------------------
// The camera moves by dx and turns about c with it, so that c keeps its bearing: the part
// J_t dx = u u^T dx moves along b = x - c, the rest turns about c by w = J_w dx = (b ^ dx)/|b|^2.
// A camera at c (b = 0) raises umath::divnull from the normalisation of b.

// Gradient by dx: u (u.g_x) - (b ^ g_w) / |b|^2.
template <class T>
vec3 dx_shr_dev(const ph_sbuendel& sb, const T& ps, const vec3& c) {
  const vec3 b = sb.pos - c;
  const vec3 u = umath::unit(b);
  const vec3 gx = dx_dev(sb, ps);
  const vec3 gw = dw_dev(sb, ps, c);
  return u * (u * gx) - (b ^ gw) / (b * b);
}

namespace detail {

// The shear Hessian from the plain derivatives about c at b = x - c. It leaves out the term
// (b n^T + n b^T)/|b|^2, n = (I - u u^T) g_x, of the exact second derivative: the steps use it
// without.
inline mat3 shear_hessian(const vec3& b, const vec3& gx, const vec3& gw, const mat3& hxx,
                          const mat3& hxw, const mat3& hww) {
  const double b2 = b * b;
  const vec3 u = umath::unit(b);
  const mat3 jt = umath::tensq(u);
  const mat3 jw = cross_matrix(b) / b2;
  const mat3 jwt = umath::trans(jw);
  const mat3 cross = jt * hxw * jw;
  const vec3 m = gw ^ b;
  mat3 h = jt * hxx * jt + cross + umath::trans(cross) + jwt * hww * jw;
  h += (mat3::identity() - jt) * ((gx * b) / b2);
  h -= umath::tensymm(m, b) / (b2 * b2);
  return h;
}

}  // namespace detail

// Hessian by dx under the shear move.
template <class T>
mat3 ddx_shr_dev(const ph_sbuendel& sb, const T& ps, const vec3& c) {
  const vec3 b = sb.pos - c;
  umath::unit(b);  // a camera at the pivot raises here, before the passes
  return detail::shear_hessian(b, dx_dev(sb, ps), dw_dev(sb, ps, c), ddx_dev(sb, ps),
                               dxdw_dev(sb, ps, c), ddw_dev(sb, ps, c));
}

// ---- Stereo pivot ---------------------------------------------------------------------------

// The pivot of the two bundles of a stereo pair: the midpoint of their positions when a's
// camera sequence holds a fixed camera position, else x_a + R_a o with o the sequence's pivot
// offset. std::out_of_range for a point-group or frame index outside a sequence.
vec3 pivot(const sb_ref& a, const sb_ref& b);

}  // namespace ph

#endif
