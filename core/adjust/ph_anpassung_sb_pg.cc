/*
 * Finds the pose in which a ray bundle best meets a point group, first roughly from random samples
 * and then by refinement. init must run before each opt, because it also empties the tuple list
 * that gen_tuples appends to. opt works on a copy: opt_start leaves an absolute pose in trf, the
 * copy is moved there, robust_weights measures residuals at that pose, and opt_newton replaces trf
 * with a relative correction that opt composes with the start pose. If weighting or refinement
 * fails, the start pose is the result.
 */
#include "core/adjust/ph_anpassung_sb_pg.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/adjust/ph_dreibein.h"
#include "core/adjust/ph_robust.h"
#include "core/adjust/ph_voa.h"
#include "core/objects/ph_sb_pg.h"
#include "numerics/kombi.h"
#include "numerics/num_random.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kBox = 3.0;
constexpr int kPasses = 10;
constexpr int kNewtonSteps = 2000;
constexpr double kGain = 0.97;  // a step that keeps more than this share ends the refinement

ph_vec3l widen(const ph::vec3& v) { return {v[0], v[1], v[2]}; }

// The direction of a ray in the bundle's own frame.
ph::vec3 own_dir(const ph_sbuendel& l, const ph_strahl_eintrag& r) {
  return umath::trans(l.orn) * r.trf.dir;
}

// The weighted mean pose of the valid tuples. The rotation is the normalised weighted sum of
// their quaternions; a tuple whose quaternion cannot be formed resets the sum to (1, 0, 0, 0)
// and still counts in the position. Throws when the sum cannot be normalised.
template <class Weight>
void mean_pose(const std::vector<ph_dsa_eintrag>& dsa, Weight weight, ph::vec3& pos,
               ph::mat3& orn) {
  ph::vec3 c{};
  double sw = 0;
  ph::quat q{};
  for (std::size_t k = 0; k < dsa.size(); ++k) {
    const ph_dsa_eintrag& t = dsa[k];
    if (!t.valid) continue;
    const double w = weight(k);
    c += t.pos * w;
    sw += w;
    try {
      q = q + umath::h_hom_so3(t.orn) * w;
    } catch (const umath::error&) {
      q = ph::quat{1, {}};
    }
  }
  orn = umath::m_hom_so3(umath::unit(q));
  pos = c / sw;
}

}  // namespace

ph_anpassung_sb_pg::~ph_anpassung_sb_pg() = default;

// Counts not listed, such as 10 and 11, give 0.3. For 50 tuples, 0.15 ends the passes once the
// summed weight is below 7.5, and 0.3 already below 15.
double ph_anpassung_sb_pg::stop_fraction(int n_fin) {
  if (n_fin == 8 || n_fin == 9) return 0.15;
  if (n_fin == 12) return 0.2;
  return 0.3;
}

void ph_anpassung_sb_pg::init(ph_sbuendel& s, ph_pgruppe& g) {
  pg = &g;
  sb = &s;
  // Afterwards opt_newton sets dev after each step, so infinity remains when no step was taken.
  dev = kInf;
  idx_fin.clear();
  idx_inf.clear();
  dsa.clear();
  for (ph::cc_iterator<ph_pgruppe> it(s, g); it.valid(); ++it) {
    if (it.point().w == 0) continue;  // a NaN weight counts as not 0
    (it.point().inf ? idx_inf : idx_fin).push_back(it.index());
  }
  // Both shuffles draw from the same generator, finite points first; swapping them would change
  // the samples.
  num::rand_int_func r(num::thread_random());
  num::random_shuffle(idx_fin.begin(), idx_fin.end(), r);
  num::random_shuffle(idx_inf.begin(), idx_inf.end(), r);
}

// Needs four common points, three for a resection and one to judge it, and two of them finite
// because resect cannot solve a triple with fewer. The index lists are lent to the selection and
// moved back, since pick_fourth and opt_start read them afterwards.
bool ph_anpassung_sb_pg::gen_tuples() {
  const int n_fin = static_cast<int>(idx_fin.size()), n_inf = static_cast<int>(idx_inf.size());
  if (n_fin + n_inf < 4 || n_fin < 2) return false;
  kombi_selection s;
  s.primary = std::move(idx_fin);
  s.secondary = std::move(idx_inf);
  s.wanted = [](std::int32_t n) { return num_tuples(n); };
  kombi_select_3(s);
  idx_fin = std::move(s.primary);
  idx_inf = std::move(s.secondary);
  for (const kombi_tupel<3>& k : s.tuples) {
    ph_dsa_eintrag t;
    for (int j = 0; j < 3; ++j) t.i[j] = k[j];
    pick_fourth(t);
    dsa.push_back(t);
  }
  return !dsa.empty();
}

// Draws until a point outside the triple turns up, in each round a finite one first and then one
// at infinity. It ends because gen_tuples insists on at least four common points; if the triple
// holds all finite points, the second draw supplies the fourth.
void ph_anpassung_sb_pg::pick_fourth(ph_dsa_eintrag& t) {
  num::random& u = num::thread_random();
  auto in_triple = [&](int j) { return j == t.i[0] || j == t.i[1] || j == t.i[2]; };
  for (;;) {
    if (!idx_fin.empty()) {
      // Scales a draw to a position: 8 entries and 0.4 give 3.2, cut to 3. The draw must stay
      // below 1, or the position would lie past the end.
      const int j = idx_fin[static_cast<std::size_t>(static_cast<double>(idx_fin.size()) * u())];
      if (!in_triple(j)) {
        t.i4 = j;
        t.fin4 = true;
        return;
      }
    }
    if (!idx_inf.empty()) {
      const int j = idx_inf[static_cast<std::size_t>(static_cast<double>(idx_inf.size()) * u())];
      if (!in_triple(j)) {
        t.i4 = j;
        t.fin4 = false;
        return;
      }
    }
  }
}

// Turns a triple into one pose, or marks the tuple invalid when the solver throws, finds nothing,
// or has fewer than two finite points. Three points can allow several poses, so the fourth point
// picks one.
void ph_anpassung_sb_pg::resect(const ph_sbuendel& l, ph_dsa_eintrag& t) const {
  const ph::pg_point* p[3];
  const ph_strahl_eintrag* r[3];
  int fin[3], inf = -1, n_fin = 0;
  for (int j = 0; j < 3; ++j) {
    p[j] = pg->points.find(t.i[j]);
    r[j] = l.rays.find(t.i[j]);
    if (p[j]->inf) {
      inf = j;
    } else {
      fin[n_fin++] = j;
    }
  }
  ph_dreibeinoptimierung d;
  try {
    if (n_fin == 3) {
      d.set_input(widen(own_dir(l, *r[0])), widen(own_dir(l, *r[1])), widen(own_dir(l, *r[2])),
                  widen(p[0]->p_trf), widen(p[1]->p_trf), widen(p[2]->p_trf));
      d.solve();
    } else if (n_fin == 2) {
      // The finite points go first and the one at infinity last, in the same order for rays and
      // points.
      const int a = fin[0], b = fin[1];
      d.init(widen(own_dir(l, *r[a])), widen(own_dir(l, *r[b])), widen(own_dir(l, *r[inf])),
             widen(p[a]->p_trf), widen(p[b]->p_trf), widen(p[inf]->p_trf));
      d.eval();
    } else {
      t.valid = false;
      return;
    }
  } catch (...) {
    ph::rethrow_if_passed_through();
    t.valid = false;
    return;
  }
  if (d.n_solutions == 0) {
    t.valid = false;
    return;
  }
  const ph::pg_point& p4 = *pg->points.find(t.i4);
  const ph::vec3 d4 = own_dir(l, *l.rays.find(t.i4));
  double best = 1e300;
  for (int k = 0; k < d.n_solutions; ++k) {
    const ph_dreibein_solution& s = d.solutions[k];
    ph::mat3 orn;
    for (int j = 0; j < 9; ++j) orn.m[j] = static_cast<double>(s.orn[j]);
    const ph::vec3 c{static_cast<double>(s.centre[0]), static_cast<double>(s.centre[1]),
                     static_cast<double>(s.centre[2])};
    // umath::divnull here (a candidate on the fourth point) leaves opt.
    const ph::vec3 u = umath::unit(t.fin4 ? ph::vec3(p4.p_trf - c) : p4.p_trf);
    // For unit vectors this gives the squared sine of the angle between the sighting of the fourth
    // point and its turned ray: 0 when they line up, 0.25 at 30 degrees.
    const ph::vec3 x = u ^ (orn * d4);
    const double e = x * x;
    if (e < best) {
      best = e;
      t.pos = c;
      t.orn = orn;
    }
  }
  t.valid = true;
  const double w1 = p[0]->w, w2 = p[1]->w, w3 = p[2]->w;
  // Harmonic mean, so one weak point pulls the tuple down: weights 1, 1 and 0.25 give 3 / (1 + 1 +
  // 4) = 0.5. A zero weight is answered apart to avoid dividing by it.
  t.w = w1 == 0 || w2 == 0 || w3 == 0 ? 0.0 : 3 / (1 / w1 + 1 / w2 + 1 / w3);
}

// Averages the resected poses by tuple weight, then repeats the average with weights from a box
// separation around the last mean. Only positions are separated; each orientation shares the
// weight of its position.
bool ph_anpassung_sb_pg::opt_start(const ph_sbuendel& l) {
  if (!gen_tuples()) return false;
  const double stop = stop_fraction(static_cast<int>(idx_fin.size()));
  for (ph_dsa_eintrag& t : dsa) resect(l, t);
  ph::vec3 pos;
  ph::mat3 orn;
  try {
    mean_pose(
        dsa, [&](std::size_t k) { return dsa[k].w; }, pos, orn);
  } catch (...) {
    ph::rethrow_if_passed_through();
    return false;
  }
  ph_voa<ph::vec3, ph::mat3> voa(static_cast<int>(dsa.size()));
  for (int pass = 1; pass <= kPasses; ++pass) {
    try {
      for (std::size_t k = 0; k < dsa.size(); ++k) {
        if (!dsa[k].valid) continue;
        voa.entries[k].x = dsa[k].pos - pos;
        voa.entries[k].d = 0;
      }
      voa.separate_box(kBox);
      // Fresh variables take the result, so a throw part way through mean_pose cannot leave pos
      // and orn from different passes.
      ph::vec3 p2;
      ph::mat3 o2;
      mean_pose(
          dsa, [&](std::size_t k) { return voa.entries[k].w; }, p2, o2);
      pos = p2;
      orn = o2;
    } catch (...) {
      ph::rethrow_if_passed_through();
      break;  // the mean of the pass before stands
    }
    // The divisor counts invalid tuples too. The test follows the update, so the mean of the pass
    // that falls below the limit is kept.
    if (voa.sum_w / static_cast<double>(dsa.size()) < stop) break;
  }
  trf = {orn, pos};
  return true;
}

// l must already stand in the start pose, because the residuals compare its turned rays with the
// points.
bool ph_anpassung_sb_pg::robust_weights(const ph_sbuendel& l) {
  std::vector<std::pair<int, double>> r;
  for (ph::cc_iterator<ph_pgruppe> it(l, *pg); it.valid(); ++it) {
    if (it.point().w == 0) continue;
    const ph::pg_point& p = it.point();
    r.emplace_back(it.index(), it.weight() * ph::dev(it.ray().trf.dir, l.pos, p.p_trf, !p.inf));
  }
  return ph::gaussian_weights(r, w_robust);
}

// Rays without an entry in w_robust, such as those whose point has weight 0, are left as they are.
void ph_anpassung_sb_pg::apply_weights(ph_sbuendel& b) const {
  for (auto& [i, ray] : b.rays) {
    const double* w = w_robust.find(i);
    if (w == nullptr || ray.w_s_fixed()) continue;
    b.w_stat_orig(i, *w);
  }
}

// Refines a copy and leaves in trf the motion that carries l onto it; on false trf is unchanged.
// The pivot is computed once, while wichten runs again after every move, before the next deviation
// or derivative is taken.
bool ph_anpassung_sb_pg::opt_newton(const ph_sbuendel& l) {
  ph_sbuendel b = l;
  apply_weights(b);
  const ph::vec3 pivot = ph::sp_fin(*pg);
  ph::wichten(b, *pg);
  double d_prev = ph::dev(b, *pg);
  if (d_prev == 0) {
    trf = ph::igl3::identity();  // no step: the start pose stands exactly
    return true;
  }
  // A deviation that is not a number never meets the stopping rule, and every step after it
  // stays one: the refinement fails like a singular step instead of running to its bound and
  // reporting a pose of NaNs.
  if (std::isnan(d_prev)) return false;
  try {
    for (int step = 1; step <= kNewtonSteps; ++step) {
      b.translatieren(-(umath::invert(ph::ddx_dev(b, *pg)) * ph::dx_dev(b, *pg)));
      ph::wichten(b, *pg);
      const ph::vec3 w = -(umath::invert(ph::ddw_dev(b, *pg, pivot)) * ph::dw_dev(b, *pg, pivot));
      b.rotieren(umath::so3_map_so3alg(w), pivot);
      ph::wichten(b, *pg);
      const double d = ph::dev(b, *pg);
      dev = d;
      if (std::isnan(d)) return false;
      // The step that ends the loop is kept: a fall from 100 to 90 goes on, one from 100 to 98
      // stops.
      if (d == 0 || std::fabs(d) / std::fabs(d_prev) > kGain) break;
      d_prev = d;
    }
  } catch (const umath::divnull&) {
    return false;
  }
  // The translation is chosen so that r * l.pos + t equals the refined position.
  const ph::mat3 r = b.orn * umath::trans(l.orn);
  trf = {r, b.pos - r * l.pos};
  return true;
}

bool ph_anpassung_sb_pg::opt() {
  ph_sbuendel l = *sb;
  if (!opt_start(l)) {
    trf = ph::igl3::identity();
    return false;
  }
  // opt_newton overwrites trf, so the start pose is saved for the fallback and the composition.
  const ph::igl3 t1 = trf;
  l.transformieren_absolut(t1);
  if (!robust_weights(l) || !opt_newton(l)) {
    trf = t1;
    return true;
  }
  const ph::igl3 t2 = trf;
  l.transformieren(t2);
  // Applies t1 first, then t2. Without rotation, a start at (1, 0, 0) and a correction of (0, 0,
  // 2) give (1, 0, 2).
  trf = {t2.m * t1.m, t2.m * t1.t + t2.t};
  return true;
}
