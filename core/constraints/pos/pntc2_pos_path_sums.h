// The weighted sums behind the distances and derivatives of the path-locked constraints, one
// loop each, shared by the three classes. A frame i < n contributes when its path entry counts
// (enabled, weight not 0; a NaN weight counts) with e = p - r (r its reference position),
// a = p - c for the pivot c and b = M e; M is the class's offset matrix, given as a metric
// below. Every loop reads the entries with a checked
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

// The offset matrices M as the loops use them: M v, v^T M v and [a]x^T M [a]x, each written
// out for its M so that a frame costs a few products instead of a 3x3 one.
// M = I (three axes).
struct identity_metric {
  mat3 matrix() const { return mat3::identity(); }
  vec3 apply(const vec3& v) const { return v; }
  double quad(const vec3& v) const { return v * v; }
  mat3 sandwich(const vec3& a) const {
    mat3 r = mat3::identity() * (a * a);
    r -= umath::tensq(a);
    return r;
  }
};
// M = d d^T for the unit d (one direction); [a]x^T d d^T [a]x = (a x d)(a x d)^T.
struct line_metric {
  vec3 d;
  mat3 matrix() const { return umath::tensq(d); }
  vec3 apply(const vec3& v) const { return d * (d * v); }
  double quad(const vec3& v) const {
    const double x = d * v;
    return x * x;
  }
  mat3 sandwich(const vec3& a) const { return umath::tensq(a ^ d); }
};
// M = I - d d^T for the unit d (the plane normal to d).
struct plane_metric {
  vec3 d;
  mat3 matrix() const { return mat3::identity() - umath::tensq(d); }
  vec3 apply(const vec3& v) const { return v - d * (d * v); }
  double quad(const vec3& v) const {
    const double x = d * v;
    return v * v - x * x;
  }
  mat3 sandwich(const vec3& a) const {
    mat3 r = identity_metric{}.sandwich(a);
    r -= umath::tensq(a ^ d);
    return r;
  }
};

// The per-frame Hessian term of the rotation.
template <typename Metric>
inline mat3 rotation_term(const Metric& m, const vec3& a, const vec3& b) {
  mat3 h = m.sandwich(a);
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

template <typename Metric, typename Ref>
double dist(const pos_path& p, int n, const Ref& ref, const Metric& m) {
  double s = 0, w = 0;
  for_counted(p, n, ref, [&](const pos_path_entry& e, const vec3& r) {
    const vec3 d = e.pos_trf - r;
    s += e.weight * m.quad(d);
    w += e.weight;
  });
  if (w == 0) return std::numeric_limits<double>::infinity();
  return s / w;
}

// 2 sum w a^T M e and 2 sum w a^T M a, each over W.
template <typename Metric, typename Ref>
double ds(const pos_path& p, int n, const Ref& ref, const Metric& m, const vec3& c) {
  double s = 0, w = 0;
  for_counted(p, n, ref, [&](const pos_path_entry& e, const vec3& r) {
    s += e.weight * ((e.pos_trf - c) * m.apply(e.pos_trf - r));
    w += e.weight;
  });
  return 2 * divided(s, w);
}

template <typename Metric, typename Ref>
double dds(const pos_path& p, int n, const Ref& ref, const Metric& m, const vec3& c) {
  double s = 0, w = 0;
  for_counted(p, n, ref, [&](const pos_path_entry& e, const vec3&) {
    const vec3 a = e.pos_trf - c;
    s += e.weight * m.quad(a);
    w += e.weight;
  });
  return 2 * divided(s, w);
}

template <typename Metric, typename Ref>
vec3 dw(const pos_path& p, int n, const Ref& ref, const Metric& m, const vec3& c) {
  vec3 g;
  double w = 0;
  for_counted(p, n, ref, [&](const pos_path_entry& e, const vec3& r) {
    g += ((e.pos_trf - c) ^ m.apply(e.pos_trf - r)) * e.weight;
    w += e.weight;
  });
  return divided(g, w) * 2.0;
}

template <typename Metric, typename Ref>
mat3 ddw(const pos_path& p, int n, const Ref& ref, const Metric& m, const vec3& c) {
  mat3 h;
  double w = 0;
  for_counted(p, n, ref, [&](const pos_path_entry& e, const vec3& r) {
    const vec3 a = e.pos_trf - c;
    h += rotation_term(m, a, m.apply(e.pos_trf - r)) * e.weight;
    w += e.weight;
  });
  return divided(h, w) * 2.0;
}

// Gradient and Hessian in one loop, divided by the path's stored sum of weights.
template <typename Metric, typename Ref>
num::dirprod2<vec3, mat3> dw_ddw(const pos_path& p, int n, const Ref& ref, const Metric& m,
                                 const vec3& c) {
  vec3 g;
  mat3 h;
  for_counted(p, n, ref, [&](const pos_path_entry& e, const vec3& r) {
    const vec3 a = e.pos_trf - c;
    const vec3 b = m.apply(e.pos_trf - r);
    g += (a ^ b) * e.weight;
    h += rotation_term(m, a, b) * e.weight;
  });
  if (p.sum_of_weights() > 0) {
    g /= p.sum_of_weights();
    h /= p.sum_of_weights();
  }
  return {g * 2.0, h * 2.0};
}

// 2 sum w M e over W, frame by frame.
template <typename Metric, typename Ref>
vec3 dx(const pos_path& p, int n, const Ref& ref, const Metric& m) {
  vec3 g;
  double w = 0;
  for_counted(p, n, ref, [&](const pos_path_entry& e, const vec3& r) {
    g += (e.pos_trf - r) * e.weight;
    w += e.weight;
  });
  return m.apply(divided(g, w)) * 2.0;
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
