/*
 * Keeps the registry of point groups and cameras that the synchronised engines share, and moves
 * camera poses consistently in several groups at once. Groups and cameras are entered first; done
 * then derives the camera lists, the current group and the frame count that the other methods
 * read. A pose change is framed by links: the unlink methods take bundles out of their group and
 * record them, the caller moves them, and a relink method or relink_guard puts them back. For a
 * rigid motion, build_l first works out how each group's axes lie to those of the current group,
 * and the translate and rotate methods then convert the motion into each group.
 */
#include "core/sync/ph_object_base_sync.h"

#include <cstdlib>
#include <iostream>
#include <limits>
#include <ostream>

#include "core/objects/ph_sbs_stat.h"
#include "core/sync/ph_sync_detail.h"
#include "util/kiv_range_check.h"
#include "util/kiv_report.h"

namespace ph {

using sync_detail::apply;
using sync_detail::carry_onto;

namespace {

// Groups carry a `marked` flag only where the point information has one; otherwise every
// group counts as unmarked, which is what a flag nothing sets amounts to.
template <typename P>
bool is_marked(const P& pgi) {
  // The test depends on the template parameter, so a type without the member takes the else branch
  // instead of failing to compile.
  if constexpr (requires { pgi.marked; }) {
    return static_cast<bool>(pgi.marked);
  } else {
    return false;
  }
}

}  // namespace

// A group id outside the camera's sequences throws std::out_of_range from at, while a frame before
// the start or past the end merely counts as undefined. Callers can therefore ask a short camera
// for a late frame. The sign is tested first because the cast would turn -1 into a huge index.
bool sb_defd(const ph_kgsequenz& k, int id, int frame) {
  const ph_sbsequenz& s = k.sbs.at(static_cast<std::size_t>(id));
  return frame >= 0 && static_cast<unsigned long>(frame) < s.size() &&
         s.entries[static_cast<std::size_t>(frame)].first;
}

// ---- Entries ------------------------------------------------------------------------------

pgroup_entry::pgroup_entry(ph_pgruppe& g, pginfo& i) : pg(&g), pgi(&i) {
  // The callbacks keep the address of this entry's own slices, so an entry must stay where it was
  // built; the group map holds it through a unique_ptr.
  for (ps_callback_from_pg& c : callbacks) c.ps = &slices;
}

pgroup_entry::~pgroup_entry() {
  // Only a registration this entry finds is undone.
  for (int k = 0; k < 3; ++k) {
    ph_pgruppe* g = callbacks[k].pg;
    if (g == nullptr) continue;
    // The callbacks sit in the fixed order insert, erase, clear, and k picks the matching hook of
    // the group. The hook is emptied only while it still points at this entry's callback, so
    // another entry's registration on the same group survives.
    const pg_callback** slot = k == 0 ? &g->insert_hook : k == 1 ? &g->erase_hook : &g->clear_hook;
    if (*slot == &callbacks[k]) *slot = nullptr;
  }
}

// Only logs; the caller carries on with whatever l holds.
void pgroup_entry::check_l_defd() const {
  if (!l_defd)
    kiv::report_line(LOG_ERR) << "ph::object_base_sync: internal error: l_defd, needs fix!";
}

// ---- Construction and completion ----------------------------------------------------------

object_base_sync::object_base_sync(logger_base& log)
    : logger(&log), pg_primary(pgs.end()), pg_current(pgs.end()) {
  // Only the presence of the variable counts, so an empty value or 0 switches the output on as
  // well.
  debug = std::getenv("DEBUG_OBJBASE_KIV") != nullptr;
  debug_dev = std::getenv("DEBUG_OBJBASE_DEV_KIV") != nullptr;
}

object_base_sync::~object_base_sync() = default;

// Registering an id again replaces its entry: the new one is built before the assignment destroys
// the old one. The primary is noted here by id alone; pg_primary and the id sets stay as they are
// until done runs.
object_base_sync::pg_pos object_base_sync::insert(int id, ph_pgruppe& pg, pginfo& pgi,
                                                  bool is_primary) {
  if (is_primary) i_pg_primary = id;
  auto [pos, fresh] = pgs.try_emplace(id);
  pos->second = std::make_unique<pgroup_entry>(pg, pgi);
  (void)fresh;
  return pos;
}

pgroup_entry& object_base_sync::entry(int id) {
  const auto n = static_cast<std::size_t>(id);
  if (n >= pg_slots.size()) pg_slots.resize(n + 16, nullptr);
  // The slot caches the address of the map's value, not of the entry itself, so a later insert
  // under the same id is seen through the cached slot too.
  if (pg_slots[n] == nullptr) pg_slots[n] = &pgs[id];
  if (*pg_slots[n] == nullptr) kiv::throw_range_check();
  return **pg_slots[n];
}

// pg_primary is set by done, so a registered primary group still ends in the range check before
// that call.
object_base_sync::pg_pos object_base_sync::primary_or_throw() {
  if (i_pg_primary < 0 || pg_primary == pgs.end()) kiv::throw_range_check();
  return pg_primary;
}

void object_base_sync::done() {
  pg_primary = pgs.end();
  pg_current = pgs.end();
  is_mocap = false;
  for (auto& [id, e] : pgs) {
    i_pg_all.insert(id);
    if (is_marked(*e->pgi)) {
      i_pg_marked.insert(id);
    } else {
      i_pg_unmarked.insert(id);
    }
  }
  // The primary group doubles as the current one. Without a registered primary, pg_primary stays
  // at end and the first group of the map becomes current further down.
  for (auto p = pgs.begin(); p != pgs.end(); ++p) {
    if (p->first == i_pg_primary) {
      pg_primary = pg_current = p;
      i_pg_current = i_pg_primary;
      break;
    }
  }
  for (auto& [id, e] : pgs) is_mocap = is_mocap || is_mocap_group(*e->pgi);
  if (pg_current == pgs.end() && !pgs.empty()) {
    pg_current = pgs.begin();
    i_pg_current = pg_current->first;
  }
  for (auto& [id, e] : pgs) e->pgi->get_mocap_constellation(*e->pg, e->slices);
  // Async mono cameras are left out, so the count spans the same cameras as kgs_sync: with
  // synchronised cameras of 100 and 120 frames and an async mono one of 300 it is 120.
  // transform_mocap_pgs sizes its per-frame maps by it and indexes them with the frames of
  // kgs_sync.
  max_frames = 0;
  auto count = [this](const ph_kgsequenz* k) { max_frames = std::max(max_frames, k->n_kg()); };
  for (const mono_entry& m : sync_mono) count(m.kgs);
  for (const auto* list : {&async_stereo, &sync_stereo}) {
    for (const stereo_entry& s : *list) {
      count(s.kgs_prim);
      count(s.kgs_sec);
    }
  }
  has_sync_or_stereo = !async_stereo.empty() || !sync_mono.empty() || !sync_stereo.empty();
  kgs_all.clear();
  kgs_sync.clear();
  for (const mono_entry& m : async_mono) kgs_all.push_back(m.kgs);
  for (const mono_entry& m : sync_mono) {
    kgs_all.push_back(m.kgs);
    kgs_sync.push_back(m.kgs);
  }
  // Pairs go into both lists even when they are asynchronous, so kgs_sync lacks only the async
  // mono cameras.
  for (const auto* list : {&async_stereo, &sync_stereo}) {
    for (const stereo_entry& s : *list) {
      for (auto* v : {&kgs_all, &kgs_sync}) {
        v->push_back(s.kgs_prim);
        v->push_back(s.kgs_sec);
      }
    }
  }
  done_invoked = true;
}

// ---- Links --------------------------------------------------------------------------------

void object_base_sync::relink(const sb_refs& refs) {
  // Restores the links alone, with no report to the logger and no point update.
  for (const sb_ref& r : refs) entry(r.i_pg).pgi->add(r);
}

// Works bundle by bundle, so the points of one reference are updated while the later references of
// the list have not been added yet. relink_by_group adds a whole batch before its first update.
void object_base_sync::relink_and_log(const sb_refs& refs) {
  for (const sb_ref& r : refs) {
    pgroup_entry& g = entry(r.i_pg);
    g.pgi->add(r);
    logger->insert_sb(r);
    g.pgi->update_points_of_sb(r, *g.pg, false);
  }
}

void object_base_sync::relink_by_group(const sb_refs& refs) {
  // Per group: the additions, then the reports, then the point updates, in list order.
  for (std::size_t i = 0; i < refs.size();) {
    // A batch is a run of neighbouring references with the same id, not everything the list holds
    // for a group: ids 1, 1, 2, 1 give batches of two, one and one. collect_frame, and unlink on
    // an empty list, deliver one run per group.
    std::size_t j = i;
    while (j < refs.size() && refs[j].i_pg == refs[i].i_pg) ++j;
    pgroup_entry& g = entry(refs[i].i_pg);
    for (std::size_t k = i; k < j; ++k) g.pgi->add(refs[k]);
    for (std::size_t k = i; k < j; ++k) logger->insert_sb(refs[k]);
    for (std::size_t k = i; k < j; ++k) g.pgi->update_points_of_sb(refs[k], *g.pg, false);
    i = j;
  }
}

// was_linked is the state before the caller took the bundle out; one that was not linked then is
// neither added nor reported. The group is taken from pg, so pg must be the group that ref names.
void object_base_sync::relink_one(const sb_ref& ref, pg_pos pg, bool was_linked) {
  if (!was_linked) return;
  pgroup_entry& g = *pg->second;
  g.pgi->add(ref);
  logger->insert_sb(ref);
  g.pgi->update_points_of_sb(ref, *g.pg, false);
}

namespace {

// Unlinks the linked defined bundles of one camera in one group and appends their references.
void unlink_defd(pginfo& pgi, const ph_kgsequenz& k, int id, std::vector<sb_ref>* out) {
  const ph_sbsequenz& s = k.sbs.at(static_cast<std::size_t>(id));
  for (unsigned long f : s.defined) {
    const int frame = static_cast<int>(f);
    // Bundles that are not linked are passed over and not recorded, so relinking the list restores
    // earlier links without creating new ones.
    if (!s.entries.at(f).second.linked_to_pg) continue;
    pgi.sub(k, id, frame);
    if (out != nullptr) out->push_back({&k, id, frame});
  }
}

}  // namespace

// Passes no list, so nothing records what was unlinked and the caller must know what to link
// again. The cameras come from kgs_all, which is empty until done has filled it.
void object_base_sync::unlink_pg(int id) {
  pgroup_entry& g = entry(id);
  for (const ph_kgsequenz* k : kgs_all) unlink_defd(*g.pgi, *k, id, nullptr);
}

void object_base_sync::unlink_all() {
  for (auto& [id, g] : pgs) unlink_pg(id);
}

// Appends to out without clearing it, so several calls can gather into one list; the collect
// methods clear theirs first.
void object_base_sync::unlink(const rig& r, sb_refs& out) {
  for (auto p = pgs.begin(); p != pgs.end(); ++p) unlink_pg(r, p, out);
}

void object_base_sync::unlink_pg(const rig& r, pg_pos pg, sb_refs& out) {
  // Checks the cameras of the rig in a pass of its own, so that a camera without this group is
  // noticed before the first link of the group is removed.
  for (const ph_kgsequenz* k : r) check_group(*k, pg->first);
  for (const ph_kgsequenz* k : r) unlink_defd(*pg->second->pgi, *k, pg->first, &out);
}

// The entry is handed on as a rig, so a single camera and a pair run through the same code.
void object_base_sync::unlink_camera(const mono_entry& e, sb_refs& out) { unlink(e, out); }
void object_base_sync::unlink_stereo(const stereo_entry& e, sb_refs& out) { unlink(e, out); }
void object_base_sync::unlink_stereo_pg(const stereo_entry& e, pg_pos pg, sb_refs& out) {
  unlink_pg(e, pg, out);
}

void object_base_sync::unlink_ci_stereo_list(pg_pos pg,
                                             const std::vector<ci_sb_stereo_entry>& list,
                                             sb_refs& out) {
  // The links are removed from the point information of pg while the references carry their own
  // group id, so the list must belong to that group.
  pginfo& pgi = *pg->second->pgi;
  for (const ci_sb_stereo_entry& c : list) {
    for (const sb_ref* r : {&c.sb, &c.sb2}) {
      if (!r->sb().linked_to_pg) continue;
      pgi.sub(*r->kgs, r->i_pg, r->i_frame);
      out.push_back(*r);
    }
  }
}

void object_base_sync::unlink_sync_frame(pg_pos pg, int frame, sb_refs& out) {
  const int id = pg->first;
  pginfo& pgi = *pg->second->pgi;
  auto one = [&](const ph_kgsequenz* k) {
    if (frame < 0 || frame >= k->n_kg()) return;
    // The definedness test comes first because it also checks the frame against the group's own
    // sequence before bundle is read.
    if (!sb_defd(*k, id, frame) || !bundle(*k, id, frame).linked_to_pg) return;
    pgi.sub(*k, id, frame);
    out.push_back({k, id, frame});
  };
  for_sync_rigs([&](const rig& r) {
    for (const ph_kgsequenz* k : r) one(k);
  });
}

relink_guard::~relink_guard() {
  for (const sb_ref& r : refs_) {
    try {
      // Bundles that the normal path has already linked again are skipped, so the guard can follow
      // an explicit relink without adding them twice. It restores links only and does not update
      // points.
      if (!r.sb().linked_to_pg) engine_.entry(r.i_pg).pgi->add(r);
    } catch (...) {
      // A collected reference names a registered group and an existing bundle; nothing can
      // be done here about one that does not.
    }
  }
}

// ---- Collections --------------------------------------------------------------------------

void object_base_sync::collect_frame(sb_refs& out, const rig& r, int frame) {
  // The result is ordered by group and, within a group, by the rig's camera order. Defined bundles
  // are taken whether linked or not.
  out.clear();
  for (auto& [id, g] : pgs) {
    for (const ph_kgsequenz* k : r) check_group(*k, id);
    for (ph_kgsequenz* k : r) {
      if (sb_defd(*k, id, frame)) out.push_back({k, id, frame});
    }
  }
}

void object_base_sync::collect_stereo_frame(sb_refs& out, const stereo_entry& e, int frame) {
  collect_frame(out, e, frame);
}

void object_base_sync::collect_stereo_frame_both(sb_refs& out_prim, sb_refs& out_sec,
                                                 const stereo_entry& e, int frame) {
  out_prim.clear();
  out_sec.clear();
  for (auto& [id, g] : pgs) {
    const bool a = sb_defd(*e.kgs_prim, id, frame);
    const bool b = sb_defd(*e.kgs_sec, id, frame);
    // A group counts only when both cameras are defined, which keeps the two lists parallel: index
    // i names the same group in both. With the primary defined in groups 0 and 1 and the secondary
    // in 1 and 2, each list holds just group 1.
    if (!a || !b) continue;
    out_prim.push_back({e.kgs_prim, id, frame});
    out_sec.push_back({e.kgs_sec, id, frame});
  }
}

// Unlike unlink_sync_frame, this ignores the link state and changes nothing but out.
void object_base_sync::collect_sync_frame(sb_refs& out, int id, int frame) {
  out.clear();
  auto one = [&](const ph_kgsequenz* k) {
    if (frame < 0 || frame >= k->n_kg()) return;
    if (sb_defd(*k, id, frame)) out.push_back({k, id, frame});
  };
  for_sync_rigs([&](const rig& r) {
    for (const ph_kgsequenz* k : r) one(k);
  });
}

// ---- Queries ------------------------------------------------------------------------------

double object_base_sync::dev_pg(pg_pos pg) {
  const int id = pg->first;
  pgroup_entry& g = *pg->second;
  const bool mocap = is_mocap_group(*g.pgi);
  double d = 0;
  auto one = [&](const ph_kgsequenz* k) {
    const ph_sbsequenz& s = k->sbs.at(static_cast<std::size_t>(id));
    // The points of a mocap group differ from frame to frame, so its bundles are measured against
    // the slices; other groups have one point set for the whole sequence. The results are summed
    // over the cameras, not averaged.
    d += mocap ? dev_sbs_pslices(s, g.slices) : dev_sbs_pg(s, *g.pg);
  };
  for (const mono_entry& m : async_mono) one(m.kgs);
  for (const mono_entry& m : sync_mono) one(m.kgs);
  for (const auto* list : {&async_stereo, &sync_stereo}) {
    for (const stereo_entry& s : *list) {
      one(s.kgs_prim);
      one(s.kgs_sec);
    }
  }
  return d;
}

double object_base_sync::dev_all() {
  double d = 0;
  for (auto p = pgs.begin(); p != pgs.end(); ++p) d += dev_pg(p);
  return d;
}

bool object_base_sync::has_established_sync_constraint() const {
  auto constrained = [](const constraint_info* ci) {
    if (ci == nullptr) return false;
    // A position constraint of kind pcon_none does not count even when established, and the
    // rotation constraint then decides. Either of the two is enough.
    if (ci->pos_constraint && ci->pos_constraint->established && ci->pos_kind != pcon_none)
      return true;
    return ci->rot_constraint && ci->rot_constraint->is_established() &&
           rcon_follows_path(ci->rot_kind);
  };
  bool any = false;
  for_sync_rigs([&](const rig& r) { any = any || constrained(r.ci); });
  return any;
}

void object_base_sync::bbox_current(vec3& corner, vec3& extent) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The box starts inside out so that the first position sets both bounds; x positions 2 and 5
  // give corner 2 and extent 3.
  vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  for (const ph_kgsequenz* k : kgs_sync) {
    const ph_sbsequenz& s = k->sbs.at(static_cast<std::size_t>(i_pg_current));
    for (unsigned long f : s.defined) {
      const vec3& p = s.entries.at(f).second.pos;
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], p[i]);
        hi[i] = std::max(hi[i], p[i]);
      }
    }
  }
  corner = lo;
  extent = hi - lo;
  for (int i = 0; i < 3; ++i) {
    // With no defined frame hi - lo is minus infinity and the extent becomes 0, while the corner
    // keeps its starting value of plus infinity. The negated comparison catches NaN as well.
    if (!(extent[i] >= 0)) extent[i] = 0;
  }
}

double object_base_sync::mean_mocap_offset() {
  // The result is 1.0 without a primary group, but 0 when there are no groups or when no frame is
  // defined in both a mocap group and the primary one.
  if (i_pg_primary < 0) return 1.0;
  if (pgs.empty()) return 0;
  double sum = 0;
  int n = 0;
  for (auto& [id, g] : pgs) {
    if (!is_mocap_group(*g->pgi)) continue;
    for (const ph_kgsequenz* k : kgs_sync) {
      for (int f = 0; f < k->n_kg(); ++f) {
        if (!sb_defd(*k, id, f) || !sb_defd(*k, i_pg_primary, f)) continue;
        // Each camera and frame of each mocap group weighs the same in the mean: two terms of 3
        // and 5 give 4.
        sum += umath::norm2(bundle(*k, id, f).pos - bundle(*k, i_pg_primary, f).pos);
        ++n;
      }
    }
  }
  return n == 0 ? 0 : sum / n;
}

std::ostream& object_base_sync::out_tab_status(std::ostream& os) const {
  for (const ph_kgsequenz* k : kgs_all) k->out_tab_status(os);
  return os;
}

// Brings the mocap groups into the axes of the primary group, frame by frame. For each group the
// maps are computed from the untouched poses, then the links are taken out, the points are
// inserted with the maps, and the bundles are moved by the same maps before the guard links them
// again.
bool object_base_sync::transform_mocap_pgs() {
  if (i_pg_primary < 0 || kgs_sync.empty()) return false;
  std::vector<igl3> maps;
  sb_refs taken;
  for (auto& [id, g] : pgs) {
    if (!is_mocap_group(*g->pgi)) continue;
    maps.assign(static_cast<std::size_t>(max_frames), igl3::identity());
    for (int f = 0; f < max_frames; ++f) {
      for (const ph_kgsequenz* k : kgs_sync) {
        if (f >= k->n_kg() || !sb_defd(*k, i_pg_primary, f) || !sb_defd(*k, id, f)) continue;
        // The first camera defined in both groups at this frame supplies the map for all cameras
        // there, so they move together. If only the second camera has both poses at frame 7, its
        // map is used; with none the identity stays.
        maps[static_cast<std::size_t>(f)] =
            carry_onto(bundle(*k, id, f), bundle(*k, i_pg_primary, f));
        break;
      }
    }
    taken.clear();
    // The guard lives for one group: it is destroyed at the end of this turn, after the bundles
    // have moved and before the list is cleared for the next group.
    relink_guard guard(*this, taken);
    for (const ph_kgsequenz* k : kgs_sync) {
      for (int f = 0; f < k->n_kg(); ++f) {
        if (!sb_defd(*k, id, f) || !bundle(*k, id, f).linked_to_pg) continue;
        g->pgi->sub(*k, id, f);
        taken.push_back({k, id, f});
      }
    }
    g->pgi->insert_points_into_pg(*g->pg, maps);
    for (const ph_kgsequenz* k : kgs_sync) {
      for (int f = 0; f < k->n_kg(); ++f) {
        // The same condition as in the search for the maps, so a bundle moved here has a map
        // computed from a real pair of poses. A bundle without a pose in the primary group stays
        // where it is.
        if (!sb_defd(*k, i_pg_primary, f) || !sb_defd(*k, id, f)) continue;
        bundle(*k, id, f).transformieren(maps.at(static_cast<std::size_t>(f)));
      }
    }
  }
  return true;
}

std::ostream& object_base_sync::print_status(std::ostream& os, const char* name) {
  if (!debug) return os;
  // Both debug variables must be set for a line to appear, and the deviation over all groups is
  // computed only then.
  if (debug_dev) {
    const double d = dev_all();
    os << name << ": " << d << " (dev) " << std::endl;
  }
  return os;
}

// ---- Link transforms ----------------------------------------------------------------------

bool object_base_sync::build_l_from(pgroup_entry& g, int id, const ph_kgsequenz& k, int frame) {
  // Both poses must belong to the same camera and frame, since the two groups are related through
  // that one camera.
  if (!sb_defd(k, id, frame) || !sb_defd(k, i_pg_current, frame)) return false;
  const igl3 t = carry_onto(bundle(k, id, frame), bundle(k, i_pg_current, frame));
  g.l_inv = t;
  // Inverts x -> m x + t, which gives x -> m' x - m' t with m' the inverse of m, so l.m must be
  // set before l.t. For a quarter turn about z with t = (1, 0, 0), l.t is (0, 1, 0), which m and t
  // carry back to the origin.
  g.l.m = umath::invert(t.m);
  g.l.t = -(g.l.m * t.t);
  g.l_defd = true;
  return true;
}

void object_base_sync::build_l(const rig& r, int frame) {
  for (auto& [id, g] : pgs) {
    // Clears the flag first, so that a transform left from another frame does not pass as valid
    // when no camera of the rig has both poses. Otherwise the first camera that has them decides.
    g->l_defd = false;
    for (const ph_kgsequenz* k : r) {
      if (build_l_from(*g, id, *k, frame)) break;
    }
  }
}

void object_base_sync::translate(const rig& r, int frame, const vec3& t) {
  for_linked_groups([&](int id, pgroup_entry& g) {
    // A displacement is a direction, so only the matrix of l applies and not its offset. If l.m is
    // a quarter turn about z, a shift of (1, 0, 0) in the current group becomes (0, 1, 0) here.
    const vec3 v = g.l.m * t;
    for (const ph_kgsequenz* k : r) bundle(*k, id, frame).translatieren(v);
  });
}

void object_base_sync::rotate(const rig& r, int frame, const vec3& c, const vec3& w) {
  for_linked_groups([&](int id, pgroup_entry& g) {
    // The rotation vector w turns with the axes only, while the centre c is a point and needs the
    // offset of l too.
    const vec3 v = g.l.m * w, p = apply(g.l, c);
    for (const ph_kgsequenz* k : r) bundle(*k, id, frame).rotieren(v, p);
  });
}

void object_base_sync::rotate_matrix(const rig& r, int frame, const vec3& c, const mat3& m) {
  for_linked_groups([&](int id, pgroup_entry& g) {
    // Read from the right, this goes back to the current group's axes, turns by m and returns to
    // this group's axes. The transpose serves as the inverse, which holds because l.m is a
    // rotation.
    const mat3 rl = g.l.m * m * umath::trans(g.l.m);
    const vec3 p = apply(g.l, c);
    for (const ph_kgsequenz* k : r) bundle(*k, id, frame).rotieren(rl, p);
  });
}

void object_base_sync::build_l_mono(const mono_entry& e, int frame) { build_l(e, frame); }
void object_base_sync::build_l_stereo(const stereo_entry& e, int frame) { build_l(e, frame); }
void object_base_sync::translate_mono(const mono_entry& e, int frame, const vec3& t) {
  translate(e, frame, t);
}

// Moves the secondary alone, so the offset between the two cameras changes; the primary's bundles
// keep their poses.
void object_base_sync::translate_secondary(const stereo_entry& e, int frame, const vec3& t) {
  for_linked_groups([&](int id, pgroup_entry& g) {
    bundle(*e.kgs_sec, id, frame).translatieren(g.l.m * t);
  });
}

void object_base_sync::rotate_mono(const mono_entry& e, int frame, const vec3& c, const vec3& w) {
  rotate(e, frame, c, w);
}
void object_base_sync::rotate_mono_matrix(const mono_entry& e, int frame, const vec3& c,
                                          const mat3& m) {
  rotate_matrix(e, frame, c, m);
}

void object_base_sync::rotate_secondary_so3(const stereo_entry& e, int frame, const vec3& w) {
  for_linked_groups([&](int id, pgroup_entry& g) {
    // No centre is passed here, so the rotation vector is all that has to be converted into the
    // group's axes.
    bundle(*e.kgs_sec, id, frame).rotieren(g.l.m * w);
  });
}

}  // namespace ph
