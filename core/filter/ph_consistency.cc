/*
 * Refits the camera pose of single frames to a point group and reports the deviation before and
 * after. The position, rotation and stereo checks share one course: weight the rays, pick a fit by
 * the number of common weighted points, write the pose back and add a table row if the log can
 * take it. With too few points the pose stays, except that a rotation constraint can act alone.
 * check_filled_frame chains rotation and position for one frame and lets the rotation alone decide
 * whether the frame becomes defined.
 */
#include "core/filter/ph_consistency.h"

#include <sstream>

#include "core/adjust/ph_anpassung_sb_pg_rot.h"
#include "core/adjust/ph_newton_fits.h"
#include "core/adjust/ph_one_point_fits.h"
#include "core/objects/ph_kernels.h"
#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_sb_pg.h"
#include "core/pginfo/ph_quotspace.h"

namespace ph {

namespace {

// The fits' log context: the check's stream, no logger.
fit_log fit_log_of(const logstream& log) {
  fit_log l;
  l.stream = log;
  return l;
}

// The number of columns has to match what the check writes per row: five values for position and
// rotation, seven for stereo.
void header(tab_table& t, const char* caption, std::initializer_list<const char*> columns) {
  t.force_tab_end();
  t.new_caption();
  t << caption;
  t.new_separator();
  t.new_row();
  for (const char* c : columns) t << c;
  t.force_tab_end();
  t.new_separator();
}

// Both conditions are needed: a constraint object can be established while the camera's kind is
// pcon_none, and then it must not act.
bool pos_constraint_applies(const constraint_info& ci) {
  return ci.pos_constraint->established && ci.pos_kind != pcon_none;
}

bool rot_constraint_applies(const constraint_info& ci) {
  return ci.rot_constraint->is_established() && ci.rot_kind != rcon_none;
}

}  // namespace

// False without a stream and also once the stream has any error state. The checks then skip both
// deviations and the table row, but still fit.
bool log_usable(const logstream& log) {
  const std::ostream* os = log.stream();
  return os != nullptr && os->good();
}

std::string sb_ref_text(const sb_ref& r) {
  std::ostringstream os;
  out_member(os, r);
  return os.str();
}

void flush_table(const logstream& log, const tab_table& table) {
  if (log_usable(log)) *log.stream() << table;
}

// ---- Position ---------------------------------------------------------------------------------

void consistency_sb_pos::out_tab() {
  if (!log_usable(log)) return;
  header(table, "ph::consistency_sb_pos", {"sb", "vorher", "nacher", "ok?", "passes"});
}

// Two or more common points go to the iterative fit, a single one to a direct fit with one pass.
// With none the position is kept and changed stays false.
void consistency_sb_pos::check() {
  ph_sbuendel& b = sb.sb();
  int passes = 0;
  // The weights must be current before the points are counted and the deviation is taken, since
  // both depend on them.
  wichten(b, *pg);
  const bool report = log_usable(log);
  double before = 0;
  if (report) before = dev(b, *pg);
  changed = false;
  bool fitted = false;
  vec3 p = b.pos;
  if (common_weighted_fin_at_least(b, *pg, 2)) {
    anpassung_sb_pg_trans_newton f;
    f.log = fit_log_of(log);
    f.sb = &b;
    f.pg = pg;
    f.pos = b.pos;
    f.opt(false);
    p = f.pos;
    passes = f.n_iter;
    fitted = true;
  } else if (common_weighted_fin_at_least(b, *pg, 1)) {
    anpassung_sb_pg_trans f;
    f.log = fit_log_of(log);
    f.sb = &b;
    f.pg = pg;
    f.pos = b.pos;
    f.opt();
    p = f.pos;
    passes = 1;
    fitted = true;
  }
  if (fitted) {
    // The fit itself knows nothing of the constraint; its result is projected afterwards. The
    // projected position can fit worse than the old one and is still written. ci is read only when
    // use_constraint is set.
    if (use_constraint && pos_constraint_applies(*ci)) p = ci->pos_constraint->proj(p, sb.i_frame);
    b.translatieren_absolut(p);
    // Says that a fit ran and its position was written, not that the deviation fell.
    changed = true;
  }
  if (!report) return;
  const double after = dev(b, *pg);
  table.new_row();
  // An unchanged deviation counts as "bad" here, so a frame without usable points is reported that
  // way, with 0 passes.
  table << sb_ref_text(sb) << before << after << (after < before ? "good" : "bad") << passes;
}

// ---- Rotation ---------------------------------------------------------------------------------

void consistency_sb_rot::out_tab() {
  if (!log_usable(log)) return;
  header(table, "ph::consistency_sb_rot", {"sb", "vorher", "nacher", "ok?", "passes"});
}

// Chooses like the position check, but has a third way out: with no common point an established
// rotation constraint can set the orientation alone. That also sets changed, so check_filled_frame
// accepts such a frame.
void consistency_sb_rot::check() {
  ph_sbuendel& b = sb.sb();
  int passes = 0;
  wichten(b, *pg);
  const bool report = log_usable(log);
  double before = 0;
  if (report) before = dev(b, *pg);
  changed = false;
  bool fitted = false;
  mat3 r = b.orn;
  if (common_weighted_at_least(b, *pg, 2)) {
    if (align_first) {
      // The alignment works on a copy, so a failed one leaves the frame as it was. On success the
      // new orientation becomes the start value of the Newton fit below.
      ph_sbuendel copy = b;
      if (ausrichten_sb_pg(copy, *pg)) b.rotieren_absolut(copy.orn);
    }
    anpassung_sb_pg_rot_newton f;
    f.log = fit_log_of(log);
    f.sb = &b;
    f.pg = pg;
    f.rot = b.orn;
    f.opt();
    r = f.rot;
    passes = f.n_iter;
    fitted = true;
  } else if (common_weighted_at_least(b, *pg, 1)) {
    anpassung_sb_pg_rot_1p f;
    f.log = fit_log_of(log);
    f.sb = &b;
    f.pg = pg;
    f.rot = b.orn;
    f.opt();
    r = f.rot;
    passes = 1;
    fitted = true;
  } else if (use_constraint && rot_constraint_applies(*ci)) {
    // Without points the constraint alone can still say where the camera looks.
    b.rotieren_absolut(ci->project_rcon(b.orn, sb.i_frame));
    passes = 1;
    // fitted stays false here, which keeps the block below from projecting and writing a second
    // time.
    changed = true;
  }
  if (fitted) {
    if (use_constraint && rot_constraint_applies(*ci)) r = ci->project_rcon(r, sb.i_frame);
    b.rotieren_absolut(r);
    changed = true;
  }
  if (!report) return;
  const double after = dev(b, *pg);
  table.new_row();
  table << sb_ref_text(sb) << before << after << (after < before ? "good" : "bad") << passes;
}

// ---- Stereo rotation --------------------------------------------------------------------------

void consistency_sb_rot_stereo::out_tab(tab_table& t) {
  header(t, "ph::consistency_sb_rot_stereo",
         {"sb_prim", "sb_sec", "vorher", "nacher", "n_s/case", "ok?", "passes"});
}

// Treats both frames as one unit and sums their deviations. Unlike the single checks it applies no
// constraint and sets no changed flag.
void consistency_sb_rot_stereo::check() {
  ph_sbuendel& p = sb_prim.sb();
  ph_sbuendel& s = sb_sec.sb();
  int passes = 0;
  int which = 0;
  wichten(p, *pg);
  wichten(s, *pg);
  const bool report = log_usable(log);
  double before = 0;
  if (report) before = dev(p, *pg) + dev(s, *pg);
  if (common_weighted_excl_at_least(p, s, *pg, 2)) {
    if (align_first) {
      // The pivot is taken before either frame turns, as both have to turn about the same point.
      const vec3 c = pivot(sb_prim, sb_sec);
      ph_anpassung_sb_pg_rot a;
      a.init(p, *pg, false);
      if (a.opt()) {
        // The turn that leads from the present orientation of the primary to the aligned one: d *
        // p.orn gives a.trf.m. Applying the same d about the same c to both frames keeps their
        // relative pose.
        const mat3 d = a.trf.m * umath::trans(p.orn);
        p.rotieren(d, c);
        s.rotieren(d, c);
      }
    }
    // The fit works on copies; its two poses, preset to the current ones, are the refit.
    anpassung_sb_stereo_pg_rot_newton f;
    f.log = fit_log_of(log);
    f.sb_a = &p;
    f.sb_b = &s;
    f.pg = pg;
    f.trf_a = {p.orn, p.pos};
    f.trf_b = {s.orn, s.pos};
    f.opt();
    p.transformieren_absolut(f.trf_a);
    s.transformieren_absolut(f.trf_b);
    passes = f.n_iter;
    // Goes into the column "n_s/case": 2 for the Newton fit, 1 for the one-point fit, 0 when
    // neither ran.
    which = 2;
  } else if (common_weighted_excl_at_least(p, s, *pg, 1)) {
    anpassung_sb_stereo_pg_trans f;
    f.log = fit_log_of(log);
    f.sb_a = &p;
    f.sb_b = &s;
    f.pg = pg;
    f.trf_a = {p.orn, p.pos};
    f.trf_b = {s.orn, s.pos};
    f.opt();
    p.transformieren_absolut(f.trf_a);
    s.transformieren_absolut(f.trf_b);
    passes = 1;
    which = 1;
  }
  // The table belongs to the caller and may be null. The poses are already written at this point,
  // so only the report is dropped.
  if (!report || table == nullptr) return;
  const double after = dev(p, *pg) + dev(s, *pg);
  table->new_row();
  *table << sb_ref_text(sb_prim) << sb_ref_text(sb_sec) << before << after << which
         << (after <= before ? "good" : "bad") << passes;
}

// ---- Filled frames ----------------------------------------------------------------------------

bool check_filled_frame(const logstream& log, const sb_ref& ref, ph_pgruppe& pg,
                        bool use_constraint, const constraint_info* ci, bool align_first) {
  ph_sbuendel& b = ref.sb();
  // Kept because the rotation check may already have turned the frame, through its alignment step,
  // before it throws.
  const mat3 saved = b.orn;
  bool accepted = false;
  {
    consistency_sb_rot c(log, ref, pg, use_constraint, ci, align_first, '+');
    c.out_tab();
    try {
      c.check();
      // Reached only when the check returns, so an exception leaves accepted at false.
      accepted = c.changed;
    } catch (...) {
      // Some exceptions are passed on from here and end the function; the others count as a
      // refused rotation, and the table is still written.
      rethrow_if_passed_through();
    }
    flush_table(log, c.table);
  }
  if (accepted) {
    // The reference holds its camera as const, hence the cast. The frame becomes defined only
    // here, after an accepted rotation.
    const_cast<ph_kgsequenz*>(ref.kgs)
        ->sbs.at(static_cast<std::size_t>(ref.i_pg))
        .set_defd(static_cast<unsigned long>(ref.i_frame), true);
  } else {
    b.rotieren_absolut(saved);
  }
  // The position is refitted even when the rotation was refused, then with the restored
  // orientation. Its outcome does not enter the return value.
  consistency_sb_pos p(log, ref, pg, use_constraint, ci, '+');
  p.out_tab();
  try {
    p.check();
  } catch (...) {
    rethrow_if_passed_through();
  }
  flush_table(log, p.table);
  return accepted;
}

}  // namespace ph
