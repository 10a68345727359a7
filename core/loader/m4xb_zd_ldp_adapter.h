// ph::m4xb_zd_ldp_adapter: the zoom-distortion function that maps every ray through a project
// lens's distortion model. At a frame change init_by_frame has the lens wrapper configure the
// adapter's own model object from the project; overwrite_parameters then passes the overrides
// on top, so an override always wins over the project. apply turns a camera-frame direction
// (camera looking along -z) into unit filmback coordinates, undistorts them and returns the
// unit direction of the undistorted position at the zoom factor.
//
// One adapter serves one camera and one thread; the core gives each camera sequence a clone,
// and every clone makes its own model object at its first frame. A clone reads the project
// through its own copy of the adapter's accessor, made without walking the tree again.
#ifndef MRV_CORE_LOADER_M4XB_ZD_LDP_ADAPTER_H
#define MRV_CORE_LOADER_M4XB_ZD_LDP_ADAPTER_H

#include <map>
#include <string>

#include "core/loader/m4xb_ldp_wrapper.h"
#include "core/objects/ph_zd_func.h"

namespace ph {

class m4xb_zd_ldp_adapter : public ph_zoom_distortion_func {
 public:
  // The project must outlive the adapter; lengths in cm.
  m4xb_zd_ldp_adapter(mrv4xml::project_cls* project, double fl_cm, double w_fb_cm,
                      double h_fb_cm);
  // The same over the project of `index`, reading it through a copy of that accessor; the
  // tree must be as it was when the accessor was built.
  m4xb_zd_ldp_adapter(const mrv4xml::accessor& index, double fl_cm, double w_fb_cm,
                      double h_fb_cm);
  // Returns the model object, if any, to the model database.
  ~m4xb_zd_ldp_adapter() override;
  m4xb_zd_ldp_adapter(const m4xb_zd_ldp_adapter&) = delete;
  m4xb_zd_ldp_adapter& operator=(const m4xb_zd_ldp_adapter&) = delete;

  // Same project, lengths, zoom and overrides; no model object and no current frame.
  m4xb_zd_ldp_adapter* clone() const override;
  void init(double zoom, double) override { zoom_ = zoom; }
  // On a frame other than the current one: the frame becomes current, then the wrapper
  // updates the model from camera `camera` of the project. Errors of the project access
  // propagate with the frame already changed; a refused update is not reported here.
  void init_by_frame(int camera, int frame) override;
  // Every override to the model in name order, then initializeParameters; nothing without a
  // model object.
  void overwrite_parameters() const override;
  // Records the override; the three built-in lengths also change the adapter's own field.
  void overwrite_parameter(const char* name, double value) override;
  // Without a model object, or where the model refuses a position or leaves a non-finite
  // one, the position maps undistorted. Throws umath::divnull "unit" for a zero result.
  // Allocates nothing.
  umath::vek3d apply(const umath::vek3d& p) const override;
  bool is_dynamic() const override { return true; }
  double w_fb_cm() const override { return w_fb_cm_; }
  double h_fb_cm() const override { return h_fb_cm_; }
  double fl_cm() const override { return fl_cm_; }
  const char* classname() const override { return "m4xb_zd_ldp_adapter"; }

  // The model object the wrapper made, or null.
  mrv4_ld_plugin* model() const { return wrapper_.model; }
  int current_frame() const { return frame_; }

 private:
  static constexpr int no_frame = -10000;

  // The clone of o: its project, lengths and a copy of its accessor.
  explicit m4xb_zd_ldp_adapter(const m4xb_zd_ldp_adapter* o);

  // The ratios apply uses, kept with the lengths: multiplications instead of four divisions
  // per ray.
  void update_scales();

  mrv4xml::project_cls* project_;
  double w_fb_cm_;
  double h_fb_cm_;
  double fl_cm_;
  m4xb_ldp_wrapper wrapper_;
  double zoom_ = 1.0;
  int frame_ = no_frame;
  std::map<std::string, double> overrides_;
  double fl_per_w_ = 0.0, fl_per_h_ = 0.0, w_per_fl_ = 0.0, h_per_fl_ = 0.0;
};

}  // namespace ph

#endif
