// Constraint-subspace iterations: whole-path steps of a constrained camera inside the freedom
// its constraints leave. First up to three position steps, each a rigid change of every
// rotation centre together (translation, rotation and scaling about the position constraint's
// reference point x0) whose length the constraint decides; then one common rotation of every
// frame about its own rotation centre inside the rotation constraint's free rotations. The
// constraint is always moved before any camera, so that it stays established for the moved
// path. Every bundle taken out of its group is put back on every exit.
#include <algorithm>
#include <cmath>

#include "core/constraints/ph_shear.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_kernels.h"
#include "core/sync/ph_object_base_sync.h"
#include "core/sync/ph_sync_detail.h"
#include "core/sync/ph_sync_no_info.h"

namespace ph {

using sync_detail::apply;
using sync_detail::centre;

namespace {

using pntc2::symm::pa_dependency_enum;

bool pos_part_active(const constraint_info* ci) {
  return ci != nullptr && ci->pos_constraint && ci->pos_constraint->established &&
         ci->pos_kind != pcon_none;
}

bool rot_part_active(const constraint_info* ci) {
  return ci != nullptr && ci->rot_constraint && ci->rot_constraint->is_established() &&
         rcon_follows_path(ci->rot_kind);
}

// The fixed-camera-position kinds leave the path only its common translation.
bool translation_only(const constraint_info& ci) { return pcon_fixes_position(ci.pos_kind); }

bool is_zero(const vec3& v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

// Whether the free rotations leave anything to turn.
bool has_free_rotation(const pntc2::symm::pa_space& f) {
  for (const auto& c : f.components) {
    if (c.dependency != pa_dependency_enum::empty) return true;
  }
  return false;
}

// The rotation step from the summed g and H: the full Newton step when the rotations are free
// in every direction, else the one-dimensional step along the first free axis. False when the
// step is nothing (a zero curvature along the axis leaves it undefined).
bool rotation_step(const pntc2::symm::pa_space& f, const vec3& g, const mat3& h, vec3& s) {
  bool total = false;
  for (const auto& c : f.components) total = total || c.dependency == pa_dependency_enum::total;
  if (total) {
    s = -(umath::invert(h) * g);
  } else {
    const vec3 a = umath::unit(f.components.front().direction);
    const double curvature = a * (h * a);
    if (curvature == 0) return false;
    s = a * (-(a * g) / curvature);
  }
  return !is_zero(s);
}

quat quaternion_of(const vec3& s) {
  const double theta = umath::norm2(s);
  if (theta == 0) return quat{1, vec3{}};
  return quat{std::cos(theta / 2), s * (std::sin(theta / 2) / theta)};
}

// The constraint takes the position step first; the frames' translations are then formed
// from the moved reference point, which its own rotation and scaling leave in place.
struct position_move {
  position_move(pntc2::pos_constraint_base& pcon, int mode, const vec3& v, double l)
      : mode(mode), v(v), l(l) {
    if (mode == 1) m = umath::so3_map_so3alg(v);
    switch (mode) {
      case 0:
        pcon.translate(v);
        break;
      case 1:
        pcon.rotate(m);
        break;
      default:
        pcon.scale(1 + l);
        break;
    }
    x0 = pcon.x0;
  }
  // The translation of a frame whose rotation centre is c.
  vec3 at(const vec3& c) const {
    switch (mode) {
      case 0:
        return v;
      case 1:
        return m * (c - x0) + x0 - c;
      default:
        return (c - x0) * (1 + l) + x0 - c;
    }
  }

  int mode;
  vec3 v;
  double l;
  mat3 m = mat3::identity();
  vec3 x0;
};

// The zoom follows the distance to the pivot; a centre on its pivot keeps the frame's zoom.
double zoom_factor(const vec3& c, const vec3& t, const vec3& p) {
  const double before = umath::norm2(c - p);
  if (before == 0) return 1;
  return umath::norm2(c + t - p) / before;
}

void scale_zoom(ph_kgsequenz& k, int frame, double factor) {
  if (factor != 1) k.scale_zoom(frame, factor);
}

// The context and the inserter give every entry its camera's constraint information: a
// constrained step reached without it is a fault of the caller, named by the step.
pntc2::pos_constraint_base& pcon_of(
    const constraint_info* ci, std::source_location step = std::source_location::current()) {
  if (ci == nullptr || !ci->pos_constraint) no_constraint_info(step);
  return *ci->pos_constraint;
}

// The three path steps under the position constraint, each from sums taken on the poses the
// previous one left: sum_x(g, h) and sum_w(g, h) give the translation's and the rotation's
// shear sums, sum_l(dl, ddl) the scaling's. Without all_three only the translation is taken.
// move(mode, v, l) applies one step.
template <class SumX, class SumW, class SumL, class Move>
void position_steps(pntc2::pos_constraint_base& pcon, bool all_three, SumX sum_x, SumW sum_w,
                    SumL sum_l, Move move) {
  vec3 g{}, step{};
  mat3 h{};
  sum_x(g, h);
  if (pcon.iter_newton_x_mannigfaltigkeit(h, g, step)) move(0, step, 1.0);
  if (!all_three) return;
  sum_w(g, h);
  if (pcon.iter_newton_w_mannigfaltigkeit(h, g, step)) move(1, step, 1.0);
  double dl = 0, ddl = 0, l = 0;
  sum_l(dl, ddl);
  if (pcon.iter_newton_l_mannigfaltigkeit(ddl, dl, l)) move(2, vec3{}, l);
}

// The same with the constraint's own shear sums over the list of a rig's frames in p0.
template <class E, class Move>
void position_steps(const constraint_info& ci, const std::vector<E>& list, const ph_pgruppe& g0,
                    bool all_three, Move move) {
  position_steps(
      *ci.pos_constraint, all_three,
      [&](vec3& g, mat3& h) { ci.dx_ddx_shr_dev(list, g0, g, h); },
      [&](vec3& g, mat3& h) { ci.dw_ddw_shr_dev(list, g0, g, h); },
      [&](double& dl, double& ddl) { ci.dl_ddl_shr_dev(list, g0, dl, ddl); }, move);
}

// Turns the rotation constraint by the common rotation step of the path, whose derivatives
// sums(g, h) adds up; false, nothing turned, when the free rotations leave no step.
template <class Sums>
bool turn_constraint(pntc2::rot_constraint_base& rcon, Sums sums, vec3& s) {
  const pntc2::symm::pa_space free = rcon.get_pa_space();
  if (!has_free_rotation(free)) return false;
  vec3 g{};
  mat3 h{};
  sums(g, h);
  if (!rotation_step(free, g, h, s)) return false;
  rcon.rotate(quaternion_of(s));
  return true;
}
}  // namespace

// ---- Lists and the pair's frame links -----------------------------------------------------

namespace {

// Holds r for the scope guard only while it is linked, so that an exception links again what
// was taken out and nothing else.
void hold_if_linked(object_base_sync::sb_refs& held, const sb_ref& r) {
  held.clear();
  if (r.sb().linked_to_pg) held.push_back(r);
}

}  // namespace

// ---- Iterations ---------------------------------------------------------------------------

void object_base_sync::subspace(const rig& r, reach how) {
  const bool sync = how == reach::linked;
  const int p0 = i_pg_primary;
  if (p0 < 0) return;
  for (const ph_kgsequenz* k : r) check_group(*k, p0);
  const bool pos_active = pos_part_active(r.ci), rot_active = rot_part_active(r.ci);
  if (!pos_active && !rot_active) return;
  ph_kgsequenz& k0 = r.primary();
  ph_kgsequenz* const sec = r.secondary();
  const ph_pgruppe& g0 = *pg_primary->second->pg;
  pginfo& pgi = *pg_primary->second->pgi;

  // A synchronised mono camera sums its derivatives over the linked groups, frame by frame
  // with the frame's links built, over the frames of the run; every other rig sums in p0 over
  // the list of its frames there, a pair over those both its cameras have.
  const bool linked_sums = sync && !r.pair();
  std::vector<int> frames;
  if (linked_sums) {
    const int n = std::min(max_frames, k0.n_kg());
    for (int f = 0; f < n; ++f) {
      if (sb_defd(k0, p0, f)) frames.push_back(f);
    }
  } else {
    for (unsigned long i : k0.sbs.at(static_cast<std::size_t>(p0)).defined) {
      const int f = static_cast<int>(i);
      if (sec == nullptr || sb_defd(*sec, p0, f)) frames.push_back(f);
    }
  }
  std::vector<ci_sb_entry> mono_list;
  std::vector<ci_sb_stereo_entry> pair_list;
  if (!linked_sums) {
    for (int f : frames) {
      const sb_ref a{&k0, p0, f};
      if (sec == nullptr) {
        mono_list.push_back({a, pgi.get_pivot(a), pgi.get_pivot_semantics(a)});
      } else {
        pair_list.push_back({a, sb_ref{sec, p0, f}, pgi.get_pivot(a), pgi.get_pivot_semantics(a)});
      }
    }
  }
  // What a frame turns about: an unsynchronised mono camera about its position, an
  // unsynchronised pair about its primary's rotation centre; a synchronised mono camera about
  // its rotation centre, a synchronised pair about its pose pivot.
  auto centre_at = [&](int f) -> vec3 {
    const ph_sbuendel& a = bundle(k0, p0, f);
    if (sec == nullptr) return sync ? centre(k0, a) : vec3(a.pos);
    return sync ? pivot(sb_ref{&k0, p0, f}, sb_ref{sec, p0, f}) : centre(k0, a);
  };

  if (pos_active) {
    const constraint_info& ci = *r.ci;
    auto move = [&](int mode, const vec3& v, double l) { move_subspace(r, how, mode, v, l); };
    // A mono camera at a fixed position takes the translation alone; a pair takes all three.
    const bool all_three = r.pair() || !translation_only(ci);
    if (linked_sums) {
      pntc2::pos_constraint_base& pcon = *ci.pos_constraint;
      auto pivot_at = [&](int f) { return pgi.get_pivot_sync(sb_ref{&k0, p0, f}); };
      // f(frame, rotation centre in p0) with the frame's links built.
      auto each_frame = [&](auto fn) {
        for (int f : frames) {
          build_l(r, f);
          fn(f, centre(k0, bundle(k0, p0, f)));
        }
      };
      auto sum_x = [&](vec3& g, mat3& h) {
        each_frame([&](int f, const vec3&) {
          vec3 gf{};
          mat3 hf{};
          if (pgi.get_pivot_semantics_sync(sb_ref{&k0, p0, f}) > 2) {
            dx_ddx_shr_lnkd(r, f, pivot_at(f), gf, hf);
          } else {
            dx_ddx_lnkd(r, f, gf, hf);
          }
          g += gf;
          h += hf;
        });
      };
      auto sum_w = [&](vec3& g, mat3& h) {
        g = vec3{};
        h = mat3{};
        each_frame([&](int f, const vec3& c) {
          vec3 gf{}, wf{};
          mat3 hf{}, whf{};
          dx_ddx_shr_lnkd(r, f, pivot_at(f), gf, hf);
          pcon.dw_ddw(wf, whf, c, gf, hf);
          g += wf;
          h += whf;
        });
      };
      auto sum_l = [&](double& dl, double& ddl) {
        each_frame([&](int f, const vec3& c) {
          vec3 gf{};
          mat3 hf{};
          dx_ddx_shr_lnkd(r, f, pivot_at(f), gf, hf);
          const vec3 d = c - pcon.x0;
          dl += d * gf;
          ddl += d * (hf * d);
        });
      };
      position_steps(pcon, all_three, sum_x, sum_w, sum_l, move);
    } else if (r.pair()) {
      // The pair's listed bundles stay out of p0 for all three steps; the moves leave them out.
      sb_refs held;
      relink_guard guard(*this, held);
      unlink_ci_stereo_list(pg_primary, pair_list, held);
      position_steps(ci, pair_list, g0, all_three, move);
      relink(held);
    } else {
      position_steps(ci, mono_list, g0, all_three, move);
    }
    logger->insert_ci(k0.i_kgs, ci);
  }

  vec3 s{};
  auto sums = [&](vec3& g, mat3& h) {
    for (int f : frames) {
      vec3 gf{};
      mat3 hf{};
      if (linked_sums) {
        build_l(r, f);
        dw_ddw_lnkd(r, f, centre_at(f), gf, hf);
      } else {
        const vec3 m = centre_at(f);
        sum_rig(r, p0, f, gf, hf, [&](const ph_sbuendel& sb) {
          return std::pair{dw_dev(sb, g0, m), ddw_dev(sb, g0, m)};
        });
      }
      g += gf;
      h += hf;
    }
  };
  if (!rot_active || !turn_constraint(*r.ci->rot_constraint, sums, s)) return;
  const quat q = quaternion_of(s);
  // An unsynchronised rig turns in p0, a synchronised one in every group through the frame's
  // links. An unsynchronised mono camera and a synchronised pair are re-weighted, reported
  // and update their points; the other two only leave their groups' sums around the turn.
  const bool refresh = sync == r.pair();
  sb_refs taken;
  relink_guard guard(*this, taken);
  for (int f : frames) {
    check_if_cancelled();
    const vec3 m = centre_at(f);
    if (sync) build_l(r, f);
    if (refresh && sync) {
      unlink_reweight_lnkd_sync(r, f, taken);
      rotate(r, f, m, s);
      relink_by_group(taken);
    } else if (refresh) {
      for (ph_kgsequenz* k : r) {
        const sb_ref ref{k, p0, f};
        bool was_linked = false;
        hold_if_linked(taken, ref);
        unlink_reweight(ref, pg_primary, was_linked);
        ref.sb().rotieren(q, m);
        relink_one(ref, pg_primary, was_linked);
      }
    } else {
      auto turn_in = [&](int id, pgroup_entry& g) {
        for (const ph_kgsequenz* k : r) check_group(*k, id);
        for (ph_kgsequenz* k : r) {
          if (!sb_defd(*k, id, f)) continue;
          const sb_ref ref{k, id, f};
          ph_sbuendel& sb = ref.sb();
          const bool linked = sb.linked_to_pg;
          hold_if_linked(taken, ref);
          if (linked) g.pgi->sub(*k, id, f);
          if (!sync) {
            sb.rotieren(q, m);
          } else if (g.l_defd) {
            sb.rotieren(g.l.m * s, apply(g.l, m));
          }
          if (linked) g.pgi->add(ref);
        }
      };
      if (sync) {
        for (auto& [id, g] : pgs) turn_in(id, *g);
      } else {
        turn_in(p0, *pg_primary->second);
      }
    }
    taken.clear();
  }
}

void object_base_sync::iter_constraint_subspace_async_mono(const mono_entry& e) {
  subspace(e, reach::one_group);
}
void object_base_sync::iter_constraint_subspace_async_stereo(const stereo_entry& e) {
  subspace(e, reach::one_group);
}
void object_base_sync::iter_constraint_subspace_sync_mono(const mono_entry& e) {
  subspace(e, reach::linked);
}
void object_base_sync::iter_constraint_subspace_sync_stereo(const stereo_entry& e) {
  subspace(e, reach::linked);
}

// ---- Position moves -----------------------------------------------------------------------

void object_base_sync::move_subspace(const rig& r, reach how, int mode, const vec3& v,
                                     double l) {
  const bool sync = how == reach::linked;
  const int p0 = i_pg_primary;
  if (p0 < 0) return;
  for (const ph_kgsequenz* k : r) check_group(*k, p0);
  const bool locked = rot_part_active(r.ci);
  const position_move move(pcon_of(r.ci), mode, v, l);
  const pginfo& pgi = *pg_primary->second->pgi;
  ph_kgsequenz& k0 = r.primary();
  // The frames that move: those of the primary in p0. An unsynchronised pair also moves
  // where only its secondary is defined; a synchronised one needs both for its pivot.
  auto moves_at = [&](int f) {
    if (!r.pair()) return sb_defd(k0, p0, f);
    const bool a = sb_defd(k0, p0, f), b = sb_defd(*r.secondary(), p0, f);
    return sync ? a && b : a || b;
  };
  // The move of the frame in p0 alone, keeping p in view: a mono camera by its own turn, a
  // pair as one body about its primary's centre c (sheared within an established rotation
  // constraint).
  auto translate_ziel_p0 = [&](int f, const vec3& c, const vec3& p, const vec3& t) {
    ph_sbuendel& a = bundle(k0, p0, f);
    if (!r.pair()) {
      if (locked) {
        a.translatieren_ziel_rcon(t, p, *r.ci->rot_constraint, f);
      } else {
        a.translatieren_ziel(t, p);
      }
      return;
    }
    const sb_ref ra{&k0, p0, f}, rb{r.secondary(), p0, f};
    if (locked) {
      scheren(ra, rb, f, t, c, p, *r.ci->rot_constraint);
      return;
    }
    const mat3 turn = umath::ee_so3(umath::unit(c - p), umath::unit(c + t - p));
    for (const ph_kgsequenz* k : r) {
      ph_sbuendel& sb = bundle(*k, p0, f);
      sb.translatieren(t);
      sb.rotieren(turn, c + t);
    }
  };
  sb_refs taken;
  relink_guard guard(*this, taken);
  bool was_linked[2] = {false, false};
  for (int f = 0; f < k0.n_kg(); ++f) {
    check_if_cancelled();
    if (!moves_at(f)) continue;
    const sb_ref a{&k0, p0, f};
    // An unsynchronised frame leaves p0 alone; a synchronised one leaves every group.
    if (sync) {
      unlink_reweight_lnkd_sync(r, f, taken);
    } else {
      taken.clear();
      for (ph_kgsequenz* k : r) {
        const sb_ref ref{k, p0, f};
        if (ref.sb().linked_to_pg) taken.push_back(ref);
      }
      for (int i = 0; i < r.n; ++i) {
        unlink_reweight(sb_ref{r.cams[i], p0, f}, pg_primary, was_linked[i]);
      }
    }
    // An unsynchronised frame follows its plain pivot record and stays where that pivot is
    // its own position; a synchronised one follows the sync record. A synchronised pair
    // moves about its pose pivot, any other rig about its primary's rotation centre.
    const vec3 p = sync ? pgi.get_pivot_sync(a) : pgi.get_pivot(a);
    const bool held = !sync && pgi.get_pivot_semantics(a) == pgi_pivot_info::sb_position;
    build_l(r, f);
    const vec3 c = sync && r.pair() ? pivot(a, sb_ref{r.secondary(), p0, f})
                                    : centre(k0, bundle(k0, p0, f));
    const vec3 t = move.at(c);
    if (!held && !is_zero(t)) {
      if (sync) {
        translate_ziel(r, f, p, t);
      } else {
        translate_ziel_p0(f, c, p, t);
      }
      if (k0.dynamic_zoom) {
        const double factor = zoom_factor(c, t, p);
        for (ph_kgsequenz* k : r) scale_zoom(*k, f, factor);
      }
    }
    if (sync) {
      relink_by_group(taken);
    } else {
      for (int i = 0; i < r.n; ++i) {
        relink_one(sb_ref{r.cams[i], p0, f}, pg_primary, was_linked[i]);
      }
    }
    taken.clear();
  }
}

void object_base_sync::move_subspace_async_mono(const mono_entry& e, int mode, const vec3& v,
                                                double l) {
  move_subspace(e, reach::one_group, mode, v, l);
}

}  // namespace ph
