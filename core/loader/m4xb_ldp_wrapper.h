// m4xb_ldp_wrapper: keeps one lens-distortion model object configured as a project's lens
// prescribes it for one camera and frame. update() finds the camera's lens, makes the model
// object of the lens's model name (or keeps the one it holds when the name is unchanged),
// passes the lens's distortion parameters and the seven built-in parameters, and initialises
// the object. The model object is returned to the model database by the wrapper's owner.
#ifndef MRV_CORE_LOADER_M4XB_LDP_WRAPPER_H
#define MRV_CORE_LOADER_M4XB_LDP_WRAPPER_H

#include <memory>

class mrv4_ld_plugin;
namespace mrv4xml {
struct project_cls;
struct camera_cls;
struct lens_cls;
class accessor;
}  // namespace mrv4xml

class m4xb_ldp_wrapper {
 public:
  m4xb_ldp_wrapper();
  ~m4xb_ldp_wrapper();
  m4xb_ldp_wrapper(const m4xb_ldp_wrapper&) = delete;
  m4xb_ldp_wrapper& operator=(const m4xb_ldp_wrapper&) = delete;

  // Stores the project (not owned) and, when it is not null, builds the accessor over it.
  void init(mrv4xml::project_cls* project);
  // The project and a copy of o's accessor (none when o has none); no model object.
  void init_from(const m4xb_ldp_wrapper& o);
  // The project of `index` and a copy of it, as init over that project would build it while
  // the tree is unchanged.
  void init_from(const mrv4xml::accessor& index);
  // Configures the model object for the camera at the frame. False after one of its three
  // messages through kiv::report; errors of the project access propagate.
  bool update(mrv4xml::camera_cls* camera, int frame);
  // The camera at `index` of the project's cameras container: kivxml::error::null_pointer
  // naming "cameras" or, for an empty slot, "camera"; std::out_of_range outside it.
  mrv4xml::camera_cls* camera_at(int index) const;
  // The value of adjustable parameter `par` (its position in the lens's ld_pars) under the
  // lens's dynamic distortion mode: its curve at the focal length or focus distance, or its
  // surface at both. False, value untouched, when the lens's distortion is static.
  static bool dynamic_value(mrv4xml::accessor& index, const mrv4xml::lens_cls& lens, int par,
                            double focal_length, double focus_distance, double& value);

  mrv4xml::project_cls* project = nullptr;
  std::unique_ptr<mrv4xml::accessor> accessor;
  mrv4_ld_plugin* model = nullptr;
};

#endif
