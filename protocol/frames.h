// Property lists and message frames. A property list is a tpexp::list of qbn::property types in
// wire order; a frame is the plain run of its values, nothing before, between or after them:
//   c2s_svar<L>    command request: magic, submagic, then the values of L
//   s2c_c_gvar<L>  reply, and the codec of one record of an information list: the values of L
//   c2s_c_gvar<L>  value query: "GVAR", query word, member count, the member ids; no values
// Readers of c2s_svar read the values only: the receiver has taken magic and submagic off the
// connection itself to choose L. A frame read from a descriptor reads ahead only within itself.
#ifndef MRV_PROTOCOL_FRAMES_H
#define MRV_PROTOCOL_FRAMES_H

#include "protocol/properties.h"
#include "protocol/type_list.h"
#include "protocol/wire.h"

namespace qbn {

template <typename P>
struct type_of_property {
  using res = typename P::value_type;
};

// The list object of a property list: one value per property.
template <typename L>
using values_of = tpexp::list_object<typename tpexp::list_apply<L, type_of_property>::res>;

namespace detail {
template <typename Tuple, std::size_t... I>
constexpr std::size_t tuple_min_size(std::index_sequence<I...>) {
  return (std::size_t(0) + ... + wire_min_size<std::tuple_element_t<I, Tuple>>::value);
}
template <typename S, typename Tuple, std::size_t... I>
bool write_tuple(S& out, const Tuple& t, std::index_sequence<I...>) {
  return (write_obj(out, std::get<I>(t)) && ...);
}
template <typename S, typename Tuple, std::size_t... I>
bool read_tuple(S& in, Tuple& t, std::index_sequence<I...>) {
  return (read_obj(in, std::get<I>(t)) && ...);
}
}  // namespace detail

// The sum of the members' lower size bounds.
template <typename VL, bool B>
constexpr std::size_t list_min_size(const tpexp::list_object<VL, B>*) {
  using tuple = typename tpexp::list_object<VL, B>::tuple_type;
  return detail::tuple_min_size<tuple>(std::make_index_sequence<std::tuple_size_v<tuple>>());
}

// Every value of a list object in list order; the first failure stops.
template <wire_sink S, typename VL, bool B>
bool write_obj(S& out, const tpexp::list_object<VL, B>& o) {
  using tuple = typename tpexp::list_object<VL, B>::tuple_type;
  return detail::write_tuple(out, o.values(), std::make_index_sequence<std::tuple_size_v<tuple>>());
}
template <wire_source S, typename VL, bool B>
bool read_obj(S& in, tpexp::list_object<VL, B>& o) {
  using tuple = typename tpexp::list_object<VL, B>::tuple_type;
  return detail::read_tuple(in, o.values(), std::make_index_sequence<std::tuple_size_v<tuple>>());
}

template <typename VL, bool B>
struct wire_min_size<tpexp::list_object<VL, B>>
    : std::integral_constant<std::size_t,
                             list_min_size(static_cast<tpexp::list_object<VL, B>*>(nullptr))> {};

// Reads or writes every value of a list object on a descriptor; used for the long lists, whose
// code is split into such pieces.
template <typename O, bool B = false>
struct gvar_svar_read_write {
  static bool read(int fd, O& o) {
    wire_in in(fd, wire_min_size<O>::value);
    return read_obj(in, o);
  }
  static bool write(int fd, const O& o) {
    wire_out out(fd);
    return write_obj(out, o) && out.flush();
  }
};

// Reply frame and record codec over the property list L.
template <typename L>
struct s2c_c_gvar : values_of<L> {
  using props = L;
  using object_type = values_of<L>;

  bool write(int fd) const { return gvar_svar_read_write<object_type>::write(fd, *this); }
  bool read(int fd) { return gvar_svar_read_write<object_type>::read(fd, *this); }
  friend bool operator==(const s2c_c_gvar&, const s2c_c_gvar&) = default;
};
template <typename L>
struct wire_min_size<s2c_c_gvar<L>> : wire_min_size<values_of<L>> {};

// Command request over the property list L, magic "SVAR" unless set otherwise.
template <typename L>
struct c2s_svar : values_of<L> {
  using props = L;
  using object_type = values_of<L>;

  unsigned int magic = tag("SVAR");
  unsigned int submagic = 0;

  c2s_svar() = default;
  explicit c2s_svar(unsigned int command) : submagic(command) {}

  template <wire_sink S>
  bool write_to(S& out) const {
    return write_obj(out, magic) && write_obj(out, submagic) &&
           write_obj(out, static_cast<const object_type&>(*this));
  }
  bool write(int fd) const {
    wire_out out(fd);
    return write_to(out) && out.flush();
  }
  // The values only; magic and submagic were taken by the receiver.
  bool read(int fd) { return gvar_svar_read_write<object_type>::read(fd, *this); }
  bool write(udp_buffer<256>& b) const { return write_to(b); }
  bool read(udp_buffer<256>& b) { return read_obj(b, static_cast<object_type&>(*this)); }
};

namespace detail {
template <typename L>
struct ids_of;
template <>
struct ids_of<tpexp::empty_list> {
  static constexpr int count = 0;
  static void fill(int*) {}
};
template <typename H, typename T>
struct ids_of<tpexp::list<H, T>> {
  static constexpr int count = 1 + ids_of<T>::count;
  static void fill(int* p) {
    *p = H::id;
    ids_of<T>::fill(p + 1);
  }
};
}  // namespace detail

// Value-query request for the properties of L. The node's own senders ask with query 1; bit 0
// asks for the chief values.
template <typename L>
struct c2s_c_gvar {
  using props = L;
  unsigned int magic = tag("GVAR");
  unsigned int query = 1;

  template <wire_sink S>
  bool write_to(S& out) const {
    constexpr int n = detail::ids_of<L>::count;
    int ids[n > 0 ? n : 1];
    detail::ids_of<L>::fill(ids);
    return write_obj(out, magic) && write_obj(out, query) && write_obj(out, n) &&
           write_obj(out, static_cast<const int*>(ids), n);
  }
  bool write(int fd) const {
    wire_out out(fd);
    return write_to(out) && out.flush();
  }
};

}  // namespace qbn

#endif
