// Result figures of mrv4xml::accessor: the mean pixel deviations and frame counts a job reports,
// read from a result project only. A frame's deviation in pixels is sqrt(D / W) times its
// pixel factor; the means weight each CALCULATED frame by its summed ray weight W, over the
// cameras and groups whose filter flag is set. A mean without weight is +infinity.
#include <cmath>
#include <limits>
#include <utility>

#include "core/loader/accessor.h"

namespace mrv4xml {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

template <typename T>
const T& present(const T* p, const char* classname) {
  if (p == nullptr) kivxml::throw_null_pointer(classname);
  return *p;
}

const camera_in_pgroup_cls& camera_in_group(const project_cls& r, int i, int j) {
  const pgroup_cls& g = present(r.pgroups[j], "pgroup");
  return present(g.cameras_in_pgroup[i], "camera_in_pgroup");
}

const frame_in_pgroup_cls& frame_in_group(const camera_in_pgroup_cls& c, int k) {
  return present(c.frames_in_pgroup[k], "frame_in_pgroup");
}

double px_per_unit(const project_cls& r, int i, int k) {
  const camera_cls& cam = present(r.cameras[i], "camera");
  return present(cam.frames_in_camera[k], "frame_in_camera").length_dl_to_px();
}

// The store gives every frame of a camera's range its status; a list entry beyond the range
// (a range narrowed below its lists) has none and was not calculated. The deviation it writes
// only for a frame whose bundle is defined: a frame left undefined with its status CALCULATED
// (seen by too few points to place) was not calculated either.
bool calculated(const frame_in_pgroup_cls& f) {
  return f.status_in_frame.get() != nullptr &&
         f.status_in_frame() == ph::sb_status_enum::CALCULATED && f.deviation.get() != nullptr;
}

// Adds W times the frame's pixel deviation to s and W to t; a frame without weight adds 0.
void accumulate(const project_cls& r, int i, int k, const frame_in_pgroup_cls& f, double& s,
                double& t) {
  const double d = f.deviation();
  const double w = f.weight();
  const double l = px_per_unit(r, i, k);
  const double v = w != 0.0 ? std::sqrt(d / w) * l : 0.0;
  s += v * w;
  t += w;
}

double mean(double s, double t) { return t == 0.0 ? kInfinity : s / t; }

int count_of(const kivxml::container& c) { return static_cast<int>(c.children.size()); }

}  // namespace

void accessor::get_frame_dev_weight(const project_cls& result, int i, int k, int j, double& d,
                                    double& w) const {
  d = 0.0;
  w = 0.0;
  const frame_in_pgroup_cls& f = frame_in_group(camera_in_group(result, i, j), k);
  d = f.deviation();
  w = f.weight();
}

double accessor::get_frame_dev(const project_cls& result, int i, int k, int j) const {
  double d = 0.0, w = 0.0;
  get_frame_dev_weight(result, i, k, j, d, w);
  const double l = px_per_unit(result, i, k);
  return w == 0.0 ? kInfinity : std::sqrt(d / w) * l;
}

void accessor::sum_dev_camera_pgroup(const project_cls& result, int i, int j, double& s,
                                     double& t) const {
  s = 0.0;
  t = 0.0;
  const camera_in_pgroup_cls& c = camera_in_group(result, i, j);
  const auto& frames = present(c.frames_in_pgroup.get(), "frames_in_pgroup");
  for (int k = 0; k < count_of(frames); ++k) {
    const frame_in_pgroup_cls& f = frame_in_group(c, k);
    if (calculated(f)) accumulate(result, i, k, f, s, t);
  }
}

double accessor::get_dev_camera_pgroup(const project_cls& result, int i, int j) const {
  double s = 0.0, t = 0.0;
  sum_dev_camera_pgroup(result, i, j, s, t);
  return mean(s, t);
}

void accessor::sum_dev_camera(const project_cls& result, int i, double& s, double& t) const {
  s = 0.0;
  t = 0.0;
  const auto& groups = present(result.pgroups.get(), "pgroups");
  for (int j = 0; j < count_of(groups); ++j) {
    if (!camera_in_group(result, i, j).dev_filter_flag()) continue;
    double gs = 0.0, gt = 0.0;
    sum_dev_camera_pgroup(result, i, j, gs, gt);
    s += gs;
    t += gt;
  }
}

double accessor::get_dev_camera(const project_cls& result, int i) const {
  double s = 0.0, t = 0.0;
  sum_dev_camera(result, i, s, t);
  return mean(s, t);
}

void accessor::sum_dev(const project_cls& result, double& s, double& t) const {
  s = 0.0;
  t = 0.0;
  const auto& cameras = present(result.cameras.get(), "cameras");
  for (int i = 0; i < count_of(cameras); ++i) {
    double cs = 0.0, ct = 0.0;
    sum_dev_camera(result, i, cs, ct);
    s += cs;
    t += ct;
  }
}

double accessor::get_dev(const project_cls& result) const {
  double s = 0.0, t = 0.0;
  sum_dev(result, s, t);
  return mean(s, t);
}

void accessor::get_dev_of_frame(const project_cls& result, int i, int k, double& value) const {
  const auto& groups = present(result.pgroups.get(), "pgroups");
  double s = 0.0, t = 0.0;
  for (int j = 0; j < count_of(groups); ++j) {
    const camera_in_pgroup_cls& c = camera_in_group(result, i, j);
    if (!c.dev_filter_flag()) continue;
    const frame_in_pgroup_cls& f = frame_in_group(c, k);
    if (calculated(f)) accumulate(result, i, k, f, s, t);
  }
  value = mean(s, t);
}

void accessor::get_dev_per_frame(const project_cls& result,
                                 std::map<void*, std::vector<double>>& per_frame) const {
  const auto& cameras = present(result.cameras.get(), "cameras");
  for (int i = 0; i < count_of(cameras); ++i) {
    const camera_cls& cam = present(cameras.elem(i), "camera");
    std::vector<double>& values = per_frame[cam.dbid()];
    values.resize(count_of(present(cam.frames_in_camera.get(), "frames_in_camera")), 0.0);
    for (int k = 0; k < static_cast<int>(values.size()); ++k)
      get_dev_of_frame(result, i, k, values[static_cast<std::size_t>(k)]);
  }
}

int accessor::num_frames_calculated(const project_cls& result) const {
  const auto& cameras = present(result.cameras.get(), "cameras");
  if (cameras.children.empty()) return 0;
  const int groups = count_of(present(result.pgroups.get(), "pgroups"));
  int n = 0;
  for (int i = 0; i < count_of(cameras); ++i)
    for (int j = 0; j < groups; ++j) {
      const camera_in_pgroup_cls& c = camera_in_group(result, i, j);
      const auto& frames = present(c.frames_in_pgroup.get(), "frames_in_pgroup");
      for (int k = 0; k < count_of(frames); ++k)
        if (calculated(frame_in_group(c, k))) ++n;
    }
  return n;
}

}  // namespace mrv4xml
