/*
 * Runs the passes that fill one camera's undefined frames in one point group. Each
 * fill_pos_defd_set takes a snapshot of the defined frames, and the filling and checking passes
 * work from it while they write into the bundles. Frames accepted meanwhile count only from the
 * next snapshot, so the order of calls in run matters.
 */
#include "core/filter/ph_interpolate.h"

#include "core/filter/ph_consistency.h"
#include "core/filter/ph_path_fill.h"

namespace ph {

namespace {

constexpr logger_sb_reliability_enum kFilledReliability{2};
constexpr logger_sb_function_enum kFilledFunction{0};

ph_sbuendel& bundle_at(ph_sbsequenz& s, int f) {
  return s.entries.at(static_cast<std::size_t>(f)).second;
}

}  // namespace

ph_sbsequenz& interpolate::sbs() { return kgs->sbs.at(static_cast<std::size_t>(i_pg)); }

void interpolate::report(int frame) {
  logger->insert_sb(sb_ref{kgs, i_pg, frame}, kFilledReliability, kFilledFunction);
}

void interpolate::run() {
  if (pcon_fixes_position(ci->pos_kind)) {
    fill_pos_defd_set();
    interpolate_positions();
    // Needs the positions just interpolated, because resect_near picks the solution nearest to the
    // bundle's current position.
    resect_fcp_frames();
    fill_pos_defd_set();
    interpolate_positions();
    interpolate_rotations();
    check_frames();
    fill_pos_defd_set();
    interpolate_positions();
    interpolate_rotations();
  } else {
    fill_pos_defd_set();
    interpolate_positions();
    interpolate_rotations();
    check_frames();
    fill_pos_defd_set();
    // Positions are not filled again in this branch, so they stay as check_frames left them.
    interpolate_rotations();
  }
}

void interpolate::fill_pos_defd_set() {
  // done() appends, so the old runs have to go first.
  defd_set = pos_defd_set();
  ph_sbsequenz& s = sbs();
  for (const unsigned long f : s.defined) {
    defd_set.defd.insert(static_cast<int>(f));
    defd_set.pos[static_cast<int>(f)] = s.entries.at(f).second.pos;
  }
  defd_set.size_kg = kgs->n_kg();
  defd_set.done();
}

void interpolate::interpolate_positions() {
  ph_sbsequenz& s = sbs();
  fill_positions(defd_set, path_ends::parabola, [&](int f, const vec3& p0, fill_part part) {
    const vec3 p = is_cpg ? ci->project_pcon(p0, f) : p0;
    ph_sbuendel& b = bundle_at(s, f);
    b.translatieren_absolut(p);
    // EXTRAPOLATED sticks: a head frame that lies in a gap on the second pass, because an earlier
    // frame was accepted, keeps it.
    if (part != fill_part::gap) {
      b.status = EXTRAPOLATED;
    } else if (b.status != EXTRAPOLATED) {
      b.status = INTERPOLATED;
    }
    report(f);
  });
}

void interpolate::interpolate_rotations() {
  ph_sbsequenz& s = sbs();
  fill_rotations(
      defd_set, [&](int f) { return quat_of(bundle_at(s, f).orn); },
      [&](int f, const quat& q, fill_part) {
        bundle_at(s, f).rotieren_absolut(q);
        report(f);
      });
}

void interpolate::resect_fcp_frames() {
  ph_sbsequenz& s = sbs();
  // Goes by frame number rather than by the runs, so it also works when no frame is defined yet.
  for (int f = 0; f < kgs->n_kg(); ++f) {
    if (s.entries.at(static_cast<std::size_t>(f)).first) continue;
    ph_sbuendel& b = bundle_at(s, f);
    igl3 pose;
    if (!resect_near(b, *pg, false, pose)) continue;
    b.translatieren_absolut(is_cpg ? ci->project_pcon(pose.t, f) : pose.t);
    b.rotieren_absolut(pose.m);
    wichten(b, *pg);
    s.set_defd(static_cast<unsigned long>(f), true);
  }
}

void interpolate::check_frames() {
  for_filled_frames(defd_set, [&](int f, fill_part) {
    check_frame(f);
    report(f);
  });
}

void interpolate::check_frame(int frame) {
  // The result is dropped; acceptance reaches the next fill_pos_defd_set through the sequence's
  // defined frames.
  check_filled_frame(log, sb_ref{kgs, i_pg, frame}, *pg, is_cpg, ci, false);
}

}  // namespace ph
