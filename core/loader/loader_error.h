// The core loader's fixed-text errors, in the accessor's error family, and the creation of an
// empty result project.
#ifndef MRV_CORE_LOADER_LOADER_ERROR_H
#define MRV_CORE_LOADER_LOADER_ERROR_H

#include <string>
#include <utility>

#include "core/loader/accessor_error.h"
#include "schema/mrv4xml.h"

namespace ph {

// An error whose `message` names where it lies (" in rootframe a") apart from what(), the
// fixed text.
class error_located : public mrv4xml::error::base {
 public:
  error_located(const char* text, std::string where) : base(text), message(std::move(where)) {}
  ~error_located() override;
  std::string message;
};

#define MRV_LOADER_ERROR(name, text)                                               \
  class name : public error_located {                                              \
   public:                                                                         \
    explicit name(std::string where = {}) : error_located(text, std::move(where)) {} \
    ~name() override;                                                              \
  };
MRV_LOADER_ERROR(error_rf_identical, "mrv4xml::error: rootframes are identical")
MRV_LOADER_ERROR(error_rf_invalid_camera, "mrv4xml::error: invalid camera")
MRV_LOADER_ERROR(error_rf_invalid_frame_index, "mrv4xml::error: invalid frame index")
MRV_LOADER_ERROR(error_invalid_stereo_project, "mrv4xml::error: invalid stereo project")
// A mocap group, or an object group of synchronised cameras, is solved against the camera
// point group: a project that has none cannot be calculated.
MRV_LOADER_ERROR(error_no_camera_pg, "mrv4xml::error: no camera point group")
#undef MRV_LOADER_ERROR

// Errors of the project's content whose text names where they lie: what() is the fixed text
// followed by `message`.
#define MRV_LOADER_NAMED_ERROR(name, text)                                       \
  class name : public mrv4xml::error::base {                                     \
   public:                                                                       \
    explicit name(std::string where) : base(text), message(std::move(where)) {    \
      append(message);                                                           \
    }                                                                            \
    ~name() override;                                                            \
    std::string message;                                                         \
  };
// A value the core cannot compute with (not finite, or a size that is not positive): the
// text names the element and the value, " in lens 0: focal_length_cm = -3".
MRV_LOADER_NAMED_ERROR(error_invalid_value, "mrv4xml::error: invalid value")
// An id that names two elements of a kind the project refers to by id: the text names the
// element, the id and the element that holds it first, " in point group 1: dbid 0x20, as point
// group 0".
MRV_LOADER_NAMED_ERROR(error_duplicate_id, "mrv4xml::error: duplicate id")
// An element whose reference contradicts where it stands: the text names the element, the
// reference and what stands there, " in point group 0, camera entry 1: dbid_camera 0x200,
// camera 1 holds 0x201".
MRV_LOADER_NAMED_ERROR(error_inconsistent_project, "mrv4xml::error: inconsistent project")
// A result that leaves out what the project observes: the text names the camera, the group
// and the frames, " in camera 1, point group 0: observed frames 3-8, 11 not calculated".
MRV_LOADER_NAMED_ERROR(error_incomplete_result, "mrv4xml::error: incomplete result")
#undef MRV_LOADER_NAMED_ERROR

// The whole text of a failure: what() and, for an error that keeps it apart, where it lies.
std::string error_text(const std::exception& e);

}  // namespace ph

namespace mrv4xml {

// A new, empty project element from the element factory, or null when the factory makes no
// project; the caller owns it.
project_cls* gen_project_node();

}  // namespace mrv4xml

#endif
