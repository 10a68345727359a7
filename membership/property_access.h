// Values of a frame reached by their property instead of their position: field<prop::host>(f)
// is the value of `host` in a frame over a list that holds it once. And the text of a fixed
// field of the shared tables.
#ifndef MRV_MEMBERSHIP_PROPERTY_ACCESS_H
#define MRV_MEMBERSHIP_PROPERTY_ACCESS_H

#include <cstring>
#include <string>

#include "protocol/type_list.h"

namespace qbn {

template <typename P, typename L>
struct index_of;
template <typename P, typename T>
struct index_of<P, tpexp::list<P, T>> {
  static constexpr int value = 0;
};
template <typename P, typename H, typename T>
struct index_of<P, tpexp::list<H, T>> {
  static constexpr int value = 1 + index_of<P, T>::value;
};

template <typename P, typename Frame>
auto& field(Frame& f) {
  return f.template at<index_of<P, typename Frame::props>::value>();
}

// The text of a zero-terminated field of n bytes (all n when it holds no zero).
inline std::string text_of(const char* field, std::size_t n) {
  return {field, ::strnlen(field, n)};
}

}  // namespace qbn

#endif
