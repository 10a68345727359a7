/*
 * Fits one point group to another in stages. init sorts the common indices into finite and
 * infinite ones, and opt chooses a path by their counts: with two or more infinite points they
 * give a first rotation and finite_after adds the finite part, otherwise the finite points alone
 * decide. The stages hand over through two shared members, trf for the latest relative transform
 * and w_robust for the weights, so opt copies trf before the next stage overwrites it and
 * multiplies later results on the left. get_dev reads what opt left behind.
 */
#include "core/adjust/ph_anpassung_pg_pg.h"

#include <algorithm>
#include <cmath>

#include "core/adjust/ph_closed_form.h"
#include "core/adjust/ph_robust.h"
#include "core/adjust/ph_voa.h"
#include "core/objects/ph_cc_diag.h"
#include "core/objects/ph_pg_pg.h"
#include "core/objects/ph_sb_pg.h"
#include "numerics/kombi.h"
#include "numerics/num_random.h"

namespace {

using ph::igl3;
using ph::mat3;
using ph::vec3;

constexpr double kBox = 3.0;
constexpr int kPasses = 10;
// A separation loop ends once the summed weight per candidate drops below this share: with 50
// triples, below 15.
constexpr double kInsideShare = 0.3;
constexpr int kNewtonPasses = 5;

igl3 translation_by(const vec3& t) { return {mat3::identity(), t}; }
igl3 diag(double s) { return {mat3::identity() * s, vec3{}}; }

// Throws for an index the group lacks. It reads the group's current coordinates, so after
// ap.transformieren the same call yields the moved point.
const vec3& at(const ph_pgruppe& g, int i) { return g.find_or_throw(i)->second.p_trf; }
double weight(const ph_pgruppe& g, int i) { return g.find_or_throw(i)->second.w; }

}  // namespace

// Keeps only the addresses of the groups, so both must outlive the calls to opt and get_dev.
void ph_anpassung_pg_pg::init(const ph_pgruppe& a, const ph_pgruppe& b, bool translation,
                              bool scale) {
  pg_a = &a;
  pg_b = &b;
  translation_allowed = translation;
  scale_allowed = scale;
  idx_fin.clear();
  idx_inf.clear();
  dpa.clear();
  zpa.clear();
  ph::cc_pg_pg it;
  for (ph::init(it, a, b); !it.at_end(); ++it)
    (it.first().inf ? idx_inf : idx_fin).push_back(it.key());
  num::rand_int_func r(num::thread_random());
  // Finite before infinite: swapping the two shuffles would hand them different random numbers and
  // change the result for a given seed.
  num::random_shuffle(idx_fin.begin(), idx_fin.end(), r);
  num::random_shuffle(idx_inf.begin(), idx_inf.end(), r);
}

// Appends to zpa and relies on init having emptied it; gen_dpa does the same with dpa.
void ph_anpassung_pg_pg::gen_zpa() {
  for (const auto& t : ph::sample_tuples<2>(idx_inf, 5, 10)) {
    ph_zpa_eintrag e;
    e.i = t[0];
    e.j = t[1];
    zpa.push_back(e);
  }
}

void ph_anpassung_pg_pg::gen_dpa() {
  const int n = static_cast<int>(idx_fin.size());
  // Eight indices form only 56 distinct triples, fewer than 70, while nine already form 84.
  for (const auto& t : ph::sample_tuples<3>(idx_fin, 8, n == 8 ? 50 : 70)) {
    ph_dpa_eintrag e;
    e.i = t[0];
    e.j = t[1];
    e.k = t[2];
    dpa.push_back(e);
  }
}

bool ph_anpassung_pg_pg::opt_zpa(const ph_pgruppe& ap, const ph_pgruppe& b) {
  gen_zpa();
  for (ph_zpa_eintrag& e : zpa) {
    mat3 r;
    try {
      r = ph::rot_from_vector_pairs(at(ap, e.i), at(ap, e.j), at(b, e.i), at(b, e.j));
    } catch (...) {
      ph::rethrow_if_passed_through();
      return false;
    }
    e.q = umath::h_hom_so3(r);
    const double wi = weight(ap, e.i), wj = weight(ap, e.j);
    // Harmonic mean, which leans towards the weaker point: weights 1 and 3 give 1.5. One zero
    // weight silences the pair.
    e.w = wi == 0 || wj == 0 ? 0.0 : 2 / (1 / wi + 1 / wj);
  }
  ph::quat centre{};
  for (const ph_zpa_eintrag& e : zpa) centre = centre + e.q * e.w;
  centre = umath::unit(centre);
  // The rotation held before the passes is the identity; the first pass measures from the
  // weighted mean. Where that pass raises, the weighted mean is kept, as opt_dpa keeps its own.
  mat3 rot = umath::m_hom_so3(centre);
  ph_voa<vec3, mat3> voa(static_cast<int>(zpa.size()));
  const double k = static_cast<double>(zpa.size());
  for (int pass = 1; pass <= kPasses; ++pass) {
    for (std::size_t n = 0; n < zpa.size(); ++n) {
      voa.entries[n].x = zpa[n].q.v - centre.v;
      voa.entries[n].d = 0;
    }
    try {
      voa.separate_box(kBox);
      ph::quat q{};
      // From here on the separation weights alone count; e.w entered only the starting mean.
      for (std::size_t n = 0; n < zpa.size(); ++n) q = q + zpa[n].q * voa.entries[n].w;
      const ph::quat c2 = umath::unit(q);
      // Both are replaced only after unit has succeeded, so a raise leaves the rotation of the
      // previous pass in place.
      rot = umath::m_hom_so3(c2);
      centre = c2;
    } catch (...) {
      ph::rethrow_if_passed_through();
      break;
    }
    if (voa.sum_w / k < kInsideShare) break;
  }
  trf = {rot, vec3{}};
  return true;
}

bool ph_anpassung_pg_pg::opt_dpa(const ph_pgruppe& ap, const ph_pgruppe& b, bool translation,
                                 bool rotation, bool scale) {
  gen_dpa();
  for (ph_dpa_eintrag& e : dpa) {
    const vec3 a3[3] = {at(ap, e.i), at(ap, e.j), at(ap, e.k)};
    const vec3 b3[3] = {at(b, e.i), at(b, e.j), at(b, e.k)};
    try {
      vec3 d;
      ph::fit_3_points(a3, b3, 3, e.r, e.s, d, e.a, e.c, translation, rotation, scale);
    } catch (...) {
      ph::rethrow_if_passed_through();
      return false;
    }
    const double wi = weight(ap, e.i), wj = weight(ap, e.j), wk = weight(ap, e.k);
    e.w = wi == 0 || wj == 0 || wk == 0 ? 0.0 : 3 / (1 / wi + 1 / wj + 1 / wk);
    // Also catches NaN. The tiny weight keeps the sum that mean divides by above zero: if all
    // triples had weight 0, the result is their plain average.
    if (!(e.w > 0)) e.w = 1e-12;
  }
  // The weighted mean transform of the triples.
  auto mean = [&](auto w) {
    ph::quat q{};
    double sw = 0, s = 0;
    vec3 a{}, c{};
    for (std::size_t n = 0; n < dpa.size(); ++n) {
      const double wn = w(n);
      q = q + umath::h_hom_so3(dpa[n].r) * wn;
      sw += wn;
      s += dpa[n].s * wn;
      a += dpa[n].a * wn;
      c += dpa[n].c * wn;
    }
    const mat3 r = umath::m_hom_so3(umath::unit(q));
    // Read from right to left: the mean a goes to the origin, is turned and scaled, then goes to
    // the mean c. With s = 2, no turn, a = (1,0,0) and c = (5,0,0), the point (2,0,0) lands on
    // (7,0,0).
    return translation_by(c / sw) * igl3{r * (s / sw), vec3{}} * translation_by(-(a / sw));
  };
  igl3 t = mean([&](std::size_t n) { return dpa[n].w; });
  ph_voa<vec3, mat3> voa(static_cast<int>(dpa.size()));
  const double k = static_cast<double>(dpa.size());
  for (int pass = 1; pass <= kPasses; ++pass) {
    for (std::size_t n = 0; n < dpa.size(); ++n) {
      const ph_dpa_eintrag& e = dpa[n];
      // Where this triple sends the origin, c - s r a. Triples are separated by this one point's
      // distance from its image under the current mean, not by comparing rotations or scales
      // directly.
      const vec3 origin_k = e.c - e.r * e.a * e.s;
      voa.entries[n].x = origin_k - t.t;
      voa.entries[n].d = 0;
    }
    try {
      voa.separate_box(kBox);
      t = mean([&](std::size_t n) { return voa.entries[n].w; });
    } catch (...) {
      ph::rethrow_if_passed_through();
      break;
    }
    if (voa.sum_w / k < kInsideShare) break;
  }
  trf = t;
  return true;
}

// Turns the squared distances left between ap and b into w_robust, for points of one kind only. ap
// must already carry the first estimate, or the distances would measure the misfit before fitting.
bool ph_anpassung_pg_pg::robust_weights(const ph_pgruppe& ap, const ph_pgruppe& b, bool inf) {
  std::vector<std::pair<int, double>> r;
  ph::cc_pg_pg it;
  for (ph::init(it, ap, b); !it.at_end(); ++it) {
    if (it.first().inf != inf) continue;
    const vec3 d = it.first().p_trf - it.second().p_trf;
    r.emplace_back(it.key(), d * d);
  }
  return ph::gaussian_weights(r, w_robust);
}

bool ph_anpassung_pg_pg::robust_weights_fin(const ph_pgruppe& ap, const ph_pgruppe& b) {
  return robust_weights(ap, b, false);
}
bool ph_anpassung_pg_pg::robust_weights_inf(const ph_pgruppe& ap, const ph_pgruppe& b) {
  return robust_weights(ap, b, true);
}

// Points without an entry in w_robust, such as those of the other kind, keep the weight they had
// in ap.
ph_pgruppe ph_anpassung_pg_pg::weighted_copy(const ph_pgruppe& ap) const {
  ph_pgruppe c(ap);
  for (const auto& [i, w] : w_robust.map()) {
    ph::pg_point* p = c.points.find(i);
    if (p == nullptr) throw ph_undefined_index(i);
    p->w = w;
  }
  return c;
}

// Improves a reweighted copy of ap by Newton steps in turn: shift, scale, rotation. trf is written
// only on success, so after false it still holds the previous stage's result.
bool ph_anpassung_pg_pg::newton_fin(const ph_pgruppe& ap, const ph_pgruppe& b, bool rotate) {
  ph_pgruppe c = weighted_copy(ap);
  try {
    for (int pass = 0; pass < kNewtonPasses; ++pass) {
      // Taken before the shift and held for the whole pass, so that the derivatives and the moves
      // for scale and rotation use the same centre.
      const vec3 pivot = ph::sp_fin(c);
      if (translation_allowed)
        c.translatieren(-(umath::invert(ph::ddx_dev_pg_pg(c, b)) * ph::dx_dev_pg_pg(c, b)));
      if (scale_allowed) {
        const double d1 = ph::ds_dev_pg_pg(c, b, pivot), d2 = ph::dds_dev_pg_pg(c, b, pivot);
        if (d2 == 0) return false;
        // One-dimensional Newton step from factor 1: d1 = 0.5 and d2 = 10 scale by 0.95.
        c.skalieren(1 - d1 / d2, pivot);
      }
      if (rotate) {
        const vec3 w =
            -(umath::invert(ph::ddw_dev_pg_pg(c, b, pivot)) * ph::dw_dev_pg_pg(c, b, pivot));
        c.rotieren(umath::so3_map_so3alg(w), pivot);
      }
    }
  } catch (const umath::divnull&) {
    return false;
  }
  // The copy began with ap's composite, so removing that leaves just what the passes added.
  trf = c.composite * umath::invert(ap.composite);
  return true;
}

bool ph_anpassung_pg_pg::opt_newton_fin(const ph_pgruppe& ap, const ph_pgruppe& b) {
  return newton_fin(ap, b, true);
}
// Leaves out the rotation, which finite_after has already received from the points at infinity.
bool ph_anpassung_pg_pg::opt_newton_fin_st(const ph_pgruppe& ap, const ph_pgruppe& b) {
  return newton_fin(ap, b, false);
}

bool ph_anpassung_pg_pg::opt_newton_inf(const ph_pgruppe& ap, const ph_pgruppe& b) {
  ph_pgruppe c = weighted_copy(ap);
  try {
    for (int pass = 0; pass < kNewtonPasses; ++pass) {
      const vec3 w = -(umath::invert(ph::ddw_dev_pg_pg_inf(c, b)) * ph::dw_dev_pg_pg_inf(c, b));
      // Directions have no position, so the turn is about the origin.
      c.rotieren(umath::so3_map_so3alg(w), vec3{});
    }
  } catch (const umath::divnull&) {
    return false;
  }
  trf = c.composite * umath::invert(ap.composite);
  return true;
}

// Expects r to be applied to ap already, and returns the finite correction times r, so the result
// applies to the untouched group A.
igl3 ph_anpassung_pg_pg::finite_after(ph_pgruppe& ap, const igl3& r) {
  const ph_pgruppe& b = *pg_b;
  const std::size_t f = idx_fin.size();
  if (f == 0) return r;
  if (f == 1) {
    const int i = idx_fin[0];
    return translation_allowed ? translation_by(at(b, i) - at(ap, i)) * r : r;
  }
  if (f == 2) {
    const int p = idx_fin[0], q = idx_fin[1];
    igl3 s = igl3::identity();
    if (scale_allowed) {
      // Ratio of the two distances: 6 in b against 3 in ap doubles. ap is scaled at once because
      // the shift below is measured on the scaled points.
      s = diag(umath::norm2(vec3(at(b, q) - at(b, p))) / umath::norm2(vec3(at(ap, q) - at(ap, p))));
      ap.transformieren(s);
    }
    igl3 t = igl3::identity();
    if (translation_allowed)
      t = translation_by(((at(b, p) - at(ap, p)) + (at(b, q) - at(ap, q))) * 0.5);
    return t * s * r;
  }
  if (f == 3) {
    const vec3 a3[3] = {at(ap, idx_fin[0]), at(ap, idx_fin[1]), at(ap, idx_fin[2])};
    const vec3 b3[3] = {at(b, idx_fin[0]), at(b, idx_fin[1]), at(b, idx_fin[2])};
    return ph::trf_from_3_points(a3, b3, 3, translation_allowed, true, scale_allowed) * r;
  }
  if (!opt_dpa(ap, b, translation_allowed, false, scale_allowed)) return r;
  igl3 t1 = trf;
  ap.transformieren(t1);
  // The product is formed only if both steps succeed; otherwise t1 keeps the robust mean.
  if (robust_weights_fin(ap, b) && opt_newton_fin_st(ap, b)) t1 = trf * t1;
  return t1 * r;
}

bool ph_anpassung_pg_pg::opt() {
  trf = igl3::identity();
  const ph_pgruppe& a = *pg_a;
  const ph_pgruppe& b = *pg_b;
  const std::size_t f = idx_fin.size(), n_inf = idx_inf.size();
  igl3 result = igl3::identity();
  // A single direction leaves the turn about itself open, so one point at infinity is ignored
  // here. With no finite point either, the result is the identity.
  if (n_inf <= 1) {
    if (f == 1) {
      if (translation_allowed) result = translation_by(at(b, idx_fin[0]) - at(a, idx_fin[0]));
    } else if (f == 2) {
      const int p = idx_fin[0], q = idx_fin[1];
      const vec3 da = at(a, q) - at(a, p), db = at(b, q) - at(b, p);
      // Aligns the joining lines; the turn about that line cannot be known from two points. Scale
      // comes next and the shift last, since it is measured on points already turned and scaled.
      result = {umath::ee_so3(umath::unit(da), umath::unit(db)), vec3{}};
      if (scale_allowed) result = diag(umath::norm2(db) / umath::norm2(da)) * result;
      if (translation_allowed)
        result = translation_by(((at(b, p) - result * at(a, p)) + (at(b, q) - result * at(a, q))) *
                                0.5) *
                 result;
    } else if (f == 3) {
      const vec3 a3[3] = {at(a, idx_fin[0]), at(a, idx_fin[1]), at(a, idx_fin[2])};
      const vec3 b3[3] = {at(b, idx_fin[0]), at(b, idx_fin[1]), at(b, idx_fin[2])};
      result = ph::trf_from_3_points(a3, b3, 3, translation_allowed, true, scale_allowed);
    } else if (f >= 4) {
      ph_pgruppe ap(a);
      if (opt_dpa(ap, b, translation_allowed, true, scale_allowed)) {
        const igl3 t0 = trf;
        ap.transformieren(t0);
        result = robust_weights_fin(ap, b) && opt_newton_fin(ap, b) ? trf * t0 : t0;
      }
    }
  } else if (n_inf == 2) {
    ph_pgruppe ap(a);
    const int u = idx_inf[0], v = idx_inf[1];
    const igl3 r{ph::rot_from_vector_pairs(at(a, u), at(a, v), at(b, u), at(b, v)), vec3{}};
    ap.transformieren(r);
    result = finite_after(ap, r);
  } else {
    ph_pgruppe ap(a);
    igl3 r = igl3::identity();
    if (opt_zpa(ap, b)) {
      const igl3 r0 = trf;
      ap.transformieren(r0);
      r = r0;
      if (robust_weights_inf(ap, b) && opt_newton_inf(ap, b)) {
        const igl3 r1 = trf;
        ap.transformieren(r1);
        // r1 was found on points already turned by r0, so it stands on the left.
        r = r1 * r0;
      }
    }
    result = finite_after(ap, r);
  }
  trf = result;
  return true;
}

void ph_anpassung_pg_pg::get_dev(double& dev_robust, double& dev, double& sum_w, int& n_w) const {
  ph_pgruppe c(*pg_a);
  c.transformieren(trf);
  // Must come before the loop, which overwrites A's weights in the copy with the robust ones.
  dev = ph::dev_pg_pg(c, *pg_b);
  sum_w = 0;
  for (const auto& [i, w] : w_robust.map()) {
    ph::pg_point* p = c.points.find(i);
    if (p == nullptr) throw ph_undefined_index(i);
    if (p->inf) continue;
    p->w = w;
    sum_w += w;
  }
  dev_robust = ph::dev_pg_pg(c, *pg_b);
  n_w = static_cast<int>(w_robust.size());
}
