// ph_cc_diag_iterator: the cursor over the keys common to two ordered maps, in ascending key
// order, in one pass over both and without allocating. It holds the current position and the
// end of each map; it is at its end when either current position is at its end, and whenever
// one side runs out the other is set to its end too. ph::init places it on the first common
// key; ++ moves both past the present key and walks the smaller side on until the keys meet.
// The kernels between bundles, point groups and slices all visit their common points with it.
#ifndef MRV_CORE_OBJECTS_PH_CC_DIAG_H
#define MRV_CORE_OBJECTS_PH_CC_DIAG_H

#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sbuendel.h"
#include "util/kiv_demapper.h"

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

namespace ph {

using ray_citer = kiv::demapper<ph_sbuendel::rays_type::map_type::const_iterator>;
using point_citer = kiv::demapper<ph_pgruppe::points_type::map_type::const_iterator>;
using slice_citer = kiv::demapper<kiv::map_vector<int, ps_point>::map_type::const_iterator>;

// The cursors of the four pairings: bundle and group, two bundles, two groups, bundle and slice.
using cc_sb_pg = ph_cc_diag_iterator<int, ray_citer, point_citer>;
using cc_sb_sb = ph_cc_diag_iterator<int, ray_citer, ray_citer>;
using cc_pg_pg = ph_cc_diag_iterator<int, point_citer, point_citer>;
using cc_sb_ps = ph_cc_diag_iterator<int, ray_citer, slice_citer>;

// Places the cursor on the first common index of two ordered maps (const or not, as the
// cursor's iterators need).
template <typename K, typename It1, typename It2, typename M1, typename M2>
void init_maps(ph_cc_diag_iterator<K, It1, It2>& it, M1& a, M2& b) {
  it.place(It1(a.begin()), It2(b.begin()), It1(a.end()), It2(b.end()));
}

inline void init(cc_sb_pg& it, const ph_sbuendel& sb, const ph_pgruppe& pg) {
  init_maps(it, sb.rays, pg.points);
}
inline void init(cc_sb_sb& it, const ph_sbuendel& a, const ph_sbuendel& b) {
  init_maps(it, a.rays, b.rays);
}
inline void init(cc_pg_pg& it, const ph_pgruppe& a, const ph_pgruppe& b) {
  init_maps(it, a.points, b.points);
}
inline void init(cc_sb_ps& it, const ph_sbuendel& sb, const pslice& s) {
  init_maps(it, sb.rays, s.points);
}

}  // namespace ph

#endif
