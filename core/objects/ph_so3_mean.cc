/*
 * Averages unit quaternions by iterative reweighting, and plain angles by trying several 2 pi
 * windows. Inserting entries builds a first chordal mean, which each iterate call then refines
 * from the stored entries. The cost depends only on the entries and the candidate, so the
 * local-minimum test can compare the mean with its turned neighbours.
 */
#include "core/objects/ph_so3_mean.h"

#include <cmath>
#include <limits>
#include <ostream>

namespace {

ph::quat conj(const ph::quat& q) { return {q.w, -q.v}; }

// The rotation angle, 0 to 2 pi, between the unit quaternions m and q.
double angle_between(const ph::quat& m, const ph::quat& q) {
  const ph::quat r = conj(m) ^ q;
  // The norm is never negative, so the half angle lies in 0 to pi. For q = -m, r is (-1, 0) and
  // the result is 2 pi, not 0.
  return 2 * std::atan2(umath::norm2(r.v), r.w);
}

}  // namespace

void ph_so3_mean::insert(const ph::quat& q, double w) {
  const ph::quat u = umath::unit(q);
  entries.push_back({u, w, 1});
  S = S + u * w;
  W += w;
  if (W != 0) M = S / W;
}

void ph_so3_mean::iterate() {
  // Must precede every assignment to a member, so that a throw leaves the object unchanged.
  const ph::quat m = umath::unit(M);
  ph::quat s{};
  double w = 0;
  for (entry& e : entries) {
    const double theta = angle_between(m, e.q);
    const double d = umath::norm2(umath::to_vektor(ph::quat(e.q - M)));
    // theta / (2 d) tends to 1 as the entry approaches a unit mean.
    e.f = d == 0 ? 1 : theta / (2 * d);
    s = s + e.q * (e.w * e.f);
    w += e.w * e.f;
  }
  // The sums now carry the factors; a later insert adds its entry with factor 1.
  S = s;
  W = w;
  if (W != 0) M = S / W;
}

double ph_so3_mean::cost(const ph::quat& q) const {
  const ph::quat m = umath::unit(q);
  double c = 0, w = 0;
  for (const entry& e : entries) {
    const double theta = angle_between(m, e.q);
    c += e.w * theta * theta;
    w += e.w;
  }
  return c / w;
}

bool ph_so3_mean::is_local_min(double eps) const {
  const double c0 = cost(umath::unit(M));
  const ph::quat steps[] = {{1, {-eps, 0, 0}}, {1, {eps, 0, 0}}, {1, {0, -eps, 0}},
                            {1, {0, eps, 0}},  {1, {0, 0, -eps}}, {1, {0, 0, eps}}};
  for (const ph::quat& p : steps)
    if (c0 > cost(umath::unit(p ^ M))) return false;
  return true;
}

void ph_so3_mean::print(std::ostream& os) const {
  for (const entry& e : entries) os << e.q << " " << e.w << " " << e.f << "\n";
}

void angle_statistics::add(double a) {
  ++count;
  sum += a;
  sum_sq += a * a;
  derive();
}

void angle_statistics::remove(double a) {
  --count;
  sum -= a;
  sum_sq -= a * a;
  derive();
}

void angle_statistics::derive() {
  mean = sum / count;
  mean_sq = sum_sq / count;
  sq_mean = mean * mean;
  variance = mean_sq - sq_mean;
}

void normalize_angle_branch(angle_statistics& s) {
  s.count = 0;
  s.sum = 0;
  s.sum_sq = 0;
  if (s.angles.empty()) {
    // No window has a mean: the neutral angle and no confidence in it.
    s.mean = s.mean_sq = s.sq_mean = 0;
    s.variance = std::numeric_limits<double>::infinity();
    return;
  }
  for (double a : s.angles) s.add(a);
  struct window {
    double hi, lo;
  };
  const window windows[] = {
      {M_PI, -M_PI}, {1.5 * M_PI, -0.5 * M_PI}, {2 * M_PI, 0}, {0.5 * M_PI, -1.5 * M_PI}};
  double best_var = std::numeric_limits<double>::infinity();
  double best_mean = 0;
  bool first = true;
  for (const window& w : windows) {
    for (double& a : s.angles) {
      // Taking the old value out before changing it keeps the sums exact in count. With a single
      // angle the derived fields are briefly NaN, until add recomputes them from the sums.
      s.remove(a);
      if (a > w.hi) a -= 2 * M_PI;
      if (a < w.lo) a += 2 * M_PI;
      s.add(a);
    }
    // For -3 and 2.9 the first window gives variance 8.70; the second moves -3 to 3.283 and gives
    // 0.037 with mean 3.092.
    if (first) {
      if (s.variance <= std::numeric_limits<double>::max()) {
        best_var = s.variance;
        best_mean = s.mean;
      }
      first = false;
    } else if (s.variance < best_var) {
      best_var = s.variance;
      best_mean = s.mean;
    }
  }
  // Only these two fields return to the best window; the sums still describe the last one.
  s.variance = best_var;
  s.mean = best_mean;
  if (s.mean < -M_PI) {
    s.mean += 2 * M_PI;
  } else if (s.mean >= M_PI) {
    s.mean -= 2 * M_PI;
  }
}
