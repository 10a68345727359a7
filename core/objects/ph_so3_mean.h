// Means of rotations and of angles. ph_so3_mean averages weighted unit quaternions (scalar
// part first): the weighted sum S, its total weight W and the mean M = S / W, not normalised;
// each reweighting step turns an entry's chordal distance from the mean into its rotation
// angle, so repeated steps move M towards the weighted mean under the rotation angle. Signs
// are not aligned: q and -q are different entries. angle_statistics with
// normalize_angle_branch averages angles on the circle in the 2 pi window of least variance.
#ifndef MRV_CORE_OBJECTS_PH_SO3_MEAN_H
#define MRV_CORE_OBJECTS_PH_SO3_MEAN_H

#include <iosfwd>
#include <vector>

#include "core/objects/ph_motion.h"

class ph_so3_mean {
 public:
  struct entry {
    ph::quat q;
    double w = 0;
    double f = 1;  // the reweighting factor
  };

  ph_so3_mean() = default;

  // Appends unit(q) with weight w (umath::divnull for a zero q, nothing changed). With a total
  // weight of 0 the mean stays as it was.
  void insert(const ph::quat& q, double w);
  // One reweighting step: f = theta / (2 d) with theta the rotation angle between the entry
  // and unit(M) and d its distance from M (f = 1, the limit, at d = 0); S, W and M anew.
  // umath::divnull for a zero mean, nothing changed.
  void iterate();
  // The weighted mean of the squared rotation angles between unit(q) and the entries.
  double cost(const ph::quat& q) const;
  // No neighbour of M turned by 2 atan(eps) about a world axis has a smaller cost.
  bool is_local_min(double eps) const;
  // One line per entry: quaternion, weight and factor.
  void print(std::ostream& os) const;

  std::vector<entry> entries;
  ph::quat S{};
  ph::quat M{};
  double W = 0;
};

// Angles in radians with their running sums; the derived fields follow every add and remove.
struct angle_statistics {
  void add(double a);
  void remove(double a);

  std::vector<double> angles;
  double sum = 0;
  double sum_sq = 0;
  double mean = 0;
  double mean_sq = 0;
  double sq_mean = 0;
  double variance = 0;
  int count = 0;

 private:
  void derive();
};

// Maps the angles into the windows [-pi, pi], [-pi/2, 3pi/2], [0, 2pi] and [-3pi/2, pi/2] in
// turn and keeps the mean and variance of the first window of least variance, the mean folded
// into [-pi, pi). The angles keep the last window. No angles: mean 0, variance +inf.
void normalize_angle_branch(angle_statistics& s);

#endif
