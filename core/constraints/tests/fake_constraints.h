// Rotation and position constraints of any kind for tests of the passes that use constrained
// cameras: the test gives their free spaces, their projector and their projection.
#ifndef MRV_CONSTRAINTS_TESTS_FAKE_CONSTRAINTS_H
#define MRV_CONSTRAINTS_TESTS_FAKE_CONSTRAINTS_H

#include <functional>
#include <ostream>

#include "core/constraints/pos/pntc2_pos.h"
#include "core/constraints/rot/pntc2_rot.h"

namespace pntc2test {

// Established, fixing, with the given projector (default: the tangent projector of the unit
// sphere) and projection (default: none). Path measures are 0.
class fake_rot_constraint : public pntc2::rot_constraint_id {
 public:
  pntc2::rot_constraint_base* clone() const override { return new fake_rot_constraint(*this); }
  const char* classname() const override { return "fake_rot_constraint"; }
  bool is_established() const override { return established; }
  void set_established(bool e) override { established = e; }
  pntc2::symm::pa_space get_pa_space() const override { return pa; }
  pntc2::quat proj(const pntc2::quat& q, int i) const override {
    return proj_fn ? proj_fn(q, i) : q;
  }
  pntc2::mat4 projector(const pntc2::quat& q, int i) const override {
    return projector_fn ? projector_fn(q, i) : rot_constraint_id::projector(q, i);
  }
  bool is_rotate_fixing() const override { return true; }

  bool established = true;
  pntc2::symm::pa_space pa = pntc2::symm::rot::make_pa_space_empty();
  std::function<pntc2::quat(const pntc2::quat&, int)> proj_fn;
  std::function<pntc2::mat4(const pntc2::quat&, int)> projector_fn;
};

// Established, with the given free spaces and projection (default: none).
class fake_pos_constraint : public pntc2::pos_constraint_id {
 public:
  fake_pos_constraint() { established = true; }
  pntc2::pos_constraint_base* clone() const override { return new fake_pos_constraint(*this); }
  const char* classname() const override { return "fake_pos_constraint"; }
  pntc2::symm::p_space get_p_space() const override { return p; }
  pntc2::symm::pa_space get_pa_space() const override { return pa; }
  pntc2::symm::t_space get_t_space() const override { return t; }
  pntc2::vec3 proj(const pntc2::vec3& x, int i) const override {
    return proj_fn ? proj_fn(x, i) : x;
  }

  pntc2::symm::p_space p;
  pntc2::symm::pa_space pa = pntc2::symm::rot::make_pa_space_empty();
  pntc2::symm::t_space t{-1};
  std::function<pntc2::vec3(const pntc2::vec3&, int)> proj_fn;
};

}  // namespace pntc2test

#endif
