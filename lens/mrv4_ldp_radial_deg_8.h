// "MIR4 Radial - Fisheye, Degree 8": an equisolid-angle fisheye projection turned into a
// rectilinear image, then a radial polynomial of degree 8. Uses the focal length: in diagonal
// units fn = focal length / r. Positions whose fisheye angle reaches 90 degrees (radius
// sqrt(2) fn and beyond) lie outside the projection: undistort refuses them with false and
// NaN outputs, so a caller that misses the result cannot go on with stale values.
#ifndef MRV_LENS_MRV4_LDP_RADIAL_DEG_8_H
#define MRV_LENS_MRV4_LDP_RADIAL_DEG_8_H

#include "lens/ldp_builtin.h"
#include "lens/warpkit_distortion.h"

class mrv4_ldp_radial_deg_8 final : public warpkit::ldp_builtin<warpkit::vec2d, warpkit::mat2d> {
 public:
  typedef warpkit::generic_radial_distortion<warpkit::vec2d, warpkit::mat2d, 4> distortion_type;

  mrv4_ldp_radial_deg_8();
  ~mrv4_ldp_radial_deg_8() override;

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
  // Fisheye to rectilinear; false when p lies outside the projection.
  bool fisheye_to_rectilinear(const warpkit::vec2d& p, warpkit::vec2d& q) const;
  double fn() const { return get_focal_length() / get_half_diagonal(); }

  distortion_type f_;
  // The rectilinear radius is capped here (diagonal units): near 90 degrees it grows without
  // bound.
  double rho_rect_max_ = 5.0;
};

#endif
