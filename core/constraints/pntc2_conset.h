// The point constraints of one point group: the set owns them and their shared point mapper,
// answers for the whole set (what it fixes, its free spaces, its weighted deviation and centre,
// the translation single step) and carries its constraints along when the group moves.
// Every question runs over the valid constraints only, or over the established ones where the
// name says so.
#ifndef MRV_CONSTRAINTS_PNTC2_CONSET_H
#define MRV_CONSTRAINTS_PNTC2_CONSET_H

#include <iosfwd>
#include <string>
#include <vector>

#include "core/constraints/pntc2_constraint.h"

namespace pntc2 {

class conset_pgroup {
 public:
  conset_pgroup();
  ~conset_pgroup();
  conset_pgroup(const conset_pgroup&) = delete;
  conset_pgroup& operator=(const conset_pgroup&) = delete;

  // Takes ownership; gives the constraint the set's mapper and returns its index. When the
  // vector cannot grow the constraint is destroyed and the failure passes on.
  int insert(constraint_base* c);

  bool is_rotate_fixing() const;
  bool is_translate_fixing() const;
  bool is_scale_fixing() const;
  int num_translate_fixing_points() const;

  // Weighted means; the undivided sum when the weights add up to exactly 0.
  double dev(const point_set_base& ps) const;
  double dev_tss(const point_set_base& ps) const;
  void set_dev(point_set_base& ps) const;

  void scale(double s, const vec3& c);
  void translate(const vec3& v);
  void rotate(const mat3& r, const vec3& c);
  void transform(const trf3& x);

  symm::p_space get_p_space() const;
  symm::pa_space get_pa_space() const;
  symm::t_space get_t_space() const;
  symm::p_space get_p_space_established() const;
  symm::pa_space get_pa_space_established() const;
  symm::t_space get_t_space_established() const;
  symm::t_space get_t_space_of_points() const;
  symm::p_space get_p_space_of_points() const;
  symm::pa_space get_pa_space_of_points() const;

  // The weighted centre of the constrained points, or the fallback without weight.
  vec3 get_center_of_mass(const point_set_base& ps, const vec3& fallback) const;
  // The Newton step of the translation-single-step constraints; zero after any failure.
  vec3 translate_single_step(const point_set_base& ps) const;
  void get_translation_subspace(const point_set_base& ps, subspace& out) const;
  vec3 dx_dev_p2c(const point_set_base& ps) const;
  mat3 ddx_dev_p2c(const point_set_base& ps) const;

  std::ostream& out_tab(std::ostream& os, const point_set_base& ps) const;
  std::ostream& out_tab(std::ostream& os) const;

  std::string name;
  std::vector<constraint_base*> constraints;
  point_mapper_base* mapper = nullptr;  // owned
  bool debug;

 private:
  template <typename Pred>
  symm::p_space p_space_over(Pred use) const;
  template <typename Pred>
  symm::pa_space pa_space_over(Pred use) const;
  template <typename Pred>
  symm::t_space t_space_over(Pred use) const;
};

}  // namespace pntc2

#endif
