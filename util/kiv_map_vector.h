// kiv::map_vector: a map from small non-negative int keys to values, with an index vector whose
// slot k points at the value of key k (null where no key), so that lookups by key are direct.
// Map nodes never move, so the index stays valid as entries are added.
#ifndef MRV_UTIL_KIV_MAP_VECTOR_H
#define MRV_UTIL_KIV_MAP_VECTOR_H

#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace kiv {

template <typename K, typename V>
class map_vector {
 public:
  using map_type = std::map<K, V>;

  map_vector() = default;
  map_vector(const map_vector& o) { copy(o); }
  map_vector& operator=(const map_vector& o) {
    if (this != &o) copy(o);
    return *this;
  }
  map_vector(map_vector&&) noexcept = default;
  map_vector& operator=(map_vector&&) noexcept = default;

  // Finds or creates the entry of key. REQUIRES: key >= 0. A key past the last one is
  // entered at the end of the map without a search from the root, so that entering keys in
  // ascending order costs no comparisons.
  V& operator[](K key) {
    const auto k = static_cast<std::size_t>(key);
    if (k >= index_.size()) index_.resize(k + 16, nullptr);
    if (index_[k] == nullptr) {
      if (map_.empty() || map_.rbegin()->first < key)
        index_[k] = &map_.emplace_hint(map_.end(), std::piecewise_construct,
                                       std::forward_as_tuple(key), std::forward_as_tuple())
                         ->second;
      else
        index_[k] = &map_[key];
    }
    return *index_[k];
  }

  // The value of key, or null when there is none.
  V* find(K key) {
    const auto k = static_cast<std::size_t>(key);
    return key >= 0 && k < index_.size() ? index_[k] : nullptr;
  }
  const V* find(K key) const {
    const auto k = static_cast<std::size_t>(key);
    return key >= 0 && k < index_.size() ? index_[k] : nullptr;
  }

  // Removes key's entry, if any; its index slot becomes null.
  void erase(K key) {
    const auto k = static_cast<std::size_t>(key);
    if (key >= 0 && k < index_.size()) index_[k] = nullptr;
    map_.erase(key);
  }
  // No entries and an empty index.
  void clear() {
    index_.clear();
    map_.clear();
  }

  // Copies the other's map and rebuilds the index over this map's own values.
  void copy(const map_vector& o) {
    index_.clear();
    index_.resize(o.index_.size(), nullptr);
    map_ = o.map_;
    for (auto& [k, v] : map_) index_[static_cast<std::size_t>(k)] = &v;
  }

  const map_type& map() const { return map_; }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  typename map_type::iterator begin() { return map_.begin(); }
  typename map_type::iterator end() { return map_.end(); }
  typename map_type::const_iterator begin() const { return map_.begin(); }
  typename map_type::const_iterator end() const { return map_.end(); }
  std::size_t index_size() const { return index_.size(); }

 private:
  map_type map_;
  std::vector<V*> index_;
};

}  // namespace kiv

#endif
