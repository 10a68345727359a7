// ph_dreibeinoptimierung: every camera pose consistent with three known world points and the
// three camera-frame rays that see them (set_input, solve), or with two known points and one
// known world direction seen along the third ray (init, eval). Everything is long double (x87
// extended); callers widen their doubles on input and narrow the results. Rays must be unit
// vectors. A solution holds the leg lengths (camera centre to each point along its ray), the
// centre C, the orientation R (camera to world: a camera-frame q lies at R q + C) and the
// residual of the chosen sign pair. The class chooses among nothing and logs nothing.
#ifndef MRV_CORE_ADJUST_PH_DREIBEIN_H
#define MRV_CORE_ADJUST_PH_DREIBEIN_H

#include "numerics/umath.h"

using ph_ld = long double;
using ph_vec3l = umath::vektor<long double, 3>;
using ph_mat3l = umath::matrix<long double, 3, 3>;

struct ph_dreibein_solution {
  ph_ld legs[3] = {};    // l0, l1, l2 (l2 is 0 in the two-point mode)
  ph_ld centre[3] = {};  // C
  ph_ld orn[9] = {};     // R, row-major
  ph_ld residual = 0;
};

class ph_dreibeinoptimierung {
 public:
  ph_dreibeinoptimierung() = default;

  // Three-point mode: stores the inputs, derives distances, cosines and sines and zeroes the
  // quartic coefficients; the solutions stay as they are.
  void set_input(ph_vec3l r0, ph_vec3l r1, ph_vec3l r2, ph_vec3l p0, ph_vec3l p1, ph_vec3l p2);
  // Two-point mode: P2's slot holds u = unit(U); umath::divnull for a zero U or P1 = P0.
  void init(ph_vec3l r0, ph_vec3l r1, ph_vec3l r2, ph_vec3l p0, ph_vec3l p1, ph_vec3l u);
  // Fills the solutions of the three-point mode (at most 4). umath::divnull from the pose of
  // collinear or coincident points leaves, with n_solutions counting the records filled.
  void solve();
  // Fills the solutions of the two-point mode (at most 2), residuals below 1e-15 only.
  void eval();

  // Leg length of ray 1 (2) for leg length x of ray 0 and sign s; umath::sqrtneg for a
  // negative radicand.
  ph_ld l1(ph_ld x, int s) const;
  ph_ld l2(ph_ld x, int s) const;
  ph_ld residual(ph_ld x, int s1, int s2) const;
  ph_ld residual_inf(ph_ld x, int s) const;
  void pose(ph_ld l0, ph_ld l1, ph_ld l2, ph_vec3l& centre, ph_mat3l& orn) const;
  void pose_inf(ph_ld l0, ph_ld l1, ph_vec3l& centre, ph_mat3l& orn) const;
  // Sum over the pairs of (unit(Pa - C) . unit(Pb - C) - c_ab)^2.
  ph_ld centre_residual(const ph_vec3l& c) const;

  ph_vec3l r0{}, r1{}, r2{};
  ph_vec3l p0{}, p1{}, p2{};
  ph_ld D01 = 0, D02 = 0, D12 = 0;
  ph_ld d01 = 0, d02 = 0, d12 = 0;
  ph_ld c01 = 0, c01q = 0, s01 = 0, s01q = 0;
  ph_ld c02 = 0, c02q = 0, s02 = 0, s02q = 0;
  ph_ld c12 = 0, c12q = 0, s12 = 0, s12q = 0;
  ph_ld e = 0, eq = 0;
  ph_dreibein_solution solutions[8];
  int n_solutions = 0;
  int root_case = 0;
  ph_ld quartic_coefficients[4] = {};  // a0, a1, a2, a3

 private:
  void derive_angles();
  void fill(const ph_ld legs[3], const ph_vec3l& centre, const ph_mat3l& orn, ph_ld res);
};

#endif
