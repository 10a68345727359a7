/*
 * Keeps the pose of one camera and the directions of its rays consistent while either is changed.
 * The rule behind it is orn_trf = orn * trans(orn_ref) and trf.dir = unit(orn_trf * orig.dir),
 * which update_rays restores and which has to be restored after any change of orn or orn_ref.
 * Guarded operations check the link and report fixed poses before they change anything; the seq_
 * operations skip both and serve motions of a whole sequence. Weights, the copying of a subset of
 * rays and a text report complete the bundle.
 */
#include "core/objects/ph_sbuendel.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "numerics/umath_rot.h"
#include "util/tab_table.h"

namespace ph {

const char* sb_status_name(int status) {
  switch (status) {
    case FAILED:
      return "failed";
    case EXTRAPOLATED:
      return "extrapolated";
    case INTERPOLATED:
      return "interpolated";
    case THREE_POINT:
      return "three_point";
    case CALCULATED:
      return "calculated";
    default:
      // UNDEFINED has no case of its own and ends here together with unknown values, unlike in
      // sb_status_char, which tells the two apart.
      return "undefined";
  }
}

}  // namespace ph

using ph::mat3;
using ph::quat;
using ph::vec3;

ph_sbuendel::ph_sbuendel() { orn_trf = orn * umath::trans(orn_ref); }

void ph_sbuendel::warn_trans() const {
  if (trans_fixed) ph_warn_one_time<ph_sb_free_trans_not_allowed>();
}

void ph_sbuendel::warn_rot() const {
  if (rot_fixed) ph_warn_one_time<ph_sb_free_rot_not_allowed>();
}

void ph_sbuendel::update_rays() {
  // The transpose undoes the reference orientation before the current one is applied. When orn
  // equals orn_ref the product is the identity and every ray keeps its original direction.
  orn_trf = orn * umath::trans(orn_ref);
  for (auto& [i, r] : rays) r.trf.dir = umath::unit(orn_trf * r.orig.dir);
}

void ph_sbuendel::set_orn(const mat3& r) {
  orn = r;
  // Callers may pass a product with rounding errors or, from transformieren, one that carries a
  // scale factor; only the rotation may stay in orn. The rays are updated afterwards because they
  // use the final matrix.
  ph::orthonormalise(orn);
  update_rays();
  rot_modified = true;
}

// ---- Guarded pose operations --------------------------------------------------------------

void ph_sbuendel::translatieren(const vec3& v) {
  // The link check stands ahead of every change in the guarded operations, so a refused call
  // leaves the pose as it was.
  check_linked("translatieren");
  warn_trans();
  pos += v;
  trans_modified = true;
}

void ph_sbuendel::translatieren_absolut(const vec3& p) {
  check_linked("translatieren_absolut");
  warn_trans();
  pos = p;
  trans_modified = true;
}

void ph_sbuendel::skalieren(const vec3& pivot, double s) {
  check_linked("skalieren");
  warn_trans();
  // Only the distance from the pivot changes; orientation and ray directions do not depend on it
  // and need no update.
  pos = pivot + s * (pos - pivot);
  scale *= s;
  trans_modified = true;
}

void ph_sbuendel::rotieren(const mat3& r) {
  check_linked("rotieren");
  warn_rot();
  // Multiplying from the left turns the camera about the world axes, on the spot, since pos is not
  // involved.
  set_orn(r * orn);
}

void ph_sbuendel::rotieren(const vec3& r) { rotieren(ph::rotation_of_vector(r)); }
void ph_sbuendel::rotieren(const quat& q) { rotieren(umath::m_hom_so3(q)); }

void ph_sbuendel::rotieren(const mat3& r, const vec3& pivot) {
  // The inner rotieren checks the link too, but only after pos has been changed, so the check is
  // needed here as well.
  check_linked("rotieren");
  warn_trans();
  // A quarter turn about z with the pivot at the origin takes pos (1, 0, 0) to (0, 1, 0); the call
  // below then turns the orientation by the same r.
  pos = r * (pos - pivot) + pivot;
  trans_modified = true;
  rotieren(r);
}

void ph_sbuendel::rotieren(const vec3& r, const vec3& pivot) {
  rotieren(ph::rotation_of_vector(r), pivot);
}
void ph_sbuendel::rotieren(const quat& q, const vec3& pivot) {
  rotieren(umath::m_hom_so3(q), pivot);
}

void ph_sbuendel::rotieren_absolut(const mat3& r) {
  check_linked("rotieren_absolut");
  warn_rot();
  set_orn(r);
}

void ph_sbuendel::rotieren_absolut(const vec3& r) { rotieren_absolut(ph::rotation_of_vector(r)); }
void ph_sbuendel::rotieren_absolut(const quat& q) { rotieren_absolut(umath::m_hom_so3(q)); }

void ph_sbuendel::transformieren(const ph::igl3& t) {
  check_linked("transformieren");
  warn_trans();
  warn_rot();
  pos = t.m * pos + t.t;
  trans_modified = true;
  // A scale in t.m acts on the position above but drops out of the orientation, because set_orn
  // orthonormalises the product.
  set_orn(t.m * orn);
}

void ph_sbuendel::transformieren_absolut(const ph::igl3& t) {
  check_linked("transformieren_absolut");
  warn_trans();
  warn_rot();
  pos = t.t;
  trans_modified = true;
  set_orn(t.m);
}

void ph_sbuendel::reset_trf() { transformieren_absolut(ph::igl3::identity()); }

// ---- Target-keeping operations --------------------------------------------------------------

void ph_sbuendel::translatieren_ziel(const vec3& v, const vec3& target) {
  // b and a are the bearings from the target to the camera before and after the move. Turning the
  // camera by the rotation from b to a keeps the target at the same place in the view: target at
  // the origin, pos (0, 0, 5) and v (5, 0, 0) give a turn of 45 degrees about y. The camera may
  // not coincide with the target at either end, as no bearing exists there.
  const vec3 b = umath::unit(pos - target), a = umath::unit(pos + v - target);
  const mat3 turn = umath::ee_so3(b, a);  // refuses opposite bearings before anything moves
  translatieren(v);
  rotieren(turn);
}

void ph_sbuendel::skalieren_ziel(const vec3& pivot, const vec3& target, double s) {
  const vec3 p = pivot + s * (pos - pivot);
  // Only the displacement is handed on; the orientation then follows from the changed bearing to
  // the target.
  translatieren_ziel(p - pos, target);
}

void ph_sbuendel::rotieren_ziel(const mat3& r, const vec3& pivot, const vec3& target) {
  // r moves just the position here. The orientation is not turned by r itself but by the rotation
  // between the two bearings.
  const vec3 p = r * (pos - pivot) + pivot;
  translatieren_ziel(p - pos, target);
}

void ph_sbuendel::rotieren_ziel(const quat& q, const vec3& pivot, const vec3& target) {
  rotieren_ziel(umath::m_hom_so3(q), pivot, target);
}

// ---- Unchecked operations -------------------------------------------------------------------

void ph_sbuendel::seq_translatieren(const vec3& v) {
  // No link check and no warning, because a motion of the whole sequence has to take every bundle
  // along; the modified flag is still set.
  pos += v;
  trans_modified = true;
}

void ph_sbuendel::seq_skalieren(const vec3& pivot, double s) {
  pos = pivot + s * (pos - pivot);
  scale *= s;
  trans_modified = true;
}

void ph_sbuendel::seq_transformieren(const ph::igl3& t) {
  // The reference turns with the bundle, so orn_trf becomes R * orn_trf * trans(R), the same
  // relative turn seen in the moved axes. This presumes that the caller has already turned
  // orig.dir by the same motion, as ph_sbsequenz does with refresh_rays.
  orn_ref = t.m * orn_ref;
  ph::orthonormalise(orn_ref);
  pos = t.m * pos + t.t;
  orn = t.m * orn;
  ph::orthonormalise(orn);
  update_rays();
  trans_modified = rot_modified = true;
}

void ph_sbuendel::seq_rotieren(const mat3& r, const vec3& pivot) {
  pos = r * (pos - pivot) + pivot;
  orn_ref = r * orn_ref;
  ph::orthonormalise(orn_ref);
  orn = r * orn;
  ph::orthonormalise(orn);
  // Has to follow both orthonormalised matrices, since orn_trf is formed from the two of them.
  update_rays();
  trans_modified = rot_modified = true;
}

// ---- Weights --------------------------------------------------------------------------------

void ph_sbuendel::w_dyn(ph_strahl_eintrag& ray, double w) {
  // A link is only warned about here, while reset_w_dyn passes through check_linked.
  if (linked_to_pg) ph_warn_one_time<ph_sb_is_linked_to_pg>("w_dyn");
  ray.w_dyn = w;
}

void ph_sbuendel::w_dyn(ray_handle ray, double w) { w_dyn(*ray, w); }

void ph_sbuendel::reset_w_dyn() {
  check_linked("reset_w_dyn");
  for (auto& [i, r] : rays) r.w_dyn = 1;
}

void ph_sbuendel::w_stat_orig(int i, double w) {
  if (linked_to_pg) ph_warn_one_time<ph_sb_is_linked_to_pg>("w_stat_orig");
  // Has to come before the lookup, which adds an entry for an index not present yet.
  if (i < 0) throw ph_undefined_index(i);
  ph_strahl_eintrag& r = rays[i];
  if (r.orig.fixed) ph_throw_one_time<ph_changing_fixed_weight>();
  r.orig.w = w;
  if (r.trf.fixed) ph_throw_one_time<ph_changing_fixed_weight>();
  r.trf.w = w;
  hash = 0;
}

void ph_sbuendel::assign_subset(const ph_sbuendel& src, const std::set<int>& indices) {
  // Clears the rays before src is read, so src must be a different bundle. orn_ref is kept, and
  // orn_trf is formed anew from it with the identity orientation.
  rays = rays_type();
  hash = 0;
  pos = vec3{};
  orn = mat3::identity();
  scale = 1;
  trans_modified = rot_modified = false;
  orn_trf = orn * umath::trans(orn_ref);
  trans_fixed = rot_fixed = 0;
  auto s = src.rays.begin();
  auto k = indices.begin();
  // Merges two ascending sequences in one pass, always advancing the one with the smaller index:
  // rays 1, 3, 5 and indices 3, 4, 5 copy 3 and 5. Indices without a ray in src are passed over.
  while (s != src.rays.end() && k != indices.end()) {
    if (s->first < *k) {
      ++s;
    } else if (*k < s->first) {
      ++k;
    } else {
      const ph_strahl_eintrag& from = s->second;
      ph_strahl_eintrag& r = rays[s->first];
      r.orig.dir = umath::unit(from.orig.dir);
      r.trf.dir = umath::unit(orn_trf * from.orig.dir);
      hash = 0;
      // The weight is set before the fixed flags are copied; the other way round, a fixed ray
      // would trip the check in w_stat_orig on its own copy.
      w_stat_orig(s->first, from.orig.w);
      r.orig.fixed = r.trf.fixed = from.orig.fixed;
      w_dyn(r, from.w_dyn);
      ++s;
      ++k;
    }
  }
  // The pose comes last so that set_orn recomputes every copied trf.dir with the final orn_trf. It
  // also sets both modified flags again, and the fixed flags cleared above keep it from warning.
  transformieren_absolut({src.orn, src.pos});
}

// ---- Report ---------------------------------------------------------------------------------

namespace {

constexpr double kDegPerRad = 57.29577951308232;

void write_row(std::ostream& os, const mat3& m, int r) {
  os << m(r, 0) << ' ' << m(r, 1) << ' ' << m(r, 2) << '\n';
}

// Angles about y, x and z, in degrees, of the unit quaternion of m.
vec3 angles_deg(const mat3& m) {
  const quat h = umath::hunit_map_so3(m);
  const double q0 = h.w, q1 = h.v[0], q2 = h.v[1], q3 = h.v[2];
  // The quaternion terms are matrix elements: phi is atan2(m02, m22), c is -m12 and psi is
  // atan2(m10, m11), which fits m = Ry * Rx * Rz. A quarter turn about y has q0 = q2 = sqrt(1/2),
  // so phi = atan2(1, 0) = 90 degrees and the other two are 0.
  const double phi = std::atan2(2 * (q0 * q2 + q1 * q3), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3);
  double c = 2 * (q0 * q1 - q2 * q3) / (q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
  // Rounding can push the sine just past 1, where asin would return NaN; clamped, it gives 90
  // degrees.
  c = std::clamp(c, -1.0, 1.0);
  const double psi = std::atan2(2 * (q0 * q3 + q1 * q2), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3);
  return {phi * kDegPerRad, std::asin(c) * kDegPerRad, psi * kDegPerRad};
}

}  // namespace

namespace ph {
vec3 angles_yxz_deg(const mat3& m) { return angles_deg(m); }
}  // namespace ph

std::ostream& operator<<(std::ostream& os, const ph_sbuendel& sb) {
  os << "size\t" << sb.rays.size() << '\n';
  os << "pos\t" << sb.pos[0] << ' ' << sb.pos[1] << ' ' << sb.pos[2] << '\n';
  os << "orn\t";
  write_row(os, sb.orn, 0);
  os << "   \t";
  write_row(os, sb.orn, 1);
  os << "   \t";
  write_row(os, sb.orn, 2);
  os << "ang\t" << angles_deg(sb.orn) << '\n';
  // The product rather than z_trf's negated column, which writes the identity's zeros as -0.
  const vec3 z = sb.orn_trf * vec3{0, 0, -1};
  // orn_trf applied to the negative z axis, so this is the view direction relative to orn_ref and
  // not the third column of orn printed above.
  os << "dir\t" << z[0] << ' ' << z[1] << ' ' << z[2] << '\n';
  os << "status\t" << ph::sb_status_name(sb.status) << '\n';
  tab_table t('+');
  t.new_caption();
  t << tab_begin_entry << "ph_sbuendel " << sb.nr << tab_end_entry;
  t.new_separator();
  t.new_row();
  t << "index" << "orig" << "trf" << "w_stat" << "w_s_fixed" << "w_dyn";
  t.new_separator();
  for (const auto& [i, r] : sb.rays) {
    t.new_row();
    t << i << r.orig.dir << r.trf.dir << r.w_stat() << (r.w_s_fixed() ? "ja" : "nein") << r.w_dyn;
  }
  t.new_separator();
  return os << t;
}
