// The value queries as the node receives and answers them. A request, after its magic, is a
// query word, a count and that many property ids ("GVAR"), or a query, a user id and a whole
// GVAR request ("QVAR"). The reply qbn::s2c_s_gvar holds one value vector per value type and
// the order in which values were answered; on the wire it is only the values, in that order,
// each in its own encoding, without ids, types or a count.
#ifndef MRV_PROTOCOL_GVAR_MESSAGES_H
#define MRV_PROTOCOL_GVAR_MESSAGES_H

#include <cstdint>
#include <vector>

#include "protocol/info_lists.h"
#include "protocol/job_lists.h"

namespace qbn {

// The number of properties the node knows; no request needs more ids than this.
#define QBN_X(id, name, type) +1
inline constexpr int known_property_count =
    0 QBN_NAMED_PROPERTIES(QBN_X) QBN_UNNAMED_PROPERTIES(QBN_X);
#undef QBN_X

// A received GVAR request (or the GVAR part of a QVAR request).
struct gvar_request {
  unsigned int query = 0;  // bit 0: answer the chief values first
  std::vector<int> ids;
};

enum class gvar_read_status { ok, no_query, no_count, bad_count, short_ids };

// Reads query word, count and ids after the magic. A count outside 0 to max_ids leaves the id
// list empty (bad_count) before anything is sized; ids that do not arrive stay 0 (short_ids).
gvar_read_status read_gvar_request(wire_in& in, gvar_request& r,
                                   int max_ids = known_property_count);

// A QVAR request: query (only 1 is served) and the asking user; the ids are in a gvar_request.
struct qvar_request {
  int query = 0;
  std::uint32_t id_user = 0;
};

// One value vector of the reply, written element by element with its type's writer.
class vector_base {
 public:
  virtual ~vector_base() = default;
  // Writes element `index`; std::out_of_range for an index outside the vector.
  virtual bool write_element(int fd, int index) const = 0;
  virtual bool write_element(wire_out& out, int index) const = 0;
};

template <typename T>
class vector_type : public vector_base, public std::vector<T> {
 public:
  bool write_element(int fd, int index) const override {
    wire_out out(fd);
    return write_element(out, index) && out.flush();
  }
  bool write_element(wire_out& out, int index) const override {
    return write_obj(out, this->at(static_cast<std::size_t>(index)));
  }
};

template <typename T>
struct vector_of_type {
  using res = vector_type<T>;
};

// The value types in the order of their ids (27 is followed by 29; 28 is not assigned).
using gvar_value_types =
    tpexp::make_list<char, unsigned char, short, unsigned short, int, unsigned int, long,
                     unsigned long, float, double, void*, std::string, subnet_type,
                     hdb_host_info_list, process_info_list, process_list, ld_model_info_list,
                     host_database, user_database, user_host_list, m4x_job, m4x_job_list,
                     resources, m4x_result, m4x_result_list, hdb_performance_report,
                     plain_host_list, skill_info_list, skill_job_list>;

class s2c_s_gvar {
 public:
  static constexpr int num_vectors = tpexp::length<gvar_value_types>::value;
  using vectors_type =
      tpexp::list_object<typename tpexp::list_apply<gvar_value_types, vector_of_type>::res>;

  s2c_s_gvar();
  ~s2c_s_gvar();
  s2c_s_gvar(const s2c_s_gvar&) = delete;
  s2c_s_gvar& operator=(const s2c_s_gvar&) = delete;

  // Appends one answered value of a type with an id.
  template <typename T>
  void answer(const T& value) {
    constexpr int id = type_id_of<T>::value;
    constexpr int position = id <= tid_skill_info_list ? id : num_vectors - 1;
    vectors.at<position>().push_back(value);
    order.push_back(static_cast<type_id_enum>(id));
  }

  // The values in answer order; false when a write failed. An order entry or element outside
  // the vectors is reported on the error stream and gives false.
  bool write(int fd) const;

  vectors_type vectors;
  std::vector<type_id_enum> order;
};

}  // namespace qbn

#endif
