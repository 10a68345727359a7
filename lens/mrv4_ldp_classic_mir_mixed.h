// "MIR Classic LD Model": one polynomial of degree 4 with an anamorphic squeeze and a
// curvature in x and y; five parameters, no extenders.
#ifndef MRV_LENS_MRV4_LDP_CLASSIC_MIR_MIXED_H
#define MRV_LENS_MRV4_LDP_CLASSIC_MIR_MIXED_H

#include "lens/ldp_builtin.h"
#include "lens/warpkit_distortion.h"

class mrv4_ldp_classic_mir_mixed final
    : public warpkit::ldp_builtin<warpkit::vec2d, warpkit::mat2d> {
 public:
  typedef warpkit::classic_mir_mixed_distortion<warpkit::vec2d, warpkit::mat2d> distortion_type;

  mrv4_ldp_classic_mir_mixed();
  ~mrv4_ldp_classic_mir_mixed() override;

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
};

#endif
