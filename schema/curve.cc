#include "schema/curve.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "numerics/num_qpolynomspline.h"
#include "util/tab_table.h"

namespace mrv4xml {

namespace {

constexpr double kWeightBase = 30.0;
constexpr double kTwoOverPi = 0.6366197723675814;
const double kLnWeightBase = std::log(kWeightBase);

// The weight of a segment from the horizontal lengths of its two facing handles: 1 for equal
// lengths, sqrt(30) for a ratio of 30, and always strictly between 1/30 and 30. The arc
// tangent squashes the log ratio so that extreme handles cannot bend the segment without bound.
// 30^y is taken as e^(y ln 30): the same value to the last bits, at a third of the cost of pow.
double handle_weight(double left_tr0, double right_tl0) {
  const double r = std::log(std::fabs(right_tl0) / std::fabs(left_tr0));
  return std::exp(kLnWeightBase * (kTwoOverPi * std::atan(r / kLnWeightBase)));
}

}  // namespace

double curve::evaluate(double x) const {
  if (vertices.empty()) return f_default;
  const auto upper = vertices.upper_bound(x);
  if (upper == vertices.begin()) return upper->second.f;
  const auto lower = std::prev(upper);
  if (upper == vertices.end()) return lower->second.f;

  const double x0 = lower->first;
  const double h = upper->first - x0;
  const double t = (x - x0) / h;
  const cv_node& l = lower->second;
  const cv_node& u = upper->second;
  const bool both_linear = l.mode == cv_mode_enum::LINEAR && u.mode == cv_mode_enum::LINEAR;
  // A straight segment is not weighted: w would go unused.
  const double w = both_linear ? 1.0 : handle_weight(l.tr[0], u.tl[0]);

  // The slopes go in divided and multiplied by w, which the segment's parameter map undoes at
  // its ends: the slope in x at x0 and x1 is the handle's own.
  num::qpolynomspline<double, double> segment;
  segment.weight = w;
  segment.f0 = l.f;
  segment.cond0 = 1;
  if (l.mode != cv_mode_enum::LINEAR) {
    segment.df0 = (l.tr[1] / l.tr[0]) * h / w;
    segment.cond0 = 2;
  }
  segment.f1 = u.f;
  segment.cond1 = 1;
  if (u.mode != cv_mode_enum::LINEAR) {
    segment.df1 = (u.tl[1] / u.tl[0]) * h * w;
    segment.cond1 = 2;
  }
  segment.berechne_koeffizienten();
  return segment(t);
}

void curve::crop(double x_min, double x_max) {
  vertices.erase(vertices.begin(), vertices.lower_bound(x_min));
  vertices.erase(vertices.upper_bound(x_max), vertices.end());
}

void curve::smooth(const curve& source, int n, double h) {
  if (n < 0) throw std::invalid_argument("curve::smooth: negative half-width");
  if (!std::isfinite(h) || !(h > 0.0))
    throw std::invalid_argument("curve::smooth: step not finite and positive");
  if (source.vertices.empty()) return;

  const double x_first = source.vertices.begin()->first;
  const double x_last = source.vertices.rbegin()->first;
  const double lo = std::floor(x_first / h) * h - n * h;
  const double hi = std::ceil(x_last / h) * h + n * h + h * 1e-9;
  // Adding h must move the abscissa over the whole range; the spacing of doubles grows with
  // the magnitude, so both ends are the places to test.
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo + h > lo) || !(hi + h > hi))
    throw std::invalid_argument("curve::smooth: step too small to advance the abscissa");

  std::vector<double> v;
  for (double x = lo; x <= hi; x += h) v.push_back(source.evaluate(x));

  const int width = 2 * n + 1;
  double sum = 0.0;
  for (int k = 0; k < width; ++k) sum += v.at(static_cast<std::size_t>(k));

  std::map<double, cv_node> result;
  const int last = static_cast<int>(v.size()) - 1 - n;
  for (int i = n; i <= last; ++i) {
    if (i > n) {
      sum += v[i + n];
      sum -= v[i - n - 1];
    }
    cv_node& c = result[i * h + lo];
    c.f = sum / width;
    c.tl[0] = -1.0;
    c.tl[1] = 0.0;
    c.tr[0] = 1.0;
    c.tr[1] = 0.0;
    c.mode = cv_mode_enum::LINEAR;
    c.fixed = false;
    c.selected = false;
  }
  vertices.swap(result);
}

std::ostream& curve::out(std::ostream& os) const {
  tab_table t('+');
  t << tab_new_caption << "mrv4xml::curve" << tab_new_separator << tab_new_row << "x" << "f"
    << "tl[0]" << "tl[1]" << "tr[0]" << "tr[1]" << "mode" << tab_new_separator;
  for (const auto& [x, c] : vertices) {
    t << tab_new_row << x << c.f << c.tl[0] << c.tl[1] << c.tr[0] << c.tr[1];
    switch (c.mode) {
      case cv_mode_enum::SMOOTH: t << "smooth"; break;
      case cv_mode_enum::BROKEN: t << "broken"; break;
      case cv_mode_enum::LINEAR: t << "linear"; break;
      default: t << ""; break;
    }
  }
  return os << t;
}

}  // namespace mrv4xml
