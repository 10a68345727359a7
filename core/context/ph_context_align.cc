// The similarity that carries a point group's current coordinates onto its surveyed ones, and
// which motions the surveyed points leave free. Exact survey points are fixed: three fix the
// group, two leave the turn about their line, one leaves turn and scale about itself.
// Approximate points decide what the exact ones leave open, or only recommend.
#include <set>
#include <vector>

#include "core/adjust/ph_anpassung_pg_pg.h"
#include "core/adjust/ph_closed_form.h"
#include "core/adjust/ph_rot_axis.h"
#include "core/context/ph_context.h"

namespace {

ph::igl3 translation(const ph::vec3& v) { return {ph::mat3::identity(), v}; }
ph::igl3 linear(const ph::igl3& x) { return {x.m, ph::vec3{}}; }

// Scratch groups of the current positions (shifted by -c_off) and of the survey positions
// (shifted by -s_off), each with its own weights and at-infinity flags.
void fill(const ph::pginfo& g, const std::set<int>& pts, ph_pgruppe& current,
          ph_pgruppe& survey, const ph::vec3& c_off = {}, const ph::vec3& s_off = {}) {
  current.clear();
  survey.clear();
  for (const int i : pts) {
    const ph::pinfo& p = g.pinfos[static_cast<std::size_t>(i)];
    const ph::pinfo_align& a = *g.pinfos_align.find(i);
    current.p_orig_insert(i, p.pos - c_off, p.weight, p.inf);
    survey.p_orig_insert(i, a.pos - s_off, a.wp, a.inf);
  }
}

ph::igl3 fit(const ph_pgruppe& from, const ph_pgruppe& to, bool translation, bool scale) {
  ph_anpassung_pg_pg f;
  f.init(from, to, translation, scale);
  f.opt();
  return f.trf;
}

}  // namespace

ph::igl3 ph_context::align_pg(int i, ph::pg_transform_restriction& r) {
  const ph::pginfo& g = pg_entries.at(static_cast<std::size_t>(i)).pgi;
  const bool scaling = g.restriction.scaling_enabled;
  std::set<int> usable, exact, approx;
  g.get_usable_align_points(usable);
  g.split_by_align_fixed(usable, exact, approx);
  ph::point_list3 ce, se, ca, sa;
  g.get_align_pairs(exact, ce, se);
  g.get_align_pairs(approx, ca, sa);
  const std::size_t n_e = exact.size(), n_a = approx.size();
  ph_pgruppe f, s;

  if (n_e == 0) {
    if (n_a == 0) return ph::igl3::identity();
    if (n_a == 1) {
      r.translation_encouraged = false;
      r.pivot_recommended = true;
      r.pivot = sa.p[0];
      return translation(sa.p[0] - ca.p[0]);
    }
    if (n_a == 2) {
      r.scaling_encouraged = r.translation_encouraged = false;
      r.pivot_recommended = r.axis_recommended = true;
      r.pivot = sa.p[0];
      r.axis = sa.p[1] - sa.p[0];
      return scaling ? ph::rot_scale_from_segments(ca.p, sa.p)
                     : ph::trf_from_segments(ca.p, sa.p);
    }
    fill(g, approx, f, s);
    const ph::igl3 t = fit(f, s, true, scaling);
    r.scaling_encouraged = r.rotation_encouraged = r.translation_encouraged = false;
    return t;
  }

  if (n_e == 1) {
    const ph::vec3 c_e = ce.p[0], s_e = se.p[0], d = s_e - c_e;
    r.translation_enabled = r.translation_encouraged = false;
    r.pivot_fixed = r.pivot_recommended = true;
    r.pivot = s_e;
    if (n_a == 0) return translation(d);
    r.scaling_encouraged = false;
    if (n_a == 1) {
      r.axis_recommended = true;
      r.axis = sa.p[0] - s_e;
      const ph::vec3 a = ca.p[0] + d;
      const ph::igl3 rot = scaling ? ph::rot_scale_about_from_points(a, sa.p[0], s_e)
                                   : ph::rot_about_from_points(a, sa.p[0], s_e);
      return translation(s_e) * linear(rot) * translation(-c_e);
    }
    r.rotation_encouraged = false;
    if (n_a == 2) {
      const ph::vec3 a[2] = {ca.p[0] + d, ca.p[1] + d};
      const ph::igl3 rot = scaling ? ph::rot_scale_about_from_segments(a, sa.p, s_e)
                                   : ph::rot_about_from_segments(a, sa.p, s_e);
      return translation(s_e) * linear(rot) * translation(-c_e);
    }
    // Three or more approximate points: a fit about the exact point, without translation.
    fill(g, approx, f, s, c_e, s_e);
    const ph::igl3 rot = fit(f, s, false, scaling);
    return translation(s_e) * linear(rot) * translation(-c_e);
  }

  if (n_e == 2) {
    const ph::igl3 seg = scaling ? ph::rot_scale_from_segments(ce.p, se.p)
                                 : ph::trf_from_segments(ce.p, se.p);
    r.scaling_enabled = r.scaling_encouraged = false;
    r.translation_enabled = r.translation_encouraged = false;
    r.pivot_fixed = r.pivot_recommended = r.axis_fixed = r.axis_recommended = true;
    r.pivot = se.p[0];
    r.axis = se.p[1] - se.p[0];
    if (n_a == 0) return seg;
    r.rotation_encouraged = false;
    fill(g, approx, f, s);
    f.transformieren(seg);
    ph::anpassung_pg_pg_rot_axis turn;
    turn.from = &f;
    turn.to = &s;
    turn.pivot = se.p[0];
    // Two exact points on one survey position have no axis: umath::divnull reaches the caller.
    turn.axis = umath::unit(se.p[1] - se.p[0]);
    turn.opt();
    return translation(se.p[0]) * linear(turn.trf) * translation(-se.p[0]) * seg;
  }

  fill(g, exact, f, s);
  const ph::igl3 t = fit(f, s, true, scaling);
  r.scaling_enabled = r.scaling_encouraged = r.rotation_enabled = r.rotation_encouraged =
      r.translation_enabled = r.translation_encouraged = false;
  r.pivot_fixed = r.pivot_recommended = r.axis_fixed = r.axis_recommended = true;
  r.pivot = ph::vec3{};
  r.axis = ph::vec3{0, 0, 1};
  return t;
}
