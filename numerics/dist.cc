#include "numerics/dist.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace dist::detail {

namespace {

constexpr int kLevels = 6;  // levels 0 .. 5; the tables exist for 3, 4 and 5

template <int L>
std::vector<umath::vek4d> collect() {
  auto d = std::make_unique<distribution_s3_polychoron<plc::plato::hexacosichoron<>, L>>();
  std::vector<umath::vek4d> v;
  v.reserve(d->size());
  for (auto it = d->begin(); !(it == d->end()); ++it) v.push_back(*it);
  return v;
}

std::vector<umath::vek4d> collect(int level) {
  switch (level) {
    case 3:
      return collect<3>();
    case 4:
      return collect<4>();
    case 5:
      return collect<5>();
    default:
      return {};
  }
}

// The antipode of every sample is the sample nearest to its negative; with exact arithmetic
// their dot product would be -1, and no other sample comes near it.
s3_tables build_relations(const std::vector<umath::vek4d>& v) {
  s3_tables t;
  const int n = static_cast<int>(v.size());
  t.relations.assign(n, {-1, -1});
  for (int a = 0; a < n; ++a) {
    if (t.relations[a][0] >= 0) continue;
    int best = -1;
    double lowest = 2;
    for (int b = a + 1; b < n; ++b) {
      const double d = v[a] * v[b];
      if (d < lowest) {
        lowest = d;
        best = b;
      }
    }
    if (best < 0) continue;  // cannot happen for a centrally symmetric set
    const int c = static_cast<int>(t.representative.size());
    t.representative.push_back(a);
    t.relations[a] = {best, c};
    t.relations[best] = {a, c};
  }
  return t;
}

// The 13 largest dot products with v[a] among the candidates, v[a] itself first whatever the
// rounding; returns the 13th largest (or -2 with fewer candidates).
template <typename C>
double nearest(const std::vector<umath::vek4d>& v, int a, const C& candidates,
               std::pair<double, int> (&best)[13]) {
  int count = 0;
  for (int b : candidates) {
    const double d = b == a ? 2.0 : v[a] * v[b];
    if (count == 13 && d <= best[12].first) continue;
    int k = count < 13 ? count++ : 12;
    while (k > 0 && best[k - 1].first < d) {
      best[k] = best[k - 1];
      --k;
    }
    best[k] = {d, b};
  }
  return count == 13 ? best[12].first : -2.0;
}

// v itself and the 12 samples of largest dot product. The search looks first at the samples
// whose first two coordinates fall into the 3 x 3 cells around v's; a sample outside them is
// at least `margin` away (the chord is no shorter than a coordinate difference), so the
// record is exact when its farthest member is nearer than that. Otherwise every sample is
// searched.
s3_tables build_neighbours(const std::vector<umath::vek4d>& v) {
  constexpr int kCells = 8;  // per coordinate over [-1, 1]
  constexpr double kWidth = 2.0 / kCells;
  const auto cell = [](double x) {
    return std::clamp(static_cast<int>((x + 1) / kWidth), 0, kCells - 1);
  };
  const int n = static_cast<int>(v.size());
  std::vector<std::vector<int>> cells(kCells * kCells);
  for (int b = 0; b < n; ++b) cells[cell(v[b][0]) * kCells + cell(v[b][1])].push_back(b);
  std::vector<int> all(n);
  for (int b = 0; b < n; ++b) all[b] = b;

  s3_tables t;
  t.neighbours.resize(n);
  std::vector<int> candidates;
  for (int a = 0; a < n; ++a) {
    const int c0 = cell(v[a][0]), c1 = cell(v[a][1]);
    candidates.clear();
    double margin = 4;  // no sample lies beyond the grid's outer edges
    for (int i = c0 - 1; i <= c0 + 1; ++i)
      for (int j = c1 - 1; j <= c1 + 1; ++j)
        if (i >= 0 && i < kCells && j >= 0 && j < kCells)
          candidates.insert(candidates.end(), cells[i * kCells + j].begin(),
                            cells[i * kCells + j].end());
    const int c[2] = {c0, c1};
    for (int k = 0; k < 2; ++k) {
      if (c[k] > 1) margin = std::min(margin, v[a][k] - (-1 + (c[k] - 1) * kWidth));
      if (c[k] < kCells - 2) margin = std::min(margin, -1 + (c[k] + 2) * kWidth - v[a][k]);
    }
    std::pair<double, int> best[13];
    const double d13 = nearest(v, a, candidates, best);
    if (!(d13 > -2 && std::sqrt(std::max(0.0, 2 - 2 * d13)) < margin)) nearest(v, a, all, best);
    for (int k = 0; k < 13; ++k) t.neighbours[a][k] = best[k].second;
    std::sort(t.neighbours[a].begin(), t.neighbours[a].end());
  }
  return t;
}

template <typename T, typename F>
const T& once(std::unique_ptr<T> (&slot)[kLevels], std::once_flag (&flags)[kLevels], int level,
              F make) {
  static const T empty{};
  if (level < 0 || level >= kLevels) return empty;
  std::call_once(flags[level], [&] { slot[level] = std::make_unique<T>(make()); });
  return *slot[level];
}

}  // namespace

const std::vector<umath::vek4d>& s3_samples(int level) {
  static std::unique_ptr<std::vector<umath::vek4d>> slot[kLevels];
  static std::once_flag flags[kLevels];
  return once(slot, flags, level, [level] { return collect(level); });
}

const s3_tables& s3_relations(int level) {
  static std::unique_ptr<s3_tables> slot[kLevels];
  static std::once_flag flags[kLevels];
  return once(slot, flags, level, [level] { return build_relations(s3_samples(level)); });
}

const s3_tables& s3_neighbours(int level) {
  static std::unique_ptr<s3_tables> slot[kLevels];
  static std::once_flag flags[kLevels];
  return once(slot, flags, level, [level] { return build_neighbours(s3_samples(level)); });
}

}  // namespace dist::detail
