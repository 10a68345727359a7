// ph_sbsequenz: the ray bundles of one camera for one point group, one entry (defined flag and
// bundle) per frame, with a similarity of its own (pos, orn, scale) and an optional mirror
// axis. Motions of the sequence act on every entry, defined or not, through the bundles'
// unchecked operations, so linked bundles and fixed poses move too. Invariant after every
// operation: composite = (scale * orn, pos) and orn_mirror = orn * M(mirror_axis).
#ifndef MRV_CORE_OBJECTS_PH_SBSEQUENZ_H
#define MRV_CORE_OBJECTS_PH_SBSEQUENZ_H

#include <cstdint>
#include <iosfwd>

#include "core/objects/ph_sbuendel.h"
#include "util/kiv_set_vector.h"

class ph_sbsequenz : public kiv::set_vector<ph_sbuendel> {
 public:
  ph_sbsequenz() { reset_trf(); }

  // Writes camera sequence k, bundle sequence j and the entry's index into every bundle's
  // packed reference.
  void set_ref(int k, int j);

  // ---- Motions ------------------------------------------------------------------------------
  void translatieren(const ph::vec3& v);
  void skalieren(const ph::vec3& pivot, double f);
  void rotieren(const ph::mat3& q, const ph::vec3& pivot);
  void rotieren(const ph::quat& q, const ph::vec3& pivot);
  void rotieren(const ph::vec3& w, const ph::vec3& pivot);
  // REQUIRES nothing of t: a linear part whose determinant is not positive (or not a number) is
  // refused with umath::illop "transformieren" before anything changes.
  void transformieren(const ph::igl3& t);
  // The sequence's own pose back to the identity, every bundle's pose through its checked
  // reset (which refuses linked bundles); the bundles' scale and orn_ref stay.
  void reset_trf();
  void set_mirror(int axis);

  // ---- Reports and diagnostics --------------------------------------------------------------
  std::ostream& out_tab_presence(std::ostream& os) const;
  std::ostream& out_tab_status(std::ostream& os) const;
  std::ostream& out_tab_angles(std::ostream& os) const;
  std::ostream& out_point_chart(std::ostream& os) const;
  std::ostream& out_ruler(std::ostream& os) const;
  ph::vec3 mean_pos() const;
  ph::mat3 cov_pos() const;

  ph::vec3 pos{};
  ph::mat3 orn = ph::mat3::identity();
  double scale = 1;
  std::int32_t mirror_axis = -1;
  ph::igl3 composite = ph::igl3::identity();
  ph::mat3 orn_mirror = ph::mat3::identity();

 private:
  void refresh();
  void refresh_rays(ph_sbuendel& sb) const;
};

// The sequence table: one row per entry with defined, linked, status, pos, orn and ray count.
std::ostream& operator<<(std::ostream& os, const ph_sbsequenz& s);

namespace ph {
// The status character of the reports ("?" for values without one).
char sb_status_char(int status);
}  // namespace ph

#endif
