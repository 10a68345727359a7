// "MIR4 Radial - Standard, Degree 4": radial distortion of degrees 2 and 4 with decentering,
// followed by a cylindric bending C (area-preserving squeeze along a direction):
// undistorted = C f(p).
#ifndef MRV_LENS_MRV4_LDP_RADIAL_DECENTERED_DEG_4_CYLINDRIC_H
#define MRV_LENS_MRV4_LDP_RADIAL_DECENTERED_DEG_4_CYLINDRIC_H

#include "lens/ldp_builtin.h"
#include "lens/warpkit_distortion.h"
#include "lens/warpkit_extender.h"

class mrv4_ldp_radial_decentered_deg_4_cylindric final
    : public warpkit::ldp_builtin<warpkit::vec2d, warpkit::mat2d> {
 public:
  typedef warpkit::radial_decentered_distortion<warpkit::vec2d, warpkit::mat2d>
      distortion_type;

  mrv4_ldp_radial_decentered_deg_4_cylindric();
  ~mrv4_ldp_radial_decentered_deg_4_cylindric() override;

  bool undistort(double x0, double y0, double& x1, double& y1) override;
  using ldp_builtin::distort;
  bool distort(double x0, double y0, double x1_start, double y1_start, double& x1,
               double& y1) override;
  bool getJacobianMatrix(double x0, double y0, double& m00, double& m01, double& m10,
                         double& m11) override;

  const distortion_type& get_distortion() const { return f_; }

 protected:
  bool set_model_parameter(int i, double v) override;

 private:
  distortion_type f_;
  warpkit::cylindric_extender_2<warpkit::vec2d, warpkit::mat2d> cyl_;
};

#endif
