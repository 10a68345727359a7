// Ceres bundle adjustment of the benchmarks' scenes (see anchors.h). Without Ceres the class
// exists but reports itself unavailable, so the benchmarks build either way.
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "bench/solve/anchors.h"

#ifdef MRV_BENCH_CERES
#include <ceres/autodiff_cost_function.h>
#include <ceres/manifold.h>
#include <ceres/problem.h>
#include <ceres/rotation.h>
#include <ceres/solver.h>
#endif

namespace anchor {

// The inverse of matrix_of_euler for R = R_y(phi) R_x(the) R_z(psi), giving {phi, the, psi} in
// radians. The asin keeps the middle angle within a quarter turn of 0, so its cosine is not
// negative and cancels out of both atan2 calls. With e = {pi/2, 0, 0}, R[2] is 1 and R[8] is 0,
// and atan2(1, 0) gives pi/2 back.
vec3 euler_of(const mat3& R) {
  return {std::atan2(R[2], R[8]), std::asin(-R[5]), std::atan2(R[3], R[4])};
}

// Row-major R_y(e[0]) R_x(e[1]) R_z(e[2]). The order must match euler_of and euler_residual, since
// result() turns solved angles back into a rotation here.
mat3 matrix_of_euler(const vec3& e) {
  const double ca = std::cos(e[0]), sa = std::sin(e[0]), cb = std::cos(e[1]),
               sb = std::sin(e[1]), cc = std::cos(e[2]), sc = std::sin(e[2]);
  return {ca * cc + sa * sb * sc, -ca * sc + sa * sb * cc, sa * cb,
          cb * sc,                cb * cc,                 -sb,
          -sa * cc + ca * sb * sc, sa * sc + ca * sb * cc, ca * cb};
}

int solution::frames_registered() const {
  int n = 0;
  for (bool b : frame_ok) n += b ? 1 : 0;
  return n;
}

#ifdef MRV_BENCH_CERES

namespace {

// The pixel residual of one observation; aa is the angle-axis of R^T (world to camera).
struct pixel_residual {
  // The camera looks along -z with y up, so -p[2] is the depth of a point in front, and the v term
  // is subtracted because rows grow downwards. With f = 1000, cx = 960, cy = 540 and p = (1, 1,
  // -10), the point lands at u = 960 + 100 = 1060 and v = 540 - 100 = 440.
  pixel_residual(const pinhole& cam, double u, double v) : cam(cam), u(u), v(v) {}
  template <typename T>
  bool operator()(const T* aa, const T* c, const T* x, T* r) const {
    const T d[3] = {x[0] - c[0], x[1] - c[1], x[2] - c[2]};
    T p[3];
    ceres::AngleAxisRotatePoint(aa, d, p);
    r[0] = T(cam.cx) + T(cam.f) * p[0] / -p[2] - T(u);
    r[1] = T(cam.cy) - T(cam.f) * p[1] / -p[2] - T(v);
    return true;
  }
  pinhole cam;
  double u, v;
};

// The pixel residual of an observation by a rig's secondary: rel is the angle-axis of
// R_rel^T and the offset t of the secondary in the primary's axes, so that the secondary sees
// R_rel^T (R_p^T (X - C_p) - t).
struct rig_residual {
  rig_residual(const pinhole& cam, double u, double v) : pixel(cam, u, v) {}
  template <typename T>
  bool operator()(const T* aa, const T* c, const T* rel, const T* x, T* r) const {
    const T d[3] = {x[0] - c[0], x[1] - c[1], x[2] - c[2]};
    T q[3];
    ceres::AngleAxisRotatePoint(aa, d, q);
    // The offset is taken off between the two rotations, while q is still in the primary's axes;
    // rel[0..2] then turns q into the secondary's.
    for (int k = 0; k < 3; ++k) q[k] -= rel[3 + k];
    T p[3];
    ceres::AngleAxisRotatePoint(rel, q, p);
    // The pixel residual of p seen from the origin, unturned.
    const T zero[3] = {T(0), T(0), T(0)};
    // p is already in camera axes, so a zero angle-axis and a zero centre leave it as it is and
    // only the projection acts.
    return pixel(zero, zero, p, r);
  }
  pixel_residual pixel;
};

// The pixel residual of an observation by a frame turned by Euler angles e (see euler_of):
// R^T d = R_z(-psi) R_x(-the) R_y(-phi) d.
struct euler_residual {
  euler_residual(const pinhole& cam, double u, double v) : pixel(cam, u, v) {}
  template <typename T>
  bool operator()(const T* e, const T* c, const T* x, T* r) const {
    const T d[3] = {x[0] - c[0], x[1] - c[1], x[2] - c[2]};
    // Unqualified cos and sin let argument-dependent lookup find the overloads for ceres::Jet;
    // std::cos would not accept that type when Ceres differentiates.
    const T ca = cos(e[0]), sa = sin(e[0]), cb = cos(e[1]), sb = sin(e[1]), cc = cos(e[2]),
            sc = sin(e[2]);
    // The turns are undone from the outside in: phi about y, then the about x, then psi about z.
    const T y[3] = {ca * d[0] - sa * d[2], d[1], sa * d[0] + ca * d[2]};
    const T z[3] = {y[0], cb * y[1] + sb * y[2], -sb * y[1] + cb * y[2]};
    const T p[3] = {cc * z[0] + sc * z[1], -sc * z[0] + cc * z[1], z[2]};
    const T zero[3] = {T(0), T(0), T(0)};
    return pixel(zero, zero, p, r);
  }
  pixel_residual pixel;
};

// The pixel residual of an observation by a frame whose zoom z is solved.
struct zoom_residual {
  // Takes the unzoomed camera, because z[0] already scales the focal length in both rows; a camera
  // from camera_of would apply the start zoom twice.
  zoom_residual(const pinhole& cam, double u, double v) : cam(cam), u(u), v(v) {}
  template <typename T>
  bool operator()(const T* aa, const T* c, const T* x, const T* z, T* r) const {
    const T d[3] = {x[0] - c[0], x[1] - c[1], x[2] - c[2]};
    T p[3];
    ceres::AngleAxisRotatePoint(aa, d, p);
    r[0] = T(cam.cx) + T(cam.f) * z[0] * p[0] / -p[2] - T(u);
    r[1] = T(cam.cy) - T(cam.f) * z[0] * p[1] / -p[2] - T(v);
    return true;
  }
  pinhole cam;
  double u, v;
};

bool solves_zoom(const problem& p, int f) {
  return static_cast<std::size_t>(f) < p.solved_zoom.size() &&
         p.solved_zoom[static_cast<std::size_t>(f)];
}

// A frame with held Euler angles.
bool has_held_channels(const problem& p, int f) {
  // The vector may be shorter than the frame list, and frames past its end hold nothing.
  if (static_cast<std::size_t>(f) >= p.held_channels.size()) return false;
  const auto& h = p.held_channels[static_cast<std::size_t>(f)];
  return h[0] || h[1] || h[2];
}

// The focal length of frame f.
pinhole camera_of(const problem& p, int f) {
  pinhole cam = p.cam;
  // Frames past the end of zoom keep the scene's focal length; f = 1000 with a zoom of 1.2 gives
  // 1200.
  if (static_cast<std::size_t>(f) < p.zoom.size()) cam.f *= p.zoom[static_cast<std::size_t>(f)];
  return cam;
}

}  // namespace

// The variables that Ceres solves in place. prob keeps raw pointers into these vectors, so once
// the constructor has added residuals none of them may be reallocated.
struct ceres_ba::impl {
  // The start values, not written by a solve; reset() restores from them.
  problem start;
  // Each entry holds two separate parameter blocks of three. For a frame with held channels the
  // first three are Euler angles instead of an angle-axis.
  std::vector<std::array<double, 6>> cams;  // angle-axis, centre
  std::vector<vec3> points;
  std::vector<vec3> shared;                 // per shared-centre range
  std::vector<std::array<double, 6>> rels;  // per rig: angle-axis of R_rel^T, offset
  std::vector<int> shared_of, rig_of;       // per frame: its range and rig (as secondary), -1
  std::vector<double> zoom;                 // per frame, the solved ones
  ceres::Problem prob;
  ceres::Solver::Options options;
  double per_iteration = 0;

  // The parameter block holding frame f's centre. All frames of a shared range get the same
  // pointer, which is what ties them to one centre: with first = 4 and count = 3, frames 4, 5 and
  // 6 all return shared[r].
  double* centre_of(int f) {
    const int r = shared_of[static_cast<std::size_t>(f)];
    return r >= 0 ? shared[static_cast<std::size_t>(r)].data()
                  : cams[static_cast<std::size_t>(f)].data() + 3;
  }
};

ceres_ba::ceres_ba(const problem& p, bool sparse, int max_iterations) : d_(new impl) {
  d_->start = p;
  d_->cams.resize(p.frames.size());
  d_->points = p.points;
  d_->shared.resize(p.shared_centres.size());
  d_->rels.resize(p.rigs.size());
  d_->shared_of.assign(p.frames.size(), -1);
  d_->rig_of.assign(p.frames.size(), -1);
  for (std::size_t r = 0; r < p.shared_centres.size(); ++r)
    for (int j = 0; j < p.shared_centres[r].count; ++j)
      d_->shared_of[static_cast<std::size_t>(p.shared_centres[r].first + j)] = static_cast<int>(r);
  for (std::size_t r = 0; r < p.rigs.size(); ++r)
    for (int j = 0; j < p.rigs[r].secondary.count; ++j)
      d_->rig_of[static_cast<std::size_t>(p.rigs[r].secondary.first + j)] = static_cast<int>(r);
  // Must come before the residuals are added: it gives zoom its full length, and the blocks below
  // take addresses inside it.
  reset();
  for (const observation& o : p.obs) {
    const int r = d_->rig_of[static_cast<std::size_t>(o.frame)];
    if (r < 0 && has_held_channels(p, o.frame)) {
      // Two residuals, then the size of each block in the order of the functor's arguments. The
      // null loss means plain squared error. The problem owns the cost function, which owns its
      // functor.
      d_->prob.AddResidualBlock(
          new ceres::AutoDiffCostFunction<euler_residual, 2, 3, 3, 3>(
              new euler_residual(camera_of(p, o.frame), o.u, o.v)),
          nullptr, d_->cams[o.frame].data(), d_->centre_of(o.frame), d_->points[o.point].data());
      continue;
    }
    if (r < 0 && solves_zoom(p, o.frame)) {
      d_->prob.AddResidualBlock(
          new ceres::AutoDiffCostFunction<zoom_residual, 2, 3, 3, 3, 1>(
              new zoom_residual(p.cam, o.u, o.v)),
          nullptr, d_->cams[o.frame].data(), d_->centre_of(o.frame), d_->points[o.point].data(),
          &d_->zoom[static_cast<std::size_t>(o.frame)]);
      continue;
    }
    if (r < 0) {
      d_->prob.AddResidualBlock(
          new ceres::AutoDiffCostFunction<pixel_residual, 2, 3, 3, 3>(
              new pixel_residual(camera_of(p, o.frame), o.u, o.v)),
          nullptr, d_->cams[o.frame].data(), d_->centre_of(o.frame), d_->points[o.point].data());
      continue;
    }
    const rig& g = p.rigs[static_cast<std::size_t>(r)];
    // Secondary and primary frames pair up by their position in their ranges: with primaries from
    // 0 and secondaries from 10, frame 13 belongs to primary 3. The residual moves the primary's
    // pose and the rig's relative pose, not the secondary's own entry in cams.
    const int primary = g.primary.first + (o.frame - g.secondary.first);
    d_->prob.AddResidualBlock(
        new ceres::AutoDiffCostFunction<rig_residual, 2, 3, 3, 6, 3>(
            new rig_residual(camera_of(p, o.frame), o.u, o.v)),
        nullptr, d_->cams[primary].data(), d_->centre_of(primary),
        d_->rels[static_cast<std::size_t>(r)].data(), d_->points[o.point].data());
  }
  // Blocks enter the problem only through observations, and Ceres aborts when asked to hold one it
  // does not know, hence the HasParameterBlock test here and in the loops below.
  for (std::size_t r = 0; r < p.rigs.size(); ++r)
    if (p.rigs[r].held && d_->prob.HasParameterBlock(d_->rels[r].data()))
      d_->prob.SetParameterBlockConstant(d_->rels[r].data());
  for (std::size_t f = 0; f < p.held_channels.size() && f < d_->cams.size(); ++f) {
    std::vector<int> held;
    for (int k = 0; k < 3; ++k)
      if (p.held_channels[f][static_cast<std::size_t>(k)]) held.push_back(k);
    double* e = d_->cams[f].data();
    if (held.empty() || !d_->prob.HasParameterBlock(e)) continue;
    // With all three angles held the block is constant; otherwise the manifold leaves the held
    // ones out of the step, so held = {0, 2} frees only the middle angle.
    if (held.size() == 3)
      d_->prob.SetParameterBlockConstant(e);
    else
      d_->prob.SetManifold(e, new ceres::SubsetManifold(3, held));
  }
  for (std::size_t i = 0; i < p.held_points.size() && i < d_->points.size(); ++i)
    if (p.held_points[i] && d_->prob.HasParameterBlock(d_->points[i].data()))
      d_->prob.SetParameterBlockConstant(d_->points[i].data());
  // Holds only coordinate 1, leaving x and z free. Points already constant from the loop above are
  // skipped.
  for (std::size_t i = 0; i < p.held_point_y.size() && i < d_->points.size(); ++i)
    if (p.held_point_y[i] && d_->prob.HasParameterBlock(d_->points[i].data()) &&
        !d_->prob.IsParameterBlockConstant(d_->points[i].data()))
      d_->prob.SetManifold(d_->points[i].data(), new ceres::SubsetManifold(3, {1}));
  if (p.held_centres)
    for (auto& c : d_->cams)
      if (d_->prob.HasParameterBlock(c.data() + 3)) d_->prob.SetParameterBlockConstant(c.data() + 3);
  for (std::size_t f = 0; f < p.held_centre_axes.size() && f < d_->cams.size(); ++f) {
    // In a shared range this is the range's block, so a held axis applies to every frame of the
    // range.
    double* c = d_->centre_of(static_cast<int>(f));
    std::vector<int> held;
    for (int k = 0; k < 3; ++k)
      if (p.held_centre_axes[f][static_cast<std::size_t>(k)]) held.push_back(k);
    if (held.empty() || !d_->prob.HasParameterBlock(c) || d_->prob.IsParameterBlockConstant(c))
      continue;
    if (held.size() == 3)
      d_->prob.SetParameterBlockConstant(c);
    else
      d_->prob.SetManifold(c, new ceres::SubsetManifold(3, held));
  }
  // Both choices eliminate the points first and solve the smaller system left for the other
  // blocks; they differ in how that system is stored and factored.
  d_->options.linear_solver_type = sparse ? ceres::SPARSE_SCHUR : ceres::DENSE_SCHUR;
  // Eigen's sparse Cholesky: CHOLMOD (SuiteSparse 5) factors on four OpenMP threads whatever
  // OMP_NUM_THREADS says, which is not one thread and on a loaded machine is very slow.
  if (sparse) d_->options.sparse_linear_algebra_library_type = ceres::EIGEN_SPARSE;
  d_->options.max_num_iterations = max_iterations;
  d_->options.num_threads = 1;
  d_->options.logging_type = ceres::SILENT;
}

ceres_ba::~ceres_ba() { delete d_; }

// Writes the start values back into the blocks the problem already points at, so a solve can be
// repeated from the same start. Which blocks are held does not change.
void ceres_ba::reset() {
  for (std::size_t i = 0; i < d_->cams.size(); ++i) {
    // Row-major R read as column-major is R^T, the rotation the residual applies.
    ceres::RotationMatrixToAngleAxis(ceres::ColumnMajorAdapter3x3(static_cast<const double*>(d_->start.frames[i].R.data())),
                                     d_->cams[i].data());
    // A frame with held channels is turned by its Euler angles instead.
    if (has_held_channels(d_->start, static_cast<int>(i))) {
      const vec3 e = euler_of(d_->start.frames[i].R);
      for (int k = 0; k < 3; ++k) d_->cams[i][k] = e[k];
    }
    for (int k = 0; k < 3; ++k) d_->cams[i][3 + k] = d_->start.frames[i].C[k];
  }
  d_->points = d_->start.points;
  d_->zoom = d_->start.zoom;
  // Frames without a start zoom get 1. The buffer reached its full size in the constructor's call,
  // so later calls refill it in place.
  d_->zoom.resize(d_->cams.size(), 1.0);
  // A tripod's centre starts at its first frame's, a rig's relative pose at its first pair's.
  for (std::size_t r = 0; r < d_->shared.size(); ++r)
    d_->shared[r] = d_->start.frames[static_cast<std::size_t>(d_->start.shared_centres[r].first)].C;
  for (std::size_t r = 0; r < d_->rels.size(); ++r) {
    const rig& g = d_->start.rigs[r];
    const pose& a = d_->start.frames[static_cast<std::size_t>(g.primary.first)];
    const pose& b = d_->start.frames[static_cast<std::size_t>(g.secondary.first)];
    mat3 m{};  // R_rel^T = R_b^T R_a
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) m[3 * i + j] += b.R[3 * k + i] * a.R[3 * k + j];
    // m already holds R_rel^T, so it is read row-major, unlike the frames' R above.
    ceres::RotationMatrixToAngleAxis(ceres::RowMajorAdapter3x3(static_cast<const double*>(m.data())),
                                     d_->rels[r].data());
    // t = R_a^T (C_b - C_a), the step between the centres in the primary's axes. With R_a the
    // identity, C_a = (1, 0, 0) and C_b = (1.5, 0, 0), t is (0.5, 0, 0).
    for (int i = 0; i < 3; ++i) {
      d_->rels[r][3 + i] = 0;
      for (int k = 0; k < 3; ++k) d_->rels[r][3 + i] += a.R[3 * k + i] * (b.C[k] - a.C[k]);
    }
  }
}

// Returns the number of iterations and leaves the solved values in the blocks; another call
// without reset() goes on from there.
int ceres_ba::solve() {
  ceres::Solver::Summary summary;
  ceres::Solve(d_->options, &d_->prob, &summary);
  // Entry 0 is the evaluation at the start values, not an iteration.
  double t = 0;
  for (std::size_t i = 1; i < summary.iterations.size(); ++i)
    t += summary.iterations[i].iteration_time_in_seconds;
  // If Ceres stops before its first evaluation the list is empty, so n is -1 and the time per
  // iteration stays 0. Eleven entries taking 0.5 s after the first give n = 10 and 0.05 s.
  const int n = static_cast<int>(summary.iterations.size()) - 1;
  d_->per_iteration = n > 0 ? t / n : 0;
  return n;
}

double ceres_ba::seconds_per_iteration() const { return d_->per_iteration; }

// Reads the blocks as they stand, so before a solve it returns the start values. The first pass
// fills each frame from its own entry; the second puts in shared centres and replaces the
// secondaries' poses, which the solver did not move directly.
solution ceres_ba::result() const {
  solution s;
  s.ran = true;
  s.frames.resize(d_->cams.size());
  for (std::size_t i = 0; i < d_->cams.size(); ++i) {
    if (has_held_channels(d_->start, static_cast<int>(i)))
      s.frames[i].R = matrix_of_euler({d_->cams[i][0], d_->cams[i][1], d_->cams[i][2]});
    else
      ceres::AngleAxisToRotationMatrix(d_->cams[i].data(),
                                       ceres::ColumnMajorAdapter3x3(s.frames[i].R.data()));
    for (int k = 0; k < 3; ++k) s.frames[i].C[k] = d_->cams[i][3 + k];
  }
  for (std::size_t i = 0; i < d_->cams.size(); ++i) {
    const int r = d_->rig_of[i];
    if (r < 0) {
      const double* c = d_->centre_of(static_cast<int>(i));
      for (int k = 0; k < 3; ++k) s.frames[i].C[k] = c[k];
      continue;
    }
    // R_s = R_p R_rel, C_s = C_p + R_p t; the primaries are done before their secondaries.
    const rig& g = d_->start.rigs[static_cast<std::size_t>(r)];
    // The same pairing as in the constructor. The pass runs in frame order, so a primary with a
    // shared centre needs a lower index than its secondary to have that centre by now.
    const pose a = s.frames[static_cast<std::size_t>(
        g.primary.first + (static_cast<int>(i) - g.secondary.first))];
    const auto& rel = d_->rels[static_cast<std::size_t>(r)];
    mat3 m{};  // R_rel^T
    ceres::AngleAxisToRotationMatrix(rel.data(), ceres::RowMajorAdapter3x3(m.data()));
    pose& b = s.frames[i];
    for (int x = 0; x < 3; ++x) {
      b.C[x] = a.C[x];
      for (int y = 0; y < 3; ++y) {
        // Cleared because the first pass left the secondary's start rotation here and the sum
        // below accumulates.
        b.R[3 * x + y] = 0;
        // m is R_rel^T, so indexing it as [y][k] multiplies by R_rel.
        for (int k = 0; k < 3; ++k) b.R[3 * x + y] += a.R[3 * x + k] * m[3 * y + k];
        b.C[x] += a.R[3 * x + y] * rel[3 + y];
      }
    }
  }
  s.points = d_->points;
  // Zooms are reported only when the problem names frames to solve them for.
  if (!d_->start.solved_zoom.empty()) s.zoom = d_->zoom;
  // The adjustment drops nothing, so every frame and point counts as found, including a point
  // without observations, which keeps its start value.
  s.frame_ok.assign(s.frames.size(), true);
  s.point_ok.assign(s.points.size(), true);
  return s;
}

bool ceres_ba::available() { return true; }

#else

struct ceres_ba::impl {};
// d_ stays null, and none of the methods in this branch touches it.
ceres_ba::ceres_ba(const problem&, bool, int) : d_(nullptr) {}
ceres_ba::~ceres_ba() = default;
void ceres_ba::reset() {}
// Throws instead of returning a count, so a caller should ask available() first; result() does not
// throw and carries the reason in its note.
int ceres_ba::solve() { throw std::runtime_error("Ceres not installed"); }
double ceres_ba::seconds_per_iteration() const { return 0; }
solution ceres_ba::result() const {
  solution s;
  s.note = "Ceres not installed";
  return s;
}
bool ceres_ba::available() { return false; }

#endif

}  // namespace anchor
