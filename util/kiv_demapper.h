// kiv::demapper: an iterator over a std::map that yields the mapped values. It compares, steps
// and dereferences like the map iterator it wraps, which key() and base() still reach.
#ifndef MRV_UTIL_KIV_DEMAPPER_H
#define MRV_UTIL_KIV_DEMAPPER_H

#include <iterator>

namespace kiv {

template <typename MapIt>
class demapper {
 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using difference_type = std::ptrdiff_t;
  using reference = decltype((std::declval<MapIt>()->second));
  using value_type = std::remove_cvref_t<reference>;
  using pointer = std::remove_reference_t<reference>*;

  demapper() = default;
  explicit demapper(MapIt it) : it_(it) {}

  reference operator*() const { return it_->second; }
  pointer operator->() const { return &it_->second; }
  demapper& operator++() {
    ++it_;
    return *this;
  }
  demapper operator++(int) { return demapper(it_++); }
  demapper& operator--() {
    --it_;
    return *this;
  }
  demapper operator--(int) { return demapper(it_--); }
  bool operator==(const demapper& o) const { return it_ == o.it_; }

  const auto& key() const { return it_->first; }
  MapIt base() const { return it_; }

 private:
  MapIt it_{};
};

template <typename MapIt>
demapper<MapIt> make_demapper(MapIt it) {
  return demapper<MapIt>(it);
}

}  // namespace kiv

#endif
