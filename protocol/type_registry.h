// The registry of value types: one type-erased codec per value-type id, applying the same rules
// as qbn::write_obj and qbn::read_obj on a descriptor. Filled by qbn::init_properties.
#ifndef MRV_PROTOCOL_TYPE_REGISTRY_H
#define MRV_PROTOCOL_TYPE_REGISTRY_H

#include <map>
#include <memory>

#include "protocol/info_lists.h"
#include "protocol/job_lists.h"
#include "protocol/properties.h"
#include "protocol/type_list.h"

namespace qbn {

// The codec of one value type on a descriptor and an untyped pointer to a value of it.
class basic_io_base {
 public:
  virtual ~basic_io_base() = default;
  virtual bool read_bound(int fd, void* value) const = 0;
  virtual bool write_bound(int fd, const void* value) const = 0;
};

// The codec of T. Image: T travels as its byte image; own: T has a codec of its own; neither:
// std::string. All three forms are the ones of qbn::write_obj and qbn::read_obj.
template <typename T, bool Image, bool Own>
class basic_io : public basic_io_base {
 public:
  bool read_bound(int fd, void* value) const override {
    return read_obj(fd, *static_cast<T*>(value));
  }
  bool write_bound(int fd, const void* value) const override {
    return write_obj(fd, *static_cast<const T*>(value));
  }
};

using type_registry_map = std::map<int, std::unique_ptr<basic_io_base>>;
// The process-wide registry, by value-type id; it owns its codecs.
type_registry_map& type_registry();

template <typename T>
using basic_io_of =
    basic_io<T,
             is_wire_image<T> || std::is_same_v<T, process_list> ||
                 std::is_same_v<T, host_database> || std::is_same_v<T, user_database>,
             !is_wire_image<T> && !std::is_same_v<T, std::string>>;

// Enters a codec for every type of the list L under its type id, replacing any codec there.
template <typename L, bool B = false>
struct basic_io_map_builder {
  static void init(type_registry_map&) {}
};
template <typename H, typename T, bool B>
struct basic_io_map_builder<tpexp::list<H, T>, B> {
  static void init(type_registry_map& m) {
    m[type_id_of<H>::value] = std::make_unique<basic_io_of<H>>();
    basic_io_map_builder<T, B>::init(m);
  }
};

}  // namespace qbn

#endif
