/*
 * Counts, for each frame class, how many of its points a mask lets through, and prints the filter
 * and the classes as tables. extract must run first, since it sets the range and sizes the rows.
 * apply_filter then recounts everything for a new mask, while add_point widens the current mask by
 * one point at the cost of one step per row. get_num_bits reads the counts both maintain.
 */
#include "core/pginfo/ph_quotspace.h"

#include <iostream>
#include <sstream>

#include "util/kiv_report.h"
#include "util/tab_table.h"

namespace ph {

void incremental_bitfilter::apply_filter(const kiv::set_interval<int>& s) {
  const std::size_t n = static_cast<std::size_t>(hi - lo + 1);
  if (mask.size() != n)
    mask.assign(n, false);
  else
    std::fill(mask.begin(), mask.end(), false);
  // With lo = 10, hi = 14 and s = {9, 11, 14} the mask becomes .*..*, and a row holding 11 and 12
  // counts 1.
  for (const int v : s)
    if (v >= lo && v <= hi) mask[static_cast<std::size_t>(v - lo)] = true;
  for (auto& [key, r] : samples) {
    r.filtered.resize(n);
    r.n_filtered = 0;
    for (std::size_t k = 0; k < n && k < r.bits.size(); ++k) {
      r.filtered[k] = r.bits[k] && mask[k];
      r.n_filtered += r.filtered[k] ? 1 : 0;
    }
  }
}

void incremental_bitfilter::add_point(int i) {
  if (i < lo || i > hi) return;
  const std::size_t k = static_cast<std::size_t>(i - lo);
  // A point already in the mask was counted before, so repeating it must not raise the counts
  // again.
  if (k >= mask.size() || mask[k]) return;
  mask[k] = true;
  for (auto& [key, r] : samples) {
    // The bound is checked on bits alone, so filtered must be at least as long, as extract and
    // apply_filter leave it.
    if (k < r.bits.size() && r.bits[k] && !r.filtered[k]) {
      r.filtered[k] = true;
      ++r.n_filtered;
    }
  }
}

int incremental_bitfilter::get_num_bits(std::uint64_t key) const {
  const auto it = samples.find(key);
  if (it == samples.end()) {
    kiv::report_line(LOG_ERR)
        << "incremental_bitfilter: get_num_bits: illegal access, internal error.";
    // A row with no point left also gives 0; the message tells the two apart.
    return 0;
  }
  return it->second.n_filtered;
}

std::string hex_text(std::uint64_t k) {
  std::ostringstream os;
  os << std::hex << k;
  return os.str();
}

namespace {
std::string flags(const std::vector<bool>& v, char on) {
  std::string s;
  for (const bool b : v) s += b ? on : '.';
  return s;
}
}  // namespace

// Character k stands for point lo + k in the mask and in the rows, so the columns line up.
std::ostream& incremental_bitfilter::out_tab(std::ostream& os) const {
  tab_table t('+');
  t.new_caption();
  t << "incremental bitfilter";
  t.new_separator();
  t.new_row();
  t << "filter" << flags(mask, '*');
  t.new_separator();
  t.new_row();
  t << "hash" << "sample/filtered" << "num_bits";
  t.new_separator();
  for (const auto& [key, r] : samples) {
    t.new_row();
    t << hex_text(key) << flags(r.bits, '|');
    t.new_row();
    t << "" << flags(r.filtered, '*') << r.n_filtered;
  }
  return os << t;
}

void out_member(std::ostream& os, const sb_ref& r) {
  os << "[id_tspec: " << (r.kgs ? r.kgs->id : -1) << ";" << r.i_pg << "," << r.i_frame << "]";
}
void out_member(std::ostream& os, int frame) { os << frame; }

void out_points(std::ostream& os, const kiv::set_interval<int>& points) {
  for (const auto& [b, e] : points.intervals()) os << "[" << b << "," << e - 1 << "] ";
}

template <typename K, typename M>
std::ostream& quotspace<K, M>::out_tab(std::ostream& os) const {
  tab_table t('+');
  t.new_caption();
  t << ("quotspace, " + std::to_string(this->size()) + " entries");
  t.new_separator();
  t.new_row();
  t << "key" << "num entries" << "properties" << "represent";
  t.new_separator();
  for (const auto& [key, c] : *this) {
    t.new_row();
    std::ostringstream p, m;
    out_points(p, c.points);
    for (const M& x : c.members) {
      out_member(m, x);
      m << ' ';
    }
    t << hex_text(key) << static_cast<int>(c.members.size()) << p.str() << m.str();
  }
  return os << t;
}

// out_tab is defined in this source file, so a further key or member type needs its own
// instantiation here to link.
template class quotspace<unsigned long, sb_ref>;
template class quotspace<unsigned long, int>;

}  // namespace ph
