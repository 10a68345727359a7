// ph_anpassung_pg_pg: the transform that carries point group A onto point group B through the
// indices both hold; the kind of a common point (finite or at infinity) is A's. The result
// always rotates; it translates and scales only where allowed. Closed forms serve up to three
// finite points and two points at infinity; larger sets take a robust mean over pairs of
// directions or triples of points (separated by ph_voa) and five Newton passes with Gaussian
// robust weights. Neither group is changed: the stages work on copies of A, and `trf` is
// applied by the caller with ph_ptransform::transformieren. Every random draw comes from the
// calling thread's num::random, continuing the shuffles of init.
#ifndef MRV_CORE_ADJUST_PH_ANPASSUNG_PG_PG_H
#define MRV_CORE_ADJUST_PH_ANPASSUNG_PG_PG_H

#include <vector>

#include "core/objects/ph_pgruppe.h"
#include "util/kiv_map_vector.h"

// A candidate pair of directions.
struct ph_zpa_eintrag {
  int i = 0, j = 0;
  ph::quat q{};
  double w = 1;
};

// A candidate triple of points: x -> c + s r (x - a).
struct ph_dpa_eintrag {
  int i = 0, j = 0, k = 0;
  ph::mat3 r{};
  double s = 1;
  ph::vec3 a{};
  ph::vec3 c{};
  double w = 1;
};

class ph_anpassung_pg_pg {
 public:
  void init(const ph_pgruppe& a, const ph_pgruppe& b, bool translation, bool scale);
  // Always true; errors of the closed forms and of the initial means leave as exceptions.
  bool opt();
  // The deviation of A under trf against B, with A's weights and with the robust ones.
  void get_dev(double& dev_robust, double& dev, double& sum_w, int& n_w) const;

  // ---- Candidate sampling and robust means (results in trf) ----------------------------
  void gen_zpa();
  bool opt_zpa(const ph_pgruppe& ap, const ph_pgruppe& b);
  void gen_dpa();
  bool opt_dpa(const ph_pgruppe& ap, const ph_pgruppe& b, bool translation, bool rotation,
               bool scale);

  // ---- Robust weights and Newton passes (relative transforms in trf) -------------------
  bool robust_weights_fin(const ph_pgruppe& ap, const ph_pgruppe& b);
  bool robust_weights_inf(const ph_pgruppe& ap, const ph_pgruppe& b);
  bool opt_newton_fin(const ph_pgruppe& ap, const ph_pgruppe& b);
  bool opt_newton_fin_st(const ph_pgruppe& ap, const ph_pgruppe& b);
  bool opt_newton_inf(const ph_pgruppe& ap, const ph_pgruppe& b);

  const ph_pgruppe* pg_a = nullptr;
  const ph_pgruppe* pg_b = nullptr;
  bool translation_allowed = false;
  bool scale_allowed = false;
  kiv::map_vector<int, double> w_robust;
  std::vector<int> idx_fin;
  std::vector<int> idx_inf;
  std::vector<ph_dpa_eintrag> dpa;
  std::vector<ph_zpa_eintrag> zpa;
  ph::igl3 trf = ph::igl3::identity();

 private:
  bool robust_weights(const ph_pgruppe& ap, const ph_pgruppe& b, bool inf);
  bool newton_fin(const ph_pgruppe& ap, const ph_pgruppe& b, bool rotate);
  ph_pgruppe weighted_copy(const ph_pgruppe& ap) const;
  // The finite stages after the rotation r has been applied to ap.
  ph::igl3 finite_after(ph_pgruppe& ap, const ph::igl3& r);
};

#endif
