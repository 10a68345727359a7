#include "core/stereo/ph_anpassung_sbs_fcp.h"

#include <ostream>
#include <set>

#include "core/adjust/ph_anpassung_sb_pg_rot.h"
#include "core/objects/ph_sbs_stat.h"
#include "core/pginfo/ph_index_set.h"
#include "core/rootframes/ph_equiclass_scan.h"
#include "core/rootframes/ph_rfs.h"
#include "numerics/umath_error.h"
#include "util/tab_table.h"

namespace ph {

namespace {

// Point-group recomputation of the hedgehog: every linked ray counts, depth flags set, no
// tolerance.
constexpr int kMinContrib = 1;
constexpr bool kSetHdi = true;
constexpr double kTol = 0.0;

}  // namespace

anpassung_sbs_fcp::anpassung_sbs_fcp(int n_ft_, const logstream& log_) : log(log_), n_ft(n_ft_) {}

void anpassung_sbs_fcp::init(const ph_kgsequenz& k, int i, const pginfo& driver) {
  i_pg = i;
  kgs = k;
  ph_sbsequenz& s = sbs();
  // A status 4 left from an earlier run would let the driver copy a frame this fit never
  // solved: every frame starts undefined.
  for (auto& e : s.entries) e.second.status = UNDEFINED;
  s.undefine_all();
  pgi.init(i_pg, true, driver.n_records(), 0);
  for (int r = 0; r < pgi.n_records(); ++r) {
    pinfo& p = pgi.record(r);
    p.weight = driver.record(r).weight;
    p.inf = true;
    p._fixed = false;
    p.pos_def = false;
    p.pos_given = false;
  }
}

void anpassung_sbs_fcp::line(const char* title) {
  std::ostream* os = log.stream();
  if (os == nullptr) return;
  *os << title;
  if (*os) *os << '\n';
}

void anpassung_sbs_fcp::define(int f, bool defd, int status) {
  ph_sbsequenz& s = sbs();
  s.entries.at(static_cast<std::size_t>(f)).second.status = status;
  s.set_defd(static_cast<unsigned long>(f), defd);
}

void anpassung_sbs_fcp::refresh_known_points() {
  kiv::set_interval<int> known;
  index_set_wght_nonzero(pg_hedgehog, known);
  ibf.apply_filter(known);
}

bool anpassung_sbs_fcp::opt() {
  if (std::ostream* os = log.stream()) step_banner(*os, "anpassung_sbs_fcp::opt()");

  scan(qs, kgs, i_pg);
  // The start class reaches the most frames through classes sharing a point with it; the
  // first of equal scores wins and a score of 0 never does.
  auto start = qs.end();
  std::size_t best = 0;
  for (auto a = qs.begin(); a != qs.end(); ++a) {
    std::size_t score = 0;
    for (const auto& [key, b] : qs)
      if (kiv::size_intersection(a->second.points, b.points) > 0) score += b.members.size();
    if (score > best) {
      best = score;
      start = a;
    }
  }
  if (start == qs.end()) return false;

  extract(ibf, qs);
  const int f0 = *start->second.members.begin();
  ph_sbsequenz& s = sbs();
  ph_sbuendel& sb0 = s.entries.at(static_cast<std::size_t>(f0)).second;
  pg_hedgehog.clear();
  results.clear();
  pgi.add(kgs, i_pg, f0);
  results[f0].taken = true;
  define(f0, true, CALCULATED);
  std::set<int> seen;
  pgi.update_points_seen(seen, sb0, pg_hedgehog, kMinContrib, kSetHdi, kTol);
  refresh_known_points();

  while (!ibf.samples.empty()) {
    int count = 0;
    const std::uint64_t key = find_largest_equiclass(ibf, count);
    if (count > 1) insert_class(key);
    ibf.samples.erase(key);
  }

  std::ostream* os = log.stream();
  if (os != nullptr) {
    line("Nach dem Einfuegen:");
    *os << "dev: " << dev_sbs_pg(s, pg_hedgehog);
    if (*os) *os << '\n';
  }
  line("Finetuning:");
  for (int pass = 0; pass < n_ft; ++pass) {
    // The points stay fixed during a pass: each step uses the last recomputation.
    const kiv::set_interval<unsigned long> frames = s.defined;
    for (const unsigned long f : frames) newton_step(static_cast<int>(f));
    pgi.update_points(pg_hedgehog, kMinContrib, kSetHdi, kTol);
    if (os != nullptr) {
      *os << "ft: dev: " << dev_sbs_pg(s, pg_hedgehog);
      if (*os) *os << '\n';
    }
  }
  if (os != nullptr && *os) {
    s.out_tab_presence(*os);
    *os << '\n';
  }
  return true;
}

void anpassung_sbs_fcp::insert_class(unsigned long key) {
  const auto c = qs.find(key);
  if (c == qs.end()) return;
  ph_sbsequenz& s = sbs();
  for (const int f : c->second.members) {
    if (results.count(f)) continue;
    ph_sbuendel& sb = s.entries.at(static_cast<std::size_t>(f)).second;
    ph_anpassung_sb_pg_rot fit;
    fit.init(sb, pg_hedgehog, false);
    if (fit.opt()) {
      sb.rotieren_absolut(fit.trf.m);
      pgi.add(kgs, i_pg, f);
      define(f, true, CALCULATED);
    } else {
      define(f, false, FAILED);
    }
    results[f].taken = true;
    pgi.update_points(pg_hedgehog, kMinContrib, kSetHdi, kTol);
    std::ostream* os = log.stream();
    if (os != nullptr && *os) *os << "dev: " << dev(sb, pg_hedgehog) << '\n';
  }
  refresh_known_points();
}

// E = sum w (|v|^2 - s^2), s = r.v, is the bundle's deviation; with r turned by a small
// rotation vector d, s gains d.u (u = r x v) to first order and d^T (sym(r v^T) - s I) d / 2
// to second, which gives g and H below. A singular H (fewer than two distinct directions)
// keeps the rotation for this pass.
void anpassung_sbs_fcp::newton_step(int f) {
  ph_sbuendel& sb = sbs().entries.at(static_cast<std::size_t>(f)).second;
  vec3 g{};
  mat3 h{};
  auto ray = sb.rays.map().begin();
  const auto ray_end = sb.rays.map().end();
  auto pt = pg_hedgehog.points.map().begin();
  const auto pt_end = pg_hedgehog.points.map().end();
  while (ray != ray_end && pt != pt_end) {
    if (ray->first < pt->first) {
      ++ray;
    } else if (pt->first < ray->first) {
      ++pt;
    } else {
      const ph_strahl_eintrag& e = ray->second;
      const pg_point& p = pt->second;
      const double w = e.w_stat() * e.w_dyn;
      const vec3& r = e.trf.dir;
      const vec3 v = p.inf ? p.p_trf : p.p_trf - sb.pos;
      const double sv = r * v;
      const vec3 u = r ^ v;
      g = g + u * (-2.0 * w * sv);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          h(i, j) += -2.0 * w *
                     (u[i] * u[j] +
                      sv * ((r[i] * v[j] + v[i] * r[j]) / 2 - (i == j ? sv : 0.0)));
      ++ray;
      ++pt;
    }
  }
  vec3 delta{};
  try {
    delta = (umath::invert(h) * g) * -1.0;
  } catch (const umath::divnull&) {
    delta = vec3{};
  }
  pgi.sub(kgs, i_pg, f);
  if (delta * delta > 0) sb.rotieren(delta);
  pgi.add(kgs, i_pg, f);
}

void anpassung_sbs_fcp::apply(ph_kgsequenz& target) {
  target.sbs.clear();
  target.track.clear();
  target.init(1, 1, 0, true, false, kgs.i_kgs);
  // The directions are final: no lens function and no zoom may bend them again.
  target.zd_func.reset(new ph_zd_identity_func);
  target.kg.at(0).zoom = 1.0;
  target.kg.at(0).shift = umath::vek2d{};
  target.zoom_factor = 1.0;

  w_hedgehog.resize(static_cast<std::size_t>(pgi.n_records()), 0.0);
  const ph_sbsequenz& s = sbs();
  for (const auto& [f, r] : results) {
    if (!r.taken) continue;
    for (const auto& [i, ray] : s.entries.at(static_cast<std::size_t>(f)).second.rays)
      w_hedgehog.at(static_cast<std::size_t>(i)) += ray.w_stat();
  }

  ph_sbsequenz& t = target.sbs[0];
  ph_sbuendel& sb = t.entries[0].second;
  for (const auto& [i, p] : pg_hedgehog.points) {
    const vec3 d = p.inf ? p.p_orig : umath::unit(p.p_orig);
    track_info_track& tr = target.track[0][i];
    tr.frames.insert(0);
    tr.hash = 0;
    sb.hash = 0;
    ph_strahl_eintrag& ray = sb.rays[i];
    ray.u_orig.dir = umath::unit(d);
    target.calc_strahl(t, 0, i);
    // The static-weight setter of the lens group: a fixed weight refuses the change.
    if (sb.linked_to_pg) ph_warn_one_time<ph_sb_is_linked_to_pg>("w_stat_orig");
    if (ray.u_orig.fixed) ph_throw_one_time<ph_changing_fixed_weight>();
    ray.img.w = ray.u_orig.w = w_hedgehog.at(static_cast<std::size_t>(i));
    target.calc_strahl(t, 0, i);
    ray.img.fixed = ray.u_orig.fixed = true;
    target.calc_strahl(t, 0, i);
  }
  target.weight = kgs.weight * static_cast<double>(s.entries.size());
}

std::ostream& anpassung_sbs_fcp::out_tab_w_hedgehog(std::ostream& os) const {
  tab_table t;
  t.new_caption();
  t << "w_hedgehog";
  t.new_separator();
  t.new_row();
  t << "s" << "weight";
  t.force_tab_end();
  t.new_separator();
  for (const auto& [i, p] : pg_hedgehog.points) {
    t.new_row();
    t << i << w_hedgehog.at(static_cast<std::size_t>(i));
  }
  return os << t;
}

}  // namespace ph
