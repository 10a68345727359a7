/*
 * Fits a scene rotation to camera rotations when one Euler angle is locked in every frame. A frame
 * has a surface object holding its locked angle; its error is the squared quaternion distance from
 * its turned rotation to its projection on that surface, and dist averages these errors by weight.
 * Frames are created first and then given their angles; opt_rot samples and refines, and the
 * simplex and Newton fits start from the rotq_opt it leaves. A change of the path's trf must be
 * followed by apply_trf before distances or derivatives are read.
 */
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "core/constraints/rot/pntc2_rot_path.h"
#include "core/constraints/rot/pntc2_rot_tab.h"
#include "numerics/umath_eigen.h"
#include "numerics/umath_psd.h"

namespace pntc2 {

namespace {

using T = num::types_umath<double>;
using manifold = rot_constraint_path_1_locked::manifold;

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
  // Column k is e_k * u, so multiplying a 4D gradient by the transpose gives its components along
  // u itself (k = 0) and along the three turns from the left. The derivative code relies on this
  // order.
  const double w = u.w, x = u.v[0], y = u.v[1], z = u.v[2];
  return {w, -x, -y, -z, x, w, z, -y, y, -z, w, x, z, y, -x, w};
}

// The rows e_x * u, e_y * u, e_z * u: the tangent directions at u of a turn from the left.
umath::matrix<double, 3, 4> left_tangent_rows(const quat& u) {
  // These are columns 1 to 3 of right_product(u), without the factor 0.5 of the exponential map: a
  // tangent step of 0.05 turns the rotation by about 0.1 rad.
  const double w = u.w, x = u.v[0], y = u.v[1], z = u.v[2];
  return {-x, w, -z, y, -y, z, w, -x, -z, -y, x, w};
}

// The lower-right 3x3 block of m.
mat3 rotation_block(const mat4& m) {
  // Row and column 0 belong to the direction along u, which changes the quaternion's length and
  // not its rotation, so they are dropped.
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
  // The clamp holds the end values outside iterations 30 to 120. Halfway, at k = 75, t is 0.5,
  // giving a = 3 and b = 3.5.
  const double t = std::min(std::max((k - 30) / 90.0, 0.0), 1.0);
  a = 4 - 2 * t;
  b = 5 - 3 * t;
}

}  // namespace

// No surfaces exist yet, so until set_num_frames is called the fits find no counted frame and
// return false.
rot_constraint_path_1_locked::rot_constraint_path_1_locked(rot_lock_1_enum l) : lock(l) {
  tab_global.title = "rot_constraint_path_1_locked::opt_rot: global";
  tab_global.domain_label = "rotation";
  tab_global.target_label = "dev";
  tab_weights.domain_label = "rotq";
  tab_weights.target_label = "dev_rel/wght";
  tab_refine.domain_label = "dev";
  tab_refine.target_label = "improvement";
  tab_simplex.title = "simplex";
  tab_simplex.domain_label = "dev";
  tab_simplex.target_label = "improvement";
  tab_newton.title = "newton";
  tab_newton.domain_label = "dev";
  tab_newton.target_label = "improvement";
}

symm::pa_space rot_constraint_path_1_locked::get_pa_space() const {
  symm::pa_space s;
  // A scene turn about y multiplies from the left and so only adds to phi. That breaks a phi lock
  // but leaves the and psi as they were, which is why only those locks keep a free direction.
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

// Weighted mean of squared 4D chords. For unit quaternions an angle of 0.1 rad to the projection
// contributes 4 sin^2(0.025), about 0.0025. Without any weight the result is infinity, so an empty
// path cannot pass for a perfect fit. A path with fewer entries than frames throws, even if the
// frames it does have are disabled.
double rot_constraint_path_1_locked::dist(const rot_path& p) const {
  const int n = num_frames();
  double num = 0, den = 0;
  for (int i = 0; i < n; ++i) {
    const rot_path_entry& e = p.entries.at(i);
    const manifold& m = surface(i);
    if (e.weight == 0 || !e.enabled) continue;
    const vec4 x = umath::to_vektor(e.rotq_trf);
    num += e.weight * umath::skalquad(x - m.project_mf_point(x));
    den += e.weight;
  }
  return den != 0 ? num / den : std::numeric_limits<double>::infinity();
}

// Gradient of dist by a small turn omega from the left. The chain rule takes the surface's 4D
// gradient through 0.5 e_k * u, hence the transpose and the 0.5. Dividing by the same weight sum
// as dist keeps the two consistent; with no counted frame the result is zero.
vec3 rot_constraint_path_1_locked::dw_dev_p2c(const rot_path& p) const {
  const int n = num_frames();
  vec4 g;
  double w_sum = 0;
  for (int i = 0; i < n; ++i) {
    const rot_path_entry& e = p.entries.at(i);
    const manifold& m = surface(i);
    if (e.weight == 0 || !e.enabled) continue;
    const mat4 q = right_product(umath::unit(e.rotq_trf));
    g += umath::trans(q) * m.dp_dist(umath::to_vektor(e.rotq_trf)) * (0.5 * e.weight);
    w_sum += e.weight;
  }
  vec3 out{g[1], g[2], g[3]};
  if (w_sum > 0) out = out / w_sum;
  return out;
}

// Second derivatives for the same omega as in dw_dev_p2c, so gradient and Hessian can be combined
// in one Newton step. The 0.25 is the product of the two tangent factors 0.5.
mat3 rot_constraint_path_1_locked::ddw_dev_p2c(const rot_path& p) const {
  const int n = num_frames();
  mat4 h;
  double w_sum = 0;
  for (int i = 0; i < n; ++i) {
    const rot_path_entry& e = p.entries.at(i);
    const manifold& m = surface(i);
    if (e.weight == 0 || !e.enabled) continue;
    const quat u = umath::unit(e.rotq_trf);
    const mat4 q = right_product(u);
    const vec4 x = umath::to_vektor(e.rotq_trf);
    // The second term is the curvature of exp(omega): d2(exp(omega) u) = -u / 4 on the diagonal.
    mat4 k = umath::trans(q) * m.ddp_dist(x) * q * 0.25;
    // The part of the gradient along u is scaled by that -1/4 and comes off the diagonal; it
    // vanishes where the distance gradient is zero. Entry (0, 0) is changed too, but
    // rotation_block discards it.
    const double curv = 0.25 * (umath::to_vektor(u) * m.dp_dist(x));
    for (int d = 0; d < 4; ++d) k(d, d) -= curv;
    h += k * e.weight;
    w_sum += e.weight;
  }
  mat3 out = rotation_block(h);
  if (w_sum > 0) out = out / w_sum;
  return out;
}

bool rot_constraint_path_1_locked::iter_newton(const quat& q, const mat4& h, const vec4& g,
                                               vec4& dq, int i) const {
  // The surface is modified although the method is const, so calls for the same frame must not
  // overlap. The setup has to precede the step, which is taken in the plane it establishes.
  manifold& m = surface(i);
  m.setup(umath::to_vektor(q));
  dq = m.iter_newton(g, h);
  return true;
}

// Compares the locked angle with the one read from the turned rotation, as a weighted mean of
// absolute differences. Without flag, 100 frames are judged from the 7 frames 0, 16, ..., 96.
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
    // Both atan2 arguments carry the factor cos(the). Where it is negative, both signs flip and
    // the angle comes out pi away from the locked one, which is the other branch being looked for.
    const double a = lock == rot_lock_phi ? std::atan2(2 * (w * y + x * z), w * w - x * x - y * y + z * z)
                                          : std::atan2(2 * (w * z + x * y), w * w - x * x + y * y - z * z);
    double d = a - m.const_angle();
    // Takes off at most one turn, for angles on both sides of the cut: 3.1 against -3.1 gives 6.2,
    // which becomes about -0.08. Differences near pi are left alone, since they are the signal.
    if (d > 1.5 * pi) d -= 2 * pi;
    if (d < -1.5 * pi) d += 2 * pi;
    wd += e.weight * std::fabs(d);
    w_sum += e.weight;
  }
  // Written as a negated comparison so that 0 / 0, when no visited frame counts, also returns 0.
  if (!(wd / w_sum > pi / 2)) return 0;
  return lock == rot_lock_phi ? 2 : 1;
}

void rot_constraint_path_1_locked::rotate(const quat& r) {
  if (lock == rot_lock_phi) {
    std::cerr << "rot_constraint_path_1_locked::rotate: not allowed" << std::endl;
    return;
  }
  // The test is exact, so a rounding residue in x or z is refused. An accepted turn changes
  // nothing here, because the locked values do not depend on it; a refused one is only reported on
  // std::cerr.
  if (r.v[0] == 0 && r.v[2] == 0) return;
  std::cerr << "rot_constraint_path_1_locked(" << (lock == rot_lock_the ? "rot_lock_the" : "rot_lock_psi")
            << ")::rotate: not allowed (rotq = " << r << ")." << std::endl;
}

void rot_constraint_path_1_locked::set_num_frames(int n) {
  // Checked before the resize, so a refused call keeps the old frames. Otherwise existing frames
  // are replaced too: going from 10 to 12 frames loses the 10 angles already inserted, so this
  // must come before insert_angles.
  if (n < 0) throw std::out_of_range("rot_constraint_path_1_locked::set_num_frames");
  subspaces.resize(static_cast<std::size_t>(n));
  for (manifold_ptr& m : subspaces) m = new_surface(lock);
}

void rot_constraint_path_1_locked::insert_angles(int i, double phi, double the, double psi) {
  manifold& m = surface(i);
  quat_of_angles(phi, the, psi);  // std::invalid_argument for an angle that is not finite
  // Only the locked angle is stored, though all three had to be finite to get this far.
  m.init_const_angle(lock == rot_lock_phi ? phi : lock == rot_lock_the ? the : psi);
}

// ---- fits -------------------------------------------------------------------------------------

bool rot_constraint_path_1_locked::opt_rot(rot_path& p) {
  const int n = num_frames();
  // Returns before any result or table is touched.
  if (!any_counted(p, n)) return false;
  dev_opt = sample_search(*this, p, tab_global);
  rotq_opt = p.trf;
  // Copied after the sample search and before the refinement changes weights and deviations.
  tab_weights.entries.assign(p.entries.begin(), p.entries.begin() + n);
  tab_refine.values.clear();
  refinement r;
  r.iter_extra = refine_iter_extra;
  r.tol = refine_tol;
  r.half_guard = true;
  r.c = 2;
  r.b = 5;
  // A phi lock needs many more iterations because its schedule is still changing a and b until
  // iteration 120; the schedule also replaces the b set above.
  if (lock == rot_lock_phi) {
    r.iter_max = 1000;
    r.schedule = phi_schedule;
  } else {
    r.iter_max = 10;
    r.a = lock == rot_lock_the ? 4 : 3;
  }
  // Overwritten by every fit that gets this far, so it reports the limit used and a value set
  // beforehand has no effect.
  refine_iter_max = r.iter_max;
  dev_opt = refine_rotation(*this, p, n, r, tab_refine);
  rotq_opt = p.trf;
  return true;
}

std::string simplex_step_name(int code) {
  static const char* const moves[] = {"reflect", "expand", "reduce1", "reduce2"};
  static const char* const single[] = {"reflect", "expand",  "reduce1", "reduce2",
                                       "contract", "initial", "restart"};
  if (code == -1) return "undefined";
  if (code >= 0 && code <= 6) return single[code];
  // The low four bits are the second move and the next ones the first: 274 = 256 + 16 * 1 + 2
  // gives "reduce1(1st:expand)". The bounds keep both indices below 4.
  if (code >= 256 && code < 320 && (code & 15) < 4)
    return std::string(moves[code & 15]) + "(1st:" + moves[(code - 256) >> 4] + ")";
  return "<rm_error>";
}

void rot_constraint_path_1_locked::callback_pre(const simplex_record&) {}

// Recording comes before the tests, so the step that ends the search is in the table as well. The
// value is a mean squared chord, so 1e-12 corresponds to a rotation error of about 2e-6 rad.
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
  // The offsets are taken along turns from the left, the side on which the path's trf acts.
  const umath::matrix<double, 3, 4> t = left_tangent_rows(umath::to_quaternion(p0));
  for (int k = 1; k <= 3; ++k) {
    // With a = 0.05 / sqrt(2) and c = a / 3, two such corners lie a * sqrt(2) = 0.05 apart, and
    // each lies sqrt((a + c)^2 + 2 c^2) = 0.05 from p0.
    vec3 corner{c, c, c};
    corner[k - 1] += a;
    simplex.p(k, umath::unit(p0 + umath::trans(t) * corner));
  }
  simplex.p(0, p0);
  // The corners were replaced after init_regular, so their function values are marked as not
  // current.
  for (int k = 0; k < 4; ++k) simplex.uptodate(k, false);
  spx::optimizer<simplex_types, double> opt;
  // Each evaluation moves the caller's path, and apply_trf must run first because dist reads the
  // turned rotations. The weights stay fixed, so the whole search minimizes one and the same
  // function.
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
  // Alternates a Newton step of the scene rotation with a reweighting of the frames. On entry the
  // path must already be turned by rotq_opt: derivatives are read from its entries, while the
  // steps are composed onto rotq_opt.
  const int n = num_frames();
  if (!any_counted(p, n)) return false;
  // The same a, b and c as opt_rot uses for a the or psi lock; a phi lock takes the psi values
  // here, without the schedule.
  num::outlier_profile_2_func profile(lock == rot_lock_the ? 4 : 3, 5, 2, 1e-12);
  tab_newton.values.clear();
  const int iter_max = newton_iter_max;
  if (iter_max <= 0) {
    dev_opt = 1e12;
    return true;
  }
  quat r = rotq_opt;
  // Larger than any distance between unit quaternions, so the first step has nothing to lose
  // against and its recorded improvement is about 1.
  double prev = 1e12;
  for (int k = 0;;) {
    const vec3 g = dw_dev_p2c(p);
    const mat3 h = ddw_dev_p2c(p);
    double dev = 0;
    try {
      double l[3];
      vec3 ev[3];
      umath::eigensystem_symm(h, l[0], l[1], l[2], ev[0], ev[1], ev[2]);
      // Steps by the rank of the Hessian: its smallest eigenvalues tiny against the others
      // would make the full step long along their directions.
      const double r3 = l[0] / (l[1] + l[2]);
      // Under a the or psi lock a turn about y leaves dist unchanged, so near a fit one eigenvalue
      // is close to 0 and rank 2 is the usual case: eigenvalues 0, 1, 3 give r3 = 0 and l[1] /
      // l[2] = 0.33. A negative l[0] below a positive sum also lowers the rank. An all-zero
      // Hessian makes r3 NaN and goes to the rank 3 solver.
      const vec3 s = (r3 >= 1e-12 || std::isnan(r3)) ? umath::newton_psd_rank_3(g, h)
                     : l[1] / l[2] < 1e-12           ? umath::newton_psd_rank_1(g, h)
                                                     : umath::newton_psd_rank_2(g, h);
      const double len = umath::norm2(s);
      // Quaternion of the rotation vector s, with the half angle: s = (0, 0.2, 0) gives about
      // (0.995, 0, 0.0998, 0). The zero case avoids 0 / 0.
      const quat dq = len == 0 ? quat{1, {0, 0, 0}}
                               : quat{std::cos(len / 2), s * (std::sin(len / 2) / len)};
      const quat r_prev = r;
      // dq stands on the left because the derivatives are taken for turns from the left;
      // normalizing stops rounding errors from building up over the steps.
      r = umath::unit(dq ^ r);
      p.trf = r;
      p.apply_trf();
      dev = dist(p);
      if (dev > prev) {
        p.trf = r_prev;
        p.apply_trf();
        dev_opt = prev;
        rotq_opt = r_prev;
        return true;
      }
      const double diff = prev - dev;
      // Jumps close to the end rather than stopping: with limits 20 and 3, k becomes 17 and two
      // more steps follow. The max keeps k from moving backwards, so the loop still ends.
      if (std::fabs(diff) < refine_tol) k = std::max(k, iter_max - newton_iter_extra);
      tab_newton.append(dev, diff / prev);
    } catch (const std::exception&) {
      // rotq_opt and dev_opt keep their values from before the call.
      std::cerr << "ph::rot_constraint_path_1_locked::opt_rot_newton: failed." << std::endl;
      return false;
    }
    reweight_frames(*this, p, n, profile, true);
    if (++k >= iter_max) {
      dev_opt = dev;
      rotq_opt = r;
      return true;
    }
    prev = dev;
  }
}

// ---- tables -----------------------------------------------------------------------------------

std::ostream& rot_constraint_path_1_locked::out_tab_path(std::ostream& os,
                                                         const rot_path& p) const {
  const int locked = locked_index(lock);
  tb::table t = rot_tab::with_caption(classname());
  t << tb::row << "i_frame" << "enabled";
  for (int a = 0; a < 3; ++a)
    t << std::string(angle_names[a]) + (a == locked ? "(con)" : "(prj)");
  for (const char* h : {"phi(smp)", "the(smp)", "psi(smp)", "weight", "dist", "dist_deg"}) t << h;
  t << tb::separator;
  rot_tab::frame_sums sums;
  const int n = num_frames();
  for (int i = 0; i < n; ++i) {
    const manifold& m = surface(i);
    const double con = m.const_angle() * rot_tab::deg;
    const rot_path_entry& e = p.entries.at(i);
    rot_tab::frame_start(t, i, e.enabled);
    // A disabled frame still shows its locked angle, which belongs to the constraint and not to
    // the sample. The six empty cells stand under the six headings after the angles.
    if (!e.enabled) {
      for (int a = 0; a < 3; ++a) a == locked ? t << con : t << "";
      rot_tab::empty_cells(t, 6);
      continue;
    }
    const quat pr = m.project_mf_point(e.rotq());
    const vec3 ang = rot_tab::euler_deg(pr);
    // The locked column prints the stored angle instead of the decomposed one, so it shows the
    // value as set even if the decomposition lands on the other Euler branch.
    for (int a = 0; a < 3; ++a) a == locked ? t << con : t << ang[a];
    rot_tab::frame_sample(t, e, pr, false, sums);
  }
  rot_tab::mean_row(t, sums, n, 6, false);
  return rot_tab::write(os, t);
}

std::ostream& rot_constraint_path_1_locked::out_tab(std::ostream& os) const {
  tb::table t = rot_tab::with_caption(classname());
  // Lists only the locked angles in degrees and needs no path, so it can be used before a fit.
  t << tb::row << "i_frame" << angle_names[locked_index(lock)] << tb::separator;
  const int n = num_frames();
  for (int i = 0; i < n; ++i) t << tb::row << i << surface(i).const_angle() * rot_tab::deg;
  return rot_tab::write(os, t);
}

}  // namespace pntc2
