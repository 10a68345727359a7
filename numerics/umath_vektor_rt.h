// umath::vektor_rt: a vector of run-time size (the one umath type that allocates), as the XML
// library's run-time arrays hold them. Its equality treats an empty vector as equal to nothing
// but another empty one and refuses to compare non-empty vectors of different sizes.
#ifndef MRV_NUMERICS_UMATH_VEKTOR_RT_H
#define MRV_NUMERICS_UMATH_VEKTOR_RT_H

#include <initializer_list>
#include <vector>

#include "numerics/umath.h"

namespace umath {

template <typename T, typename Tag = vtype_general_tag>
class vektor_rt {
 public:
  using value_type = T;

  vektor_rt() = default;
  explicit vektor_rt(int n) : e_(n > 0 ? n : 0) {}
  vektor_rt(std::initializer_list<T> values) : e_(values) {}

  int size() const { return static_cast<int>(e_.size()); }
  T& operator[](int i) { return e_[i]; }
  const T& operator[](int i) const { return e_[i]; }
  T* data() { return e_.data(); }
  const T* data() const { return e_.data(); }

 private:
  std::vector<T> e_;
};

// 1. Both empty: equal. 2. One empty: unequal when the other holds a non-zero (NaN included).
// 3. Sizes differ (an empty against an all-zero one included): incompatible
//    "vektor_rt_check_size". 4. Element by element, exact (NaN never equal).
template <typename T, typename Tag>
bool operator==(const vektor_rt<T, Tag>& a, const vektor_rt<T, Tag>& b) {
  const int m = a.size(), n = b.size();
  if (m == 0 && n == 0) return true;
  if (m == 0 || n == 0) {
    const vektor_rt<T, Tag>& other = m == 0 ? b : a;
    for (int i = 0; i < other.size(); ++i)
      if (!(other[i] == T(0))) return false;
  }
  if (m != n) throw incompatible("vektor_rt_check_size");
  for (int i = 0; i < m; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

}  // namespace umath

#endif
