/*
 * Holds one or two of the Euler angles phi, the and psi of each frame at given values and fits the
 * scene rotation to that. set_num_frames makes one manifold in quaternion space per frame, a
 * surface for one held angle or a circle for two, and insert_angles sets its angles; both have to
 * run before a fit. opt_rot searches coarsely and refines with outlier weights, and opt_rot_newton
 * continues from its rotq_opt, as does opt_rot_simplex for one held angle. The distance, its
 * derivatives and the frame table are shared templates that reach the manifolds through a frame(i)
 * callable.
 */
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "core/constraints/rot/pntc2_rot_path.h"
#include "core/constraints/rot/pntc2_rot_tab.h"
#include "numerics/umath_eigen.h"
#include "numerics/umath_psd.h"
#include "util/kiv_report.h"

namespace pntc2 {

namespace {

using T = num::types_umath<double>;
using manifold = rot_constraint_path_1_locked::manifold;
using curve = rot_constraint_path_2_locked::curve;

using manifold_ptr = rot_constraint_path_1_locked::manifold_ptr;

manifold_ptr new_surface(rot_lock_1_enum l) {
  switch (l) {
    case rot_lock_phi:
      return manifold_ptr(
          new kiv::cloneable<manifold, num::sub::subspace_4d_rotq_euler_2_phi_const<T>>);
    case rot_lock_the:
      return manifold_ptr(
          new kiv::cloneable<manifold, num::sub::subspace_4d_rotq_euler_2_the_const<T>>);
    default:
      return manifold_ptr(
          new kiv::cloneable<manifold, num::sub::subspace_4d_rotq_euler_2_psi_const<T>>);
  }
}

// Q(u): Q(u) p = p * u.
mat4 right_product(const quat& u) {
  // Column 0 is u itself and columns 1 to 3 are the rows of left_tangent_rows. So Q(u)^T g has the
  // radial part of g in component 0 and the parts along the three left turns in components 1 to 3,
  // which is why the derivatives below drop index 0.
  const double w = u.w, x = u.v[0], y = u.v[1], z = u.v[2];
  return {w, -x, -y, -z, x, w, z, -y, y, -z, w, x, z, y, -x, w};
}

// The rows e_x * u, e_y * u, e_z * u: the tangent directions at u of a turn from the left.
umath::matrix<double, 3, 4> left_tangent_rows(const quat& u) {
  // Each row is perpendicular to u, the first by -x w + w x - z y + y z = 0, and has the length of
  // u. For a unit u they are an orthonormal base of the tangent space.
  const double w = u.w, x = u.v[0], y = u.v[1], z = u.v[2];
  return {-x, w, -z, y, -y, z, w, -x, -z, -y, x, w};
}

// The lower-right 3x3 block of m.
mat3 rotation_block(const mat4& m) {
  mat3 b;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) b(r, c) = m(r + 1, c + 1);
  return b;
}

const char* const angle_names[] = {"phi", "the", "psi"};
// The Euler angle index (phi 0, the 1, psi 2) of a lock.
int locked_index(rot_lock_1_enum l) { return l == rot_lock_phi ? 0 : l == rot_lock_the ? 1 : 2; }

// The outlier weights' a and b of refinement iteration k under a phi lock: 4 and 5 for 30
// iterations, then falling to 2 and 2 by iteration 120.
void phi_schedule(int k, double& a, double& b) {
  // The divisor 90.0 keeps the quotient a double; iteration 75 gives t = 45 / 90 = 0.5, so a = 3
  // and b = 3.5.
  const double t = std::min(std::max((k - 30) / 90.0, 0.0), 1.0);
  a = 4 - 2 * t;
  b = 5 - 3 * t;
}

// ---- shared by the one- and two-angle paths ------------------------------------------------
// frame(i) gives frame i's manifold (a surface or a circle), range-checked.

template <class Frame>
double manifold_dist(int n, const rot_path& p, Frame frame) {
  // A weighted mean of squared distances: weights 1 and 3 with 0.04 and 0.08 give (0.04 + 0.24) /
  // 4 = 0.07.
  double num = 0, den = 0;
  for (int i = 0; i < n; ++i) {
    const rot_path_entry& e = p.entries.at(i);
    const auto& m = frame(i);
    if (e.weight == 0 || !e.enabled) continue;
    const vec4 x = umath::to_vektor(e.rotq_trf);
    num += e.weight * umath::skalquad(x - m.project_mf_point(x));
    den += e.weight;
  }
  // With nothing counted the distance is infinite, so a search for the smallest value cannot take
  // it for a perfect fit of 0.
  return den != 0 ? num / den : std::numeric_limits<double>::infinity();
}

// 1/2 Q(u)^T grad d of every counted frame, components 1 to 3, over the weight sum.
template <class Frame>
vec3 manifold_gradient(int n, const rot_path& p, Frame frame) {
  vec4 g;
  double w_sum = 0;
  for (int i = 0; i < n; ++i) {
    const rot_path_entry& e = p.entries.at(i);
    const auto& m = frame(i);
    if (e.weight == 0 || !e.enabled) continue;
    // The matrix is built from the unit quaternion, the gradient at rotq_trf as stored. The factor
    // 0.5 comes from the half angle: a small turn omega moves u by omega / 2 along the rows of
    // left_tangent_rows.
    const mat4 q = right_product(umath::unit(e.rotq_trf));
    g += umath::trans(q) * m.dp_dist(umath::to_vektor(e.rotq_trf)) * (0.5 * e.weight);
    w_sum += e.weight;
  }
  vec3 out{g[1], g[2], g[3]};
  if (w_sum > 0) out = out / w_sum;
  return out;
}

// 1/4 Q(u)^T hess d Q(u) - 1/4 (u . grad d) I of every counted frame, rows and columns 1 to 3,
// over the weight sum. The second term is the curvature of exp(omega): its second derivative
// by omega_a omega_b turns u into -u / 4 on the diagonal.
template <class Frame>
mat3 manifold_hessian(int n, const rot_path& p, Frame frame) {
  mat4 h;
  double w_sum = 0;
  for (int i = 0; i < n; ++i) {
    const rot_path_entry& e = p.entries.at(i);
    const auto& m = frame(i);
    if (e.weight == 0 || !e.enabled) continue;
    const quat u = umath::unit(e.rotq_trf);
    const mat4 q = right_product(u);
    const vec4 x = umath::to_vektor(e.rotq_trf);
    mat4 k = umath::trans(q) * m.ddp_dist(x) * q * 0.25;
    const double curv = 0.25 * (umath::to_vektor(u) * m.dp_dist(x));
    for (int d = 0; d < 4; ++d) k(d, d) -= curv;
    h += k * e.weight;
    w_sum += e.weight;
  }
  mat3 out = rotation_block(h);
  if (w_sum > 0) out = out / w_sum;
  return out;
}

// The Newton fit of the scene rotation from rotq_opt: steps adapted to the rank of the Hessian
// of dist, a worse step undone, weights renewed after each step when `profile` is given. A
// numerical failure of a step writes `failed` and returns false, rotq_opt and dev_opt kept.
struct newton_fit {
  int iter_max;
  int iter_extra;
  double tol;
  const char* failed;
  // Not owned, and null for a fit that keeps the weights; it has to outlive the call of
  // fit_newton.
  num::outlier_profile_2_func* profile;
};

// Returns false and leaves rotq_opt and dev_opt alone when no frame counts. The loop takes both
// derivatives from con at the samples of p, turns r from the left, applies it to p and measures
// dist again. The first g and h are read before r is written to p, so p must already carry
// rotq_opt on entry.
bool fit_newton(const rot_constraint_base& con, rot_path& p, int n, const newton_fit& f,
                num::dbg::table_of_values<double, double>& rec, quat& rotq_opt,
                double& dev_opt) {
  if (!any_counted(p, n)) return false;
  rec.values.clear();
  if (f.iter_max <= 0) {
    dev_opt = 1e12;
    return true;
  }
  quat r = rotq_opt;
  double prev = 1e12;
  for (int k = 0;;) {
    // Outside the try block: a std::out_of_range from a path shorter than n leaves this function
    // instead of being logged as a numerical failure.
    const vec3 g = con.dw_dev_p2c(p);
    const mat3 h = con.ddw_dev_p2c(p);
    double dev = 0;
    try {
      double l[3];
      vec3 ev[3];
      umath::eigensystem_symm(h, l[0], l[1], l[2], ev[0], ev[1], ev[2]);
      // Eigenvalues tiny against the others would make the full step long along their
      // directions: the step keeps to the span of the large ones.
      const double r3 = l[0] / (l[1] + l[2]);
      // For l in ascending order, (1e-3, 1, 2) gives r3 = 3.3e-4 and the full step, (0, 1, 2) rank
      // 2 and (0, 1e-14, 1) rank 1. A zero Hessian makes r3 NaN, which fails the comparison, so it
      // is sent to rank 3 explicitly.
      const vec3 s = (r3 >= 1e-12 || std::isnan(r3)) ? umath::newton_psd_rank_3(g, h)
                     : l[1] / l[2] < 1e-12           ? umath::newton_psd_rank_1(g, h)
                                                     : umath::newton_psd_rank_2(g, h);
      const double len = umath::norm2(s);
      // s is a rotation vector, so the quaternion takes half its length: s = (0, 0, 0.2) gives
      // (cos 0.1, 0, 0, sin 0.1) = (0.995, 0, 0, 0.0998). A zero step has no axis and would divide
      // by 0, so it becomes the identity.
      const quat dq =
          len == 0 ? quat{1, {0, 0, 0}} : quat{std::cos(len / 2), s * (std::sin(len / 2) / len)};
      const quat r_prev = r;
      r = umath::unit(dq ^ r);
      p.trf = r;
      p.apply_trf();
      dev = con.dist(p);
      // p is put back along with the result, so both agree on return. The first step is compared
      // with 1e12 and is kept for every smaller distance.
      if (dev > prev) {
        p.trf = r_prev;
        p.apply_trf();
        dev_opt = prev;
        rotq_opt = r_prev;
        return true;
      }
      const double diff = prev - dev;
      // A small change moves the counter near its end rather than stopping at once. With iter_max
      // 50 and iter_extra 5 it jumps to 45, and iterations 46 to 49 still run. The max keeps later
      // small changes from setting it back.
      if (std::fabs(diff) < f.tol) k = std::max(k, f.iter_max - f.iter_extra);
      rec.append(dev, diff / prev);
    } catch (const std::exception&) {
      kiv::report_line(LOG_ERR) << f.failed;
      return false;
    }
    if (f.profile != nullptr) reweight_frames(con, p, n, *f.profile, true);
    if (++k >= f.iter_max) {
      dev_opt = dev;
      rotq_opt = r;
      return true;
    }
    prev = dev;
  }
}

// The locked angles of a frame in degrees, at their positions among (phi, the, psi).
vec3 locked_deg(const manifold& m, const bool (&locked)[3]) {
  vec3 v;
  for (int a = 0; a < 3; ++a)
    if (locked[a]) v[a] = m.const_angle() * rot_tab::deg;
  return v;
}
vec3 locked_deg(const curve& m, const bool (&locked)[3]) {
  // held lists its angles in the order phi, the, psi, as insert_angles passes them, so k advances
  // on locked positions alone. Under a phi and psi lock held[0] goes to position 0 and held[1] to
  // position 2.
  const auto held = m.const_angles();
  vec3 v;
  for (int a = 0, k = 0; a < 3; ++a)
    if (locked[a]) v[a] = held[k++] * rot_tab::deg;
  return v;
}

// The frame table of a one- or two-angle path: the locked angles (con) of frame i from
// `locked_deg(i)` (degrees, at the positions flagged in `locked`), the free ones of the
// sample's projection (prj), the sample, its weight, distance (header `dist_name`) and angle.
template <class Frame>
std::ostream& euler_path_table(std::ostream& os, const char* name, const bool (&locked)[3],
                               const char* dist_name, int n, const rot_path& p, Frame frame) {
  // A row has eleven cells: two from frame_start, three of con or prj and six from frame_sample.
  // The disabled branch and the mean row pad with six empty cells to keep that width, so a new
  // column affects both.
  tb::table t = rot_tab::with_caption(name);
  t << tb::row << "i_frame" << "enabled";
  for (int a = 0; a < 3; ++a) t << std::string(angle_names[a]) + (locked[a] ? "(con)" : "(prj)");
  for (const char* h : {"phi(smp)", "the(smp)", "psi(smp)", "weight"}) t << h;
  t << dist_name << "dist_deg" << tb::separator;
  rot_tab::frame_sums sums;
  for (int i = 0; i < n; ++i) {
    const auto& m = frame(i);
    const vec3 con = locked_deg(m, locked);
    const rot_path_entry& e = p.entries.at(i);
    rot_tab::frame_start(t, i, e.enabled);
    if (!e.enabled) {
      for (int a = 0; a < 3; ++a) locked[a] ? t << con[a] : t << "";
      rot_tab::empty_cells(t, 6);
      continue;
    }
    const quat pr = m.project_mf_point(e.rotq());
    const vec3 ang = rot_tab::euler_deg(pr);
    for (int a = 0; a < 3; ++a) locked[a] ? t << con[a] : t << ang[a];
    rot_tab::frame_sample(t, e, pr, false, sums);
  }
  rot_tab::mean_row(t, sums, n, 6, false);
  return rot_tab::write(os, t);
}

}  // namespace

rot_constraint_path_1_locked::rot_constraint_path_1_locked(rot_lock_1_enum l) : lock(l) {
  label_fit_records(tab_global, tab_weights, "rot_constraint_path_1_locked::opt_rot: global");
  label(tab_refine, "table_of_values", "dev", "improvement");
  label(tab_simplex, "simplex", "dev", "improvement");
  label(tab_newton, "newton", "dev", "improvement");
}

symm::pa_space rot_constraint_path_1_locked::get_pa_space() const {
  symm::pa_space s;
  // In the Euler order y, x, z a turn of the scene about the y axis shifts phi alone, so it stays
  // free when the or psi is held. Holding phi leaves no free turn.
  if (lock == rot_lock_phi)
    s.insert_reduce(symm::pa_component(symm::subspace(-1), symm::pa_dependency_enum::empty));
  else
    s.insert_reduce(symm::pa_component(symm::subspace::plane(vec3(), vec3{0, 1, 0}),
                                       symm::pa_dependency_enum::plane_para));
  return s;
}

quat rot_constraint_path_1_locked::proj(const quat& q, int i) const {
  return surface(i).project_mf_point(q);
}
mat4 rot_constraint_path_1_locked::projector(const quat& q, int i) const {
  return surface(i).calc_proj(umath::to_vektor(q));
}
mat24 rot_constraint_path_1_locked::base(const quat& q, int i) const {
  return surface(i).calc_base(umath::to_vektor(q));
}

double rot_constraint_path_1_locked::dist(const rot_path& p) const {
  // The lambdas name their return type because a deduced one would drop the reference and return
  // the surface by value.
  return manifold_dist(num_frames(), p, [this](int i) -> const manifold& { return surface(i); });
}
vec3 rot_constraint_path_1_locked::dw_dev_p2c(const rot_path& p) const {
  return manifold_gradient(num_frames(), p,
                           [this](int i) -> const manifold& { return surface(i); });
}
mat3 rot_constraint_path_1_locked::ddw_dev_p2c(const rot_path& p) const {
  return manifold_hessian(num_frames(), p,
                          [this](int i) -> const manifold& { return surface(i); });
}

// setup has to come first: the manifold's iter_newton gets g and h but not the point q. The result
// is true in every case.
bool rot_constraint_path_1_locked::iter_newton(const quat& q, const mat4& h, const vec4& g,
                                               vec4& dq, int i) const {
  manifold& m = surface(i);
  m.setup(umath::to_vektor(q));
  dq = m.iter_newton(g, h);
  return true;
}

// Takes the weighted mean of how far the path's own phi or psi is from the held one and returns 2
// for phi or 1 for psi when it exceeds 90 degrees. atan2 cancels the quaternion's length, so
// rotq_trf needs no normalizing. With flag false it looks at frames 0, 16, 32 and so on.
int rot_constraint_path_1_locked::resolve_ambiguity(const rot_path& p, bool flag) const {
  if (lock == rot_lock_the) return 0;
  const int stride = flag ? 1 : 16;
  const int n = num_frames();
  constexpr double pi = 3.141592653589793;
  double wd = 0, w_sum = 0;
  for (int i = 0; i < n; i += stride) {
    const rot_path_entry& e = p.entries.at(i);
    const manifold& m = surface(i);
    if (e.weight == 0 || !e.enabled) continue;
    const double w = e.rotq_trf.w, x = e.rotq_trf.v[0], y = e.rotq_trf.v[1],
                 z = e.rotq_trf.v[2];
    const double a = lock == rot_lock_phi ? std::atan2(2 * (w * y + x * z), w * w - x * x - y * y + z * z)
                                          : std::atan2(2 * (w * z + x * y), w * w - x * x + y * y - z * z);
    double d = a - m.const_angle();
    // Wrapping at 1.5 pi is enough for the test against pi / 2: 3.0 against -3.0 differs by 6.0
    // and becomes -0.28, while a difference between pi and 1.5 pi is over pi / 2 with or without
    // wrapping.
    if (d > 1.5 * pi) d -= 2 * pi;
    if (d < -1.5 * pi) d += 2 * pi;
    wd += e.weight * std::fabs(d);
    w_sum += e.weight;
  }
  // Written with the negation so that 0 / 0, when none of the visited frames counts, also returns
  // 0.
  if (!(wd / w_sum > pi / 2)) return 0;
  return lock == rot_lock_phi ? 2 : 1;
}

// Changes nothing in any case. With the or psi held a turn about y passes silently, since those
// angles do not depend on it, and other turns are logged. Under a phi lock even the identity is
// logged.
void rot_constraint_path_1_locked::rotate(const quat& r) {
  if (lock == rot_lock_phi) {
    kiv::report_line(LOG_ERR) << "rot_constraint_path_1_locked::rotate: not allowed";
    return;
  }
  if (r.v[0] == 0 && r.v[2] == 0) return;
  kiv::report_line(LOG_ERR) << "rot_constraint_path_1_locked("
                            << (lock == rot_lock_the ? "rot_lock_the" : "rot_lock_psi")
                            << ")::rotate: not allowed (rotq = " << r << ").";
}

void rot_constraint_path_1_locked::set_num_frames(int n) {
  if (n < 0) throw std::out_of_range("rot_constraint_path_1_locked::set_num_frames");
  subspaces.resize(static_cast<std::size_t>(n));
  // Existing frames get new manifolds as well, so the held angles are gone and insert_angles is
  // due again for each frame.
  for (manifold_ptr& m : subspaces) m = new_surface(lock);
}

void rot_constraint_path_1_locked::insert_angles(int i, double phi, double the, double psi) {
  manifold& m = surface(i);
  // Runs before the angle is stored, so a refused call leaves the held angle as it was; the two
  // angles that are not held must be finite too. Angles are in radians.
  quat_of_angles(phi, the, psi);  // std::invalid_argument for an angle that is not finite
  m.init_const_angle(lock == rot_lock_phi ? phi : lock == rot_lock_the ? the : psi);
}

// ---- fits -------------------------------------------------------------------------------------

bool rot_constraint_path_1_locked::opt_rot(rot_path& p) {
  const int n = num_frames();
  if (!any_counted(p, n)) return false;
  dev_opt = sample_search(*this, p, tab_global);
  rotq_opt = p.trf;
  // The entries are recorded as they stand before the refinement renews their weights; p needs at
  // least n of them.
  tab_weights.entries.assign(p.entries.begin(), p.entries.begin() + n);
  tab_refine.values.clear();
  refinement r;
  r.iter_extra = refine_iter_extra;
  r.tol = refine_tol;
  r.half_guard = true;
  r.c = 2;
  r.b = 5;
  // phi_schedule stays at its first values for 30 iterations and settles at 120, so the limit of
  // 10 used for the other locks would not reach its fall. Those keep b = 5 and a fixed a of 4 or
  // 3.
  if (lock == rot_lock_phi) {
    r.iter_max = 1000;
    r.schedule = phi_schedule;
  } else {
    r.iter_max = 10;
    r.a = lock == rot_lock_the ? 4 : 3;
  }
  refine_iter_max = r.iter_max;
  dev_opt = refine_rotation(*this, p, n, r, tab_refine);
  rotq_opt = p.trf;
  return true;
}

// Codes from 256 pack two moves, the low four bits for the move and the bits above for the one
// named after 1st. 274 is 256 + 16 + 2 and gives reduce1(1st:expand). The bound 320 keeps the
// shifted index within the four moves; 260 falls through to the error text.
std::string simplex_step_name(int code) {
  static const char* const moves[] = {"reflect", "expand", "reduce1", "reduce2"};
  static const char* const single[] = {"reflect", "expand",  "reduce1", "reduce2",
                                       "contract", "initial", "restart"};
  if (code == -1) return "undefined";
  if (code >= 0 && code <= 6) return single[code];
  if (code >= 256 && code < 320 && (code & 15) < 4)
    return std::string(moves[code & 15]) + "(1st:" + moves[(code - 256) >> 4] + ")";
  return "<rm_error>";
}

void rot_constraint_path_1_locked::callback_pre(const simplex_record&) {}

// The row is written first, so the last step is in the table too. Each of the three tests ends the
// run by itself: a small simplex variance, a distance near 0 or too many steps.
void rot_constraint_path_1_locked::callback_post(const simplex_record& d) {
  tab_simplex.append(d.value, simplex_step_name(d.kind));
  if (d.optimizer->simplex()->variance() < 1e-12) d.optimizer->term();
  if (d.value < 1e-12) d.optimizer->term();
  if (d.step > simplex_iter_max) d.optimizer->term();
}

bool rot_constraint_path_1_locked::opt_rot_simplex(rot_path& p) {
  const int n = num_frames();
  if (!any_counted(p, n)) return false;
  namespace spx = num::opt::spx::sub;
  const vec4 p0 = umath::unit(umath::to_vektor(rotq_opt));
  // A regular tetrahedron of edge 0.05 in the tangent space at p0, corner 0 at p0: corner k at
  // c (1, 1, 1) + a e_k, turning p0 from the left about the axes.
  constexpr double a = 0.035355339059327376, c = 0.011785113019775792;
  spx::simplex_sphere<simplex_types, double> simplex;
  simplex.init_regular(p0, 0.05);
  const umath::matrix<double, 3, 4> t = left_tangent_rows(umath::to_quaternion(p0));
  // Corner 1 is (0.0471, 0.0118, 0.0118), of length 0.05, and the distance between two such
  // corners is a * sqrt(2) = 0.05. trans(t) carries it into the tangent space at p0 and unit puts
  // the sum back on the sphere.
  for (int k = 1; k <= 3; ++k) {
    vec3 corner{c, c, c};
    corner[k - 1] += a;
    simplex.p(k, umath::unit(p0 + umath::trans(t) * corner));
  }
  simplex.p(0, p0);
  for (int k = 0; k < 4; ++k) simplex.uptodate(k, false);
  spx::optimizer<simplex_types, double> opt;
  // Each evaluation overwrites p.trf and applies it, so after launch p shows the last point tried;
  // the best one goes to rotq_opt.
  opt.init_func([this, &p](const vec4& x) {
    p.trf = umath::to_quaternion(x);
    p.apply_trf();
    return dist(p);
  });
  opt.init_callback_pre(new spx::callback_bound<simplex_types, double, rot_constraint_path_1_locked>(
      this, &rot_constraint_path_1_locked::callback_pre));
  opt.init_callback_post(new spx::callback_bound<simplex_types, double, rot_constraint_path_1_locked>(
      this, &rot_constraint_path_1_locked::callback_post));
  tab_simplex.values.clear();
  opt.attach(simplex);
  opt.launch();
  rotq_opt = umath::to_quaternion(opt.best_point());
  dev_opt = opt.best_value();
  return true;
}

bool rot_constraint_path_1_locked::opt_rot_newton(rot_path& p) {
  // A local object, alive until fit_newton returns, which is as long as the pointer in f is used.
  num::outlier_profile_2_func profile(lock == rot_lock_the ? 4 : 3, 5, 2, 1e-12);
  const newton_fit f{newton_iter_max, newton_iter_extra, refine_tol,
                     "ph::rot_constraint_path_1_locked::opt_rot_newton: failed.", &profile};
  return fit_newton(*this, p, num_frames(), f, tab_newton, rotq_opt, dev_opt);
}

// ---- tables -----------------------------------------------------------------------------------

std::ostream& rot_constraint_path_1_locked::out_tab_path(std::ostream& os,
                                                         const rot_path& p) const {
  const int a = locked_index(lock);
  const bool locked[3] = {a == 0, a == 1, a == 2};
  return euler_path_table(os, classname(), locked, "dist", num_frames(), p,
                          [this](int i) -> const manifold& { return surface(i); });
}

std::ostream& rot_constraint_path_1_locked::out_tab(std::ostream& os) const {
  tb::table t = rot_tab::with_caption(classname());
  t << tb::row << "i_frame" << angle_names[locked_index(lock)] << tb::separator;
  const int n = num_frames();
  for (int i = 0; i < n; ++i) t << tb::row << i << surface(i).const_angle() * rot_tab::deg;
  return rot_tab::write(os, t);
}

// ---- two angles locked -----------------------------------------------------------------------

namespace {

using curve_ptr = rot_constraint_path_2_locked::curve_ptr;

curve_ptr new_circle(rot_lock_2_enum l) {
  switch (l) {
    case rot_lock_phi_the:
      return curve_ptr(new kiv::cloneable<curve, num::sub::subspace_4d_rotq_euler_1_phi_the_const<T>>);
    case rot_lock_phi_psi:
      return curve_ptr(new kiv::cloneable<curve, num::sub::subspace_4d_rotq_euler_1_phi_psi_const<T>>);
    default:
      return curve_ptr(new kiv::cloneable<curve, num::sub::subspace_4d_rotq_euler_1_the_psi_const<T>>);
  }
}

// Which of (phi, the, psi) a two-angle lock holds.
void locked_angles(rot_lock_2_enum l, bool (&locked)[3]) {
  // A pair lock leaves out one angle, so an angle is held unless the lock is the pair without it:
  // rot_lock_phi_psi gives true, false, true.
  locked[0] = l != rot_lock_the_psi;
  locked[1] = l != rot_lock_phi_psi;
  locked[2] = l != rot_lock_phi_the;
}

}  // namespace

rot_constraint_path_2_locked::rot_constraint_path_2_locked(rot_lock_2_enum l) : lock(l) {
  label_fit_records(tab_global, tab_weights, "rot_constraint_path_2_locked::opt_rot: global");
  label(tab_refine, "table_of_values", "dev", "improvement");
}

symm::pa_space rot_constraint_path_2_locked::get_pa_space() const {
  if (lock != rot_lock_the_psi) return symm::rot::make_pa_space_empty();
  symm::pa_space s;
  s.insert_reduce(symm::pa_component(symm::subspace::plane(vec3(), vec3{0, 1, 0}),
                                     symm::pa_dependency_enum::plane_para));
  return s;
}

quat rot_constraint_path_2_locked::proj(const quat& q, int i) const {
  return circle(i).project_mf_point(q);
}
mat4 rot_constraint_path_2_locked::projector(const quat& q, int i) const {
  return circle(i).calc_proj(umath::to_vektor(q));
}

double rot_constraint_path_2_locked::dist(const rot_path& p) const {
  return manifold_dist(num_frames(), p, [this](int i) -> const curve& { return circle(i); });
}
vec3 rot_constraint_path_2_locked::dw_dev_p2c(const rot_path& p) const {
  return manifold_gradient(num_frames(), p, [this](int i) -> const curve& { return circle(i); });
}
mat3 rot_constraint_path_2_locked::ddw_dev_p2c(const rot_path& p) const {
  return manifold_hessian(num_frames(), p, [this](int i) -> const curve& { return circle(i); });
}

bool rot_constraint_path_2_locked::iter_newton(const quat& q, const mat4& h, const vec4& g,
                                               vec4& dq, int i) const {
  curve& m = circle(i);
  m.setup(umath::to_vektor(q));
  dq = m.iter_newton(g, h);
  return true;
}

void rot_constraint_path_2_locked::rotate(const quat& r) {
  if (lock != rot_lock_the_psi) {
    kiv::report_line(LOG_ERR) << "rot_constraint_path_2_locked::rotate: not allowed";
    return;
  }
  if (r.v[0] == 0 && r.v[2] == 0) return;
  kiv::report_line(LOG_ERR)
      << "rot_constraint_path_2_locked(rot_lock_the_psi)::rotate: not allowed (rotq = " << r
      << ").";
}

void rot_constraint_path_2_locked::set_num_frames(int n) {
  if (n < 0) throw std::out_of_range("rot_constraint_path_2_locked::set_num_frames");
  subspaces.resize(static_cast<std::size_t>(n));
  for (curve_ptr& m : subspaces) m = new_circle(lock);
}

void rot_constraint_path_2_locked::insert_angles(int i, double phi, double the, double psi) {
  curve& m = circle(i);
  quat_of_angles(phi, the, psi);  // std::invalid_argument for an angle that is not finite
  // The order of the two arguments is the order in which locked_deg and out_tab read const_angles
  // back.
  if (lock == rot_lock_phi_the)
    m.init_const_angles(phi, the);
  else if (lock == rot_lock_phi_psi)
    m.init_const_angles(phi, psi);
  else
    m.init_const_angles(the, psi);
}

bool rot_constraint_path_2_locked::opt_rot(rot_path& p) {
  const int n = num_frames();
  if (!any_counted(p, n)) return false;
  sample_search(*this, p, tab_global);
  tab_weights.entries.assign(p.entries.begin(), p.entries.begin() + n);
  tab_refine.values.clear();
  refinement r;
  r.iter_max = lock == rot_lock_phi_the ? 300 : 100;
  r.iter_extra = refine_iter_extra;
  r.tol = refine_tol;
  r.half_guard = true;
  r.a = 3;
  r.b = 5;
  r.c = 2;
  refine_iter_max = r.iter_max;
  dev_opt = refine_rotation(*this, p, n, r, tab_refine);
  rotq_opt = p.trf;
  return true;
}

bool rot_constraint_path_2_locked::opt_rot_newton(rot_path& p) {
  // No profile: the steps run with the weights p already has, so dist stays comparable from step
  // to step.
  const newton_fit f{newton_iter_max, newton_iter_extra, refine_tol,
                     "ph::rot_constraint_path_2_locked::opt_rot_newton: failed.", nullptr};
  return fit_newton(*this, p, num_frames(), f, tab_newton, rotq_opt, dev_opt);
}

std::ostream& rot_constraint_path_2_locked::out_tab_path(std::ostream& os,
                                                         const rot_path& p) const {
  bool locked[3];
  locked_angles(lock, locked);
  return euler_path_table(os, classname(), locked, "dev", num_frames(), p,
                          [this](int i) -> const curve& { return circle(i); });
}

std::ostream& rot_constraint_path_2_locked::out_tab(std::ostream& os) const {
  bool locked[3];
  locked_angles(lock, locked);
  tb::table t = rot_tab::with_caption(classname());
  t << tb::row << "i_frame";
  for (int a = 0; a < 3; ++a)
    if (locked[a]) t << angle_names[a];
  t << tb::separator;
  const int n = num_frames();
  for (int i = 0; i < n; ++i) {
    const auto held = circle(i).const_angles();
    t << tb::row << i << held[0] * rot_tab::deg << held[1] * rot_tab::deg;
  }
  return rot_tab::write(os, t);
}

}  // namespace pntc2
