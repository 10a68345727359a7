// warpkit::ldp_builtin: the common base of the built-in lens-distortion models. It keeps the
// seven built-in parameters, converts between unit filmback coordinates ((0,0) and (1,1)
// opposite corners) and diagonal coordinates (lens centre at the origin, half the filmback
// diagonal r as unit), inverts a model by Newton's method from the nearest of 21 x 15
// precomputed answers, and finds bounding boxes of mapped rectangles. The table is built
// lazily by the first distort after a parameter change, exactly once however many threads ask:
// the valid flag is atomic and the build runs under the instance's mutex.
#ifndef MRV_LENS_LDP_BUILTIN_H
#define MRV_LENS_LDP_BUILTIN_H

#include <pthread.h>

#include <atomic>
#include <vector>

#include "lens/mrv4_ld_plugin.h"
#include "lens/warpkit_types.h"

namespace warpkit {

// Start values for the inverse mapping on a grid over the unit filmback, filled from the
// start position outwards so that every sample can start from an already computed neighbour.
template <class VEC2>
class lookup_table {
 public:
  struct sample_type {
    bool visited = false;
    VEC2 value;
  };

  // Sets the grid size; new samples are unvisited at (0, 0).
  void init(int columns, int rows);
  // Clears the visited flags and restarts the traversal at the start position.
  void reset();
  // Advances to the next sample: rows start row, start row - 1, ..., 0, start row + 1, ...,
  // and within a row the columns in the same order. False when every sample is visited.
  bool next();
  // The start value for the current sample: the grid point itself at the start position,
  // otherwise the value of the neighbour one step nearer the start.
  VEC2 get_current_initial_value() const;

  int get_columns() const { return columns_; }
  int get_rows() const { return rows_; }
  int get_current_column() const { return current_column_; }
  int get_current_row() const { return current_row_; }
  VEC2& value(int column, int row) { return samples_[row * columns_ + column].value; }
  const VEC2& value(int column, int row) const { return samples_[row * columns_ + column].value; }
  // The sample nearest to the unit position (x, y), clamped to the grid; a position that is
  // not a number counts as the first column or row.
  const VEC2& nearest(double x, double y) const;

 private:
  std::vector<sample_type> samples_;
  int columns_ = 0, rows_ = 0;
  double fx_ = 0.5, fy_ = 0.5;
  int start_column_ = 0, start_row_ = 0;
  int counter_ = 0;
  int current_column_ = 0, current_row_ = 0;
};

// One model parameter: all are ADJUSTABLE_DOUBLE.
struct ldp_parameter {
  const char* name;
  double default_value;
  double min, max;
};

template <class VEC2, class MAT2>
class ldp_builtin : public mrv4_ld_plugin {
 public:
  // `table` lists the model's own parameters in index order; both must outlive the object.
  ldp_builtin(const char* model_name, const ldp_parameter* table, int n);
  ~ldp_builtin() override;
  ldp_builtin(const ldp_builtin&) = delete;
  ldp_builtin& operator=(const ldp_builtin&) = delete;

  // Description, from the model's name and parameter table.
  bool getModelName(char* name) override;
  bool getNumParameters(int& n) override;
  // False for an index outside 0 to n - 1.
  bool getParameterName(int i, char* name) override;
  bool getParameterType(const char* name, mrv4_ldp_ptype& type) override;
  using mrv4_ld_plugin::getParameterDefaultValue;
  bool getParameterDefaultValue(const char* name, double& v) override;
  bool getParameterRange(const char* name, double& min, double& max) override;

  using mrv4_ld_plugin::setParameterValue;
  bool setParameterValue(const char* name, double v) override;
  // Reports a zero filmback, focal length or pixel aspect, sets r, then the model's own part.
  bool initializeParameters() override;

  // From the lookup table's nearest sample through the model's distort with a start value.
  using mrv4_ld_plugin::distort;
  bool distort(double x0, double y0, double& x1, double& y1) override;

  void getBoundingBoxUndistort(double x0, double y0, double x1, double y1, double& xa,
                               double& ya, double& xb, double& yb, int nx, int ny) override;
  void getBoundingBoxDistort(double x0, double y0, double x1, double y1, double& xa,
                             double& ya, double& xb, double& yb, int nx, int ny) override;

  // The seven built-in parameter names, in index order.
  static const char* const _para_builtin[7];
  // Index of name among the built-in names, or -1.
  static int find_builtin_parameter_by_name(const char* name);
  // False if name is not built-in; an unchanged value keeps the table valid.
  bool set_builtin_parameter_value(const char* name, double v);
  // Index of name among the model's own parameters, or -1.
  int find_model_parameter_by_name(const char* name) const;

  double get_focal_length() const { return fl_; }
  double get_filmback_width() const { return w_; }
  double get_filmback_height() const { return h_; }
  double get_pixel_aspect() const { return pa_; }
  double get_half_diagonal() const { return r_; }
  bool is_table_valid() const { return table_valid_.load(std::memory_order_acquire); }
  // Read only while no thread maps through the model.
  const lookup_table<VEC2>& get_lut() const { return lut_; }

  // Grows box by the extrema between two samples of a mapped edge (forward: undistort).
  template <bool Forward>
  void extend_box_by_spline(const VEC2& p0, const VEC2& p1, const VEC2& q0, const VEC2& q1,
                            const MAT2& m0, const MAT2& m1, box<VEC2>& b);

 protected:
  // Stores model parameter i; true when the value changed (the table is then rebuilt).
  virtual bool set_model_parameter(int i, double v) = 0;
  // The model's own part of initializeParameters.
  virtual void prepare() {}

  VEC2 to_diag(double x, double y) const {
    return VEC2(((x - 0.5) * w_ - ox_) / r_, ((y - 0.5) * h_ - oy_) / r_);
  }
  void to_unit(const VEC2& p, double& x, double& y) const {
    x = (p.x * r_ + 0.5 * w_ + ox_) / w_;
    y = (p.y * r_ + 0.5 * h_ + oy_) / h_;
  }
  // A Jacobian in diagonal coordinates as partial derivatives in unit coordinates.
  void jacobian_to_unit(const MAT2& jm, double& m00, double& m01, double& m10,
                        double& m11) const {
    m00 = jm.m00;
    m01 = jm.m01 * h_ / w_;
    m10 = jm.m10 * w_ / h_;
    m11 = jm.m11;
  }
  // Newton's method for f(p) = t from p: at most 20 steps, stopping after the step whose
  // residual, measured before it, is below 1e-8. No singularity test: a singular Jacobian
  // gives non-finite values, and a result is returned whether or not it converged.
  template <class F>
  static VEC2 newton(const F& f, const VEC2& t, VEC2 p) {
    int counter = 0;
    for (;;) {
      const MAT2 j = f.jacobi(p);
      const VEC2 e = t - f(p);
      p += invert(j) * e;
      if (1e-8 > norm2(e)) break;
      if (++counter >= 20) break;
    }
    f.note_iterations(counter);
    return p;
  }
  void invalidate_table() { table_valid_.store(false, std::memory_order_release); }

 private:
  // Rebuilds the table. REQUIRES: the table lock is held.
  void update_lut();
  template <bool Forward>
  bool map_sample(const VEC2& p, VEC2& q, MAT2& m);
  template <bool Forward>
  void get_bounding_box(double x0, double y0, double x1, double y1, double& xa, double& ya,
                        double& xb, double& yb, int nx, int ny);

  double fl_ = 0.0, w_ = 0.0, h_ = 0.0, ox_ = 0.0, oy_ = 0.0, pa_ = 0.0, fd_ = 0.0;
  double r_ = 0.0;
  lookup_table<VEC2> lut_;
  std::atomic<bool> table_valid_{false};
  pthread_mutex_t table_lock_;

  const char* model_name_;
  const ldp_parameter* table_;
  int num_parameters_;
};

extern template class lookup_table<vec2d>;
extern template class ldp_builtin<vec2d, mat2d>;

}  // namespace warpkit

#endif
