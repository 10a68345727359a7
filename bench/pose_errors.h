// Pose errors of a solution against the truth after the similarity that best maps its centres
// onto the true ones (Umeyama's least-squares fit, with scale): the RMS distance of the mapped
// centres and the RMS angle between the mapped and the true rotations. Poses as in
// bench/solve/anchors.h (camera axes as the columns of R, row-major). Needs Eigen.
#ifndef MRV_BENCH_POSE_ERRORS_H
#define MRV_BENCH_POSE_ERRORS_H

#include <Eigen/Geometry>
#include <cmath>
#include <vector>

#include "bench/solve/anchors.h"

namespace bench {

struct pose_error_rms {
  double centre = NAN;    // in the truth's unit
  double rotation = NAN;  // rad
};

// Over the frames whose flag in `ok` is set; NaN with fewer than three such frames (no
// similarity is then determined).
inline pose_error_rms similarity_pose_errors(const std::vector<anchor::pose>& est,
                                             const std::vector<anchor::pose>& truth,
                                             const std::vector<bool>& ok) {
  using row_major = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;
  std::vector<std::size_t> frames;
  for (std::size_t f = 0; f < est.size() && f < truth.size() && f < ok.size(); ++f)
    if (ok[f]) frames.push_back(f);
  pose_error_rms out;
  if (frames.size() < 3) return out;
  const auto n = static_cast<Eigen::Index>(frames.size());
  Eigen::Matrix3Xd a(3, n), b(3, n);
  for (Eigen::Index k = 0; k < n; ++k)
    for (int i = 0; i < 3; ++i) {
      a(i, k) = est[frames[static_cast<std::size_t>(k)]].C[i];
      b(i, k) = truth[frames[static_cast<std::size_t>(k)]].C[i];
    }
  const Eigen::Matrix4d t = Eigen::umeyama(a, b, true);
  const Eigen::Matrix3d sr = t.topLeftCorner<3, 3>();
  const Eigen::Matrix3d rot = sr / std::cbrt(sr.determinant());
  double c2 = 0, w2 = 0;
  for (Eigen::Index k = 0; k < n; ++k) {
    const anchor::pose& e = est[frames[static_cast<std::size_t>(k)]];
    const anchor::pose& g = truth[frames[static_cast<std::size_t>(k)]];
    const Eigen::Vector3d c = sr * Eigen::Vector3d(e.C[0], e.C[1], e.C[2]) +
                              t.topRightCorner<3, 1>();
    c2 += (c - Eigen::Vector3d(g.C[0], g.C[1], g.C[2])).squaredNorm();
    const Eigen::Matrix3d re = rot * Eigen::Map<const row_major>(e.R.data());
    const double angle =
        Eigen::AngleAxisd(Eigen::Map<const row_major>(g.R.data()).transpose() * re).angle();
    w2 += angle * angle;
  }
  out.centre = std::sqrt(c2 / static_cast<double>(n));
  out.rotation = std::sqrt(w2 / static_cast<double>(n));
  return out;
}

}  // namespace bench

#endif
