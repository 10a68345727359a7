/*
 * Converts between a stereo offset and the poses of two cameras, in both directions, and checks
 * pairs of sequences with the result. stereo_ivd_check measures each jointly defined frame through
 * stereo_offset and compares it with the record in the secondary's kg; the stream operator prints
 * its report. The remaining functions judge how two viewing axes converge and whether the relative
 * rotation agrees between point groups. Sequences are matched purely by index, so both must list
 * point groups and frames in the same order.
 */
#include "core/adjust/ph_stereo_geometry.h"

#include <cmath>
#include <ostream>
#include <vector>

#include "numerics/umath_fnkt.h"
#include "numerics/umath_rot.h"

namespace ph {

namespace {

vec3 column(const mat3& r, int c) { return {r(0, c), r(1, c), r(2, c)}; }

vec3 offset_of(const ph_kgeometrie& g) { return {g.iocular, g.vshift, g.dshift}; }

// Strict bounds: a deviation equal to its bound passes.
constexpr double kLateralBound = 5e-12;
constexpr double kDepthBound = 7e-12;
constexpr double kSameRotation = 1e-12;

}  // namespace

std::ostream& operator<<(std::ostream& os, const stereo_ivd_report& r) {
  if (r.n_failed == 0) return os;
  os << r.name << ", ivd: *** fail ***" << std::endl;
  os << "ivd: " << r.n_failed << " / " << r.n_compared << ": " << r.max_dx << " " << r.max_dy
     << " " << r.max_dz << std::endl;
  return os;
}

vec3 stereo_secondary_position(const sb_ref& prim, const sb_ref& sec) {
  // The offset is read from the secondary's kg at the primary's frame index. It stands outside the
  // try block so that an out_of_range reaches the caller instead of becoming the fallback
  // position.
  const vec3 s =
      offset_of(sec.kgs->kg.at(static_cast<std::size_t>(prim.i_frame)));
  const ph_sbuendel& a = prim.sb();
  const ph_sbuendel& b = sec.sb();
  try {
    const vec3 y = column(a.orn, 1), z_a = column(a.orn, 2), z_b = column(b.orn, 2);
    const vec3 w = umath::ortho(y) * z_b;
    // Both arguments scale with |w|, so w needs no normalising. With y = (0,1,0), z_a = (0,0,1)
    // and w = (1,0,1), phi is atan2(1, 1), 45 degrees, and m turns by 22.5.
    const double phi = std::atan2(y * (z_a ^ w), z_a * w);
    // so3_map_aaa is the identity for |y|^2 = 0 and normalises the axis itself.
    const mat3 m = umath::so3_map_aaa<double>(phi / 2, y);
    return a.pos + m * (a.orn * s);
  } catch (...) {
    return b.pos;
  }
}

// q is p_b moved along a's up axis to the height of p_a, which splits off v; the rest is divided
// into d along the bisector m and h across it. For two identity rotations, p_a at the origin and
// p_b = (3,4,5), q is (3,0,5) and the result (3,4,5). h and v are lengths and carry no sign,
// whereas d is signed.
vec3 stereo_offset(const vec3& p_a, const mat3& r_a, const vec3& p_b, const mat3& r_b) {
  try {
    const vec3 n = umath::unit(column(r_a, 1));
    const vec3 dp = p_b - p_a;
    const vec3 q = p_a + dp - n * (n * dp);
    const double v = umath::norm2(q - p_b);
    const vec3 z_b = umath::unit(column(r_b, 2));
    const vec3 m = umath::unit(umath::unit(column(r_a, 2)) + umath::unit(z_b - n * (n * z_b)));
    const double d = m * (q - p_a);
    const double h = umath::norm2((q - p_a) - m * d);
    return {h, v, d};
  } catch (...) {
    return {};
  }
}

vec3 stereo_offset(const ph_sbuendel& a, const ph_sbuendel& b) {
  return stereo_offset(a.pos, a.orn, b.pos, b.orn);
}

stereo_ivd_report stereo_ivd_check(const ph_kgsequenz& prim, const ph_kgsequenz& sec,
                                   const std::string& name) {
  stereo_ivd_report r;
  r.name = name;
  for (std::size_t i = 0; i < prim.sbs.size(); ++i) {
    const ph_sbsequenz& pa = prim.sbs[i];
    const ph_sbsequenz& pb = sec.sbs.at(i);
    for (std::size_t f = 0; f < prim.kg.size(); ++f) {
      // These at calls also check the bounds for the unchecked accesses to the same entries below.
      if (!pa.entries.at(f).first || !pb.entries.at(f).first) continue;
      const vec3 o = stereo_offset(pa.entries[f].second, pb.entries[f].second);
      const vec3 s = offset_of(sec.kg.at(f));
      // Magnitudes are compared because the measured h and v have lost their sign: a prescribed -3
      // realised as 3 deviates by 0.
      const double dx = std::fabs(std::fabs(o[0]) - std::fabs(s[0]));
      const double dy = std::fabs(std::fabs(o[1]) - std::fabs(s[1]));
      const double dz = std::fabs(std::fabs(o[2]) - std::fabs(s[2]));
      r.max_dx = std::max(r.max_dx, dx);
      r.max_dy = std::max(r.max_dy, dy);
      r.max_dz = std::max(r.max_dz, dz);
      if (dx > kLateralBound || dy > kLateralBound || dz > kDepthBound) ++r.n_failed;
      ++r.n_compared;
    }
  }
  return r;
}

void convergence_measures(const ph_sbuendel& sb1, const ph_sbuendel& sb2, double& asymmetry,
                          double& tilt, double& cross_sq) {
  const mat3 p1 = umath::ortho(column(sb1.orn, 2)), p2 = umath::ortho(column(sb2.orn, 2));
  // Least-squares point of both viewing axes; singular (divnull) for parallel axes.
  const vec3 c = umath::invert(p1 + p2) * (p1 * sb1.pos + p2 * sb2.pos);
  const double d1 = umath::norm2(sb1.pos - c), d2 = umath::norm2(sb2.pos - c);
  // Relative to the summed distances, so it lies between 0 and 1 and does not depend on scale:
  // distances 4 and 6 give 0.2.
  asymmetry = std::fabs(d2 - d1) / (d2 + d1);
  // The length of k is the sine of the angle between the up axes; when they are parallel, both
  // cross_sq and the tilt's numerator vanish.
  const vec3 k = column(sb1.orn, 1) ^ column(sb2.orn, 1);
  cross_sq = k * k;
  const vec3 base = sb2.pos - sb1.pos;
  tilt = std::fabs(k * base) / umath::norm2(base);
}

bool same_relative_rotation(const ph_kgsequenz& a, const ph_kgsequenz& b, int& n_compared,
                            int& n_other) {
  bool same = true;
  n_compared = 0;
  n_other = 0;
  std::vector<quat> rel;
  for (std::size_t f = 0; f < a.kg.size(); ++f) {
    rel.clear();
    for (std::size_t i = 0; i < a.sbs.size(); ++i) {
      const ph_sbsequenz& sa = a.sbs[i];
      const ph_sbsequenz& sb = b.sbs.at(i);
      if (!sa.entries.at(f).first || !sb.entries.at(f).first) continue;
      // Taking b's orientation in a's axes cancels any rotation G common to both, since the
      // inverse of G R_a times G R_b is again the inverse of R_a times R_b. Point groups with
      // different axes thus become comparable.
      const mat3 r = umath::invert(sa.entries[f].second.orn) * sb.entries[f].second.orn;
      rel.push_back(umath::h_exp_so3(umath::fnkt_matrix_typ_3_3<>::inv_exp_so3(r)));
    }
    // The first group defined in both sequences is the frame's reference, so a frame with fewer
    // than two such groups adds no comparison.
    for (std::size_t k = 1; k < rel.size(); ++k) {
      ++n_compared;
      const double dw = rel[k].w - rel[0].w;
      const vec3 dv = rel[k].v - rel[0].v;
      if (std::sqrt(dw * dw + dv * dv) > kSameRotation) {
        same = false;
        // Leaves only this frame's loop; later frames are still compared and counted.
        break;
      }
    }
  }
  return same;
}

}  // namespace ph
