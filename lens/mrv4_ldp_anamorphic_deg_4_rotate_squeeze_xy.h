// "MIR4 Anamorphic - Standard, Degree 4": independent polynomials of degree 4 for x and y from
// harmonic coefficients, wrapped in a lens rotation R, squeezes Sx and Sy and the pixel aspect
// P: undistorted = G f(H^-1 p) with G = R Sx Sy P and H = P R. G, H and the polynomial follow
// the parameters at initializeParameters.
#ifndef MRV_LENS_MRV4_LDP_ANAMORPHIC_DEG_4_ROTATE_SQUEEZE_XY_H
#define MRV_LENS_MRV4_LDP_ANAMORPHIC_DEG_4_ROTATE_SQUEEZE_XY_H

#include "lens/ldp_builtin.h"
#include "lens/warpkit_distortion.h"
#include "lens/warpkit_extender.h"

class mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy final
    : public warpkit::ldp_builtin<warpkit::vec2d, warpkit::mat2d> {
 public:
  typedef warpkit::generic_anamorphic_distortion<warpkit::vec2d, warpkit::mat2d, 4>
      distortion_type;

  mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy();
  ~mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy() override;

  bool undistort(double x0, double y0, double& x1, double& y1) override;
  using ldp_builtin::distort;
  bool distort(double x0, double y0, double x1_start, double y1_start, double& x1,
               double& y1) override;
  bool getJacobianMatrix(double x0, double y0, double& m00, double& m01, double& m10,
                         double& m11) override;

  const distortion_type& get_distortion() const { return f_; }

 protected:
  bool set_model_parameter(int i, double v) override;
  void prepare() override;

 private:
  distortion_type f_;
  warpkit::rotation_extender<warpkit::vec2d, warpkit::mat2d> rot_;
  warpkit::squeeze_x_extender<warpkit::vec2d, warpkit::mat2d> sx_;
  warpkit::squeeze_y_extender<warpkit::vec2d, warpkit::mat2d> sy_;
  warpkit::squeeze_x_extender<warpkit::vec2d, warpkit::mat2d> pa_;
  warpkit::linear_extender<warpkit::vec2d, warpkit::mat2d> g_;  // after the function
  warpkit::linear_extender<warpkit::vec2d, warpkit::mat2d> h_;  // before it, as its inverse
};

#endif
