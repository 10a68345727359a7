// ph::anpassung_sb_pg_zoom: the zoom of one frame whose pose is known, from pairs of points
// the frame sees: a zoom change by z stretches every ray's component along the viewing axis
// by z against its component across it, and each pair's angle must match the angle between
// the directions from the camera to its points, which gives z in closed form. The factors of
// many pairs are averaged robustly, the frame's zoom scaled by the mean, and the step repeated
// five times when the distortion depends on the zoom. The frame's zoom is back at its starting
// value on every exit; the estimate is left in `zoom` for the caller to set.
#ifndef MRV_CORE_ADJUST_PH_ZOOM_ESTIMATE_H
#define MRV_CORE_ADJUST_PH_ZOOM_ESTIMATE_H

#include <vector>

#include "core/adjust/ph_voa.h"
#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_pgruppe.h"

namespace ph {

class anpassung_sb_pg_zoom {
 public:
  struct zsa_entry {
    bool valid = false;
    int i = 0;
    int j = 0;
    double factor = 1.0;
  };

  // std::out_of_range for a point-group or frame index outside the camera sequence.
  anpassung_sb_pg_zoom(const sb_ref& frame, const ph_pgruppe* pg);
  anpassung_sb_pg_zoom(ph_kgsequenz* kgs, int frame, const ph_pgruppe* pg, int i_pg);

  bool opt();
  bool step();
  // The factor z > 0 closest to 1 that gives rays ri, rj the angle between pi and pj, about
  // the viewing axis v; false without one. umath::divnull for a zero v.
  static bool solve_pair(const vec3& ri, const vec3& rj, const vec3& pi, const vec3& pj,
                         const vec3& v, double& z);
  void make_pairs();
  void reset_zoom();

  ph_kgsequenz* kgs;
  ph_sbuendel* sb;
  const ph_pgruppe* pg;
  int i_frame;
  int i_pg;
  std::vector<int> common;
  std::vector<zsa_entry> pairs;
  double zoom = 1;
  double variance = 0;
  double zoom_start = 1;

 private:
  void init();
};

}  // namespace ph

#endif
