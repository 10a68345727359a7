// Ceres bundle adjustment of the benchmarks' scenes (see anchors.h). Without Ceres the class
// exists but reports itself unavailable, so the benchmarks build either way.
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "bench/solve/anchors.h"

#ifdef MRV_BENCH_CERES
#include <ceres/autodiff_cost_function.h>
#include <ceres/problem.h>
#include <ceres/rotation.h>
#include <ceres/solver.h>
#endif

namespace anchor {

int solution::frames_registered() const {
  int n = 0;
  for (bool b : frame_ok) n += b ? 1 : 0;
  return n;
}

#ifdef MRV_BENCH_CERES

namespace {

// The pixel residual of one observation; aa is the angle-axis of R^T (world to camera).
struct pixel_residual {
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

}  // namespace

struct ceres_ba::impl {
  problem start;
  std::vector<std::array<double, 6>> cams;  // angle-axis, centre
  std::vector<vec3> points;
  ceres::Problem prob;
  ceres::Solver::Options options;
  double per_iteration = 0;
};

ceres_ba::ceres_ba(const problem& p, bool sparse, int max_iterations) : d_(new impl) {
  d_->start = p;
  d_->cams.resize(p.frames.size());
  d_->points = p.points;
  reset();
  for (const observation& o : p.obs) {
    d_->prob.AddResidualBlock(
        new ceres::AutoDiffCostFunction<pixel_residual, 2, 3, 3, 3>(
            new pixel_residual(p.cam, o.u, o.v)),
        nullptr, d_->cams[o.frame].data(), d_->cams[o.frame].data() + 3,
        d_->points[o.point].data());
  }
  for (std::size_t i = 0; i < p.held_points.size() && i < d_->points.size(); ++i)
    if (p.held_points[i] && d_->prob.HasParameterBlock(d_->points[i].data()))
      d_->prob.SetParameterBlockConstant(d_->points[i].data());
  if (p.held_centres)
    for (auto& c : d_->cams)
      if (d_->prob.HasParameterBlock(c.data() + 3)) d_->prob.SetParameterBlockConstant(c.data() + 3);
  d_->options.linear_solver_type = sparse ? ceres::SPARSE_SCHUR : ceres::DENSE_SCHUR;
  // Eigen's sparse Cholesky: CHOLMOD (SuiteSparse 5) factors on four OpenMP threads whatever
  // OMP_NUM_THREADS says, which is not one thread and on a loaded machine is very slow.
  if (sparse) d_->options.sparse_linear_algebra_library_type = ceres::EIGEN_SPARSE;
  d_->options.max_num_iterations = max_iterations;
  d_->options.num_threads = 1;
  d_->options.logging_type = ceres::SILENT;
}

ceres_ba::~ceres_ba() { delete d_; }

void ceres_ba::reset() {
  for (std::size_t i = 0; i < d_->cams.size(); ++i) {
    // Row-major R read as column-major is R^T, the rotation the residual applies.
    ceres::RotationMatrixToAngleAxis(ceres::ColumnMajorAdapter3x3(static_cast<const double*>(d_->start.frames[i].R.data())),
                                     d_->cams[i].data());
    for (int k = 0; k < 3; ++k) d_->cams[i][3 + k] = d_->start.frames[i].C[k];
  }
  d_->points = d_->start.points;
}

int ceres_ba::solve() {
  ceres::Solver::Summary summary;
  ceres::Solve(d_->options, &d_->prob, &summary);
  // Entry 0 is the evaluation at the start values, not an iteration.
  double t = 0;
  for (std::size_t i = 1; i < summary.iterations.size(); ++i)
    t += summary.iterations[i].iteration_time_in_seconds;
  const int n = static_cast<int>(summary.iterations.size()) - 1;
  d_->per_iteration = n > 0 ? t / n : 0;
  return n;
}

double ceres_ba::seconds_per_iteration() const { return d_->per_iteration; }

solution ceres_ba::result() const {
  solution s;
  s.ran = true;
  s.frames.resize(d_->cams.size());
  for (std::size_t i = 0; i < d_->cams.size(); ++i) {
    ceres::AngleAxisToRotationMatrix(d_->cams[i].data(),
                                     ceres::ColumnMajorAdapter3x3(s.frames[i].R.data()));
    for (int k = 0; k < 3; ++k) s.frames[i].C[k] = d_->cams[i][3 + k];
  }
  s.points = d_->points;
  s.frame_ok.assign(s.frames.size(), true);
  s.point_ok.assign(s.points.size(), true);
  return s;
}

bool ceres_ba::available() { return true; }

#else

struct ceres_ba::impl {};
ceres_ba::ceres_ba(const problem&, bool, int) : d_(nullptr) {}
ceres_ba::~ceres_ba() = default;
void ceres_ba::reset() {}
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
