// Pivot records: the weighted centre of the finite points a camera sees (falling back to the
// group's centre, then to the camera position or the origin), per camera, group and frame;
// the common per-frame pivot of the synchronised cameras of a group; and a synchronised
// camera's pivot combined over every group in the current one, with its gaps interpolated.
#include <optional>

#include "core/objects/ph_error.h"
#include "core/objects/ph_sp_fin.h"
#include "core/sync/ph_object_base_sync.h"
#include "core/sync/ph_sync_detail.h"

namespace ph {

namespace {

using semantics = pgi_pivot_info::semantics_enum;

pgi_pivot_info record(const vec3& p, double w, int s) {
  pgi_pivot_info r;
  r.pivot = p;
  r.weight = w;
  r.semantics = s;
  return r;
}

// First centre that can be formed, in the order given; the last fallback always succeeds.
template <class F>
bool try_centre(F f, vec3& p) {
  try {
    p = f();
    return true;
  } catch (...) {
    rethrow_if_passed_through();
    return false;
  }
}

// sp_fin of the slice without the exception of an empty one (most slices of the frames
// without samples): false when its weight sum is 0.
bool slice_centre(const pslice& ps, vec3& p, double& w_sum) {
  detail::centre_sum c;
  for (const auto& [i, q] : ps.points) {
    if (q.p != nullptr) c.add(*q.p, q.p->w);
  }
  w_sum = c.w;
  if (c.w == 0) return false;
  p = c.result();
  return true;
}

const pslice* slice_at(const pgroup_entry& g, int f) {
  if (f < 0 || static_cast<std::size_t>(f) >= g.slices.slices.size()) return nullptr;
  return &g.slices.slices[static_cast<std::size_t>(f)];
}

// The points the camera observes in group id.
kiv::set_interval<int> observed(const ph_kgsequenz& k, int id) {
  kiv::set_interval<int> s;
  if (static_cast<std::size_t>(id) < k.track.size()) {
    for (const auto& [i, t] : k.track[static_cast<std::size_t>(id)]) s.insert(i);
  }
  return s;
}

// The static record: centre of the observed points, the group's centre, or the origin.
pgi_pivot_info static_record(const pgroup_entry& g, const ph_kgsequenz& k, int id) {
  const kiv::set_interval<int> seen = observed(k, id);
  const bool mocap = is_mocap_group(*g.pgi);
  double w = 1.0;
  vec3 p{};
  if (try_centre([&] { return mocap ? sp_fin(g.slices, seen, w) : sp_fin(*g.pg, seen, w); },
                 p)) {
    if (mocap && g.slices.n_slices > 0) w /= g.slices.n_slices;
    return record(p, w, semantics::some_points);
  }
  if (try_centre([&] { return sp_fin(*g.pg, w); }, p)) return record(p, w, semantics::all_points);
  return record(vec3{}, 1.0, semantics::sb_position);
}

// The record of one frame: centre of the points the bundle sees, of the group (or slice), or
// the camera position.
pgi_pivot_info frame_record(const pgroup_entry& g, const ph_sbuendel& sb, int f) {
  const bool mocap = is_mocap_group(*g.pgi);
  const pslice* ps = mocap ? slice_at(g, f) : nullptr;
  double w = 1.0;
  vec3 p{};
  if (!mocap && try_centre([&] { return sp_fin(sb, *g.pg, 0.0); }, p)) {
    return record(p, w, semantics::some_points);
  }
  if (ps != nullptr && try_centre([&] { return sp_fin(sb, *ps, 0.0); }, p)) {
    return record(p, w, semantics::some_points);
  }
  if (!mocap && try_centre([&] { return sp_fin(*g.pg, w); }, p)) {
    return record(p, w, semantics::all_points);
  }
  if (ps != nullptr && try_centre([&] { return sp_fin(*ps, w); }, p)) {
    return record(p, w, semantics::all_points);
  }
  return record(sb.pos, 1.0, semantics::sb_position);
}

}  // namespace

bool object_base_sync::is_static(pg_pos pg, const constraint_info* ci) const {
  if (!(i_pg_primary >= 0 || is_mocap)) return false;
  if (!(pg == pg_primary || is_mocap_group(*pg->second->pgi))) return false;
  return ci != nullptr && ci->rot_kind == rcon_const && pcon_fixes_position(ci->pos_kind);
}

// The primary's record serves every sequence of the rig; an unsynchronised rig's plain record
// is its sync record too.
void object_base_sync::build_pivot_info(pg_pos pg, const rig& r) {
  const int id = pg->first;
  const pgroup_entry& g = *pg->second;
  const ph_sbsequenz& s = r.primary().sbs.at(static_cast<std::size_t>(id));
  auto put = [&](int f, const pgi_pivot_info& rec) {
    for (const ph_kgsequenz* k : r) {
      const sb_ref ref{k, id, f};
      g.pgi->pivot_info.insert(ref, rec);
      if (!r.sync) g.pgi->pivot_info_sync.insert(ref, rec);
    }
  };
  if (is_static(pg, r.ci)) {
    const pgi_pivot_info rec = static_record(g, r.primary(), id);
    for (unsigned long f : s.defined) put(static_cast<int>(f), rec);
    return;
  }
  for (unsigned long f : s.defined) {
    const int frame = static_cast<int>(f);
    put(frame, frame_record(g, s.entries.at(f).second, frame));
  }
}

void object_base_sync::build_pivot_info_mono(pg_pos pg, const mono_entry& e) {
  build_pivot_info(pg, e);
}

void object_base_sync::build_pivot_info_stereo(pg_pos pg, const stereo_entry& e) {
  build_pivot_info(pg, e);
}

void object_base_sync::build_pivot_info_hsync(pg_pos pg) {
  const int id = pg->first;
  const pgroup_entry& g = *pg->second;
  for_sync_rigs([&](const rig& r) {
    if (is_static(pg, r.ci)) build_pivot_info(pg, r);
  });
  // Whether the frame lies within every sequence of the rig.
  auto in_range = [](const rig& r, int f) {
    for (const ph_kgsequenz* k : r) {
      if (f >= k->n_kg()) return false;
    }
    return true;
  };
  const bool mocap = is_mocap_group(*g.pgi);
  // A frame that no camera of a rig sees the group in takes the group's centre, the same for
  // every such frame: formed once, so that frames without observations cost their record only.
  std::optional<pgi_pivot_info> all_points;
  auto group_record = [&] {
    if (!all_points) {
      double w = 1.0;
      vec3 p{};
      all_points = try_centre([&] { return sp_fin(*g.pg, w); }, p)
                       ? record(p, w, semantics::all_points)
                       : record(vec3{}, 1.0, semantics::sb_position);
    }
    return *all_points;
  };
  kiv::set_interval<int> seen;
  for (int f = 0; f < max_frames; ++f) {
    check_if_cancelled();  // a pass over a long frame range stops where it is
    seen.clear();
    auto collect = [&](const ph_kgsequenz* k) {
      if (!sb_defd(*k, id, f)) return;
      for (const auto& [i, r] : bundle(*k, id, f).rays) {
        if (r.w_stat() != 0) seen.insert(i);
      }
    };
    for_sync_rigs([&](const rig& r) {
      if (!in_range(r, f)) return;
      for (const ph_kgsequenz* k : r) collect(k);
    });
    double w = 1.0;
    vec3 p{};
    pgi_pivot_info r = record(vec3{}, 1.0, semantics::sb_position);
    const pslice* ps = mocap ? slice_at(g, f) : nullptr;
    if (!mocap) {
      if (seen.empty()) {
        r = group_record();  // the centre of no point cannot be formed
      } else if (try_centre([&] { return sp_fin(*g.pg, seen, w); }, p)) {
        r = record(p, w, semantics::some_points);
      } else if (try_centre([&] { return sp_fin(*g.pg, w); }, p)) {
        r = record(p, w, semantics::all_points);
      }
    } else if (ps != nullptr && slice_centre(*ps, p, w)) {
      r = record(p, w, semantics::some_points);
    }
    auto put = [&](const ph_kgsequenz* k) {
      const sb_ref ref{k, id, f};
      g.pgi->pivot_info.insert(ref, r);
      g.pgi->pivot_info_hsync.insert(ref, r);
    };
    for_sync_rigs([&](const rig& r) {
      if (is_static(pg, r.ci) || !in_range(r, f)) return;
      for (const ph_kgsequenz* k : r) put(k);
    });
  }
}

void object_base_sync::build_pivot_info_sync(const rig& r) {
  const ph_kgsequenz* const prim = &r.primary();
  const ph_kgsequenz* const sec = r.secondary();
  const int cur = i_pg_current;
  pginfo& pc = *entry(cur).pgi;
  kiv::set_interval<int> have;
  const int n = prim->n_kg();
  for (int f = 0; f < n; ++f) {
    const bool a = sb_defd(*prim, cur, f);
    const bool b = sec != nullptr && sb_defd(*sec, cur, f);
    if (!a && !b) continue;
    vec3 sum{};
    double wsum = 0;
    int smax = 0;
    for (auto& [id, g] : pgs) {
      const ph_kgsequenz* k = nullptr;
      if (a && sb_defd(*prim, id, f)) {
        k = prim;
      } else if (b && sb_defd(*sec, id, f)) {
        k = sec;
      }
      if (k == nullptr) continue;
      const sb_ref ref{k, id, f};
      const int sem = g->pgi->get_pivot_semantics(ref);
      if (sem < semantics::all_points) continue;
      const ph_sbuendel& sg = bundle(*k, id, f);
      const ph_sbuendel& sc = bundle(*k, cur, f);
      const double w = g->pgi->get_pivot_weight(ref);
      const vec3 p = g->pgi->get_pivot(ref);
      sum += w * (sc.orn * (umath::invert(sg.orn) * (p - sg.pos)) + sc.pos);
      wsum += w;
      smax = std::max(smax, sem);
    }
    if (wsum == 0) continue;
    have.insert(f);
    const pgi_pivot_info rec = record(sum / wsum, wsum, smax);
    for (const ph_kgsequenz* k : r) pc.pivot_info_sync.insert(sb_ref{k, cur, f}, rec);
  }
  if (have.empty()) return;
  auto read = [&](int f) { return pc.pivot_info_sync[sb_ref{prim, cur, f}]; };
  auto put = [&](int f, const vec3& p, double w) {
    const pgi_pivot_info rec = record(p, w, semantics::interpolated);
    for (const ph_kgsequenz* k : r) pc.pivot_info_sync.insert(sb_ref{k, cur, f}, rec);
  };
  const int first = *have.begin();
  const int last = std::prev(have.intervals().end())->second - 1;
  const pgi_pivot_info r0 = read(first), r1 = read(last);
  for (int f = 0; f < first; ++f) put(f, r0.pivot, r0.weight);
  for (int f = last + 1; f < n; ++f) put(f, r1.pivot, r1.weight);
  kiv::set_interval<int> gaps;
  kiv::inner_complement(have, gaps);
  for (const auto& [a, b] : gaps.intervals()) {
    const pgi_pivot_info lo = read(a - 1), hi = read(b);
    for (int f = a; f < b; ++f) {
      const double l = static_cast<double>(f - (a - 1)) / (b - (a - 1));
      put(f, (1 - l) * lo.pivot + l * hi.pivot, (1 - l) * lo.weight + l * hi.weight);
    }
  }
}

void object_base_sync::build_pivot_info_mono_sync(const mono_entry& e) {
  build_pivot_info_sync(e);
}

void object_base_sync::build_pivot_info_stereo_sync(const stereo_entry& e) {
  build_pivot_info_sync(e);
}

}  // namespace ph
