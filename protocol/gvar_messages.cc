/*
 * Parses a value query's ids and writes the answered values, replaying the recorded order against
 * the per-type vectors.
 */
#include "protocol/gvar_messages.h"

#include <stdexcept>
#include <utility>

#include "util/kiv_report.h"

namespace qbn {

gvar_read_status read_gvar_request(wire_in& in, gvar_request& r, int max_ids) {
  r.ids.clear();
  // The length of the ids is unknown until the count is in.
  in.expect(8);
  if (!read_obj(in, r.query)) return gvar_read_status::no_query;
  std::int32_t n;
  if (!read_obj(in, n)) return gvar_read_status::no_count;
  // Must precede the cast below, which would turn -1 into a huge size.
  if (n < 0 || n > max_ids) return gvar_read_status::bad_count;
  r.ids.assign(static_cast<std::size_t>(n), 0);
  if (n == 0) return gvar_read_status::ok;
  in.expect(4 * static_cast<std::size_t>(n));
  return in.get(r.ids.data(), 4 * static_cast<std::size_t>(n)) ? gvar_read_status::ok
                                                                 : gvar_read_status::short_ids;
}

s2c_s_gvar::s2c_s_gvar() = default;
s2c_s_gvar::~s2c_s_gvar() = default;

namespace {

// Lets a run-time type id pick a tuple element through its base pointer.
template <typename Tuple, std::size_t... I>
void vector_table(const Tuple& t, const vector_base** table, std::index_sequence<I...>) {
  ((table[I] = &std::get<I>(t)), ...);
}

}  // namespace

bool s2c_s_gvar::write(int fd) const {
  try {
    const vector_base* table[num_vectors];
    vector_table(vectors.values(), table, std::make_index_sequence<num_vectors>());
    // Next element per type: an order of int, string, int takes int 0, string 0, int 1.
    int cursor[32] = {};
    wire_out out(fd);
    for (type_id_enum p : order) {
      if (p < 0 || p >= num_vectors) throw std::out_of_range("s2c_s_gvar: position");
      if (!table[p]->write_element(out, cursor[p]++)) return false;
    }
    return out.flush();
  } catch (const std::exception&) {
    // Also reached when order asks for more elements than a vector holds.
    kiv::report_line(LOG_ERR) << "s2c_s_gvar: couldn't write element.";
    return false;
  }
}

}  // namespace qbn
