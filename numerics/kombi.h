// Tuple selection: builders that turn lists of point indices into sets of index tuples for a
// robust estimator to try one by one, and the chooser kombi_select_3, which decides from the
// sizes of two index lists and a wanted number of tuples whether to enumerate every
// combination or to draw tuples at random. Randomness comes only from the calling thread's
// num::random, so a caller that reseeds it gets the same tuples on every run.
// Builders apply their `mode` to every tuple they produce: 1 inserts it into the target set,
// 0 removes it, any other value leaves the set alone. The lists are read through their
// current size at every step and never changed by a builder. The callers guarantee that each
// list holds distinct indices and that no index is in two lists; the random loops of
// kombi_select_3 end only because of that.
#ifndef MRV_NUMERICS_KOMBI_H
#define MRV_NUMERICS_KOMBI_H

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <set>
#include <vector>

// ---- Tuples and their sets ----------------------------------------------------------------

// N point indices, ordered lexicographically.
template <int N>
struct kombi_tupel {
  std::int32_t e[N] = {};

  std::int32_t& operator[](int i) { return e[i]; }
  const std::int32_t& operator[](int i) const { return e[i]; }
  friend bool operator<(const kombi_tupel& a, const kombi_tupel& b) {
    for (int i = 0; i < N; ++i)
      if (a.e[i] != b.e[i]) return a.e[i] < b.e[i];
    return false;
  }
  friend bool operator==(const kombi_tupel&, const kombi_tupel&) = default;
};

using kombi_indexmenge = std::vector<std::int32_t>;

// Tuples without duplicates, iterated in ascending lexicographic order.
template <typename T>
class kombi_tupelmenge : public std::set<T> {};

namespace kombi_detail {

template <typename T>
void apply(std::int32_t mode, kombi_tupelmenge<T>& set, const T& t) {
  if (mode == 1) {
    set.insert(t);
  } else if (mode == 0) {
    set.erase(t);
  }
}

// The three-step exchange: ascending afterwards.
inline void sort(kombi_tupel<3>& t) {
  using std::swap;
  if (t[0] > t[1]) swap(t[0], t[1]);
  if (t[1] > t[2]) swap(t[1], t[2]);
  if (t[0] > t[1]) swap(t[0], t[1]);
}
inline void sort(kombi_tupel<2>& t) {
  using std::swap;
  if (t[0] > t[1]) swap(t[0], t[1]);
}

template <typename T>
struct arity;
template <int N>
struct arity<kombi_tupel<N>> {
  static constexpr int value = N;
};

}  // namespace kombi_detail

// ---- Builders -----------------------------------------------------------------------------

// Every combination of N list positions p0 < p1 < ... in ascending lexicographic order of the
// positions; the tuple holds the entries in list order (not sorted).
template <typename T>
struct kombi_omnitupel {
  static constexpr int N = kombi_detail::arity<T>::value;
  std::int32_t mode = 1;

  void build(const kombi_indexmenge& list, kombi_tupelmenge<T>& set) const {
    T t{};
    for (int p = 0; p < static_cast<int>(list.size()); ++p) build_rec(list, set, t, 0, p);
  }
  // Puts list[position] at t[depth]; at the last depth applies the mode, else goes on with
  // every later position.
  void build_rec(const kombi_indexmenge& list, kombi_tupelmenge<T>& set, T& t, int depth,
                 int position) const {
    t[depth] = list[position];
    if (depth == N - 1) {
      kombi_detail::apply(mode, set, t);
      return;
    }
    for (int q = position + 1; q < static_cast<int>(list.size()); ++q)
      build_rec(list, set, t, depth + 1, q);
  }
};

// One pass over the list in steps of N: the tuple of the N entries from each start position,
// wrapping to the head of the list, sorted ascending. A pass makes ceil(n / N) tuples; a list
// shorter than N repeats its entries ([x] gives (x, x, x)).
template <typename T>
struct kombi_distributor {
  static constexpr int N = kombi_detail::arity<T>::value;
  std::int32_t mode = 1;

  void build(const kombi_indexmenge& list, kombi_tupelmenge<T>& set) const { pass(list, set, -1); }
  // The same pass ended after `limit` tuples; a limit of 0 or less makes none.
  void build(const kombi_indexmenge& list, kombi_tupelmenge<T>& set, std::int32_t limit) const
      requires(N == 3) {
    if (limit > 0) pass(list, set, limit);
  }

 private:
  void pass(const kombi_indexmenge& list, kombi_tupelmenge<T>& set, std::int32_t limit) const {
    std::int32_t made = 0;
    for (int i = 0; i < static_cast<int>(list.size()) && made != limit; i += N, ++made) {
      const int n = static_cast<int>(list.size());
      T t;
      for (int j = 0; j < N; ++j) t[j] = list[(i + j) % n];
      kombi_detail::sort(t);
      kombi_detail::apply(mode, set, t);
    }
  }
};

// The paired pass: triples of singles[k mod s] with pairs[2k mod q] and pairs[2k + 1 mod q],
// sorted, for k = 0 .. min(s, q) - 1 or until `limit` triples; inserts only, in mode 1.
template <typename T1, typename T2, typename T3>
struct kombi_distributor2 {
  std::int32_t mode = 1;

  void build(const kombi_indexmenge& singles, const kombi_indexmenge& pairs,
             kombi_tupelmenge<T3>& set, std::int32_t limit) const {
    const int s = static_cast<int>(singles.size()), q = static_cast<int>(pairs.size());
    const int r = s < q ? s : q;
    if (mode != 1 || r < 1 || limit == 0) return;
    for (int k = 0;;) {
      T3 t;
      t[0] = singles[k % s];
      t[1] = pairs[(2 * k) % q];
      t[2] = pairs[(2 * k + 1) % q];
      kombi_detail::sort(t);
      set.insert(t);
      ++k;
      if (k == r || k == limit) break;
    }
  }
};

// Every 1-tuple (a) with every 2-tuple (b, c), both in set order: the triple sorted.
template <typename T1, typename T2, typename T3>
struct kombi_omnitupel2 {
  std::int32_t mode = 1;

  void build(const kombi_tupelmenge<T1>& ones, const kombi_tupelmenge<T2>& twos,
             kombi_tupelmenge<T3>& set) const {
    for (const T1& a : ones)
      for (const T2& bc : twos) {
        T3 t;
        t[0] = a[0];
        t[1] = bc[0];
        t[2] = bc[1];
        kombi_detail::sort(t);
        kombi_detail::apply(mode, set, t);
      }
  }
};

// ---- The chooser --------------------------------------------------------------------------

struct kombi_selection {
  kombi_indexmenge primary;                          // the preferred indices
  kombi_indexmenge secondary;                        // the others
  std::function<std::int32_t(std::int32_t)> wanted;  // wanted tuples for a total of indices
  kombi_tupelmenge<kombi_tupel<3>> tuples;           // the result; not cleared first
};

// Fills s.tuples up to s.wanted(a + b) triples (a, b the list sizes), enumerating where the
// combinations are fewer than wanted and drawing otherwise; may reorder both lists.
void kombi_select_3(kombi_selection& s);

// Every tuple as "{a,b,c} ", in set order.
std::ostream& operator<<(std::ostream& os, const kombi_selection& s);

#endif
