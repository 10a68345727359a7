/*
 * Smooths a camera's positions, a stereo pair's pivots or a camera's zooms over runs of
 * consecutive frames and writes the results back in place. Each apply takes the same path: test
 * mode and cutoff, rebuild the interval set, copy one interval's values into a fresh path filter,
 * run it, then write its output frame by frame. Moved bundles go on to a rotation check and the
 * logger, while zooms are simply stored. apply rebuilds the interval set itself, so set_defd or
 * set_zoom_defd need not be called first.
 */
#include "core/filter/ph_postfilter.h"

#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "core/filter/ph_consistency.h"
#include "core/filter/ph_path_filter_run.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_kernels.h"
#include "core/pginfo/path_filter.h"
#include "core/pginfo/ph_quotspace.h"

namespace ph {

namespace {

void write_line(const logstream& log, const char* head, const kiv::set_interval<int>& s) {
  // The stream pointer is dereferenced right below, so an unusable log has to leave here.
  if (!log_usable(log)) return;
  std::ostream& os = *log.stream();
  os << head;
  out_points(os, s);
  os << '\n';
}

// Returns a reference into the sequence, so writing through it changes the camera. Both lookups
// throw std::out_of_range; the entry's defined flag is not looked at.
ph_sbuendel& bundle_of(ph_kgsequenz& k, int i_pg, int f) {
  return k.sbs.at(static_cast<std::size_t>(i_pg)).entries.at(static_cast<std::size_t>(f)).second;
}

vec3 projected(bool is_cpg, const constraint_info* ci, const vec3& p, int f) {
  if (is_cpg && ci != nullptr && ci->pos_constraint->established)
    return ci->pos_constraint->proj(p, f);
  return p;
}

// The points the rotation check measures against: those whose calculation mode is 0, or the
// whole group when fewer than two are. The point records carry no calculation mode, so every
// point counts as mode 0 and the copy is the whole group.
ph_pgruppe reference_group(const ph_pgruppe& pg) { return pg; }

// A failed check leaves the frame as the check had it: a rotation that does not converge in
// one frame must not end the filtering of the whole path.
template <class Check>
void run_check(Check& c) {
  // The rethrow has to stay inside the handler, where the current exception still exists.
  try {
    c.check();
  } catch (...) {
    rethrow_if_passed_through();
  }
}

void fill_defd(kiv::set_interval<int>& defd, const ph_kgsequenz& k, int i_pg) {
  defd.clear();
  for (const unsigned long f : k.sbs.at(static_cast<std::size_t>(i_pg)).defined)
    defd.insert(static_cast<int>(f));
}

}  // namespace

// ---- One camera's positions -------------------------------------------------------------------

void postfilter::set_defd() {
  fill_defd(defd, *kgs, i_pg);
  write_line(log, "ph::postfilter: defd: ", defd);
}

void postfilter::apply(std::int32_t mode, double cutoff) {
  if (!path_filter_applies(mode, cutoff)) return;
  // Called only for its range check: a bad i_pg throws here, before set_defd clears defd.
  kgs->sbs.at(static_cast<std::size_t>(i_pg));
  set_defd();
  for (const auto& [l, r] : defd.intervals()) {
    // Intervals are half open: l = 10, r = 12 holds frames 10 and 11 and is skipped, while r = 13
    // gives three frames and is filtered.
    if (r - l <= 2) continue;
    path_filter<3> pf;
    // The whole interval is copied before any bundle moves, so the filter sees unsmoothed
    // positions throughout.
    for (int f = l; f < r; ++f) pf.path_in.push_back(bundle_of(*kgs, i_pg, f).pos);
    if (!run_path_filter(pf, mode, cutoff, logger, "postfilter")) return;
    ph_pgruppe ref = reference_group(*pg);
    for (int f = l; f < r; ++f) {
      ph_sbuendel& b = bundle_of(*kgs, i_pg, f);
      const vec3 old = b.pos;
      // The output counts from the interval's start: with l = 10, frame 12 takes path_out[2].
      b.translatieren_absolut(projected(is_cpg, ci, pf.path_out[static_cast<std::size_t>(f - l)], f));
      const sb_ref sb{kgs, i_pg, f};
      consistency_sb_rot c(log, sb, ref, is_cpg, ci, false);
      c.out_tab();
      run_check(c);
      flush_table(log, c.table);
      logger->set_num_sb_current_pf(logger->get_num_sb_current_pf() + 1);
      // A cancel raised here leaves this frame moved and counted, but not yet handed to insert_sb.
      check_if_cancelled();
      logger->insert_sb(sb);
      logger->set_postfilter_info(sb, old);
    }
  }
}

// ---- A stereo pair's pivot path ---------------------------------------------------------------

void postfilter_stereo::set_defd() {
  fill_defd(defd, *kgs_primary, i_pg);
  write_line(log, "ph::postfilter_stereo: defd: ", defd);
}

void postfilter_stereo::apply(std::int32_t mode, double cutoff) {
  if (!path_filter_applies(mode, cutoff)) return;
  ph_kgsequenz* const pair[] = {kgs_primary, kgs_secondary};
  // Both cameras are range checked first, so a group id missing in the secondary cannot leave the
  // primary moved alone.
  for (ph_kgsequenz* k : pair) k->sbs.at(static_cast<std::size_t>(i_pg));
  set_defd();
  for (const auto& [l, r] : defd.intervals()) {
    if (r - l <= 2) continue;
    path_filter<3> pf;
    for (int f = l; f < r; ++f)
      pf.path_in.push_back(pivot(sb_ref{kgs_primary, i_pg, f}, sb_ref{kgs_secondary, i_pg, f}));
    if (!run_path_filter(pf, mode, cutoff, logger, "postfilter_stereo")) return;
    for (int f = l; f < r; ++f) {
      const sb_ref a{kgs_primary, i_pg, f}, b{kgs_secondary, i_pg, f};
      // The pivot is taken again before either bundle moves, and both get the same shift d. With q
      // = (1, 0, 0) and a target of (1.2, 0, 0), each camera moves by (0.2, 0, 0) and their
      // separation stays the same.
      const vec3 q = pivot(a, b);
      const vec3 d = projected(is_cpg, ci, pf.path_out[static_cast<std::size_t>(f - l)], f) - q;
      const vec3 old_a = a.sb().pos, old_b = b.sb().pos;
      for (ph_kgsequenz* k : pair) {
        ph_sbuendel& s = bundle_of(*k, i_pg, f);
        s.translatieren_absolut(s.pos + d);
      }
      ph_pgruppe ref = reference_group(*pg);
      consistency_sb_rot_stereo c(log, a, b, ref);
      run_check(c);
      logger->set_num_sb_current_pf(logger->get_num_sb_current_pf() + 1);
      check_if_cancelled();
      logger->insert_sb(a);
      logger->insert_sb(b);
      logger->set_postfilter_info(a, old_a);
      logger->set_postfilter_info(b, old_b);
    }
  }
}

// ---- One camera's zoom ------------------------------------------------------------------------

void postfilter_zoom::set_zoom_defd() {
  zoom_defd.clear();
  // Zoom belongs to the frame and not to a point group, so no group id is involved. A rejected
  // frame splits the run: with frames 0 to 9 and only 4 rejected, the intervals are [0, 4) and [5,
  // 10).
  for (int f = 0; f < kgs->n_kg(); ++f) {
    const ph_kgeometrie& g = kgs->kg[static_cast<std::size_t>(f)];
    // A zoom that is not a number would spread through the whole interval's transform.
    if (g.zoom_defd && std::isfinite(g.zoom)) zoom_defd.insert(f);
  }
  write_line(log, "ph::postfilter_zoom: zoom_defd: ", zoom_defd);
}

void postfilter_zoom::apply(std::int32_t mode, double cutoff) {
  if (!path_filter_applies(mode, cutoff)) return;
  set_zoom_defd();
  for (const auto& [l, r] : zoom_defd.intervals()) {
    if (r - l <= 2) continue;
    path_filter<1> pf;
    for (int f = l; f < r; ++f)
      pf.path_in.push_back(umath::vektor<double, 1>{kgs->kg[static_cast<std::size_t>(f)].zoom});
    if (!run_path_filter(pf, mode, cutoff, logger, "postfilter")) return;
    for (int f = l; f < r; ++f) {
      // A new zoom is stored without a rotation refit or a logger entry for the frame.
      kgs->set_zoom(f, pf.path_out[static_cast<std::size_t>(f - l)][0]);
      check_if_cancelled();
    }
  }
}

}  // namespace ph
