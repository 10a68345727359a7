// The kinds of a camera's rotation and position constraint, each set written once as a table:
// the enumerator, its number (the number the loader produces and the info stores) and whether
// its constraint class is built in this tree. Every question the calculation asks about a kind
// is one of the predicates below. A kind without a row (rotation 1 to 7, any number outside
// the tables) is undefined: the info keeps the number and installs the identity constraint.
#ifndef MRV_CONSTRAINTS_PH_CONSTRAINT_KINDS_H
#define MRV_CONSTRAINTS_PH_CONSTRAINT_KINDS_H

#include <cstddef>

namespace ph {

// Rotation kinds: X(enumerator, number, built, what the camera's rotation keeps). 9 to 15 are
// the constant kind plus the mask of the locked Euler angles: 1 the, 2 phi, 4 psi.
#define PH_ROT_CONSTRAINT_KINDS(X)                                            \
  X(rcon_none, 0, true, "no rotation constraint")                             \
  X(rcon_const, 8, true, "one constant rotation for all frames")              \
  X(rcon_lock_the, 9, true, "the locked to a path")                           \
  X(rcon_lock_phi, 10, true, "phi locked to a path")                          \
  X(rcon_lock_phi_the, 11, true, "phi and the locked to a path")              \
  X(rcon_lock_psi, 12, true, "psi locked to a path")                          \
  X(rcon_lock_the_psi, 13, true, "the and psi locked to a path")              \
  X(rcon_lock_phi_psi, 14, true, "phi and psi locked to a path")              \
  X(rcon_lock_phi_the_psi, 15, true, "phi, the and psi locked to a path")

// Position kinds: X(enumerator, number, built, where the camera's positions lie). 12 to 18 are
// the last circle kind plus the mask of the locked world axes: 1 x, 2 y, 4 z.
#define PH_POS_CONSTRAINT_KINDS(X)                                            \
  X(pcon_none, 0, true, "no position constraint")                             \
  X(pcon_point_free, 1, true, "one fixed position")                          \
  X(pcon_point_fixed_by_plane, 2, true, "one fixed position in a plane")     \
  X(pcon_plane_free, 3, true, "a plane")                                     \
  X(pcon_plane_aligned, 4, true, "a plane of a given normal")                \
  X(pcon_plane_fixed, 5, true, "a given plane")                              \
  X(pcon_line_free, 6, true, "a line")                                        \
  X(pcon_line_aligned_by_plane, 7, true, "a line parallel to a plane")       \
  X(pcon_line_fixed_by_plane, 8, true, "a line in a given plane")            \
  X(pcon_circle_free, 9, true, "a circle")                                    \
  X(pcon_circle_aligned, 10, true, "a circle of a given normal")             \
  X(pcon_circle_fixed_by_plane, 11, true, "a circle in a given plane")       \
  X(pcon_lock_x, 12, true,  "a path locked in x")                             \
  X(pcon_lock_y, 13, true,  "a path locked in y")                             \
  X(pcon_lock_xy, 14, true,  "a path locked in x and y")                      \
  X(pcon_lock_z, 15, true,  "a path locked in z")                             \
  X(pcon_lock_xz, 16, true,  "a path locked in x and z")                      \
  X(pcon_lock_yz, 17, true,  "a path locked in y and z")                      \
  X(pcon_lock_xyz, 18, true,  "a path locked in x, y and z")

// An int underneath: an undefined number is stored as it came.
enum rot_constraint_enum : int {
#define PH_X(e, n, built, what) e = n,
  PH_ROT_CONSTRAINT_KINDS(PH_X)
#undef PH_X
};
enum pos_constraint_enum : int {
#define PH_X(e, n, built, what) e = n,
  PH_POS_CONSTRAINT_KINDS(PH_X)
#undef PH_X
};

// One row of a kind table.
struct constraint_kind_row {
  int kind;
  bool built;
  const char* what;
};
inline constexpr constraint_kind_row rot_constraint_kinds[] = {
#define PH_X(e, n, built, what) {n, built, what},
    PH_ROT_CONSTRAINT_KINDS(PH_X)
#undef PH_X
};
inline constexpr constraint_kind_row pos_constraint_kinds[] = {
#define PH_X(e, n, built, what) {n, built, what},
    PH_POS_CONSTRAINT_KINDS(PH_X)
#undef PH_X
};

// The row of kind k in a table, or null for an undefined kind.
template <std::size_t N>
constexpr const constraint_kind_row* kind_row(const constraint_kind_row (&table)[N], int k) {
  for (const constraint_kind_row& r : table)
    if (r.kind == k) return &r;
  return nullptr;
}

// ---- Rotation kinds ---------------------------------------------------------------------------

// The locked kind of the project's channel locks x (the), y (phi) and z (psi); one must be set.
constexpr rot_constraint_enum rcon_locked(bool x, bool y, bool z) {
  return static_cast<rot_constraint_enum>(rcon_const + (x ? 1 : 0) + (y ? 2 : 0) + (z ? 4 : 0));
}
// True for a kind with a row.
constexpr bool rcon_defined(int k) { return kind_row(rot_constraint_kinds, k) != nullptr; }
// True for a kind with a row whose constraint class is not built yet.
constexpr bool rcon_not_built(int k) {
  const constraint_kind_row* r = kind_row(rot_constraint_kinds, k);
  return r != nullptr && !r->built;
}
// Neither none nor constant: the kinds whose angles follow a path (9 to 15; an undefined
// kind, which holds the identity, answers true as well). Only these constrain a step of the
// finetuning and the sync engines.
constexpr bool rcon_follows_path(int k) { return k != rcon_none && k != rcon_const; }

// ---- Position kinds ---------------------------------------------------------------------------

// The locked kind of the project's channel locks x, y and z; one must be set.
constexpr pos_constraint_enum pcon_locked(bool x, bool y, bool z) {
  return static_cast<pos_constraint_enum>(pcon_circle_fixed_by_plane + (x ? 1 : 0) + (y ? 2 : 0) +
                                          (z ? 4 : 0));
}
// True for a kind with a row.
constexpr bool pcon_defined(int k) { return kind_row(pos_constraint_kinds, k) != nullptr; }
// True for a kind with a row whose constraint class is not built yet.
constexpr bool pcon_not_built(int k) {
  const constraint_kind_row* r = kind_row(pos_constraint_kinds, k);
  return r != nullptr && !r->built;
}
// The fixed-camera-position kinds (1, 2): the camera stands on one point, its path keeps only
// a common translation.
constexpr bool pcon_fixes_position(int k) {
  return k == pcon_point_free || k == pcon_point_fixed_by_plane;
}
// The kinds locked to a reference path in one to three world axes (12 to 18).
constexpr bool pcon_locks_path(int k) { return k >= pcon_lock_x && k <= pcon_lock_xyz; }

}  // namespace ph

#endif
