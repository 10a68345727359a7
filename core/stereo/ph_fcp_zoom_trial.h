// One trial zoom of the solvers of a zooming camera on a fixed position: the root class, the
// reset of the working state, the hedgehog solve of the rotations with a zoom estimate per
// inserted frame. S provides the members of ph_fcp_hedgehog.h and logger, log, pge (the
// driver's info with the point weights), i_sb_root, zoom and n_ft.
#ifndef MRV_CORE_STEREO_PH_FCP_ZOOM_TRIAL_H
#define MRV_CORE_STEREO_PH_FCP_ZOOM_TRIAL_H

#include <ostream>

#include "core/adjust/ph_anpassung_sb_pg_rot.h"
#include "core/adjust/ph_zoom_estimate.h"
#include "core/objects/ph_error.h"
#include "core/rootframes/ph_rfs.h"
#include "core/stereo/ph_fcp_hedgehog.h"

namespace ph {

// No frame class shares two points with any class: there is no root frame. Empty text.
class no_rootframe_fcp : public ph_error {
 public:
  ~no_rootframe_fcp() override;
};

// The root: the smallest frame of the class connected through two points to the most frames.
template <class S>
void fcp_zoom_root(S& s, const char* title) {
  if (std::ostream* os = s.log.stream()) step_banner(*os, title);
  scan(s.qs, s.kgs, s.i_pg);
  const auto root = fcp_root_class(s.qs, 2);
  if (root == s.qs.end()) throw no_rootframe_fcp();
  s.i_sb_root = *root->second.members.begin();
}

// Back to the start for zoom z: fresh samples, the trial's links taken out, every bundle at
// the origin unturned, every frame at zoom z, fresh direction records, every frame undefined.
template <class S>
void fcp_init_zoom(S& s, double z) {
  extract(s.ibf, s.qs);
  ph_sbsequenz& q = fcp_sbs(s);
  for (std::size_t f = 0; f < q.entries.size(); ++f)
    if (q.entries[f].second.linked_to_pg) s.pgi.sub(s.kgs, s.i_pg, static_cast<int>(f));
  for (ph_sbsequenz& b : s.kgs.sbs) b.reset_trf();
  s.zoom = z;
  s.kgs.set_zoom_all(z);
  s.pgi = pginfo();
  fcp_init_records(s, *s.pge);
  fcp_undefine_all(s);
}

// The rotations at the current zoom: the root, the classes, n_ft Newton passes. Always true.
template <class S>
bool fcp_opt_rot(S& s, const char* title) {
  std::ostream* os = s.log.stream();
  if (os != nullptr) step_banner(*os, title);
  fcp_start(s, s.i_sb_root);
  fcp_insert_classes(s);
  if (os != nullptr) {
    *os << "Finetuning:";
    if (*os) *os << '\n';
  }
  for (int pass = 0; pass < s.n_ft; ++pass) fcp_newton_pass(s);
  return true;
}

// Every untried frame of the class: its zoom estimated against the directions, then its
// rotation fitted; a failure of either is FAILED (an estimated zoom stays).
template <class S>
void fcp_insert_zoom_class(S& s, unsigned long key) {
  const auto c = s.qs.find(key);
  if (c == s.qs.end()) return;
  for (const int f : c->second.members) {
    if (s.results.count(f)) continue;
    anpassung_sb_pg_zoom estimate(&s.kgs, f, &s.pg_hedgehog, s.i_pg);
    bool solved = estimate.opt();
    if (solved) {
      s.kgs.set_zoom(f, estimate.zoom);
      ph_sbuendel& sb = fcp_sbs(s).entries.at(static_cast<std::size_t>(f)).second;
      ph_anpassung_sb_pg_rot fit;
      fit.init(sb, s.pg_hedgehog, false);
      solved = fit.opt();
      if (solved) sb.rotieren_absolut(fit.trf.m);
    }
    fcp_take(s, f, solved);
  }
  fcp_refresh_known_points(s);
}

}  // namespace ph

#endif
