// The path-locked position constraints. Frame i holds a reference position r_i; the squared
// offset of a position p from frame i is (p - r_i)^T M (p - r_i):
//  - one direction d (rank 1): M = d d^T, frame i's subspace the plane through r_i normal to d;
//  - plane-locked (rank 2): M = I - d d^T, frame i's subspace the line through r_i along d;
//  - three axes: M = I, frame i's subspace the point r_i.
// The distances and derivatives are one implementation over M (pos_constraint_path_measured);
// the one-direction and plane-locked classes are one implementation over the rank. The cached
// reference centre of dx_dev_p2c is keyed by the path's identity and its change_count, so
// another path, or a copy, never reads a centre computed for a different set of weights.
// Reference positions must be finite; they are fixed after loading.
#ifndef MRV_CONSTRAINTS_POS_PNTC2_POS_PATH_LOCKED_H
#define MRV_CONSTRAINTS_POS_PNTC2_POS_PATH_LOCKED_H

#include <cstdint>
#include <vector>

#include "core/constraints/pos/pntc2_pos_path.h"
#include "core/constraints/pos/pntc2_pos_path_sums.h"
#include "numerics/num_sub.h"
#include "numerics/num_types.h"

namespace pntc2 {

// The cached M times the weighted reference mean of the counted frames.
struct ref_center_cache_type {
  vec3 value;
  std::uint64_t path = 0;  // the path identity it was computed for, 0 for none
  int stamp = -1;          // that path's change_count
};

// The reference positions and the weighted measures of a path-locked class with the offset
// metric Metric (path_sums). Loops run over the frames i < num_frames() that count.
template <typename Metric>
class pos_constraint_path_measured : public without_manifold_steps<pos_constraint_path_base> {
 public:
  double dist(const pos_path& p) const override;
  // Unweighted; error::undefined_object for a disabled entry, std::out_of_range outside.
  double dist(const pos_path& p, int i) const override;
  double dist_anticipated(const pos_path& p) const override { return dist(p); }
  // Against the scale a fit recorded when has_scale_by_opt.
  double ds_dev_p2c(const pos_path& p, const vec3& c) const override;
  double dds_dev_p2c(const pos_path& p, const vec3& c) const override;
  vec3 dw_dev_p2c(const pos_path& p, const vec3& c) const override;
  mat3 ddw_dev_p2c(const pos_path& p, const vec3& c) const override;
  // One loop, divided by the path's stored sum of weights (the plain pair with the debug
  // switch).
  num::dirprod2<vec3, mat3> dw_ddw_dev_p2c(const pos_path& p, const vec3& c) const override;
  using pos_constraint_base::dw_ddw_dev_p2c;
  // 2 (M center - ref_center); frame by frame with ignore_pod.
  vec3 dx_dev_p2c(const pos_path& p) const override;
  mat3 ddx_dev_p2c(const pos_path&) const override { return metric().matrix() * 2.0; }
  bool is_scale_fixing() const override { return !is_constant; }
  bool is_scale_decoupled() const override { return false; }

  // std::invalid_argument for n < 0, nothing changed.
  void set_num_frames(int n) override;
  int num_frames() const override { return static_cast<int>(ref_positions.size()); }
  // std::invalid_argument naming the frame for a component that is not finite.
  void insert_position(int i, const vec3& r) override;
  vec3 get_position(int i) const override { return ref_positions.at(static_cast<std::size_t>(i)); }
  tb::table table_entries() const override { return tab_entries; }
  tb::table table_samples() const override { return tab_samples; }

  // M times the weighted mean of the counted frames' references, from the cache when it holds
  // for this path and its change_count.
  vec3 ref_center(const pos_path& p) const;

  std::vector<vec3> ref_positions;
  mutable ref_center_cache_type ref_center_cache;
  bool ignore_pod;
  tb::table tab_entries;
  tb::table tab_samples;

 protected:
  pos_constraint_path_measured();
  pos_constraint_path_measured(const pos_constraint_path_measured&) = default;

  virtual Metric metric() const = 0;
  // Whether every reference equals the first (exactly; a NaN never does); true without one.
  bool references_equal() const;
  // The pairs of a fit: (r_k, the entry's position, weight 1, deviation 0) of every counted
  // entry k, in frame order.
  template <typename Entries>
  void add_pairs(Entries& out, const pos_path& p) const {
    for (std::size_t k = 0; k < p.entries.size(); ++k)
      if (pos_path::usable(p.entries[k]))
        out.push_back({ref_positions[k], p.entries[k].pos_trf, 1.0, 0.0});
  }

 private:
  // Frame i's reference, unchecked: the loops check i < n themselves.
  struct refs {
    const vec3* r;
    const vec3& operator()(int i) const { return r[i]; }
  };
  refs references() const { return {ref_positions.data()}; }
};

extern template class pos_constraint_path_measured<path_sums::line_metric>;
extern template class pos_constraint_path_measured<path_sums::plane_metric>;
extern template class pos_constraint_path_measured<path_sums::identity_metric>;

template <int R>
using direction_metric = std::conditional_t<R == 1, path_sums::line_metric, path_sums::plane_metric>;

// The common form of the one-direction (R = 1) and plane-locked (R = 2) constraints.
template <int R>
class pos_constraint_path_locked : public pos_constraint_path_measured<direction_metric<R>> {
  static_assert(R == 1 || R == 2, "one direction or the plane normal to it");
  using base = pos_constraint_path_measured<direction_metric<R>>;

 public:
  // Frame subspace: the plane normal to d for R = 1, the line along d for R = 2.
  using frame_space = num::sub::subspace_3d_affine<num::types_umath<double>, 3 - R>;

  // umath::divnull for a zero direction.
  explicit pos_constraint_path_locked(const vec3& d);

  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override;
  vec3 dx_dev_0_tss() const override;
  mat3 ddx_dev_0_tss() const override;
  double dev_tss(const vec3& x) const override;
  // Frame i's project_mf_point.
  vec3 proj(const vec3& x, int i) const override;
  bool opt(pos_path& p) override;
  // The Newton step within frame i's subspace.
  bool iter_newton(const vec3& x, const mat3& h, const vec3& g, vec3& step,
                   int i) const override;
  void prepare_visual(const pos_path& p) override;
  void out_tab(std::ostream& os) const override;

  void set_num_frames(int n) override;
  void insert_position(int i, const vec3& r) override;
  void update_is_constant() override;

  vec3 direction;
  mat3 dev_projector;
  std::vector<frame_space> subspaces;

 protected:
  pos_constraint_path_locked(const pos_constraint_path_locked&) = default;
  direction_metric<R> metric() const override { return {direction}; }
};

extern template class pos_constraint_path_locked<1>;
extern template class pos_constraint_path_locked<2>;

// The position locked along one direction d: d . (p_i - r_i) = 0.
class pos_constraint_path_1_locked : public pos_constraint_path_locked<1> {
 public:
  explicit pos_constraint_path_1_locked(const vec3& d) : pos_constraint_path_locked<1>(d) {}
  const char* classname() const override { return "pos_constraint_path_1_locked"; }
  pos_constraint_base* clone() const override { return new pos_constraint_path_1_locked(*this); }

 protected:
  pos_constraint_path_1_locked(const pos_constraint_path_1_locked&) = default;
};

// The position locked in the plane normal to d: (I - d d^T)(p_i - r_i) = 0.
class pos_constraint_path_2_locked : public pos_constraint_path_locked<2> {
 public:
  explicit pos_constraint_path_2_locked(const vec3& d) : pos_constraint_path_locked<2>(d) {}
  const char* classname() const override { return "pos_constraint_path_2_locked"; }
  pos_constraint_base* clone() const override { return new pos_constraint_path_2_locked(*this); }

 protected:
  pos_constraint_path_2_locked(const pos_constraint_path_2_locked&) = default;
};

// The position locked in all three components: p_i = r_i.
class pos_constraint_path_3_locked
    : public pos_constraint_path_measured<path_sums::identity_metric> {
 public:
  pos_constraint_path_3_locked() = default;
  const char* classname() const override { return "pos_constraint_path_3_locked"; }
  pos_constraint_base* clone() const override { return new pos_constraint_path_3_locked(*this); }

  symm::p_space get_p_space() const override;
  symm::pa_space get_pa_space() const override;
  symm::t_space get_t_space() const override { return symm::t_space(); }
  vec3 dx_dev_0_tss() const override;
  mat3 ddx_dev_0_tss() const override;
  double dev_tss(const vec3& x) const override;
  // r_i; x is not used.
  vec3 proj(const vec3& x, int i) const override;
  bool opt(pos_path& p) override;
  bool iter_newton(const vec3&, const mat3&, const vec3&, vec3& step, int) const override {
    step = vec3();
    return true;
  }
  void prepare_visual(const pos_path& p) override;
  void out_tab(std::ostream& os) const override;
  // The constant and linear flags; with no reference only is_constant (true) is set.
  void update_is_constant() override;

 protected:
  pos_constraint_path_3_locked(const pos_constraint_path_3_locked&) = default;
  path_sums::identity_metric metric() const override { return {}; }

 private:
  // P = I - u u^T for the unit linear_direction u.
  mat3 line_projector() const;
};

}  // namespace pntc2

#endif
