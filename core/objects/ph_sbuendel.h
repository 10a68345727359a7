// ph_sbuendel: the ray bundle of one camera in one frame: the camera pose (position,
// orientation kept orthonormal, scale) and one ray per tracked point, by point index. After
// every change of orientation orn_trf = orn * trans(orn_ref) and every ray's trf.dir =
// unit(orn_trf * orig.dir); translations and scalings leave the rays alone. The guarded pose
// operations refuse a bundle linked to a point group (ph_sb_is_linked_to_pg) before changing
// anything and warn, counted, when a fixed translation or rotation is changed. A camera looks
// along the negative z axis of its own frame.
#ifndef MRV_CORE_OBJECTS_PH_SBUENDEL_H
#define MRV_CORE_OBJECTS_PH_SBUENDEL_H

#include <cstdint>
#include <iosfwd>
#include <map>
#include <set>

#include "core/objects/ph_error.h"
#include "core/objects/ph_motion.h"
#include "schema/mrv4xml_enums.h"
#include "util/kiv_demapper.h"
#include "util/kiv_map_vector.h"

class ph_kgsequenz;
class ph_sbuendel;

// One record of a ray: a unit direction, a weight and whether the weight may change.
struct strahl_rec {
  ph::vec3 dir{0, 0, -1};
  double w = 1.000123;
  bool fixed = false;
};

// One ray: the dynamic weight and five records. trf: world direction, its w is w_stat and its
// fixed w_s_fixed; img: image position as unit(x, y, -1); u_orig: measured camera direction;
// cam: after the zoom and distortion function and the shift; orig: in the bundle sequence's
// frame, its w is w_stat_orig.
struct ph_strahl_eintrag {
  double w_dyn = 1;
  strahl_rec trf, img, u_orig, cam, orig;

  double w_stat() const { return trf.w; }
  bool w_s_fixed() const { return trf.fixed; }
  double w_stat_orig() const { return orig.w; }
};

namespace ph {

// A bundle's status: the values of the schema's frame status (ph::sb_status_enum), compared
// and stored as ints by the core.
inline constexpr int FAILED = static_cast<int>(sb_status_enum::FAILED);
inline constexpr int UNDEFINED = static_cast<int>(sb_status_enum::UNDEFINED);
inline constexpr int EXTRAPOLATED = static_cast<int>(sb_status_enum::EXTRAPOLATED);
inline constexpr int INTERPOLATED = static_cast<int>(sb_status_enum::INTERPOLATED);
inline constexpr int THREE_POINT = static_cast<int>(sb_status_enum::THREE_POINT);
inline constexpr int CALCULATED = static_cast<int>(sb_status_enum::CALCULATED);

// The name of a status value ("undefined" for values without one).
const char* sb_status_name(int status);

// One bundle of a camera sequence: bundle sequence i_pg, frame i_frame.
struct sb_ref {
  const ph_kgsequenz* kgs = nullptr;
  int i_pg = 0;
  int i_frame = 0;
  // The defined flag of the frame; std::out_of_range for a bundle sequence or frame outside
  // the camera sequence.
  bool defd() const;
  // The ray bundle of the frame; std::out_of_range as defd. The bundle stays the camera
  // sequence's: the reference only names it.
  ph_sbuendel& sb() const;
  // The frame's class key (ph_frame_key.h), cached in the bundle; std::out_of_range as defd.
  std::uint64_t hash() const;
};

// One bundle sequence of a camera sequence: the one of point group i_pg.
struct sbs_ref {
  const ph_kgsequenz* kgs = nullptr;
  int i_pg = 0;
};

// Squared distance of p from the ray through c along the unit d; for a point at infinity
// (fin false, p a unit direction) the squared sine of the angle between d and p.
inline double dev(const vec3& d, const vec3& c, const vec3& p, bool fin) {
  const vec3 x = d ^ (fin ? p - c : p);
  return x * x;
}

// The angles (phi, the, psi) in degrees of m = R_y(phi) R_x(the) R_z(psi), from its unit
// quaternion; the middle one clamped to its range.
vec3 angles_yxz_deg(const mat3& m);

}  // namespace ph

class ph_sbuendel {
 public:
  using rays_type = kiv::map_vector<int, ph_strahl_eintrag>;
  using ray_handle = kiv::demapper<rays_type::map_type::iterator>;
  static constexpr std::uint32_t undefined_ref = 0xffffffffu;

  ph_sbuendel();
  ph_sbuendel(const ph_sbuendel&) = default;  // the rays' index points into the copy's rays
  ph_sbuendel& operator=(const ph_sbuendel&) = default;

  // ---- Packed reference: camera sequence (6 bits), bundle sequence (6), frame (20) --------
  int ref_kgs() const { return static_cast<int>(ref & 0x3f); }
  int ref_sbs() const { return static_cast<int>((ref >> 6) & 0x3f); }
  int ref_frame() const { return static_cast<int>(ref >> 12); }
  void set_ref(int kgs, int sbs, unsigned long frame) {
    ref = (static_cast<std::uint32_t>(kgs) & 0x3f) |
          ((static_cast<std::uint32_t>(sbs) & 0x3f) << 6) |
          ((static_cast<std::uint32_t>(frame) & 0xfffff) << 12);
  }

  // ---- Guarded pose operations -------------------------------------------------------------
  void translatieren(const ph::vec3& v);
  void translatieren_absolut(const ph::vec3& p);
  void skalieren(const ph::vec3& pivot, double s);
  void rotieren(const ph::mat3& r);
  void rotieren(const ph::vec3& r);
  void rotieren(const ph::quat& q);
  void rotieren(const ph::mat3& r, const ph::vec3& pivot);
  void rotieren(const ph::vec3& r, const ph::vec3& pivot);
  void rotieren(const ph::quat& q, const ph::vec3& pivot);
  void rotieren_absolut(const ph::mat3& r);
  void rotieren_absolut(const ph::vec3& r);
  void rotieren_absolut(const ph::quat& q);
  void transformieren(const ph::igl3& t);
  void transformieren_absolut(const ph::igl3& t);
  // Identity orientation at the origin; scale stays.
  void reset_trf();

  // ---- Target-keeping operations: the target keeps its bearing in the camera frame --------
  void translatieren_ziel(const ph::vec3& v, const ph::vec3& target);
  void skalieren_ziel(const ph::vec3& pivot, const ph::vec3& target, double s);
  void rotieren_ziel(const ph::mat3& r, const ph::vec3& pivot, const ph::vec3& target);
  void rotieren_ziel(const ph::quat& q, const ph::vec3& pivot, const ph::vec3& target);
  // As translatieren_ziel, the new orientation projected by rcon.proj(quaternion, frame).
  template <class RotConstraint>
  void translatieren_ziel_rcon(const ph::vec3& v, const ph::vec3& target,
                               const RotConstraint& rcon, int frame);

  // ---- Unchecked operations of the bundle sequence: no link test, no warning --------------
  void seq_translatieren(const ph::vec3& v);
  void seq_skalieren(const ph::vec3& pivot, double s);
  void seq_transformieren(const ph::igl3& t);
  void seq_rotieren(const ph::mat3& r, const ph::vec3& pivot);

  // ---- Weights ------------------------------------------------------------------------------
  // Sets the dynamic weight of one ray; a linked bundle is warned about and still changed.
  void w_dyn(ray_handle ray, double w);
  void w_dyn(ph_strahl_eintrag& ray, double w);
  // Every dynamic weight back to 1; throws ph_sb_is_linked_to_pg on a linked bundle.
  void reset_w_dyn();
  // Both static weights of ray i (created when missing); ph_changing_fixed_weight when the
  // orig record is fixed (nothing changed) or w_s_fixed is set (w_stat_orig already changed).
  void w_stat_orig(int i, double w);
  // This bundle as src restricted to the rays of `indices`.
  void assign_subset(const ph_sbuendel& src, const std::set<int>& indices);

  // The viewing direction in world coordinates, the world image of the camera's -z axis:
  // orn (0, 0, -1). The orig directions carry the sequence's orientation (orn_ref), which
  // orn_trf takes out again, so orn_trf (0, 0, -1) is that axis only while orn_ref is the
  // identity.
  ph::vec3 z_trf() const { return {-orn(0, 2), -orn(1, 2), -orn(2, 2)}; }
  // orn_trf from orn and orn_ref, then every ray's trf direction from its orig direction.
  void update_rays();

  std::uint32_t ref = undefined_ref;
  int nr = 0;
  std::uint64_t hash = 0;
  rays_type rays;
  ph::mat3 orn_ref = ph::mat3::identity();
  ph::vec3 pos{};
  ph::mat3 orn = ph::mat3::identity();
  double scale = 1;
  ph::mat3 orn_trf = ph::mat3::identity();
  int status = ph::UNDEFINED;
  bool linked_to_pg = false;
  int trans_fixed = 0;
  int rot_fixed = 0;
  bool trans_modified = false;
  bool rot_modified = false;

 private:
  void check_linked(const char* operation) const {
    if (linked_to_pg) ph_throw_one_time<ph_sb_is_linked_to_pg>(operation);
  }
  void warn_trans() const;
  void warn_rot() const;
  void set_orn(const ph::mat3& r);
};

// The report: size, pos, orn, angles, viewing direction, status and the table of rays.
std::ostream& operator<<(std::ostream& os, const ph_sbuendel& sb);

template <class RotConstraint>
void ph_sbuendel::translatieren_ziel_rcon(const ph::vec3& v, const ph::vec3& target,
                                          const RotConstraint& rcon, int frame) {
  const ph::quat q = umath::hunit_map_so3(orn);
  const ph::vec3 b = umath::unit(pos - target), a = umath::unit(pos + v - target);
  const ph::vec3 c = b ^ a;
  ph::vec3 turn{};
  if (c * c != 0) turn = umath::unit(c) * std::atan2(std::sqrt(c * c), b * a);
  const ph::quat qt = umath::h_exp_so3(turn);
  translatieren(v);
  rotieren_absolut(rcon.proj(qt ^ q, frame));
}

#endif
