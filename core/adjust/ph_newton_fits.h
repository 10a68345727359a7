// The small Newton fits of one quantity of a frame's camera against a point group, on the
// deviation ph::dev of its ray bundle:
//   ph::anpassung_sb_pg_rot_newton: the orientation, turned about the camera position;
//   ph::anpassung_sb_pg_rot1d_newton: the angle of a turn about a given world axis;
//   ph::anpassung_sb_stereo_pg_rot_newton: one common turn of both bundles of a stereo pair
//     about the midpoint of their positions (orientations and positions of both);
//   ph::anpassung_sb_pg_trans_newton: the camera position;
//   ph::anpassung_nsb_npg_dir_rot1d_newton, ph::anpassung_nsb_npg_dir_rot_newton: one turn,
//     common in the camera's own axes, of the bundles one frame of a camera has in several
//     point groups (about a given camera axis, or free).
// The caller fills the members (and the result members with their fallbacks), calls opt and
// applies the result itself; opt works on copies. Steps end as ph::newton_loop says, the
// rotations measured by their unit quaternions, the position by |c - c_prev| times the
// camera's distance from the group's centre. Only ph::expect_2_common (too few weighted common
// points) and ph::newton_no_convergence (a Hessian that is not positive definite) leave opt;
// any other error inside the iteration ends it quietly with the result members unwritten.
#ifndef MRV_CORE_ADJUST_PH_NEWTON_FITS_H
#define MRV_CORE_ADJUST_PH_NEWTON_FITS_H

#include <vector>

#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbuendel.h"

namespace ph {

// The log context the single-frame fits carry: the logger, a flag the callers set to true,
// the report stream. The fits only hand it on.
struct fit_log {
  logger_base* logger = nullptr;
  bool flag = true;
  logstream stream;
};

class anpassung_sb_pg_rot_newton {
 public:
  void opt();

  fit_log log;
  ph_sbuendel* sb = nullptr;
  ph_pgruppe* pg = nullptr;
  int max_iter = 30;
  int n_extra = 2;
  mat3 rot = mat3::identity();
  int n_iter = 0;
};

class anpassung_sb_pg_rot1d_newton {
 public:
  void opt();

  ph_sbuendel* sb = nullptr;
  ph_pgruppe* pg = nullptr;
  vec3 axis{};
  int max_iter = 30;
  int n_extra = 2;
  mat3 rot = mat3::identity();
  int n_iter = 0;
};

class anpassung_sb_stereo_pg_rot_newton {
 public:
  void opt();

  fit_log log;
  ph_sbuendel* sb_a = nullptr;
  ph_sbuendel* sb_b = nullptr;
  ph_pgruppe* pg = nullptr;
  int max_iter = 30;
  int n_extra = 2;
  igl3 trf_a = igl3::identity();
  igl3 trf_b = igl3::identity();
  int n_iter = 0;
};

class anpassung_sb_pg_trans_newton {
 public:
  // With `reweight`, the static weights are recomputed (ph::weighting) between the steps.
  void opt(bool reweight);

  fit_log log;
  ph_sbuendel* sb = nullptr;
  ph_pgruppe* pg = nullptr;
  int max_iter = 30;
  int n_extra = 2;
  vec3 pos{};
  int n_iter = 0;
};

// The bundles of one camera frame, entry i in point group pgs[i]. Gradient and Hessian of
// every defined entry are carried into the camera's axes through the inverse L of the
// orientation the entry was given; the step S found there turns each copy by L^T S L. At the
// stop, rot[i] is the new orientation of every defined entry and rot_defd[i] says so; entries
// not defined keep their rot (zero when new) and have rot_defd false, and so has every entry
// when an error other than those below ended the fit quietly (an entry without a group, a
// linked bundle). A result may be any rotation, trace 0 included: only rot_defd marks one.
// ph::expect_2_common when all entries together have fewer than two weighted common points;
// ph::newton_no_convergence for a curvature that is not positive (umath::divnull counts so).
class anpassung_nsb_npg_dir_rot1d_newton {
 public:
  explicit anpassung_nsb_npg_dir_rot1d_newton(const logstream& l) : log(l) {}
  void opt();

  logstream log;
  std::vector<sb_const_tupel_entry> sbs;
  std::vector<const ph_pgruppe*> pgs;
  vec3 dir{0, 1, 0};  // in the camera's own axes
  int n_iter_max = 30;
  int n_iter_extra = 2;
  std::vector<mat3> rot;
  std::vector<bool> rot_defd;
  int n_iter = 0;
};

class anpassung_nsb_npg_dir_rot_newton {
 public:
  explicit anpassung_nsb_npg_dir_rot_newton(const logstream& l) : log(l) {}
  void opt();

  logstream log;
  std::vector<sb_const_tupel_entry> sbs;
  std::vector<const ph_pgruppe*> pgs;
  int n_iter_max = 30;
  int n_iter_extra = 2;
  std::vector<mat3> rot;
  std::vector<bool> rot_defd;
  int n_iter = 0;
};

// The turn by `angle` about the unit direction of `axis`:
// cos(angle) (I - n n^T) + sin(angle) [n]x + n n^T.
mat3 turn_about(const vec3& axis, double angle);

}  // namespace ph

#endif
