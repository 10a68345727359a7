// Compile-time lists: tpexp::list<Head, Tail> ending in tpexp::empty_list, the member at a
// position, the list with a metafunction applied to every member, and tpexp::list_object, which
// holds one value per member of a list of value types, reached by position with at<N>().
#ifndef MRV_PROTOCOL_TYPE_LIST_H
#define MRV_PROTOCOL_TYPE_LIST_H

#include <tuple>
#include <utility>

namespace tpexp {

struct empty_list {};

template <typename H, typename T>
struct list;

namespace detail {
template <typename L, int N>
struct at_impl;
template <typename H, typename T>
struct at_impl<list<H, T>, 0> {
  using res = H;
};
template <typename H, typename T, int N>
struct at_impl<list<H, T>, N> {
  static_assert(N > 0, "position outside the list");
  using res = typename at_impl<T, N - 1>::res;
};
}  // namespace detail

template <typename H, typename T>
struct list {
  using head = H;
  using tail = T;
  template <int N>
  struct at {
    using res = typename detail::at_impl<list, N>::res;
  };
};

// make_list<A, B, C> is list<A, list<B, list<C, empty_list>>>.
template <typename... Ts>
struct make_list_impl {
  using res = empty_list;
};
template <typename H, typename... Ts>
struct make_list_impl<H, Ts...> {
  using res = list<H, typename make_list_impl<Ts...>::res>;
};
template <typename... Ts>
using make_list = typename make_list_impl<Ts...>::res;

template <typename L>
struct length {
  static constexpr int value = 0;
};
template <typename H, typename T>
struct length<list<H, T>> {
  static constexpr int value = 1 + length<T>::value;
};

// The list of F<M>::res for every member M, in order.
template <typename L, template <typename> class F, bool B = false>
struct list_apply {
  using res = empty_list;
};
template <typename H, typename T, template <typename> class F, bool B>
struct list_apply<list<H, T>, F, B> {
  using res = list<typename F<H>::res, typename list_apply<T, F, B>::res>;
};

template <typename L>
struct to_tuple {
  using res = std::tuple<>;
};
template <typename H, typename T>
struct to_tuple<list<H, T>> {
  using res = decltype(std::tuple_cat(std::declval<std::tuple<H>>(),
                                      std::declval<typename to_tuple<T>::res>()));
};

// One value per member of the value-type list VL; new values are zero or empty.
template <typename VL, bool B = false>
class list_object {
 public:
  using types = VL;
  using tuple_type = typename to_tuple<VL>::res;
  static constexpr int size = length<VL>::value;

  template <int N>
  auto& at() {
    return std::get<N>(values_);
  }
  template <int N>
  const auto& at() const {
    return std::get<N>(values_);
  }
  tuple_type& values() { return values_; }
  const tuple_type& values() const { return values_; }

  friend bool operator==(const list_object&, const list_object&) = default;

 private:
  tuple_type values_{};
};

}  // namespace tpexp

#endif
