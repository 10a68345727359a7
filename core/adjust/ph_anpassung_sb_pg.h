// ph_anpassung_sb_pg: the pose (orientation and position) of one ray bundle that fits a point
// group through their common points, without a starting pose. Common points for the start
// stage and the robust weights are the indices with a ray and a point of non-zero group
// weight; the deviation and the refinement run over every index present in both. Stages: many
// three-point resections of random triples, each judged by a fourth point, averaged and
// narrowed by box separation passes; Gaussian robust weights from the start pose's residuals;
// Newton refinement alternating a least-squares position step and a rotation step about the
// group's centre. Works on copies; the caller's bundle and group are never changed. Every
// random draw comes from the calling thread's num::random, in a fixed order.
#ifndef MRV_CORE_ADJUST_PH_ANPASSUNG_SB_PG_H
#define MRV_CORE_ADJUST_PH_ANPASSUNG_SB_PG_H

#include <vector>

#include "core/objects/ph_kernels.h"
#include "util/kiv_map_vector.h"

// One tuple of the start stage.
struct ph_dsa_eintrag {
  bool valid = true;
  int i[3] = {};  // the resection points, ascending
  int i4 = 0;     // the fourth point
  bool fin4 = true;
  ph::vec3 pos{};
  ph::mat3 orn = ph::mat3::identity();
  double w = 1.0;
};

class ph_anpassung_sb_pg {
 public:
  ph_anpassung_sb_pg() = default;
  ~ph_anpassung_sb_pg();

  // Binds bundle and group, dev = +infinity, collects and shuffles the common points.
  void init(ph_sbuendel& sb, ph_pgruppe& pg);
  // True when a pose was found; the pose is in trf (the form transformieren_absolut takes).
  bool opt();

  // The stages, on the working copy L of the bundle.
  bool opt_start(const ph_sbuendel& l);
  bool robust_weights(const ph_sbuendel& l);
  void apply_weights(ph_sbuendel& b) const;
  bool opt_newton(const ph_sbuendel& l);

  // Tuples wanted for n common points: 50 below 9, else 70.
  static int num_tuples(int n) { return n < 9 ? 50 : 70; }
  // The share of samples inside below which the separation stops, by finite common points.
  static double stop_fraction(int n_fin);

  ph_pgruppe* pg = nullptr;
  ph_sbuendel* sb = nullptr;
  kiv::map_vector<int, double> w_robust;
  std::vector<int> idx_fin;
  std::vector<int> idx_inf;
  std::vector<ph_dsa_eintrag> dsa;
  ph::igl3 trf = ph::igl3::identity();
  double dev = 0;

 private:
  bool gen_tuples();
  void pick_fourth(ph_dsa_eintrag& t);
  void resect(const ph_sbuendel& l, ph_dsa_eintrag& t) const;
};

#endif
