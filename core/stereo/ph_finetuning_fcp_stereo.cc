/*
 * Refines stereo frames pair by pair against the group's points, which stay fixed while the frames
 * of one pair move and are recomputed once afterwards. For each frame the pass unlinks the
 * bundles, lets iter_frame set weights, zoom, rig turn and relative pose, and links them again. A
 * guard keeps the list of unlinked frames, so an exception from a step still gets them linked
 * where possible. After each pair the total deviation is compared with the one before and moves
 * the progress counter.
 */
#include "core/stereo/ph_finetuning_fcp_stereo.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "core/adjust/ph_stereo_geometry.h"
#include "core/adjust/ph_weighting.h"
#include "core/adjust/ph_zoom_estimate.h"
#include "core/constraints/rot/pntc2_rot.h"
#include "core/objects/ph_kernels.h"
#include "core/objects/ph_sbs_stat.h"
#include "core/rootframes/ph_rfs.h"
#include "core/stereo/ph_stereo_scale_search.h"
#include "core/sync/ph_rig.h"
#include "numerics/umath_fnkt.h"
#include "numerics/umath_rot.h"

namespace ph {

namespace {

vec3 column(const mat3& r, int c) { return {r(0, c), r(1, c), r(2, c)}; }

bool defined(const ph_kgsequenz& k, int i_pg, int f) {
  return k.sbs.at(static_cast<std::size_t>(i_pg)).entries.at(static_cast<std::size_t>(f)).first;
}

// Links again, on every way out of a pass, the frames it unlinked and has not linked yet.
class relink_guard {
 public:
  explicit relink_guard(pginfo& pgi) : pgi_(pgi) {}
  ~relink_guard() {
    for (const sb_ref& r : open_) {
      try {
        if (!r.sb().linked_to_pg) pgi_.add(r);
      } catch (...) {
        // Nothing may leave a destructor; the frame stays unlinked.
      }
    }
  }
  relink_guard(const relink_guard&) = delete;
  relink_guard& operator=(const relink_guard&) = delete;

  void unlink(const sb_ref& r) {
    // A frame that was not linked on entry is not recorded, so the destructor will not link it on
    // its own account.
    if (!r.sb().linked_to_pg) return;
    pgi_.sub(*r.kgs, r.i_pg, r.i_frame);
    open_.push_back(r);
  }
  void link(const sb_ref& r) {
    // Linking comes before the entry is dropped: if add throws, the frame is still listed and the
    // destructor tries once more.
    pgi_.add(r);
    open_.erase(std::remove_if(open_.begin(), open_.end(),
                               [&](const sb_ref& o) {
                                 return o.kgs == r.kgs && o.i_pg == r.i_pg &&
                                        o.i_frame == r.i_frame;
                               }),
                open_.end());
  }

 private:
  pginfo& pgi_;
  std::vector<sb_ref> open_;
};

double zoom_estimate(const sb_ref& r, const ph_pgruppe& pg) {
  anpassung_sb_pg_zoom z(r, &pg);
  z.opt();
  return z.zoom;
}

}  // namespace

const char* stereo_rotation_policy_name(int p) {
  switch (p) {
    case srp_none:
      return "srp_none";
    case srp_y:
      return "srp_y";
    case srp_xyz:
      return "srp_xyz";
    default:
      return "unknown";
  }
}

const char* stereo_zoom_policy_name(int p) {
  switch (p) {
    case szp_ignore:
      return "szp_ignore";
    case szp_common:
      return "szp_common";
    case szp_separate:
      return "szp_separate";
    default:
      return "unknown";
  }
}

}  // namespace ph

using namespace ph;

finetuning_fcp_stereo::finetuning_fcp_stereo(logger_base& lg, const logstream& l, int i,
                                             ph_pgruppe& group, pginfo& info,
                                             std::vector<stereo_pair_entry> p)
    : logger(lg), log(l), pairs(std::move(p)), i_pg(i), pg(group), pgi(info) {
  // Runs in the body because dev() reads pairs and pg, which must be initialised first.
  dev_orig = dev_cur = dev_prev = dev();
}

double finetuning_fcp_stereo::dev() const {
  double sum = 0;
  for (const stereo_pair_entry& e : pairs) {
    const auto g = static_cast<std::size_t>(e.i_pg);
    sum += dev_sbs_pg(e.kgs_primary->sbs.at(g), pg) + dev_sbs_pg(e.kgs_secondary->sbs.at(g), pg);
  }
  return sum;
}

// The deviation is taken over all pairs but after each single pair, so with three pairs one call
// can move num_no_progress by up to three.
void finetuning_fcp_stereo::iter() {
  if (pairs.empty()) return;
  std::ostream* os = log.stream();
  if (os != nullptr) step_banner(*os, "finetuning_fcp_stereo::iter()");
  for (const stereo_pair_entry& e : pairs) {
    stereo_search::line(os, "stereo_rotation_policy: ", stereo_rotation_policy_name(e.rot_policy));
    stereo_search::line(os, "stereo_zoom_policy: ", stereo_zoom_policy_name(e.zoom_policy));
    {
      // The guard's block closes before update_points, so the group is recomputed with the frames
      // linked again and at their new poses.
      relink_guard guard(pgi);
      const int n = e.kgs_primary->n_kg();
      for (int f = 0; f < n; ++f) {
        // The primary leads: where it is undefined the frame is skipped, even if the secondary is
        // defined there.
        if (!defined(*e.kgs_primary, e.i_pg, f)) continue;
        // A secondary that sees none of the group's points in the frame still follows its
        // primary, as the rig holds it: it moves with the pass but stays undefined and out
        // of the group. A secondary left undefined where it sees points is not moved.
        const bool both = defined(*e.kgs_secondary, e.i_pg, f);
        // This skips the whole frame, so the primary is not moved either.
        if (!both && observes(*e.kgs_secondary, e.i_pg, f)) continue;
        const sb_ref a{e.kgs_primary, e.i_pg, f}, b{e.kgs_secondary, e.i_pg, f};
        guard.unlink(a);
        if (both) guard.unlink(b);
        iter_frame(e, f, both);
        guard.link(a);
        logger.insert_sb(a);
        if (!both) continue;
        guard.link(b);
        logger.insert_sb(b);
      }
    }
    // Asks for two contributing rays per point and a tolerance of 1e-7, stricter on rays than the
    // hedgehog recomputation, which accepts one.
    pgi.update_points(pg, 2, false, 1e-7);
    dev_prev = dev_cur;
    dev_cur = dev();
    // A previous deviation of 0 would divide by zero below, so the counter and the percentage then
    // keep their values.
    if (dev_prev != 0) {
      const double r0 = std::sqrt(std::max(dev_prev, 0.0));
      const double r1 = std::sqrt(std::max(dev_cur, 0.0));
      // Progress is the relative drop of the root. From 4 to 3.9 the root falls from 2 to about
      // 1.975, a gain of 0.0126, which passes the threshold 0.001; from 4 to 3.998 it is 0.00025
      // and counts as none, as do a rise and a NaN. Success takes one off the counter instead of
      // clearing it, so earlier stalls still weigh.
      if (r1 <= r0 && (r0 - r1) / r0 >= threshold) {
        num_no_progress = std::max(num_no_progress - 1, 0);
      } else {
        ++num_no_progress;
      }
      // Measured from the start, not from the last pass: a deviation that went from 4 to 1 halves
      // the root and gives 50.
      dev_change_pct = dev_orig != 0 ? (1 - r1 / std::sqrt(dev_orig)) * 100 : 0;
    }
    logger.insert_pg(i_pg, pg, pgi);
  }
}

// Expects the bundles it turns to be unlinked; the caller links them afterwards. The order
// matters: the zoom is settled first, then the rig turns as one body, and only then is the
// relative pose of the eyes adjusted on the turned frames.
void finetuning_fcp_stereo::iter_frame(const stereo_pair_entry& e, int f, bool both) {
  ph_sbuendel& a = bundle(*e.kgs_primary, e.i_pg, f);
  ph_sbuendel& b = bundle(*e.kgs_secondary, e.i_pg, f);
  const sb_ref ra{e.kgs_primary, e.i_pg, f}, rb{e.kgs_secondary, e.i_pg, f};
  wichten(a, pg);
  weighting(ra, pg, log);
  if (both) {
    wichten(b, pg);
    weighting(rb, pg, log);
  }

  // A secondary without rays has no zoom of its own to estimate: a common zoom is the
  // primary's.
  if (e.zoom) {
    // With szp_ignore none of these branches applies and both zooms stay, even when e.zoom is set.
    if (e.zoom_policy == szp_common && !both) {
      e.kgs_primary->set_zoom(f, zoom_estimate(ra, pg));
      e.kgs_secondary->set_zoom(f, e.kgs_primary->kg.at(f).zoom);
    } else if (e.zoom_policy == szp_common) {
      e.kgs_primary->set_zoom(f, zoom_estimate(ra, pg));
      e.kgs_secondary->set_zoom(f, zoom_estimate(rb, pg));
      // Each eye is estimated on its own and both then get the mean: 1.2 and 1.4 become 1.3.
      const double mean = (e.kgs_primary->kg.at(f).zoom + e.kgs_secondary->kg.at(f).zoom) / 2;
      e.kgs_primary->set_zoom(f, mean);
      e.kgs_secondary->set_zoom(f, mean);
    } else if (e.zoom_policy == szp_separate) {
      e.kgs_primary->set_zoom(f, zoom_estimate(ra, pg));
      if (both) e.kgs_secondary->set_zoom(f, zoom_estimate(rb, pg));
    }
  }

  // The rig's pivot: the primary's position plus its pivot offset in camera axes.
  const vec3 c = a.pos + a.orn * e.kgs_primary->offset;
  // Stays null without constraint info or with the kind rcon_none; the unconstrained step then
  // runs, as it does for a constraint not yet established.
  const pntc2::rot_constraint_base* rc =
      e.ci != nullptr && e.ci->rot_kind != rcon_none ? e.ci->rot_constraint.get() : nullptr;
  if (rc != nullptr && rc->is_established()) {
    const quat q =
        umath::unit(umath::h_exp_so3(umath::fnkt_matrix_typ_3_3<>::inv_exp_so3(a.orn)));
    // Both eyes' derivatives are taken about the same pivot c and summed, so a single step serves
    // the rig as a whole.
    const vec4 g = dq_dev(b, pg, c) + dq_dev(a, pg, c);
    const mat4 h = ddq_dev(a, pg, c) + ddq_dev(b, pg, c);
    vec4 dq{};
    rc->iter_newton(q, h, g, dq, f);
    // Adding the step to the four components leaves the unit quaternions, so proj must bring the
    // sum back onto the constraint before it is used. The turn r leads from the old q to that
    // result, and applying it to both bundles about c keeps their relative pose.
    const quat stepped{q.w + dq[0], {q.v[0] + dq[1], q.v[1] + dq[2], q.v[2] + dq[3]}};
    const quat r = rc->proj(stepped, f) ^ umath::invert(q);
    a.rotieren(r, c);
    b.rotieren(r, c);
  } else {
    const stereo_entry pair{e.kgs_primary, e.kgs_secondary, e.ci, false,
                            static_cast<stereo_rotation_policy_enum>(e.rot_policy),
                            static_cast<stereo_zoom_policy_enum>(e.zoom_policy)};
    newton_rot_in(rig(pair), e.i_pg, f, pg, c);
  }

  // Without rays the secondary keeps its turn against the primary: the eyes' relative turn
  // is only measured where both see the group.
  if (e.rot_policy == srp_y) {
    if (both) {
      const vec3 y = column(a.orn, 1);
      const vec3 d = dw_dev(a, pg) - dw_dev(b, pg);
      // One Newton step for an angle that turns the primary by t and the secondary by -t about the
      // primary's y axis. The opposite signs make the slope a difference, while the curvatures
      // add. A slope of 0.02 and a curvature of 4 give t = -0.005, a relative turn of 0.01.
      const double t = -(y * d) / (y * ((ddw_dev(a, pg) + ddw_dev(b, pg)) * y));
      a.rotieren(umath::so3_map_aaa<double>(t, y));
      b.rotieren(umath::so3_map_aaa<double>(-t, y));
    }
    const vec3 q = stereo_secondary_position(ra, rb);
    const vec3 half = (q - b.pos) / 2.0;
    a.translatieren(-half);
    b.translatieren_absolut(q);
  } else if (e.rot_policy == srp_xyz) {
    // Here the secondary alone takes a full three-axis step. A singular Hessian makes invert
    // throw, which ends the pass through the guard.
    if (both) b.rotieren(vec3(-(umath::invert(ddw_dev(b, pg)) * dw_dev(b, pg))));
    const vec3 q = stereo_secondary_position(ra, rb);
    // Each eye takes half of the correction, so their midpoint stays. On one axis, with a at 0, b
    // at 4 and q at 6, half is 1: a goes to -1 and b to 5, which are 6 apart as required.
    const vec3 half = (q - b.pos) / 2.0;
    a.translatieren(-half);
    b.translatieren(half);
  }
  // The zoom and the poses have changed since the first weighting, so the weights are set again
  // before the caller links the frames.
  wichten(a, pg);
  if (both) wichten(b, pg);
}
