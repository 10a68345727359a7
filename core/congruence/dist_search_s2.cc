#include "core/congruence/dist_search_s2.h"

#include <algorithm>
#include <cmath>

#include "numerics/umath_rot.h"

namespace dist {

namespace {

constexpr double kStopChange = 1e-15;
constexpr double kPi = 3.14159265358979323846;

// The means of the four p and q and the centred quadruples.
void centre(quad& pc, quad& qc, const quad& p, const quad& q, vek3d& p_mean, vek3d& q_mean) {
  p_mean = (p[0] + p[1] + p[2] + p[3]) / 4.0;
  q_mean = (q[0] + q[1] + q[2] + q[3]) * 0.25;
  for (int k = 0; k < 4; ++k) {
    pc[k] = p[k] - p_mean;
    qc[k] = q[k] - q_mean;
  }
}

quad mapped(const mat3d& m, const quad& x) {
  quad y;
  for (int k = 0; k < 4; ++k) y[k] = m * x[k];
  return y;
}

// The Newton refinement shared by both searches: from Q' = s0 R0 Q, rotation steps given by
// `step` (gradient and Hessian in, rotation vector out) alternate with the least-squares
// factor. Once a value changes by less than 1e-15 at most two more iterations follow.
template <int K, typename Step>
void refine(const search_s2_record<K>& r, const quad& pc, const quad& q1, mat3d& a, double& f,
            Step step) {
  a = mat3d::identity();
  f = 1;
  quad y = q1;
  double val0 = std::numeric_limits<double>::infinity();
  int i = 0;
  while (i < r.num_newton) {
    const auto hg = r.dw_ddw_dev(pc, y);
    a = umath::so3_map_so3alg(step(hg.first, hg.second)) * a;
    y = mapped(a * f, q1);
    const double val1 = r.dev_proj(y, pc);
    if (std::fabs(val1 - val0) < kStopChange) i = std::max(i, r.num_newton - 3);
    f = r.scale_proj(pc, y) * f;
    y = mapped(a * f, q1);
    const double val2 = r.dev_proj(y, pc);
    if (std::fabs(val2 - val1) < kStopChange) i = std::max(i, r.num_newton - 3);
    ++i;
    val0 = val2;
  }
}

// Translation matching the means, and the residual of the four pairs under the result.
template <int K>
void finish(search_s2_record<K>& r) {
  r.translation = r.p_mean - r.rotation * r.q_mean * r.scale;
  quad tq;
  for (int k = 0; k < 4; ++k) tq[k] = r.rotation * r.q[k] * r.scale + r.translation;
  r.residual = r.dev_proj(r.p, tq);
}

}  // namespace

void search_s2_newton_2d(search_s2_record<1>& r) {
  quad pc, qc;
  centre(pc, qc, r.p, r.q, r.p_mean, r.q_mean);
  const vek3d n = umath::unit(r.frame(0));

  // Grid: the minimal rotation of each direction a onto n. Only a . Q_k enters the value, so a
  // direction and its antipode tie (the factor changes sign) and the earlier one stays.
  double best = std::numeric_limits<double>::infinity(), s0 = 1;
  mat3d r0{};
  for (const vek3d& a : r.unit_directions) {
    const vek3d m = a ^ n;
    const mat3d ra = umath::so3_map_aaa(std::atan2(umath::norm2(m), a * n), m);
    double s;
    const double value = r.scale_dev_proj(pc, mapped(ra, qc), s);
    if (value < best) {
      best = value;
      s0 = s;
      r0 = ra;
    }
  }
  r.scale = s0;
  r.rotation = r0;
  r.translation = r.p_mean - r0 * r.q_mean * s0;
  r.spread = 0;
  for (const vek3d& x : pc) r.spread += (r.frame(0) * x) * (r.frame(0) * x);
  r.residual = best;
  if (r.num_newton <= 0) return;

  // Newton steps restricted to the plane normal to n: the rotation about n changes nothing
  // along n, so its curvature is zero and the full 3x3 step would be singular.
  mat3d a;
  double f;
  const auto& c = r.subspace.cobase;  // rows b2, b3
  refine(r, pc, mapped(r0 * s0, qc), a, f, [&c](const mat3d& h, const vek3d& g) {
    const vek2d g2 = c * g;
    const umath::mat2d h2 = c * h * umath::trans(c);
    return umath::trans(c) * -(umath::invert(h2) * g2);
  });
  r.scale = s0 * f;
  r.rotation = a * r0;
  // A negative factor is the half turn about b2 away from a positive one along n.
  if (r.scale < 0) {
    r.scale = -r.scale;
    r.rotation = umath::so3_map_aaa(kPi, r.frame(1)) * r.rotation;
  }
  finish(r);
}

void search_s2_newton_3d(search_s2_record<2>& r) {
  quad pc, qc;
  centre(pc, qc, r.p, r.q, r.p_mean, r.q_mean);
  const vek3d b1 = r.frame(0), b2 = r.frame(1), b3 = r.frame(2);
  const vek3d e = umath::unit(b3);

  // Grid: the rotation carrying the normal e onto each direction a, with the best in-plane
  // turn and factor of the result in closed form.
  double best = std::numeric_limits<double>::infinity(), s0 = 1, theta0 = 0;
  mat3d g0{};
  for (const vek3d& a : r.unit_directions) {
    const vek3d m = e ^ a;
    const mat3d ra = m * m == 0 ? mat3d::identity()
                                : umath::so3_map_aaa(std::atan2(umath::norm2(m), e * a), m);
    double theta, s;
    const double value = r.angle_scale_dev_proj(pc, mapped(ra, qc), theta, s);
    if (value < best) {
      best = value;
      s0 = s;
      theta0 = theta;
      g0 = ra;
    }
  }
  // The turn by theta0 about b3 (right-handed), so that B R0 Q is B G0 Q turned by theta0.
  const mat3d t0 = umath::tensq(b3) + (umath::tensq(b1) + umath::tensq(b2)) * std::cos(theta0) +
                   (umath::ten(b2, b1) - umath::ten(b1, b2)) * std::sin(theta0);
  const mat3d r0 = t0 * g0;
  r.scale = s0;
  r.rotation = r0;
  r.translation = r.p_mean - r0 * r.q_mean * s0;
  r.spread = 0;
  for (const vek3d& x : pc) r.spread += r.subspace.map_dotsq(x);
  r.residual = best;
  if (r.num_newton <= 0) return;

  // Every rotation component is visible in a plane: the plain 3x3 step, whatever the
  // curvature.
  mat3d a;
  double f;
  refine(r, pc, mapped(r0 * s0, qc), a, f,
         [](const mat3d& h, const vek3d& g) { return -(umath::invert(h) * g); });
  r.scale = s0 * f;
  r.rotation = a * r0;
  finish(r);
}

}  // namespace dist
