// Closed-form rotations, scales and transforms that carry a few points onto a few others: a
// point about a centre, a segment onto a segment, a direction pair onto a pair, a triple onto a
// triple. The first argument is what moves, the second where it goes. The "about" forms use
// the centre c only to form directions and return their linear part with t = 0. Where the
// table of each says "identity", any error raised inside gives M = I, t = 0. The smallest
// rotation from u to w turns about u ^ w by atan2(|u ^ w|, u . w): parallel and antiparallel
// directions both give the identity.
#ifndef MRV_CORE_ADJUST_PH_CLOSED_FORM_H
#define MRV_CORE_ADJUST_PH_CLOSED_FORM_H

#include "core/objects/ph_motion.h"

namespace ph {

// sa = unit(a1 + a2) onto sb, the plane of (a1, a2) onto that of (b1, b2); a collinear pair
// falls back to ee_so3(sa, sb). Errors of a zero sum or antiparallel sums reach the caller.
mat3 rot_from_vector_pairs(const vec3& a1, const vec3& a2, const vec3& b1, const vec3& b2);

// Identity on error.
igl3 rot_about_from_points(const vec3& a, const vec3& b, const vec3& c);
igl3 rot_scale_about_from_points(const vec3& a, const vec3& b, const vec3& c);
// s = |b - c| / |a - c|, 1 for a on c.
igl3 scale_about_from_points(const vec3& a, const vec3& b, const vec3& c);

// Segments a = (a[0], a[1]) and b. Identity on error, except the bare scale (no guard).
igl3 rot_about_from_segments(const vec3 a[2], const vec3 b[2], const vec3& c);
igl3 rot_scale_about_from_segments(const vec3 a[2], const vec3 b[2], const vec3& c);
igl3 scale_about_from_segments(const vec3 a[2], const vec3 b[2], const vec3& c);
// x -> s R (x - a1) + b1.
igl3 rot_scale_from_segments(const vec3 a[2], const vec3 b[2]);
// x -> R (x - ma) + mb, the midpoints.
igl3 trf_from_segments(const vec3 a[2], const vec3 b[2]);

// The triple A onto the triple B (n = 3): translation of the centroids, a turn of the normals
// and a weighted twist about B's normal, and the scale of the mean distances, each switched by
// its flag. Outputs R, s, d, the centre of A (cb - d) and of B. Errors reach the caller;
// umath::divnull when A's distances from its centre sum to 0 while scaling.
igl3 fit_3_points(const vec3* a, const vec3* b, int n, mat3& r, double& s, vec3& d, vec3& centre_a,
                  vec3& centre_b, bool translate, bool rotate, bool scale);
// fit_3_points' transform; identity on error.
igl3 trf_from_3_points(const vec3* a, const vec3* b, int n, bool translate, bool rotate,
                       bool scale);

// The longest of (0, z, -y), (z, 0, -x), (y, -x, 0); the later one on equal lengths.
vec3 perpendicular(const vec3& v);

}  // namespace ph

#endif
