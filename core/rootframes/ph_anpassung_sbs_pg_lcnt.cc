/*
 * Turns the frames of a camera with known positions onto the points of a group. With one known
 * point, opt picks a pair of frames from the equivalence classes and scan_geometry calls dev_2p
 * for each trial roll; dev_2p poses the pair, updates the points and lets the two-point class turn
 * the remaining frames. Without such a pair, opt_1p treats each frame alone. The sequence, the
 * group and the point information are held by reference and changed in place, so every trial has
 * to begin from a restored state.
 */
#include "core/rootframes/ph_anpassung_sbs_pg_lcnt.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <set>
#include <string>

#include "core/adjust/ph_anpassung_sb_pg_rot.h"
#include "core/adjust/ph_zoom_estimate.h"
#include "core/objects/ph_sb_sb.h"
#include "core/objects/ph_sbs_stat.h"
#include "core/pginfo/ph_index_set.h"
#include "numerics/num_search_1d.h"
#include "numerics/umath_rot.h"

namespace ph {

namespace {

constexpr int kRolls = 72;      // trials of the first frame's roll, -pi to 35 pi / 36
constexpr int kCoplanar = 72;   // samples of the second frame's roll, -pi/2 to pi/2
constexpr double kTolSeen = 1e-5;

}  // namespace

// ---- anpassung_sbs_pg_lcnt_ge_2p --------------------------------------------------------

anpassung_sbs_pg_lcnt_ge_2p::anpassung_sbs_pg_lcnt_ge_2p(ph_kgsequenz& k, ph_pgruppe& g, int i,
                                                         pginfo& info, logger_base& lg,
                                                         const logstream& ls, bool flag)
    : logger(lg), log(ls), log_flag(flag), kgs(k), i_pg(i), pgi(info), pg(g) {}

// Filters the class rows by the points that carry weight in the group, so that their counts follow
// the group as it stands now.
void anpassung_sbs_pg_lcnt_ge_2p::apply_known_points() {
  kiv::set_interval<int> known;
  index_set_wght_nonzero(pg, known);
  ibf.apply_filter(known);
}

void anpassung_sbs_pg_lcnt_ge_2p::opt() {
  scan(qs, kgs, i_pg);
  extract(ibf, qs);
  apply_known_points();
  while (!ibf.samples.empty()) {
    int count = 0;
    const std::uint64_t key = find_largest_equiclass(ibf, count);
    // One known point leaves the roll about its ray free, so a class needs two. Once the largest
    // count is 1 or less, nothing changes the group any more and the remaining rows are merely
    // erased.
    if (count > 1) insert_equiclass(key);
    // The row goes whether or not its frames could be fitted; this is what ends the loop.
    ibf.samples.erase(key);
  }
}

bool anpassung_sbs_pg_lcnt_ge_2p::insert_equiclass(unsigned long key) {
  const auto c = qs.find(key);
  if (c == qs.end()) return false;
  bool any = false;
  ph_sbsequenz& q = kgs.sbs.at(static_cast<std::size_t>(i_pg));
  for (const int f : c->second.members) {
    // A frame is tried once per object, even when the class is inserted again.
    if (treated.count(f)) continue;
    ph_sbuendel& sb = q.entries.at(static_cast<std::size_t>(f)).second;
    if (kgs.dynamic_zoom) {
      anpassung_sb_pg_zoom z(&kgs, f, &pg, i_pg);
      if (z.opt()) kgs.set_zoom(f, z.zoom);
    }
    ph_anpassung_sb_pg_rot fit;
    fit.init(sb, pg, false);
    if (fit.opt()) {
      sb.rotieren_absolut(fit.trf.m);
      const sb_ref ref{&kgs, i_pg, f};
      if (log_flag)
        logger.insert_sb(ref, logger_sb_reliability_enum{0}, logger_sb_function_enum{0});
      // pgi takes up the rays as they stand, so the bundle has to be turned and weighted before it
      // is added.
      wichten(sb, pg);
      pgi.add(ref);
      sb.status = CALCULATED;
      q.set_defd(static_cast<unsigned long>(f), true);
      any = true;
    }
    // Set after a failed fit too, so that the frame is not tried again.
    treated[f] = true;
    std::set<int> seen;
    pgi.update_points_seen(seen, sb, pg, 2, false, kTolSeen);
    if (log_flag)
      for (const int p : seen) logger.insert_p(i_pg, p, pg);
  }
  // The new frames may have defined further points, which raises the counts by which opt picks its
  // next class.
  apply_known_points();
  return any;
}

// ---- dist_sb_sb_1p_func ------------------------------------------------------------------

double dist_sb_sb_1p_func::operator()(double phi) const {
  // Each call starts from m_b, so the rolls do not add up and the order of the samples has no
  // effect. The bundle itself is turned and stays at the last phi tried, so the caller must set
  // the chosen roll afterwards.
  b.sb().rotieren_absolut(umath::so3_map_aaa(phi, r) * m_b);
  return dev_coplanar_sb_sb(a.sb(), b.sb());
}

// ---- anpassung_sbs_pg_lcnt_ge_1p --------------------------------------------------------

anpassung_sbs_pg_lcnt_ge_1p::anpassung_sbs_pg_lcnt_ge_1p(ph_kgsequenz& k, ph_pgruppe& g, int i,
                                                         pginfo& info,
                                                         const constraint_info& c,
                                                         logger_base& lg, const logstream& ls)
    : logger(lg), log(ls), ci(c), kgs(k), i_pg(i), pgi(info), pg(g) {}

ph_sbuendel& anpassung_sbs_pg_lcnt_ge_1p::bundle(int f) {
  return kgs.sbs.at(static_cast<std::size_t>(i_pg)).entries.at(static_cast<std::size_t>(f)).second;
}

// Sets the status and the sequence's defined flag together, so that the two agree.
void anpassung_sbs_pg_lcnt_ge_1p::define(int f, int status) {
  bundle(f).status = status;
  kgs.sbs.at(static_cast<std::size_t>(i_pg)).set_defd(static_cast<unsigned long>(f), true);
}

bool anpassung_sbs_pg_lcnt_ge_1p::opt() {
  scan(qs, kgs, i_pg);
  if (pg.points.empty()) return false;
  p0 = pg.points.begin()->first;
  const vec3 x = pg.find_or_throw(p0)->second.p_trf;

  // Class pairs that both see p0 and share a second point; one class pairs with itself
  // only when it has two frames.
  std::set<std::pair<unsigned long, unsigned long>> pairs;
  for (const auto& [k1, c1] : qs)
    for (const auto& [k2, c2] : qs) {
      if (k1 == k2 && c1.members.size() < 2) continue;
      if (!c1.points.contains(p0) || !c2.points.contains(p0)) continue;
      // p0 is itself one of the common points, so more than 1 means at least one further point to
      // measure the coplanarity by.
      if (kiv::size_intersection(c1.points, c2.points) > 1) pairs.insert({k1, k2});
    }
  // The frames that see p0 from directions nearest to perpendicular; the first wins.
  double best = 1.0;
  int fa = -1, fb = -1;
  for (const auto& [k1, k2] : pairs)
    for (const int a : qs.at(k1).members)
      for (const int b : qs.at(k2).members) {
        const vec3 u = umath::unit(vec3(x - bundle(b).pos));
        const vec3 v = umath::unit(vec3(x - bundle(a).pos));
        // The absolute cosine of the angle between the two lines of sight: 0 when they are
        // perpendicular, 0.5 at 60 degrees, near 1 when they almost coincide.
        const double d = std::fabs(u * v);
        if (d < best) {
          best = d;
          fa = a;
          fb = b;
        }
      }
  if (fa < 0) return opt_1p();
  scan_geometry(fa, fb);
  return true;
}

void anpassung_sbs_pg_lcnt_ge_1p::scan_geometry(int fa, int fb) {
  const pginfo saved_pgi = pgi;
  const ph_pgruppe saved_pg = pg;
  const ph_kgsequenz saved_kgs = kgs;
  // Assigns back into the same objects instead of replacing them, so references to them and the
  // sequence address held in each sb_ref stay valid.
  auto restore = [&] {
    pgi = saved_pgi;
    pg = saved_pg;
    kgs = saved_kgs;
  };
  const int id_text = logger.append_msg(std::string("\nscanning geometry... "));
  const int id_i = logger.append_msg(0);
  const int id_slash = logger.append_msg(std::string("/"));
  const int id_n = logger.append_msg(kRolls);
  double theta_best = 0.0, c_best = std::numeric_limits<double>::infinity();
  for (int i = 0; i < kRolls; ++i) {
    logger.set_msg(id_i, i);
    // i = 0 gives -pi, i = 36 gives 0 and i = 71 gives 35 pi / 36, in steps of 5 degrees; pi is
    // left out because it is the same roll as -pi.
    const double theta = (i - kRolls / 2) / double(kRolls / 2) * M_PI;
    restore();
    const double c = dev_2p(theta, fa, fb);
    // An infinite or NaN deviation never passes this test; if no roll gives a finite one,
    // theta_best stays 0.
    if (c < c_best) {
      c_best = c;
      theta_best = theta;
    }
  }
  for (const int id : {id_text, id_i, id_slash, id_n}) logger.delete_msg(id);
  // Only the winning angle was remembered, not its state, so that roll is run once more from the
  // restored start and its result is left in place.
  restore();
  dev_2p(theta_best, fa, fb);
}

// The bundles are turned from their current orientation (the rays are world directions), so
// each ray to p0 points at p0 whatever pose the frame had.
double anpassung_sbs_pg_lcnt_ge_1p::dev_2p(double theta, int fa, int fb) {
  const vec3 x = pg.find_or_throw(p0)->second.p_trf;
  ph_sbuendel& a = bundle(fa);
  ph_sbuendel& b = bundle(fb);
  const vec3 d_a = x - a.pos;
  // The right factor acts first and brings the ray to p0 onto the line d_a; the roll by theta then
  // turns about that same line and leaves the ray on p0.
  a.rotieren(umath::so3_map_aaa(theta, d_a) * umath::so3_map_ee(a.rays.find(p0)->trf.dir, d_a));
  const vec3 d_b = x - b.pos;
  b.rotieren(umath::so3_map_ee(b.rays.find(p0)->trf.dir, d_b));

  const sb_ref ra{&kgs, i_pg, fa}, rb{&kgs, i_pg, fb};
  dist_sb_sb_1p_func f;
  f.a = ra;
  f.b = rb;
  // Read after b has been turned onto p0, so each phi rolls b about its line to p0 and the ray
  // stays there.
  f.m_b = b.orn;
  f.r = b.rays.find(p0)->trf.dir;
  num::opt_linear_scan_1d<dist_sb_sb_1p_func> s;
  s.init_func(f);
  s.init_para(-M_PI / 2, M_PI / 2, kCoplanar);
  while (s.iter()) {
  }
  // Without a finite coplanarity value there is no roll to prefer: the ray stays unrolled.
  const double phi = s.i_opt() >= 0 ? s.x_opt() : 0.0;
  // The search left b at its last sample, so the chosen roll is set explicitly.
  b.rotieren_absolut(umath::so3_map_aaa(phi, f.r) * f.m_b);

  logger.insert_sb(ra, logger_sb_reliability_enum{0}, logger_sb_function_enum{0});
  logger.insert_sb(rb, logger_sb_reliability_enum{0}, logger_sb_function_enum{0});
  for (const sb_ref& r : {ra, rb}) {
    wichten(r.sb(), pg);
    pgi.add(r);
    define(r.i_frame, CALCULATED);
  }
  pgi.update_points(pg, 2, false, kTolSeen);
  // Both frames had to count while the points were triangulated. They are taken out again because
  // rest starts with nothing treated and adds each frame it fits; left in, they would count twice.
  pgi.sub(kgs, i_pg, fa);
  pgi.sub(kgs, i_pg, fb);
  anpassung_sbs_pg_lcnt_ge_2p rest(kgs, pg, i_pg, pgi, logger, log, false);
  rest.opt();
  return dev_sbs_pg(kgs.sbs.at(static_cast<std::size_t>(i_pg)), pg);
}

bool anpassung_sbs_pg_lcnt_ge_1p::opt_1p() {
  const ph_pgruppe::points_type::map_type::const_iterator known =
      p0 >= 0 ? pg.points.map().find(p0) : pg.points.map().end();
  for (int f = 0; f < kgs.n_kg(); ++f) {
    ph_sbuendel& sb = bundle(f);
    const ph_strahl_eintrag* ray = p0 >= 0 ? sb.rays.find(p0) : nullptr;
    if (ray != nullptr && known != pg.points.map().end()) {
      const vec3 u = umath::unit(ray->trf.dir);
      const vec3 v = umath::unit(vec3(known->second.p_trf - sb.pos));
      const vec3 n = u ^ v;
      // Turns u onto v about their common normal. For u along x and v along y, n is along z with
      // length 1 and the angle is atan2(1, 0) = pi/2.
      sb.rotieren(umath::so3_map_aaa(std::atan2(std::sqrt(n * n), u * v), n));
      std::cout << "anpassung_sbs_pg_lcnt_ge_1p: angular constraints to be implemented"
                << std::endl;
      wichten(sb, pg);
      pgi.add(kgs, i_pg, f);
    }
    // Frames without a ray to p0 come here too: they keep their orientation and are still marked
    // as defined.
    define(f, INTERPOLATED);
    logger.insert_sb(sb_ref{&kgs, i_pg, f}, logger_sb_reliability_enum{2},
                     logger_sb_function_enum{0});
  }
  return true;
}

}  // namespace ph
