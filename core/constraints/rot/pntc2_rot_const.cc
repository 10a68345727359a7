/*
 * Fits one rotation to a whole camera path and measures, turns and prints it. mean_rotation gets
 * the fit in closed form from an eigenvector, so opt_rot and align_to_establish need neither a
 * start value nor iterations, and both simply overwrite rotq_const. The frames are read through
 * rotq_trf, so the path's apply_trf must have run before a fit or a measurement.
 */
#include <iostream>
#include <limits>

#include "core/constraints/rot/pntc2_rot.h"
#include "core/constraints/rot/pntc2_rot_tab.h"
#include "numerics/umath_eigen.h"

namespace pntc2 {

quat mean_rotation(const rot_path& p) {
  mat4 s;
  const int n = static_cast<int>(p.entries.size());
  for (int i = 0; i < n; ++i) {
    const rot_path_entry& e = p.entries[i];
    // The product q q^T is the same for q and -q, so frames of opposite sign support each other
    // here; the sign is settled only by the second loop.
    if (e.enabled) s += umath::tensq(umath::to_vektor(e.rotq_trf)) * e.weight;
  }
  double l[4];
  vec4 ev[4];
  umath::eigensystem_symm(s, l[0], l[1], l[2], l[3], ev[0], ev[1], ev[2], ev[3]);
  vec4 r = ev[3];
  double side = 0;
  for (int i = 0; i < n; ++i) {
    const rot_path_entry& e = p.entries[i];
    if (e.enabled) side += e.weight * (umath::to_vektor(e.rotq_trf) * r);
  }
  // With q and -q at equal weight the two terms cancel to side == 0, and the scalar part decides
  // instead.
  if (side < 0 || (side == 0 && r[0] < 0)) r = -r;
  return umath::to_quaternion(r);
}

symm::p_space rot_constraint_const::get_p_space() const {
  return rot_constraint_base::get_p_space();
}
symm::pa_space rot_constraint_const::get_pa_space() const { return symm::pa_space(); }
symm::t_space rot_constraint_const::get_t_space() const {
  return rot_constraint_base::get_t_space();
}

double rot_constraint_const::dist(const rot_path& p) const {
  double num = 0, den = 0;
  for (const rot_path_entry& e : p.entries) {
    if (e.weight == 0 || !e.enabled) continue;
    num += e.weight * rot_tab::dist_sq(rotq_const, e.rotq_trf);
    den += e.weight;
  }
  // Weights 1 and 3 with squared distances 0.04 and 0 give 0.04 / 4 = 0.01. Infinity keeps a path
  // without counted frames from ranking as a perfect fit.
  return den != 0 ? num / den : std::numeric_limits<double>::infinity();
}

bool rot_constraint_const::opt_rot(rot_path& p) {
  rotq_const = mean_rotation(p);
  return true;
}

void rot_constraint_const::align_to_establish(const rot_path& p) { rotq_const = mean_rotation(p); }

// Multiplied from the left, as trf is on the frames: turning both by the same unit r leaves every
// difference, and so dist, unchanged apart from rounding.
void rot_constraint_const::rotate(const quat& r) { rotq_const = umath::unit(r ^ rotq_const); }

std::ostream& rot_constraint_const::out_tab_path(std::ostream& os, const rot_path& p) const {
  tb::table t = rot_tab::with_caption(classname());
  const vec3 c = rot_tab::euler_deg(rotq_const);
  t << tb::row << "constraint (by opt)" << tb::merge_left << c[0] << c[1] << c[2];
  // Pads the row to the eight columns of the header below.
  rot_tab::empty_cells(t, 3);
  t << tb::separator;
  t << tb::row;
  for (const char* h :
       {"i_frame", "enabled", "phi(smp)", "the(smp)", "psi(smp)", "weight", "dist_sq", "dist_deg"})
    t << h;
  t << tb::separator;
  rot_tab::frame_sums s;
  const int n = static_cast<int>(p.entries.size());
  for (int i = 0; i < n; ++i) {
    const rot_path_entry& e = p.entries[i];
    rot_tab::frame_start(t, i, e.enabled);
    // Disabled frames get six blanks to complete the row and never reach frame_sample, so they add
    // nothing to the sums.
    if (e.enabled)
      rot_tab::frame_sample(t, e, rotq_const, true, s);
    else
      rot_tab::empty_cells(t, 6);
  }
  rot_tab::mean_row(t, s, n, 3, true);
  return rot_tab::write(os, t);
}

std::ostream& rot_constraint_const::out_tab(std::ostream& os) const {
  tb::table t = rot_tab::with_caption(classname());
  const vec3 c = rot_tab::euler_deg(rotq_const);
  t << tb::row << "constraint (by opt)" << tb::merge_left << c[0] << c[1] << c[2];
  return rot_tab::write(os, t);
}

}  // namespace pntc2
