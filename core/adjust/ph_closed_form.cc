/*
 * Builds each motion from directions: either the smallest turn between two of them, or the map
 * between two orthonormal frames set up by the same recipe on both sides. Scales come from ratios
 * of distances. The transform functions with a catch turn degenerate input into the identity,
 * after rethrow_if_passed_through has had the chance to let an exception go on to the caller.
 * fit_3_points is the one iterative-looking routine, but it runs each of its stages once on a
 * working copy of the triple.
 */
#include "core/adjust/ph_closed_form.h"

#include <cmath>

#include "core/objects/ph_error.h"

namespace ph {

namespace {

// Cross and dot product carry the same factor |u||w|, so atan2 gives the angle whatever the
// lengths. For u = (1,0,0) and w = (0,1,0), k is (0,0,1) and the angle atan2(1, 0), a quarter turn
// about z.
mat3 smallest_rotation(const vec3& u, const vec3& w) {
  const vec3 k = u ^ w;
  return umath::so3_map_aaa<double>(std::atan2(std::sqrt(k * k), u * w), k);
}

igl3 linear(const mat3& m) { return {m, vec3{}}; }

// [x y z] [a; b; c] = x a^T + y b^T + z c^T: a onto x, b onto y, c onto z.
mat3 frames(const vec3& x, const vec3& y, const vec3& z, const vec3& a, const vec3& b,
            const vec3& c) {
  // A rotation only when both triples are orthonormal and of the same handedness.
  return umath::ten(x, a) + umath::ten(y, b) + umath::ten(z, c);
}

double point_scale(const vec3& a, const vec3& b, const vec3& c) {
  const double na = umath::norm2(vec3(a - c));
  return na == 0 ? 1.0 : umath::norm2(vec3(b - c)) / na;
}

// The s that minimises (s r1 - 1)^2 + (s r2 - 1)^2, the relative length errors of both ends.
// Ratios 0.5 and 0.25, which alone would ask for 2 and 4, give 0.75 / 0.3125 = 2.4.
double segment_scale(const vec3 a[2], const vec3 b[2], const vec3& c) {
  const double r1 = umath::norm2(vec3(a[0] - c)) / umath::norm2(vec3(b[0] - c));
  const double r2 = umath::norm2(vec3(a[1] - c)) / umath::norm2(vec3(b[1] - c));
  return (r1 + r2) / (r1 * r1 + r2 * r2);
}

// The frame is the normal of the plane through c and the segment, the direction to the midpoint,
// which lies in that plane, and their cross product. Only plane and midpoint direction are
// matched; the ends need not meet. A centre in line with the segment leaves no normal.
mat3 segment_rotation(const vec3 a[2], const vec3 b[2], const vec3& c) {
  const vec3 na = umath::unit(vec3((a[1] - c) ^ (a[0] - c)));
  const vec3 nb = umath::unit(vec3((b[1] - c) ^ (b[0] - c)));
  const vec3 ma = umath::unit(vec3((a[0] + a[1]) * 0.5 - c));
  const vec3 mb = umath::unit(vec3((b[0] + b[1]) * 0.5 - c));
  return frames(nb, mb, nb ^ mb, na, ma, na ^ ma);
}

// A direction leaves the spin about the segment open; the smallest rotation adds none.
mat3 segment_direction_rotation(const vec3 a[2], const vec3 b[2]) {
  const vec3 ua = umath::unit(umath::unit(vec3(a[1] - a[0])));
  const vec3 ub = umath::unit(umath::unit(vec3(b[1] - b[0])));
  return smallest_rotation(ua, ub);
}

}  // namespace

mat3 rot_from_vector_pairs(const vec3& a1, const vec3& a2, const vec3& b1, const vec3& b2) {
  // Outside the try on purpose: a zero sum is an error for the caller, whereas missing normals
  // have a fallback.
  const vec3 sa = umath::unit(vec3(a1 + a2)), sb = umath::unit(vec3(b1 + b2));
  vec3 na, nb;
  try {
    na = umath::unit(vec3(a1 ^ a2));
    nb = umath::unit(vec3(b1 ^ b2));
  } catch (const umath::error&) {
    return umath::ee_so3(sa, sb);
  }
  // sa lies in the plane of its pair and is perpendicular to na, so the cross product completes an
  // orthonormal frame.
  const vec3 ta = umath::unit(vec3(sa ^ na)), tb = umath::unit(vec3(sb ^ nb));
  return frames(sb, tb, nb, sa, ta, na);
}

igl3 rot_about_from_points(const vec3& a, const vec3& b, const vec3& c) {
  try {
    return linear(smallest_rotation(umath::unit(vec3(a - c)), umath::unit(vec3(b - c))));
  } catch (...) {
    rethrow_if_passed_through();
    return igl3::identity();
  }
}

igl3 rot_scale_about_from_points(const vec3& a, const vec3& b, const vec3& c) {
  try {
    // For a on c the scale would be 1, but unit then fails on the zero offset and the result is
    // the identity anyway.
    const double s = point_scale(a, b, c);
    return linear(smallest_rotation(umath::unit(vec3(a - c)), umath::unit(vec3(b - c))) * s);
  } catch (...) {
    rethrow_if_passed_through();
    return igl3::identity();
  }
}

igl3 scale_about_from_points(const vec3& a, const vec3& b, const vec3& c) {
  return linear(mat3::identity() * point_scale(a, b, c));
}

igl3 rot_about_from_segments(const vec3 a[2], const vec3 b[2], const vec3& c) {
  try {
    return linear(segment_rotation(a, b, c));
  } catch (...) {
    rethrow_if_passed_through();
    return igl3::identity();
  }
}

igl3 rot_scale_about_from_segments(const vec3 a[2], const vec3 b[2], const vec3& c) {
  const double s = segment_scale(a, b, c);
  try {
    return linear(segment_rotation(a, b, c) * s);
  } catch (...) {
    // A failed rotation drops the scale too: the result is the identity, not s times it.
    rethrow_if_passed_through();
    return igl3::identity();
  }
}

igl3 scale_about_from_segments(const vec3 a[2], const vec3 b[2], const vec3& c) {
  return linear(mat3::identity() * segment_scale(a, b, c));
}

igl3 rot_scale_from_segments(const vec3 a[2], const vec3 b[2]) {
  try {
    const double s = umath::norm2(vec3(b[1] - b[0])) / umath::norm2(vec3(a[1] - a[0]));
    const mat3 m = segment_direction_rotation(a, b) * s;
    // Puts a[0] exactly on b[0]. With a from (0,0,0) to (2,0,0) and b from (1,0,0) to (1,6,0), s
    // is 3 and a[1] goes to (0,6,0) + (1,0,0), which is b[1].
    return {m, b[0] - m * a[0]};
  } catch (...) {
    rethrow_if_passed_through();
    return igl3::identity();
  }
}

igl3 trf_from_segments(const vec3 a[2], const vec3 b[2]) {
  try {
    const mat3 r = segment_direction_rotation(a, b);
    // Without a scale, matching midpoints shares a length difference equally: lengths 2 and 4
    // leave each end 1 short.
    const vec3 ma = (a[0] + a[1]) * 0.5, mb = (b[0] + b[1]) * 0.5;
    return {r, mb - r * ma};
  } catch (...) {
    rethrow_if_passed_through();
    return igl3::identity();
  }
}

// Each candidate is perpendicular to v and leaves out one component. The longest leaves out the
// smallest, so it is zero only for v = 0. The result is not normalised.
vec3 perpendicular(const vec3& v) {
  const vec3 c[3] = {{0, v[2], -v[1]}, {v[2], 0, -v[0]}, {v[1], -v[0], 0}};
  int best = 0;
  for (int i = 1; i < 3; ++i)
    if (c[i] * c[i] >= c[best] * c[best]) best = i;
  return c[best];
}

igl3 fit_3_points(const vec3* a, const vec3* b, int n, mat3& r, double& s, vec3& d, vec3& centre_a,
                  vec3& centre_b, bool translate, bool rotate, bool scale) {
  vec3 p[3] = {a[0], a[1], a[2]};
  vec3 ca{}, cb{};
  // The sums run to n, but the divisor and the later loops are fixed at three, so n must be 3.
  for (int i = 0; i < n; ++i) {
    ca += a[i];
    cb += b[i];
  }
  ca = ca / 3.0;
  cb = cb / 3.0;
  // The sign of a normal follows the order of the corners, so both triples must list corresponding
  // points in the same order.
  vec3 na = (a[2] - a[0]) ^ (a[1] - a[0]);
  vec3 nb = (b[2] - b[0]) ^ (b[1] - b[0]);
  d = vec3{};
  if (translate) {
    d = cb - ca;
    for (vec3& x : p) x += d;
  }
  vec3 c = ca + d;  // the copy's centre
  mat3 r1 = mat3::identity(), r2 = mat3::identity();
  // Turns the copy about its centre.
  auto turn = [&](const mat3& m) {
    for (vec3& x : p) x = c + m * (x - c);
  };
  if (rotate) {
    // A zero normal (collinear or coincident points) is replaced by a direction across the
    // longest offset from the triple's centre.
    auto normal_of = [](const vec3* q, const vec3& centre, const vec3& nrm) {
      if (nrm * nrm != 0) return nrm;
      int k = 0;
      double best = -1;
      for (int i = 0; i < 3; ++i) {
        const vec3 o = q[i] - centre;
        if (o * o >= best) {
          best = o * o;
          k = i;
        }
      }
      return perpendicular(vec3(q[k] - centre));
    };
    // The untranslated a and ca serve here because a shift changes neither offsets nor normal.
    na = umath::unit(normal_of(a, ca, na));
    nb = umath::unit(normal_of(b, cb, nb));
    try {
      r1 = umath::ee_so3(na, nb);
    } catch (...) {
      rethrow_if_passed_through();
      // Antiparallel normals: two quarter turns through a direction across nA.
      const vec3 q = perpendicular(na);
      r1 = umath::ee_so3(q, nb) * umath::ee_so3(na, q);
    }
    turn(r1);
  }
  s = 1;
  if (scale) {
    double la = 0, lb = 0;
    for (int i = 0; i < 3; ++i) {
      la += umath::norm2(vec3(p[i] - c));
      lb += umath::norm2(vec3(b[i] - cb));
    }
    // A triple on one point has no size to scale from: refused rather than an infinite scale.
    if (la == 0) umath::throw_divnull("fit_3_points");
    s = lb / la;
    for (vec3& x : p) x = c + (x - c) * s;
  }
  if (rotate) {
    quat q[3];
    double w[3];
    for (int i = 0; i < 3; ++i) {
      const double la = umath::norm2(vec3(p[i] - c)), lb = umath::norm2(vec3(b[i] - cb));
      // Long arms fix the twist angle better, so they weigh more: lengths 1 and 3 give 0.75. A
      // point on its centre gets 0.
      w[i] = la + lb == 0 ? 0.0 : la * lb / (la + lb);
      try {
        const vec3 ua = umath::unit(vec3(p[i] - c)), ub = umath::unit(vec3(b[i] - cb));
        // The signed angle about nb from the copy's arm to B's; the turn by r1 has already brought
        // the two normals together.
        const double angle = std::atan2(nb * (ua ^ ub), ua * ub);
        q[i] = umath::h_exp_so3(vec3(umath::unit(nb) * angle));
      } catch (const umath::error&) {
        w[i] = 0;
        q[i] = quat{};
      }
    }
    auto dot = [](const quat& x, const quat& y) { return x.w * y.w + x.v * y.v; };
    // q and -q are the same rotation but cancel in a sum. Twists of 170 and -170 degrees have a
    // negative product; after the flip they average to 180 degrees, not 0.
    if (dot(q[0], q[1]) < 0) q[1] = q[1] * -1.0;
    if (dot(q[2], q[0]) < 0) q[2] = q[2] * -1.0;
    const quat sum = q[0] * w[0] + q[1] * w[1] + q[2] * w[2];
    try {
      r2 = umath::m_hom_so3(umath::unit(sum));
    } catch (const umath::error&) {
      r2 = mat3::identity();
    }
    turn(r2);
  }
  // r1 acts first, then the twist. The uniform scale commutes with both, so its place between them
  // does not matter.
  r = rotate ? mat3(r2 * r1) : mat3::identity();
  centre_a = cb - d;
  centre_b = cb;
  const mat3 m = r * s;
  // With translation on, cb - d is A's own centre, which this transform carries onto cb.
  return {m, cb - m * (cb - d)};
}

igl3 trf_from_3_points(const vec3* a, const vec3* b, int n, bool translate, bool rotate,
                       bool scale) {
  try {
    mat3 r;
    double s;
    vec3 d, ca, cb;
    return fit_3_points(a, b, n, r, s, d, ca, cb, translate, rotate, scale);
  } catch (...) {
    rethrow_if_passed_through();
    return igl3::identity();
  }
}

}  // namespace ph
