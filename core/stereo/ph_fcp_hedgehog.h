// The steps that every solver of a camera on a fixed position shares. All rays start in one
// centre, so the points are known only as directions (the hedgehog group); the solver grows it
// from a root frame class by class and refines the rotations by Newton steps. A solver S
// provides the members kgs, i_pg, pgi, pg_hedgehog, qs, ibf, results and w_hedgehog, and
// insert_class(key); each step here works on them only.
#ifndef MRV_CORE_STEREO_PH_FCP_HEDGEHOG_H
#define MRV_CORE_STEREO_PH_FCP_HEDGEHOG_H

#include <iosfwd>
#include <map>
#include <set>
#include <vector>

#include "core/objects/ph_kernels.h"
#include "core/objects/ph_kgsequenz.h"
#include "core/pginfo/ph_index_set.h"
#include "core/pginfo/ph_pginfo.h"
#include "core/pginfo/ph_quotspace.h"
#include "core/rootframes/ph_equiclass_scan.h"
#include "numerics/umath_error.h"

namespace ph {

// A frame that the current trial has taken up (the root and every frame of an inserted
// class, solved or not).
struct fcp_result {
  bool taken = false;
};

// Hedgehog recomputation: every linked ray counts, depth flags set, no tolerance.
inline constexpr int kFcpMinContrib = 1;
inline constexpr bool kFcpSetHdi = true;
inline constexpr double kFcpTol = 0.0;

// The class that reaches the most frames through classes sharing at least n points with it
// (itself included); the first of equal scores, never a score of 0. q.end() without one.
quotspace<unsigned long, int>::const_iterator fcp_root_class(
    const quotspace<unsigned long, int>& q, int n);

// The hedgehog bundle sequence h: one frame of one ray per direction of pg, along the
// direction, weighted by w (indexed by point) and fixed; sequence weight `weight`. h gets the
// identity lens function at zoom 1, so nothing bends the directions again.
void fcp_write_hedgehog(ph_kgsequenz& h, int i_kgs, const ph_pgruppe& pg,
                        const std::vector<double>& w, double weight);

// The table "w_hedgehog": point index and weight per point of pg.
std::ostream& fcp_out_tab_w_hedgehog(std::ostream& os, const ph_pgruppe& pg,
                                     const std::vector<double>& w);

template <class S>
ph_sbsequenz& fcp_sbs(S& s) {
  return s.kgs.sbs.at(static_cast<std::size_t>(s.i_pg));
}

template <class S>
void fcp_define(S& s, int f, bool defd, int status) {
  ph_sbsequenz& q = fcp_sbs(s);
  q.entries.at(static_cast<std::size_t>(f)).second.status = status;
  q.set_defd(static_cast<unsigned long>(f), defd);
}

// A solver's copy of a camera sequence: its link flags name the driver's point-group info, not
// the solver's, so the copy starts unlinked (else the solver could neither link nor turn it).
inline void fcp_unlink_copy(ph_kgsequenz& k) {
  for (ph_sbsequenz& q : k.sbs)
    for (auto& e : q.entries) e.second.linked_to_pg = false;
}

// Every frame undefined, with the status UNDEFINED: a status 4 of an earlier run would let
// the driver copy a frame that this solve never reached.
template <class S>
void fcp_undefine_all(S& s) {
  ph_sbsequenz& q = fcp_sbs(s);
  for (auto& e : q.entries) e.second.status = UNDEFINED;
  q.undefine_all();
}

// One record per record of `driver`, with its weight, as a direction without position.
template <class S>
void fcp_init_records(S& s, const pginfo& driver) {
  s.pgi.init(s.i_pg, true, driver.n_records(), 0);
  for (int r = 0; r < s.pgi.n_records(); ++r) {
    pinfo& p = s.pgi.record(r);
    p.weight = driver.record(r).weight;
    p.inf = true;
    p._fixed = false;
    p.pos_def = false;
    p.pos_given = false;
  }
}

// Every sample's count of points already known: the weighted directions of the hedgehog.
template <class S>
void fcp_refresh_known_points(S& s) {
  kiv::set_interval<int> known;
  index_set_wght_nonzero(s.pg_hedgehog, known);
  s.ibf.apply_filter(known);
}

// Empties the hedgehog and the results, links f0 and computes the directions it sees.
template <class S>
void fcp_start(S& s, int f0) {
  ph_sbuendel& sb = fcp_sbs(s).entries.at(static_cast<std::size_t>(f0)).second;
  s.pg_hedgehog.clear();
  s.results.clear();
  s.pgi.add(s.kgs, s.i_pg, f0);
  s.results[f0].taken = true;
  fcp_define(s, f0, true, CALCULATED);
  std::set<int> seen;
  s.pgi.update_points_seen(seen, sb, s.pg_hedgehog, kFcpMinContrib, kFcpSetHdi, kFcpTol);
  fcp_refresh_known_points(s);
}

// Takes up the class of most known points while more than one is known; every sample is
// dropped once it comes up, inserted or not.
template <class S>
void fcp_insert_classes(S& s) {
  while (!s.ibf.samples.empty()) {
    int count = 0;
    const std::uint64_t key = find_largest_equiclass(s.ibf, count);
    if (count > 1) s.insert_class(key);
    s.ibf.samples.erase(key);
  }
}

// The outcome of one fit of frame f: solved frames are linked; either way f is taken and the
// directions are recomputed.
template <class S>
void fcp_take(S& s, int f, bool solved) {
  if (solved) {
    s.pgi.add(s.kgs, s.i_pg, f);
    fcp_define(s, f, true, CALCULATED);
  } else {
    fcp_define(s, f, false, FAILED);
  }
  s.results[f].taken = true;
  s.pgi.update_points(s.pg_hedgehog, kFcpMinContrib, kFcpSetHdi, kFcpTol);
}

// One Newton pass: every defined frame takes one step of its rotation about its own position
// against the directions of the last recomputation (they stay fixed during the pass), then
// the directions are recomputed. A singular Hessian keeps that frame's rotation.
template <class S>
void fcp_newton_pass(S& s) {
  ph_sbsequenz& q = fcp_sbs(s);
  const kiv::set_interval<unsigned long> frames = q.defined;
  for (const unsigned long f : frames) {
    ph_sbuendel& sb = q.entries.at(f).second;
    vec3 step{};
    try {
      step = (umath::invert(ddw_dev(sb, s.pg_hedgehog)) * dw_dev(sb, s.pg_hedgehog)) * -1.0;
    } catch (const umath::divnull&) {
      step = vec3{};
    }
    const int i = static_cast<int>(f);
    s.pgi.sub(s.kgs, s.i_pg, i);
    if (step * step > 0) sb.rotieren(step);
    s.pgi.add(s.kgs, s.i_pg, i);
  }
  s.pgi.update_points(s.pg_hedgehog, kFcpMinContrib, kFcpSetHdi, kFcpTol);
}

// Adds the static weights of every ray of every taken frame to w (sized to the records; new
// entries 0), then writes the hedgehog sequence into h.
template <class S>
void fcp_build_hedgehog(S& s, ph_kgsequenz& h) {
  s.w_hedgehog.resize(static_cast<std::size_t>(s.pgi.n_records()), 0.0);
  const ph_sbsequenz& q = fcp_sbs(s);
  for (const auto& [f, r] : s.results) {
    if (!r.taken) continue;
    for (const auto& [i, ray] : q.entries.at(static_cast<std::size_t>(f)).second.rays)
      s.w_hedgehog.at(static_cast<std::size_t>(i)) += ray.w_stat();
  }
  fcp_write_hedgehog(h, s.kgs.i_kgs, s.pg_hedgehog, s.w_hedgehog,
                     s.kgs.weight * static_cast<double>(q.entries.size()));
}

}  // namespace ph

#endif
