/*
 * Samples zooms at equal ratios, picks the sample worth refining, and reports the progress and the
 * costs. The pickers return indexes into the scan, with -1 for no result; a caller turns such an
 * index into a bracket by asking the zoom formula for its two neighbours. Without a logger the
 * progress calls do nothing.
 */
#include "core/stereo/ph_fcp_zoom_scan.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "util/tab_table.h"

namespace ph {

double fcp_scan_zoom(double z0, double log_ratio, int i) {
  // The product is a double before the division, so nothing is rounded to an integer. From 0.17
  // with ln(10 / 0.17), each step multiplies the zoom by about 1.061: sample 0 is 0.17, sample 69
  // is 10 and sample 70 about 10.61.
  return z0 * std::exp(i * log_ratio / (kFcpScanSamples - 1));
}

int fcp_best_local_minimum(const std::vector<fcp_zoom_dev>& s) {
  int best = -1;
  for (std::size_t i = 2; i < s.size(); ++i) {
    const double m = s[i - 1].dev;
    // Strict comparisons: a NaN on either side is no minimum.
    if (!(s[i - 2].dev > m && s[i].dev > m)) continue;
    if (best < 0 || m < s[static_cast<std::size_t>(best)].dev) best = static_cast<int>(i - 1);
  }
  return best;
}

int fcp_best_sample(const std::vector<fcp_zoom_dev>& s, int n) {
  int best = -1;
  // Starting at infinity with a strict test keeps infinite and NaN costs out: the costs inf, 3, 3
  // give index 1.
  double d = INFINITY;
  for (int i = 0; i < n && i < static_cast<int>(s.size()); ++i) {
    if (s[static_cast<std::size_t>(i)].dev < d) {
      d = s[static_cast<std::size_t>(i)].dev;
      best = i;
    }
  }
  return best;
}

int fcp_best_sample_with_minimum(const std::vector<fcp_zoom_dev>& s) {
  return fcp_best_local_minimum(s) >= 0 ? fcp_best_sample(s, kFcpScanSamples - 1) : -1;
}

fcp_progress::fcp_progress(logger_base* logger) : logger_(logger) {
  if (logger_ != nullptr)
    logger_->format_msg("[scanning zoom, pass %i/2, attempt %i/%i]", pass_, attempt_, total_);
  pass(1, kFcpScanSamples);
}

void fcp_progress::pass(int pass, int total) {
  if (logger_ == nullptr) return;
  logger_->set_msg(pass_, pass);
  if (pass > 1) logger_->set_msg(attempt_, 0);
  logger_->set_msg(total_, total);
}

void fcp_progress::attempt(int attempt) {
  if (logger_ != nullptr) logger_->set_msg(attempt_, attempt);
}

namespace {

void zoom_dev_part(tab_table& t, const char* caption, const std::vector<fcp_zoom_dev>& v) {
  t.new_caption();
  t << caption;
  t.new_separator();
  t.new_row();
  t << "zoom" << "dev";
  t.new_separator();
  for (const fcp_zoom_dev& r : v) {
    t.new_row();
    t << r.zoom << r.dev;
  }
}

}  // namespace

std::ostream& fcp_out_tab_zoom_dev(std::ostream& os, const std::vector<fcp_zoom_dev>& scan,
                                   const std::vector<fcp_zoom_dev>& fibonacci) {
  std::vector<fcp_zoom_dev> sorted = fibonacci;
  // Sorting a copy leaves the evaluation order for the unsorted table; equal zooms keep that order
  // here too.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const fcp_zoom_dev& a, const fcp_zoom_dev& b) { return a.zoom < b.zoom; });
  tab_table t('+');
  zoom_dev_part(t, "zoom_dev, brute_force", scan);
  t.new_separator();
  zoom_dev_part(t, "zoom_dev, fibonacci", fibonacci);
  t.new_separator();
  zoom_dev_part(t, "zoom_dev, fibonacci, sorted", sorted);
  return os << t;
}

}  // namespace ph
