// The zoom and distortion functions: each turns the original direction of a tracked image
// point into the camera-frame direction of its ray, for the zoom and frame last given. Calling
// protocol before every apply: init(focal value, focus), init_by_frame(camera, frame),
// overwrite_parameters(). ph_zd_identity_func is the distortion-free pinhole with a 2 x 2
// filmback and focal length 1.
#ifndef MRV_CORE_OBJECTS_PH_ZD_FUNC_H
#define MRV_CORE_OBJECTS_PH_ZD_FUNC_H

#include "numerics/umath.h"

class ph_zoom_distortion_func {
 public:
  virtual ~ph_zoom_distortion_func();
  // A function that behaves like this one, owned by the caller.
  virtual ph_zoom_distortion_func* clone() const = 0;
  // The focal value (zoom) and the frame's focus for the next apply calls.
  virtual void init(double focal, double focus) = 0;
  // Selects the camera and frame whose lens values apply uses; nothing here.
  virtual void init_by_frame(int camera, int frame);
  // Applies the values recorded by overwrite_parameter to the current state.
  virtual void overwrite_parameters() const = 0;
  virtual void overwrite_parameter(const char* name, double value) = 0;
  virtual umath::vek3d apply(const umath::vek3d& u) const = 0;
  virtual bool is_dynamic() const = 0;
  virtual double w_fb_cm() const = 0;
  virtual double h_fb_cm() const = 0;
  virtual double fl_cm() const = 0;
  virtual const char* classname() const = 0;
};

class ph_zd_identity_func : public ph_zoom_distortion_func {
 public:
  ~ph_zd_identity_func() override;
  ph_zd_identity_func* clone() const override { return new ph_zd_identity_func(*this); }
  void init(double focal, double) override { f_ = focal; }
  void overwrite_parameters() const override {}
  void overwrite_parameter(const char*, double) override {}
  // unit(u_x, u_y, f u_z); divnull "unit" when that is the zero vector.
  umath::vek3d apply(const umath::vek3d& u) const override {
    return umath::unit(umath::vek3d{u[0], u[1], u[2] * f_});
  }
  bool is_dynamic() const override { return false; }
  double w_fb_cm() const override { return 2.0; }
  double h_fb_cm() const override { return 2.0; }
  double fl_cm() const override { return 1.0; }
  const char* classname() const override { return "ph_zd_identity_func"; }

 private:
  double f_ = 1.0;
};

#endif
