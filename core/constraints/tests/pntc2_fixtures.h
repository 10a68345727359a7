// Test helpers for the point constraints: a mapper over a table of points, and central
// differences of a scalar function of a few parameters.
#ifndef MRV_CONSTRAINTS_TESTS_PNTC2_FIXTURES_H
#define MRV_CONSTRAINTS_TESTS_PNTC2_FIXTURES_H

#include <functional>
#include <map>
#include <vector>

#include "core/constraints/pntc2_constraint.h"

namespace pntc2test {

using pntc2::mat3;
using pntc2::vec3;

// The points of a table; an index outside it is unknown.
class table_mapper : public pntc2::point_mapper_base {
 public:
  bool is_valid() const override { return valid; }
  pntc2::point operator()(int index) const override {
    const auto it = points.find(index);
    return it == points.end() ? pntc2::point{} : it->second;
  }
  pntc2::point_mapper_base* clone() const override { return new table_mapper(*this); }

  // A finite point at p with the ray deviation |p - target|^2 weighted by m.
  void add(int index, const vec3& p, const mat3& m = mat3::identity(), const vec3& target = {}) {
    pntc2::point& q = points[index];
    q.exists = true;
    q.pos = p;
    q.hessian = m;
    q.gradient = m * (p - target);
  }

  bool valid = true;
  std::map<int, pntc2::point> points;
};

constexpr double kStep1 = 1e-6;  // central-difference step of first derivatives
constexpr double kStep2 = 1e-4;  // of second derivatives

using fn = std::function<double(const std::vector<double>&)>;

inline std::vector<double> cd_gradient(const fn& f, int n) {
  std::vector<double> g(n);
  for (int i = 0; i < n; ++i) {
    std::vector<double> p(n), m(n);
    p[i] = kStep1;
    m[i] = -kStep1;
    g[i] = (f(p) - f(m)) / (2 * kStep1);
  }
  return g;
}

// Row-major n x n.
inline std::vector<double> cd_hessian(const fn& f, int n) {
  std::vector<double> h(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      auto at = [&](double si, double sj) {
        std::vector<double> x(n);
        x[i] += si * kStep2;
        x[j] += sj * kStep2;
        return f(x);
      };
      h[i * n + j] = (at(1, 1) - at(1, -1) - at(-1, 1) + at(-1, -1)) / (4 * kStep2 * kStep2);
    }
  return h;
}

inline vec3 v3(const std::vector<double>& x) { return {x[0], x[1], x[2]}; }

}  // namespace pntc2test

#endif
