/*
 * Shared base of the built-in lens models: it stores their parameters, supplies start values for
 * distort and computes the bounding box of a mapped rectangle. Changing a parameter invalidates
 * the lookup table, and the next distort call without a start value refills it under table_lock_
 * before reading the nearest sample. initializeParameters has to follow parameter changes, since
 * it derives r_ and runs the model's prepare(). The bounding boxes go through the same undistort
 * and distort calls and use the Jacobian to find where edges bulge.
 */
#include "lens/ldp_builtin.h"

#include <cmath>
#include <cstring>
#include <iostream>

#include "util/kiv_report.h"

namespace warpkit {

// ---- lookup table

template <class VEC2>
void lookup_table<VEC2>::init(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  samples_.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
}

// Restarts the walk at the sample nearest to (fx_, fy_); with 21 columns and fx_ = 0.5 the start
// column is floor(20 * 0.5 + 0.5) = 10. It needs the size from init.
template <class VEC2>
void lookup_table<VEC2>::reset() {
  for (sample_type& s : samples_) s.visited = false;
  counter_ = 0;
  start_column_ = static_cast<int>(std::floor((columns_ - 1) * fx_ + 0.5));
  start_row_ = static_cast<int>(std::floor((rows_ - 1) * fy_ + 0.5));
}

// Walks outwards from the start sample, the start row first: within a row from the start column
// down to 0, then from start + 1 up. With 5 columns and start 2 the order is 2, 1, 0, 3, 4, and
// rows follow the same pattern. The current column and row are meaningful only after a call that
// returned true.
template <class VEC2>
bool lookup_table<VEC2>::next() {
  if (counter_ >= static_cast<int>(samples_.size())) return false;
  const int c = counter_ % columns_, r = counter_ / columns_;
  current_column_ = c <= start_column_ ? start_column_ - c : c;
  current_row_ = r <= start_row_ ? start_row_ - r : r;
  samples_[current_row_ * columns_ + current_column_].visited = true;
  ++counter_;
  return true;
}

// Returns the result of the neighbour one step closer to the start, which the order of next() has
// already filled in: along the start row the neighbour in the same row, elsewhere the one in the
// same column. The start sample has no such neighbour and uses its own position, which needs at
// least two columns and two rows.
template <class VEC2>
VEC2 lookup_table<VEC2>::get_current_initial_value() const {
  const int i = current_column_, j = current_row_;
  if (j == start_row_) {
    if (i == start_column_)
      return VEC2(static_cast<double>(i) / (columns_ - 1), static_cast<double>(j) / (rows_ - 1));
    return value(i < start_column_ ? i + 1 : i - 1, j);
  }
  return value(i, j < start_row_ ? j + 1 : j - 1);
}

namespace {

// floor((n - 1) t + 0.5) limited to 0 .. n - 1, computed in floating point so that a huge or
// non-finite position cannot overflow the conversion.
int nearest_index(double t, int n) {
  const double k = std::floor((n - 1) * t + 0.5);
  // Written as a negation so that NaN, which fails every comparison, also ends at index 0. With n
  // = 21, t = 0.52 gives floor(10.9) = 10.
  if (!(k >= 0.0)) return 0;
  if (k >= n) return n - 1;
  return static_cast<int>(k);
}

}  // namespace

// Positions outside 0..1 get the sample on the nearest border. The reference points into the
// table, so it must not be kept across a refill.
template <class VEC2>
const VEC2& lookup_table<VEC2>::nearest(double x, double y) const {
  return value(nearest_index(x, columns_), nearest_index(y, rows_));
}

// ---- built-in model base

template <class VEC2, class MAT2>
const char* const ldp_builtin<VEC2, MAT2>::_para_builtin[7] = {
    "mrv4_focal_length_cm",         "mrv4_filmback_width_cm",       "mrv4_filmback_height_cm",
    "mrv4_lens_center_offset_x_cm", "mrv4_lens_center_offset_y_cm", "mrv4_pixel_aspect",
    "mrv4_custom_focus_distance_cm"};

// The name and the parameter table are kept as pointers, not copied, so both must outlive the
// model.
template <class VEC2, class MAT2>
ldp_builtin<VEC2, MAT2>::ldp_builtin(const char* model_name, const ldp_parameter* table, int n)
    : model_name_(model_name), table_(table), num_parameters_(n) {
  const int e = pthread_mutex_init(&table_lock_, nullptr);
  if (e != 0)
    kiv::report_line(LOG_ERR) << "warpkit::ldp_builtin::pthread_mutex_init: " << std::strerror(e);
}

template <class VEC2, class MAT2>
ldp_builtin<VEC2, MAT2>::~ldp_builtin() {
  const int e = pthread_mutex_destroy(&table_lock_);
  if (e != 0)
    kiv::report_line(LOG_ERR) << "warpkit::ldp_builtin::pthread_mutex_destroy: "
                              << std::strerror(e);
}

template <class VEC2, class MAT2>
int ldp_builtin<VEC2, MAT2>::find_builtin_parameter_by_name(const char* name) {
  for (int i = 0; i < 7; ++i)
    if (std::strcmp(name, _para_builtin[i]) == 0) return i;
  return -1;
}

template <class VEC2, class MAT2>
int ldp_builtin<VEC2, MAT2>::find_model_parameter_by_name(const char* name) const {
  for (int i = 0; i < num_parameters_; ++i)
    if (std::strcmp(name, table_[i].name) == 0) return i;
  return -1;
}

template <class VEC2, class MAT2>
bool ldp_builtin<VEC2, MAT2>::set_builtin_parameter_value(const char* name, double v) {
  // The order must match _para_builtin, because the index found by name selects the slot.
  double* const slots[7] = {&fl_, &w_, &h_, &ox_, &oy_, &pa_, &fd_};
  const int i = find_builtin_parameter_by_name(name);
  if (i < 0) return false;
  // Setting the value it already has keeps the table, which saves recomputing its 21 * 15 = 315
  // samples.
  if (*slots[i] == v) return true;
  invalidate_table();
  *slots[i] = v;
  return true;
}

template <class VEC2, class MAT2>
bool ldp_builtin<VEC2, MAT2>::getModelName(char* name) {
  std::strcpy(name, model_name_);
  return true;
}

// Counts only the model's own parameters; the seven built-in ones are known by name and are not
// enumerated.
template <class VEC2, class MAT2>
bool ldp_builtin<VEC2, MAT2>::getNumParameters(int& n) {
  n = num_parameters_;
  return true;
}

template <class VEC2, class MAT2>
bool ldp_builtin<VEC2, MAT2>::getParameterName(int i, char* name) {
  if (i < 0 || i >= num_parameters_) return false;
  std::strcpy(name, table_[i].name);
  return true;
}

// Built-in names are looked up first, so a model parameter with the same name would be hidden by
// them.
template <class VEC2, class MAT2>
bool ldp_builtin<VEC2, MAT2>::getParameterType(const char* name, mrv4_ldp_ptype& type) {
  if (find_builtin_parameter_by_name(name) >= 0) {
    type = mrv4_ldp_double;
    return true;
  }
  if (find_model_parameter_by_name(name) >= 0) {
    type = mrv4_ldp_adjustable_double;
    return true;
  }
  return false;
}

// Built-in parameters have no entry in the table, so their names give false here and leave v as it
// was; getParameterRange does the same.
template <class VEC2, class MAT2>
bool ldp_builtin<VEC2, MAT2>::getParameterDefaultValue(const char* name, double& v) {
  const int i = find_model_parameter_by_name(name);
  if (i < 0) return false;
  v = table_[i].default_value;
  return true;
}

template <class VEC2, class MAT2>
bool ldp_builtin<VEC2, MAT2>::getParameterRange(const char* name, double& min, double& max) {
  const int i = find_model_parameter_by_name(name);
  if (i < 0) return false;
  min = table_[i].min;
  max = table_[i].max;
  return true;
}

// A known name gives true even when the value did not change; false means that neither list has
// the name. The value is not compared with the table's range here.
template <class VEC2, class MAT2>
bool ldp_builtin<VEC2, MAT2>::setParameterValue(const char* name, double v) {
  if (set_builtin_parameter_value(name, v)) return true;
  const int i = find_model_parameter_by_name(name);
  if (i < 0) return false;
  // The result of set_model_parameter decides only whether the table is dropped.
  if (set_model_parameter(i, v)) invalidate_table();
  return true;
}

template <class VEC2, class MAT2>
bool ldp_builtin<VEC2, MAT2>::initializeParameters() {
  if (w_ == 0.0) kiv::report_line(LOG_WARNING) << "ldp_builtin: filmback width is 0.";
  if (h_ == 0.0) kiv::report_line(LOG_WARNING) << "ldp_builtin: filmback height is 0.";
  if (fl_ == 0.0) kiv::report_line(LOG_WARNING) << "ldp_builtin: focal length is 0.";
  if (pa_ == 0.0) kiv::report_line(LOG_WARNING) << "ldp_builtin: pixel aspect is 0.";
  // Half the filmback diagonal: 4 by 3 cm gives 2.5. It is set here and not when w_ or h_ is
  // stored, so a new filmback size reaches r_ only through this call, and it comes before
  // prepare() so that the model can use it.
  r_ = std::sqrt(w_ * w_ + h_ * h_) * 0.5;
  prepare();
  return true;
}

// Runs with table_lock_ held by distort. Samples lie at i / 20 and j / 14, so the grid includes
// both borders of 0..1.
template <class VEC2, class MAT2>
void ldp_builtin<VEC2, MAT2>::update_lut() {
  lut_.init(21, 15);
  lut_.reset();
  const double dc = lut_.get_columns() - 1, dr = lut_.get_rows() - 1;
  while (lut_.next()) {
    const VEC2 s = lut_.get_current_initial_value();
    const int i = lut_.get_current_column(), j = lut_.get_current_row();
    double x1 = 0.0, y1 = 0.0;
    // This has to be the overload with a start value; the one without would find the table still
    // invalid and try to lock table_lock_, which this thread already holds.
    distort(i / dc, j / dr, s.x, s.y, x1, y1);
    lut_.value(i, j) = VEC2(x1, y1);
  }
  table_valid_.store(true, std::memory_order_release);
}

template <class VEC2, class MAT2>
bool ldp_builtin<VEC2, MAT2>::distort(double x0, double y0, double& x1, double& y1) {
  // Double-checked: the acquire load pairs with the release store at the end of update_lut,
  // so a thread that sees the flag set also sees the finished samples.
  if (!table_valid_.load(std::memory_order_acquire)) {
    pthread_mutex_lock(&table_lock_);
    // Another thread may have filled the table while this one waited for the lock. A relaxed load
    // is enough here because the mutex already orders the two threads.
    if (!table_valid_.load(std::memory_order_relaxed)) update_lut();
    pthread_mutex_unlock(&table_lock_);
  }
  // The sample is only a starting point near the answer; the result itself is computed for the
  // exact position.
  const VEC2 s = lut_.nearest(x0, y0);
  return distort(x0, y0, s.x, s.y, x1, y1);
}

// ---- bounding boxes

template <class VEC2, class MAT2>
template <bool Forward>
bool ldp_builtin<VEC2, MAT2>::map_sample(const VEC2& p, VEC2& q, MAT2& m) {
  double qx = 0.0, qy = 0.0;
  const bool ok = Forward ? undistort(p.x, p.y, qx, qy) : distort(p.x, p.y, qx, qy);
  q = VEC2(qx, qy);
  // A refused position leaves a default matrix, so no derivative from an earlier sample remains in
  // m.
  m = MAT2();
  if (!ok) return false;
  if (Forward) {
    getJacobianMatrix(p.x, p.y, m.m00, m.m01, m.m10, m.m11);
  } else {
    // The forward Jacobian at the mapped point, inverted.
    getJacobianMatrix(qx, qy, m.m00, m.m01, m.m10, m.m11);
    // The derivative of an inverse map is the inverse of the forward derivative taken at the
    // mapped point, so one Jacobian function serves both directions.
    m = invert(m);
  }
  return true;
}

// Takes two neighbouring samples of a straight edge, p0 and p1, their images q0 and q1 and the
// Jacobians there, and adds the points between them where the image may reach furthest. The images
// of the samples themselves are left to the caller.
template <class VEC2, class MAT2>
template <bool Forward>
void ldp_builtin<VEC2, MAT2>::extend_box_by_spline(const VEC2& p0, const VEC2& p1,
                                                   const VEC2& q0, const VEC2& q1,
                                                   const MAT2& m0, const MAT2& m1,
                                                   box<VEC2>& b) {
  // The cubic Hermite curve c(s) = A s^3 + B s^2 + t0 s + q0 through both mapped samples with
  // their tangents; its extrema show where the mapped edge bulges between the samples.
  const VEC2 d = p1 - p0;
  // As s runs from 0 to 1 the source point moves by d, so by the chain rule the tangent with
  // respect to s is the Jacobian times d.
  const VEC2 t0 = m0 * d, t1 = m1 * d;
  const VEC2 a = 2.0 * q0 - 2.0 * q1 + t0 + t1;
  const VEC2 bb = 3.0 * q1 - 3.0 * q0 - 2.0 * t0 - t1;
  // Four places are enough: two coordinates, each with a quadratic derivative that has at most two
  // roots.
  double s[4];
  int n = 0;
  const double ac[2] = {a.x, a.y}, bc[2] = {bb.x, bb.y}, tc[2] = {t0.x, t0.y};
  for (int k = 0; k < 2; ++k) {
    if (ac[k] == 0.0) {
      if (bc[k] == 0.0) continue;
      // Without a cubic term the derivative 2 B s + t0 is linear. Equal ends with tangents 1 and
      // -1 give A = 0 and B = -1, so the extremum is at s = 0.5.
      const double r = -tc[k] / (2.0 * bc[k]);
      if (0.0 < r && r < 1.0) s[n++] = r;
    } else {
      const double a3 = 3.0 * ac[k];
      // Solves 3 A s^2 + 2 B s + t0 = 0 after division by 3 A. Equal ends with both tangents 1
      // give A = 2, B = -3, so dd = 0.25 - 0.1667 = 0.0833 and the roots are 0.5 +- 0.289, both
      // inside the edge.
      const double dd = bc[k] * bc[k] / (a3 * a3) - tc[k] / a3;
      if (!(dd > 0.0)) continue;  // a double root is not an extremum
      const double mid = -bc[k] / a3, w = std::sqrt(dd);
      if (0.0 < mid + w && mid + w < 1.0) s[n++] = mid + w;
      if (0.0 < mid - w && mid - w < 1.0) s[n++] = mid - w;
    }
  }
  for (int k = 0; k < n; ++k) {
    // The curve only tells where to look: the point at s on the source edge goes through the real
    // mapping, so the box grows by true images and not by the spline's estimate.
    const VEC2 p = (1.0 - s[k]) * p0 + s[k] * p1;
    double x = 0.0, y = 0.0;
    const bool ok = Forward ? undistort(p.x, p.y, x, y) : distort(p.x, p.y, x, y);
    if (ok) b.extend(VEC2(x, y));
  }
}

// Maps only the border of the rectangle, so the result bounds the image as long as no inner point
// maps outside the image of the border. nx and ny count the intervals along an edge: nx = 10 maps
// 11 positions.
template <class VEC2, class MAT2>
template <bool Forward>
void ldp_builtin<VEC2, MAT2>::get_bounding_box(double x0, double y0, double x1, double y1,
                                               double& xa, double& ya, double& xb, double& yb,
                                               int nx, int ny) {
  struct edge {
    VEC2 start;
    bool along_x;
    double fixed;
    int n;
  };
  // The two edges along x use nx steps and the two along y use ny; each corner belongs to two
  // edges and is simply mapped twice.
  const edge edges[4] = {{VEC2(x0, y0), true, y0, nx},
                         {VEC2(x0, y1), true, y1, nx},
                         {VEC2(x0, y0), false, x0, ny},
                         {VEC2(x1, y0), false, x1, ny}};
  box<VEC2> b;
  for (const edge& e : edges) {
    VEC2 p_prev = e.start, q_prev, q_cur;
    MAT2 m_prev, m_cur;
    // A position the model refuses adds neither itself nor the curves that end at it.
    bool ok_prev = map_sample<Forward>(p_prev, q_prev, m_prev);
    if (ok_prev) b.extend(q_prev);
    for (int i = 1; i <= e.n; ++i) {
      const VEC2 p = e.along_x ? VEC2(x0 + i * (x1 - x0) / e.n, e.fixed)
                               : VEC2(e.fixed, y0 + i * (y1 - y0) / e.n);
      const bool ok = map_sample<Forward>(p, q_cur, m_cur);
      if (ok && ok_prev) extend_box_by_spline<Forward>(p_prev, p, q_prev, q_cur, m_prev, m_cur, b);
      if (ok) b.extend(q_cur);
      // The current sample becomes the start of the next interval, refused or not. After a refusal
      // ok_prev is false, so the next curve is skipped and curves resume once two neighbouring
      // samples succeed.
      p_prev = p;
      q_prev = q_cur;
      m_prev = m_cur;
      ok_prev = ok;
    }
  }
  // If the model refused every position, these are the limits of a box that was never extended.
  xa = b.vmin.x;
  ya = b.vmin.y;
  xb = b.vmax.x;
  yb = b.vmax.y;
}

template <class VEC2, class MAT2>
void ldp_builtin<VEC2, MAT2>::getBoundingBoxUndistort(double x0, double y0, double x1,
                                                      double y1, double& xa, double& ya,
                                                      double& xb, double& yb, int nx, int ny) {
  get_bounding_box<true>(x0, y0, x1, y1, xa, ya, xb, yb, nx, ny);
}

template <class VEC2, class MAT2>
void ldp_builtin<VEC2, MAT2>::getBoundingBoxDistort(double x0, double y0, double x1, double y1,
                                                    double& xa, double& ya, double& xb,
                                                    double& yb, int nx, int ny) {
  get_bounding_box<false>(x0, y0, x1, y1, xa, ya, xb, yb, nx, ny);
}

// The member definitions are in this source file, so another vector or matrix type needs its own
// instantiation here before other files can link against it.
template class lookup_table<vec2d>;
template class ldp_builtin<vec2d, mat2d>;
// Instantiating the class does not instantiate its member templates, so both directions are named
// explicitly to make them available to other files as well.
template void ldp_builtin<vec2d, mat2d>::extend_box_by_spline<true>(
    const vec2d&, const vec2d&, const vec2d&, const vec2d&, const mat2d&, const mat2d&,
    box<vec2d>&);
template void ldp_builtin<vec2d, mat2d>::extend_box_by_spline<false>(
    const vec2d&, const vec2d&, const vec2d&, const vec2d&, const mat2d&, const mat2d&,
    box<vec2d>&);

}  // namespace warpkit
