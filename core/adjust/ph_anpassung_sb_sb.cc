#include "core/adjust/ph_anpassung_sb_sb.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "core/adjust/ph_weighting.h"
#include "core/objects/ph_kernels.h"
#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sb_pg.h"
#include "core/objects/ph_sb_sb.h"
#include "core/objects/ph_so3_mean.h"
#include "numerics/num_random.h"
#include "numerics/uebersaehung.h"
#include "numerics/umath_fnkt.h"
#include "numerics/umath_simd.h"
#include "util/tab_table.h"

using ph::mat3;
using ph::vec3;

namespace {

using fnkt = umath::fnkt_matrix_typ_3_3<>;

// Consensus: Mahalanobis distance below which a baseline keeps weight 1, its regularisation.
constexpr double kConsensusCut = 3.0;
constexpr double kConsensusReg = 1e-6;
constexpr int kConsensusPasses = 20;
constexpr int kRefinePasses = 20;
// The five-point iteration converged below this residual norm.
constexpr double kConverged = 1e-12;
// From this many tuples on, the start pose is the consensus of every tuple's best.
constexpr int kConsensusTuples = 8;

mat3 outer(const vec3& a, const vec3& b) {
  mat3 m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = a[r] * b[c];
  return m;
}

vec3 camera_dir(const ph_sbuendel& sb, const ph_strahl_eintrag& r) {
  return umath::trans(sb.orn_ref) * r.orig.dir;
}

}  // namespace

mat3 ph_exp_so3(const vec3& w) {
  const double th = std::sqrt(w * w);
  if (th == 0) return mat3::identity();
  const vec3 e = w / th;
  const mat3 ee = outer(e, e);
  const mat3 ex{0, -e[2], e[1], e[2], 0, -e[0], -e[1], e[0], 0};
  return (mat3::identity() - ee) * std::cos(th) + ex * std::sin(th) + ee;
}

// ---- ph_fsf -------------------------------------------------------------------------------

void ph_fsf::set_rotation(const mat3& r) {
  R = r;
  for (int k = 0; k < 5; ++k) v[k] = R * a[k];
  stale_c_ = stale_df_ = stale_n_ = true;
}

void ph_fsf::update_c() const {
  if (!stale_c_) return;
  for (int k = 0; k < 5; ++k) c_[k] = u[k] ^ v[k];
  c01_ = c_[0] ^ c_[1];
  c23_ = c_[2] ^ c_[3];
  stale_c_ = false;
}

void ph_fsf::update_n() const {
  if (!stale_n_) return;
  update_c();
  mat3 m{};
  for (int k = 0; k < 5; ++k) m = m + outer(c_[k], c_[k]);
  double l = 0;
  vec3 e;
  if (fnkt::eig_min_psd(m, l, e)) n_ = e;
  stale_n_ = false;
}

int ph_fsf::hspace(int k, const vec3& n) const {
  const double a_ = n * u[k], b = n * v[k], c = u[k] * v[k];
  const double s1 = a_ - b * c, s2 = a_ * c - b;
  if (s1 > 0 && s2 > 0) return 1;
  if (s1 < 0 && s2 < 0) return -1;
  return 0;
}

void ph_fsf::update_df() const {
  if (!stale_df_) return;
  update_c();
  c12_ = c_[1] ^ c_[2];
  c20_ = c_[2] ^ c_[0];
  c13_ = c_[1] ^ c_[3];
  c30_ = c_[3] ^ c_[0];
  c34_ = c_[3] ^ c_[4];
  c42_ = c_[4] ^ c_[2];
  for (int k = 0; k < 5; ++k) D_[k] = mat3::identity() * (u[k] * v[k]) - outer(u[k], v[k]);
  stale_df_ = false;
}

vec3 ph_fsf::residuals() const {
  update_c();
  return {c01_ * c_[2], c01_ * c_[3], c23_ * c_[4]};
}

mat3 ph_fsf::jacobian() const {
  update_df();
  // Rows: the gradients of the triple products by a rotation applied on the left of R.
  const vec3 g0 = D_[2] * c01_ + D_[1] * c20_ + D_[0] * c12_;
  const vec3 g1 = D_[3] * c01_ + D_[1] * c30_ + D_[0] * c13_;
  const vec3 g2 = D_[4] * c23_ + D_[3] * c42_ + D_[2] * c34_;
  return {g0[0], g0[1], g0[2], g1[0], g1[1], g1[2], g2[0], g2[1], g2[2]};
}

vec3 ph_fsf::newton_step() {
  const vec3 f = residuals();
  const mat3 j = jacobian();
  const vec3 delta = -(umath::invert(j) * f);
  set_rotation(ph_exp_so3(delta) * R);
  return f;
}

// ---- Paired lanes -------------------------------------------------------------------------
// The iteration of ph_fsf for two covering rotations at once, one in each half of a pair of
// doubles: every lane rounds as the scalar expression does (umath_simd.h), and every
// expression below keeps the order of operations of ph_fsf, umath's products and
// fnkt::eig_min_psd, so each lane ends with the bits of the serial iteration. Branches
// become selections; the scalar library functions run per lane.
namespace {
namespace fsf_pairs {

using umath::detail::v2d;
using v2m = decltype(v2d{} < v2d{});  // lane masks of comparisons

constexpr int kLanes = 8;

struct v3 {
  v2d x[3];
};
struct m3 {
  v2d m[9];  // row-major
};

inline v2d pair(double a, double b) { return v2d{a, b}; }
inline v2d dot(const v3& a, const v3& b) {
  v2d s = a.x[0] * b.x[0];
  s += a.x[1] * b.x[1];
  s += a.x[2] * b.x[2];
  return s;
}
inline v3 cross(const v3& a, const v3& b) {
  return {{a.x[1] * b.x[2] - a.x[2] * b.x[1], a.x[2] * b.x[0] - a.x[0] * b.x[2],
           a.x[0] * b.x[1] - a.x[1] * b.x[0]}};
}
inline v3 mul(const m3& a, const v3& x) {
  v3 r;
  for (int i = 0; i < 3; ++i) {
    v2d s = a.m[3 * i] * x.x[0];
    s += a.m[3 * i + 1] * x.x[1];
    s += a.m[3 * i + 2] * x.x[2];
    r.x[i] = s;
  }
  return r;
}
inline v2d sel(v2m c, v2d a, v2d b) { return c ? a : b; }
template <typename F>
inline v2d per_lane(F f, v2d x) {
  return v2d{f(x[0]), f(x[1])};
}

// The tuple's five ray pairs in both lanes.
struct tuple_rays {
  explicit tuple_rays(const ph_fsf& s) {
    for (int k = 0; k < 5; ++k)
      for (int i = 0; i < 3; ++i) {
        u[k].x[i] = pair(s.u[k][i], s.u[k][i]);
        a[k].x[i] = pair(s.a[k][i], s.a[k][i]);
      }
  }
  v3 u[5], a[5];
};

enum phase_t { idle, side_test, step, final_test };

// One covering rotation under way: the counters of the serial loop, the rotation, the last
// baseline and residuals, and the sign of the last cheirality test.
struct lane {
  void start(int sample, const mat3& r) {
    i = sample;
    m = 100;
    steps = 0;
    phase = side_test;
    R = r;
    f = vec3{};
  }
  int i = 0, m = 0, steps = 0;
  phase_t phase = idle;
  int h = 0;
  mat3 R{};
  vec3 n{}, f{};
};

inline m3 rotation(const lane& x, const lane& y) {
  m3 r;
  for (int i = 0; i < 9; ++i) r.m[i] = pair(x.R.m[i], y.R.m[i]);
  return r;
}

// v_k = R a_k and c_k = u_k x v_k.
inline void normals(const tuple_rays& t, const m3& R, v3 v[5], v3 c[5]) {
  for (int k = 0; k < 5; ++k) {
    v[k] = mul(R, t.a[k]);
    c[k] = cross(t.u[k], v[k]);
  }
}

// The cheirality test of both lanes: n from the smallest eigenvalue of sum c_k c_k^T as
// fnkt::eig_min_psd computes it, then ph_fsf::hspace of the five points; h is their common
// sign or 0. False when a lane's matrix has no positive trace: ph_fsf would keep the n of
// an earlier rotation there.
inline bool sides(const tuple_rays& t, lane& x, lane& y) {
  v3 v[5], c[5];
  normals(t, rotation(x, y), v, c);
  // The sum is symmetric: (r, c) and (c, r) add the same products in the same order.
  v2d s00{}, s01{}, s02{}, s11{}, s12{}, s22{};
  for (int k = 0; k < 5; ++k) {
    s00 = s00 + c[k].x[0] * c[k].x[0];
    s01 = s01 + c[k].x[0] * c[k].x[1];
    s02 = s02 + c[k].x[0] * c[k].x[2];
    s11 = s11 + c[k].x[1] * c[k].x[1];
    s12 = s12 + c[k].x[1] * c[k].x[2];
    s22 = s22 + c[k].x[2] * c[k].x[2];
  }
  const v2d tr_m = s00 + s11 + s22;
  const v2m positive = ~(tr_m <= 0.0);
  if (!(positive[0] && positive[1])) return false;
  // normalised_roots: n = m / trace, -l^3 + tr l^2 + s l + det = 0.
  const v2d n00 = s00 / tr_m, n01 = s01 / tr_m, n02 = s02 / tr_m, n11 = s11 / tr_m,
            n12 = s12 / tr_m, n22 = s22 / tr_m;
  const v2d tr = n00 + n11 + n22;
  const v2d det = (n00 * n11 - n01 * n01) * n22 - (n00 * n12 - n01 * n02) * n12 +
                  (n01 * n12 - n11 * n02) * n02;
  v2d q00 = n00 * n00;
  q00 += n01 * n01;
  q00 += n02 * n02;
  v2d q11 = n01 * n01;
  q11 += n11 * n11;
  q11 += n12 * n12;
  v2d q22 = n02 * n02;
  q22 += n12 * n12;
  q22 += n22 * n22;
  const v2d sm = -0.5 * (tr * tr - (q00 + q11 + q22));
  // kubische_gleichung_psd(-1, tr, sm, det).
  const v2d bb = tr / -1.0, cc = sm / -1.0, dd = det / -1.0;
  const v2d p = bb * bb / -3.0 + cc;
  const v2d qq = bb * (2.0 / 27.0) * bb * bb + (cc * bb) / -3.0 + dd;
  const v2d xx = sel(p <= 0.0, per_lane([](double z) { return std::fabs(z); }, p) / 3.0,
                     v2d{});
  const v2d root = umath::detail::sqrt2(xx);
  const v2d sign = sel(qq > 0.0, v2d{} + 1.0, sel(qq < 0.0, v2d{} - 1.0, v2d{}));
  const v2d r_q = sign * root;
  v2d u_q = qq / (2.0 * r_q * r_q * r_q);
  u_q = sel(u_q > 1.0, v2d{} + 1.0, u_q);
  u_q = sel(u_q < -1.0, v2d{} - 1.0, u_q);
  const v2m q_zero = qq == 0.0;
  const v2d r = sel(q_zero, root, r_q);
  const v2d u = sel(q_zero, v2d{}, u_q);
  const v2d phi = per_lane([](double z) { return std::acos(z); }, u) / 3.0;
  const v2d cphi = per_lane([](double z) { return std::cos(z); }, phi);
  const v2d sphi = umath::detail::sqrt2(1.0 - cphi * cphi);
  const v2d kk = -2.0 * r, shift = bb / 3.0;
  const double h = std::sqrt(3.0) / 2.0;
  const v2d x1 = kk * cphi - shift;
  const v2d x2 = kk * (-cphi / 2.0 - h * sphi) - shift;
  const v2d x3 = kk * (-cphi / 2.0 + h * sphi) - shift;
  const v2d lo = sel(x1 > x2, x2, x1);
  const v2d l = sel(lo > x3, x3, lo);
  // eigenvektor of n - l I: the longest of the three row cross products.
  const v3 r0{{n00 - l, n01, n02}}, r1{{n01, n11 - l, n12}}, r2{{n02, n12, n22 - l}};
  const v3 c01 = cross(r0, r1), c12 = cross(r1, r2), c20 = cross(r2, r0);
  const v2d q01 = dot(c01, c01), q12 = dot(c12, c12), q20 = dot(c20, c20);
  const v2m first = (q01 > q12) & (q01 > q20), second = q12 > q20;
  v3 e;
  for (int i = 0; i < 3; ++i) e.x[i] = sel(first, c01.x[i], sel(second, c12.x[i], c20.x[i]));
  const v2d ee = dot(e, e);
  const v2d len = umath::detail::sqrt2(ee);
  const v2m zero = ee == 0.0;
  v3 n;
  for (int i = 0; i < 3; ++i) n.x[i] = sel(zero, v2d{}, e.x[i] / len);
  // hspace of the five points.
  v2m plus = ~v2m{}, minus = ~v2m{};
  for (int k = 0; k < 5; ++k) {
    const v2d a_ = dot(n, t.u[k]), b = dot(n, v[k]), uv = dot(t.u[k], v[k]);
    const v2d s1 = a_ - b * uv, s2 = a_ * uv - b;
    plus &= (s1 > 0.0) & (s2 > 0.0);
    minus &= (s1 < 0.0) & (s2 < 0.0);
  }
  lane* out[2] = {&x, &y};
  for (int j = 0; j < 2; ++j) {
    lane& o = *out[j];
    for (int i = 0; i < 3; ++i) o.n[i] = n.x[i][j];
    o.h = plus[j] ? 1 : minus[j] ? -1 : 0;
  }
  return true;
}

// One Newton step of both lanes, as ph_fsf::newton_step: f, the Jacobian from the cross
// products and D_k, delta = -J^-1 f, R := exp([delta]x) R. False when a lane's Jacobian is
// singular: umath::invert throws there.
inline bool newton_step(const tuple_rays& t, lane& x, lane& y) {
  const m3 R = rotation(x, y);
  v3 v[5], c[5];
  normals(t, R, v, c);
  const v3 c01 = cross(c[0], c[1]), c23 = cross(c[2], c[3]);
  const v3 f{{dot(c01, c[2]), dot(c01, c[3]), dot(c23, c[4])}};
  const v3 c12 = cross(c[1], c[2]), c20 = cross(c[2], c[0]), c13 = cross(c[1], c[3]),
           c30 = cross(c[3], c[0]), c34 = cross(c[3], c[4]), c42 = cross(c[4], c[2]);
  m3 D[5];
  for (int k = 0; k < 5; ++k) {
    const v2d s = dot(t.u[k], v[k]);
    const v2d z = 0.0 * s;  // mat3::identity() * s off the diagonal
    for (int r = 0; r < 3; ++r)
      for (int cc = 0; cc < 3; ++cc)
        D[k].m[3 * r + cc] = (r == cc ? 1.0 * s : z) - t.u[k].x[r] * v[k].x[cc];
  }
  auto sum3 = [](const v3& p, const v3& q, const v3& w) {
    v3 o;
    for (int i = 0; i < 3; ++i) o.x[i] = p.x[i] + q.x[i] + w.x[i];
    return o;
  };
  const v3 g0 = sum3(mul(D[2], c01), mul(D[1], c20), mul(D[0], c12));
  const v3 g1 = sum3(mul(D[3], c01), mul(D[1], c30), mul(D[0], c13));
  const v3 g2 = sum3(mul(D[4], c23), mul(D[3], c42), mul(D[2], c34));
  const v2d J[9] = {g0.x[0], g0.x[1], g0.x[2], g1.x[0], g1.x[1], g1.x[2],
                    g2.x[0], g2.x[1], g2.x[2]};
  // umath::invert: the adjugate over the determinant.
  m3 b{{J[4] * J[8] - J[5] * J[7], J[2] * J[7] - J[1] * J[8], J[1] * J[5] - J[2] * J[4],
        J[5] * J[6] - J[3] * J[8], J[0] * J[8] - J[2] * J[6], J[2] * J[3] - J[0] * J[5],
        J[3] * J[7] - J[4] * J[6], J[1] * J[6] - J[0] * J[7], J[0] * J[4] - J[1] * J[3]}};
  const v2d d = J[0] * b.m[0] + J[3] * b.m[1] + J[6] * b.m[2];
  const v2m singular = d == 0.0;
  if (singular[0] || singular[1]) return false;
  for (v2d& e : b.m) e /= d;
  const v3 jf = mul(b, f);
  const v3 w{{-jf.x[0], -jf.x[1], -jf.x[2]}};
  // ph_exp_so3(w), the identity for w = 0.
  const v2d th = umath::detail::sqrt2(dot(w, w));
  const v2m still = th == 0.0;
  const v3 e{{w.x[0] / th, w.x[1] / th, w.x[2] / th}};
  const v2d zero{};
  const v2d ex[9] = {zero, -e.x[2], e.x[1], e.x[2], zero, -e.x[0], -e.x[1], e.x[0], zero};
  v2d co, si;
  for (int l = 0; l < 2; ++l) {
    co[l] = std::cos(th[l]);
    si[l] = std::sin(th[l]);
  }
  m3 E;
  for (int r = 0; r < 3; ++r)
    for (int cc = 0; cc < 3; ++cc) {
      const v2d ee = e.x[r] * e.x[cc];
      const v2d id = v2d{} + (r == cc ? 1.0 : 0.0);
      E.m[3 * r + cc] = sel(still, id, (id - ee) * co + ex[3 * r + cc] * si + ee);
    }
  lane* out[2] = {&x, &y};
  for (int r = 0; r < 3; ++r)
    for (int cc = 0; cc < 3; ++cc) {
      v2d s = E.m[3 * r] * R.m[cc];
      s += E.m[3 * r + 1] * R.m[3 + cc];
      s += E.m[3 * r + 2] * R.m[6 + cc];
      for (int l = 0; l < 2; ++l) out[l]->R.m[3 * r + cc] = s[l];
    }
  for (int l = 0; l < 2; ++l)
    for (int i = 0; i < 3; ++i) out[l]->f[i] = f.x[i][l];
  return true;
}

}  // namespace fsf_pairs
}  // namespace

// ---- ph_anpassung_sb_sb_fin ---------------------------------------------------------------

ph_anpassung_sb_sb_fin::ph_anpassung_sb_sb_fin(const ph::logstream& log) : log_(log) {
  auto& cover = thread_rotation_covering();
  if (cover.size() == 0) {
    cover.init(4);
    if (std::ostream* os = log_.stream())
      *os << "u_so3: " << cover.size() << " Samples" << std::endl;
  }
}

void ph_anpassung_sb_sb_fin::init(const ph_sbuendel& first, const ph_sbuendel& second) {
  first_ = &first;
  second_ = &second;
  num::random& g = num::thread_random();
  g.seed(12345);
  const double check = g();
  if (std::ostream* os = log_.stream()) *os << "drand-check: " << check << std::endl;
  ph::common_weighted(common_, first, second);
  num::random_shuffle(common_.begin(), common_.end(), num::rand_int_func(g));
  tuples_.clear();
  ph_quintupel_generator::get(static_cast<int>(common_.size()), tuples_);
}

void ph_anpassung_sb_sb_fin::search_tuple(int t) {
  const ph_quintupel& q = tuples_[static_cast<std::size_t>(t)];
  std::vector<ph_fsf_nss_entry>& out = cand_[static_cast<std::size_t>(t)];
  ph_fsf s;
  vec3 a5{}, u5{};
  // With five common points the check slot is -1: dev_e stays 0 and nothing is read for it.
  const bool has_check = q.i[5] >= 0;
  for (int k = 0; k < (has_check ? 6 : 5); ++k) {
    const int p = common_[static_cast<std::size_t>(q.i[k])];
    const vec3 a = camera_dir(*first_, *first_->rays.find(p));
    const vec3 u = camera_dir(*second_, *second_->rays.find(p));
    if (k < 5) {
      s.a[k] = a;
      s.u[k] = u;
    } else {
      a5 = a;
      u5 = u;
    }
  }
  if (!search_paired(s)) {
    search_serial(s, a5, u5, has_check, out);
    return;
  }
  const int n_samples = thread_rotation_covering().size();
  for (int i = 0; i < n_samples; ++i) {
    const sample_end& e = ends_[static_cast<std::size_t>(i)];
    if (e.candidate) append_candidate(i, e.R, e.n, e.f, e.k, a5, u5, has_check, out);
  }
}

void ph_anpassung_sb_sb_fin::search_serial(ph_fsf& s, const vec3& a5, const vec3& u5,
                                           bool has_check, std::vector<ph_fsf_nss_entry>& out) {
  const auto& cover = thread_rotation_covering();
  const int n_samples = cover.size();
  for (int i = 0; i < n_samples; ++i) {
    s.set_rotation(cover.punkt(i));
    int m = 100, steps = 0;
    vec3 f{};
    for (;;) {
      if (m > 90) {
        // Only the first ten steps test the sides: a sample that starts with points behind
        // one camera and in front of the other leads to a mirrored solution.
        s.update_n();
        const int h0 = s.hspace(0, s.baseline());
        bool same = h0 != 0;
        for (int k = 1; k < 5 && same; ++k) same = s.hspace(k, s.baseline()) == h0;
        if (!same) break;
      }
      ++steps;
      f = s.newton_step();
      if (m > 5 && f * f < kConverged * kConverged) {
        m = 4;  // five further steps polish the converged rotation
        continue;
      }
      if (--m < 0) break;
    }
    s.update_n();
    vec3 n = s.baseline();
    const int h0 = s.hspace(0, n);
    bool same = h0 != 0;
    for (int k = 1; k < 5 && same; ++k) same = s.hspace(k, n) == h0;
    if (!same) continue;
    if (h0 < 0) n = -n;
    append_candidate(i, s.R, n, f, steps, a5, u5, has_check, out);
  }
}

void ph_anpassung_sb_sb_fin::append_candidate(int i, const mat3& R, const vec3& n,
                                              const vec3& f, int k, const vec3& a5,
                                              const vec3& u5, bool has_check,
                                              std::vector<ph_fsf_nss_entry>& out) const {
  ph_fsf_nss_entry e;
  e.i_so3 = i;
  e.q = umath::h_exp_so3(fnkt::inv_exp_so3(R));
  e.f = f;
  if (has_check) {
    const double r = n * (u5 ^ (R * a5));
    e.dev_e = r * r;
  }
  e.n = n;
  e.k = k;
  out.push_back(e);
}

bool ph_anpassung_sb_sb_fin::search_paired(const ph_fsf& s) {
  const auto& cover = thread_rotation_covering();
  const int n_samples = cover.size();
  if (ends_.size() < static_cast<std::size_t>(n_samples))
    ends_.resize(static_cast<std::size_t>(n_samples));
  const fsf_pairs::tuple_rays rays(s);
  fsf_pairs::lane lanes[fsf_pairs::kLanes];
  int next = 0;
  // What a cheirality test (in the loop or the final one) or a Newton step leaves a lane to
  // do next, as the iteration of search_serial goes on.
  auto after_test = [&](fsf_pairs::lane& l) {
    sample_end& e = ends_[static_cast<std::size_t>(l.i)];
    if (l.phase == fsf_pairs::final_test || l.h == 0) {
      e.candidate = l.phase == fsf_pairs::final_test && l.h != 0;
      if (e.candidate) {
        e.k = l.steps;
        e.R = l.R;
        e.n = l.h < 0 ? -l.n : l.n;
        e.f = l.f;
      }
      l.phase = fsf_pairs::idle;
    } else {
      l.phase = fsf_pairs::step;
    }
  };
  auto after_step = [](fsf_pairs::lane& l) {
    ++l.steps;
    if (l.m > 5 && l.f * l.f < kConverged * kConverged)
      l.m = 4;  // five further steps polish the converged rotation
    else if (--l.m < 0)
      l.phase = fsf_pairs::final_test;
    else if (l.m > 90)
      l.phase = fsf_pairs::side_test;
  };
  for (;;) {
    int tests[fsf_pairs::kLanes], steps[fsf_pairs::kLanes], n_tests = 0, n_steps = 0;
    for (int j = 0; j < fsf_pairs::kLanes; ++j) {
      fsf_pairs::lane& l = lanes[j];
      if (l.phase == fsf_pairs::idle && next < n_samples) {
        l.start(next, cover.punkt(next));
        ++next;
      }
      if (l.phase == fsf_pairs::step)
        steps[n_steps++] = j;
      else if (l.phase != fsf_pairs::idle)
        tests[n_tests++] = j;
    }
    if (n_tests + n_steps == 0) return true;
    // Lanes pair up by what they do next; an odd one out is paired with itself.
    for (int j = 0; j < n_tests; j += 2) {
      fsf_pairs::lane& x = lanes[tests[j]];
      fsf_pairs::lane& y = lanes[tests[j + 1 < n_tests ? j + 1 : j]];
      if (!fsf_pairs::sides(rays, x, y)) return false;
      after_test(x);
      if (&y != &x) after_test(y);
    }
    for (int j = 0; j < n_steps; j += 2) {
      fsf_pairs::lane& x = lanes[steps[j]];
      fsf_pairs::lane& y = lanes[steps[j + 1 < n_steps ? j + 1 : j]];
      if (!fsf_pairs::newton_step(rays, x, y)) return false;
      after_step(x);
      if (&y != &x) after_step(y);
    }
  }
}

void ph_anpassung_sb_sb_fin::sort_candidates() {
  for (auto& l : cand_)
    std::stable_sort(l.begin(), l.end(), [](const ph_fsf_nss_entry& x,
                                            const ph_fsf_nss_entry& y) { return x.dev_e < y.dev_e; });
}

void ph_anpassung_sb_sb_fin::consensus_pose(mat3& r, vec3& t) {
  voa_.clear();
  std::vector<int> used;
  for (std::size_t i = 0; i < cand_.size(); ++i) {
    if (cand_[i].empty()) continue;
    ph_voa2_eintrag e;
    e.x = cand_[i].front().n;
    voa_.push_back(e);
    used.push_back(static_cast<int>(i));
  }
  cov_inv_ = mat3{};
  for (int pass = 0; pass < kConsensusPasses; ++pass) {
    sum_w_ = 0;
    vec3 s{};
    for (ph_voa2_eintrag& e : voa_) {
      e.d = e.xc * (cov_inv_ * e.xc);
      e.w = e.d <= kConsensusCut ? 1.0 : std::exp(-(e.d / kConsensusCut - 1));
      sum_w_ += e.w;
      s = s + e.x * e.w;
    }
    mean_ = s / sum_w_;
    cov_ = mat3{};
    for (ph_voa2_eintrag& e : voa_) {
      e.xc = e.x - mean_;
      cov_ = cov_ + outer(e.xc, e.xc) * e.w;
    }
    cov_ = cov_ / sum_w_;
    cov_inv_ = umath::invert(cov_ + mat3::identity() * kConsensusReg);
  }
  t = mean_;
  ph_so3_mean qm;
  for (std::size_t i = 0; i < used.size(); ++i)
    qm.insert(cand_[static_cast<std::size_t>(used[i])].front().q, voa_[i].w);
  qm.iterate();
  qm.iterate();
  r = umath::so3_hom_hnonzero(umath::unit(qm.M));
}

bool ph_anpassung_sb_sb_fin::start_pose(mat3& r, vec3& t) {
  bool any = false;
  for (const auto& l : cand_) any = any || !l.empty();
  if (!any) return false;
  if (static_cast<int>(tuples_.size()) >= kConsensusTuples) {
    consensus_pose(r, t);
    return true;
  }
  const ph_fsf_nss_entry* best = nullptr;
  for (const auto& l : cand_)
    if (!l.empty() && (best == nullptr || l.front().dev_e < best->dev_e)) best = &l.front();
  r = umath::so3_hom_hnonzero(best->q);
  t = best->n;
  return true;
}

void ph_anpassung_sb_sb_fin::refine(const mat3& r, const vec3& t) {
  A_ = *first_;
  B_ = *second_;
  A_.transformieren_absolut(ph::igl3{r, t});
  B_.reset_trf();
  ph_pgruppe P;
  auto update_points = [&] {
    ph::triangulate_sb_sb(A_, B_, P);
    ph::wichten(A_, P);
    ph::wichten(B_, P);
    { ph::weighting wa(A_, P, log_); }
    { ph::weighting wb(B_, P, log_); }
  };
  update_points();
  const vec3 s = ph::sp_fin(P);
  for (int pass = 0; pass < kRefinePasses; ++pass) {
    {
      const vec3 g = ph::dw_dev(A_, P, s);
      const mat3 h = ph::ddw_dev(A_, P, s);
      A_.rotieren(vec3(-(umath::invert(h) * g)), s);
    }
    {
      vec3 g{};
      mat3 h{};
      for (ph::cc_iterator<ph_pgruppe> it(A_, P); it.valid(); ++it) {
        const vec3 d = it.ray().trf.dir;
        const double w = it.weight();
        const vec3 p = it.point().inf ? it.point().p_trf : it.point().p_trf - A_.pos;
        const double c = d * p;
        const vec3 v = d ^ p;
        g = g + v * (-2 * w * c);
        h = h + ((outer(d, p) + outer(p, d)) * (0.5 * c) - mat3::identity() * (c * c) +
                 outer(v, v)) * (-2 * w);
      }
      A_.translatieren(-(umath::invert(h) * g));
    }
    {
      const vec3 g = ph::dw_dev(B_, P, s);
      const mat3 h = ph::ddw_dev(B_, P, s);
      B_.rotieren(vec3(-(umath::invert(h) * g)), s);
    }
    {
      vec3 g{};
      mat3 h{};
      for (ph::cc_iterator<ph_pgruppe> it(B_, P); it.valid(); ++it) {
        if (it.point().inf) continue;
        const vec3 d = it.ray().trf.dir;
        const double w = it.weight();
        const vec3 p = it.point().p_trf - B_.pos;
        g = g + (p - d * (d * p)) * (-2 * w);
        h = h + (mat3::identity() - outer(d, d)) * (2 * w);
      }
      B_.translatieren(-(umath::invert(h) * g));
    }
    update_points();
  }
}

bool ph_anpassung_sb_sb_fin::opt() {
  cand_.assign(tuples_.size(), {});
  // Room for one candidate per covering rotation: the search itself allocates nothing.
  const std::size_t n_samples = static_cast<std::size_t>(thread_rotation_covering().size());
  for (auto& l : cand_) l.reserve(n_samples);
  for (std::size_t t = 0; t < tuples_.size(); ++t) search_tuple(static_cast<int>(t));
  sort_candidates();
  mat3 r;
  vec3 t;
  if (!start_pose(r, t)) return false;
  refine(r, t);
  const mat3 rb_inv = umath::trans(B_.orn);
  A_.transformieren(ph::igl3{rb_inv, -(rb_inv * B_.pos)});
  B_.reset_trf();
  result_.m = A_.orn;
  result_.t = umath::unit(A_.pos);
  return true;
}

std::ostream& ph_anpassung_sb_sb_fin::out_tab(std::ostream& os) const {
  tab_table tab('+');
  tab.new_caption();
  tab << "ph_anpassung_sb_sb_fin";
  tab.new_separator();
  tab.new_row();
  tab << "i_qt" << "i_so3" << "dev_e" << "k" << "q" << "n" << "norm2(f)";
  tab.new_separator();
  for (std::size_t t = 0; t < cand_.size(); ++t) {
    for (std::size_t j = 0; j < cand_[t].size(); ++j) {
      const ph_fsf_nss_entry& e = cand_[t][j];
      tab.new_row();
      if (j == 0)
        tab << static_cast<int>(t);
      else
        tab << "";
      tab << e.i_so3 << e.dev_e << e.k << e.q << e.n << std::sqrt(e.f * e.f);
    }
  }
  return os << tab;
}
