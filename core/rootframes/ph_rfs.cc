/*
 * Collects candidate pairs of frames, ranks them and solves their relative pose. The pair space
 * holds the scored candidates of each pair of classes; build moves a limited number of them into
 * the hot list, insert_pair adds a given pair, and opt solves each entry and returns the one of
 * least deviation. build or insert_pair must run before opt, because they store the point
 * information that opt hands to its solvers. opt also moves the bundles the entries refer to.
 */
#include "core/rootframes/ph_rfs.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/adjust/ph_anpassung_sb_sb.h"
#include "core/adjust/ph_anpassung_sb_sb_inf.h"
#include "core/objects/ph_ang_div.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_sb_sb.h"
#include "util/tab_table.h"

namespace ph {

namespace {

constexpr double kMinStrangeness = 1e-12;  // scores below carry no spread at all
constexpr double kHintPenalty = 1.0;

std::string text_of(const sb_ref& r) {
  std::ostringstream os;
  os << r;
  return os.str();
}

rfs_sb_ref_hot hot_of(const rfs_sb_ref_pair& c) {
  rfs_sb_ref_hot h;
  h.a = c.a;
  h.b = c.b;
  h.rule = c.rule;
  h.n_fin = c.n_fin;
  h.n_inf = c.n_inf;
  return h;
}

void trim(rfs_hotlist::map_type& m, std::size_t max) {
  while (m.size() > max) m.erase(std::prev(m.end()));
}

}  // namespace

// The title line is cut or padded to 63 characters and closed with one star, to match the 64 stars
// above and below; a title longer than 61 characters loses its end.
void step_banner(std::ostream& os, const std::string& title) {
  const std::string stars(64, '*');
  std::string line = "* " + title;
  line.resize(63, ' ');
  os << stars << '\n' << line << "*\n" << stars << '\n';
}

// The cases are expanded from the rule list, so a rule added there gets its text here without
// further change; an unknown number gives an empty text.
const char* rfs_rule_text(int rule) {
  switch (rule) {
#define PH_RFS_RULE_CASE(value, text) \
  case value:                         \
    return text;
    PH_RFS_SELECTION_RULES(PH_RFS_RULE_CASE)
#undef PH_RFS_RULE_CASE
  }
  return "";
}

std::ostream& operator<<(std::ostream& os, const sb_ref& r) {
  out_member(os, r);
  return os;
}

// ---- Pair space -------------------------------------------------------------------------

void rfs_pairspace::insert(std::uint64_t k1, std::uint64_t k2, int n_sb_sb, int n_fin,
                           int n_inf) {
  rfs_eqp_entry& e = (*this)[rfs_equipair{k1, k2}];
  // The entry may already exist: inserting a class pair again drops its candidates and the record
  // of what was tried.
  e.candidates.clear();
  e.tried.clear();
  e.n_sb_sb = n_sb_sb;
  e.n_fin = n_fin;
  e.n_inf = n_inf;
}

std::ostream& rfs_pairspace::print(std::ostream& os) const {
  tab_table t('+');
  t.new_caption();
  t << "rfs_pairspace";
  t.new_separator();
  t.new_row();
  t << "equipair" << "n_sb_sb" << "n_fin" << "n_inf" << "strangeness" << "sb-sb"
    << "selection rule";
  t.new_separator();
  for (const auto& [k, e] : *this) {
    // The class columns are filled only in the first row of a pair, and a pair without candidates
    // gets no row.
    bool first = true;
    for (const auto& [s, c] : e.candidates) {
      t.new_row();
      if (first)
        t << ('(' + hex_text(k.first) + ',' + hex_text(k.second) + ')') << e.n_sb_sb << e.n_fin
          << e.n_inf;
      else
        t << "" << "" << "" << "";
      first = false;
      t << s << (text_of(c.a) + " - " + text_of(c.b))
        << (c.rule >= 0 && c.rule <= 4 ? rfs_rule_text(c.rule) : "");
    }
  }
  return os << t;
}

// ---- Frames by class --------------------------------------------------------------------

rfs_sb_array::rfs_sb_array(const frame_classes& classes, bool with_zoom) {
  for (const auto& [key, c] : classes) {
    for (const sb_ref& r : c.members) {
      // A class whose frames are all skipped here gets no entry, so get_sb throws
      // std::out_of_range for its key.
      if (r.kgs->dynamic_zoom && !with_zoom) continue;
      // The set only detects the first sighting of a sequence; the list keeps the order of
      // sighting, which the index i of get_sb refers to.
      if (kgs_set[key].insert(r.kgs).second) kgs_list[key].push_back(r.kgs);
      frames[key].push_back(r);
      frames_by_kgs[key][r.kgs].push_back(r);
    }
  }
}

sb_ref rfs_sb_array::get_sb(std::uint64_t key, int i, int k) const {
  const auto& seqs = kgs_list.at(key);
  const ph_kgsequenz* kgs = seqs.at(static_cast<std::size_t>(i));
  return frames_by_kgs.at(key).at(kgs).at(static_cast<std::size_t>(k));
}

// ---- Hot list ---------------------------------------------------------------------------

rfs_sb_ref_hot::rfs_sb_ref_hot() : dev(std::numeric_limits<double>::infinity()) {}

void rfs_hotlist::build(const rfs_pairspace& ps, int max_entries, const pginfo& pgi) {
  pgi_ = &pgi;
  const std::size_t max = static_cast<std::size_t>(std::max(max_entries, 0));
  // h1 takes the pairs admitted by the passes below, h2 fills the room that is left.
  map_type h1, h2;
  std::set<std::pair<sb_ref, sb_ref>> used;
  auto common_of = [](const rfs_sb_ref_pair& c) { return n_common_weighted(c.a.sb(), c.b.sb()); };
  // Every pass looks at the same first candidate of each class pair: its count of common
  // rays is taken once, at the first pass that reaches it (-1 until then).
  std::vector<int> first_common(ps.size(), -1);
  auto pass = [&](auto accept) {
    std::size_t i_e = 0;
    for (const auto& [k, e] : ps) {
      int& known = first_common[i_e++];
      if (e.candidates.empty()) continue;
      const auto& [s, c] = *e.candidates.begin();
      if (s < kMinStrangeness) continue;
      if (known < 0) known = common_of(c);
      const int common = known;
      // Points at infinity count double: 3 finite and 2 infinite points weigh 7. With 6 common
      // rays such a pair fails the first pass, which wants more than 7, and enters in the second.
      const int weight = 2 * e.n_inf + e.n_fin;
      if (accept(common, weight)) {
        h1.emplace(s, hot_of(c));
        used.insert({c.a, c.b});
      }
      trim(h1, max);
    }
  };
  pass([](int c, int w) { return c > 7 || (c > 5 && w > 7); });
  pass([](int c, int w) { return c > 6 || (c > 4 && w > 6); });
  // The loosest conditions apply only while the stricter passes have left room.
  if (h1.size() < max) pass([](int c, int w) { return c == 6 || (c > 3 && w > 5); });
  std::size_t i_e = 0;
  for (const auto& [k, e] : ps) {
    const int known = first_common[i_e++];
    bool first = true;
    for (const auto& [s, c] : e.candidates) {
      // The counts kept from the passes belong to the first candidate of each class pair, so later
      // candidates are counted here.
      const bool reuse = first && known >= 0;
      first = false;
      if (s < kMinStrangeness || used.count({c.a, c.b}) ||
          (reuse ? known : common_of(c)) <= 6)
        continue;
      // h2 gives way to h1: while both together exceed max, the last entry of h2 is dropped. With
      // max 10 and 8 entries in h1, at most 2 remain.
      h2.emplace(s, hot_of(c));
      while (h1.size() + h2.size() > max && !h2.empty()) h2.erase(std::prev(h2.end()));
    }
  }
  // hot is not cleared first, so entries from insert_pair or an earlier build remain.
  for (const auto& e : h1) hot.insert(e);
  for (const auto& e : h2) hot.insert(e);
}

void rfs_hotlist::insert_pair(const sb_ref& a, const sb_ref& b, const pginfo& pgi) {
  pgi_ = &pgi;
  std::vector<int> common;
  common_weighted(common, a.sb(), b.sb());
  rfs_sb_ref_hot h;
  h.a = a;
  h.b = b;
  h.rule = 5;
  for (const int p : common) {
    // A common point without a record in pgi counts as finite.
    if (p >= 0 && p < pgi.n_records() && pgi.record(p).inf)
      ++h.n_inf;
    else
      ++h.n_fin;
  }
  hot.emplace(ang_div_score(a.sb(), b.sb()), h);
}

// Triangulates the near and the far hint point from both bundles and requires the step from near
// to far to have a positive part along z_trf of each. Where the test cannot be made, because there
// is no hint, an index is negative or a ray is missing, the pair passes.
bool rfs_hotlist::hints_ok(const ph_sbuendel& a, const ph_sbuendel& b) const {
  if (pgi_ == nullptr || !pgi_->hint_enabled) return true;
  const int near = pgi_->hint_i_p_near, far = pgi_->hint_i_p_far;
  if (near < 0 || far < 0) return true;
  const ph_strahl_eintrag *an = a.rays.find(near), *af = a.rays.find(far);
  const ph_strahl_eintrag *bn = b.rays.find(near), *bf = b.rays.find(far);
  if (!an || !af || !bn || !bf) return true;
  auto meet = [&](const ph_strahl_eintrag& ra, const ph_strahl_eintrag& rb) {
    // Each matrix removes the part along its ray, so the solution is the point closest to both
    // rays in the least-squares sense.
    const mat3 pa = umath::ortho(ra.trf.dir), pb = umath::ortho(rb.trf.dir);
    return umath::invert(pa + pb) * (pa * a.pos + pb * b.pos);
  };
  const vec3 d = meet(*af, *bf) - meet(*an, *bn);
  return d * a.z_trf() > 0 && d * b.z_trf() > 0;
}

rfs_hotlist::map_type::iterator rfs_hotlist::opt() {
  std::ostream* os = log_.stream();
  if (os) step_banner(*os, "rfs_hotlist::opt()");
  for (auto& [s, h] : hot) {
    ph_sbuendel& a = h.a.sb();
    ph_sbuendel& b = h.b.sb();
    if (os) *os << "Vor der Rootframeanpassung: " << '\n' << a << '\n' << b << '\n';
    bool ok = false;
    igl3 t = igl3::identity();
    // A solver that fails in any way only loses this pair; the search goes on.
    auto solve = [&](ph_anpassung_sb_sb_base& solver) {
      solver.init(a, b);
      try {
        ok = solver.opt();
        if (ok) t = solver.trf();
      } catch (...) {
        rethrow_if_passed_through();  // cancellation still leaves
        ok = false;
      }
    };
    // Two or more points of each kind go to the first solver, 5 finite and 1 infinite to the
    // second, and 3 finite and 1 infinite to the finite solver, as does any pair without infinite
    // points.
    if (h.n_fin > 1 && h.n_inf > 1) {
      ph_anpassung_sb_sb_ge_2_fin_ge_2_inf solver(*pgi_, log_);
      solve(solver);
    } else if (h.n_fin >= 4 && h.n_inf == 1) {
      ph_anpassung_sb_sb_ge_4_fin_eq_1_inf solver(*pgi_, log_);
      solve(solver);
    } else {
      ph_anpassung_sb_sb_fin solver(log_);
      solve(solver);
    }
    if (!ok) {
      // Overwrites what an earlier run may have left, so that a pair that fails now cannot be
      // chosen.
      h.dev = std::numeric_limits<double>::infinity();
      h.pose = igl3::identity();
      h.angle = 0;
      continue;
    }
    // b is put at the identity and a is placed relative to it. A frame that occurs in several
    // entries keeps the pose of the last one solved, which is why each entry stores its own in
    // h.pose.
    a.transformieren_absolut(t);
    b.transformieren_absolut(igl3::identity());
    double dev = dev_sb_sb(a, b);
    // A pair that contradicts the hints is set back by the penalty, not dropped, and can still win
    // when the others are worse.
    if (hints_ok(a, b))
      h.hints_ok = true;
    else
      dev += kHintPenalty;
    h.dev = dev;
    h.pose = t;
    const vec3 u = a.orn * vec3{0, 0, -1}, v = b.orn * vec3{0, 0, -1};
    const vec3 x = u ^ v;
    // The angle between the two -z axes, from 0 to pi; atan2 of sine and cosine stays accurate for
    // small angles, where acos loses digits.
    h.angle = std::atan2(std::sqrt(x * x), u * v);
  }
  // Stays at the end when no entry has a finite deviation, so the caller has to test the result
  // before using it.
  auto best = hot.end();
  double best_dev = std::numeric_limits<double>::infinity();
  for (auto it = hot.begin(); it != hot.end(); ++it)
    if (it->second.dev < best_dev) {
      best_dev = it->second.dev;
      best = it;
    }
  return best;
}

std::ostream& rfs_hotlist::print(std::ostream& os) const {
  tab_table t('+');
  t.new_caption();
  t << "rfs_hotlist";
  t.new_separator();
  t.new_row();
  t << "strangeness" << "n_s/n_fin/n_inf" << "sb-sb" << "selection rule" << "dev"
    << "angle deg" << "hints ok";
  t.new_separator();
  for (const auto& [s, h] : hot) {
    t.new_row();
    // n_common is counted from the bundles at print time, while n_fin and n_inf were stored with
    // the entry, so the three numbers need not add up.
    t << s
      << (std::to_string(n_common(h.a.sb(), h.b.sb())) + "/" + std::to_string(h.n_fin) + "/" +
          std::to_string(h.n_inf))
      << (text_of(h.a) + " - " + text_of(h.b)) << rfs_rule_text(h.rule) << h.dev
      << 180 * h.angle / M_PI << (h.hints_ok ? "true" : "false");
  }
  return os << t;
}

}  // namespace ph
