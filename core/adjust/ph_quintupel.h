// The five-point tuples of the relative orientation: for n common points a short list of six
// indices each (five tuple points, then a check point) into the caller's shuffled list of
// common points, placed so that points, pairs, triples, quadruples and quintuples are used
// as evenly as the list length allows. The list depends on n only and is computed once per
// process; the process-wide cache behind one sth::mutex serves every later lookup.
#ifndef MRV_CORE_ADJUST_PH_QUINTUPEL_H
#define MRV_CORE_ADJUST_PH_QUINTUPEL_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "numerics/kombi.h"

// One tuple: the five tuple points, then the check point; an unfilled slot holds -1.
struct ph_quintupel {
  std::int32_t i[6] = {-1, -1, -1, -1, -1, -1};

  friend bool operator==(const ph_quintupel&, const ph_quintupel&) = default;
};

// The working state of one computation, and the lookups on the process-wide cache.
class ph_quintupel_generator {
 public:
  ph_quintupel_generator() = default;

  // ---- Lookups on the cache ---------------------------------------------------------------
  // True when list now holds the tuples for n; false, list untouched, when there are none
  // (n below 5). Only successful searches are cached.
  static bool get(int n, std::vector<ph_quintupel>& list);
  // As get; on a cache hit text is "<nil>" and ratio 0, on a miss the span text of the fresh
  // search and 5 num / n, set whether or not the search succeeds.
  static bool get_with_info(int n, std::vector<ph_quintupel>& list, std::string& text,
                            double& ratio);

  // ---- One computation --------------------------------------------------------------------
  // The number of tuples for n points.
  static int num_quintupel(int n);
  // setup with the count and tolerances for n.
  void init(int n);
  void setup(int n, int num, int single, int pair, int triple, int quadruple);
  // The search, then the check points; false when no list exists.
  bool generate();
  // One step of the search: value into slot, then every value into the next slot.
  bool place(int slot, int value);
  // The spreads of the five levels as decimal digits without separator.
  std::string span_text() const;

  const std::vector<ph_quintupel>& tuples() const { return list_; }

 private:
  template <int K>
  int spread(const std::map<kombi_tupel<K>, int>& c) const;
  int spread_of(int k) const;
  int tolerance_of(int k) const;
  // Adds one use of every K-subset of value and K-1 of positions 0..p-1 of tuple t; records
  // the keys in `added` (per level) so that a rejected step can be taken back.
  template <int K>
  void add_uses(std::map<kombi_tupel<K>, int>& c, const ph_quintupel& t, int p, int value,
                std::vector<kombi_tupel<K>>& added);

  std::int32_t n_ = 0;
  std::int32_t num_ = 0;
  std::int32_t tol_single_ = 0;
  std::int32_t tol_pair_ = 0;
  std::int32_t tol_triple_ = 0;
  std::int32_t tol_quadruple_ = 0;
  std::map<kombi_tupel<1>, int> c1_;
  std::map<kombi_tupel<2>, int> c2_;
  std::map<kombi_tupel<3>, int> c3_;
  std::map<kombi_tupel<4>, int> c4_;
  std::map<kombi_tupel<5>, int> c5_;
  std::set<int> checks_;
  std::vector<ph_quintupel> list_;
};

#endif
