// The consistency checks of a frame whose camera position or rotation was changed from outside
// the ray geometry (by interpolation or a path filter). A check gives the frame's rays new
// dynamic weights against the point group, refits the changed quantity with the small fits of
// core/adjust (projected onto the camera's constraint where asked), applies the refit and, when
// the log stream is usable, writes one table row: the deviation before and after, a verdict
// and the fit's iterations. The caller fills the fields, calls out_tab, then check; what
// happens to the table afterwards is the caller's choice. Exceptions of the fits and of the
// constraint projections pass to the caller; std::out_of_range for a reference outside its
// camera sequence.
#ifndef MRV_CORE_FILTER_PH_CONSISTENCY_H
#define MRV_CORE_FILTER_PH_CONSISTENCY_H

#include <string>

#include "core/constraints/ph_constraint_info.h"
#include "core/objects/ph_logstream.h"
#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbuendel.h"
#include "util/tab_table.h"

namespace ph {

// The handle has a stream and the stream has no error flag set.
bool log_usable(const logstream& log);
// The table text of a frame reference: "[id_tspec: " camera ";" group "," frame "]".
std::string sb_ref_text(const sb_ref& r);
// Writes the table to the handle's stream when it is usable.
void flush_table(const logstream& log, const tab_table& table);

// The position of one bundle. "good" only when the deviation fell.
class consistency_sb_pos {
 public:
  consistency_sb_pos(const logstream& log, const sb_ref& sb, ph_pgruppe& pg, bool use_constraint,
                     const constraint_info* ci, char frame = '+')
      : log(log), sb(sb), pg(&pg), use_constraint(use_constraint), ci(ci), table(frame) {}

  void out_tab();
  void check();

  logstream log;
  sb_ref sb;
  ph_pgruppe* pg;
  bool use_constraint;
  const constraint_info* ci;  // read only with use_constraint
  tab_table table;
  bool changed = false;  // the bundle was moved
};

// The rotation of one bundle. "good" only when the deviation fell.
class consistency_sb_rot {
 public:
  consistency_sb_rot(const logstream& log, const sb_ref& sb, ph_pgruppe& pg, bool use_constraint,
                     const constraint_info* ci, bool align_first, char frame = '+')
      : log(log),
        sb(sb),
        pg(&pg),
        use_constraint(use_constraint),
        ci(ci),
        align_first(align_first),
        table(frame) {}

  void out_tab();
  void check();

  logstream log;
  sb_ref sb;
  ph_pgruppe* pg;
  bool use_constraint;
  const constraint_info* ci;
  bool align_first;  // turn the bundle towards the points before the fit
  tab_table table;
  bool changed = false;  // the bundle was turned
};

// The common rotation of a stereo pair in one frame. "good" when the deviation did not grow.
class consistency_sb_rot_stereo {
 public:
  consistency_sb_rot_stereo(const logstream& log, const sb_ref& sb_prim, const sb_ref& sb_sec,
                            ph_pgruppe& pg, bool align_first = false, tab_table* table = nullptr)
      : log(log), sb_prim(sb_prim), sb_sec(sb_sec), pg(&pg), align_first(align_first),
        table(table) {}
  // Both cameras' bundles of group i_pg at the frame.
  consistency_sb_rot_stereo(const logstream& log, int i_pg, int frame, const ph_kgsequenz& prim,
                            const ph_kgsequenz& sec, ph_pgruppe& pg, bool align_first = false,
                            tab_table* table = nullptr)
      : consistency_sb_rot_stereo(log, sb_ref{&prim, i_pg, frame}, sb_ref{&sec, i_pg, frame}, pg,
                                  align_first, table) {}

  // Appends caption, separator, header and separator to `t`, unconditionally.
  static void out_tab(tab_table& t);
  void check();

  logstream log;
  sb_ref sb_prim;
  sb_ref sb_sec;
  ph_pgruppe* pg;
  bool align_first;
  tab_table* table;  // no row without one
};

// The checks of a frame whose pose was filled: the rotation check (align_first as given,
// frame character '+'), then the position check, each table written to the log stream. When
// the rotation check refitted the frame it becomes defined (an anchor) and true is returned;
// otherwise, also when the check throws, the frame gets its orientation back. Errors of the
// position check are dropped; ph::cancelled passes.
bool check_filled_frame(const logstream& log, const sb_ref& ref, ph_pgruppe& pg,
                        bool use_constraint, const constraint_info* ci, bool align_first);

}  // namespace ph

#endif
