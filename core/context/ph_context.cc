/*
 * Fills a context with the loaded project data and derives the index sets by which cameras and
 * point groups are selected. A camera is reached through its lens: kgs_to_kgsgruppe names the
 * lens, and the lens holds the sequence. Points go into records of their group, indexed by point
 * alone or by sample and point. Lenses must be set before their cameras, and cameras before the
 * mocap groups, whose size depends on the longest camera; the sets are built from the finished
 * groups and camera modes.
 */
#include "core/context/ph_context.h"

#include <cmath>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "core/objects/ph_error.h"
#include "core/objects/ph_info.h"
#include "util/kiv_range_check.h"
#include "util/tab_table.h"

ph_context::ph_context(ph::logger_base& l, const ph::logstream& s) : logger(l), log(s) {}

// ---- Lookups -----------------------------------------------------------------------------

ph_kgsequenz& ph_context::get_kgs(int i_kgs) {
  if (i_kgs < 0 || static_cast<std::size_t>(i_kgs) >= kgs_to_kgsgruppe.size())
    throw ph_undefined_index(i_kgs);
  ph_kgsgruppe& g = kgsgruppen.at(static_cast<std::size_t>(kgs_to_kgsgruppe[i_kgs]));
  // Uses find, because operator[] would insert an empty sequence for a camera that was never
  // added.
  const auto it = g.kgs.find(i_kgs);
  if (it == g.kgs.end()) throw ph_undefined_index(i_kgs);
  return it->second;
}

unsigned ph_context::num_kgs() const {
  unsigned n = 0;
  for (const ph_kgsgruppe& g : kgsgruppen) n += static_cast<unsigned>(g.kgs.size());
  return n;
}

// ---- Loading -----------------------------------------------------------------------------

void ph_context::init(int n_kgsgruppen, const std::vector<int>& table, unsigned n_pg) {
  // A negative count is taken as 0; the cast alone would turn it into a huge size.
  kgsgruppen.resize(n_kgsgruppen > 0 ? static_cast<std::size_t>(n_kgsgruppen) : 0);
  kgs_to_kgsgruppe.assign(table.begin(), table.end());
  pg_entries.resize(n_pg);
}

void ph_context::set_kgsgruppe(int i, unsigned n_sbs, ph_zoom_distortion_func* z, double fb_w,
                               double fb_h, double fl) {
  // Takes ownership before at() can throw, so that a bad lens index deletes z instead of leaking
  // it; release() comes only with the final hand-over to the lens.
  std::unique_ptr<ph_zoom_distortion_func> owned(z);
  ph_kgsgruppe& g = kgsgruppen.at(static_cast<std::size_t>(i));
  g.set_n_sbs(static_cast<int>(n_sbs));
  g.set_fb_fl(fb_w, fb_h, fl);
  g.set_zd_func(owned.release());
}

void ph_context::add_kgsequenz(int i_kgs, int n_frames, int frame_type, double fov_width_px,
                               double fov_height_px, double weight,
                               const ph::constraint_info& ci) {
  if (i_kgs < 0) throw ph_undefined_index(i_kgs);
  // The three at() lookups come before grp.kgs[i_kgs] creates the sequence, so a bad camera or
  // lens index throws and leaves the context unchanged.
  const int g = kgs_to_kgsgruppe.at(static_cast<std::size_t>(i_kgs));
  ph_kgsgruppe& grp = kgsgruppen.at(static_cast<std::size_t>(g));
  ph::kgs_entry& slot = kgs_entries.at(static_cast<std::size_t>(i_kgs));
  const bool fixed_position = ph::pcon_fixes_position(ci.pos_kind);
  const bool channel_locked = ph::pcon_locks_path(ci.pos_kind);
  ph_kgsequenz& seq = grp.kgs[i_kgs];
  seq.init(grp.n_sbs(), n_frames, frame_type, fixed_position, channel_locked, i_kgs);
  // Each camera gets its own clone of the lens's function, or none if the lens has none, so
  // set_kgsgruppe must have run for this lens.
  seq.zd_func.reset(grp.zd_func() != nullptr ? grp.zd_func()->clone() : nullptr);
  seq.update_strahlen();
  if (n_frames > num_frames_max) num_frames_max = n_frames;
  seq.fov_width_px = fov_width_px;
  seq.fov_height_px = fov_height_px;
  grp.w(i_kgs, weight);
  ph::kgs_entry e;
  e.kgs = &get_kgs(i_kgs);
  e.ci = ci;
  // Replaces the whole record: modes, partner and flags set earlier fall back to their defaults.
  slot = e;
}

void ph_context::init_pg(int i_pg, int n_p, bool mocap) {
  ph::pg_entry& e = entry(i_pg);
  // A mocap group gets one record per point and frame of the longest camera: 5 points and 100
  // frames give 500. A longer camera added afterwards does not enlarge it.
  const int n = mocap ? n_p * num_frames_max : n_p;
  e.pgi.init(i_pg, i_pg == i_pg_camera, n, n_p);
  e.pg.clear();
  e.pg.points_per_sample = mocap ? n_p : 0;
}

int ph_context::sample_record(const ph::pg_entry& e, int i_p, int s) const {
  const int num_p = e.pgi.num_p;
  // A point index past the points of a sample would alias another sample's record.
  if (i_p < 0 || i_p >= num_p || s < 0) throw std::out_of_range("ph_context: sample index");
  // Records run sample by sample: with 5 points per sample, point 2 of sample 3 is record 3 * 5 +
  // 2 = 17.
  return s * num_p + i_p;
}

void ph_context::set_point_record(ph::pg_entry& e, int i, ph::vec3 pos, bool fixed, bool inf,
                                  bool hdi, bool survey, ph::point_reliability_enum reliability,
                                  bool allow, double weight) {
  ph::pinfo& r = e.pgi.record(i);
  if (inf || !hdi) {
    // A direction: one too short to be normalised points along the viewing axis.
    if (std::sqrt(pos * pos) < 1e-12) {
      // The replacement also goes into the survey entry and the point group below, and the
      // caller's reliability is overridden. A finite point with depth may lie at the origin and
      // keeps its position.
      pos = ph::vec3{0, 0, -1};
      reliability = ph::BACKEND;
    }
  }
  r.pos = pos;
  r.weight = weight;
  r._fixed = fixed;
  r.inf = inf;
  r.pos_def = true;
  r.pos_given = fixed || survey;
  if (survey) e.pgi.pinfos_align[i] = ph::pinfo_align{pos, inf, weight, fixed};
  e.pgi.has_depth_info(i, hdi, e.pg);
  r.reliability = reliability;
  r.allow_backend_triangulation = allow;
  e.pg.p_orig_insert(i, pos, weight, inf || !hdi);
  // p_orig_insert is not given the fixed flag, so the point is looked up after the insertion to
  // set it.
  ph::pg_point* p = e.pg.points.find(i);
  if (p == nullptr) throw ph_undefined_index(i);
  p->fixed = fixed;
}

void ph_context::set_point(int i_pg, int i_p, const ph::vec3& pos, bool fixed, bool inf,
                           bool hdi, bool survey, ph::point_reliability_enum reliability,
                           bool allow, double weight) {
  set_point_record(entry(i_pg), i_p, pos, fixed, inf, hdi, survey, reliability, allow, weight);
}

void ph_context::set_point(int i_pg, int i_p, int s, const ph::vec3& pos, bool fixed, bool inf,
                           bool hdi, bool survey, ph::point_reliability_enum reliability,
                           bool allow, double weight) {
  ph::pg_entry& e = entry(i_pg);
  set_point_record(e, sample_record(e, i_p, s), pos, fixed, inf, hdi, survey, reliability,
                   allow, weight);
}

// For a point whose position is not known yet: pos is left as it is with pos_def false, depth is
// assumed, and no p_orig_insert follows as in set_point_record.
void ph_context::set_point_sample_record(ph::pg_entry& e, int i, bool fixed, bool inf,
                                         bool allow, double weight) {
  ph::pinfo& r = e.pgi.record(i);
  r.weight = weight;
  r._fixed = fixed;
  r.inf = inf;
  r.pos_def = false;
  r.pos_given = fixed;
  e.pgi.has_depth_info(i, true, e.pg);
  r.reliability = ph::RELIABLE;
  r.allow_backend_triangulation = allow;
}

void ph_context::set_point_sample(int i_pg, int i_p, bool fixed, bool inf, bool allow,
                                  double weight) {
  set_point_sample_record(entry(i_pg), i_p, fixed, inf, allow, weight);
}

void ph_context::set_point_sample(int i_pg, int i_p, int s, bool fixed, bool inf, bool allow,
                                  double weight) {
  ph::pg_entry& e = entry(i_pg);
  set_point_sample_record(e, sample_record(e, i_p, s), fixed, inf, allow, weight);
}

// Empties the point group sets and fills them again from the record counts, so init_pg must have
// run for every group. The camera point group joins the mocap groups in pg_cpg_mocap.
void ph_context::clear_pg_sets() {
  pg_all.clear();
  pg_mocap.clear();
  pg_non_mocap.clear();
  pg_cpg_mocap.clear();
  if (i_pg_camera >= 0) pg_cpg_mocap.insert(i_pg_camera);
  for (int i = 0; i < static_cast<int>(pg_entries.size()); ++i) {
    const ph::pginfo& g = pg_entries[i].pgi;
    // A mocap group keeps one record per point and sample.
    if (g.n_records() != g.num_p) {
      pg_mocap.insert(i);
      pg_cpg_mocap.insert(i);
    } else {
      pg_non_mocap.insert(i);
    }
    pg_all.insert(i);
  }
}

// A camera can be in several sets: a stereo primary is also in kgs_non_secondary, and the
// synchronisation sets are filled independently of the stereo ones.
void ph_context::rebuild_camera_sets() {
  for (auto* s : {&kgs_all, &kgs_non_secondary, &kgs_mono, &kgs_stereo_primary,
                  &kgs_stereo_secondary, &kgs_non_sync, &kgs_sync_primary, &kgs_sync_secondary})
    s->clear();
  const int n = static_cast<int>(kgs_entries.size());
  for (int i = 0; i < n; ++i) {
    const int m = kgs_entries[i].stereo_mode;
    if (m == ph::MODE_OFF) kgs_mono.insert(i);
    if (m == ph::MODE_PRIMARY) kgs_stereo_primary.insert(i);
    if (m == ph::MODE_SECONDARY) kgs_stereo_secondary.insert(i);
    if (m != ph::MODE_SECONDARY) kgs_non_secondary.insert(i);
  }
  for (int i = 0; i < n; ++i) {
    const int m = kgs_entries[i].sync_mode;
    if (m == ph::MODE_OFF) kgs_non_sync.insert(i);
    if (m == ph::MODE_PRIMARY) kgs_sync_primary.insert(i);
    if (m == ph::MODE_SECONDARY) kgs_sync_secondary.insert(i);
    kgs_all.insert(i);
  }
  // Links each pair back: if secondary camera 1 names camera 0, entry 0 gets partner 1. A negative
  // partner ends in the range check, one past the end in at().
  for (const int s : kgs_stereo_secondary) {
    const int p = kgs_entries[s].i_kgs_partner;
    if (p < 0) kiv::throw_range_check();
    kgs_entries.at(static_cast<std::size_t>(p)).i_kgs_partner = s;
  }
}

// ---- Reports -----------------------------------------------------------------------------

std::ostream& ph_context::out_tab_distance_constraints(std::ostream& out) const {
  const ph_info& names = ph_info::instance();
  tab_table t('+');
  t.new_caption();
  t << "distance constraints";
  t.new_separator();
  t.new_row();
  t << "Pgruppe" << "Punkt a" << "Punkt b" << "Distanz";
  t.new_separator();
  // Mocap groups are left out, and before clear_pg_sets has run the table has no rows below its
  // header.
  for (const int i : pg_non_mocap) {
    const ph_pgruppe& pg = pg_entries.at(static_cast<std::size_t>(i)).pg;
    const ph::pg_distance_constraint& d = pg.distance_constraint;
    if (!d.set) continue;
    t.new_row();
    t << tab_begin_entry << i << ": " << names.get_name_pg(i) << tab_end_entry;
    t << tab_begin_entry << d.i_a << ": " << names.get_name_p(i, d.i_a, 0) << tab_end_entry;
    t << tab_begin_entry << d.i_b << ": " << names.get_name_p(i, d.i_b, 0) << tab_end_entry;
    t << tab_begin_entry << d.distance << " cm" << tab_end_entry;
  }
  return out << t;
}
