// Entering the point records into a point group: the backend triangulation, the alignment
// pair and the per-sample moves of a mocap group.
#include "core/objects/ph_error.h"
#include "core/pginfo/ph_pginfo.h"

namespace ph {

namespace {

void enter_finite(const pinfo& r, ph_pgruppe& pg, int i) {
  pg.p_orig_insert(i, composite_inverse(pg) * (r.pos - pg.composite.t), r.weight, false);
}

}  // namespace

void pginfo::insert_points_into_pg(ph_pgruppe& pg, double tol) {
  for (int i = 0; i < n_records(); ++i) {
    pinfo& r = pinfos[i];
    const bool recompute = !r.pos_def || r.reliability == BACKEND;
    if (recompute) {
      if (!r.allow_backend_triangulation) {
        r.pos_def = false;
        continue;
      }
      r.update(pg, is_cpg, i, 1, true, tol);
      r.reliability = BACKEND;
    }
    if (!(r.pos_def && !r.hdi && r.pntc >= 0)) continue;
    // An exactly surveyed point that the group holds fixed keeps its survey position.
    const pg_point* held = pg.points.find(i);
    if (held != nullptr && held->fixed) continue;

    // A constrained direction: anchor it 10 units along the ray from the weighted mean camera
    // position, then let its constraint place it along the ray.
    vec3 sum{};
    double w_sum = 0;
    for (const auto& [kgs, frames] : r.contrib) {
      for (const int f : frames) {
        sum += kgs->weight * kgs->sbs.at(i_pg).entries.at(f).second.pos;
        w_sum += kgs->weight;
      }
    }
    const vec3 m = w_sum != 0 ? sum / w_sum : vec3{};
    const vec3 d = r.pos;
    r.hdi = true;
    r.pos = m + 10.0 * d;
    enter_finite(r, pg, i);
    pntc2::constraint_base* c = conset.constraints.at(static_cast<std::size_t>(r.pntc));
    if (!c->is_valid()) continue;
    r.pos = c->project(i, umath::ortho(d));
    enter_finite(r, pg, i);
    r.reliability = BACKEND;
    c->is_established(true);
    restriction.rotation_enabled = false;
    restriction.rotation_encouraged = false;
    restriction.translation_enabled = false;
    restriction.translation_encouraged = false;
  }
}

void pginfo::insert_points_into_pg(const std::set<int>& indices, ph_pgruppe& pg_current,
                                   ph_pgruppe& pg_survey) {
  pg_current.clear();
  pg_survey.clear();
  for (const int i : indices) {
    const pinfo& r = record(i);
    const pinfo_align* a = pinfos_align.find(i);
    if (a == nullptr) throw ph_undefined_index(i);
    pg_current.p_orig_insert(i, r.pos, r.weight, r.inf);
    pg_survey.p_orig_insert(i, a->pos, a->wp, a->inf);
  }
}

namespace {

// The pivots of frame s in the three maps of g, moved by image.
template <typename F>
void move_sample_pivots(pginfo& g, int s, F image) {
  std::vector<sb_ref> refs;
  for (auto* m : {&g.pivot_info, &g.pivot_info_sync, &g.pivot_info_hsync}) {
    m->get_indices(refs);
    for (const sb_ref& r : refs) {
      if (r.i_frame != s) continue;
      vec3& p = (*m)[r].pivot;
      p = image(p);
    }
  }
}

}  // namespace

void pginfo::insert_points_into_pg(ph_pgruppe& pg, const std::vector<igl3>& maps) {
  for (int s = 0; s < static_cast<int>(maps.size()); ++s) {
    const igl3& x = maps[s];
    move_sample_pivots(*this, s, [&](const vec3& p) { return x.m * p + x.t; });
    for (int i = 0; i < num_p; ++i) {
      const int k = num_p * s + i;
      pinfo& r = record(k);
      r.transform(x);
      if (r.pos_def) r.enter(pg, k);
    }
  }
}

void pginfo::insert_points_into_pg(ph_pgruppe& pg, const std::vector<vec3>& shifts) {
  for (int s = 0; s < static_cast<int>(shifts.size()); ++s) {
    const vec3& a = shifts[s];
    move_sample_pivots(*this, s, [&](const vec3& p) { return p + a; });
    for (int i = 0; i < num_p; ++i) {
      const int k = num_p * s + i;
      pinfo& r = record(k);
      r.translate(a);
      if (r.pos_def) r.enter(pg, k);
    }
  }
}

}  // namespace ph
