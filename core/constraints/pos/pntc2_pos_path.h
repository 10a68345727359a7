// The base of the position constraints that lock a camera's path to a reference path given
// frame by frame (in all three components, along one direction, or in the plane normal to a
// direction): the reference data and report tables the subclasses supply, the flags that
// describe the reference path, the scale a fit recorded, and display geometry that follows the
// scene's motions.
//
// Display invariant after every motion, reset and prepare_visual: with A, t the linear part and
// translation of trf, s = cbrt(det A) (real cube root: a reflection gives s < 0) and R = A / s,
// u = R u_orig, v = R v_orig, w = R w_orig, center = A center_orig + t, radius = s radius_orig.
// Motions warn about what is not free and are applied all the same; the reference positions are
// never moved by them.
#ifndef MRV_CONSTRAINTS_POS_PNTC2_POS_PATH_H
#define MRV_CONSTRAINTS_POS_PNTC2_POS_PATH_H

#include "core/constraints/pos/pntc2_pos.h"
#include "numerics/tb.h"

#include <ostream>

namespace pntc2 {

class pos_constraint_path_base : public pos_constraint_base {
 public:
  // The checked motions: the warning first, then the base motion about x0, then apply_srt.
  void scale(double s) override;
  void rotate(const mat3& r) override;
  void translate(const vec3& x) override;
  void transform(const trf3& t) override;
  void reset() override;

  bool is_rotate_fixing() const override { return true; }
  bool is_translate_fixing() const override { return true; }
  bool is_translate_single_step() const override { return true; }
  // Every concrete class replaces it; this one writes that it is missing.
  void prepare_visual(const pos_path& p) override;

  // ---- reference data, filled once by the loader ----
  // Resizes to n frames (n >= 0); new frames start at (0, 0, 0), old ones keep theirs.
  virtual void set_num_frames(int n) = 0;
  virtual int num_frames() const = 0;
  // Frame i's reference position; std::out_of_range outside 0 .. num_frames() - 1.
  virtual void insert_position(int i, const vec3& r) = 0;
  virtual vec3 get_position(int i) const = 0;
  // Recomputes the flags that describe the reference path (and x0 where the class sets it).
  virtual void update_is_constant() = 0;

  // Recomputes the transformed display fields from trf and the _orig fields.
  virtual void apply_srt();

  // The point-pair and samples tables of the last opt; copies share them.
  virtual tb::table table_entries() const = 0;
  virtual tb::table table_samples() const = 0;

  // Appends the rows every path-locked table shares (t is a handle: they land in the caller's).
  void to_tab(tb::table t) const;

  bool is_constant = false;
  bool is_linear = false;
  vec3 linear_direction;
  double scale_by_opt = 1.0;
  bool has_scale_by_opt = false;
  vec3 u, u_orig;
  vec3 v, v_orig;
  vec3 w, w_orig;
  vec3 center, center_orig;
  double radius = 1.0, radius_orig = 1.0;

 protected:
  pos_constraint_path_base() = default;
  pos_constraint_path_base(const pos_constraint_path_base&) = default;
  pos_constraint_path_base& operator=(const pos_constraint_path_base&) = default;

  // ---- steps the subclasses share ----
  // std::invalid_argument for n < 0.
  static void check_num_frames(int n);
  // std::invalid_argument naming frame i when a component of r is not finite.
  static void check_finite_position(int i, const vec3& r);
  // std::out_of_range when an enabled entry of p lies at or beyond n: opt checks this before
  // it changes anything.
  static void check_fit_frames(const pos_path& p, int n);
  // center_orig and radius_orig from the counted entries' positions, then apply_srt.
  void visual_from_path(const pos_path& p);
  // The table "pqw_entries": list index, w and sqrt_dev of every pair.
  template <typename Entries>
  static tb::table pqw_table(const Entries& entries) {
    tb::table t;
    t << tb::row << tb::caption << "pqw_entries";
    t << tb::row << "i" << "w" << "sqrt_dev" << tb::separator;
    int j = 0;
    for (const auto& e : entries) t << tb::row << j++ << e.w << e.sqrt_dev;
    return t;
  }
  // After a fit moved p by trf_opt: trf_path := trf_opt o trf_path, apply_trf; every enabled
  // entry's dev_sq := dist(p, k); every entry's weight from its dev_sq relative to their mean
  // (1 below 3 times, exp(-(r - 3)) to 5 times, 0 beyond or NaN), each write counted;
  // dist_avg_wgh_sq := dist(p); the scale of a decoupled class recorded.
  void finish_fit(pos_path& p);
};

}  // namespace pntc2

#endif
