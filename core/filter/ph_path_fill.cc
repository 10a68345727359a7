/*
 * Computes positions and orientations for the frames outside the runs of a pos_defd_set and passes
 * them to a callback. The three walks share the same frame ranges and order, so a check through
 * for_filled_frames meets the frames that the fills wrote, provided the set is unchanged in
 * between. resect_near stands apart: it finds a pose from a frame's own rays instead of from its
 * neighbours.
 */
#include "core/filter/ph_path_fill.h"


#include "core/adjust/ph_anpassung_3p.h"
#include "core/objects/ph_sb_pg.h"
#include "util/kiv_report.h"

namespace ph {

path_segment<vec3> gap_segment(const pos_interval& a, const pos_interval& b) {
  // The segment runs from frame a.r - 1 to frame b.l, both defined. A tangent of 0.5 per frame
  // over a span of 4 becomes a derivative of 2 over t.
  const double span = b.l + 1 - a.r;
  const vec3 d0 = a.tr * span, d1 = b.tl * span;
  return path_segment<vec3>(a.pos.back(), a.method_tr != tcm_none ? &d0 : nullptr,
                            b.pos.front(), b.method_tl != tcm_none ? &d1 : nullptr);
}

void fill_positions(const pos_defd_set& s, path_ends ends,
                    const std::function<void(int, const vec3&, fill_part)>& put) {
  if (s.intervals.empty()) return;
  for (std::size_t i = 0; i + 1 < s.intervals.size(); ++i) {
    const pos_interval& a = s.intervals[i];
    const pos_interval& b = s.intervals[i + 1];
    const path_segment<vec3> seg = gap_segment(a, b);
    const double span = b.l + 1 - a.r;
    for (int f = a.r; f < b.l; ++f) put(f, seg((f - a.r + 1) / span), fill_part::gap);
  }
  const vec3 zero{};
  const pos_interval& first = s.intervals.front();
  if (first.l > 0) {
    const vec3 p = first.pos.front();
    const double span = first.l + 1;
    const vec3 d = first.tl * span;
    const bool along = ends != path_ends::constant && first.method_tl != tcm_none;
    // t = 1 is frame first.l and t = 0 the imagined frame -1. For the parabola with first.l = 3
    // and a slope of 1, span and d are 4, and the curve is p - 2 + 2 t * t: frames 0, 1, 2 lie
    // 1.875, 1.5 and 0.875 before p.
    const path_segment<vec3> seg =
        !along ? path_segment<vec3>(p, nullptr, p, nullptr)
        : ends == path_ends::line ? path_segment<vec3>(p - d, nullptr, p, &d)
                                  : path_segment<vec3>(p - d / 2.0, &zero, p, &d);
    for (int f = 0; f < first.l; ++f) put(f, seg((f + 1) / span), fill_part::head);
  }
  const pos_interval& last = s.intervals.back();
  if (last.r < s.size_kg) {
    const vec3 p = last.pos.back();
    const double span = s.size_kg + 1 - last.r;
    const vec3 d = last.tr * span;
    // The test is on the left tangent: done() sets both codes together.
    const bool along = ends != path_ends::constant && last.method_tl != tcm_none;
    if (along && last.method_tr == tcm_none)
      kiv::report(LOG_ERR, "pos_interval: tr not defined, internal error.");
    // Mirror image of the head: t = 0 is the last defined frame and t = 1 is frame size_kg. The
    // parabola ends at p + d / 2 because its slope falls evenly from d to zero.
    const path_segment<vec3> seg =
        !along ? path_segment<vec3>(p, nullptr, p, nullptr)
        : ends == path_ends::line ? path_segment<vec3>(p, nullptr, p + d, nullptr)
                                  : path_segment<vec3>(p, &d, p + d / 2.0, &zero);
    for (int f = last.r; f < s.size_kg; ++f) put(f, seg((f - last.r + 1) / span), fill_part::tail);
  }
}

quat quat_of(const mat3& r) { return umath::hunit_map_so3(r); }

quat aligned(const quat& q0, const quat& q1) {
  // q and -q are the same rotation. Scalar parts that are not negative do not settle the sign:
  // with w = 0.1 in both and opposite vector parts of length 0.995 the product is about -0.98.
  const double dot = q0.w * q1.w + q0.v * q1.v;
  return dot < 0 ? -q1 : q1;
}

// For aligned unit quaternions the length stays between about 0.71 and 1, so the blend cannot
// vanish.
quat blend(const quat& q0, const quat& q1, double t) { return q0 * (1 - t) + q1 * t; }

void fill_rotations(const pos_defd_set& s, const std::function<quat(int)>& q_of,
                    const std::function<void(int, const quat&, fill_part)>& put) {
  if (s.intervals.empty()) return;
  for (std::size_t i = 0; i + 1 < s.intervals.size(); ++i) {
    const pos_interval& a = s.intervals[i];
    const pos_interval& b = s.intervals[i + 1];
    // q_of is asked only for defined frames at the edges of runs, so put may overwrite the filled
    // frames during the walk.
    const quat q0 = q_of(a.r - 1);
    const quat q1 = aligned(q0, q_of(b.l));
    const double span = b.l + 1 - a.r;
    for (int f = a.r; f < b.l; ++f) put(f, blend(q0, q1, (f - a.r + 1) / span), fill_part::gap);
  }
  const pos_interval& first = s.intervals.front();
  if (first.l > 0) {
    // Orientations are held beyond the ends, even where the positions follow a slope.
    const quat q = q_of(first.l);
    for (int f = 0; f < first.l; ++f) put(f, q, fill_part::head);
  }
  const pos_interval& last = s.intervals.back();
  if (last.r < s.size_kg) {
    const quat q = q_of(last.r - 1);
    for (int f = last.r; f < s.size_kg; ++f) put(f, q, fill_part::tail);
  }
}

// Reads the set while it calls f, so f must not alter its intervals.
void for_filled_frames(const pos_defd_set& s, const std::function<void(int, fill_part)>& f) {
  if (s.intervals.empty()) return;
  for (std::size_t i = 0; i + 1 < s.intervals.size(); ++i)
    for (int g = s.intervals[i].r; g < s.intervals[i + 1].l; ++g) f(g, fill_part::gap);
  for (int g = 0; g < s.intervals.front().l; ++g) f(g, fill_part::head);
  for (int g = s.intervals.back().r; g < s.size_kg; ++g) f(g, fill_part::tail);
}

bool resect_near(ph_sbuendel& b, ph_pgruppe& pg, bool need_finite, igl3& pose) {
  // The point counts are tested first, so a frame with too few points never reaches the fit.
  if (!common_weighted_at_least(b, pg, 3)) return false;
  if (need_finite && !common_weighted_fin_at_least(b, pg, 2)) return false;
  anpassung_sb_pg_trans_rot_3p r;
  r.pg = &pg;
  r.sb = &b;
  r.trf = igl3::identity();
  // pose is written only on success; applying it to the bundle is left to the caller.
  if (!r.opt(subspace_point(b.pos))) return false;
  pose = r.trf;
  return true;
}

}  // namespace ph
