/*
 * Groups the known frames of a path into runs with end tangents and bridges a camera's zoom
 * between those runs. Both done() methods go through the template build, which copies each run's
 * values, smooths the longer runs and then sets tangents in an order where later rules override
 * earlier ones. interpolate_zoom uses the zoom set from start to end: it collects log zooms, calls
 * done() and writes only frames outside the runs. Defined frames therefore keep their own zoom,
 * and the smoothed values merely shape the segments.
 */
#include "core/filter/ph_defd_set.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/pginfo/path_filter.h"
#include "core/filter/ph_path_fill.h"
#include "util/kiv_report.h"
#include "util/tab_table.h"

namespace ph {

namespace {

// Lower bound applied before the logarithm, which has no finite value for a zoom of zero or less.
constexpr double kMinZoom = 0.001;

// Values of one interval as the path filter's N-vectors.
umath::vektor<double, 3> as_path(const vec3& v) { return v; }
umath::vektor<double, 1> as_path(double v) { return umath::vektor<double, 1>{v}; }
void from_path(const umath::vektor<double, 3>& p, vec3& v) { v = p; }
void from_path(const umath::vektor<double, 1>& p, double& v) { v = p[0]; }

// Replaces the values by their Gauss-filtered path; one output is read per input, so a run keeps
// its length and frame numbers.
template <class V>
void smooth(std::vector<V>& values, double width) {
  constexpr int N = std::is_same_v<V, double> ? 1 : 3;
  path_filter<N> f;
  for (const V& v : values) f.path_in.push_back(as_path(v));
  f.apply_gauss(width);
  for (std::size_t i = 0; i < values.size(); ++i) from_path(f.path_out[i], values[i]);
}

// The const is stripped before the comparison because slope passes const intervals, for which the
// result is a const reference.
template <class I>
auto& values_of(I& iv) {
  if constexpr (std::is_same_v<std::remove_const_t<I>, pos_interval>) {
    return iv.pos;
  } else {
    return iv.log_zoom;
  }
}

template <class I>
int frames(const I& iv) {
  return iv.r - iv.l;
}

// Steps shared by both sets: the intervals with their values, the own tangents of each (mean
// slope or smoothed end differences), and the slope between single-frame neighbours; `zoom`
// selects the zoom's rules for the ends and the facing sides.
template <class I, class Map>
void build(const kiv::set_interval<int>& defd, Map& values, std::vector<I>& out, bool zoom,
           double (*width)(int)) {
  using V = typename std::decay_t<decltype(values_of(std::declval<I&>()))>::value_type;
  // Runs from an earlier call stay untouched; a second call on the same set would append its runs
  // again.
  const std::size_t first = out.size();
  for (const auto& [a, b] : defd.intervals()) {
    I iv;
    iv.l = a;
    iv.r = b;
    values_of(iv).assign(static_cast<std::size_t>(b - a), V{});
    for (int f = a; f < b; ++f) values_of(iv)[static_cast<std::size_t>(f - a)] = values[f];
    out.push_back(std::move(iv));
  }
  for (std::size_t k = first; k < out.size(); ++k) {
    I& iv = out[k];
    auto& v = values_of(iv);
    const int n = frames(iv);
    // Short runs stay unsmoothed: the values 1, 2, 5 give (5 - 1) / 2 = 2 per frame at both ends.
    // A single frame gets nothing here and keeps tcm_none unless a rule below applies.
    if (n == 2 || n == 3) {
      iv.tl = iv.tr = (v[static_cast<std::size_t>(n - 1)] - v[0]) / double(n - 1);
      iv.method_tl = iv.method_tr = tcm_difference;
    } else if (n >= 4) {
      // Smoothing comes before the differences, so that the tangents and the stored end values
      // belong to the same curve.
      smooth(v, width(n));
      iv.tl = v[1] - v[0];
      iv.tr = v[static_cast<std::size_t>(n - 1)] - v[static_cast<std::size_t>(n - 2)];
      iv.method_tl = iv.method_tr = tcm_filtered;
    }
  }
  const std::size_t count = out.size() - first;
  if (count == 0) return;
  I* iv = out.data() + first;
  // Mean change per frame from the last frame of before to the first of after. With before.r = 5
  // and after.l = 8 these are frames 4 and 8, and the divisor is 8 + 1 - 5 = 4.
  auto slope = [](const I& before, const I& after) {
    return (values_of(after).front() - values_of(before).back()) / double(after.l + 1 - before.r);
  };
  // Overrides the outer tangents found above, for long runs too. A position path gets zero
  // tangents only when it consists of one single frame.
  if (zoom) {
    iv[0].tl = V{};
    iv[0].method_tl = tcm_zero;
    iv[count - 1].tr = V{};
    iv[count - 1].method_tr = tcm_zero;
  } else if (count == 1 && frames(iv[0]) == 1) {
    iv[0].tl = iv[0].tr = V{};
    iv[0].method_tl = iv[0].method_tr = tcm_zero;
  }
  // Applies only when both runs are single frames. For the zoom the outer sides are left alone,
  // which preserves the zero tangents set above.
  auto pair = [&](I& a, I& b) {
    if (frames(a) != 1 || frames(b) != 1) return;
    const V d = slope(a, b);
    a.tr = b.tl = d;
    a.method_tr = b.method_tl = tcm_neighbour1;
    if (!zoom) {
      a.tl = b.tr = d;
      a.method_tl = b.method_tr = tcm_neighbour1;
    }
  };
  // With exactly two runs both calls take the same pair and give the same result.
  if (count >= 2) {
    pair(iv[0], iv[1]);
    pair(iv[count - 2], iv[count - 1]);
  }
  // Comes last, so the central slope replaces a pair slope on an inner single frame. Frames 2, 5
  // and 9 with values 0, 1 and 14 give frame 5 the slope 14 / 7 = 2. The first and last run are
  // not reached and may keep tcm_none.
  for (std::size_t k = 1; k + 1 < count; ++k) {
    if (frames(iv[k]) != 1) continue;
    iv[k].tl = iv[k].tr = slope(iv[k - 1], iv[k + 1]);
    iv[k].method_tl = iv[k].method_tr = tcm_neighbour2;
  }
}

template <class I>
std::ostream& table(std::ostream& os, const char* caption, const std::vector<I>& intervals) {
  tab_table t('+');
  t.new_caption();
  t << caption;
  t.new_separator();
  t.new_row();
  t << "l" << "r" << "method_tl" << "method_tr" << "tl" << "tr";
  t.new_separator();
  for (const I& iv : intervals) {
    t.new_row();
    t << iv.l << iv.r - 1 << tcm_name(iv.method_tl) << tcm_name(iv.method_tr);
    // A missing tangent is stored as zero, so the dash tells it apart from a real zero tangent.
    if (iv.method_tl != tcm_none) {
      t << iv.tl;
    } else {
      t << "-";
    }
    if (iv.method_tr != tcm_none) {
      t << iv.tr;
    } else {
      t << "-";
    }
  }
  return os << t;
}

using segment = path_segment<double>;

// t = 0 falls on frame origin - 1 and t = 1 on frame origin + steps - 1; exp undoes the logarithm
// taken when the zooms were collected.
void fill(ph_kgsequenz& k, int from, int to, int origin, int steps, const segment& seg) {
  for (int f = from; f < to; ++f) {
    k.set_zoom(f, std::exp(seg(double(f + 1 - origin) / double(steps))));
    k.kg[static_cast<std::size_t>(f)].zoom_defd = true;
  }
}

}  // namespace

const char* tcm_name(tcm_enum m) {
  // Indexed by the enum's value, so a new code needs its name at the same place and a new upper
  // bound in the test below.
  static const char* const names[] = {"tcm_none",       "tcm_zero",       "tcm_difference",
                                      "tcm_filtered",   "tcm_neighbour1", "tcm_neighbour2"};
  return m >= 0 && m <= tcm_neighbour2 ? names[m] : "";
}

// Grows by half per frame up to a ceiling: n = 4 gives 3, n = 14 and above give 8.
double pos_filter_width(int n) { return std::min((n - 4) * 0.5 + 3, 8.0); }
// Here 10 is the floor: n up to 18 gives 10, n = 20 gives 11.
double zoom_filter_width(int n) { return std::max((n - 4) * 0.5 + 3, 10.0); }

void pos_defd_set::done() {
  // build does not read size_kg, but fill_positions takes the end of the path from it and fills no
  // tail when it is 0.
  if (size_kg == 0)
    kiv::report(LOG_ERR, "pos_defd_set::done: size_kg is undefined, internal error.");
  build(defd, pos, intervals, false, &pos_filter_width);
}

void zoom_defd_set::done() { build(defd, log_zoom, intervals, true, &zoom_filter_width); }

std::ostream& pos_defd_set::out_tab(std::ostream& os) const {
  return table(os, "pos_defd_set", intervals);
}

std::ostream& zoom_defd_set::out_tab(std::ostream& os) const {
  return table(os, "zoom_defd_set", intervals);
}

void interpolate_zoom(ph_kgsequenz& k) {
  const int m = k.n_kg();
  zoom_defd_set z;
  for (int f = 0; f < m; ++f) {
    const ph_kgeometrie& g = k.kg[static_cast<std::size_t>(f)];
    // A skipped frame lands in a gap or beyond the ends and is overwritten below.
    if (!g.zoom_defd || !std::isfinite(g.zoom)) continue;
    z.defd.insert(f);
    z.log_zoom[f] = std::log(std::max(g.zoom, kMinZoom));
  }
  z.done();
  if (z.intervals.empty()) return;
  for (std::size_t i = 0; i + 1 < z.intervals.size(); ++i) {
    const zoom_interval& a = z.intervals[i];
    const zoom_interval& b = z.intervals[i + 1];
    // Steps from frame a.r - 1 to frame b.l. With a.r = 5 and b.l = 8, s is 4 and frames 5, 6, 7
    // lie at t = 0.25, 0.5, 0.75. Tangents are per frame, so multiplying by s makes them
    // derivatives over t.
    const int s = b.l + 1 - a.r;
    const double d0 = s * a.tr, d1 = s * b.tl;
    fill(k, a.r, b.l, a.r, s,
         segment(a.log_zoom.back(), a.method_tr != tcm_none ? &d0 : nullptr, b.log_zoom.front(),
                 b.method_tl != tcm_none ? &d1 : nullptr));
  }
  const zoom_interval& first = z.intervals.front();
  if (first.l > 0) {
    const double v = first.log_zoom.front();
    const int s = first.l + 1;
    const double d = s * first.tl, zero = 0;
    // done() has set this outer tangent to zero, so d is 0 and both forms hold v.
    fill(k, 0, first.l, 0, s,
         first.method_tl == tcm_none ? segment(v, nullptr, v, nullptr)
                                     : segment(v - d / 2, &zero, v, &d));
  }
  const zoom_interval& last = z.intervals.back();
  if (last.r < m) {
    const double v = last.log_zoom.back();
    const int s = m + 1 - last.r;
    const double d = s * last.tr, zero = 0;
    // A single last frame may have no left tangent, but last.tr is zero in either case, so both
    // forms hold v.
    fill(k, last.r, m, last.r, s,
         last.method_tl == tcm_none ? segment(v, nullptr, v, nullptr)
                                    : segment(v, &d, v + d / 2, &zero));
  }
}

}  // namespace ph
