// "MIR4 Anamorphic, Degree 6": independent polynomials of degree 6 for x and y from harmonic
// coefficients (18 parameters, even indices for x, odd for y); no extenders. The polynomial
// follows the parameters at initializeParameters. The twist vector is computed in closed form.
#ifndef MRV_LENS_MRV4_LDP_ANAMORPHIC_DEG_6_H
#define MRV_LENS_MRV4_LDP_ANAMORPHIC_DEG_6_H

#include "lens/ldp_builtin.h"
#include "lens/warpkit_distortion.h"

class mrv4_ldp_anamorphic_deg_6 final
    : public warpkit::ldp_builtin<warpkit::vec2d, warpkit::mat2d> {
 public:
  typedef warpkit::generic_anamorphic_distortion<warpkit::vec2d, warpkit::mat2d, 6>
      distortion_type;

  mrv4_ldp_anamorphic_deg_6();
  ~mrv4_ldp_anamorphic_deg_6() override;

  bool undistort(double x0, double y0, double& x1, double& y1) override;
  using ldp_builtin::distort;
  bool distort(double x0, double y0, double x1_start, double y1_start, double& x1,
               double& y1) override;
  bool getJacobianMatrix(double x0, double y0, double& m00, double& m01, double& m10,
                         double& m11) override;
  bool getTwistVector(double x0, double y0, double& t0, double& t1) override;

  const distortion_type& get_distortion() const { return f_; }

 protected:
  bool set_model_parameter(int i, double v) override;
  void prepare() override;

 private:
  distortion_type f_;
};

#endif
