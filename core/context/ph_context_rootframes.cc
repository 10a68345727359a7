// The frame classes of a point group, its survey filter and the rootframe candidates: the
// user's checked pair, or the pair space of class pairs with enough common points and the
// frame pairs drawn from it, which the hot list then ranks. Draws come from the calling
// thread's num::random in a fixed order, so a reseeded thread repeats its candidates.
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/context/ph_context.h"
#include "core/objects/ph_ang_div.h"
#include "core/objects/ph_no_rootframes.h"
#include "core/pginfo/ph_index_set.h"
#include "core/pginfo/ph_set_ops.h"
#include "numerics/num_random.h"

namespace {

bool is_fixed_position(const ph::kgs_entry& e) {
  return ph::pcon_fixes_position(e.ci.pos_kind);
}

// Adds the finite and infinite points among lo <= p < hi, by the group's point records.
void count_fin_inf_run(const ph::pginfo& pgi, int lo, int hi, int& n_fin, int& n_inf) {
  for (int p = lo; p < hi; ++p) {
    // An index without a point record counts as finite, since nothing marks it infinite. The run
    // is half-open and the counters are only added to, so a caller can sum several runs; it must
    // zero them first.
    if (p >= 0 && p < pgi.n_records() && pgi.record(p).inf)
      ++n_inf;
    else
      ++n_fin;
  }
}

// Finite and infinite points of s by the group's point records.
void count_fin_inf(const ph::pginfo& pgi, const kiv::set_interval<int>& s, int& n_fin,
                   int& n_inf) {
  n_fin = n_inf = 0;
  for (const auto& [lo, hi] : s.intervals()) count_fin_inf_run(pgi, lo, hi, n_fin, n_inf);
}

// A position below n from one draw.
int draw_below(int n) { return static_cast<int>(num::thread_random()() * n); }

}  // namespace

// Collects the classes from which rootframes are later drawn. Frames without rays are left out,
// and the stored references hold the address of their sequence, so the sequences must stay in
// place while q is in use.
void ph_context::scan_frame_classes(int i_pg, ph::frame_classes& q) {
  for (const int i : kgs_non_secondary) {
    ph::kgs_entry& e = kgs_entries.at(static_cast<std::size_t>(i));
    // All three conditions are needed: in another group, or before fcp_done is set, a
    // fixed-position camera is scanned frame by frame like the rest.
    if (i_pg == i_pg_camera && is_fixed_position(e) && e.fcp_done) {
      // Only the solved fixed-position frame stands for such a camera.
      const ph_sbuendel& sb = e.kgs_fcp.sbs.at(0).entries.at(0).second;
      if (!sb.rays.empty()) ph::scan(q, ph::sb_ref{&e.kgs_fcp, 0, 0});
      continue;
    }
    const ph_kgsequenz& kgs = get_kgs(i);
    const ph_sbsequenz& sbs = kgs.sbs.at(static_cast<std::size_t>(i_pg));
    for (std::size_t f = 0; f < sbs.entries.size(); ++f)
      if (!sbs.entries[f].second.rays.empty())
        ph::scan(q, ph::sb_ref{&kgs, i_pg, static_cast<int>(f)});
  }
}

// Splits the group's points into those with the _fixed flag and the others, filters one copy of
// the bit table by each set, and takes maxima over the classes. The four results are independent
// maxima, so they may come from different classes. The caller's b stays filtered by the fixed
// points afterwards.
void ph_context::scan_survey_points(int i_pg, int& combined, int& total, int& surveyed,
                                    int& approx, const ph::frame_classes& q,
                                    ph::incremental_bitfilter& b) {
  const ph::pg_entry& e = pg_entries.at(static_cast<std::size_t>(i_pg));
  // The copy must be taken before b is filtered; otherwise the second filter would work on a table
  // already cut down to the fixed points.
  ph::incremental_bitfilter b2 = b;
  std::set<int> all;
  ph::index_set(e.pg, all);
  kiv::set_interval<int> s, a;
  // A point without a record cannot carry the _fixed flag and so lands in the approximate set.
  for (const int p : all) {
    const bool fixed = p >= 0 && p < e.pgi.n_records() && e.pgi.record(p)._fixed;
    (fixed ? s : a).insert(p);
  }
  std::ostream* os = log.stream();
  if (os && os->good()) {
    *os << "Surveyed points:" << '\n';
    for (const int p : s) *os << p << ' ';
    *os << '\n' << "Approximately surveyed points:" << '\n';
    for (const int p : a) *os << p << ' ';
    *os << '\n';
  }
  b.apply_filter(s);
  b2.apply_filter(a);
  if (os && os->good()) {
    b.out_tab(*os) << '\n';
    b2.out_tab(*os) << '\n';
  }
  combined = total = surveyed = approx = 0;
  for (const auto& [key, c] : q) {
    const int sv = b.get_num_bits(key);
    int av = 0, a_fill = 0, t = sv;
    if (b2.samples.count(key)) {
      av = b2.get_num_bits(key);
      t = sv + av;
      // Approximate points only fill up what the surveyed ones lack to four. With sv = 2 and av =
      // 5, t is 7 and a_fill is 2; with sv = 5 it is 0.
      a_fill = t <= 4 ? av : std::max(4 - sv, 0);
    }
    // The surveyed count, capped at four, is the high digit in base 16 and the fill the low one,
    // so a surveyed point outweighs any number of approximate ones: sv = 3 with no fill gives 48,
    // sv = 2 with a fill of 2 gives 34.
    const int comb = std::min(sv, 4) * 16 + a_fill;
    combined = std::max(combined, comb);
    total = std::max(total, t);
    surveyed = std::max(surveyed, sv);
    approx = std::max(approx, av);
  }
}

// Turns the user's two choices into frame references and checks them in turn for completeness,
// frame range, common points and distinctness. The outputs are written only at the end, so a throw
// leaves a and b as they were.
void ph_context::extract_userdefined_rootframes(int i_pg, ph::sb_ref& a, ph::sb_ref& b) {
  const ph::pg_entry& pe = pg_entries.at(static_cast<std::size_t>(i_pg));
  if (std::ostream* os = log.stream()) ph::step_banner(*os, "extract_userdefined_rootframes");
  // Checked before any lookup, because a camera index of -1 cast to size_t would make at() throw
  // std::out_of_range instead of no_rootframes.
  for (const ph::rootframe_entry& r : pe.rootframes)
    if (r.i_kgs == -1 || r.i_frame < 0)
      throw ph::no_rootframes(ph::no_rootframes::not_well_defined, i_pg);
  ph::sb_ref refs[2];
  for (int k = 0; k < 2; ++k) {
    int i_kgs = pe.rootframes[k].i_kgs;
    const ph::kgs_entry* e = &kgs_entries.at(static_cast<std::size_t>(i_kgs));
    // A secondary is replaced by its partner, with the frame number kept. Choosing both cameras of
    // a stereo pair at the same frame therefore gives one and the same reference, which the last
    // check rejects.
    if (e->stereo_mode == ph::MODE_SECONDARY) {
      i_kgs = e->i_kgs_partner;
      e = &kgs_entries.at(static_cast<std::size_t>(i_kgs));
    }
    // The chosen frame number plays no part here, as the solved camera has a single frame; two
    // different frames of such a camera end up equal.
    if (i_pg == i_pg_camera && is_fixed_position(*e) && e->fcp_done) {
      refs[k] = ph::sb_ref{&e->kgs_fcp, 0, 0};
      continue;
    }
    const ph_kgsequenz& kgs = get_kgs(i_kgs);
    if (pe.rootframes[k].i_frame >= kgs.n_kg())
      throw ph::no_rootframes(ph::no_rootframes::frame_out_of_range, i_pg);
    refs[k] = ph::sb_ref{&kgs, i_pg, pe.rootframes[k].i_frame};
  }
  std::set<int> wa, wb;
  ph::index_set_wght_nonzero(refs[0].sb(), wa);
  ph::index_set_wght_nonzero(refs[1].sb(), wb);
  const std::set<int> common = ph::make_intersection(wa, wb);
  // Six or more common weighted points pass without a look at their kind. Below that, only 4
  // finite with 1 infinite, or at least 2 of each, will do: 5 finite points alone are refused.
  if (common.size() <= 5) {
    int n_fin = 0, n_inf = 0;
    for (const int p : common) {
      if (p >= 0 && p < pe.pgi.n_records() && pe.pgi.record(p).inf)
        ++n_inf;
      else
        ++n_fin;
    }
    const bool ok = (n_fin > 3 && n_inf > 0) || (n_fin >= 2 && n_inf >= 2);
    if (common.empty() || !ok)
      throw ph::no_rootframes(ph::no_rootframes::too_few_common_points, i_pg);
  }
  if (refs[0] == refs[1])
    throw ph::no_rootframes(ph::no_rootframes::inappropriate_user_defined, i_pg);
  a = refs[0];
  b = refs[1];
}

// Enters each pair of classes, a class with itself included, whose common points suffice for a
// relative orientation by the bands below. It depends on the classes only, not on single frames;
// those are drawn later by choose_rootframes.
void ph_context::fill_pairspace(int i_pg, ph::rfs_pairspace& ps,
                                const ph::equiclass_order& order, const ph::frame_classes& q) {
  const ph::pginfo& pgi = pg_entries.at(static_cast<std::size_t>(i_pg)).pgi;
  // Every pair of classes walks both point lists: flat copies of them, in the order's
  // sequence, instead of a map lookup and a tree walk per pair. A key without its class
  // throws once the pairs with the first class before it are in, as the walk over the
  // classes themselves would.
  struct class_runs {
    std::uint64_t key;
    std::size_t n_members;
    std::vector<std::pair<int, int>> runs;
  };
  std::vector<class_runs> classes;
  classes.reserve(order.size());
  // Points at the key inside order, which is not changed here, so it is still valid for the lookup
  // at the end.
  const std::uint64_t* missing = nullptr;
  for (const auto& [size, key] : order) {
    const auto c = q.find(key);
    if (c == q.end()) {
      missing = &key;
      break;
    }
    const auto& iv = c->second.points.intervals();
    classes.push_back({key, c->second.members.size(), {iv.begin(), iv.end()}});
  }
  for (std::size_t ia = 0; ia < classes.size(); ++ia) {
    const class_runs& ca = classes[ia];
    // Starting at ia keeps the class's pair with itself, since two frames seeing the same points
    // are candidates too, and enters no pair twice in swapped order.
    for (std::size_t ib = ia; ib < classes.size(); ++ib) {
      const class_runs& cb = classes[ib];
      // The common points are counted where the two classes overlap, without a set of them.
      int n_fin = 0, n_inf = 0;
      ph::for_each_common_run_of(ca.runs, cb.runs, [&](int lo, int hi) {
        count_fin_inf_run(pgi, lo, hi, n_fin, n_inf);
      });
      const int n = n_fin + n_inf;
      if (n < 4) continue;
      // The bands are exclusive: six or more common points need six finite ones.
      const bool enter = n >= 6 ? n_fin >= 6
                         : n == 5 ? n_fin >= 4 && n_inf >= 1
                                  : n_fin >= 2 && n_inf >= 2;
      if (!enter) continue;
      // The product is the number of ordered frame pairs. For a class paired with itself it also
      // counts each frame with itself: 3 members give 9.
      ps.insert(ca.key, cb.key, static_cast<int>(ca.n_members * cb.n_members), n_fin, n_inf);
    }
    if (missing != nullptr) break;
  }
  if (missing != nullptr) q.at(*missing);  // throws std::out_of_range
}

// The variant for groups with weighted points: four finite common points are enough if at least
// three of the common points have nonzero weight in the group. Here a key without its class throws
// as soon as the walk reaches it.
void ph_context::fill_pairspace_survey(int i_pg, ph::rfs_pairspace& ps,
                                       const ph::equiclass_order& order,
                                       const ph::frame_classes& q) {
  const ph::pg_entry& pe = pg_entries.at(static_cast<std::size_t>(i_pg));
  kiv::set_interval<int> w;
  ph::index_set_wght_nonzero(pe.pg, w);
  for (auto ia = order.begin(); ia != order.end(); ++ia) {
    const auto& ca = q.at(ia->second);
    for (auto ib = ia; ib != order.end(); ++ib) {
      const auto& cb = q.at(ib->second);
      const kiv::set_interval<int> s = ph::make_intersection(ca.points, cb.points);
      if (s.size() < 4) continue;
      int n_fin = 0, n_inf = 0;
      count_fin_inf(pe.pgi, s, n_fin, n_inf);
      if (n_fin < 4 || !kiv::size_intersection_at_least(s, w, 3)) continue;
      ps.insert(ia->second, ib->second,
                static_cast<int>(ca.members.size() * cb.members.size()), n_fin, n_inf);
    }
  }
}

// Draws frame pairs in passes over the pair space and scores each into its entry's candidates. The
// first pass may run up to 1000 draws, so that later class pairs get their turn; further passes
// stop at 16. Five pairs of distinct classes, if each draw is new, give 5, 10 and 15, and the
// fourth pass returns at its first draw.
bool ph_context::choose_rootframes(ph::rfs_pairspace& ps, const ph::rfs_sb_array& arr) {
  int counter = 0;
  bool later = false, found = false;
  auto enter = [](ph::rfs_eqp_entry& e, const ph::sb_ref& fa, const ph::sb_ref& fb, int rule) {
    e.tried.insert({fa, fb});
    e.candidates.emplace(ph::ang_div_score(fa.sb(), fb.sb()),
                         ph::rfs_sb_ref_pair{fa, fb, rule, e.n_fin, e.n_inf});
  };
  auto limit_reached = [&] { return (counter >= 16 && later) || counter > 999; };
  for (;;) {
    bool added = false;
    if (ps.empty()) break;
    for (auto& [k, e] : ps) {
      if (!arr.has_class(k.first) || !arr.has_class(k.second)) continue;
      if (k.first == k.second) {
        const auto& seqs = arr.kgs_list.at(k.first);
        const auto& by_kgs = arr.frames_by_kgs.at(k.first);
        const int nq = static_cast<int>(seqs.size());
        for (int i = 0; i < nq; ++i) {
          const int ni = static_cast<int>(by_kgs.at(seqs[static_cast<std::size_t>(i)]).size());
          for (int j = 0; j < nq; ++j) {
            bool entered = false;
            if (i != j) {
              const int nj =
                  static_cast<int>(by_kgs.at(seqs[static_cast<std::size_t>(j)]).size());
              // Two separate statements fix the order of the draws; as arguments of one call their
              // order would be unspecified and a reseeded run could differ. Both are consumed even
              // if the pair was already tried.
              const int p1 = draw_below(ni);
              const int p2 = draw_below(nj);
              const ph::sb_ref fa = arr.get_sb(k.first, i, p1), fb = arr.get_sb(k.first, j, p2);
              if (e.tried.count({fa, fb})) continue;
              enter(e, fa, fb, 3);
              entered = true;
            } else {
              if (ni < 2) continue;
              // The first and last frame of a sequence are tried first; random frames of it follow
              // only in later passes.
              const ph::sb_ref fa = arr.get_sb(k.first, i, 0), fb = arr.get_sb(k.first, i, ni - 1);
              if (!e.tried.count({fa, fb})) {
                enter(e, fa, fb, 1);
                entered = true;
              } else {
                const int k1 = draw_below(ni);
                const int k2 = draw_below(ni);
                // A rule-2 pair is not looked up in the tried set: it may repeat.
                if (k1 != k2) {
                  enter(e, arr.get_sb(k.first, i, k1), arr.get_sb(k.first, i, k2), 2);
                  entered = true;
                }
              }
            }
            // Counted even when two equal positions were drawn and nothing was entered. This makes
            // the search end: a sequence with two or more frames sets added in each pass, so only
            // the counter can stop it.
            ++counter;
            added = true;
            found = found || entered;
            // Leaves the j loop only. The next sequence may still draw before the limit is tested
            // again, and the check after the pass then ends the search.
            if (limit_reached()) break;
          }
        }
      } else {
        const auto& fa_list = arr.frames.at(k.first);
        const auto& fb_list = arr.frames.at(k.second);
        const int p1 = draw_below(static_cast<int>(fa_list.size()));
        const int p2 = draw_below(static_cast<int>(fb_list.size()));
        const ph::sb_ref fa = fa_list.at(static_cast<std::size_t>(p1));
        const ph::sb_ref fb = fb_list.at(static_cast<std::size_t>(p2));
        if (!e.tried.count({fa, fb})) {
          enter(e, fa, fb, 4);
          ++counter;
          found = added = true;
          if (limit_reached()) return true;
        }
      }
    }
    if (counter > 15) return found;
    later = true;
    // A pass without a new draw ends the search. For two classes of one frame each, the first pass
    // enters their pair, the second draws it again, and the result is still true.
    if (!added) break;
  }
  return found;
}

void ph_context::find_rootframes(ph::rfs_hotlist& h, const ph::frame_classes& q, int i_pg,
                                 bool zoom, int i_msg) {
  ph::pg_entry& pe = pg_entries.at(static_cast<std::size_t>(i_pg));
  // The user's pair goes straight into the hot list, without pair space or draws, so its errors
  // come from extract_userdefined_rootframes.
  if (!pe.auto_rootframes_flag) {
    ph::sb_ref a, b;
    extract_userdefined_rootframes(i_pg, a, b);
    h.insert_pair(a, b, pe.pgi);
    return;
  }
  logger.set_msg(i_msg, std::string("looking for rootframes..."));
  ph::equiclass_order order;
  ph::order_equiclasses_by_num_points(order, q);
  ph::rfs_pairspace ps;
  fill_pairspace(i_pg, ps, order, q);
  const ph::rfs_sb_array arr(q, zoom);
  const bool drawn = choose_rootframes(ps, arr);
  // Thrown before h is touched, both when no class pair qualified and when none of the qualifying
  // ones yielded a candidate.
  if (!drawn || ps.empty())
    throw ph::no_rootframes(ph::no_rootframes::insufficient_common_points, i_pg);
  std::ostream* os = log.stream();
  if (os && os->good()) ps.print(*os) << std::endl;
  h.build(ps, pe.pgi.hint_enabled ? 7 : 3, pe.pgi);
}
