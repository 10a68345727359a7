/*
 * Fits a line or a parabola through neighbouring samples, with capture time as the first component
 * beside x and y, then inverts the time component to find where the track was at the wanted
 * moment. init() and the spans must be set before set_points(), which bakes the frame rate and
 * time offsets into the coefficients; time_shift is read later, in get_corrected_pos().
 */
#include "core/loader/rs_correction.h"

#include <cmath>

#include "util/kiv_report.h"

namespace ph {

void rs_correction_base::init(int cols, int rws, double xf, double xl, double yf, double yl,
                              double rate) {
  columns = cols;
  rows = rws;
  x_first = xf;
  x_last = xl;
  y_first = yf;
  y_last = yl;
  frame_rate = rate;
}

void rs_correction_base::set_spans(double rs, double cs) {
  row_span = rs;
  col_span = cs;
}

void rs_correction_base::set_row_span(double t) {
  row_span = t;
  // The span given covers all rows, so one row's share of it becomes the time across the columns:
  // 0.02 s over 1000 rows gives 0.00002 s.
  col_span = t / rows;
}

double rs_correction_base::get_time_offset(const umath::vek2d& p) const {
  // The small subtraction keeps the far edge inside the last row: with 1000 rows, y_last gives row
  // 999 and not 1000. At y_first the cast truncates towards zero, giving row 0.
  const int row = static_cast<int>((p[1] - y_first) * rows / (y_last - y_first) - 1e-12);
  const int column = static_cast<int>((p[0] - x_first) * columns / (x_last - x_first) - 1e-12);
  return row * row_span / rows + column * col_span / columns;
}

void rs_correction_3p::set_points(const umath::vek2d& p0, const umath::vek2d& p1,
                                  const umath::vek2d& p2, int tgt) {
  const double q0[3] = {get_time_offset(p0) - 1 / frame_rate, p0[0], p0[1]};
  const double q1[3] = {get_time_offset(p1), p1[0], p1[1]};
  const double q2[3] = {get_time_offset(p2) + 1 / frame_rate, p2[0], p2[1]};
  for (int i = 0; i < 3; ++i) {
    // These coefficients make a*l*l + b*l + c equal q0 at -1, q1 at 0 and q2 at 1.
    a[i] = (q0[i] + q2[i]) / 2 - q1[i];
    b[i] = (q2[i] - q0[i]) / 2;
    c[i] = q1[i];
  }
  target = tgt;
}

umath::vek2d rs_correction_3p::get_pos(double l) const {
  return {(a[1] * l + b[1]) * l + c[1], (a[2] * l + b[2]) * l + c[2]};
}

double rs_correction_3p::get_lambda(double t) const {
  // Evenly spaced times make a[0] vanish, and the quadratic formula would divide by it. At 25
  // frames per second with equal offsets of 0.01 s, b[0] is 0.04, and time 0 gives lambda -0.25.
  if (std::fabs(a[0]) < 1e-6) return b[0] != 0 ? (t - c[0]) / b[0] : 0.0;
  const double d = (b[0] / a[0]) * (b[0] / a[0]) / 4 - (c[0] - t) / a[0];
  if (d < 0) {
    kiv::report_line(LOG_WARNING) << "rs_correction_3p: couldn't calculate lambda";
    return 0.0;
  }
  const double mid = -b[0] / (2 * a[0]);
  const double minus = mid - std::sqrt(d), plus = mid + std::sqrt(d);
  // The root nearer 0 stays closest to the middle sample.
  return std::fabs(plus) < std::fabs(minus) ? plus : minus;
}

umath::vek2d rs_correction_3p::get_corrected_pos() const {
  const double frame = 1 / frame_rate;
  // Times count from the middle sample's frame, so targets 0, 1 and 2 lie one frame before it, on
  // it and one frame after it.
  const double t = target == 0 ? -frame - time_shift : target == 1 ? -time_shift : frame - time_shift;
  return get_pos(get_lambda(t));
}

void rs_correction_2p::set_points(const umath::vek2d& p0, const umath::vek2d& p1, int tgt) {
  const double q0[3] = {get_time_offset(p0) - 1 / frame_rate, p0[0], p0[1]};
  const double q1[3] = {get_time_offset(p1), p1[0], p1[1]};
  for (int i = 0; i < 3; ++i) {
    m[i] = q1[i] - q0[i];
    c[i] = q1[i];
  }
  target = tgt;
}

umath::vek2d rs_correction_2p::get_pos(double l) const {
  return {m[1] * l + c[1], m[2] * l + c[2]};
}

double rs_correction_2p::get_lambda(double t) const {
  // Equal capture times leave nothing to solve; lambda 0 then returns the second sample's
  // position.
  return m[0] != 0 ? (t - c[0]) / m[0] : 0.0;
}

umath::vek2d rs_correction_2p::get_corrected_pos() const {
  const double t = target == 0 ? -1 / frame_rate - time_shift : -time_shift;
  return get_pos(get_lambda(t));
}

}  // namespace ph
