#include "numerics/dist.h"

#include <algorithm>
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

// v itself and its 12 largest dot products.
s3_tables build_neighbours(const std::vector<umath::vek4d>& v) {
  s3_tables t;
  const int n = static_cast<int>(v.size());
  t.neighbours.resize(n);
  for (int a = 0; a < n; ++a) {
    std::pair<double, int> best[13];
    int count = 0;
    for (int b = 0; b < n; ++b) {
      const double d = b == a ? 2.0 : v[a] * v[b];  // itself first whatever the rounding
      if (count == 13 && d <= best[12].first) continue;
      int k = count < 13 ? count++ : 12;
      while (k > 0 && best[k - 1].first < d) {
        best[k] = best[k - 1];
        --k;
      }
      best[k] = {d, b};
    }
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
