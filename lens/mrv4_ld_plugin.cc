// Default bodies of the lens-distortion model interface. A plug-in library compiles this file
// itself, so its model class finds the defaults without the node exporting them.
#include "lens/mrv4_ld_plugin.h"

#include <cmath>
#include <iostream>
#include <limits>

namespace {

struct ptype_names {
  const char* text;
  const char* word;
};
// The row index is the numeric value of the parameter type, so rows must stay in the order of the
// enumeration; a row inserted in the middle would rename the types after it.
constexpr ptype_names ptype_table[] = {
    {"STRING", "string"}, {"DOUBLE", "double"}, {"INT", "int"},
    {"FILE", "file"},     {"TOGGLE", "toggle"}, {"ADJUSTABLE_DOUBLE", "adjustable double"},
};
constexpr int ptype_count = sizeof ptype_table / sizeof ptype_table[0];

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// undistort into preset non-numbers: a position the model refuses leaves NaN behind instead of
// whatever the outputs held, and NaN never moves a bound or passes for a value.
bool undistort_or_nan(mrv4_ld_plugin& m, double x0, double y0, double& x1, double& y1) {
  x1 = y1 = nan_value;
  return m.undistort(x0, y0, x1, y1);
}

// The boundary walk of the default bounding boxes; `Map` is undistort or distort.
template <typename Map>
void boundary_walk(Map map, double x0, double y0, double x1, double y1, double& xa, double& ya,
                   double& xb, double& yb, int nx, int ny) {
  // The box starts inverted, so the first accepted sample sets all four bounds. If none is
  // accepted, or nx and ny are both 0, it stays inverted and the caller can tell by xa > xb.
  const double inf = std::numeric_limits<double>::infinity();
  xa = ya = inf;
  xb = yb = -inf;
  const auto grow = [&](double px, double py) {
    double x = nan_value, y = nan_value;
    // A refused sample adds nothing; a comparison with NaN is false, so a coordinate that is
    // not a number leaves its bound alone.
    if (!map(px, py, x, y)) return;
    if (x < xa) xa = x;
    if (y < ya) ya = y;
    if (x > xb) xb = x;
    if (y > yb) yb = y;
  };
  const double w = x1 - x0, v = y1 - y0;
  // The two loops take 2 * (nx + ny) samples and meet each corner once. On the unit square with nx
  // = ny = 2, this loop visits x = 0 and 0.5 at y0, then 0.5 and 1 at y1; the next adds corners
  // (0, 1) and (1, 0). Extrema between samples are missed, so larger counts give a closer box.
  for (int k = 0; k < nx; ++k) {
    grow(x0 + k * w / nx, y0);
    grow(x0 + (k + 1) * w / nx, y1);
  }
  for (int k = 0; k < ny; ++k) {
    grow(x0, y0 + (k + 1) * v / ny);
    grow(x1, y0 + k * v / ny);
  }
}

}  // namespace

// Null marks an unknown type: 5 gives "ADJUSTABLE_DOUBLE", while -1 and 6 give null.
const char* mrv4_ldp_ptype_text(int type) {
  return type >= 0 && type < ptype_count ? ptype_table[type].text : nullptr;
}

const char* mrv4_ldp_ptype_word(int type) {
  return type >= 0 && type < ptype_count ? ptype_table[type].word : nullptr;
}

// destroy_func deletes models through a pointer to this class, which works because the destructor
// is virtual.
mrv4_ld_plugin::~mrv4_ld_plugin() {}

// Writes an empty string besides returning false, so a caller that ignores the result, as
// out_model does, still reads a terminated text.
bool mrv4_ld_plugin::getParameterDefaultValue(const char* name, char* v) {
  std::cerr << "getParameterDefaultValue(" << name << ",char*): unimplemented method."
            << std::endl;
  v[0] = '\0';
  return false;
}

bool mrv4_ld_plugin::getParameterDefaultValue(const char* name, int& v) {
  std::cerr << "getParameterDefaultValue(" << name << ",int&): unimplemented method."
            << std::endl;
  v = 0;
  return false;
}

bool mrv4_ld_plugin::getParameterDefaultValue(const char* name, bool& v) {
  std::cerr << "getParameterDefaultValue(" << name << ",bool&): unimplemented method."
            << std::endl;
  v = false;
  return false;
}

// Both strings are streamed into the message, so neither may be null.
bool mrv4_ld_plugin::setParameterValue(const char* name, const char* v) {
  std::cerr << "setParameterValue(" << name << ",const char* " << v
            << "): unimplemented method." << std::endl;
  return false;
}

bool mrv4_ld_plugin::setParameterValue(const char* name, int v) {
  std::cerr << "setParameterValue(" << name << ",int " << v << "): unimplemented method."
            << std::endl;
  return false;
}

bool mrv4_ld_plugin::setParameterValue(const char* name, bool v) {
  std::cerr << "setParameterValue(" << name << ",bool " << (v ? 1 : 0)
            << "): unimplemented method." << std::endl;
  return false;
}

// Drops the start values and calls the virtual four-argument distort, so a model without an
// iterative inverse needs to supply only that one.
bool mrv4_ld_plugin::distort(double x0, double y0, double, double, double& x1, double& y1) {
  return distort(x0, y0, x1, y1);
}

bool mrv4_ld_plugin::providesParameterDerivatives() { return false; }

// Leaves the array untouched; it goes with providesParameterDerivatives answering false, and a
// model that overrides one should override both.
bool mrv4_ld_plugin::calcParameterDerivatives(double, double, int, double*) { return false; }

// Central differences of undistort: m00 and m10 are the x derivatives of the two outputs, m01 and
// m11 the y derivatives.
bool mrv4_ld_plugin::getJacobianMatrix(double x0, double y0, double& m00, double& m01,
                                       double& m10, double& m11) {
  const double h = 0.0001;
  double xm, ym, xp, yp, xn, yn, xq, yq;
  // All four evaluations are made whatever the earlier ones returned.
  const bool a = undistort_or_nan(*this, x0 - h, y0, xm, ym);
  const bool b = undistort_or_nan(*this, x0 + h, y0, xp, yp);
  const bool c = undistort_or_nan(*this, x0, y0 - h, xn, yn);
  const bool d = undistort_or_nan(*this, x0, y0 + h, xq, yq);
  // The divisor 0.0002 is 2 * h and must change with it. For an output x0 * x0 at 0.5 this gives
  // (0.25010001 - 0.24990001) / 0.0002 = 1, the exact slope.
  m00 = (xp - xm) / 0.0002;
  m01 = (xq - xn) / 0.0002;
  m10 = (yp - ym) / 0.0002;
  m11 = (yq - yn) / 0.0002;
  return a && b && c && d;
}

// The twist is the mixed second derivative of each output, taken from the four diagonal neighbours
// of the point.
bool mrv4_ld_plugin::getTwistVector(double x0, double y0, double& t0, double& t1) {
  const double h = 0.0001;
  double xmm, ymm, xpm, ypm, xmp, ymp, xpp, ypp;
  const bool a = undistort_or_nan(*this, x0 - h, y0 - h, xmm, ymm);
  const bool b = undistort_or_nan(*this, x0 + h, y0 - h, xpm, ypm);
  const bool c = undistort_or_nan(*this, x0 - h, y0 + h, xmp, ymp);
  const bool d = undistort_or_nan(*this, x0 + h, y0 + h, xpp, ypp);
  // 4e-8 is 4 * h * h. For an output x0 * y0 around (0, 0) the four terms add up to 4 * h * h,
  // giving 1. So small a divisor also magnifies rounding errors in undistort.
  t0 = (xpp - xmp - xpm + xmm) / 4e-8;
  t1 = (ypp - ymp - ypm + ymm) / 4e-8;
  return a && b && c && d;
}

void mrv4_ld_plugin::getBoundingBoxUndistort(double x0, double y0, double x1, double y1,
                                             double& xa, double& ya, double& xb, double& yb,
                                             int nx, int ny) {
  // The lambda calls the virtual undistort, so the walk uses the derived model's mapping.
  boundary_walk([this](double px, double py, double& x,
                       double& y) { return undistort(px, py, x, y); },
                x0, y0, x1, y1, xa, ya, xb, yb, nx, ny);
}

void mrv4_ld_plugin::getBoundingBoxDistort(double x0, double y0, double x1, double y1,
                                           double& xa, double& ya, double& xb, double& yb,
                                           int nx, int ny) {
  boundary_walk([this](double px, double py, double& x,
                       double& y) { return distort(px, py, x, y); },
                x0, y0, x1, y1, xa, ya, xb, yb, nx, ny);
}
