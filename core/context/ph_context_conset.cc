// The camera constraint set of the camera point group: built from the non-secondary cameras,
// loaded with their poses, reloaded after the group has moved, and its constraints fitted to
// the loaded paths.
#include <iostream>

#include "core/context/ph_context.h"
#include "numerics/umath_fnkt.h"
#include "numerics/umath_rot.h"

namespace {

// unit(t q), the transformed rotation of a path entry.
ph::quat times(const ph::quat& t, const ph::quat& q) {
  // With * as the dot and ^ as the cross product this is the quaternion product, with q applied
  // first and t after it. Two quarter turns about x, w = 0.707 and v = (0.707, 0, 0), give w = 0.5
  // - 0.5 = 0 and v = (1, 0, 0), the half turn.
  ph::quat r;
  r.w = t.w * q.w - t.v * q.v;
  r.v = t.w * q.v + q.w * t.v + (t.v ^ q.v);
  return umath::unit(r);
}

}  // namespace

// Goes from the camera to its lens, then to the camera's frames for the camera point group. A
// group index of -1 becomes a huge unsigned value, so at() throws instead of reading past the end.
const ph_sbsequenz& ph_context::camera_frames(int i_kgs) {
  ph_kgsgruppe& g = kgsgruppen.at(kgs_to_kgsgruppe.at(static_cast<std::size_t>(i_kgs)));
  const auto it = g.kgs.find(i_kgs);
  if (it == g.kgs.end()) throw ph_undefined_index(i_kgs);
  return it->second.sbs.at(static_cast<std::size_t>(i_pg_camera));
}

// Both paths must already hold an entry j, since at() throws otherwise; init_conset_camera sizes
// them before it loads.
void ph_context::load_frame(pntc2::conset_camera::camera& r, const ph_sbsequenz& sbs, int j,
                            bool reset_weights) {
  const ph_sbuendel& sb = sbs.entries.at(static_cast<std::size_t>(j)).second;
  pntc2::pos_path_entry& p = r.pos_path.entries.at(static_cast<std::size_t>(j));
  p.pos_orig = sb.pos;
  p.pos_trf = r.pos_path.trf_path * sb.pos;
  r.pos_path.up_to_date = false;
  pntc2::rot_path_entry& q = r.rot_path.entries.at(static_cast<std::size_t>(j));
  // The matrix becomes a rotation vector and that becomes a quaternion, the form in which times()
  // composes it with the path's rotation.
  q.rotq_orig = umath::h_exp_so3(umath::fnkt_matrix_typ_3_3<>::inv_exp_so3(sb.orn));
  q.rotq_trf = times(r.rot_path.trf, q.rotq_orig);
  r.rot_up_to_date = false;
  // Without the reset, weights and enabled flags found by an earlier fit outlive the new poses.
  if (reset_weights) {
    p.weight = q.weight = 1.0;
    p.enabled = q.enabled = true;
    ++r.pos_path.change_count;
  }
}

// The set borrows the constraints through get(), so they must outlive it in kgs_entries. A camera
// without a loaded sequence counts as a sequence.
void ph_context::build_conset_camera(pntc2::conset_camera& set) {
  set.cameras.clear();
  for (const int i : kgs_non_secondary) {
    ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(i));
    pntc2::conset_camera::camera r;
    r.pos = e.ci.pos_constraint.get();
    r.rot = e.ci.rot_constraint.get();
    r.is_sequence = e.kgs == nullptr || e.kgs->frame_type == ph_kgsequenz::sequence;
    set.cameras[i] = std::move(r);
  }
}

void ph_context::init_conset_camera(pntc2::conset_camera& set) {
  // The result is dropped: at() is here to throw when there is no camera point group.
  pg_entries.at(static_cast<std::size_t>(i_pg_camera));
  build_conset_camera(set);
  for (auto& [i, r] : set.cameras) {
    const ph_sbsequenz& sbs = camera_frames(i);
    // Undefined frames get an entry too, so that the index in the path equals the frame number;
    // they stay at the default values.
    r.pos_path.entries.assign(sbs.size(), pntc2::pos_path_entry{});
    r.rot_path.entries.assign(sbs.size(), pntc2::rot_path_entry{});
    r.pos_path.up_to_date = r.rot_up_to_date = false;
    for (auto it = sbs.begin_defd(); it != sbs.end_defd(); ++it)
      load_frame(r, sbs, static_cast<int>(it.index()), true);
    r.update_statistics();
    r.enabled = true;
  }
}

void ph_context::reload_frames(pntc2::conset_camera& set, bool reset_weights) {
  // Comes before the loading because load_frame multiplies every pose by the path's current
  // transform.
  set.reset_transform();
  for (const int i : kgs_non_secondary) {
    pntc2::conset_camera::camera& r = set.cameras.at(i);
    const ph_sbsequenz& sbs = camera_frames(i);
    for (auto it = sbs.begin_defd(); it != sbs.end_defd(); ++it)
      load_frame(r, sbs, static_cast<int>(it.index()), reset_weights);
    r.update_statistics();
  }
}

// Keeps the fitted weights, whereas reload_conset_camera puts them back to 1 and enables the
// loaded frames again.
void ph_context::update_conset_camera(pntc2::conset_camera& set) { reload_frames(set, false); }
void ph_context::reload_conset_camera(pntc2::conset_camera& set) { reload_frames(set, true); }

void ph_context::calc_weights_for_conset(pntc2::conset_camera& set) {
  for (const int i : kgs_non_secondary) {
    pntc2::conset_camera::camera& r = set.cameras.at(i);
    if (set.debug) {
      std::cout << "ph_context::calc_weights_for_conset, vor opt:" << std::endl;
      r.pos->out_tab(std::cout);
    }
    // A failed fit leaves the loaded weights: 1 for every frame.
    try {
      // Position and rotation are fitted in separate try blocks, so a failed position fit does not
      // cost the camera its rotation fit.
      r.pos->opt(r.pos_path);
    } catch (...) {
      ph::rethrow_if_passed_through();
      if (set.debug)
        std::cout << "ph_context::calc_weights_for_conset, warning: opt for position constraint"
                     "  failed, will use weight 1 for all frames."
                  << std::endl;
    }
    if (set.debug) {
      std::cout << "ph_context::calc_weights_for_conset, nach opt:" << std::endl;
      r.pos->out_tab(std::cout);
    }
    try {
      r.rot->opt_rot(r.rot_path);
      // Refines on the same path after opt_rot, and is skipped when opt_rot throws.
      r.rot->opt_rot_simplex(r.rot_path);
    } catch (...) {
      ph::rethrow_if_passed_through();
      if (set.debug)
        std::cout << "ph_context::calc_weights_for_conset, warning: opt for rotational "
                     "constraint failed, will use weight 1 for all frames."
                  << std::endl;
    }
  }
}

bool ph_context::any_rotation_fixing_camera() const {
  for (const int i : kgs_non_secondary)
    if (kgs_entries.at(static_cast<std::size_t>(i)).ci.rot_constraint->is_rotate_fixing())
      return true;
  return false;
}
