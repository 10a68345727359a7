// The point mapper of the constraint benchmarks: the points of the group, all known and finite.
#ifndef MRV_BENCH_CONSTRAINTS_VECTOR_MAPPER_H
#define MRV_BENCH_CONSTRAINTS_VECTOR_MAPPER_H

#include <vector>

#include "core/constraints/pntc2_point_constraints.h"

namespace benchcon {

class vector_mapper : public pntc2::point_mapper_base {
 public:
  explicit vector_mapper(const std::vector<pntc2::vec3>& p) {
    for (const pntc2::vec3& x : p) {
      pntc2::point q;
      q.exists = true;
      q.pos = x;
      pts.push_back(q);
    }
  }
  bool is_valid() const override { return true; }
  pntc2::point operator()(int i) const override { return pts[i]; }
  pntc2::point_mapper_base* clone() const override { return new vector_mapper(*this); }
  std::vector<pntc2::point> pts;
};

}  // namespace benchcon

#endif
