// The reference solvers of the solve and finetune benchmarks, on a scene handed over as plain
// numbers: Ceres bundle adjustment in process, and the colmap program's bundle_adjuster and
// mapper through files and a database.
//
// Conventions, as in the core: a frame's R has the camera axes in the world as its columns
// (row-major storage, R[3 * i + j] = R_ij), the camera looks along -z, p = R^T (X - C), and a
// pixel is u = cx + f p_x / -p_z, v = cy - f p_y / -p_z. colmap's camera of the same frame is
// R_cw = (R diag(1, -1, -1))^T, t = -R_cw C, with the same pixel coordinates.
#ifndef MRV_BENCH_SOLVE_ANCHORS_H
#define MRV_BENCH_SOLVE_ANCHORS_H

#include <array>
#include <string>
#include <vector>

namespace anchor {

using vec3 = std::array<double, 3>;
using mat3 = std::array<double, 9>;  // row-major

struct pinhole {
  double f = 1750, cx = 900, cy = 600;
  int width = 1800, height = 1200;
};

struct pose {
  mat3 R{1, 0, 0, 0, 1, 0, 0, 0, 1};
  vec3 C{0, 0, 0};
};

struct observation {
  int frame = 0, point = 0;
  double u = 0, v = 0;
};

// Frames first .. first + count - 1 of a problem.
struct frame_range {
  int first = 0, count = 0;
};

// A stereo rig: secondary frame j stands at one relative pose from primary frame j; `held`
// keeps it at the start's (its static offsets known).
struct rig {
  frame_range primary, secondary;
  bool held = false;
};

// Start values and observations of one adjustment. Points flagged in `held_points` (when it is
// not empty) and, with `held_centres`, every frame's centre stay at their start values.
// The further constraints, each empty when unused: a frame's focal length is cam.f times its
// `zoom` (solved where `solved_zoom` says so); the Euler angles flagged in a frame's `held_channels` (see euler_of), the world axes
// flagged in its `held_centre_axes` and the y of a point flagged
// in `held_point_y` (a point on a horizontal plane) stay at their start values; the frames of
// each `shared_centres` range share one centre (a tripod), and each rig's secondary frames
// follow their primaries at one relative pose.
struct problem {
  pinhole cam;
  std::vector<pose> frames;
  std::vector<vec3> points;
  std::vector<observation> obs;
  std::vector<bool> held_points;
  bool held_centres = false;
  std::vector<double> zoom;
  std::vector<bool> solved_zoom;  // frames whose zoom the adjustment solves, from `zoom`
  std::vector<std::array<bool, 3>> held_channels;
  std::vector<std::array<bool, 3>> held_centre_axes;
  std::vector<bool> held_point_y;
  std::vector<frame_range> shared_centres;
  std::vector<rig> rigs;
};

// What a solver gave back. Frames and points it did not reconstruct keep their flag false
// (their values are then meaningless).
struct solution {
  bool ran = false;          // false: the solver could not run; `note` says why
  std::string note;
  std::vector<pose> frames;
  std::vector<vec3> points;
  std::vector<bool> frame_ok, point_ok;
  std::vector<double> zoom;  // per frame, where the solver solved it
  double seconds = 0;        // the solve, wall clock
  double startup_seconds = 0;  // start-up of the program, measured apart (colmap only)
  // The solver's own error figure in px, -1 unknown: the mapper's mean reprojection error,
  // the bundle adjuster's "Final cost" (half the RMS per observation).
  double own_error = -1;
  int iterations = 0;
  int frames_registered() const;
};

// Ceres bundle adjustment: angle-axis (of R^T) and centre per frame, each point a 3-block,
// pixel residuals with fixed intrinsics, one thread; the problem's held points and centres are
// constant blocks, held axes and plane points subset manifolds, a tripod one shared centre
// block and a rig one relative pose block. `sparse` picks SPARSE_SCHUR (on Eigen's sparse Cholesky, the one
// single-threaded sparse back end) over DENSE_SCHUR. reset() puts the start values back, so a
// timing loop can repeat solve().
class ceres_ba {
 public:
  ceres_ba(const problem& p, bool sparse, int max_iterations);
  ~ceres_ba();
  ceres_ba(const ceres_ba&) = delete;
  ceres_ba& operator=(const ceres_ba&) = delete;
  void reset();
  // Runs the solver from the current values; returns the iterations it made.
  int solve();
  // The mean time of one iteration inside the last solve (without the set-up that every
  // solve repeats), in seconds; 0 before the first.
  double seconds_per_iteration() const;
  solution result() const;
  static bool available();

 private:
  struct impl;
  impl* d_;
};

// The colmap program, or an empty string when it is not installed.
std::string colmap_program();

// `colmap bundle_adjuster` on p's start values written as a text model, with focal length,
// principal point and extra parameters fixed, under taskset -c 0. `work` is a scratch
// directory the call may fill.
solution colmap_bundle_adjuster(const problem& p, const std::string& work);

// `colmap rig_bundle_adjuster` on a rig of `rig_cameras` equal cameras: p's frames hold camera
// k's frame j at k F + j (F frames per camera), and the k-th frames of all cameras form one
// snapshot. The relative poses are estimated from the start values and refined, intrinsics
// fixed, under taskset -c 0.
solution colmap_rig_bundle_adjuster(const problem& p, int rig_cameras, const std::string& work);

// `colmap mapper` from scratch on a database made by `colmap database_creator` and filled
// here: the PINHOLE camera, one image per frame with its keypoints (the observations), and the
// matches and two-view geometries of every pair of frames that share points. One thread,
// intrinsics fixed, under taskset -c 0, QT_QPA_PLATFORM=offscreen. p's poses and points are
// not used; the result is in the mapper's own frame (of the largest model).
solution colmap_mapper(const problem& p, const std::string& work);

// The Euler angles (phi, the, psi) in radians of R = R_y(phi) R_x(the) R_z(psi), the order of
// the project's rotation channels y, x, z; and R of such angles.
vec3 euler_of(const mat3& R);
mat3 matrix_of_euler(const vec3& e);

// Rotation matrix <-> unit quaternion (w, x, y, z), for the colmap text models.
std::array<double, 4> quaternion_of(const mat3& R);
mat3 matrix_of(const std::array<double, 4>& q);

}  // namespace anchor

#endif
