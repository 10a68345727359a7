/*
 * Solves object point groups from cameras that are already solved in the camera point group.
 * Groups and cameras are registered first, as pointers that must outlive the calls; build_all then
 * runs build for the groups and sums up their results. Within build, data flows from camera poses
 * to points triangulated per frame, from there through the accumulator to one reference shape, and
 * back into the group and the cameras' poses. The per-frame point sets stay in the group's entry,
 * where the insertion passes read them.
 */
#include "core/sync/ph_anpassung_sync.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <set>

#include "core/objects/ph_frame_key.h"
#include "core/objects/ph_pg_pg.h"
#include "core/pginfo/ph_index_set.h"
#include "core/pginfo/ph_quotspace.h"
#include "core/rootframes/ph_equiclass_scan.h"
#include "core/sync/ph_pg_accumulator.h"
#include "util/kiv_report.h"

namespace {

using ph::bundle;

// The test for the link lets build run over every camera of a frame, including those it did not
// add.
void unlink(ph::pginfo& pgi, ph_kgsequenz& k, int id, int f) {
  if (bundle(k, id, f).linked_to_pg) pgi.sub(k, id, f);
}

// The group takes the reference's transform, points and key; its hooks and its distance
// constraint stay its own.
void assign_shape(ph_pgruppe& g, const ph_pgruppe& ref) {
  static_cast<ph_ptransform&>(g) = ref;
  g.points = ref.points;
  g.points_per_sample = ref.points_per_sample;
  g.point_set_key_cache = ref.point_set_key_cache;
}

using frame_index_quotspace = ph::quotspace<std::uint64_t, int>;

// One pass over the classes: the class sharing most points with the reference first; accept
// decides for each member frame.
template <typename Accept>
void insertion_pass(ph::pg_accumulator& r, const frame_index_quotspace& q,
                    const std::vector<ph::kg_sync_entry>& kg, Accept accept) {
  ph::incremental_bitfilter f;
  ph::extract(f, q);
  kiv::set_interval<int> ref;
  ph::index_set_wght_nonzero(r.reference, ref);
  f.apply_filter(ref);
  // Each round erases its class, accepted or not, so the loop ends and a frame is offered once per
  // pass. The filter is applied again before the next choice because an insertion can change the
  // reference, and with it the overlap of the remaining classes.
  while (!f.samples.empty()) {
    int count = 0;
    const std::uint64_t key = ph::find_best_equiclass(f, count);
    for (const int m : q.at(key).members) {
      const ph_pgruppe& g = kg[static_cast<std::size_t>(m)].pg;
      if (accept(g)) r.insert(m, g);
    }
    ph::index_set_wght_nonzero(r.reference, ref);
    f.apply_filter(ref);
    f.samples.erase(key);
  }
}

}  // namespace

void anpassung_sync::insert_pg(ph_pgruppe& pg, ph::pginfo& pgi, bool is_camera_pg) {
  ph::pg_sync_entry e;
  e.pg = &pg;
  e.pgi = &pgi;
  e.is_camera_pg = is_camera_pg;
  pgs[pgi.i_pg] = std::move(e);
}

void anpassung_sync::insert_kgs(ph_kgsequenz& k) { kgs[k.i_kgs] = {&k}; }

void anpassung_sync::build_all() {
  for (const auto& [k, e] : pgs)
    if (k != i_pg_camera) build(k);
  sum_scale = sum_w = 0;
  has_sums = false;
  // A second loop, since the sums of a group exist only after its build. The flag has_sums tells
  // "no group with fixed points" from sums that happen to be zero.
  for (const auto& [k, e] : pgs) {
    if (k == i_pg_camera || !e.has_fixed) continue;
    sum_scale += e.sum_scale;
    sum_w += e.sum_w;
    has_sums = true;
  }
}

void anpassung_sync::build(int k) {
  const auto it = pgs.find(k);
  if (it == pgs.end()) {
    kiv::report_line(LOG_ERR) << "anpassung_sync::build: couldnt't find pgroup for index " << k
                              << " (internal)";
    return;
  }
  ph::pg_sync_entry& e = it->second;
  ph_pgruppe& g = *e.pg;
  ph::pginfo& pgi = *e.pgi;
  const int p = i_pg_camera;

  // Fixed points: with more than one, the group is not rescaled; the flags come back only
  // for three or more, which fix the shape entirely.
  std::vector<int> fixed;
  for (int i = 0; i < pgi.n_records(); ++i)
    if (pgi.record(i)._fixed) fixed.push_back(i);
  if (fixed.size() > 1) {
    e.has_fixed = true;
    pgi.restriction.scaling_enabled = false;
    pgi.restriction.scaling_encouraged = false;
  }
  // The indices were collected above because the flags are lost here; the triangulation below runs
  // with no point marked as fixed.
  for (ph::pinfo& r : pgi.pinfos) r._fixed = false;

  num_frames = 0;
  // The longest sequence sets the count and shorter ones are skipped by index. With sequences of
  // 100 and 80 frames, frames 80 to 99 have one camera at most and are not triangulated.
  for (const auto& [id, c] : kgs) num_frames = std::max(num_frames, c.kgs->n_kg());
  e.kg.resize(static_cast<std::size_t>(num_frames));

  for (int i = 0; i < num_frames; ++i) {
    int n = 0;
    for (const auto& [id, c] : kgs) {
      ph_kgsequenz& cam = *c.kgs;
      if (i >= cam.n_kg()) continue;
      const ph_sbuendel& s = bundle(cam, p, i);
      if (s.status != ph::CALCULATED) continue;
      ++n;
      // The object group borrows the camera point group's pose, so the points triangulated from it
      // come out in that group's coordinates.
      ph_sbuendel& d = bundle(cam, k, i);
      d.translatieren_absolut(s.pos);
      d.rotieren_absolut(s.orn);
      pgi.add(cam, k, i);
    }
    ph_pgruppe& ki = e.kg[static_cast<std::size_t>(i)].pg;
    // A point needs rays from two cameras, so a frame with fewer gets no triangulation.
    if (n >= 2) pgi.update_points(ki, 2, false, 1e-5);
    for (const auto& [id, c] : kgs) {
      ph_kgsequenz& cam = *c.kgs;
      if (i >= cam.n_kg()) continue;
      // Runs for n = 1 too: that lone camera was linked above and would otherwise take part in the
      // next frame's triangulation.
      unlink(pgi, cam, k, i);
      if (n >= 2) ph::wichten(bundle(cam, k, i), ki);
    }
  }

  if (fixed.size() > 2) {
    for (const int i : fixed) {
      ph::pinfo& r = pgi.record(i);
      r._fixed = true;
      if (const ph::pinfo_align* a = pgi.pinfos_align.find(i)) r.pos = a->pos;
    }
  }

  ph::pg_accumulator r;
  r.entries.reserve(static_cast<std::size_t>(num_frames));
  r.init(g);

  frame_index_quotspace q;
  for (int i = 0; i < num_frames; ++i) {
    const ph_pgruppe& ki = e.kg[static_cast<std::size_t>(i)].pg;
    const std::uint64_t key = ph::point_set_key(ki);
    // Frames with the same point set share one class, so their overlap with the reference is rated
    // once. The class takes its points from the first such frame.
    auto c = q.find(key);
    if (c == q.end()) {
      c = q.emplace(key, ph::equiclass<int>{}).first;
      ph::index_set_wght_nonzero(ki, c->second.points);
    }
    c->second.members.insert(i);
  }
  // Three common points are the least that determine a similarity in space. An empty reference has
  // none to share, so it accepts any frame.
  insertion_pass(r, q, e.kg, [&](const ph_pgruppe& ki) {
    return r.reference.points.size() == 0 || ph::common_points_at_least(ki, r.reference, 3);
  });
  // Reached when no frame shares three points with the reference. The classes are offered again,
  // and now three points of the frame's own suffice.
  if (r.entries.empty())
    insertion_pass(r, q, e.kg, [](const ph_pgruppe& ki) { return ki.points.size() > 2; });
  r.adjust_all();
  assign_shape(g, r.reference);

  e.sum_scale = e.sum_w = 0;
  for (const ph::pg_accumulator::pg_entry& a : r.entries) {
    const int i = a.frame;
    ph::igl3 rigid;
    // For a matrix that is a rotation times s the determinant is s cubed: scale 2 gives 8, whose
    // cube root 2 divides out and leaves the rotation.
    rigid.m = a.composite.m / std::cbrt(umath::det(a.composite.m));
    rigid.t = a.composite.t;
    for (const auto& [id, c] : kgs) {
      ph_kgsequenz& cam = *c.kgs;
      if (i >= cam.n_kg()) continue;
      const ph_sbuendel& s = bundle(cam, p, i);
      // Only a pose calculated in the camera point group is carried into the object, and only
      // into a frame that sees the object's points: any other keeps its state.
      if (s.status != ph::CALCULATED || !ph::observes(cam, k, i)) continue;
      ph_sbuendel& d = bundle(cam, k, i);
      // The order matters: the first call sets the camera point group's pose, the second carries
      // it on into object coordinates.
      d.transformieren_absolut({s.orn, s.pos});
      d.transformieren(rigid);
      d.status = ph::CALCULATED;
      cam.sbs.at(static_cast<std::size_t>(k)).set_defd(static_cast<unsigned long>(i), true);
      ph::wichten(d, g);
    }
    // Counted once per accepted frame, however many cameras received a pose in it.
    e.sum_scale += a.scale;
    e.sum_w += a.w;
  }
}
