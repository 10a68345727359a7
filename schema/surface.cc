#include "schema/surface.h"

#include <cmath>
#include <limits>
#include <ostream>

namespace mrv4xml {

namespace {

// As many basis functions per direction as the samples can support: 16 unknowns want more
// than 24 samples, and so on down to the constant fit from four samples on.
int basis_size(std::size_t n) {
  if (n > 24) return 4;
  if (n > 15) return 3;
  if (n > 8) return 2;
  if (n > 3) return 1;
  return 0;
}

}  // namespace

void tchatan_approximation::compile(std::span<const sample_type> samples) {
  const int k = basis_size(samples.size());
  n_u = n_v = k;
  if (k == 0) return;

  // Function m = k j + i is entry i + 4 j of the table.
  const int m_count = k * k;
  umath::matrix_rt<double> g(m_count, m_count);
  umath::vektor_rt<double> b(m_count);
  double phi[16];
  for (const sample_type& s : samples) {
    const double p[2] = {s.u, s.v};
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < k; ++i) phi[k * j + i] = basis.table[i + 4 * j](p);
    for (int m = 0; m < m_count; ++m) b[m] += phi[m] * s.f;
    for (int m2 = 0; m2 < m_count; ++m2)
      for (int m1 = 0; m1 < m_count; ++m1) g(m2, m1) += phi[m1] * phi[m2];
  }
  const umath::vektor_rt<double> c = umath::solve_cholesky(g, b);

  umath::matrix_rt<double> fit(k, k);
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) fit(j, i) = c[k * j + i];
  coefficients = std::move(fit);
}

void surface::insert(double x, double y, double f) {
  samples.push_back(sample{x, y, f});
  compiled = false;
}

void surface::clear() {
  samples.clear();
  residuals.clear();
  residual_table.clear();
  compiled = false;
}

void surface::compile() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  x_min = y_min = inf;
  x_max = y_max = -inf;
  // Written as comparisons that fail for NaN, so an undefined coordinate leaves the box alone.
  for (const sample& s : samples) {
    if (x_min > s.x) x_min = s.x;
    if (s.x > x_max) x_max = s.x;
    if (y_min > s.y) y_min = s.y;
    if (s.y > y_max) y_max = s.y;
  }
  if (x_min == x_max) x_max = x_min + 1.0;
  if (y_min == y_max) y_max = y_min + 1.0;

  std::vector<tchatan_approximation::sample_type> normalised;
  normalised.reserve(samples.size());
  for (const sample& s : samples)
    normalised.push_back({(s.x - x_min) / (x_max - x_min), (s.y - y_min) / (y_max - y_min), s.f});
  approximation.compile(normalised);

  residuals.clear();
  for (const auto& n : normalised)
    residuals.insert(n.u, n.v, n.f - approximation.evaluate(n.u, n.v));
  residuals.compile();
  residual_table.clear();
  for (const auto& [id, entry] : residuals.samples) residual_table.push_back(entry);
  compiled = true;
}

double surface::evaluate(double x, double y) {
  if (!compiled) compile();
  if (samples.empty()) return f_default;
  const double u = (x - x_min) / (x_max - x_min);
  const double v = (y - y_min) / (y_max - y_min);
  const double r = residual_at(u, v);
  return r + approximation.evaluate(u, v);
}

// As num::interpolation_2d_scattered_data::evaluate: w = 1 / d^2 with d squared after the root,
// 1e12 at distance zero, the sums in id order.
double surface::residual_at(double u, double v) const {
  if (residual_table.empty()) return std::numeric_limits<double>::quiet_NaN();
  double sw = 0, swv = 0;
  for (const num::sample_2d<double>& s : residual_table) {
    const double dx = u - s.x, dy = v - s.y;
    const double d = std::sqrt(dx * dx + dy * dy);
    const double d2 = d * d;
    const double w = d == 0.0 ? 1e12 : 1.0 / d2;
    sw += w;
    swv += w * s.value;
  }
  return swv / sw;
}

std::ostream& surface::write_residual_grid(std::ostream& os, int nx, int ny) {
  if (!compiled) compile();
  for (int b = 0; b < ny; ++b)
    for (int a = 0; a < nx; ++a) {
      const double p = static_cast<double>(a) / (nx - 1);
      const double q = static_cast<double>(b) / (ny - 1);
      os << (x_max - x_min) * p + x_min << ' ' << y_min + (y_max - y_min) * q << ' '
         << residuals.evaluate(p, q) << std::endl;
    }
  return os;
}

std::ostream& surface::write_residual_samples(std::ostream& os) {
  if (!compiled) compile();
  for (const auto& [id, s] : residuals.samples)
    os << s.x << ' ' << s.y << ' ' << s.value << std::endl;
  return os;
}

}  // namespace mrv4xml
