// The samples of a mocap point group as a whole: per-sample point sets, refilling samples from
// their neighbours in time, smoothing every trajectory, and the index sets over the records.

#include <algorithm>

#include "core/objects/ph_error.h"
#include "core/pginfo/path_filter.h"
#include "core/pginfo/ph_pginfo.h"
#include "util/kiv_report.h"
#include "util/kiv_set_interval.h"

namespace ph {

// Treats the records of a mocap group as a table: record k belongs to sample k / num_p and point k
// % num_p. The group's points can be handed out as one slice per sample, with callbacks hooked
// into the group. Interpolation fills gaps in each point's path over time, and filtering smooths
// the unbroken runs, so gaps filled beforehand give longer runs to filter. Both pass the group to
// the record methods that place a point. The rest picks record indices, frames or alignment pairs
// by condition.
void pginfo::get_mocap_constellation(ph_pgruppe& pg, pslices& out) const {
  out.slices.clear();
  // An empty layout has no slices, and num_p is a divisor below.
  if (num_p == 0) return;
  const int n_s = n_samples();
  out.n_per_slice = num_p;
  out.n_slices = n_s;
  out.slices.assign(static_cast<std::size_t>(n_s), pslice{});
  for (pslice& s : out.slices) s.n = num_p;
  for (auto& [k, p] : pg.points) {
    pslice& s = out.slices.at(static_cast<std::size_t>(k / num_p));
    // The slice holds a pointer to the group's own point, not a copy. With num_p = 4, point 9
    // lands in slice 2 under key 1.
    s.points[k % num_p].p = &p;
  }
  // A group the slices followed before must no longer call into them.
  for (ps_callback_from_pg* cb : {&out.cb_insert, &out.cb_erase, &out.cb_clear}) {
    if (cb->pg == nullptr || cb->pg == &pg) continue;
    // A hook is cleared just when it still points at these slices, so other slices that have since
    // hooked into the old group stay connected.
    if (cb->pg->insert_hook == &out.cb_insert) cb->pg->insert_hook = nullptr;
    if (cb->pg->erase_hook == &out.cb_erase) cb->pg->erase_hook = nullptr;
    if (cb->pg->clear_hook == &out.cb_clear) cb->pg->clear_hook = nullptr;
  }
  for (ps_callback_from_pg* cb : {&out.cb_insert, &out.cb_erase, &out.cb_clear}) {
    cb->pg = &pg;
    cb->ps = &out;
  }
  pg.insert_hook = &out.cb_insert;
  pg.erase_hook = &out.cb_erase;
  pg.clear_hook = &out.cb_clear;
}

namespace {

// The reference position of sample s in the run [l, r) of n_s samples: the neighbour for a
// run at either end, linear in time between both neighbours inside; t(s) = (s + 1 - l) /
// (r + 1 - l), so one missing sample gets the midpoint.
struct run_reference {
  int l, r, n_s;
  vec3 before, after;
  vec3 at(int s) const {
    // A run covering all samples has neither neighbour, so callers must skip it before asking. For
    // two missing samples, l = 3 and r = 5, t is 1/3 at sample 3 and 2/3 at sample 4.
    if (l == 0) return after;
    if (r == n_s) return before;
    const double t = double(s + 1 - l) / double(r + 1 - l);
    return (1 - t) * before + t * after;
  }
};

}  // namespace

// Works on one point's path at a time, in two passes whose order matters: samples that still have
// a ray get their depth first, so the second pass can lean on them as neighbours.
void pginfo::interpolate_mocap(ph_pgruppe& pg) {
  if (num_p <= 0) return;
  const int n_s = n_samples();
  for (int i_p = 0; i_p < num_p; ++i_p) {
    const auto rec = [&](int s) -> pinfo& { return pinfos[s * num_p + i_p]; };
    const auto runs_of = [&](auto missing) {
      // Consecutive samples form one half-open run: 2, 3, 4 and 7 give [2, 5) and [7, 8).
      kiv::set_interval<int> runs;
      for (int s = 0; s < n_s; ++s)
        if (missing(rec(s))) runs.insert(s);
      return runs;
    };
    const auto reference = [&](int l, int r) {
      run_reference x{l, r, n_s, {}, {}};
      if (l > 0) x.before = rec(l - 1).pos;
      if (r < n_s) x.after = rec(r).pos;
      return x;
    };

    // Pass 1: samples without depth information, moved along their single ray.
    const kiv::set_interval<int> no_depth =
        runs_of([](const pinfo& p) { return !(p.pos_def && p.hdi); });
    for (const auto& [l, r] : no_depth.intervals()) {
      if (l == 0 && r == n_s) continue;
      const run_reference x = reference(l, r);
      // The run may also contain samples without any position; they have no place to move from and
      // wait for pass 2.
      for (int s = l; s < r; ++s)
        if (rec(s).pos_def) rec(s).place_on_ray(pg, i_pg, s, s * num_p + i_p, x.at(s));
    }

    // Pass 2: samples without position.
    const kiv::set_interval<int> no_pos = runs_of([](const pinfo& p) { return !p.pos_def; });
    for (const auto& [l, r] : no_pos.intervals()) {
      if (l == 0 && r == n_s) continue;
      const run_reference x = reference(l, r);
      // The filled samples inherit the depth flag of the left neighbour, or of the right one when
      // the run starts at sample 0. The neighbour has a position here but may still lack depth.
      const bool depth = l == 0 ? rec(r).hdi : rec(l - 1).hdi;
      for (int s = l; s < r; ++s) rec(s).set_pos(pg, s * num_p + i_p, x.at(s), depth);
    }
  }
}

void pginfo::filter_mocap(const std::vector<const ph_kgsequenz*>& cams, ph_pgruppe& pg, int first,
                          int end) {
  if (num_p <= 0) return;
  const int n_s = n_samples();
  for (int i_p = 0; i_p < num_p; ++i_p) {
    kiv::set_interval<int> defined;
    // The window [first, end) is clamped to the existing samples, and a gap splits the path, so
    // smoothing does not reach across missing samples.
    for (int s = std::max(first, 0); s < std::min(end, n_s); ++s)
      if (pinfos[s * num_p + i_p].pos_def) defined.insert(s);
    for (const auto& [l, r] : defined.intervals()) {
      // Too short a run to tell motion from noise.
      if (r - l <= 3) continue;
      path_filter<3> f;
      for (int s = l; s < r; ++s) f.path_in.push_back(pinfos[s * num_p + i_p].pos);
      f.apply_gauss_fourier(get_point_filter_cutoff_mocap(i_p));
      // Without cameras there is no viewing line to place a point on, so the records keep their
      // positions.
      if (cams.empty()) continue;
      for (int j = 0; j < r - l; ++j) {
        const int s = l + j;
        const int q = s * num_p + i_p;
        try {
          const vec3& p = f.path_in[j];  // the position before filtering
          vec3 c_sum{}, u_sum{};
          for (const ph_kgsequenz* k : cams) {
            const vec3& c = k->sbs.at(i_pg).entries.at(s).second.pos;
            c_sum += c;
            // Unit directions give each camera the same say, whether it stands 2 or 20 units from
            // the point.
            u_sum += umath::unit(p - c);
          }
          const vec3 c_mean = c_sum / double(cams.size());
          pinfos[q].place_on_line(c_mean, umath::unit(u_sum), pg, q, f.path_out[j]);
        } catch (...) {
          // An exception that is not rethrown here costs just this sample; the rest of the run is
          // still processed.
          rethrow_if_passed_through();
        }
      }
    }
  }
}

double& pginfo::get_point_filter_cutoff_mocap(int i_p) {
  if (i_p >= num_p)
    kiv::report_line(LOG_ERR) << "ph::pginfo::get_point_filter_cutoff_mocap: i_p >= num_trj";
  // This is the point's record in sample 0, so one cutoff serves the whole path, and the returned
  // reference lets callers change it.
  return record(i_p).filter_cutoff_mocap;
}

// ---- Index sets --------------------------------------------------------------------------

namespace {

template <typename P>
std::set<int> records_where(const std::vector<pinfo>& v, P pred) {
  // Indices arrive in ascending order, which makes the end of the set the right insertion hint.
  std::set<int> out;
  for (int i = 0; i < static_cast<int>(v.size()); ++i)
    if (pred(v[i])) out.insert(out.end(), i);
  return out;
}

}  // namespace

std::set<int> pginfo::index_set_w_zero() const {
  return records_where(pinfos, [](const pinfo& p) { return p.weight == 0.0; });
}
std::set<int> pginfo::index_set_w_pos() const {
  // A NaN weight fails this test and the one for zero, so such a record is in neither set.
  return records_where(pinfos, [](const pinfo& p) { return p.weight > 0; });
}
std::set<int> pginfo::index_set_inf() const {
  return records_where(pinfos, [](const pinfo& p) { return p.inf; });
}
std::set<int> pginfo::index_set_fin() const {
  return records_where(pinfos, [](const pinfo& p) { return !p.inf; });
}

void pginfo::get_frames_of_points(const ph_kgsequenz* kgs, const std::set<int>& points,
                                  std::set<int>& frames) const {
  frames.clear();
  for (const int p : points) {
    const auto it = record(p).contrib.find(kgs);
    // A point this camera does not contribute to adds no frames; the result is the union over the
    // others.
    if (it == record(p).contrib.end()) continue;
    for (const int f : it->second) frames.insert(f);
  }
}

void pginfo::get_usable_align_points(std::set<int>& points) const {
  points.clear();
  for (const auto& [i, a] : pinfos_align) {
    // An alignment entry may name an index beyond the current records.
    if (i >= n_records()) continue;
    if (pinfos[i].pos_def && pinfos[i].hdi) points.insert(points.end(), i);
  }
}

void pginfo::split_by_align_fixed(const std::set<int>& points, std::set<int>& fixed,
                                  std::set<int>& other) const {
  // Both output sets are added to without being cleared first.
  for (const int i : points) {
    const pinfo_align* a = pinfos_align.find(i);
    if (a == nullptr) throw ph_undefined_index(i);
    (a->fixed ? fixed : other).insert(i);
  }
}

void pginfo::get_align_pairs(const std::set<int>& points, point_list3& current,
                             point_list3& survey) const {
  current.n = survey.n = 0;
  for (const int i : points) {
    // The set is ascending, so {2, 5, 7, 9} yields 2, 5 and 7. Equal slots in both lists belong to
    // the same point.
    if (current.n == 3) break;  // the lists hold three points
    const pinfo_align* a = pinfos_align.find(i);
    if (a == nullptr) throw ph_undefined_index(i);
    current.p[current.n++] = record(i).pos;
    survey.p[survey.n++] = a->pos;
  }
}

}  // namespace ph
