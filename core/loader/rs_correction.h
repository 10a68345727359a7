// Track models that move a tracked 2D position along the point's own track to one common
// moment of its frame: for a rolling shutter (rows read one after another) and for a
// synchronisation time shift. The track and its capture times are both functions of one
// parameter lambda; the model solves for the lambda of the wanted moment. Positions are in
// the normalised film-back frame, times in seconds from the nominal start of the frame of the
// sample at lambda 0.
#ifndef MRV_CORE_LOADER_RS_CORRECTION_H
#define MRV_CORE_LOADER_RS_CORRECTION_H

#include "numerics/umath.h"

namespace ph {

class rs_correction_base {
 public:
  void init(int columns, int rows, double x_first, double x_last, double y_first, double y_last,
            double frame_rate);
  void set_spans(double row_span, double col_span);
  void set_row_span(double t);
  // The capture-time offset of p within its frame.
  double get_time_offset(const umath::vek2d& p) const;
  virtual umath::vek2d get_pos(double lambda) const = 0;
  virtual double get_lambda(double t) const = 0;

  int columns = 1;
  int rows = 1;
  double x_first = -1, x_last = 1, y_first = 1, y_last = -1;
  double frame_rate = 0;
  double col_span = 0;
  double row_span = 0;
  double time_shift = 0;

 protected:
  ~rs_correction_base() = default;
};

// A quadratic track through three consecutive samples at lambda -1, 0, 1.
class rs_correction_3p final : public rs_correction_base {
 public:
  void set_points(const umath::vek2d& p0, const umath::vek2d& p1, const umath::vek2d& p2,
                  int target);
  umath::vek2d get_pos(double lambda) const override;
  // Without a real solution: one line through kiv::report and 0.
  double get_lambda(double t) const override;
  umath::vek2d get_corrected_pos() const;

  int target = 1;
  double a[3] = {0, 0, 0}, b[3] = {0, 0, 0}, c[3] = {0, 0, 0};  // t, x, y
};

// A straight track through two consecutive samples at lambda -1 and 0.
class rs_correction_2p final : public rs_correction_base {
 public:
  void set_points(const umath::vek2d& p0, const umath::vek2d& p1, int target);
  umath::vek2d get_pos(double lambda) const override;
  double get_lambda(double t) const override;
  umath::vek2d get_corrected_pos() const;

  int target = 0;
  double m[3] = {0, 0, 0}, c[3] = {0, 0, 0};  // t, x, y
};

}  // namespace ph

#endif
