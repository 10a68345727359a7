// ph::sb_ref_map<T>: one record per frame reference (camera sequence, point group, frame) in
// three indexed levels: by the camera sequence's running id, by point-group index, by frame.
// Each level keeps an ordered map that owns its entries and an index vector into it, so a
// lookup is three vector accesses and never a tree search. Lookups never create entries; only
// insert does, growing a short index vector to the key plus 16 slots.
#ifndef MRV_CORE_PGINFO_PH_SB_REF_MAP_H
#define MRV_CORE_PGINFO_PH_SB_REF_MAP_H

#include <exception>
#include <stdexcept>
#include <vector>

#include "core/objects/ph_kgsequenz.h"
#include "util/kiv_map_vector.h"

namespace ph {

// A frame reference that names no record.
class sbrm_not_found : public std::exception {};

template <typename T>
struct sbrm_sbs_entry {
  kiv::map_vector<int, T> frames;
};

template <typename T>
struct sbrm_kgs_entry {
  kiv::map_vector<int, sbrm_sbs_entry<T>> sbs;
  const ph_kgsequenz* kgs = nullptr;  // not owned
};

template <typename T>
class sb_ref_map : public kiv::map_vector<int, sbrm_kgs_entry<T>> {
 public:
  using base = kiv::map_vector<int, sbrm_kgs_entry<T>>;

  // The record of ref, or null. Negative keys are misses, never indices.
  const T* find_ref(const sb_ref& ref) const {
    const sbrm_kgs_entry<T>* k = base::find(ref.kgs->id);
    if (k == nullptr) return nullptr;
    const sbrm_sbs_entry<T>* s = k->sbs.find(ref.i_pg);
    if (s == nullptr) return nullptr;
    return s->frames.find(ref.i_frame);
  }
  T* find_ref(const sb_ref& ref) {
    return const_cast<T*>(static_cast<const sb_ref_map&>(*this).find_ref(ref));
  }

  // ph::sbrm_not_found for a missing record.
  const T& operator[](const sb_ref& ref) const {
    const T* t = find_ref(ref);
    if (t == nullptr) throw sbrm_not_found();
    return *t;
  }
  T& operator[](const sb_ref& ref) {
    T* t = find_ref(ref);
    if (t == nullptr) throw sbrm_not_found();
    return *t;
  }

  // Creates what is missing and stores x, overwriting a record that is there.
  void insert(const sb_ref& ref, const T& x) {
    if (ref.kgs->id < 0 || ref.i_pg < 0 || ref.i_frame < 0)
      throw std::out_of_range("sb_ref_map::insert: negative key");
    sbrm_kgs_entry<T>& k = base::operator[](ref.kgs->id);
    if (k.kgs == nullptr) k.kgs = ref.kgs;
    k.sbs[ref.i_pg].frames[ref.i_frame] = x;
  }

  // Every stored reference, by camera id, point group and frame, ascending.
  void get_indices(std::vector<sb_ref>& out) const {
    out.clear();
    for (const auto& [id, k] : *this)
      for (const auto& [i_pg, s] : k.sbs)
        for (const auto& [f, x] : s.frames) out.push_back(sb_ref{k.kgs, i_pg, f});
  }
};

}  // namespace ph

#endif
