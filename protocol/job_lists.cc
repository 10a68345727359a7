#include "protocol/job_lists.h"

#include <ostream>

#include "util/tab_table.h"

namespace qbn {

namespace {

// Count, then the elements. Reading sizes the list to the count before reading into place;
// elements read before a failure keep their contents and the list keeps count elements.
template <typename List>
bool write_list(wire_out& out, const List& l) {
  if (!write_obj(out, static_cast<std::int32_t>(l.size()))) return false;
  for (const auto& e : l)
    if (!write_obj(out, e)) return false;
  return true;
}

template <typename List>
bool read_list(wire_in& in, List& l) {
  using elem = typename List::value_type;
  std::int32_t c;
  if (!read_obj(in, c) || !wire_count_ok(c, sizeof(elem))) return false;
  l.resize(static_cast<std::size_t>(c));
  in.expect(wire_min_size<elem>::value * static_cast<std::size_t>(c));
  for (auto& e : l)
    if (!read_obj(in, e)) return false;
  return true;
}

// Caption, separator, header row, separator, one row per element, then one line end.
template <typename List, typename Row>
std::ostream& list_table(const List& l, const char* caption,
                         std::initializer_list<const char*> cols, std::ostream& os, Row row) {
  tab_table t('+');
  t << tab_new_caption << caption << tab_new_separator << tab_new_row;
  for (const char* c : cols) t << c;
  t << tab_new_separator;
  for (const auto& e : l) {
    t << tab_new_row;
    row(t, e);
  }
  return os << t << '\n';
}

}  // namespace

bool write_obj(wire_out& out, const m4x_job& j) {
  return write_obj(out, j.id_job) && write_obj(out, j.modifier);
}
bool read_obj(wire_in& in, m4x_job& j) {
  return read_obj(in, j.id_job) && read_obj(in, j.modifier);
}

bool write_obj(wire_out& out, const m4x_result& r) {
  if (!write_obj(out, r.id_job) || !write_obj(out, r.dev) || !write_obj(out, r.n_contrib) ||
      !write_obj(out, r.seconds) ||
      !write_obj(out, static_cast<std::int32_t>(r.dev_per_frame.size())))
    return false;
  for (const auto& [object, values] : r.dev_per_frame) {
    if (!write_obj(out, object) || !write_obj(out, static_cast<std::int32_t>(values.size())) ||
        !write_obj(out, values.data(), static_cast<int>(values.size())))
      return false;
  }
  return true;
}

bool read_obj(wire_in& in, m4x_result& r) {
  std::int32_t e;
  if (!read_obj(in, r.id_job) || !read_obj(in, r.dev) || !read_obj(in, r.n_contrib) ||
      !read_obj(in, r.seconds) || !read_obj(in, e) || !wire_count_ok(e, 64))
    return false;
  in.expect(12 * static_cast<std::size_t>(e));
  for (std::int32_t i = 0; i < e; ++i) {
    void* object;
    std::int32_t k;
    if (!read_obj(in, object) || !read_obj(in, k) || !wire_count_ok(k, sizeof(double)))
      return false;
    in.expect(sizeof(double) * static_cast<std::size_t>(k));
    std::vector<double>& values = r.dev_per_frame[object];
    values.resize(static_cast<std::size_t>(k));
    if (!read_obj(in, values.data(), k)) return false;
  }
  return true;
}

bool write_obj(wire_out& out, const skill_job& j) {
  return write_obj(out, j.id_job) && write_obj(out, j.input);
}
bool read_obj(wire_in& in, skill_job& j) { return read_obj(in, j.id_job) && read_obj(in, j.input); }
bool write_obj(wire_out& out, const skill_result& r) {
  return write_obj(out, r.id_job) && write_obj(out, r.output) && write_obj(out, r.value);
}
bool read_obj(wire_in& in, skill_result& r) {
  return read_obj(in, r.id_job) && read_obj(in, r.output) && read_obj(in, r.value);
}

bool write_obj(wire_out& out, const m4x_job_list& l) { return write_list(out, l); }
bool read_obj(wire_in& in, m4x_job_list& l) { return read_list(in, l); }
bool write_obj(wire_out& out, const m4x_result_list& l) { return write_list(out, l); }
bool read_obj(wire_in& in, m4x_result_list& l) { return read_list(in, l); }
bool write_obj(wire_out& out, const skill_job_list& l) { return write_list(out, l); }
bool read_obj(wire_in& in, skill_job_list& l) { return read_list(in, l); }
bool write_obj(wire_out& out, const skill_result_list& l) { return write_list(out, l); }
bool read_obj(wire_in& in, skill_result_list& l) { return read_list(in, l); }

std::ostream& out_table(const m4x_job_list& l, std::ostream& os) {
  return list_table(l, "qbn::m4x_job_list", {"id_job", "length"}, os,
                    [](tab_table& t, const m4x_job& j) { t << j.id_job << j.modifier.size(); });
}
std::ostream& out_table(const m4x_result_list& l, std::ostream& os) {
  return list_table(
      l, "qbn::m4x_result_list", {"id_job", "dev", "n_contrib"}, os,
      [](tab_table& t, const m4x_result& r) { t << r.id_job << r.dev << r.n_contrib; });
}
std::ostream& out_table(const skill_job_list& l, std::ostream& os) {
  return list_table(l, "qbn::skill_job_list", {"id_job", "length"}, os,
                    [](tab_table& t, const skill_job& j) { t << j.id_job << j.input.size(); });
}
std::ostream& out_table(const skill_result_list& l, std::ostream& os) {
  return list_table(l, "qbn::skill_result_list", {"id_job", "length"}, os,
                    [](tab_table& t, const skill_result& r) { t << r.id_job << r.output.size(); });
}

}  // namespace qbn
