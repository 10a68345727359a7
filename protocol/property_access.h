// Values of a frame reached by their property instead of their position: field<prop::host>(f)
// is the value of `host` in a frame over a list that holds it once (a list that holds it twice,
// or not at all, does not compile). And the text of a fixed field of the shared tables.
#ifndef MRV_PROTOCOL_PROPERTY_ACCESS_H
#define MRV_PROTOCOL_PROPERTY_ACCESS_H

#include <cstring>
#include <string>
#include <type_traits>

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

template <typename P, typename L>
struct count_of {
  static constexpr int value = 0;
};
template <typename P, typename H, typename T>
struct count_of<P, tpexp::list<H, T>> {
  static constexpr int value = (std::is_same_v<P, H> ? 1 : 0) + count_of<P, T>::value;
};

template <typename P, typename Frame>
auto& field(Frame& f) {
  static_assert(count_of<P, typename Frame::props>::value == 1,
                "the frame's list must hold the property exactly once");
  return f.template at<index_of<P, typename Frame::props>::value>();
}

// The text of a zero-terminated field of n bytes (all n when it holds no zero).
inline std::string text_of(const char* field, std::size_t n) {
  return {field, ::strnlen(field, n)};
}

}  // namespace qbn

#endif
