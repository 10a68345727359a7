// The one-point fits, for a frame that sees exactly one usable point of a group (a common
// point whose ray has a non-zero static weight), each the least movement that brings the
// ray onto the point:
//   ph::anpassung_sb_pg_rot_1p: the smallest turn of the bundle about its position, from the
//     usable point of lowest index (others are not looked at);
//   ph::anpassung_sb_stereo_pg_trans: the smallest turn of a stereo pair about the midpoint of
//     its positions, from the first bundle's usable point, else the second's;
//   ph::anpassung_sb_pg_trans: the shortest shift of the position across the ray, from a
//     finite point.
// A ray pointing exactly away from its point is turned by a half turn. ph::expect_1_common
// when there is no usable point, or (stereo and position fit) two or more; an error while
// the result is formed ends the fit quietly, the result members as the caller set them.
#ifndef MRV_CORE_ADJUST_PH_ONE_POINT_FITS_H
#define MRV_CORE_ADJUST_PH_ONE_POINT_FITS_H

#include "core/adjust/ph_newton_fits.h"
#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbuendel.h"

namespace ph {

class anpassung_sb_pg_rot_1p {
 public:
  void opt();

  fit_log log;
  ph_sbuendel* sb = nullptr;
  ph_pgruppe* pg = nullptr;
  int i_p = -1;
  mat3 rot = mat3::identity();
};

class anpassung_sb_stereo_pg_trans {
 public:
  void opt();

  fit_log log;
  ph_sbuendel* sb_a = nullptr;
  ph_sbuendel* sb_b = nullptr;
  ph_pgruppe* pg = nullptr;
  int i_p = -1;
  vec3 pivot{};
  mat3 rot = mat3::identity();  // the turn applied to both bundles
  igl3 trf_a = igl3::identity();
  igl3 trf_b = igl3::identity();

 private:
  // Q from the first usable point of `sb`; false when there is none or Q cannot be formed.
  bool rot_1p(const ph_sbuendel& sb);
};

class anpassung_sb_pg_trans {
 public:
  void opt();

  fit_log log;
  ph_sbuendel* sb = nullptr;
  ph_pgruppe* pg = nullptr;
  int i_p = -1;
  vec3 pos{};
};

// The smallest turn that brings the ray of `ray` onto the point: the identity when it points
// at it already, a half turn about a perpendicular of the ray when it points exactly away.
// umath::divnull for a zero ray direction or a point at the camera.
mat3 turn_onto_point(const ph_sbuendel& sb, const ph_strahl_eintrag& ray, const pg_point& p);

}  // namespace ph

#endif
