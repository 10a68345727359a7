// The point constraints' common interface, the point mapper through which they see the points
// of their point group, and the point set that holds those points under the similarity the
// optimiser is trying.
//
// Motions, on which every derivative agrees: scaling by s about c, p -> c + s (p - c), at s = 1;
// rotation by the rotation vector w about c, p -> c + R(w) (p - c) with
// R(w) r = r + w x r + 1/2 w x (w x r), at w = 0; translation p -> p + x, at x = 0. Deviations
// are squared lengths; second derivatives are full 3x3 Hessians for w and x. Paired derivatives
// travel as num::dirprod2: first the gradient, second its second derivative.
#ifndef MRV_CONSTRAINTS_PNTC2_CONSTRAINT_H
#define MRV_CONSTRAINTS_PNTC2_CONSTRAINT_H

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/constraints/pntc2_error.h"
#include "core/constraints/pntc2_symm.h"
#include "numerics/umath.h"
#include "numerics/umath_direct_product.h"

namespace pntc2 {

using trf3 = umath::igl<double, 3>;

// What the mapper knows of one point.
struct point {
  bool exists = false;  // false: every other field is meaningless
  vec3 pos;
  bool finite = true;   // a point at infinity invalidates every constraint on it
  vec3 gradient;        // of the point's own ray deviation at pos: M pos - c
  mat3 hessian;         // M
};

// Turns a point index into the point's record.
class point_mapper_base {
 public:
  using argument_type = int;
  using result_type = point;

  virtual ~point_mapper_base() = default;
  virtual bool is_valid() const = 0;
  virtual point operator()(int index) const = 0;
  virtual point_mapper_base* clone() const = 0;
};

// The points a constraint reads its transformed positions and deviations from.
class point_set_base {
 public:
  virtual bool exists(int index) const = 0;
  virtual const vec3& pos(int index) const = 0;
  virtual double dev(int index) const = 0;
  virtual void dev(int index, double value) = 0;

 protected:
  ~point_set_base() = default;
};

struct point_set_entry {
  vec3 pos_orig;
  vec3 pos;
  double dev = std::numeric_limits<double>::infinity();  // +inf: none stored
};

// The constrained points of one point group under a trial similarity. After every transform
// operation pos = A pos_orig + t for every entry. pos and dev of an index without an entry
// throw error::bad_index.
class point_set final : public point_set_base {
 public:
  point_set() = default;
  point_set(const point_set& other);
  point_set& operator=(const point_set& other);
  ~point_set() = default;

  bool exists(int index) const override;
  const vec3& pos(int index) const override {
    if (index < 0 || static_cast<std::size_t>(index) >= lookup.size() || !lookup[index])
      throw error::bad_index();
    return lookup[index]->pos;
  }
  double dev(int index) const override;
  void dev(int index, double value) override;

  // Sets pos_orig and pos of the index's entry, adding it when absent.
  void insert(int index, const vec3& position);

  // Transform operations: each sets or composes the transform, then applies it.
  void set_transform(const trf3& x);
  void set_translation(const vec3& v);
  void set_rotation_scale(const mat3& r, double s);
  void set_rotation_scale_about(const mat3& r, const vec3& c, double s);
  void translate(const vec3& v);
  void rotate(const mat3& r, const vec3& c);
  void scale(const vec3& c, double s);
  void set_scale_about(const vec3& c, double s);
  void set_scale(double s);
  void set_rotation_about(const mat3& r, const vec3& c);
  void set_rotation(const mat3& r);
  // pos = A pos_orig + t for every entry, in index order.
  void apply();

  // The cube root of det A: the current scale.
  double current_scale() const;

  std::ostream& out(std::ostream& os) const;

  trf3 transform = trf3::identity();
  std::map<std::int32_t, point_set_entry> entries;
  std::vector<point_set_entry*> lookup;

 private:
  point_set_entry& find_or_add(int index);
  void rebuild_lookup(std::size_t size);
};

// The common interface of the point constraints. A constraint is built not established, with
// weight 1 and no mapper; its constraint set gives it the set's mapper on insertion.
class constraint_base {
 public:
  constraint_base();
  virtual ~constraint_base();

  virtual constraint_base* clone() const = 0;
  virtual void count(histogram& h) const = 0;
  virtual int multiplicity(const histogram& h) const = 0;
  virtual const char* classname() const = 0;
  virtual std::string info() const = 0;
  virtual std::string info(const point_set_base& ps) const;
  virtual bool is_valid() const;
  virtual bool validate();
  virtual bool is_established() const;
  virtual void is_established(bool e);
  virtual vec3 iter_newton(int index) const = 0;
  virtual void transform_nonestablished(const trf3& x, const point_set_base& ps) = 0;
  virtual vec3 project(int index, const mat3& metric) const = 0;
  virtual bool is_scale_fixing() const = 0;
  virtual bool is_scale_decoupled() const = 0;
  virtual bool is_scale_sensitive() const = 0;
  virtual bool is_scale_single_step() const = 0;
  virtual bool is_rotate_fixing() const = 0;
  virtual bool is_translate_fixing() const = 0;
  virtual bool is_translate_single_step() const = 0;
  virtual double dev(const point_set_base& ps) const = 0;
  virtual double dev(const point_set_base& ps, int index) const = 0;
  virtual double dev_tss(const vec3& y) const;
  virtual double ds_dev_p2c(const point_set_base& ps, const vec3& c) const = 0;
  virtual double dds_dev_p2c(const point_set_base& ps, const vec3& c) const = 0;
  virtual num::dirprod2<double, double> ds_dds_dev_p2c(const point_set_base& ps, const vec3& c) const;
  virtual vec3 dw_dev_p2c(const point_set_base& ps, const vec3& c) const = 0;
  virtual mat3 ddw_dev_p2c(const point_set_base& ps, const vec3& c) const = 0;
  virtual num::dirprod2<vec3, mat3> dw_ddw_dev_p2c(const point_set_base& ps, const vec3& c) const;
  virtual num::dirprod2<double, double> dw_ddw_dev_p2c(const point_set_base& ps, const vec3& c,
                                                   const vec3& a) const;
  virtual vec3 dx_dev_p2c(const point_set_base& ps) const = 0;
  virtual mat3 ddx_dev_p2c(const point_set_base& ps) const = 0;
  virtual num::dirprod2<vec3, mat3> dx_ddx_dev_p2c(const point_set_base& ps) const;
  virtual vec3 dx_dev_0_tss() const;
  virtual mat3 ddx_dev_0_tss() const;
  virtual bool align_to_establish(const point_set_base& ps) = 0;
  virtual void set_dev(point_set_base& ps) const;
  virtual bool is_translate_allowed() const = 0;
  virtual bool is_rotate_allowed() const = 0;
  virtual bool is_scale_allowed() const = 0;
  virtual bool is_pivot_fixed() const = 0;
  virtual bool is_axis_fixed() const = 0;
  virtual void translate(const vec3& v) = 0;
  virtual void rotate(const mat3& r, const vec3& c) = 0;
  virtual void scale(double s, const vec3& c) = 0;
  virtual void transform(const trf3& x) = 0;
  virtual symm::p_space get_p_space() const = 0;
  virtual symm::pa_space get_pa_space() const = 0;
  virtual symm::t_space get_t_space() const = 0;
  // Where an established constraint puts the point of the index: by default one Newton step
  // inside the constraint.
  virtual vec3 established_position(int index) const { return iter_newton(index); }

  std::vector<std::int32_t> indices;
  bool established = false;
  point_mapper_base* mapper = nullptr;  // the constraint set's; not owned
  double weight = 1.0;
  bool debug;

 protected:
  // For clone(): indices, established flag, debug flag; weight 1 and no mapper.
  constraint_base(const constraint_base& other);
  constraint_base& operator=(const constraint_base&) = delete;
};

// Whether the environment variable DEBUG_PNTC2_KIV is set.
bool debug_pntc2();

}  // namespace pntc2

#endif
