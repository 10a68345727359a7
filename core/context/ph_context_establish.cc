// Establishment of a point group's scene constraints: which similarity motions its survey
// points and constraints leave free, the transform that best meets the point and camera
// constraints, the conventional orientation of the camera point group (y up, cameras looking
// along -z) within what stays free, the move towards the origin, and the restriction the
// later stages keep.
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "core/constraints/pntc2_optimizer.h"
#include "core/context/ph_context.h"
#include "core/objects/ph_sb_pg.h"
#include "numerics/umath_rot.h"

namespace {

using pntc2::symm::p_space;
using pntc2::symm::pa_space;
using pntc2::symm::t_space;
using PD = pntc2::symm::p_dependency_enum;
using AD = pntc2::symm::pa_dependency_enum;

constexpr double kPi = 3.141592653589793;
constexpr double kParallel = 1e-12;  // |H d x d| below which a half turn keeps the axis
constexpr double kAlongY = 1e-9;     // |d x y| at or below which the axis is taken as y

// The mere presence of the variable switches the output on, even with an empty value.
bool debug_switch() { return std::getenv("DEBUG_PNTC2_KIV") != nullptr; }

// Narrows the record by a triple of spaces; the flags follow the triple given.
void narrow(ph::pginfo& g, const p_space& p, const pa_space& pa, const t_space& t) {
  // The enabled and encouraged flags can only go off here, and the pivot and axis flags only on.
  // As the spaces are intersected as well, repeated calls add up and their restrictions cannot be
  // undone by a wider triple.
  ph::pg_transform_restriction& r = g.restriction;
  g.p_space.intersect(p);
  if (p.dependency == PD::empty) r.scaling_enabled = r.scaling_encouraged = false;
  g.pa_space.intersect(pa);
  bool any = false;
  // An empty component list leaves any false and closes rotation just as a list of empty
  // components does.
  for (const auto& c : pa.components) any |= c.dependency != AD::empty;
  if (!any) {
    r.rotation_enabled = r.rotation_encouraged = false;
  } else {
    // The first component alone decides pivot and axis. A later call with a point or axis
    // component overwrites the values, so the last such triple determines r.pivot.
    const auto& f = pa.components.front();
    const bool point = f.dependency == AD::point_central || f.dependency == AD::point_radial;
    const bool axis = f.dependency == AD::line_axial || f.dependency == AD::plane_para;
    if (point || axis) {
      r.pivot_fixed = r.pivot_recommended = true;
      r.pivot = f.position;
    }
    // An axis sets the pivot above as well, since a rotation about a line needs a point on it
    // besides the direction.
    if (axis) {
      r.axis_fixed = r.axis_recommended = true;
      r.axis = f.direction;
    }
  }
  g.t_space.intersect(t);
  // Dimension -1 stands for no translation space at all. Dimensions 0 to 2 leave the flag alone
  // here; keep_only_free_motions closes them at the end.
  if (t.dim == -1) r.translation_enabled = r.translation_encouraged = false;
}

// The optimiser gets a motion only if it is both enabled and encouraged: enabled but not
// encouraged comes out as false for both flags. A fixed pivot or axis counts as recommended too.
pntc2::restriction optimizer_restriction(const ph::pg_transform_restriction& g) {
  pntc2::restriction r;
  r.scaling_enabled = r.scaling_encouraged = g.scaling_enabled && g.scaling_encouraged;
  r.rotation_enabled = r.rotation_encouraged = g.rotation_enabled && g.rotation_encouraged;
  r.translation_enabled = r.translation_encouraged =
      g.translation_enabled && g.translation_encouraged;
  r.pivot_fixed = g.pivot_fixed;
  r.pivot_recommended = g.pivot_recommended || g.pivot_fixed;
  r.axis_fixed = g.axis_fixed;
  r.axis_recommended = g.axis_recommended || g.axis_fixed;
  r.pivot = g.pivot;
  r.axis = g.axis;
  return r;
}

// True as soon as one component has either kind, and false for an empty list. Callers that look
// for a single kind pass it twice.
bool has(const pa_space& a, AD d1, AD d2) {
  for (const auto& c : a.components)
    if (c.dependency == d1 || c.dependency == d2) return true;
  return false;
}

// The rotation taking the unit a onto the unit b.
ph::mat3 taking(const ph::vec3& a, const ph::vec3& b) {
  // For unit vectors the length of the cross product is the sine and a * b the cosine, so atan2
  // gives the angle between 0 and pi. From (1,0,0) to (0,1,0) that is atan2(1, 0), a quarter turn
  // about z.
  const ph::vec3 x = a ^ b;
  return umath::so3_map_aaa<double>(std::atan2(std::sqrt(x * x), a * b), x);
}
ph::mat3 half_turn(const ph::vec3& v) { return umath::so3_map_aaa<double>(kPi, v); }
// Compares lines, not directions, so an axis mapped onto its opposite is kept. The half turn about
// x keeps y, which becomes -y, but takes (1,1,0)/sqrt(2) to (1,-1,0)/sqrt(2), where the cross
// product has length 1.
bool keeps(const ph::mat3& h, const ph::vec3& d) {
  const ph::vec3 x = (h * d) ^ d;
  return std::sqrt(x * x) < kParallel;
}
// The turn about d carrying the part of w2 across d onto the part of w1 across d.
ph::mat3 turn_about(const ph::vec3& d, const ph::vec3& w1, const ph::vec3& w2) {
  // d must be a unit vector, and w1 and w2 must lie across it. Their lengths scale both arguments
  // of atan2 alike and cancel out. With d = z, w2 = x and w1 = y the arguments are 1 and 0, a turn
  // of +90 degrees.
  return umath::so3_map_aaa<double>(std::atan2(d * (w2 ^ w1), w2 * w1), d);
}

void out_spaces(const ph::pginfo& g, const char* caption) {
  pntc2::symm::out_tab(std::cout, g.p_space, g.pa_space, g.t_space, caption) << std::endl;
}

}  // namespace

// For the camera point group the cameras' frames are logged as well, because they move along with
// its points.
void ph_context::report_pg(int i) {
  ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(i));
  logger.insert_pg(i, e.pg, e.pgi);
  if (i != i_pg_camera) return;
  for (const int k : kgs_non_secondary)
    logger.insert_sbs_calculated(ph::sbs_ref{kgs_entries.at(static_cast<std::size_t>(k)).kgs, i});
}

// What the steps of establish_pntc hand on to each other.
struct ph_context::pntc_establishment {
  // Holds references into the group's entry, so it must not outlive that entry. The environment
  // switch is read once here, which keeps dbg the same through all steps; it is separate from the
  // constraint set's own debug flag.
  pntc_establishment(int i_pg, ph::pg_entry& entry, bool camera_pg)
      : i(i_pg),
        e(entry),
        g(entry.pgi),
        set(entry.pgi.conset),
        cpg(camera_pg),
        dbg(debug_switch()) {}

  const int i;
  ph::pg_entry& e;
  ph::pginfo& g;
  pntc2::conset_pgroup& set;
  const bool cpg;  // the camera point group, whose cameras move with it
  const bool dbg;
  // Stays empty for a group other than the camera point group, so the steps can hand it on without
  // a case of their own.
  pntc2::conset_camera cams;
  // What the survey points leave free.
  p_space p0;
  pa_space pa0;
  t_space t0;
  // What the camera position and rotation constraints leave free.
  p_space p_pos, p_rot;
  pa_space pa_pos, pa_rot;
  t_space t_pos, t_rot;
  bool alignment_free = false;
  // The constraint set's translations and rotations before the orientation.
  t_space t_set;
  pa_space pa_set;
};

// The order matters. The survey points close motions before scale and fit read the restriction,
// and the fit comes before the conventional orientation and the move to the origin, which use up
// what the constraints left free. Partly free motions must stay enabled until
// align_about_free_axis has run, so keep_only_free_motions follows it.
void ph_context::establish_pntc(int i) {
  pntc_establishment s(i, checked_pg(i), i == i_pg_camera);
  fit_camera_set(s);
  narrow_to_survey_points(s);
  normalise_scale(s);
  meet_constraints(s);
  narrow_to_camera_constraints(s);
  if (s.cpg) orient_cpg(i, s.cams, s.pa_set, s.alignment_free, s.dbg);
  report_pg(i);
  move_towards_origin(s);
  narrow_to_constraint_set(s);
  if (s.cpg && s.g.restriction.rotation_enabled) align_about_free_axis(s);
  keep_only_free_motions(s.g);
  report_pg(i);
  if (s.cpg) {
    // The orientation, the move and the turn have changed the poses since the last load, so they
    // are read again before the display data is prepared; the weights stay.
    update_conset_camera(s.cams);
    s.cams.prepare_visual();
  }
}

void ph_context::fit_camera_set(pntc_establishment& s) {
  s.cams.debug = s.dbg;
  if (s.cpg) {
    build_conset_camera(s.cams);
    init_conset_camera(s.cams);
    calc_weights_for_conset(s.cams);
  }
  // Done for every group, not just that of the cameras, and before the next step asks the record
  // for its spaces.
  s.g.mapper().bind_pg(&s.e.pg);
}

void ph_context::narrow_to_survey_points(pntc_establishment& s) {
  // The three spaces are also kept apart from the record, because align_about_free_axis intersects
  // them once more without what the record has gathered in between.
  s.p0 = s.g.get_p_space();
  s.pa0 = s.g.get_pa_space();
  s.t0 = s.g.get_t_space();
  if (s.set.debug)
    pntc2::symm::out_tab(std::cout, s.p0, s.pa0, s.t0, "p-, pa- and t-space from pgroup")
        << std::endl;
  narrow(s.g, s.p0, s.pa0, s.t0);
}

// To the grid size, or by the one step the scale-fixing constraints ask of the defined points.
void ph_context::normalise_scale(pntc_establishment& s) {
  ph::pginfo& g = s.g;
  pntc2::point_set defined;
  for (int p = 0; p < g.n_records(); ++p)
    if (g.pinfos[static_cast<std::size_t>(p)].pos_def)
      defined.insert(p, g.pinfos[static_cast<std::size_t>(p)].pos);
  // Copied before the flags change, so the single scale step still sees scaling as enabled
  // although it is closed right after.
  const pntc2::restriction r = optimizer_restriction(g.restriction);
  // Survey points that already determine the size leave nothing to normalise.
  if (!g.restriction.scaling_enabled) return;
  if (!pntc2::conset_is_scale_fixing(s.set, s.cams)) {
    try {
      // A group of radius 0 (one point, or coinciding points) has no scale to normalise.
      const double f = grid_size / ph::radius_fin(s.e.pg);
      if (std::isfinite(f) && f > 0) {
        const ph::vec3 c = g.restriction.pivot_fixed ? g.restriction.pivot : ph::vec3{};
        scale_pg_linked(s.i, c, f);
      }
    } catch (...) {
      ph::rethrow_if_passed_through();
    }
    // Scaling stays enabled on this path, unlike after the constrained step below, so
    // meet_constraints may still use it.
    return;
  }
  pntc2::optimizer o(s.cpg, &s.set, &defined, &s.cams);
  if (s.cpg) {
    s.cams.reset_transform();
    update_conset_camera(s.cams);
  }
  double f = 1;
  ph::vec3 pivot{};
  o.opt_scale_single_step(r, f, pivot);
  scale_pg_linked(s.i, pivot, f);
  g.restriction.scaling_enabled = g.restriction.scaling_encouraged = false;
}

// The main optimisation: the transform, of the motions the constraints require, that best
// meets the point and camera constraints, applied to the group and its cameras.
void ph_context::meet_constraints(pntc_establishment& s) {
  ph::pginfo& g = s.g;
  pntc2::conset_pgroup& set = s.set;
  pntc2::conset_camera& cams = s.cams;
  const pntc2::restriction r = optimizer_restriction(g.restriction);
  // A motion takes part if it is still open and some constraint asks for it. With translation
  // enabled but neither set translate-fixing, need_t is false and the group is not shifted by this
  // fit.
  const bool need_s =
      r.scaling_enabled &&
      pntc2::conset_requires_scale(set, cams, g.restriction.pivot_fixed, g.restriction.pivot);
  const bool need_r = r.rotation_enabled && (set.is_rotate_fixing() || cams.is_rotate_fixing());
  const bool need_t =
      r.translation_enabled && (set.is_translate_fixing() || cams.is_translate_fixing());
  if (s.dbg)
    std::cout << "requires s,r,t: " << need_s << "," << need_r << "," << need_t << std::endl;

  // Other groups keep the origin as fallback pivot, and so does the camera point group when sp_fin
  // throws.
  ph::vec3 c{};
  if (s.cpg) {
    try {
      c = ph::sp_fin(s.e.pg);
    } catch (...) {
      ph::rethrow_if_passed_through();
      c = ph::vec3{};
      if (s.dbg)
        std::cerr << "ph_context::establish_pntc: for developer: no fallback pivot found."
                  << std::endl;
    }
  }
  pntc2::point_set points = g.get_points_in_conset();
  // The scaling before this may have moved the cameras. The update takes over their new poses and
  // keeps the weights from calc_weights_for_conset.
  if (s.cpg) update_conset_camera(cams);
  pntc2::message msg(logger);
  pntc2::optimizer o(s.cpg, &set, &points, &cams);
  o.fallback_pivot = c;
  pntc2::trf3 x = pntc2::trf3::identity();
  const t_space whole(3);
  if (need_r && need_s) {
    o.message = &msg;
    msg.init();
    if (need_t) {
      o.opt_scale_rot_trans(r, whole, x);
    } else {
      o.opt_scale_rot(r, whole, x);
    }
  } else if (need_r) {
    if (need_t) {
      o.opt_rot_trans(r, whole, x);
    } else {
      o.opt_rot(r, whole, x);
    }
  } else if (need_s) {
    if (need_t) {
      o.opt_scale_trans(r, whole, x);
    } else {
      o.opt_scale(r, whole, x);
    }
  } else if (need_t) {
    o.opt_trans(r, whole, x);
  } else {
    // With no motion required opt_init stands in for the fit, and its transform goes through the
    // same steps below.
    o.opt_init(r, whole, x);
  }
  // Checked before the transform is applied, so that a cancelled run does not move the group by an
  // unfinished result.
  ph::check_if_cancelled();
  if (o.debug_newton) std::cout << *o.newton_table << *o.deviation_table;
  if (o.debug_candidates) std::cout << *o.candidate_table;
  transform_pg_linked(s.i, x);
  if (s.cpg) {
    // The cameras have moved with the group, so their paths are loaded afresh, with weights back
    // at 1, before they are aligned and marked as established.
    reload_conset_camera(cams);
    cams.align_to_establish();
    cams.set_established(true);
  }
  report_pg(s.i);
}

// What the camera constraints leave free, and what the orientation may turn.
void ph_context::narrow_to_camera_constraints(pntc_establishment& s) {
  ph::pginfo& g = s.g;
  // Start values for the intersections: without non-secondary cameras they stay as they are here.
  // Position and rotation constraints are gathered apart, since alignment_free looks at the
  // rotation part alone.
  s.p_pos = p_space(pntc2::symm::subspace(3), PD::radial);
  s.p_rot = s.p_pos;
  s.pa_pos = s.pa_rot = pa_space();
  s.t_pos = s.t_rot = t_space(3);
  for (const int k : kgs_non_secondary) {
    const ph::constraint_info& ci = kgs_entries.at(static_cast<std::size_t>(k)).ci;
    s.p_pos.intersect(ci.pos_constraint->get_p_space());
    s.pa_pos.intersect(ci.pos_constraint->get_pa_space());
    s.t_pos.intersect(ci.pos_constraint->get_t_space());
    s.p_rot.intersect(ci.rot_constraint->get_p_space());
    s.pa_rot.intersect(ci.rot_constraint->get_pa_space());
    s.t_rot.intersect(ci.rot_constraint->get_t_space());
  }
  narrow(g, s.p_pos, s.pa_pos, s.t_pos);
  narrow(g, s.p_rot, s.pa_rot, s.t_rot);
  // Tells orient_cpg whether it may flip the group by half turns: the rotation constraints must
  // leave every rotation free, and the group's own space must allow all rotations, at least about
  // a point.
  s.alignment_free =
      has(s.pa_rot, AD::total, AD::total) && has(g.get_pa_space(), AD::total, AD::point_central);
  if (s.set.debug) {
    std::cout << "Nach der Einschraenkung der PG durch die Kameraconstraints:" << std::endl;
    out_spaces(g, "p-, pa- and t-space grand total");
  }
  // Taken before orient_cpg turns the group. The orientation uses pa_set and the move towards the
  // origin uses t_set.
  s.t_set = s.set.get_t_space();
  s.pa_set = s.set.get_pa_space();
}

// Towards the origin along the translations still free.
void ph_context::move_towards_origin(pntc_establishment& s) {
  ph::pginfo& g = s.g;
  try {
    // A shift must be allowed by the narrowed record, by the group as it now stands and by the
    // constraint set, so all three are intersected in a local copy.
    t_space t = g.t_space;
    t.intersect(g.get_t_space());
    t.intersect(s.t_set);
    if (t.dim != -1) {
      const ph::vec3 c = ph::sp_fin_robust(s.e.pg);
      ph::vec3 shift;
      switch (t.dim) {
        case 0:
          shift = ph::vec3{};
          break;
        // Free along a line: the shift is the centre's part along it. With direction (0,0,2) and
        // centre (3,4,5), u is (0,0,1), the shift (0,0,5), and the centre ends at (3,4,0).
        case 1: {
          const ph::vec3 u = umath::unit(t.direction);
          shift = u * (u * c);
          break;
        }
        // Free in a plane, with direction as its normal: the part along the normal is taken out of
        // the shift. The same numbers give the shift (3,4,0) and leave the centre at (0,0,5).
        case 2: {
          const ph::vec3 u = umath::unit(t.direction);
          shift = c - u * (u * c);
          break;
        }
        case 3:
          shift = c;
          break;
        default:
          throw pntc2::symm::error::invalid_dimension();
      }
      translate_pg_linked(s.i, -shift);
    }
  } catch (...) {
    // Centring is a convenience: if it fails, the group stays where it is and the establishment
    // goes on.
    ph::rethrow_if_passed_through();
    if (s.dbg)
      std::cerr << "ph_context::establish_pntc: warning, couldn't translate camera point group "
                   "to center of mass"
                << std::endl;
  }
}

// The constraint set's own spaces, and the records in line with the moved group.
void ph_context::narrow_to_constraint_set(pntc_establishment& s) {
  // Asked again rather than taken from t_set and pa_set, because the group has been turned and
  // shifted since those were stored.
  narrow(s.g, s.set.get_p_space(), s.set.get_pa_space(), s.set.get_t_space());
  s.g.transform_points(s.e.pg);
  if (s.set.debug) out_spaces(s.g, "p-, pa- and t-space from pgroup (2)");
}

// Where the points, the survey and the cameras together leave one axis of rotation free, the
// turn about it that brings the cameras' up vector nearest to y.
void ph_context::align_about_free_axis(pntc_establishment& s) {
  const pntc2::conset_pgroup& set = s.set;
  const ph::vec3 y{0, 1, 0};
  p_space bp = set.get_p_space_of_points();
  pa_space bpa = set.get_pa_space_of_points();
  t_space bt = set.get_t_space_of_points();
  // The copies are narrowed, not the record. Of the three, bpa decides about the turn; bp and bt
  // go into the debug table.
  bp.intersect(s.p0);
  bp.intersect(s.p_pos);
  bp.intersect(s.p_rot);
  bpa.intersect(s.pa0);
  bpa.intersect(s.pa_pos);
  bpa.intersect(s.pa_rot);
  bt.intersect(s.t0);
  bt.intersect(s.t_pos);
  bt.intersect(s.t_rot);
  if (set.debug) {
    std::cout << "Nach der schonenden Projektion sind eventuell noch Rotationen moeglich."
              << std::endl
              << "Das hier sind die verbleibenden Symmetrien. Sie setzen sich zusammen aus"
              << std::endl
              << "den Raeumen der Punkte in etablierten Punktconstraints, den Raeumen aus "
                 "Surveypunkten,"
              << std::endl
              << "und den Raeumen aus den Kameraconstraints:" << std::endl;
    pntc2::symm::out_tab(std::cout, set.get_p_space_of_points(), set.get_pa_space_of_points(),
                         set.get_t_space_of_points(),
                         "p-, pa- and t-space from points in est'd constraints")
        << std::endl;
    pntc2::symm::out_tab(std::cout, s.p0, s.pa0, s.t0, "p-, pa- and t-space from survey points")
        << std::endl;
    pntc2::symm::out_tab(std::cout, s.p_pos, s.pa_pos, s.t_pos,
                         "p-, pa- and t-space from camera position constraints")
        << std::endl;
    pntc2::symm::out_tab(std::cout, s.p_rot, s.pa_rot, s.t_rot,
                         "p-, pa- and t-space from camera rotation constraints")
        << std::endl;
    pntc2::symm::out_tab(std::cout, bp, bpa, bt, "intersection of the previous four") << std::endl;
  }
  // Dimension 1 means a single free axis. With none there is nothing to turn, and with more
  // freedom this step does not apply.
  if (bpa.components.empty() || bpa.components.front().dim != 1) return;
  try {
    const auto& gc = bpa.components.front();
    const ph::vec3 d = umath::unit(gc.direction);
    const ph::vec3 dy = d ^ y;
    ph::vec3 u;
    // The length of dy is the sine of the angle between axis and y. About an axis along y no turn
    // changes how far the up vector leans, so the group is left alone.
    if (std::sqrt(dy * dy) > kAlongY && get_up_vector_eig(u)) {
      // Crossing with d drops the part along the axis and turns both vectors by the same quarter
      // turn, which leaves the angle between them unchanged. With d = z and u = x, w1 is x and w2
      // is -y, so phi is atan2(1, 0) = 90 degrees, which takes x to y.
      const ph::vec3 w1 = y ^ d, w2 = u ^ d;
      const double phi = std::atan2(d * (w2 ^ w1), w2 * w1);
      rotate_pg_linked(s.i, umath::so3_map_aaa<double>(phi, d), gc.position);
      // Read again after the turn for the debug line alone.
      ph::vec3 u2 = u;
      get_up_vector_eig(u2);
      if (set.debug)
        std::cout << "2-point alignement: phi " << phi << ", polar " << u << ", polar_new " << u2
                  << std::endl;
    }
  } catch (...) {
    ph::rethrow_if_passed_through();
    if (s.dbg)
      std::cerr << "ph_context::establish_pntc: warning, couldn't align camera point group "
                   "(mean polar)."
                << std::endl;
  }
}

// Each motion stays enabled only where it is entirely free.
void ph_context::keep_only_free_motions(ph::pginfo& g) {
  ph::pg_transform_restriction& fin = g.restriction;
  // A partly free motion is closed here: a translation space of dimension 2 or a single free axis
  // served the steps before, but later stages see a motion as either wholly free or shut.
  if (!(g.p_space.dim == 3 && g.p_space.dependency == PD::radial))
    fin.scaling_enabled = fin.scaling_encouraged = false;
  if (!has(g.pa_space, AD::total, AD::total))
    fin.rotation_enabled = fin.rotation_encouraged = false;
  if (g.t_space.dim != 3) fin.translation_enabled = fin.translation_encouraged = false;
}

void ph_context::orient_cpg(int i, const pntc2::conset_camera& cams, const pa_space& pa_set,
                            bool alignment_free, bool dbg) {
  ph::pginfo& g = checked_pg(i).pgi;
  const pntc2::conset_pgroup& set = g.conset;
  const ph::vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, z_minus{0, 0, -1};
  // A local copy of what is free for turning, so the record is not narrowed by the orientation. If
  // nothing remains, the cameras keep the orientation the constraints gave them.
  pa_space a = g.pa_space;
  a.intersect(g.get_pa_space());
  a.intersect(pa_set);
  if (a.components.empty() || a.components.front().dependency == AD::empty) return;
  const auto f = a.components.front();
  const auto up_line = [&](const ph::vec3& v) {
    if (dbg)
      std::cout << "ph_context::establish_pntc: aligning for up-vector-y (" << v
                << ") (axial reflection)" << std::endl;
  };
  const auto view_line = [&](const ph::vec3& v) {
    if (dbg)
      std::cout << "ph_context::establish_pntc: aligning for view-vector-z (" << v
                << ") (axial reflection)" << std::endl;
  };
  ph::vec3 up, view, eig;
  // Rotation is free in every direction, possibly about a fixed point. This case returns at its
  // end; the code after it deals with a free axis.
  if (has(a, AD::total, AD::point_central)) {
    try {
      ph::vec3 p{};
      if (pntc2::conset_common_point(set, cams, p, g.restriction.pivot_fixed,
                                     g.restriction.pivot)) {
        // A half turn about x flips both y and z, so the view is measured again afterwards. Up
        // (0,-1,0) with view (0,0,-1) becomes (0,1,0) and (0,0,1); the half turn about y then
        // brings the view back to (0,0,-1) and leaves up alone.
        if (get_mean_up_vector(up) && up[1] < 0) {
          up_line(up);
          rotate_pg_linked(i, half_turn(x), p);
        }
        if (get_mean_view_vector(view) && view[2] > 0) {
          view_line(view);
          rotate_pg_linked(i, half_turn(y), p);
        }
      }
      // The turns below go about the component's own position, no longer about the common point of
      // the constraints.
      p = f.position;
      if (get_up_vector_eig(eig)) {
        if (get_mean_view_vector(view)) {
          // For unit vectors above 0.5 means less than 60 degrees between the view and the line of
          // the up estimate. That estimate is then a poor guide to up, so the view is turned onto
          // -z instead. Without a mean view neither turn is made.
          if (std::abs(view * eig) > 0.5) {
            rotate_pg_linked(i, taking(umath::unit(view), z_minus), p);
          } else {
            rotate_pg_linked(i, taking(umath::unit(eig), y), p);
          }
        }
      } else if (get_mean_up_vector(up)) {
        // Fallback when no eigenvector estimate is available: the plain mean of the up vectors.
        rotate_pg_linked(i, taking(umath::unit(up), y), p);
      }
    } catch (...) {
      ph::rethrow_if_passed_through();
      if (dbg)
        std::cerr << "ph_context::establish_pntc: warning, couldn't rotate camera point group "
                     "(mean polar)"
                  << std::endl;
    }
    return;
  }
  try {
    const ph::vec3 d = umath::unit(f.direction);
    ph::vec3 p{};
    const bool ok =
        pntc2::conset_common_point(set, cams, p, g.restriction.pivot_fixed, g.restriction.pivot);
    if (alignment_free) {
      if (ok) {
        if (get_mean_up_vector(up) && up[1] < 0) {
          // Only a half turn that maps the free axis onto itself is allowed. About x is tried
          // first, then about z: for d = (1,1,0)/sqrt(2) the first moves the axis while the second
          // just reverses it, so hz is taken.
          const ph::mat3 hx = half_turn(x), hz = half_turn(z);
          const ph::mat3* h = keeps(hx, d) ? &hx : keeps(hz, d) ? &hz : nullptr;
          if (h != nullptr) {
            up_line(up);
            rotate_pg_linked(i, *h, p);
          }
        }
        // The view is read after a possible flip above, since the half turn about x reverses its z
        // part.
        if (get_mean_view_vector(view) && view[2] > 0 && keeps(half_turn(y), d)) {
          view_line(view);
          rotate_pg_linked(i, half_turn(y), p);
        }
      } else {
        // Without a common point the half turn about the free axis itself is the candidate, and it
        // is used where it really corrects the sign. With d = x, up (0,-1,0) becomes (0,1,0); with
        // d = y it would stay as it is, so nothing is turned.
        const ph::mat3 h = half_turn(d);
        if (get_mean_up_vector(up) && up[1] < 0 && (h * up)[1] > 0) {
          up_line(up);
          rotate_pg_linked(i, h, p);
        }
        if (get_mean_view_vector(view) && view[2] > 0 && (h * view)[2] < 0) {
          view_line(view);
          rotate_pg_linked(i, h, p);
        }
      }
    }
    const ph::vec3 dy = d ^ y;
    // An axis off y lets the turn bring the up vector towards y. An axis along y cannot change the
    // tilt, so the heading is set instead: with d = y and view = x the turn is +90 degrees, which
    // takes x to -z.
    if (std::sqrt(dy * dy) >= kParallel) {
      if (get_up_vector_eig(eig)) rotate_pg_linked(i, turn_about(d, y ^ d, eig ^ d), f.position);
    } else if (get_mean_view_vector(view)) {
      rotate_pg_linked(i, turn_about(d, z_minus ^ d, view ^ d), f.position);
    }
  } catch (...) {
    ph::rethrow_if_passed_through();
    if (dbg)
      std::cerr << "ph_context::establish_pntc: warning, couldn't rotate camera point group "
                   "(mean view / mean polar)"
                << std::endl;
  }
}

// Unlike establish_pntc this treats all groups together: each is narrowed to its survey points,
// one scale is chosen for the scene, then each non-mocap group is fitted by rotation and
// translation. It makes no conventional orientation or centring.
void ph_context::reestablish_pntc() {
  const bool dbg = debug_switch();
  pntc2::conset_camera cams, no_cams;
  cams.debug = no_cams.debug = dbg;
  // Without a camera point group cams stays empty, as no_cams does throughout.
  if (i_pg_camera != -1) {
    build_conset_camera(cams);
    init_conset_camera(cams);
    calc_weights_for_conset(cams);
  }
  for (const int i : pg_all) {
    ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(i));
    e.pgi.mapper().bind_pg(&e.pg);
    const t_space t = e.pgi.get_t_space();
    const pa_space pa = e.pgi.get_pa_space();
    const p_space p = e.pgi.get_p_space();
    narrow(e.pgi, p, pa, t);
  }
  // The groups share one scale, so a single group whose survey points determine it closes scaling
  // for all of them.
  bool scale_closed = false;
  // A constraint that fixes the scale, of the cameras or of any group, prevents the normalisation
  // below without closing the flags here.
  bool scale_fixing = cams.is_scale_fixing();
  for (const int i : pg_all) {
    const ph::pginfo& g = pg_entries.at(static_cast<std::size_t>(i)).pgi;
    scale_closed |= !g.restriction.scaling_enabled;
    scale_fixing |= g.conset.is_scale_fixing();
  }
  if (scale_closed)
    for (const int i : pg_all) {
      ph::pg_transform_restriction& r = pg_entries.at(static_cast<std::size_t>(i)).pgi.restriction;
      r.scaling_enabled = r.scaling_encouraged = false;
    }

  // The scale of the scene, once, from the first group of the cameras or the mocap groups that
  // has a radius; the mocap groups follow the camera point group.
  if (!scale_closed && !scale_fixing) {
    for (const int i : pg_cpg_mocap) {
      const ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(i));
      if (e.pg.points.size() == 0) continue;
      double s = 0;
      try {
        // A radius of 2.5 with a grid size of 10 gives 4. A group whose radius cannot be computed
        // is passed over and the next one is tried.
        s = grid_size / ph::radius_fin(e.pg);
      } catch (...) {
        ph::rethrow_if_passed_through();
        continue;
      }
      // A group of radius 0 has no scale to normalise: it counts as failing.
      if (!std::isfinite(s) || !(s > 0)) continue;
      // The factor from one group is applied to every non-mocap group, about its own fixed pivot
      // or else the origin. A factor of 1 needs no scaling but still ends the search.
      if (s != 1.0)
        for (const int k : pg_non_mocap) {
          const ph::pg_transform_restriction& r =
              pg_entries.at(static_cast<std::size_t>(k)).pgi.restriction;
          scale_pg_linked_mpg(k, r.pivot_fixed ? r.pivot : ph::vec3{}, s);
        }
      break;
    }
  }

  // Rotation and translation of every non-mocap group, never its scale; then every freedom
  // closes so that the finetuning leaves the scene frame alone.
  for (const int i : pg_non_mocap) {
    ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(i));
    ph::pginfo& g = e.pgi;
    const bool cpg = i == i_pg_camera;
    const t_space whole(3);
    // Copied before the flags are closed at the end of the loop body, so the fit sees what the
    // survey points left free.
    const pntc2::restriction r = optimizer_restriction(g.restriction);
    pntc2::conset_camera& used = cpg ? cams : no_cams;
    // Only the camera point group's cameras take part.
    const bool need_t = r.translation_enabled &&
                        (g.conset.is_translate_fixing() || (cpg && cams.is_translate_fixing()));
    const bool need_r =
        r.rotation_enabled && (g.conset.is_rotate_fixing() || (cpg && cams.is_rotate_fixing()));
    // The common scaling may have moved the cameras, so their poses are read again while the
    // fitted weights stay.
    if (cpg) update_conset_camera(cams);
    pntc2::point_set points = g.get_points_in_conset();
    pntc2::optimizer o(cpg, &g.conset, &points, &used);
    pntc2::trf3 x = pntc2::trf3::identity();
    if (need_r && need_t)
      o.opt_rot_trans(r, whole, x);
    else if (need_r)
      o.opt_rot(r, whole, x);
    else if (need_t)
      o.opt_trans(r, whole, x);
    else
      o.opt_init(r, whole, x);
    transform_pg_linked_mpg(i, x);
    // Brings the group's records in line with the points just transformed.
    g.transform_points(e.pg);
    if (cpg) {
      reload_conset_camera(cams);
      cams.align_to_establish();
      cams.set_established(true);
    }
    ph::pg_transform_restriction& k = g.restriction;
    k.scaling_enabled = k.scaling_encouraged = false;
    k.rotation_enabled = k.rotation_encouraged = false;
    k.translation_enabled = k.translation_encouraged = false;
  }
  // Logged in a loop of its own, after all fits, because moving the camera point group also
  // carries the mocap groups along.
  for (const int i : pg_all) {
    const ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(i));
    logger.insert_pg(i, e.pg, e.pgi);
  }
}
