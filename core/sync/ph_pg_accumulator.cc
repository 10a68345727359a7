/*
 * Keeps a reference point group as the weighted mean of several entry groups, each fitted onto it
 * by a similarity transformation. An inserted entry is adjusted to the reference, added to running
 * sums per point and overall, and the reference is then rebuilt from those sums. Later cycles take
 * an entry out, refit it and put it back, so its own residual never enters the pool it is judged
 * by. An entry must therefore be unlinked while its points or weight change.
 */
#include "core/sync/ph_pg_accumulator.h"

#include <cmath>

#include "core/congruence/ph_congruence_np.h"
#include "core/objects/ph_cc_diag.h"
#include "core/objects/ph_pg_pg.h"
#include "util/kiv_report.h"

namespace ph {

namespace {

// Calls f(reference point, entry point) for every index both groups hold, in ascending order.
template <typename F>
void for_common(const ph_pgruppe& ref, const ph_pgruppe& e, F&& f) {
  for_common_keys(ref.points, e.points, f);
}

}  // namespace

void pg_accumulator::init(const ph_pgruppe& g) {
  reference = g;
  // With fewer than three points the reference is dropped, and the first inserted group takes its
  // place.
  if (reference.points.size() < 3) reference.clear();
}

bool pg_accumulator::insert(int f, const ph_pgruppe& g) {
  const ph_pgruppe c(g);
  if (reference.points.size() == 0) {
    reference = c;
  } else if (!common_points_at_least(reference, c, 1)) {
    // Refused before anything is stored: without a shared point there is nothing to fit.
    return false;
  }
  entries.emplace_back(c, f);
  const int j = static_cast<int>(entries.size()) - 1;
  adjust(j);
  add(j);
  update_reference();
  return true;
}

void pg_accumulator::add(int j) {
  pg_entry& e = entries.at(static_cast<std::size_t>(j));
  if (e.linked) {
    kiv::report_line(LOG_ERR) << "pg_accumulator::add: pg[" << j << "] already linked";
    return;
  }
  for (const auto& [i, p] : e.points) {
    // The product of entry and point weight. sub() forms it again from the current values, so
    // neither may change while the entry is linked.
    const double u = e.w * p.w;
    pos_weight_type& r = pw[i];
    r.sum_p = r.sum_p + p.p_trf;
    r.count += 1;
    r.sum_wp = r.sum_wp + p.p_trf * u;
    r.sum_w += u;
  }
  // The residual sums go in without e.w, so an entry weighted down to 0 still counts in the pool.
  sum_dev += e.dev;
  sum_wsum += e.wsum;
  e.linked = true;
}

void pg_accumulator::sub(int j) {
  pg_entry& e = entries.at(static_cast<std::size_t>(j));
  if (!e.linked) {
    kiv::report_line(LOG_ERR) << "pg_accumulator::sub: pg[" << j << "] not linked";
    return;
  }
  for (const auto& [i, p] : e.points) {
    const double u = e.w * p.w;
    pos_weight_type& r = pw[i];
    r.sum_p = r.sum_p - p.p_trf;
    r.count -= 1;
    r.sum_wp = r.sum_wp - p.p_trf * u;
    r.sum_w -= u;
  }
  sum_dev -= e.dev;
  sum_wsum -= e.wsum;
  e.linked = false;
}

double pg_accumulator::relative_weight(double d) {
  if (d < 3) return 1;
  // Falls exponentially from 1 at d = 3 to 0.1 towards d = 5; d = 4 gives about 0.316. From 5 on
  // the entry drops out.
  if (d < 5) return std::exp((d - 3) * std::log(0.1) / 2);
  return 0;  // d >= 5 or not a number
}

void pg_accumulator::adjust(int j) {
  pg_entry& e = entries.at(static_cast<std::size_t>(j));
  if (e.linked) {
    kiv::report_line(LOG_ERR) << "pg_accumulator::adjust: pg[" << j << "] is linked";
    return;
  }
  congruence_np_3d fit;
  for_common(reference, e, [&](const pg_point& p, const pg_point& q) {
    fit.entries.push_back({p.p_trf, q.p_trf, q.w, 0});
  });
  congruence_np_3d_calc(fit, 0, ~0u);
  // A fit that is no similarity (a copy collapsed to a point, or mirrored) has no scale to
  // compose: transformieren refuses it with umath::illop, before the entry changes.
  e.transformieren(fit.get_transformation());

  // Measured again after the transformation, over the common points alone.
  e.dev = e.wsum = 0;
  for_common(reference, e, [&](const pg_point& p, const pg_point& q) {
    const vec3 d = q.p_trf - p.p_trf;
    e.dev += q.w * (d * d);
    e.wsum += q.w;
  });
  // With no other linked entry to compare with, the weight stays as it was.
  if (!(sum_wsum > 0)) return;
  const double r = sum_dev / sum_wsum;  // the pooled residual of the other linked entries
  // The ratio of root mean square residuals: 16 against a pooled 1 gives d = 4 and weight 0.316.
  e.w = r == 0 ? 1 : relative_weight(std::sqrt((e.dev / e.wsum) / r));
}

void pg_accumulator::update_reference() {
  for (const auto& [i, r] : pw) {
    const pg_point* p = reference.points.find(i);
    // Fixed reference points are never moved by the entries.
    if (p != nullptr && p->fixed) continue;
    if (r.sum_w > 0) {
      // Positions 2 and 5 with weights 1 and 0.5 give 4.5 / 1.5 = 3.
      reference.p_orig_insert(i, r.sum_wp / r.sum_w, 1.0, false);
    } else {
      // When no weight is left the plain mean still provides a position, marked by weight 0.
      reference.p_orig_insert(i, r.sum_p / static_cast<double>(r.count), 0.0, false);
    }
  }
}

void pg_accumulator::adjust_cycle(int j) {
  sub(j);
  adjust(j);
  add(j);
  update_reference();
}

void pg_accumulator::adjust_all() {
  // Each entry already meets the reference updated by the one before, so the order of entries
  // influences the result of a pass.
  for (int j = 0; j < static_cast<int>(entries.size()); ++j) adjust_cycle(j);
}

}  // namespace ph
