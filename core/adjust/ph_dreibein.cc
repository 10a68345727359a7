/*
 * Recovers a camera pose from three rays and what they hit, by finding the distances along the
 * rays first and the rotation afterwards. set_input prepares solve for three finite points; init
 * prepares eval, where the third is only a direction. The two share the ray, angle and solution
 * fields, so each preparation must be followed by its own solver. Both solvers reduce the laws of
 * cosines to a polynomial in the squared first leg, choose the square-root signs by residual, and
 * store a pose for each accepted root.
 */
#include "core/adjust/ph_dreibein.h"

#include <algorithm>
#include <cmath>

#include "core/objects/ph_error.h"
#include "numerics/umath_quartic.h"

namespace {

// The rotation carrying the orthonormal triad (a, b, c) onto (a', b', c'): a' a^T + b' b^T +
// c' c^T.
ph_mat3l triad_map(const ph_vec3l& a, const ph_vec3l& b, const ph_vec3l& c, const ph_vec3l& aw,
                   const ph_vec3l& bw, const ph_vec3l& cw) {
  ph_mat3l r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) = aw[i] * a[j] + bw[i] * b[j] + cw[i] * c[j];
  return r;
}

void cos_group(const ph_vec3l& a, const ph_vec3l& b, ph_ld& c, ph_ld& cq, ph_ld& s, ph_ld& sq) {
  // The dot product is a cosine only for unit rays, and nothing here normalises them. Clamping
  // catches rounding just past 1 for nearly equal rays.
  c = std::min<ph_ld>(1, std::max<ph_ld>(-1, a * b));
  cq = c * c;
  sq = std::max<ph_ld>(0, 1 - cq);
  s = std::sqrt(sq);
}

ph_ld dist2(const ph_vec3l& a, const ph_vec3l& b) {
  const ph_vec3l d = a - b;
  return d * d;
}

constexpr ph_ld kNoResidual = 1e300L;

}  // namespace

void ph_dreibeinoptimierung::derive_angles() {
  cos_group(r0, r1, c01, c01q, s01, s01q);
  cos_group(r0, r2, c02, c02q, s02, s02q);
  cos_group(r1, r2, c12, c12q, s12, s12q);
  // Old coefficients would otherwise still show after eval or an early return from solve.
  for (ph_ld& a : quartic_coefficients) a = 0;
}

void ph_dreibeinoptimierung::set_input(ph_vec3l a0, ph_vec3l a1, ph_vec3l a2, ph_vec3l q0,
                                       ph_vec3l q1, ph_vec3l q2) {
  r0 = a0, r1 = a1, r2 = a2, p0 = q0, p1 = q1, p2 = q2;
  D01 = dist2(p0, p1), D02 = dist2(p0, p2), D12 = dist2(p1, p2);
  d01 = std::sqrt(D01), d02 = std::sqrt(D02), d12 = std::sqrt(D12);
  derive_angles();
}

void ph_dreibeinoptimierung::init(ph_vec3l a0, ph_vec3l a1, ph_vec3l a2, ph_vec3l q0, ph_vec3l q1,
                                  ph_vec3l u) {
  // Only the side p0 p1 has a length here; D02 and D12 are not set, so solve must not follow.
  r0 = a0, r1 = a1, r2 = a2, p0 = q0, p1 = q1;
  p2 = umath::unit(u);
  D01 = dist2(p0, p1);
  d01 = std::sqrt(D01);
  derive_angles();
  // The cosine between the far direction and the side p0 p1, which the camera must see unchanged.
  e = p2 * umath::unit(ph_vec3l(p1 - p0));
  eq = e * e;
}

// Solves the law of cosines y^2 - 2 x y c01 + x^2 = D01 for the second leg, s choosing the root.
// With x = 1, D01 = 1 and c01 = 0.5 the radicand is 0.25 and y is 1 or 0. A negative radicand
// means x is too long for any triangle with that side and angle.
ph_ld ph_dreibeinoptimierung::l1(ph_ld x, int s) const {
  const ph_ld rad = D01 - x * x * s01q;
  if (rad < 0) throw umath::sqrtneg("ph_dreibeinoptimierung::l1");
  return x * c01 + s * std::sqrt(rad);
}

ph_ld ph_dreibeinoptimierung::l2(ph_ld x, int s) const {
  const ph_ld rad = D02 - x * x * s02q;
  if (rad < 0) throw umath::sqrtneg("ph_dreibeinoptimierung::l2");
  return x * c02 + s * std::sqrt(rad);
}

// The first two terms vanish up to rounding because l1 and l2 solve them; the third, the side p1
// p2, tells the sign pairs apart.
ph_ld ph_dreibeinoptimierung::residual(ph_ld x, int s1, int s2) const {
  const ph_ld y = l1(x, s1), z = l2(x, s2);
  const ph_ld a = x * x + y * y - 2 * x * y * c01 - D01;
  const ph_ld b = x * x + z * z - 2 * x * z * c02 - D02;
  const ph_ld c = y * y + z * z - 2 * y * z * c12 - D12;
  return a * a + b * b + c * c;
}

ph_ld ph_dreibeinoptimierung::residual_inf(ph_ld x, int s) const {
  const ph_ld y = l1(x, s);
  const ph_vec3l q0 = r0 * x, q1 = r1 * y;
  const ph_ld a = x * x + y * y - 2 * x * y * c01 - D01;
  // A far point gives no length to compare, so the angle between its ray and the side stands in
  // for the third law of cosines.
  const ph_ld b = umath::unit(ph_vec3l(q1 - q0)) * r2 - e;
  return a * a + b * b;
}

void ph_dreibeinoptimierung::pose(ph_ld l0, ph_ld l1v, ph_ld l2v, ph_vec3l& centre,
                                  ph_mat3l& orn) const {
  // The same recipe builds both triads, in camera and world frame, so they share their handedness
  // and orn is a proper rotation. The points must not be collinear, or the plane normal b
  // vanishes.
  const ph_vec3l q0 = r0 * l0, q1 = r1 * l1v, q2 = r2 * l2v;
  const ph_vec3l a = umath::unit(ph_vec3l(q1 - q0));
  const ph_vec3l b = umath::unit(ph_vec3l((q2 - q0) ^ a));
  const ph_vec3l c = umath::unit(ph_vec3l(b ^ a));
  const ph_vec3l aw = umath::unit(ph_vec3l(p1 - p0));
  const ph_vec3l bw = umath::unit(ph_vec3l((p2 - p0) ^ aw));
  const ph_vec3l cw = umath::unit(ph_vec3l(bw ^ aw));
  orn = triad_map(a, b, c, aw, bw, cw);
  // Follows from p0 = centre + orn q0.
  centre = p0 - orn * q0;
}

void ph_dreibeinoptimierung::pose_inf(ph_ld l0, ph_ld l1v, ph_vec3l& centre, ph_mat3l& orn) const {
  const ph_vec3l q0 = r0 * l0, q1 = r1 * l1v;
  const ph_vec3l a = umath::unit(ph_vec3l(q1 - q0));
  // As the third point recedes, q2 - q0 takes the direction of r2, which replaces it here; p2 does
  // the same on the world side.
  const ph_vec3l b = umath::unit(ph_vec3l(r2 ^ a));
  const ph_vec3l c = umath::unit(ph_vec3l(b ^ a));
  const ph_vec3l aw = umath::unit(ph_vec3l(p1 - p0));
  const ph_vec3l bw = umath::unit(ph_vec3l(p2 ^ aw));
  const ph_vec3l cw = umath::unit(ph_vec3l(bw ^ aw));
  orn = triad_map(a, b, c, aw, bw, cw);
  centre = p0 - orn * q0;
}

// Checks a centre without its rotation: the angles between the points as seen from c must match
// those between the rays.
ph_ld ph_dreibeinoptimierung::centre_residual(const ph_vec3l& c) const {
  const ph_vec3l u0 = umath::unit(ph_vec3l(p0 - c));
  const ph_vec3l u1 = umath::unit(ph_vec3l(p1 - c));
  const ph_vec3l u2 = umath::unit(ph_vec3l(p2 - c));
  const ph_ld a = u0 * u1 - c01, b = u0 * u2 - c02, d = u1 * u2 - c12;
  return a * a + b * b + d * d;
}

// Appends at n_solutions, so the caller resets the count first; solve adds at most four entries
// and eval at most two.
void ph_dreibeinoptimierung::fill(const ph_ld legs[3], const ph_vec3l& centre, const ph_mat3l& orn,
                                  ph_ld res) {
  ph_dreibein_solution& s = solutions[n_solutions];
  for (int i = 0; i < 3; ++i) {
    s.legs[i] = legs[i];
    s.centre[i] = centre[i];
  }
  for (int i = 0; i < 9; ++i) s.orn[i] = orn.m[i];
  s.residual = res;
  ++n_solutions;
}

void ph_dreibeinoptimierung::solve() {
  n_solutions = 0;
  // With t = x^2 and P, Q the signed roots in l1 and l2, the third law of cosines reads A + C t +
  // B x Q = P (E x + 2 c12 Q). Squaring removes P and leaves F + G t + H t^2 = x Q (I + J t).
  const ph_ld A = D01 + D02 - D12;
  const ph_ld B = 2 * c02 - 2 * c01 * c12;
  const ph_ld C = c01q + c02q - 2 * c01 * c02 * c12 - s01q - s02q;
  const ph_ld E = 2 * c02 * c12 - 2 * c01;
  const ph_ld F = A * A - 4 * c12q * D01 * D02;
  const ph_ld G = 4 * c12q * (s01q * D02 + s02q * D01) + 2 * A * C + B * B * D02 - E * E * D01;
  const ph_ld H = C * C - B * B * s02q + E * E * s01q - 4 * c12q * s01q * s02q;
  const ph_ld I = 4 * c12 * E * D01 - 2 * A * B;
  const ph_ld J = -2 * B * C - 4 * c12 * E * s01q;
  // Squaring once more, with Q^2 = D02 - s02q t, gives the quartic in t. The signs of P and Q are
  // lost on the way, so they are tried again for each root.
  const ph_ld L4 = H * H + s02q * J * J;
  const ph_ld L3 = 2 * H * G - D02 * J * J + 2 * s02q * I * J;
  const ph_ld L2 = G * G + 2 * H * F + s02q * I * I - 2 * D02 * I * J;
  const ph_ld L1 = 2 * G * F - D02 * I * I;
  const ph_ld L0 = F * F;
  // A vanishing leading coefficient (three equal rays, say) leaves no quartic to solve; its
  // quotients would only hand non-numbers to the root finder.
  if (L4 == 0) return;
  // Entry k belongs to t^k, with the leading coefficient divided out.
  quartic_coefficients[3] = L3 / L4;
  quartic_coefficients[2] = L2 / L4;
  quartic_coefficients[1] = L1 / L4;
  quartic_coefficients[0] = L0 / L4;
  for (ph_ld a : quartic_coefficients)
    if (!std::isfinite(a)) return;
  umath::quartische_gleichung<long double> q;
  q.init_4r(quartic_coefficients[3], quartic_coefficients[2], quartic_coefficients[1],
            quartic_coefficients[0]);
  // Two complex pairs leave no real root and so no solution.
  root_case = static_cast<int>(q.n_complex_pairs);
  ph_ld roots[4];
  int n_roots = 0;
  if (root_case == 0) {
    q.solve_4r(roots[0], roots[1], roots[2], roots[3]);
    n_roots = 4;
  } else if (root_case == 1) {
    q.solve_2r_2cc(roots[0], roots[1]);
    n_roots = 2;
  } else {
    return;
  }
  static constexpr int kSigns[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  for (int k = 0; k < n_roots; ++k) {
    // t is a squared length; the negated test also drops a root that is not a number.
    if (!(roots[k] > 0)) continue;
    const ph_ld x = std::sqrt(roots[k]);
    ph_ld best = kNoResidual;
    int pick = -1;
    try {
      // The radicands do not depend on the signs, so if one pair throws, all four would and the
      // whole root can go.
      for (int p = 0; p < 4; ++p) {
        const ph_ld r = residual(x, kSigns[p][0], kSigns[p][1]);
        if (r < best) {
          best = r;
          pick = p;
        }
      }
    } catch (...) {
      ph::rethrow_if_passed_through();
      continue;
    }
    // Only non-finite residuals keep every pair at the start value: no pair to choose.
    if (pick < 0) continue;
    const ph_ld legs[3] = {x, l1(x, kSigns[pick][0]), l2(x, kSigns[pick][1])};
    ph_vec3l centre;
    ph_mat3l orn;
    pose(legs[0], legs[1], legs[2], centre, orn);
    fill(legs, centre, orn, best);
  }
}

void ph_dreibeinoptimierung::eval() {
  n_solutions = 0;
  // With k = c01 c12 - c02, the side's angle to the far ray demands x k + c12 P = e d01. Squaring
  // gives N t + M = -K x P, and squaring again (N t + M)^2 = W t (D01 - s01q t), a quadratic in t.
  const ph_ld M = (c12q - eq) * D01;
  const ph_ld N = c01q * c12q - 2 * c01 * c02 * c12 + c02q - c12q * s01q;
  const ph_ld K = 2 * c12 * (c01 * c12 - c02);
  const ph_ld W = K * K;
  const ph_ld den = W * s01q + N * N;
  const ph_ld p = (2 * N * M - D01 * W) / den;
  const ph_ld q = M * M / den;
  // A zero discriminant gives the same root twice, and both copies are tried.
  const ph_ld disc = p * p * 0.25L - q;
  if (disc < 0) return;
  const ph_ld roots[2] = {-0.5L * p + std::sqrt(disc), -0.5L * p - std::sqrt(disc)};
  for (ph_ld t : roots) {
    if (!(t > 0)) continue;
    const ph_ld x = std::sqrt(t);
    ph_ld best = kNoResidual;
    int sign = 0;
    try {
      for (int s : {1, -1}) {
        const ph_ld r = residual_inf(x, s);
        if (r < best) {
          best = r;
          sign = s;
        }
      }
    } catch (...) {
      ph::rethrow_if_passed_through();
      continue;
    }
    // Squaring also admits roots that fit only -e; their residual stays large and they go here.
    // The limit is absolute, while the length term grows with the fourth power of the scale.
    if (!(best < 1e-15L)) continue;
    // The third leg stays 0 because a far point has no distance.
    const ph_ld legs[3] = {x, l1(x, sign), 0};
    ph_vec3l centre;
    ph_mat3l orn;
    pose_inf(legs[0], legs[1], centre, orn);
    fill(legs, centre, orn, best);
  }
}
