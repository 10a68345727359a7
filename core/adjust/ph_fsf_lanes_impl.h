// The iterations of the five-point search for several covering rotations at once, one in
// each lane of a vector of kWidth doubles (GCC's vector extension). Every lane rounds as the
// scalar expression does, and every expression keeps the order of operations of ph_fsf,
// umath's products and fnkt::eig_min_psd, so each lane ends with the bits of
// ph_fsf_iterate. Branches become selections; the scalar library functions run per lane.
//
// Included once per vector width by a file that defines MRV_FSF_LANES_WIDTH, the name of
// its entry point MRV_FSF_LANES_ENTRY and, where the width needs it, the target of the
// code that follows the includes (MRV_FSF_LANES_TARGET) and the square root of a whole
// vector (MRV_FSF_LANES_SQRT); everything here has internal linkage, so the copies of the
// different targets never meet.
#ifndef MRV_CORE_ADJUST_PH_FSF_LANES_IMPL_H
#define MRV_CORE_ADJUST_PH_FSF_LANES_IMPL_H

#include <algorithm>
#include <cmath>

#include "core/adjust/ph_anpassung_sb_sb.h"
#include "numerics/uebersaehung.h"
#include "numerics/umath_simd.h"

// The entry points of the widths (ph_fsf_lanes.cc, ph_fsf_lanes_avx.cc, ph_fsf_lanes_avx512.cc).
bool ph_fsf_iterate_all_2(const ph_fsf& s, ph_fsf_end* ends);
bool ph_fsf_iterate_all_4(const ph_fsf& s, ph_fsf_end* ends);
bool ph_fsf_iterate_all_8(const ph_fsf& s, ph_fsf_end* ends);

MRV_FSF_LANES_TARGET

namespace {

using ph::mat3;
using ph::vec3;

constexpr int kWidth = MRV_FSF_LANES_WIDTH;  // rotations per vector
constexpr int kLanes = 8 * kWidth;           // rotations under way
constexpr double kConverged = ph_fsf::kConverged;
typedef double vd __attribute__((vector_size(8 * kWidth)));
using vm = decltype(vd{} < vd{});  // lane masks of comparisons

struct v3 {
  vd x[3];
};
struct m3 {
  vd m[9];  // row-major
};

inline vd splat(double a) { return vd{} + a; }
inline vd dot(const v3& a, const v3& b) {
  vd s = a.x[0] * b.x[0];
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
    vd s = a.m[3 * i] * x.x[0];
    s += a.m[3 * i + 1] * x.x[1];
    s += a.m[3 * i + 2] * x.x[2];
    r.x[i] = s;
  }
  return r;
}
inline vd sel(vm c, vd a, vd b) { return c ? a : b; }
template <typename F>
inline vd per_lane(F f, vd x) {
  vd r{};
  for (int l = 0; l < kWidth; ++l) r[l] = f(x[l]);
  return r;
}
// Correctly rounded in every lane, as std::sqrt.
inline vd sqrt_v(vd x) {
#ifdef MRV_FSF_LANES_SQRT
  return MRV_FSF_LANES_SQRT(x);
#else
  vd r{};
  for (int l = 0; l < kWidth; l += 2) {
    const umath::detail::v2d h = umath::detail::sqrt2(umath::detail::v2d{x[l], x[l + 1]});
    r[l] = h[0];
    r[l + 1] = h[1];
  }
  return r;
#endif
}

// The tuple's five ray pairs in every lane.
struct tuple_rays {
  explicit tuple_rays(const ph_fsf& s) {
    for (int k = 0; k < 5; ++k)
      for (int i = 0; i < 3; ++i) {
        u[k].x[i] = splat(s.u[k][i]);
        a[k].x[i] = splat(s.a[k][i]);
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
    waited = false;
    R = r;
    f = vec3{};
  }
  int i = 0, m = 0, steps = 0;
  phase_t phase = idle;
  bool waited = false;  // left out of the last round for want of partners
  int h = 0;
  mat3 R{};
  vec3 n{}, f{};
};
using group = lane* [kWidth];

inline m3 rotation(const group& g) {
  m3 r{};
  for (int i = 0; i < 9; ++i)
    for (int l = 0; l < kWidth; ++l) r.m[i][l] = g[l]->R.m[i];
  return r;
}

// v_k = R a_k and c_k = u_k x v_k.
inline void normals(const tuple_rays& t, const m3& R, v3 v[5], v3 c[5]) {
  for (int k = 0; k < 5; ++k) {
    v[k] = mul(R, t.a[k]);
    c[k] = cross(t.u[k], v[k]);
  }
}

// The cheirality test of every lane: n from the smallest eigenvalue of sum c_k c_k^T as
// fnkt::eig_min_psd computes it, then ph_fsf::hspace of the five points; h is their common
// sign or 0. False when a lane's matrix has no positive trace: ph_fsf would keep the n of
// an earlier rotation there.
inline bool sides(const tuple_rays& t, const group& g) {
  v3 v[5], c[5];
  normals(t, rotation(g), v, c);
  // The sum is symmetric: (r, c) and (c, r) add the same products in the same order.
  vd s00{}, s01{}, s02{}, s11{}, s12{}, s22{};
  for (int k = 0; k < 5; ++k) {
    s00 = s00 + c[k].x[0] * c[k].x[0];
    s01 = s01 + c[k].x[0] * c[k].x[1];
    s02 = s02 + c[k].x[0] * c[k].x[2];
    s11 = s11 + c[k].x[1] * c[k].x[1];
    s12 = s12 + c[k].x[1] * c[k].x[2];
    s22 = s22 + c[k].x[2] * c[k].x[2];
  }
  const vd tr_m = s00 + s11 + s22;
  const vm flat = tr_m <= 0.0;
  for (int l = 0; l < kWidth; ++l)
    if (flat[l]) return false;
  // normalised_roots: n = m / trace, -l^3 + tr l^2 + s l + det = 0.
  const vd n00 = s00 / tr_m, n01 = s01 / tr_m, n02 = s02 / tr_m, n11 = s11 / tr_m,
           n12 = s12 / tr_m, n22 = s22 / tr_m;
  const vd tr = n00 + n11 + n22;
  const vd det = (n00 * n11 - n01 * n01) * n22 - (n00 * n12 - n01 * n02) * n12 +
                 (n01 * n12 - n11 * n02) * n02;
  vd q00 = n00 * n00;
  q00 += n01 * n01;
  q00 += n02 * n02;
  vd q11 = n01 * n01;
  q11 += n11 * n11;
  q11 += n12 * n12;
  vd q22 = n02 * n02;
  q22 += n12 * n12;
  q22 += n22 * n22;
  const vd sm = -0.5 * (tr * tr - (q00 + q11 + q22));
  // kubische_gleichung_psd(-1, tr, sm, det).
  const vd bb = tr / -1.0, cc = sm / -1.0, dd = det / -1.0;
  const vd p = bb * bb / -3.0 + cc;
  const vd qq = bb * (2.0 / 27.0) * bb * bb + (cc * bb) / -3.0 + dd;
  const vd xx = sel(p <= 0.0, per_lane([](double z) { return std::fabs(z); }, p) / 3.0, vd{});
  const vd root = sqrt_v(xx);
  const vd sign = sel(qq > 0.0, splat(1.0), sel(qq < 0.0, splat(-1.0), vd{}));
  const vd r_q = sign * root;
  vd u_q = qq / (2.0 * r_q * r_q * r_q);
  u_q = sel(u_q > 1.0, splat(1.0), u_q);
  u_q = sel(u_q < -1.0, splat(-1.0), u_q);
  const vm q_zero = qq == 0.0;
  const vd r = sel(q_zero, root, r_q);
  const vd u = sel(q_zero, vd{}, u_q);
  const vd phi = per_lane([](double z) { return std::acos(z); }, u) / 3.0;
  const vd cphi = per_lane([](double z) { return std::cos(z); }, phi);
  const vd sphi = sqrt_v(1.0 - cphi * cphi);
  const vd kk = -2.0 * r, shift = bb / 3.0;
  const double h = std::sqrt(3.0) / 2.0;
  const vd x1 = kk * cphi - shift;
  const vd x2 = kk * (-cphi / 2.0 - h * sphi) - shift;
  const vd x3 = kk * (-cphi / 2.0 + h * sphi) - shift;
  const vd lo = sel(x1 > x2, x2, x1);
  const vd l = sel(lo > x3, x3, lo);
  // eigenvektor of n - l I: the longest of the three row cross products.
  const v3 r0{{n00 - l, n01, n02}}, r1{{n01, n11 - l, n12}}, r2{{n02, n12, n22 - l}};
  const v3 c01 = cross(r0, r1), c12 = cross(r1, r2), c20 = cross(r2, r0);
  const vd q01 = dot(c01, c01), q12 = dot(c12, c12), q20 = dot(c20, c20);
  const vm first = (q01 > q12) & (q01 > q20), second = q12 > q20;
  v3 e;
  for (int i = 0; i < 3; ++i) e.x[i] = sel(first, c01.x[i], sel(second, c12.x[i], c20.x[i]));
  const vd ee = dot(e, e);
  const vd len = sqrt_v(ee);
  const vm zero = ee == 0.0;
  v3 n;
  for (int i = 0; i < 3; ++i) n.x[i] = sel(zero, vd{}, e.x[i] / len);
  // hspace of the five points.
  vm plus = ~vm{}, minus = ~vm{};
  for (int k = 0; k < 5; ++k) {
    const vd a_ = dot(n, t.u[k]), b = dot(n, v[k]), uv = dot(t.u[k], v[k]);
    const vd s1 = a_ - b * uv, s2 = a_ * uv - b;
    plus &= (s1 > 0.0) & (s2 > 0.0);
    minus &= (s1 < 0.0) & (s2 < 0.0);
  }
  for (int j = 0; j < kWidth; ++j) {
    lane& o = *g[j];
    for (int i = 0; i < 3; ++i) o.n[i] = n.x[i][j];
    o.h = plus[j] ? 1 : minus[j] ? -1 : 0;
  }
  return true;
}

// One Newton step of every lane, as ph_fsf::newton_step: f, the Jacobian from the cross
// products and D_k, delta = -J^-1 f, R := exp([delta]x) R. False when a lane's Jacobian is
// singular: umath::invert throws there.
inline bool newton_step(const tuple_rays& t, const group& g) {
  const m3 R = rotation(g);
  v3 v[5], c[5];
  normals(t, R, v, c);
  const v3 c01 = cross(c[0], c[1]), c23 = cross(c[2], c[3]);
  const v3 f{{dot(c01, c[2]), dot(c01, c[3]), dot(c23, c[4])}};
  const v3 c12 = cross(c[1], c[2]), c20 = cross(c[2], c[0]), c13 = cross(c[1], c[3]),
           c30 = cross(c[3], c[0]), c34 = cross(c[3], c[4]), c42 = cross(c[4], c[2]);
  m3 D[5];
  for (int k = 0; k < 5; ++k) {
    const vd s = dot(t.u[k], v[k]);
    const vd z = 0.0 * s;  // mat3::identity() * s off the diagonal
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
  const vd J[9] = {g0.x[0], g0.x[1], g0.x[2], g1.x[0], g1.x[1], g1.x[2],
                   g2.x[0], g2.x[1], g2.x[2]};
  // umath::invert: the adjugate over the determinant.
  m3 b{{J[4] * J[8] - J[5] * J[7], J[2] * J[7] - J[1] * J[8], J[1] * J[5] - J[2] * J[4],
        J[5] * J[6] - J[3] * J[8], J[0] * J[8] - J[2] * J[6], J[2] * J[3] - J[0] * J[5],
        J[3] * J[7] - J[4] * J[6], J[1] * J[6] - J[0] * J[7], J[0] * J[4] - J[1] * J[3]}};
  const vd d = J[0] * b.m[0] + J[3] * b.m[1] + J[6] * b.m[2];
  const vm singular = d == 0.0;
  for (int l = 0; l < kWidth; ++l)
    if (singular[l]) return false;
  for (vd& e : b.m) e /= d;
  const v3 jf = mul(b, f);
  const v3 w{{-jf.x[0], -jf.x[1], -jf.x[2]}};
  // ph_exp_so3(w), the identity for w = 0.
  const vd th = sqrt_v(dot(w, w));
  const vm still = th == 0.0;
  const v3 e{{w.x[0] / th, w.x[1] / th, w.x[2] / th}};
  const vd zero{};
  const vd ex[9] = {zero, -e.x[2], e.x[1], e.x[2], zero, -e.x[0], -e.x[1], e.x[0], zero};
  vd co{}, si{};
  for (int l = 0; l < kWidth; ++l) {
    co[l] = std::cos(th[l]);
    si[l] = std::sin(th[l]);
  }
  m3 E;
  for (int r = 0; r < 3; ++r)
    for (int cc = 0; cc < 3; ++cc) {
      const vd ee = e.x[r] * e.x[cc];
      const vd id = splat(r == cc ? 1.0 : 0.0);
      E.m[3 * r + cc] = sel(still, id, (id - ee) * co + ex[3 * r + cc] * si + ee);
    }
  for (int r = 0; r < 3; ++r)
    for (int cc = 0; cc < 3; ++cc) {
      vd s = E.m[3 * r] * R.m[cc];
      s += E.m[3 * r + 1] * R.m[3 + cc];
      s += E.m[3 * r + 2] * R.m[6 + cc];
      for (int l = 0; l < kWidth; ++l) g[l]->R.m[3 * r + cc] = s[l];
    }
  for (int l = 0; l < kWidth; ++l)
    for (int i = 0; i < 3; ++i) g[l]->f[i] = f.x[i][l];
  return true;
}

bool iterate_all(const ph_fsf& s, ph_fsf_end* ends) {
  const auto& cover = thread_rotation_covering();
  const int n_samples = cover.size();
  const tuple_rays rays(s);
  lane lanes[kLanes];
  int next = 0;
  // What a cheirality test (in the loop or the final one) or a Newton step leaves a lane to
  // do next, as the loop of ph_fsf_iterate goes on.
  auto after_test = [&](lane& l) {
    ph_fsf_end& e = ends[l.i];
    if (l.phase == final_test || l.h == 0) {
      e.candidate = l.phase == final_test && l.h != 0;
      if (e.candidate) {
        e.k = l.steps;
        e.R = l.R;
        e.n = l.h < 0 ? -l.n : l.n;
        e.f = l.f;
      }
      l.phase = idle;
    } else {
      l.phase = step;
    }
  };
  auto after_step = [](lane& l) {
    ++l.steps;
    if (l.m > 5 && l.f * l.f < kConverged * kConverged)
      l.m = 4;  // five further steps polish the converged rotation
    else if (--l.m < 0)
      l.phase = final_test;
    else if (l.m > 90)
      l.phase = side_test;
  };
  // The lanes of one kind in groups of kWidth. A last, incomplete group waits for one round
  // while further rotations are to come; when it runs, its last lane fills the gaps.
  auto run = [&](const int* which, int count, auto kernel, auto after) {
    for (int j = 0; j < count; j += kWidth) {
      const int size = std::min(kWidth, count - j);
      if (size < kWidth && next < n_samples && !lanes[which[j]].waited) {
        for (int k = j; k < count; ++k) lanes[which[k]].waited = true;
        return true;
      }
      group g;
      for (int k = 0; k < kWidth; ++k) g[k] = &lanes[which[j + std::min(k, size - 1)]];
      if (!kernel(rays, g)) return false;
      for (int k = 0; k < size; ++k) {
        g[k]->waited = false;
        after(*g[k]);
      }
    }
    return true;
  };
  for (;;) {
    int tests[kLanes], steps[kLanes], n_tests = 0, n_steps = 0;
    for (int j = 0; j < kLanes; ++j) {
      lane& l = lanes[j];
      if (l.phase == idle && next < n_samples) {
        l.start(next, cover.punkt(next));
        ++next;
      }
      // Without branches: the phases of the lanes follow no pattern a predictor could learn.
      const bool stepping = l.phase == step, testing = l.phase != idle && !stepping;
      steps[n_steps] = tests[n_tests] = j;
      n_steps += stepping;
      n_tests += testing;
    }
    if (n_tests + n_steps == 0) return true;
    if (!run(tests, n_tests, sides, after_test)) return false;
    if (!run(steps, n_steps, newton_step, after_step)) return false;
  }
}

}  // namespace

bool MRV_FSF_LANES_ENTRY(const ph_fsf& s, ph_fsf_end* ends) { return iterate_all(s, ends); }

#endif
