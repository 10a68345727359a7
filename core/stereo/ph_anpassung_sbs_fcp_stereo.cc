/*
 * Reconstructs a two-eyed rig on a fixed position and searches for its start zoom. An evaluation
 * resets its private copies, builds the start pair from a scan of toe-in angles, then inserts
 * frames class by class, updating the points in pg after a solved frame so that later frames are
 * fitted against them. The outer solver runs evaluations in two passes through a thread pool, a
 * coarse one and a finer one around the chosen minimum, and repeats the winner on a separate
 * instance whose sequences are copied back. Bundles must be withdrawn from the point info before
 * their pose or weights change, which explains the many sub and add pairs.
 */
#include "core/stereo/ph_anpassung_sbs_fcp_stereo.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/adjust/ph_anpassung_sb_pg_rot.h"
#include "core/adjust/ph_newton_fits.h"
#include "core/adjust/ph_stereo_geometry.h"
#include "core/adjust/ph_zoom_estimate.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_kernels.h"
#include "core/objects/ph_sbs_stat.h"
#include "core/pginfo/ph_index_set.h"
#include "core/stereo/ph_inserter_stereo.h"
#include "core/stereo/ph_stereo_errors.h"
#include "numerics/num_grid.h"
#include "numerics/num_random.h"
#include "numerics/umath_rot.h"
#include "sth/sth_pipe_template.h"
#include "sth/sth_processors.h"
#include "util/kiv_report.h"

namespace ph {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
const vec3 kUp{0, 1, 0};
constexpr std::int64_t kSeed = 1103;

// Relaxed order is enough because the flag is just a stop signal; no other data is read on the
// strength of it.
bool cancel_requested() { return cancel_flag.load(std::memory_order_relaxed) != 0; }

vec3 column(const mat3& r, int c) { return {r(0, c), r(1, c), r(2, c)}; }

// Unlinks, re-weights against pg and links again.
void reweight_linked(pginfo& pgi, ph_kgsequenz& k, int i_pg, int f, const ph_pgruppe& pg) {
  // The bundle is taken out while it still has the weights it was added with; re-weighting first
  // would withdraw something other than what was put in.
  ph_sbuendel& sb = bundle(k, i_pg, f);
  if (sb.linked_to_pg) pgi.sub(k, i_pg, f);
  wichten(sb, pg);
  pgi.add(k, i_pg, f);
}

constexpr const char* kNoMinimum =
    "stereo+fcp+zoom: no local minimum found for initial zoom value, using 1.0.";

}  // namespace

// A processor count of 0 or less is treated as 1, so the result is at least 1. With 8 processors a
// request of 3 gives 3, a request of 0 gives 8 and a request of 20 gives 8.
int pool_threads(int processors, int requested) {
  const int n = std::max(processors, 1);
  return requested > 0 ? std::min(n, requested) : n;
}

// ---- The convergence scan -------------------------------------------------------------------

double stereo_convergence_func::operator()(double phi) const {
  // The references point at the caller's bundles, so although this operator is const, both stay
  // turned by the last phi and weighted against the temporary group. The point info gets its two
  // bundles back out before returning, so successive angles do not add up in it.
  ph_sbuendel& sa = a.sb();
  ph_sbuendel& sb = b.sb();
  sa.rotieren_absolut(umath::so3_map_aaa<double>(-phi, kUp));
  sb.rotieren_absolut(umath::so3_map_aaa<double>(phi, kUp));
  ph_pgruppe tmp;
  pgi->add(a);
  pgi->add(b);
  pgi->update_points(tmp, 1, false, 0.0);
  pgi->sub(*a.kgs, a.i_pg, a.i_frame);
  pgi->sub(*b.kgs, b.i_pg, b.i_frame);
  wichten(sa, tmp);
  wichten(sb, tmp);
  return dev(sa, tmp) + dev(sb, tmp);
}

void stereo_convergence::scan() {
  double d = b.kgs->kg.at(static_cast<std::size_t>(a.i_frame)).iocular;
  // At 0 the start distance and the lower bound would both be 0, and the loop below would stay at
  // dk = 0 until a cancel request.
  if (d == 0.0) {
    kiv::report(LOG_WARNING, "Internal warning: attempt interocular = 0.0, set to default 6.5");
    d = 6.5;
  }
  // The half offset keeps the sign of d while the distances use its magnitude, so a negative d
  // turns the eyes the other way. For d = 6.5 the scan runs from 32500 down to about 3.25, where
  // atan(3.25 / 3.25) is a toe-in of 45 degrees.
  const double h = d / 2;
  const stereo_convergence_func f{a, b, &pgi};
  const double first = 5000 * std::fabs(d);
  double best = infinity;
  // Set before the loop so that phi follows from a real distance even when no cost is below
  // infinity.
  distance = first;
  // About 80 steps from a finite start; one beyond the doubles (an offset near the largest)
  // never shrinks, so it scans nothing. The evaluation's caller sees a cancel request on its
  // own, the scan only stops early for it.
  for (double dk = first; std::isfinite(dk) && dk >= std::fabs(d) / 2 && !cancel_requested();
       dk /= 1.1220184543019633) {
    const double c = f(std::atan(h / dk));
    // A NaN cost compares false here and so cannot become the best.
    if (c < best) {
      best = c;
      distance = dk;
    }
  }
  phi = std::atan(h / distance);
}

// ---- One evaluation ---------------------------------------------------------------------------

void opt_sbs_fcp_stereo_func::init(const ph_kgsequenz& primary, const ph_kgsequenz& secondary,
                                   const pginfo& info, int i, const frame_index_classes& q,
                                   int f, bool z, stereo_zoom_policy_enum policy) {
  // Full copies, because an evaluation moves bundles and changes weights and zooms in place while
  // other instances may be running on other threads.
  kgs_primary = primary;
  kgs_secondary = secondary;
  pgi = info;
  classes = q;
  i_pg = i;
  f0 = f;
  s0 = stereo_offset_of(kgs_secondary.kg.at(static_cast<std::size_t>(f0)));
  zoom = z;
  zoom_policy = policy;
}

void opt_sbs_fcp_stereo_func::reset() {
  // An evaluation erases samples until none are left, so they have to be refilled from the classes
  // each time.
  extract(bits, classes);
  pg = ph_pgruppe();
  // The bundles leave the info before their poses and weights are reset below, while they are
  // still as they were when added.
  pgi.sub_all(kgs_primary);
  pgi.sub_all(kgs_secondary);
  pgi.clear_points();
  for (ph_kgsequenz* k : {&kgs_primary, &kgs_secondary}) {
    for (ph_sbsequenz& s : k->sbs) s.reset_trf();
    ph_sbsequenz& s = k->sbs.at(static_cast<std::size_t>(i_pg));
    for (std::size_t f = 0; f < k->kg.size(); ++f) {
      // Nothing an earlier evaluation defined may count in this one: every frame of the
      // group starts undefined, so the result does not depend on the instance's history.
      ph_sbuendel& sb = s.entries.at(f).second;
      sb.reset_w_dyn();
      sb.status = UNDEFINED;
      s.set_defd(f, false);
    }
  }
  inserted.clear();
  num::thread_random().seed(kSeed);
}

double opt_sbs_fcp_stereo_func::operator()(double z) {
  if (cancel_requested()) return infinity;
  reset();
  init_rootframe(z);
  // A class whose count is 0 or 1 is dropped without a fit, and its frames not yet inserted stay
  // as reset left them.
  while (!bits.samples.empty()) {
    int count = 0;
    const std::uint64_t key = find_largest_equiclass(bits, count);
    if (count > 1) {
      insert_equiclass(key);
      if (cancel_requested()) return infinity;
    }
    // Erased whether or not its frames were fitted; this is what empties samples and ends the
    // loop.
    bits.samples.erase(key);
  }
  // The evaluation ends with all bundles out of the info, so whoever takes over the sequences has
  // to add them again, as anpassung_sbs_fcp_stereo::opt does.
  pgi.sub_all(kgs_primary);
  pgi.sub_all(kgs_secondary);
  pgi.clear_points();
  ph_sbsequenz& prim = kgs_primary.sbs.at(static_cast<std::size_t>(i_pg));
  for (const unsigned long f : prim.defined) wichten(prim.entries.at(f).second, pg);
  return dev_sbs_pg(prim, pg) + dev_sbs_pg(kgs_secondary.sbs.at(static_cast<std::size_t>(i_pg)), pg);
}

void opt_sbs_fcp_stereo_func::init_rootframe(double z) {
  ph_sbuendel& a = bundle(kgs_primary, i_pg, f0);
  ph_sbuendel& b = bundle(kgs_secondary, i_pg, f0);
  // The eyes go half an offset to either side of the origin: s0 = (6, 0, 0) puts A at (-3, 0, 0)
  // and B at (3, 0, 0). This and the zoom must precede the convergence scan, which measures its
  // costs with the positions and zooms in place.
  a.translatieren_absolut(s0 * -0.5);
  b.translatieren_absolut(s0 * 0.5);
  if (zoom) {
    kgs_primary.set_zoom_all(z);
    kgs_secondary.set_zoom_all(z);
  }
  const sb_ref ra{&kgs_primary, i_pg, f0}, rb{&kgs_secondary, i_pg, f0};
  // The scan works on its own copy of the point info but on the real bundles, which it leaves at
  // the last angle tried. The two rotations after it are therefore needed to set the best one.
  stereo_convergence conv(ra, rb, pgi);
  conv.scan();
  a.rotieren_absolut(umath::so3_map_aaa<double>(-conv.phi, kUp));
  b.rotieren_absolut(umath::so3_map_aaa<double>(conv.phi, kUp));
  pgi.add(ra);
  pgi.add(rb);
  inserted.insert(f0);
  a.status = CALCULATED;
  b.status = CALCULATED;
  kgs_primary.sbs.at(static_cast<std::size_t>(i_pg)).set_defd(static_cast<unsigned long>(f0), true);
  kgs_secondary.sbs.at(static_cast<std::size_t>(i_pg)).set_defd(static_cast<unsigned long>(f0), true);
  // Both eyes have to be in the info at this point, since the first points come from this pair
  // alone. The weights follow, as they are measured against these points.
  pgi.update_points(pg, 1, false, 0.0);
  reweight_linked(pgi, kgs_primary, i_pg, f0, pg);
  reweight_linked(pgi, kgs_secondary, i_pg, f0, pg);
  kiv::set_interval<int> seen;
  // Collects the points the start pair gave a nonzero weight; the classes are filtered by them
  // before the next one is chosen.
  index_set_wght_nonzero(pg, seen);
  bits.apply_filter(seen);
}

// Fits a frame's primary eye to the known points by rotation alone and gives the secondary the
// same rotation. Then each eye is refined by a turn about the frame's vertical axis, the
// secondary's position is estimated anew, the pair is centred on the origin and the points are
// updated. Members are handled in turn, so a later one is fitted against points its predecessors
// have already changed.
void opt_sbs_fcp_stereo_func::insert_equiclass(std::uint64_t key) {
  const auto g = static_cast<std::size_t>(i_pg);
  for (const int f : classes.at(key).members) {
    if (cancel_requested()) return;
    if (inserted.count(f) != 0) continue;
    ph_sbuendel& a = kgs_primary.sbs.at(g).entries.at(static_cast<std::size_t>(f)).second;
    ph_sbuendel& b = kgs_secondary.sbs.at(g).entries.at(static_cast<std::size_t>(f)).second;
    const sb_ref ra{&kgs_primary, i_pg, f}, rb{&kgs_secondary, i_pg, f};
    ph_anpassung_sb_pg_rot fit;
    fit.init(a, pg, false);
    const bool ok = fit.opt();
    if (!ok) {
      a.status = FAILED;
      kgs_primary.sbs[g].set_defd(static_cast<std::size_t>(f), false);
    } else {
      const mat3 m = fit.trf.m;
      a.rotieren_absolut(m);
      b.rotieren_absolut(m);
      // The offset is given in the camera's axes: M s turns it into the group.
      const vec3 o = m * stereo_offset_of(kgs_secondary.kg.at(static_cast<std::size_t>(f)));
      a.translatieren_absolut(o * -0.5);
      b.translatieren_absolut(o * 0.5);
      wichten(a, pg);
      wichten(b, pg);
      // The zooms are estimated after rotation, position and weights are set, one for each eye,
      // and they replace the start zoom for this frame.
      if (zoom) {
        anpassung_sb_pg_zoom za(ra, &pg);
        za.opt();
        kgs_primary.set_zoom(f, za.zoom);
        anpassung_sb_pg_zoom zb(rb, &pg);
        zb.opt();
        kgs_secondary.set_zoom(f, zb.zoom);
      }
      // The second column of m is m * (0, 1, 0), the camera's own up axis in the group's frame.
      // For a tilted camera it differs from kUp.
      const vec3 axis = column(m, 1);
      for (ph_kgsequenz* k : {&kgs_primary, &kgs_secondary}) {
        ph_sbuendel& eye = bundle(*k, i_pg, f);
        try {
          anpassung_sb_pg_rot1d_newton r1;
          r1.sb = &eye;
          r1.pg = &pg;
          r1.axis = axis;
          r1.max_iter = 30;
          r1.n_extra = 2;
          r1.opt();
          eye.rotieren_absolut(r1.rot);
          pgi.add(*k, i_pg, f);
          // Status and defined flag are set last, so an eye whose refinement throws stays
          // UNDEFINED while the loop goes on to the other eye, unless the exception is one that is
          // passed on.
          eye.status = CALCULATED;
          k->sbs[g].set_defd(static_cast<std::size_t>(f), true);
        } catch (...) {
          rethrow_if_passed_through();
        }
      }
      // Each eye is withdrawn before it is moved. The flag has to be asked because an eye whose
      // refinement threw may not have been added.
      if (b.linked_to_pg) pgi.sub(kgs_secondary, i_pg, f);
      b.translatieren_absolut(stereo_secondary_position(ra, rb));
      if (a.linked_to_pg) pgi.sub(kgs_primary, i_pg, f);
      // Moves the midpoint of the pair back to the origin without changing the offset between the
      // eyes. With A at (-3, 0, 0) and B at (4, 0, 0), c is (0.5, 0, 0) and they end at -3.5 and
      // 3.5.
      const vec3 c = (a.pos + b.pos) * 0.5;
      a.translatieren(-c);
      b.translatieren(-c);
      pgi.add(ra);
      pgi.add(rb);
      // The points come first and the weights second, because the new weights are measured against
      // the updated points.
      pgi.update_points(pg, 2, false, 1e-7);
      reweight_linked(pgi, kgs_primary, i_pg, f, pg);
      reweight_linked(pgi, kgs_secondary, i_pg, f, pg);
    }
    // Also done after a failed fit, so a frame is tried at most once per evaluation.
    inserted.insert(f);
  }
}

// ---- The zoom scan --------------------------------------------------------------------------

anpassung_sbs_fcp_stereo::anpassung_sbs_fcp_stereo(ph_kgsequenz& primary, ph_kgsequenz& secondary,
                                                   int i, ph_pgruppe& group, pginfo& info, bool z,
                                                   stereo_zoom_policy_enum policy,
                                                   logger_base& lg, const logstream& l,
                                                   int threads)
    : log(l),
      kgs_primary(primary),
      kgs_secondary(secondary),
      i_pg(i),
      pg(group),
      pgi(info),
      zoom(z),
      zoom_policy(policy),
      logger(lg),
      worker_threads(threads) {
  // Clears just the defined flags in the caller's sequences; the bundles' statuses are reset in
  // the evaluations' own copies.
  for (ph_kgsequenz* k : {&kgs_primary, &kgs_secondary}) {
    ph_sbsequenz& s = k->sbs.at(static_cast<std::size_t>(i_pg));
    for (std::size_t f = 0; f < s.entries.size(); ++f) s.set_defd(f, false);
  }
}

// Worker w uses funcs[w] and no other, so the evaluations need no lock. The counter is shared,
// hence atomic; fetch_add returns the old value, so the first to finish reports 1.
double anpassung_sbs_fcp_stereo::opt_mthread(int w, double z) {
  const double c = funcs.at(static_cast<std::size_t>(w))(z);
  const int done = steps_done.fetch_add(1) + 1;
  if (cancel_requested()) return infinity;
  logger.set_msg(id_done, done);
  return c;
}

std::vector<double> anpassung_sbs_fcp_stereo::run_pass(const std::vector<double>& zooms) {
  sth_pipe_index<anpassung_sbs_fcp_stereo, double, double> pool(
      this, &anpassung_sbs_fcp_stereo::opt_mthread, static_cast<int>(funcs.size()));
  for (const double z : zooms) pool.items().push_back({0.0, z});
  pool.wait();
  std::vector<double> costs;
  for (const auto& item : pool.items()) costs.push_back(item.result);
  // Must come before the costs are used: a cancelled evaluation returns infinity, which would
  // otherwise enter the minimum search as a real cost.
  check_if_cancelled();
  return costs;
}

bool anpassung_sbs_fcp_stereo::opt() {
  scan(classes, kgs_primary, kgs_secondary, i_pg);
  const auto start = find_best_connected_equiclass_at_least(classes, 2);
  if (start == classes.end())
    throw fcp_stereo_failed(fcp_stereo_failed_text);
  // The root frame triangulates from both eyes: the first member both see the group in.
  const auto& members = start->second.members;
  const auto root = std::find_if(members.begin(), members.end(), [&](int f) {
    return observes(kgs_primary, i_pg, f) && observes(kgs_secondary, i_pg, f);
  });
  // When no member is seen by both eyes, the first member of the class is taken instead.
  const int f0 = root != members.end() ? *root : *members.begin();
  opt_sbs_fcp_stereo_func f;
  f.init(kgs_primary, kgs_secondary, pgi, i_pg, classes, f0, zoom, zoom_policy);
  // With a fixed zoom one evaluation is enough, and its argument is not applied to the sequences.
  if (!zoom) {
    f(1.0);
  } else {
    funcs.resize(static_cast<std::size_t>(pool_threads(sth_num_processors(), worker_threads)));
    for (opt_sbs_fcp_stereo_func& w : funcs)
      w.init(kgs_primary, kgs_secondary, pgi, i_pg, classes, f0, zoom, zoom_policy);
    // The 21 zooms of the first pass and the 16 of the second; the closing evaluation runs
    // directly on f and is not counted.
    steps_total = 37;
    steps_done = 0;
    logger.format_msg("[scanning zoom... %i/%i]", id_done, id_total);
    logger.set_msg(id_total, steps_total);

    num::grid_analysis_1d<double, double> grid;
    // Minima are sought in the cost times the squared zoom: zoom 0.5 with cost 4 counts as 1, zoom
    // 2 with cost 1 as 4. The grid is refilled on each call, so after the second pass it holds
    // that pass alone.
    auto analyse = [&](const std::vector<double>& zs, const std::vector<double>& cs) {
      grid.clear();
      grid.resize(static_cast<int>(zs.size()));
      for (std::size_t i = 0; i < zs.size(); ++i)
        grid.set(static_cast<int>(i), zs[i], zs[i] * zs[i] * cs[i]);
      grid.done();
      return !grid.minima.empty();
    };
    std::vector<double> first(21);
    // Evenly spaced in the logarithm from 0.5 to 2, with i = 10 giving 1.0 and neighbours about 7
    // percent apart.
    for (int i = 0; i <= 20; ++i) first[i] = 0.5 * std::exp(std::log(4.0) * i / 20);
    if (!analyse(first, run_pass(first))) {
      kiv::report(LOG_WARNING, kNoMinimum);
      f(1.0);
    } else {
      // The minimum nearest to 1.0 is taken here, not the lowest. Its index must have a neighbour
      // on both sides: b = 10 gives a bracket from about 0.933 to 1.072.
      const int b = grid.get_closest_local_minimum(1.0);
      const double lo = first[static_cast<std::size_t>(b - 1)];
      const double hi = first[static_cast<std::size_t>(b + 1)];
      std::vector<double> second(16);
      for (int j = 0; j <= 15; ++j) second[j] = lo * std::exp(std::log(hi / lo) * j / 15);
      if (!analyse(second, run_pass(second))) {
        kiv::report(LOG_WARNING, kNoMinimum);
        f(1.0);
      } else {
        // Inside the bracket the lowest minimum decides. The evaluation is repeated because f, not
        // the pool's instances, supplies the result.
        f(grid.at(grid.i_lowest_minimum).first);
      }
    }
  }
  kgs_primary = f.kgs_primary;
  kgs_secondary = f.kgs_secondary;
  const auto g = static_cast<std::size_t>(i_pg);
  for (std::size_t fr = 0; fr < kgs_primary.kg.size(); ++fr) {
    for (ph_kgsequenz* k : {&kgs_primary, &kgs_secondary}) {
      const ph_sbuendel& sb = k->sbs.at(g).entries.at(fr).second;
      // The caller's info gets the solved bundles here, since the evaluation withdrew its own. The
      // link test keeps a bundle from being added twice.
      if (sb.status == CALCULATED && !sb.linked_to_pg) pgi.add(*k, i_pg, static_cast<int>(fr));
    }
  }
  // Points are computed once from all added bundles, and before the logger is given the group.
  pgi.update_points(pg, 1, false, 0.0);
  logger.insert_pg(i_pg, pg, pgi);
  for (std::size_t fr = 0; fr < kgs_primary.kg.size(); ++fr) {
    for (ph_kgsequenz* k : {&kgs_primary, &kgs_secondary}) {
      if (k->sbs.at(g).entries.at(fr).second.status == CALCULATED)
        logger.insert_sb(sb_ref{k, i_pg, static_cast<int>(fr)}, logger_sb_reliability_enum{0},
                         logger_sb_function_enum{0});
    }
  }
  return true;
}

}  // namespace ph
