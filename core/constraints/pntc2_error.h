// The exceptions of the scene-constraint solver and of its free-motion spaces. Every class but
// degenerate_fit is empty and thrown by value; what() is the standard one.
#ifndef MRV_CONSTRAINTS_PNTC2_ERROR_H
#define MRV_CONSTRAINTS_PNTC2_ERROR_H

#include <exception>
#include <string>

namespace pntc2 {
namespace error {

// Point index without an entry, or not one of the constraint's points.
struct bad_index : std::exception {};
// The mapper does not know a point that an operation needs.
struct insufficient_point_data : std::exception {};
// A restricted Hessian of a translation step could not be inverted.
struct cannot_invert_hessian : std::exception {};
// The rotation or position of a path entry that is not enabled was read.
struct undefined_object : std::exception {};
// A fit of a position path that has no enabled frame of nonzero weight.
struct no_usable_frame : std::exception {};
// A constraint's normal that is zero or not finite, or a point that is not finite.
struct invalid_geometry : std::exception {};
// A path on which a constraint cannot place its curve (a circle fitted to collinear positions
// or to a single one); what() names the constraint's class.
struct degenerate_fit : std::exception {
  explicit degenerate_fit(const char* classname)
      : text(std::string(classname) + ": the camera path fits no circle") {}
  const char* what() const noexcept override { return text.c_str(); }
  std::string text;
};

}  // namespace error

namespace symm {
namespace error {

struct unreachable : std::exception {};
// A relation code that the case at hand cannot produce.
struct invalid_relation : std::exception {};
// A subspace dimension outside -1..3, or one the operation does not accept.
struct invalid_dimension : std::exception {};
// A translation intersection that does not pass through the origin.
struct invalid_position : std::exception {};
// A dependency code that an intersection does not handle.
struct invalid_dependency : std::exception {};

}  // namespace error
}  // namespace symm
}  // namespace pntc2

#endif
