// ph::pinfo: the solver's working record of one point (of one sample, in a mocap group). It
// keeps running sums over the rays of the frames linked to its point group, so that a point is
// recomputed in constant time whatever the number of frames that see it:
//   t = sum w Q, v = sum w Q c, Q = I - u u^T,
// u the unit ray direction, c the projection centre, w the camera weight; the least-squares
// point of the rays solves t x = v. dir_sum, c_sum, cc_sum and w_sum let the record answer
// the direction, camera-spread and motion questions without visiting the rays again. All in
// the working coordinates of the point group; entering a point converts to its untransformed
// coordinates.
#ifndef MRV_CORE_PGINFO_PH_PINFO_H
#define MRV_CORE_PGINFO_PH_PINFO_H

#include <cstdint>
#include <iosfwd>
#include <map>

#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_pgruppe.h"
#include "util/kiv_set_interval.h"

namespace pntc2 {
class conset_pgroup;
}  // namespace pntc2

namespace ph {

// Where a point position comes from.
enum point_reliability_enum : std::int32_t {
  RELIABLE = 0,  // the project
  BACKEND = 1,   // computed by the core
};

struct pinfo {
  using ray_iterator = ph_sbuendel::rays_type::map_type::const_iterator;
  using contrib_type = std::map<const ph_kgsequenz*, kiv::set_interval<int>>;

  pinfo() = default;

  // Every sum to zero and no contribution; position, flags, weight, degen stay.
  void clear();
  // The ray of point `ray` in frame `frame` of bundle sequence i_sbs of kgs.
  // std::out_of_range before any change for a bundle sequence or frame outside kgs.
  void add_contribution(const ph_kgsequenz& kgs, int i_sbs, int frame, ray_iterator ray);
  // Removes it again; nothing changes while the frame's bundle is not linked.
  void remove_contribution(const ph_kgsequenz& kgs, int i_sbs, int frame, ray_iterator ray);
  // The same for a bundle already found: sb is frame `frame` of kgs, ray one of its rays.
  void add_ray(const ph_kgsequenz& kgs, const ph_sbuendel& sb, int frame,
               const ph_strahl_eintrag& ray);
  void remove_ray(const ph_kgsequenz& kgs, const ph_sbuendel& sb, int frame,
                  const ph_strahl_eintrag& ray);
  // The sums alone, for a frame that stays listed while its bundle moves: lift_ray takes the
  // ray out of the sums (nothing while the bundle is not linked); put_back_ray adds it again
  // and lists the frame only where it is missing, as remove_ray and add_ray together would.
  void lift_ray(const ph_kgsequenz& kgs, const ph_sbuendel& sb, const ph_strahl_eintrag& ray);
  void put_back_ray(const ph_kgsequenz& kgs, const ph_sbuendel& sb, int frame,
                    const ph_strahl_eintrag& ray);

  // ---- Motions of the working coordinates, in closed form on the sums ---------------------
  void translate(const vec3& a);
  // x -> p + s (x - p).
  void scale(const vec3& p, double s);
  // x -> p + R (x - p).
  void rotate(const mat3& r, const vec3& p);
  // x -> L x + b; umath::divnull before any change for a singular L.
  void transform(const igl3& x);

  // Decides depth information and definedness and recomputes or removes point i_p in pg;
  // returns whether pos_def changed.
  bool update(ph_pgruppe& pg, bool is_cpg, int i_p, int min_contrib, bool set_hdi, double tol);
  // Computes pos and enters it into pg; never throws (a failure keeps pos_def and pg).
  void calc_pos(ph_pgruppe& pg, int i_p);
  // lambda_min / sqrt(lambda_mid^2 + lambda_max^2) of the PSD m: 0 for parallel rays,
  // 1/sqrt(2) for evenly spread ones.
  static double calc_degen(const mat3& m);
  // Sylvester's test on the leading minors of t.
  bool t_positive_definite() const;
  // False only for a single channel-locked camera whose centres spread by less than eps.
  bool camera_spread_ok(double eps) const;

  // ---- Positions from outside the sums; false after any failure ---------------------------
  bool place_on_ray(ph_pgruppe& pg, int i_sbs, int frame, int i_p, const vec3& x_ref);
  bool place_on_line(const vec3& c, const vec3& d, ph_pgruppe& pg, int i_p, const vec3& x_ref);
  bool set_pos(ph_pgruppe& pg, int i_p, const vec3& x, bool hdi_flag);

  // Enters pos into pg under its transform: finite with depth as a point, else as a direction.
  void enter(ph_pgruppe& pg, int i_p) const;
  bool finite_with_depth() const { return !inf && hdi; }
  // tr(cc_sum) / w_sum - |c_sum / w_sum|^2; +infinity without weight.
  double camera_spread() const;

  std::ostream& out_normal_equations(std::ostream& os) const;

  pntc2::conset_pgroup* conset = nullptr;  // the owning pginfo's; not owned
  mat3 t{};
  vec3 v{};
  vec3 dir_sum{};
  vec3 c_sum{};
  mat3 cc_sum{};
  double w_sum = 0;
  vec3 pos{};
  double weight = 1.0;
  bool inf = false;
  bool hdi = true;
  bool _fixed = false;
  bool pos_given = false;
  bool pos_def = false;
  int num_s_contrib = 0;
  double degen = 0;
  point_reliability_enum reliability = RELIABLE;
  bool allow_backend_triangulation = true;
  double filter_cutoff_mocap = 1.0;
  contrib_type contrib;
  int pntc = -1;

 private:
  void remove(ph_pgruppe& pg, int i_p);
  // Adds (sign 1) or subtracts (sign -1) the ray's terms of the six sums.
  void accumulate(const ph_kgsequenz& kgs, const ph_sbuendel& sb, const ph_strahl_eintrag& ray,
                  double sign);
};

std::ostream& operator<<(std::ostream& os, const pinfo& p);

// umath::invert(pg.composite.m), kept per thread for the last matrix inverted: every point
// entered into a group in a row needs the same inverse. The cached inverse is taken only
// for a matrix of the same bits, so it is the inverse that would be computed; a singular
// matrix throws as invert does and is not kept.
const mat3& composite_inverse(const ph_pgruppe& pg);

}  // namespace ph

#endif
