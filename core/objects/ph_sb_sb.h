// Relations of two ray bundles A and B over their common rays (point indices in both ray
// maps), visited in ascending index by the merge walk of ph_cc_diag.h without allocation.
// With a, b the world directions of a common ray, c = a.b and n = a x b: the coplanarity
// matrix M = sum w_A n n^T (A's static weight only) is small along the baseline, so its
// smallest eigenvalue is the deviation and its eigenvector the baseline direction. A common
// ray is weighted when w_stat is not 0 in both bundles (NaN counts as weighted); the
// effective weight of a ray is w_stat w_dyn. For a baseline d from A towards B the depth
// signs are s1 = a.d - c (b.d) and s2 = c (a.d) - b.d: in front when both are > 0, behind
// when both are < 0, undecided otherwise. Rotation derivatives are by a rotation vector w
// turning A's directions, a -> R(w) a, at w = 0 unless a w is passed.
#ifndef MRV_CORE_OBJECTS_PH_SB_SB_H
#define MRV_CORE_OBJECTS_PH_SB_SB_H

#include <set>
#include <vector>

#include "core/objects/ph_cc_diag.h"
#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbuendel.h"

namespace ph {

// ---- Counting and collecting common rays ----------------------------------------------------

int n_common(const ph_sbuendel& a, const ph_sbuendel& b);
int n_common_weighted(const ph_sbuendel& a, const ph_sbuendel& b);
// True once n weighted common rays are counted (n <= 0 behaves as 1).
bool common_weighted_at_least(const ph_sbuendel& a, const ph_sbuendel& b, int n);
// The containers are cleared, then filled in ascending index; the set forms return true.
void common_weighted(std::vector<int>& v, const ph_sbuendel& a, const ph_sbuendel& b);
bool common_weighted(std::set<int>& s, const ph_sbuendel& a, const ph_sbuendel& b);
bool common(std::set<int>& s, const ph_sbuendel& a, const ph_sbuendel& b);
// One cursor placed on each (weighted) common ray.
void common_weighted(std::vector<cc_sb_sb>& v, const ph_sbuendel& a, const ph_sbuendel& b);
void common(std::vector<cc_sb_sb>& v, const ph_sbuendel& a, const ph_sbuendel& b);

// ---- Coplanarity and baseline ---------------------------------------------------------------

// M (zeroed first).
void mat_dev_sb_sb(mat3& m, const ph_sbuendel& a, const ph_sbuendel& b);
// The smallest eigenvalue of M; 0, the eigenvalue of the zero matrix, when M has no positive
// trace (no common ray weighted in A, or only parallel pairs).
double dev_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b);
// d becomes the unit eigenvector of M's smallest eigenvalue (kept as passed when M has no
// positive trace), negated when more common rays outside `excl` lie behind than in front.
// Always true.
bool basis_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b, const std::set<int>& excl, vec3& d);
// The same without exclusions and with the strict rule: false (d the eigenvector) unless
// every common ray is in front or every one behind; d negated in the second case.
bool basis_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b, vec3& d);
// (in front) - (behind) over the common rays not in `excl`.
int front_vote_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b, const std::set<int>& excl,
                     const vec3& d);
// 1 when every common ray is in front (also for none), -1 when every one is behind, else 0;
// stops at the first ray that decides 0.
int side_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b, const vec3& d);
int n_front_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b, const vec3& d);
int n_behind_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b, const vec3& d);
// sum ((c_A - c_B) . n)^2 over all common rays, unweighted.
double dev_coplanar_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b);

// ---- Direction deviation of frames that differ by a rotation only ---------------------------

// D = sum m |a x b|^2 with m the smaller effective weight of the ray (A's on a tie), its
// gradient sum m (-2c) n and Hessian sum m (2c^2 I - c (a b^T + b a^T) - 2 n n^T).
double dev_dir_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b);
void dw_dev_dir_sb_sb(vec3& g, const ph_sbuendel& a, const ph_sbuendel& b);
void ddw_dev_dir_sb_sb(mat3& h, const ph_sbuendel& a, const ph_sbuendel& b);

// ---- Closed forms ---------------------------------------------------------------------------

// Turns A about its position: the sum of its common directions onto B's, then about that axis
// by the weighted mean signed angle of the projected pairs. False without a ray or a common
// ray (A unchanged) or without a usable pair for the second turn (A keeps the first). Errors
// of umath::unit, umath::ee_so3 and ph_sbuendel::rotieren pass through.
bool ausrichten_sb_sb(ph_sbuendel& a, const ph_sbuendel& b);
// Empties g as ph_pgruppe::clear does, then enters for every common ray the midpoint of the
// shortest segment between the two ray lines, weight 1 unless both effective weights are 0.
// ph_division_by_zero for exactly parallel rays (or a NaN determinant); points already made
// stay.
void triangulate_sb_sb(const ph_sbuendel& a, const ph_sbuendel& b, ph_pgruppe& g);

// ---- Relative orientation: the coplanarity deviation as a function of a turn of A ----------

// M(w) = sum w_A n n^T with n = (R(w) a) x b (zeroed first); B is not turned.
void mat_dev_sb_sb_rot(mat3& m, const ph_sbuendel& a, const ph_sbuendel& b, const vec3& w);
// The smallest eigenvalue of M(w); 0 when M(w) has no positive trace.
double dev_sb_sb_rot(const ph_sbuendel& a, const ph_sbuendel& b, const vec3& w);
// G = 2 sum w_A (b x D n) a^T: the derivative of the eigenvalue by the entries of R, for the
// derivative D of the eigenvalue by the entries of M(w).
void dr_dev_sb_sb_rot(mat3& g, const ph_sbuendel& a, const ph_sbuendel& b, const vec3& w,
                      const mat3& d);
// The gradient by w for a given D, and that of dev_sb_sb_rot (zero without positive trace).
void dw_dev_sb_sb_rot(vec3& g, const ph_sbuendel& a, const ph_sbuendel& b, const vec3& w,
                      const mat3& d);
void dw_dev_sb_sb_rot(vec3& g, const ph_sbuendel& a, const ph_sbuendel& b, const vec3& w);
// The gradient of dev_sb_sb by a turn of A at w = 0: -2 sum w_A (c m - (m.b) a), m = D n, for
// a given D; for D taken from a given coplanarity matrix (tagged, since both are 3x3); for M
// built from the bundles. Zero when the matrix has no positive trace.
struct from_mat_dev_t {};
inline constexpr from_mat_dev_t from_mat_dev{};
void dw_dev_sb_sb(vec3& g, const ph_sbuendel& a, const ph_sbuendel& b, const mat3& d);
void dw_dev_sb_sb(vec3& g, const ph_sbuendel& a, const ph_sbuendel& b, const mat3& m,
                  from_mat_dev_t);
void dw_dev_sb_sb(vec3& g, const ph_sbuendel& a, const ph_sbuendel& b);

}  // namespace ph

// A unary function of X to Y for the optimisers; its one virtual operation is the call.
template <class X, class Y>
class ph_diffquot {
 public:
  virtual Y operator()(const X& x) const = 0;

 protected:
  ~ph_diffquot() = default;  // held by value, never deleted through the base
};

namespace ph {

// w -> dev_sb_sb_rot(*a, *b, w); the bundles are not owned.
class fnkt_dev_sb_sb : public ph_diffquot<vec3, double> {
 public:
  fnkt_dev_sb_sb() = default;
  fnkt_dev_sb_sb(const ph_sbuendel* a_in, const ph_sbuendel* b_in) : a(a_in), b(b_in) {}
  double operator()(const vec3& w) const override { return dev_sb_sb_rot(*a, *b, w); }

  const ph_sbuendel* a = nullptr;
  const ph_sbuendel* b = nullptr;
};

// w -> the gradient of dev_sb_sb_rot(*a, *b, w).
struct fnkt_dw_dev_sb_sb {
  vec3 operator()(const vec3& w) const {
    vec3 g;
    dw_dev_sb_sb_rot(g, *a, *b, w);
    return g;
  }

  const ph_sbuendel* a = nullptr;
  const ph_sbuendel* b = nullptr;
};

// The relative rotation R(w*) O_A O_B^T of the two frames from a search over w: Nelder-Mead
// from the regular simplex of radius r about w0 for `steps` steps, or conjugate gradients
// from w0 with the initial line-search length l0 for `iterations` iterations, each printing
// "x_opt,f_opt: " with its best point and value and the line-search length to standard
// output. No convergence test; always a rotation.
void opt_rot_sb_sb_spx(mat3& r, const ph_sbuendel& a, const ph_sbuendel& b, const vec3& w0,
                       int steps, double radius);
void opt_rot_sb_sb_cg(mat3& r, const ph_sbuendel& a, const ph_sbuendel& b, const vec3& w0,
                      int iterations, double l0);

}  // namespace ph

#endif
