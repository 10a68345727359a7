// ph_cc_diag_iterator: the cursor over the keys common to two ordered maps, in ascending key
// order, in one pass over both and without allocating. It holds the current position and the
// end of each map; it is at its end when either current position is at its end, and whenever
// one side runs out the other is set to its end too. ph::init places it on the first common
// key; ++ moves both past the present key and walks the smaller side on until the keys meet.
// ph_cc_index_iterator: the same visit for two kiv::map_vectors, walking only the smaller one
// and looking each of its keys up in the other's index, so that a visit costs the smaller side's
// entries (a frame's few rays of a windowed track against a group of many points), not both
// sides'. It visits the same keys in the same order as the merge walk, so every sum over it adds
// the same terms in the same order. The kernels between bundles, point groups and slices all
// visit their common points with it.
#ifndef MRV_CORE_OBJECTS_PH_CC_DIAG_H
#define MRV_CORE_OBJECTS_PH_CC_DIAG_H

#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbuendel.h"
#include "util/kiv_demapper.h"
#include "util/kiv_map_vector.h"

template <typename K, typename It1, typename It2>
class ph_cc_diag_iterator {
 public:
  using key_type = K;

  ph_cc_diag_iterator() = default;

  // Current positions b1, b2 and ends e1, e2; walks on to the first common key.
  void place(It1 b1, It2 b2, It1 e1, It2 e2) {
    i1 = b1;
    i2 = b2;
    end1 = e1;
    end2 = e2;
    if (i1 == end1) {
      i2 = end2;
      return;
    }
    if (i2 == end2) {
      i1 = end1;
      return;
    }
    sync();
  }

  bool at_end() const { return i1 == end1 || i2 == end2; }
  K key() const { return i1.key(); }
  // The values of the present key in the first and second map.
  decltype(auto) first() const { return *i1; }
  decltype(auto) second() const { return *i2; }

  // REQUIRES: not at_end().
  ph_cc_diag_iterator& operator++() {
    ++i1;
    ++i2;
    if (i1 == end1) {
      i2 = end2;
    } else if (i2 == end2) {
      i1 = end1;
    } else {
      sync();
    }
    return *this;
  }

  It1 i1{};
  It2 i2{};
  It1 end1{};
  It2 end2{};

 private:
  // REQUIRES: neither side at its end. Advances whichever side has the smaller key.
  void sync() {
    while (i1.key() != i2.key()) {
      while (i2.key() > i1.key()) {
        if (++i1 == end1) {
          i2 = end2;
          return;
        }
      }
      while (i1.key() > i2.key()) {
        if (++i2 == end2) {
          i1 = end1;
          return;
        }
      }
    }
  }
};

template <typename V1, typename V2>
class ph_cc_index_iterator {
 public:
  using key_type = int;
  using map1 = kiv::map_vector<int, V1>;
  using map2 = kiv::map_vector<int, V2>;

  ph_cc_index_iterator() = default;

  // Walks on to the first common key of a and b. Both must outlive the cursor's use.
  void place(const map1& a, const map2& b) {
    walk_first = a.size() <= b.size();
    i1 = a.begin();
    end1 = a.end();
    i2 = b.begin();
    end2 = b.end();
    other1 = &a;
    other2 = &b;
    seek();
  }

  bool at_end() const { return v1 == nullptr; }
  int key() const { return k; }
  // The values of the present key in the first and second map.
  const V1& first() const { return *v1; }
  const V2& second() const { return *v2; }

  // REQUIRES: not at_end().
  ph_cc_index_iterator& operator++() {
    if (walk_first) {
      ++i1;
    } else {
      ++i2;
    }
    seek();
    return *this;
  }

 private:
  // From the walked side's present entry on to the first whose key the other side holds.
  void seek() {
    if (walk_first) {
      for (; i1 != end1; ++i1) {
        if ((v2 = other2->find(i1->first)) != nullptr) {
          k = i1->first;
          v1 = &i1->second;
          return;
        }
      }
    } else {
      for (; i2 != end2; ++i2) {
        if ((v1 = other1->find(i2->first)) != nullptr) {
          k = i2->first;
          v2 = &i2->second;
          return;
        }
      }
    }
    v1 = nullptr;
    v2 = nullptr;
  }

  bool walk_first = true;
  typename map1::map_type::const_iterator i1{}, end1{};
  typename map2::map_type::const_iterator i2{}, end2{};
  const map1* other1 = nullptr;
  const map2* other2 = nullptr;
  int k = 0;
  const V1* v1 = nullptr;
  const V2* v2 = nullptr;
};

namespace ph {

using ray_citer = kiv::demapper<ph_sbuendel::rays_type::map_type::const_iterator>;
using point_citer = kiv::demapper<ph_pgruppe::points_type::map_type::const_iterator>;
using slice_citer = kiv::demapper<kiv::map_vector<int, ps_point>::map_type::const_iterator>;

// The cursors of the four pairings: bundle and group, two bundles, two groups, bundle and slice.
using cc_sb_pg = ph_cc_index_iterator<ph_strahl_eintrag, pg_point>;
using cc_sb_sb = ph_cc_index_iterator<ph_strahl_eintrag, ph_strahl_eintrag>;
using cc_pg_pg = ph_cc_index_iterator<pg_point, pg_point>;
using cc_sb_ps = ph_cc_index_iterator<ph_strahl_eintrag, ps_point>;

// Calls f(value in a, value in b) for every key both kiv::map_vectors hold, in ascending key
// order, walking the smaller one and looking each key up in the other's index (the visit of
// ph_cc_index_iterator, for loops that change the values they visit).
template <typename MA, typename MB, typename F>
void for_common_keys(MA& a, MB& b, F&& f) {
  if (a.size() <= b.size()) {
    for (auto& [k, va] : a)
      if (auto* vb = b.find(k)) f(va, *vb);
  } else {
    for (auto& [k, vb] : b)
      if (auto* va = a.find(k)) f(*va, vb);
  }
}

// Places the cursor on the first common index of two ordered maps (const or not, as the
// cursor's iterators need).
template <typename K, typename It1, typename It2, typename M1, typename M2>
void init_maps(ph_cc_diag_iterator<K, It1, It2>& it, M1& a, M2& b) {
  it.place(It1(a.begin()), It2(b.begin()), It1(a.end()), It2(b.end()));
}

inline void init(cc_sb_pg& it, const ph_sbuendel& sb, const ph_pgruppe& pg) {
  it.place(sb.rays, pg.points);
}
inline void init(cc_sb_sb& it, const ph_sbuendel& a, const ph_sbuendel& b) {
  it.place(a.rays, b.rays);
}
inline void init(cc_pg_pg& it, const ph_pgruppe& a, const ph_pgruppe& b) {
  it.place(a.points, b.points);
}
inline void init(cc_sb_ps& it, const ph_sbuendel& sb, const pslice& s) {
  it.place(sb.rays, s.points);
}

}  // namespace ph

#endif
