// ph_pgruppe: a point group: points by index, each with its untransformed and its transformed
// position under the group's similarity (ph_ptransform). Points at infinity are unit directions
// that the transform only rotates. Fixed points refuse to be entered again. A sampled group
// (points per sample n > 0, index = sample * n + point) can be followed by a ph::pslices, whose
// three callbacks the group calls when a point is entered, removed or all are cleared; group
// and slice set each detach the other on destruction. Indices are never negative.
#ifndef MRV_CORE_OBJECTS_PH_PGRUPPE_H
#define MRV_CORE_OBJECTS_PH_PGRUPPE_H

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "core/objects/ph_ptransform.h"
#include "util/kiv_map_vector.h"

class ph_pgruppe;
class ph_sbuendel;

namespace ph {

// One point of a group.
struct pg_point {
  double w = 1;
  bool fixed = false;
  bool inf = false;
  vec3 p_orig{};
  vec3 p_trf{};
};

enum pg_cb_action_enum {
  PG_CB_INSERT = 0,  // a point was entered or changed (its index)
  PG_CB_ERASE = 1,   // a point is about to be removed (its index)
  PG_CB_CLEAR = 2,   // all points are about to be removed (index -1)
};

class pg_callback {
 public:
  virtual void call(int index, pg_cb_action_enum action) const = 0;

 protected:
  ~pg_callback() = default;
};

struct ps_point {
  const pg_point* p = nullptr;
};

// The points of one sample, keyed by their index within the sample.
struct pslice {
  kiv::map_vector<int, ps_point> points;
  int n = 0;  // points per sample
};

class pslices;

// The distance of two points of a group, as the project sets it (cm).
struct pg_distance_constraint {
  bool set = false;
  int i_a = -1;
  int i_b = -1;
  double distance = 0;
};

// Keeps the slices of a slice set in step with the group it is bound to.
class ps_callback_from_pg : public pg_callback {
 public:
  // With n the points per slice, k = index / n and j = index % n: 0 points entry j of slice k
  // at the group's record, 1 removes it, 2 empties every slice. std::out_of_range for a k past
  // the last slice.
  void call(int index, pg_cb_action_enum action) const override;

  ph_pgruppe* pg = nullptr;  // null while unbound
  pslices* ps = nullptr;
};

class pslices {
 public:
  pslices(int points_per_slice, int n_slices);
  ~pslices();
  pslices(const pslices&) = delete;
  pslices& operator=(const pslices&) = delete;

  // Binds the callbacks to g's insert, erase and clear hooks and rebuilds every slice from the
  // points of g.
  void bind(ph_pgruppe& g);

  std::vector<pslice> slices;
  int n_per_slice;
  int n_slices;
  ps_callback_from_pg cb_insert, cb_erase, cb_clear;
};

}  // namespace ph

class ph_pgruppe : public ph_ptransform {
 public:
  using points_type = kiv::map_vector<int, ph::pg_point>;
  // Tells the constructor from the weighted points of a group from the copy constructor.
  struct weighted_points_t {};
  static constexpr weighted_points_t weighted_points{};

  ph_pgruppe() = default;
  ph_pgruppe(const ph_pgruppe& o);
  // The points of o whose weight is above 0, entered as finite, under o's composite transform.
  ph_pgruppe(const ph_pgruppe& o, weighted_points_t);
  // Copies transform and points; the hooks become null (neither taken over nor called).
  ph_pgruppe& operator=(const ph_pgruppe& o);
  virtual ~ph_pgruppe();

  bool good(int i) const { return points.map().count(i) != 0; }
  // ph_undefined_index when there is no point i.
  points_type::map_type::const_iterator find_or_throw(int i) const;
  // Enters or re-enters point i; ph_undefined_index for a negative i, ph_moving_fixed_point
  // (nothing changed, no hook called) for a fixed point.
  void p_orig_insert(int i, ph::vec3 position, double weight, bool infinite);
  void p_erase(int i);
  // Removes every point and resets the transform without update_trf.
  void clear();
  // Unit direction from c to point i under the transform.
  ph::vec3 dir_trf(int i, const ph::vec3& c) const;
  // Copies of the slice's points (records taken as they are); others stay, nothing is called.
  void assign_slice(const ph::pslice& s);
  // Re-transforms every point.
  void update_trf() override;

  // The report table with the point names of group i_pg.
  std::ostream& out_tab(std::ostream& os, int i_pg) const;

  points_type points;
  int points_per_sample = 0;
  ph::pg_distance_constraint distance_constraint;
  const ph::pg_callback* insert_hook = nullptr;
  const ph::pg_callback* erase_hook = nullptr;
  const ph::pg_callback* clear_hook = nullptr;
  // The point-set key (ph::point_set_key) once computed; 0 while not. Inserting or removing a
  // point, clearing and assigning a slice reset it; copies carry it.
  mutable std::uint64_t point_set_key_cache = 0;

 private:
  void detach_hooks();
};

std::ostream& operator<<(std::ostream& os, const ph_pgruppe& g);

namespace ph {

// Dynamic weights of sb's rays from pg: 1 / d^2 for a finite point at squared distance d^2
// from the camera (a "." on standard output and no change at d^2 = 0), 1 at infinity. Always
// true.
template <class PG>
bool wichten(ph_sbuendel& sb, const PG& pg);
template <>
bool wichten<ph_pgruppe>(ph_sbuendel& sb, const ph_pgruppe& pg);

// The weighted squared deviation of sb against pg over their common point indices: per point
// w_stat * w_dyn * |d x (p - c)|^2 (|d x p|^2 at infinity), d the ray's world direction and c
// the bundle's position; not normalised, 0 without common points.
double dev(const ph_sbuendel& sb, const ph_pgruppe& pg);

}  // namespace ph

#endif
