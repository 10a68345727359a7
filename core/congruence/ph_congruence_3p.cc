#include "core/congruence/ph_congruence_3p.h"

#include <cmath>

#include "numerics/umath_eigen.h"
#include "numerics/umath_rot.h"

namespace ph {

using umath::mat2d;
using umath::mat3d;
using umath::vek2d;
using umath::vek3d;

bool congruence_planar_rotation(congruence_planar& f) {
  double y = 0, x = 0;
  for (int i = 0; i < 3; ++i) {
    y += f.a[i][0] * f.b[i][1] - f.a[i][1] * f.b[i][0];
    x += f.a[i] * f.b[i];
  }
  if (x == 0 && y == 0) return false;
  const double angle = -std::atan2(y, x);
  const double c = std::cos(angle), s = std::sin(angle);
  const mat2d r{c, -s, s, c};
  vek2d b[3];
  double n = 0, ab = 0;
  for (int i = 0; i < 3; ++i) {
    b[i] = r * f.b[i];
    n += b[i] * b[i];
    ab += f.a[i] * b[i];
  }
  for (int i = 0; i < 3; ++i) f.b[i] = b[i];
  if (n == 0) return false;
  f.angle = angle;
  f.rotation = r;
  f.scale = ab / n;
  for (int i = 0; i < 3; ++i) f.b[i] *= f.scale;
  return true;
}

bool congruence_planar_similarity(congruence_planar& f) {
  const vek2d ca = (f.a[0] + f.a[1] + f.a[2]) / 3.0, cb = (f.b[0] + f.b[1] + f.b[2]) / 3.0;
  for (int i = 0; i < 3; ++i) {
    f.a[i] -= ca;
    f.b[i] -= cb;
  }
  if (!congruence_planar_rotation(f)) return false;
  f.translation = ca - f.rotation * cb * f.scale;
  return true;
}

namespace {
// The unit normal of a centred triangle: the eigenvector of the smallest eigenvalue of its
// scatter matrix. For a collinear triangle any unit vector normal to the line.
vek3d triangle_normal(const vek3d (&x)[3]) {
  mat3d s{};
  for (const vek3d& v : x) s += umath::tensq(v);
  double l1, l2, l3;
  vek3d e1, e2, e3;
  umath::eigensystem_symm(s, l1, l2, l3, e1, e2, e3, 0);
  return e1;
}
}  // namespace

bool congruence_3p_calc(congruence_3p& f) {
  const vek3d ca = (f.a[0] + f.a[1] + f.a[2]) / 3.0, cb = (f.b[0] + f.b[1] + f.b[2]) / 3.0;
  for (int i = 0; i < 3; ++i) {
    f.a[i] -= ca;
    f.b[i] -= cb;
  }
  const vek3d ez{0, 0, 1};
  const mat3d ra = umath::so3_map_ee(triangle_normal(f.a), ez);
  mat3d rb = umath::so3_map_ee(triangle_normal(f.b), ez);
  for (int i = 0; i < 3; ++i) {
    f.a[i] = ra * f.a[i];
    f.b[i] = rb * f.b[i];
  }
  // Both normals now point along +z or -z; when they disagree in sign the source triangle runs
  // the other way round and is turned over by the half turn about x.
  const vek3d ma = (f.a[2] - f.a[0]) ^ (f.a[1] - f.a[0]);
  const vek3d mb = (f.b[2] - f.b[0]) ^ (f.b[1] - f.b[0]);
  if (ma * mb < 0) {
    const mat3d flip{1, 0, 0, 0, -1, 0, 0, 0, -1};
    rb = flip * rb;
    for (vek3d& v : f.b) v = flip * v;
  }
  congruence_planar pl;
  for (int i = 0; i < 3; ++i) {
    pl.a[i] = {f.a[i][0], f.a[i][1]};
    pl.b[i] = {f.b[i][0], f.b[i][1]};
  }
  if (!congruence_planar_rotation(pl)) return false;
  const mat2d& m = pl.rotation;
  const double sigma = pl.scale;
  for (vek3d& v : f.b) {
    const vek2d xy = m * vek2d{v[0], v[1]} * sigma;
    v[0] = xy[0];
    v[1] = xy[1];
  }
  const mat3d rz{m(0, 0), m(0, 1), 0, m(1, 0), m(1, 1), 0, 0, 0, 1};
  f.scale = sigma;
  f.rotation = umath::trans(ra) * rz * rb;
  f.translation = ca - f.rotation * cb * sigma;
  return true;
}

}  // namespace ph
