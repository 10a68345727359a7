// The weighted sums behind the distances and derivatives of the path-locked constraints, one
// loop each, shared by the three classes. A frame i < n contributes when its path entry counts
// (enabled, weight not 0; a NaN weight counts) with e = p - r (r its reference position),
// a = p - c for the pivot c and b = M e; M is the class's offset matrix (the identity for the
// three-axis lock, whose loops skip the product). Every loop reads the entries with a checked
// index, so a path shorter than the constraint throws std::out_of_range; entries at or beyond
// n are ignored. Sums are divided by the weight sum W only when W > 0 (no counted frame: all
// zero); the distance alone turns W = 0 into +inf.
//
// Derivation: p' = c + s R(w) a + x; to second order R(w) a = a + w x a + (w x (w x a)) / 2,
// so the Hessian by w of e'^T M e' is 2 ([a]x^T M [a]x + (a b^T + b a^T) / 2 - (a . b) I).
// REQUIRES of Ref: vec3 operator()(int i) const, frame i's reference position, i < n.
#ifndef MRV_CONSTRAINTS_POS_PNTC2_POS_PATH_SUMS_H
#define MRV_CONSTRAINTS_POS_PNTC2_POS_PATH_SUMS_H

#include <limits>

#include "core/constraints/pos/pntc2_pos.h"

namespace pntc2::path_sums {

// M v; the product is skipped for the three-axis lock (kFull).
template <bool kFull>
inline vec3 apply_m(const mat3& m, const vec3& v) {
  if constexpr (kFull) {
    return v;
  } else {
    return m * v;
  }
}

// [a]x^T M [a]x.
template <bool kFull>
inline mat3 sandwich(const mat3& m, const vec3& a) {
  if constexpr (kFull) {
    mat3 r = umath::tensq(a) * -1.0;
    r += mat3::identity() * (a * a);
    return r;
  } else {
    const mat3 ax = cross_matrix(a);
    return umath::trans(ax) * m * ax;
  }
}

// The per-frame Hessian term of the rotation.
template <bool kFull>
inline mat3 rotation_term(const mat3& m, const vec3& a, const vec3& b) {
  mat3 h = sandwich<kFull>(m, a);
  h += umath::tensymm(a, b) * 0.5;
  h -= a * b;
  return h;
}

inline double divided(double s, double w) { return w > 0 ? s / w : s; }
template <typename T>
inline T divided(const T& s, double w) {
  return w > 0 ? s / w : s;
}

// Calls f(entry, r) for every counted frame below n.
template <typename Ref, typename F>
inline void for_counted(const pos_path& p, int n, const Ref& ref, F&& f) {
  for (int i = 0; i < n; ++i) {
    const pos_path_entry& e = p.entries.at(static_cast<std::size_t>(i));
    if (!pos_path::usable(e)) continue;
    f(e, ref(i));
  }
}

template <bool kFull, typename Ref>
double dist(const pos_path& p, int n, const Ref& ref, const mat3& m) {
  double s = 0, w = 0;
  for_counted(p, n, ref, [&](const pos_path_entry& e, const vec3& r) {
    const vec3 d = e.pos_trf - r;
    s += e.weight * (d * apply_m<kFull>(m, d));
    w += e.weight;
  });
  if (w == 0) return std::numeric_limits<double>::infinity();
  return s / w;
}

// 2 sum w a^T M e and 2 sum w a^T M a, each over W.
template <bool kFull, typename Ref>
double ds(const pos_path& p, int n, const Ref& ref, const mat3& m, const vec3& c) {
  double s = 0, w = 0;
  for_counted(p, n, ref, [&](const pos_path_entry& e, const vec3& r) {
    s += e.weight * ((e.pos_trf - c) * apply_m<kFull>(m, e.pos_trf - r));
    w += e.weight;
  });
  return 2 * divided(s, w);
}

template <bool kFull, typename Ref>
double dds(const pos_path& p, int n, const Ref& ref, const mat3& m, const vec3& c) {
  double s = 0, w = 0;
  for_counted(p, n, ref, [&](const pos_path_entry& e, const vec3&) {
    const vec3 a = e.pos_trf - c;
    s += e.weight * (a * apply_m<kFull>(m, a));
    w += e.weight;
  });
  return 2 * divided(s, w);
}

template <bool kFull, typename Ref>
vec3 dw(const pos_path& p, int n, const Ref& ref, const mat3& m, const vec3& c) {
  vec3 g;
  double w = 0;
  for_counted(p, n, ref, [&](const pos_path_entry& e, const vec3& r) {
    g += ((e.pos_trf - c) ^ apply_m<kFull>(m, e.pos_trf - r)) * e.weight;
    w += e.weight;
  });
  return divided(g, w) * 2.0;
}

template <bool kFull, typename Ref>
mat3 ddw(const pos_path& p, int n, const Ref& ref, const mat3& m, const vec3& c) {
  mat3 h;
  double w = 0;
  for_counted(p, n, ref, [&](const pos_path_entry& e, const vec3& r) {
    const vec3 a = e.pos_trf - c;
    h += rotation_term<kFull>(m, a, apply_m<kFull>(m, e.pos_trf - r)) * e.weight;
    w += e.weight;
  });
  return divided(h, w) * 2.0;
}

// Gradient and Hessian in one loop, divided by the path's stored sum of weights.
template <bool kFull, typename Ref>
num::dirprod2<vec3, mat3> dw_ddw(const pos_path& p, int n, const Ref& ref, const mat3& m,
                                 const vec3& c) {
  vec3 g;
  mat3 h;
  for_counted(p, n, ref, [&](const pos_path_entry& e, const vec3& r) {
    const vec3 a = e.pos_trf - c;
    const vec3 b = apply_m<kFull>(m, e.pos_trf - r);
    g += (a ^ b) * e.weight;
    h += rotation_term<kFull>(m, a, b) * e.weight;
  });
  if (p.sum_of_weights() > 0) {
    g /= p.sum_of_weights();
    h /= p.sum_of_weights();
  }
  return {g * 2.0, h * 2.0};
}

// 2 sum w M e over W, frame by frame.
template <bool kFull, typename Ref>
vec3 dx(const pos_path& p, int n, const Ref& ref, const mat3& m) {
  vec3 g;
  double w = 0;
  for_counted(p, n, ref, [&](const pos_path_entry& e, const vec3& r) {
    g += (e.pos_trf - r) * e.weight;
    w += e.weight;
  });
  return apply_m<kFull>(m, divided(g, w)) * 2.0;
}

// The weighted mean of the counted frames' references, (0, 0, 0) when W = 0.
template <typename Ref>
vec3 ref_mean(const pos_path& p, int n, const Ref& ref) {
  vec3 s;
  double w = 0;
  for_counted(p, n, ref, [&](const pos_path_entry& e, const vec3& r) {
    s += r * e.weight;
    w += e.weight;
  });
  if (w == 0) return vec3();
  return s / w;
}

}  // namespace pntc2::path_sums

#endif
