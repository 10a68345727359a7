// The five built-in models behind one table, and the filmback settings the model tests use.
#ifndef MRV_LENS_TESTS_MODEL_SETUP_H
#define MRV_LENS_TESTS_MODEL_SETUP_H

#include <cmath>
#include <memory>
#include <vector>

#include "lens/mrv4_ld_plugin.h"
#include "lens/mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy.h"
#include "lens/mrv4_ldp_anamorphic_deg_6.h"
#include "lens/mrv4_ldp_classic_mir_mixed.h"
#include "lens/mrv4_ldp_radial_decentered_deg_4_cylindric.h"
#include "lens/mrv4_ldp_radial_deg_8.h"

// One row of the table: the display name and a factory for a fresh model. Tests compare the name
// with what the made model reports, and pick out the fisheye by this text.
struct builtin_kind {
  const char* name;
  std::unique_ptr<mrv4_ld_plugin> (*make)();
};

// Gives each model class a factory of one common type, so that its address fits the make pointer.
// The caller owns the new object.
template <class T>
std::unique_ptr<mrv4_ld_plugin> make_model() {
  return std::make_unique<T>();
}

// The row order is a contract: the parameter table test pairs these rows by index with its own
// list.
inline const std::vector<builtin_kind>& builtin_kinds() {
  static const std::vector<builtin_kind> kinds = {
      {"MIR Classic LD Model", &make_model<mrv4_ldp_classic_mir_mixed>},
      {"MIR4 Radial - Standard, Degree 4",
       &make_model<mrv4_ldp_radial_decentered_deg_4_cylindric>},
      {"MIR4 Radial - Fisheye, Degree 8", &make_model<mrv4_ldp_radial_deg_8>},
      {"MIR4 Anamorphic, Degree 6", &make_model<mrv4_ldp_anamorphic_deg_6>},
      {"MIR4 Anamorphic - Standard, Degree 4",
       &make_model<mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy>},
  };
  return kinds;
}

// The seven built-in parameters; r is half the diagonal.
struct filmback {
  // These defaults give r = 0.5 * sqrt(12.96 + 5.76), about 2.163.
  double fl = 5.0, w = 3.6, h = 2.4, ox = 0.0, oy = 0.0, pa = 1.0, fd = 100.0;
  double r() const { return 0.5 * std::sqrt(w * w + h * h); }

  // Only sets the values; the caller must run initializeParameters afterwards.
  void apply(mrv4_ld_plugin& m) const {
    m.setParameterValue("mrv4_focal_length_cm", fl);
    m.setParameterValue("mrv4_custom_focus_distance_cm", fd);
    m.setParameterValue("mrv4_filmback_width_cm", w);
    m.setParameterValue("mrv4_filmback_height_cm", h);
    m.setParameterValue("mrv4_lens_center_offset_x_cm", ox);
    m.setParameterValue("mrv4_lens_center_offset_y_cm", oy);
    m.setParameterValue("mrv4_pixel_aspect", pa);
  }
  // Diagonal to unit coordinates and back.
  void unit(double u, double v, double& x, double& y) const {
    // The lens centre u = 0 lands at 0.5 + ox / w, so ox = 0.1 puts it at about 0.528.
    x = (u * r() + 0.5 * w + ox) / w;
    y = (v * r() + 0.5 * h + oy) / h;
  }
  void diag(double x, double y, double& u, double& v) const {
    u = ((x - 0.5) * w - ox) / r();
    v = ((y - 0.5) * h - oy) / r();
  }
};

#endif
