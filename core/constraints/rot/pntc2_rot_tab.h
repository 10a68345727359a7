// The shared frame of the rotation constraints' report tables: a caption of the class name,
// angles in degrees as phi, the, psi of the Euler order (y, x, z), the sample cells of a path
// entry and the closing "mean" row. Each table is built whole and only then written.
#ifndef MRV_CONSTRAINTS_ROT_PNTC2_ROT_TAB_H
#define MRV_CONSTRAINTS_ROT_PNTC2_ROT_TAB_H

#include <iosfwd>

#include "core/constraints/rot/pntc2_rot.h"
#include "numerics/tb.h"

namespace pntc2::rot_tab {

// Radians to degrees, as the tables multiply.
inline constexpr double deg = 57.29577951308232;

// phi, the, psi of q in degrees (q need not be of unit length).
vec3 euler_deg(const quat& q);
// The squared four-dimensional distance |p - q|^2, no sign identified.
double dist_sq(const quat& p, const quat& q);
// 2 sqrt(d) in degrees: through 180 / pi for the constant and three-angle tables, through deg
// for the others (the two differ in the last bit).
double dist_deg(double d, bool by_pi);

// A table whose first row is the caption `name`.
tb::table with_caption(const char* name);
// Appends n empty cells to the current row.
void empty_cells(tb::table& t, int n);

// The sums of the enabled frames of a frame table.
struct frame_sums {
  int enabled = 0;
  double weight = 0;
  double dist = 0;
  double angle = 0;
};

// Writes "i_frame", "enabled" cells of frame i and, for an enabled entry, nothing more.
void frame_start(tb::table& t, int i, bool enabled);
// The cells of an enabled frame after its angle cells: its sample angles, weight, d and the
// angular distance; adds the frame to s.
void frame_sample(tb::table& t, const rot_path_entry& e, const quat& ref, bool by_pi,
                  frame_sums& s);
// The rule and the "mean" row over n frames with `angle_cells` empty cells; with
// `guard_empty` the means of n = 0 are 0, 0, 0, else every mean divides.
void mean_row(tb::table& t, const frame_sums& s, int n, int angle_cells, bool guard_empty);

// Writes t to os in one piece and returns os.
std::ostream& write(std::ostream& os, tb::table& t);

}  // namespace pntc2::rot_tab

#endif
