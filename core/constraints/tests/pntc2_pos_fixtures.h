// Test helpers for the position constraints: paths built frame by frame, and one uneven path
// with a frame of weight 0 and a disabled frame far off, which must never count.
#ifndef MRV_CONSTRAINTS_TESTS_PNTC2_POS_FIXTURES_H
#define MRV_CONSTRAINTS_TESTS_PNTC2_POS_FIXTURES_H

#include "core/constraints/pos/pntc2_pos.h"

namespace pntc2test {

inline void add(pntc2::pos_path& p, const pntc2::vec3& x, double w = 1, bool enabled = true) {
  pntc2::pos_path_entry e;
  e.pos_orig = x;
  e.pos_trf = x;
  e.weight = w;
  e.enabled = enabled;
  p.entries.push_back(e);
}

inline pntc2::pos_path uneven_path() {
  pntc2::pos_path p;
  add(p, {1, 2, 0.5}, 1);
  add(p, {-2, 1.5, 1}, 0.5);
  add(p, {0.5, -1, 2}, 2);
  add(p, {3, 0.2, -1}, 1.5);
  add(p, {100, 100, 100}, 0);
  add(p, {-100, 50, 9}, 1, false);
  return p;
}

}  // namespace pntc2test

#endif
