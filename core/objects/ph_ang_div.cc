/*
 * Scores how much the angles between common rays change from one bundle to another. ang_div_score
 * prepares a fresh record, and calc gathers the weighted common keys, samples pairs and moves the
 * largest changes to the front of entries, so that only the tail is summed. In out_tab the first
 * n_out rows are therefore the dropped pairs, largest first.
 */
#include "core/objects/ph_ang_div.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>

#include "core/objects/ph_cc_diag.h"
#include "numerics/num_random.h"
#include "util/tab_table.h"

namespace ph {

void ang_div_info::calc(double f) {
  n = 0;
  cc_sb_sb it;
  for (init(it, *a, *b); !it.at_end(); ++it) {
    if (it.first().w_stat() == 0.0 || it.second().w_stat() == 0.0) continue;
    indices.push_back(it.key());
    ++n;
  }
  const int m = std::min(n, n_max);
  num::random rnd;  // never the thread's generator
  rnd.seed(1103);
  for (int s = 0; s < m; ++s) {
    const double u1 = rnd();
    const double u2 = rnd();
    ad2_entry e;
    // The draws lie in [0, 1), so the index stays within 0 to n - 1. Pairs may repeat, and both
    // picks may be the same ray.
    e.i1 = indices[static_cast<std::size_t>(u1 * n)];
    e.i2 = indices[static_cast<std::size_t>(u2 * n)];
    e.a1 = a->rays.find(e.i1)->trf.dir;
    e.a2 = a->rays.find(e.i2)->trf.dir;
    e.b1 = b->rays.find(e.i1)->trf.dir;
    e.b2 = b->rays.find(e.i2)->trf.dir;
    e.div = std::fabs(e.a1 * e.a2 - e.b1 * e.b2);
    entries.push_back(e);
  }
  // With f = 0.5, m = 100 keeps 50 and drops 50, m = 10 keeps 7 and drops 3, and m = 5 keeps all
  // five.
  const int k = std::max(static_cast<int>(std::floor(m * (1 - f))), std::min(m, 7));
  n_out = m - k;
  std::partial_sort(entries.begin(), entries.begin() + n_out, entries.end(),
                    std::greater<ad2_entry>());
  sum = 0;
  for (auto e = entries.begin() + n_out; e != entries.end(); ++e) sum += e->div;
  mean = k == 0 ? 0 : sum / k;
}

std::ostream& ang_div_info::out_tab(std::ostream& os) const {
  tab_table t('+');
  t.new_caption();
  t << ("ang.div., n_out: " + std::to_string(n_out));
  t.new_separator();
  t.new_row();
  t << "i1_s" << "i2_s" << "div";
  t.new_separator();
  for (const ad2_entry& e : entries) {
    t.new_row();
    t << e.i1 << e.i2 << e.div;
  }
  return os << t;
}

double ang_div_score(const ph_sbuendel& a, const ph_sbuendel& b) {
  ang_div_info info;
  info.a = &a;
  info.b = &b;
  info.n_max = 100;
  info.indices.reserve(100);
  info.entries.reserve(100);
  info.calc(0.5);
  // The factor grows with all n weighted common rays, not just the sampled pairs: 0 for n = 0, 1
  // for n = 6, 2 for n = 18.
  return info.sum * std::log(info.n / 6.0 + 1) / std::log(2.0);
}

}  // namespace ph
