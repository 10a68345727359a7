/*
 * Fills a selection with index triples, enumerating where the possible ones are fewer than wanted
 * and otherwise repeating shuffled passes. The ratio of the list sizes decides whether the lists
 * are merged or kept apart. The target set drops duplicates, so the loops test its size, not a
 * count of passes.
 */
#include "numerics/kombi.h"

#include <ostream>

#include "numerics/num_random.h"

namespace {

using tupel3 = kombi_tupel<3>;

// Counts above this many indices are clamped, which keeps every product in 32 bits and sends
// large lists to the random branches.
constexpr std::int32_t kMaxEnumerated = 1000;
constexpr std::int32_t kMany = 1000000000;

void shuffle(kombi_indexmenge& list, num::random& g) {
  kombi_indexmenge copy = list;
  num::random_shuffle(copy.begin(), copy.end(), num::rand_int_func(g));
  list = copy;
}

std::int32_t size_of(const kombi_tupelmenge<tupel3>& t) {
  return static_cast<std::int32_t>(t.size());
}

}  // namespace

void kombi_select_3(kombi_selection& s) {
  const std::int32_t a = static_cast<std::int32_t>(s.primary.size());
  const std::int32_t b = static_cast<std::int32_t>(s.secondary.size());
  const std::int32_t n = a + b;
  const std::int32_t wanted = s.wanted(n);
  // Multiplying before dividing keeps the count exact, and fewer than three indices give 0.
  const std::int32_t ca = a > kMaxEnumerated ? kMany : a * (a - 1) * (a - 2) / 6;
  const std::int32_t cab = n > kMaxEnumerated ? kMany : n * (n - 1) * (n - 2) / 6;
  const std::int32_t c21 = a > kMaxEnumerated || b > kMaxEnumerated ? kMany : b * a * (a - 1) / 2;

  const kombi_omnitupel<tupel3> omni3;
  const kombi_distributor<tupel3> dist3;
  if (a > 2 * b) {
    kombi_indexmenge all = s.primary;
    all.insert(all.end(), s.secondary.begin(), s.secondary.end());
    if (cab < wanted) {
      omni3.build(all, s.tuples);
    } else {
      // Ends because at least `wanted` distinct triples exist, and sorting keeps a pass from
      // storing one in two orders.
      while (size_of(s.tuples) < wanted) {
        num::random& g = num::thread_random();
        shuffle(all, g);
        dist3.build(all, s.tuples, wanted);
      }
    }
  } else if (c21 < wanted) {
    kombi_tupelmenge<kombi_tupel<2>> twos;
    kombi_tupelmenge<kombi_tupel<1>> ones;
    kombi_omnitupel<kombi_tupel<2>>().build(s.primary, twos);
    kombi_omnitupel<kombi_tupel<1>>().build(s.secondary, ones);
    kombi_omnitupel2<kombi_tupel<1>, kombi_tupel<2>, tupel3>().build(ones, twos, s.tuples);
    // From an empty set with a = 5, b = 3 and 50 wanted, the 30 mixed triples leave 20 open; only
    // 10 all-primary ones exist, so all go in and the result stays at 40.
    if (size_of(s.tuples) < wanted) {
      if (ca < wanted - size_of(s.tuples)) {
        omni3.build(s.primary, s.tuples);
      } else {
        while (size_of(s.tuples) < wanted) {
          num::random& g = num::thread_random();
          shuffle(s.primary, g);
          dist3.build(s.primary, s.tuples, wanted);
        }
      }
    }
  } else {
    const kombi_distributor2<kombi_tupel<1>, kombi_tupel<2>, tupel3> paired;
    while (size_of(s.tuples) < wanted) {
      num::random& g = num::thread_random();
      // Both shuffles draw from one generator, so swapping them changes the tuples a given seed
      // yields.
      shuffle(s.primary, g);
      shuffle(s.secondary, g);
      // With 3 secondary and 5 primary entries, one pass takes the primary positions (0,1), (2,3),
      // (4,0).
      paired.build(s.secondary, s.primary, s.tuples, wanted);
    }
  }
}

std::ostream& operator<<(std::ostream& os, const kombi_selection& s) {
  for (const tupel3& t : s.tuples) os << '{' << t[0] << ',' << t[1] << ',' << t[2] << "} ";
  return os;
}
