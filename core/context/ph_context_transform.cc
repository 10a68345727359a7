// Motions of a whole point group with everything expressed in its coordinates: the group's
// similarity, its information, every camera's bundle sequence of the group and, for the camera
// point group, the cameras' position and rotation constraints. The linked forms take the
// frames' ray contributions out before the motion and add them again from the moved bundles.
#include <stdexcept>

#include "core/context/ph_context.h"
#include "numerics/umath_fnkt.h"
#include "numerics/umath_rot.h"

namespace {

ph::igl3 translation(const ph::vec3& v) { return {ph::mat3::identity(), v}; }

// The unit quaternion of the rotation part of a; inv_exp_so3 normalises the columns, so a
// scale factor in a does not disturb it.
ph::quat rotation_of(const ph::mat3& a) {
  return umath::h_exp_so3(umath::fnkt_matrix_typ_3_3<>::inv_exp_so3(a));
}

}  // namespace

// The motions fetch their group here before they change anything, so a bad index, such as the -1
// of a missing camera point group, throws with the state untouched.
ph::pg_entry& ph_context::checked_pg(int i_pg) {
  if (i_pg < 0 || static_cast<std::size_t>(i_pg) >= pg_entries.size())
    throw std::out_of_range("ph_context: point-group index out of range");
  return pg_entries[static_cast<std::size_t>(i_pg)];
}

// Hands step the camera's bundles for group i_pg, its constraints, and whether i_pg is the camera
// point group. The constraints are handed over for other groups too, so step must check the flag:
// they are expressed in the camera point group's coordinates and must not follow another group's
// motion.
template <class F>
void ph_context::camera_loop(int i_pg, F&& step) {
  for (ph_kgsgruppe& g : kgsgruppen) {
    for (auto& [i_kgs, kgs] : g.kgs) {
      ph_sbsequenz& sbs = kgs.sbs.at(static_cast<std::size_t>(i_pg));
      ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(kgs.i_kgs));
      step(sbs, e.ci, i_pg == i_pg_camera);
    }
  }
}

// Covers the defined frames whatever their status, unlike wichten_frames. Call it after both the
// group and the bundles have moved, so that the weights are taken from matching coordinates.
void ph_context::reweigh(ph_sbsequenz& sbs, const ph_pgruppe& pg) {
  for (auto it = sbs.begin_defd(); it != sbs.end_defd(); ++it) ph::wichten((*it).second.second, pg);
}

// Points and cameras shift together and their distances stay as they were, so the frames are not
// reweighted here, in contrast to scale_pg.
void ph_context::translate_pg(int i, const ph::vec3& t) {
  ph::pg_entry& e = checked_pg(i);
  e.pg.translatieren(t);
  e.pgi.translate(t);
  camera_loop(i, [&](ph_sbsequenz& sbs, ph::constraint_info& ci, bool cpg) {
    sbs.translatieren(t);
    if (cpg && ci.pos_constraint->established) ci.pos_constraint->translate(t);
  });
}

// Maps x to c + s * (x - c). Directions do not change, so the rotation constraints are left alone.
void ph_context::scale_pg(int i, const ph::vec3& c, double s) {
  ph::pg_entry& e = checked_pg(i);
  e.pg.skalieren(s, c);
  e.pgi.scale(c, s);
  camera_loop(i, [&](ph_sbsequenz& sbs, ph::constraint_info& ci, bool cpg) {
    sbs.skalieren(c, s);
    reweigh(sbs, e.pg);
    if (cpg && ci.pos_constraint->established) {
      // The constraint scales about its own reference point: move that point first.
      const ph::vec3 p = ci.pos_constraint->x0;
      // With c at the origin, s = 2 and p = (1,0,0), the shift is (1,0,0) and the reference point
      // lands on (2,0,0). A constraint point at (3,0,0) goes to (4,0,0) and then, scaled about the
      // new reference, to (6,0,0), which is twice its old place. p is a copy because translate
      // moves x0.
      ci.pos_constraint->translate(c + s * (p - c) - p);
      ci.pos_constraint->scale(s);
    }
  });
}

void ph_context::rotate_pg(int i, const ph::mat3& r, const ph::vec3& c) {
  ph::pg_entry& e = checked_pg(i);
  e.pg.rotieren(r, c);
  e.pgi.rotate(r, c);
  // Read from the right: move c to the origin, rotate, move back. For a quarter turn about z with
  // c = (1,0,0), the origin goes to (-1,0,0), then (0,-1,0), then (1,-1,0).
  const ph::igl3 about_c = translation(c) * ph::igl3{r, ph::vec3{}} * translation(-c);
  // Only the camera point group's constraints need the quaternion.
  const ph::quat q = i == i_pg_camera ? rotation_of(r) : ph::quat{1, {0, 0, 0}};
  camera_loop(i, [&](ph_sbsequenz& sbs, ph::constraint_info& ci, bool cpg) {
    sbs.rotieren(r, c);
    if (!cpg) return;
    if (ci.pos_constraint->established) ci.pos_constraint->transform(about_c);
    // An orientation does not depend on the centre of the turn, so the quaternion is enough here
    // while the position needs about_c.
    if (ci.rot_constraint->is_established()) ci.rot_constraint->rotate(q);
  });
}

void ph_context::transform_pg(int i, const ph::igl3& x) {
  ph::pg_entry& e = checked_pg(i);
  e.pg.transformieren(x);
  e.pgi.transform(x);
  const ph::quat q = i == i_pg_camera ? rotation_of(x.m) : ph::quat{1, {0, 0, 0}};
  camera_loop(i, [&](ph_sbsequenz& sbs, ph::constraint_info& ci, bool cpg) {
    sbs.transformieren(x);
    // x may carry a scale factor, which changes distances, so the frames are reweighted as in
    // scale_pg.
    reweigh(sbs, e.pg);
    if (!cpg) return;
    if (ci.pos_constraint->established) ci.pos_constraint->transform(x);
    if (ci.rot_constraint->is_established()) ci.rot_constraint->rotate(q);
  });
}

// ---- Linked forms ---------------------------------------------------------------------------

template <class F>
void ph_context::linked(int i, bool mpg, F&& motions) {
  // Every linked form runs through here. Contributions have to be taken out while the bundles are
  // still those they were added from, hence unlink, motion, relink. mpg brings in the mocap
  // groups, but only if i is the camera point group; for another group it has no effect.
  ph::pg_entry& e = checked_pg(i);
  ph::link_info li;
  for (const int k : kgs_all) li.kgs.push_back(kgs_entries.at(static_cast<std::size_t>(k)).kgs);
  li.pgi[e.pgi.i_pg] = &e.pgi;
  std::vector<int> groups{i};
  if (mpg && i == i_pg_camera) {
    for (const int m : pg_mocap) {
      // A camera point group that is also listed in pg_mocap would otherwise be moved twice.
      if (m == i) continue;
      li.pgi[checked_pg(m).pgi.i_pg] = &checked_pg(m).pgi;
      groups.push_back(m);
    }
  }
  li.unlink();
  try {
    motions(groups);
  } catch (...) {
    // Frames left unlinked would lose their contributions for good: put them back.
    li.relink();
    // Only the links are restored. Steps of the motion that were already done stay done, and the
    // caller gets the exception.
    throw;
  }
  li.relink();
}

void ph_context::translate_pg_linked(int i, const ph::vec3& t) {
  // Without mpg the list holds just i, so these forms ignore it.
  linked(i, false, [&](const std::vector<int>&) { translate_pg(i, t); });
}
void ph_context::scale_pg_linked(int i, const ph::vec3& c, double s) {
  linked(i, false, [&](const std::vector<int>&) { scale_pg(i, c, s); });
}
void ph_context::rotate_pg_linked(int i, const ph::mat3& r, const ph::vec3& c) {
  linked(i, false, [&](const std::vector<int>&) { rotate_pg(i, r, c); });
}
void ph_context::transform_pg_linked(int i, const ph::igl3& x) {
  linked(i, false, [&](const std::vector<int>&) { transform_pg(i, x); });
}
void ph_context::scale_rotate_pg_linked(int i, const ph::mat3& r, const ph::vec3& c, double s) {
  // Both steps run inside one unlink and relink. They share the fixed point c, so together they
  // map x to c + s * r * (x - c).
  linked(i, false, [&](const std::vector<int>&) {
    scale_pg(i, c, s);
    rotate_pg(i, r, c);
  });
}
void ph_context::scale_translate_pg_linked(int i, const ph::vec3& t, const ph::vec3& c,
                                           double s) {
  // The shift comes last so that t is not scaled. With s = 2 about the origin and t = (1,0,0), the
  // point (3,0,0) goes to (6,0,0) and then (7,0,0); the other order would give (8,0,0).
  linked(i, false, [&](const std::vector<int>&) {
    scale_pg(i, c, s);
    translate_pg(i, t);
  });
}
void ph_context::rotate_translate_pg_linked(int i, const ph::mat3& r, const ph::vec3& t,
                                            const ph::vec3& c) {
  linked(i, false, [&](const std::vector<int>&) {
    rotate_pg(i, r, c);
    translate_pg(i, t);
  });
}
void ph_context::scale_rotate_translate_pg_linked(int i, const ph::mat3& r, const ph::vec3& t,
                                                  const ph::vec3& c, double s) {
  linked(i, false, [&](const std::vector<int>&) {
    scale_pg(i, c, s);
    rotate_pg(i, r, c);
    translate_pg(i, t);
  });
}

void ph_context::translate_pg_linked_mpg(int i, const ph::vec3& t) {
  linked(i, true, [&](const std::vector<int>& g) {
    // Moving the groups by the same amount keeps their places relative to each other. The camera
    // constraints still move just once, with the camera point group.
    for (const int j : g) translate_pg(j, t);
  });
}
void ph_context::scale_pg_linked_mpg(int i, const ph::vec3& c, double s) {
  linked(i, true, [&](const std::vector<int>& g) {
    for (const int j : g) scale_pg(j, c, s);
  });
}
void ph_context::rotate_pg_linked_mpg(int i, const ph::mat3& r, const ph::vec3& c) {
  linked(i, true, [&](const std::vector<int>& g) {
    for (const int j : g) rotate_pg(j, r, c);
  });
}
void ph_context::rotate_translate_pg_linked_mpg(int i, const ph::mat3& r, const ph::vec3& t,
                                                const ph::vec3& c) {
  linked(i, true, [&](const std::vector<int>& g) {
    for (const int j : g) rotate_pg(j, r, c);
    for (const int j : g) translate_pg(j, t);
  });
}
void ph_context::transform_pg_linked_mpg(int i, const ph::igl3& x) {
  linked(i, true, [&](const std::vector<int>& g) {
    for (const int j : g) transform_pg(j, x);
  });
}

void ph_context::apply_srt_pg_linked(int i, bool scale, bool rotate, bool translate,
                                     const ph::mat3& r, const ph::vec3& t, const ph::vec3& c,
                                     double s) {
  // With a translation the motion is taken about the origin.
  const ph::vec3 o{};
  // c is used only when there is no translation; otherwise t must hold the whole shift. Scaling by
  // 2 about (1,0,0), for example, has to be passed as t = (-1,0,0). With all three flags false
  // nothing happens.
  if (scale && rotate && translate) {
    scale_rotate_translate_pg_linked(i, r, t, o, s);
  } else if (scale && rotate) {
    scale_rotate_pg_linked(i, r, c, s);
  } else if (scale && translate) {
    scale_translate_pg_linked(i, t, o, s);
  } else if (scale) {
    scale_pg_linked(i, c, s);
  } else if (rotate && translate) {
    rotate_translate_pg_linked(i, r, t, o);
  } else if (rotate) {
    rotate_pg_linked(i, r, c);
  } else if (translate) {
    translate_pg_linked(i, t);
  }
}

// ---- Queries ------------------------------------------------------------------------------

template <class F>
void ph_context::for_camera_frames(bool sequences_only, F&& f) const {
  // Passes on the orientation of each defined frame in the camera point group. i_pg_camera must
  // not be negative, which the callers check before they come here.
  for (const int k : kgs_all) {
    const ph_kgsequenz& kgs = *kgs_entries.at(static_cast<std::size_t>(k)).kgs;
    if (sequences_only && kgs.frame_type != ph_kgsequenz::sequence) continue;
    const ph_sbsequenz& sbs = kgs.sbs.at(static_cast<std::size_t>(i_pg_camera));
    for (int fr = 0; fr < kgs.n_kg(); ++fr) {
      const auto& en = sbs.entries.at(static_cast<std::size_t>(fr));
      if (en.first) f(en.second.orn);
    }
  }
}

namespace {
ph::vec3 column(const ph::mat3& r, int c) { return {r(0, c), r(1, c), r(2, c)}; }
}  // namespace

bool ph_context::get_mean_view_vector(ph::vec3& v) const {
  if (i_pg_camera < 0) {
    v = {0, 0, -1};
    return true;
  }
  ph::vec3 sum{};
  for_camera_frames(false, [&](const ph::mat3& r) { sum += column(r, 2); });
  // The sum is zero without defined frames or when the directions cancel, and it then has no unit
  // vector. v still gets the default, and false tells the caller it was not measured. Without a
  // camera point group the same default counts as success.
  if (sum * sum == 0) {
    v = {0, 0, -1};
    return false;
  }
  // The view runs against the third axis: an identity orientation gives (0,0,-1), the same as the
  // default.
  v = -umath::unit(sum);
  return true;
}

bool ph_context::get_mean_up_vector(ph::vec3& v) const {
  if (i_pg_camera < 0) {
    v = {0, 1, 0};
    return true;
  }
  ph::vec3 sum{};
  for_camera_frames(false, [&](const ph::mat3& r) { sum += column(r, 1); });
  if (sum * sum == 0) {
    v = {0, 1, 0};
    return false;
  }
  v = umath::unit(sum);
  return true;
}

// Takes as up the direction most nearly perpendicular to the cameras' x axes, which is the
// eigenvector of the smallest eigenvalue of their summed squares. Tilting a camera up or down does
// not turn its x axis, so it does not disturb the result. Unlike the two mean vectors, a false
// result leaves v unchanged.
bool ph_context::get_up_vector_eig(ph::vec3& v) const {
  if (i_pg_camera < 0) {
    v = {0, 1, 0};
    return true;
  }
  ph::mat3 m{};
  ph::vec3 y{};
  bool any_sequence = false;
  for (const int k : kgs_all)
    any_sequence |=
        kgs_entries.at(static_cast<std::size_t>(k)).kgs->frame_type == ph_kgsequenz::sequence;
  // Without sequence cameras the reference frames give the directions.
  for_camera_frames(any_sequence, [&](const ph::mat3& r) {
    const ph::vec3 x = column(r, 0);
    // x and -x add the same square, so opposite cameras reinforce each other instead of
    // cancelling.
    m += umath::tensq(x);
    y += column(r, 1);
  });
  // The eigenvalues come in ascending order. The limit 0.01 on l2 / l3 means about 11.4 degrees
  // between two axes: 10 degrees give 0.0077 and fail, 12 degrees give 0.011 and pass. Testing l2
  // > 0 first also keeps an all-zero m from reaching the division.
  double l1 = 0, l2 = 0, l3 = 0;
  ph::vec3 e1, e2, e3;
  if (!umath::fnkt_matrix_typ_3_3<>::eig_psd(m, l1, l2, l3, e1, e2, e3)) return false;
  // The x axes must span a plane: with two axes at angle a, l2 / l3 = tan^2(a / 2).
  if (!(l2 > 0 && l2 / l3 > 0.01)) return false;
  // An eigenvector has no sign of its own, so the summed y axes decide which way is up.
  v = e1 * y > 0 ? e1 : -e1;
  return true;
}
