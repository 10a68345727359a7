// Filling the frames of a camera path between and beyond its defined stretches (the intervals
// of a ph::pos_defd_set): positions along polynomial segments that meet the neighbouring
// stretches' end values and, where the interval has one, their end tangents; orientations as a
// linear blend of unit quaternions (scalar part first, never negative), taken the short way.
// The functions compute the values and hand them to the caller frame by frame, in the order
// gaps (pair by pair), head (frames 0 ...), tail (frames up to size_kg - 1); what a frame's
// bundle receives and how it is reported is the caller's.
#ifndef MRV_CORE_FILTER_PH_PATH_FILL_H
#define MRV_CORE_FILTER_PH_PATH_FILL_H

#include <functional>

#include "core/filter/ph_defd_set.h"
#include "core/objects/ph_motion.h"
#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbuendel.h"
#include "numerics/num_polynomspline.h"

namespace ph {

// One polynomial segment over t in [0, 1]: the value at each end, a first derivative where
// given; the lowest degree that meets them (a line with two values, the cubic Hermite segment
// with four conditions).
template <class T>
class path_segment {
 public:
  path_segment(const T& f0, const T* df0, const T& f1, const T* df1) {
    s_.f0 = f0;
    s_.f1 = f1;
    s_.k0 = 1;
    s_.k1 = 1;
    if (df0 != nullptr) {
      s_.df0 = *df0;
      s_.k0 = 2;
    }
    if (df1 != nullptr) {
      s_.df1 = *df1;
      s_.k1 = 2;
    }
    s_.berechne_koeffizienten();
  }
  T operator()(double t) const { return s_(t); }

 private:
  num::polynomspline<T> s_;
};

// How the head and tail continue from the first and last stretch when it has tangents.
enum class path_ends {
  constant,  // the end position itself
  line,      // the straight line with the stretch's end slope per frame
  parabola,  // meets the stretch with its end slope and comes to rest one frame past the path
};

// Where a filled frame lies.
enum class fill_part { gap, head, tail };

// The gap segment between consecutive intervals a and b, on t = (f - a.r + 1) / span with
// span = b.l + 1 - a.r.
path_segment<vec3> gap_segment(const pos_interval& a, const pos_interval& b);

// put(f, p, part) for every frame outside the intervals. The tail with a left tangent but no
// right one writes "pos_interval: tr not defined, internal error." once to the error stream and
// uses the stored right tangent. Nothing without intervals.
void fill_positions(const pos_defd_set& s, path_ends ends,
                    const std::function<void(int, const vec3&, fill_part)>& put);

// The unit quaternion of an orientation, scalar part first and not negative.
quat quat_of(const mat3& r);
// q1, negated when it lies in the other half-space from q0 (a dot product below zero).
quat aligned(const quat& q0, const quat& q1);
// (1 - t) q0 + t q1 componentwise, not normalised.
quat blend(const quat& q0, const quat& q1, double t);

// put(f, q, part) for every frame outside the intervals: gap frames blend the quaternions of
// the frames on both sides (q_of(f)), sign-aligned; head and tail frames take the quaternion of
// the nearest defined frame. Nothing without intervals.
void fill_rotations(const pos_defd_set& s, const std::function<quat(int)>& q_of,
                    const std::function<void(int, const quat&, fill_part)>& put);

// f(frame, part) for every frame outside the intervals, in the fill order.
void for_filled_frames(const pos_defd_set& s, const std::function<void(int, fill_part)>& f);

// The three-point resection of a frame that sees three weighted points (with need_finite,
// also two finite ones), the solution nearest to its current position; false when the frame
// does not qualify or no pose is found. Exceptions of the resection pass.
bool resect_near(ph_sbuendel& b, ph_pgruppe& pg, bool need_finite, igl3& pose);

}  // namespace ph

#endif
