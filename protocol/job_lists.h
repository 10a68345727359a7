// The jobs and results of the two job exchanges: a project exchange (SPRJ: each job a modifier
// of the project, each result the deviation reached with it) and a skill exchange (SKPR: each
// job an input text, each result an output text and a number). Lists travel as an int32 count
// and the records; a reader reads into the records the list holds, appends the others as their
// bytes arrive, and leaves the list exactly count long (after a failure: the records read).
// A result sends seconds before its per-frame map, although seconds is its last field.
#ifndef MRV_PROTOCOL_JOB_LISTS_H
#define MRV_PROTOCOL_JOB_LISTS_H

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "protocol/wire.h"

namespace qbn {

struct m4x_job {
  std::int32_t id_job = 0;
  std::string modifier;  // a modifier document in binary node form
  friend bool operator==(const m4x_job&, const m4x_job&) = default;
};

struct m4x_result {
  std::int32_t id_job = 0;
  double dev = 0;  // mean deviation in pixels; +inf when nothing contributed or it failed
  std::int32_t n_contrib = 0;
  // Per camera (an opaque object handle, ordered as unsigned 64-bit) the deviation per frame.
  std::map<void*, std::vector<double>> dev_per_frame;
  double seconds = 0;
  friend bool operator==(const m4x_result&, const m4x_result&) = default;
};

// The record of one job of a project service, from its arrival to its delivery. The figures
// stand at "not run" (dev and dev2 +inf, n 1, no values, seconds 0) until a worker stores the
// job's result; a failed run leaves dev +inf and n 0.
struct job {
  std::int32_t id_job = 0;
  std::string modifier;
  double dev = std::numeric_limits<double>::infinity();
  std::int32_t n = 1;
  double dev2 = std::numeric_limits<double>::infinity();
  std::map<void*, std::vector<double>> values;  // per camera, the deviation per frame
  double seconds = 0;
};

// dev2 of a job's result from its per-frame deviations: dev, or with `reduce_dev_peaks`
// 0.25 dev + 0.75 p, where p is the largest of the 16 largest finite deviations below their
// mean plus ten deviations (sums always over 16). values stays as it is; nothing throws.
void set_dev2(job& r, bool reduce_dev_peaks);

struct skill_job {
  std::int32_t id_job = 0;
  std::string input;
  friend bool operator==(const skill_job&, const skill_job&) = default;
};

struct skill_result {
  std::int32_t id_job = 0;
  std::string output;
  double value = 0;
  friend bool operator==(const skill_result&, const skill_result&) = default;
};

struct m4x_job_list : std::vector<m4x_job> {};
struct m4x_result_list : std::vector<m4x_result> {};
struct skill_job_list : std::vector<skill_job> {};
struct skill_result_list : std::vector<skill_result> {};

template <>
struct wire_min_size<m4x_job> : std::integral_constant<std::size_t, 8> {};
template <>
struct wire_min_size<m4x_result> : std::integral_constant<std::size_t, 28> {};
template <>
struct wire_min_size<skill_job> : std::integral_constant<std::size_t, 8> {};
template <>
struct wire_min_size<skill_result> : std::integral_constant<std::size_t, 16> {};
template <>
struct wire_min_size<m4x_job_list> : std::integral_constant<std::size_t, 4> {};
template <>
struct wire_min_size<m4x_result_list> : std::integral_constant<std::size_t, 4> {};
template <>
struct wire_min_size<skill_job_list> : std::integral_constant<std::size_t, 4> {};
template <>
struct wire_min_size<skill_result_list> : std::integral_constant<std::size_t, 4> {};

bool write_obj(wire_out& out, const m4x_job& j);
bool read_obj(wire_in& in, m4x_job& j);
bool write_obj(wire_out& out, const m4x_result& r);
bool read_obj(wire_in& in, m4x_result& r);
bool write_obj(wire_out& out, const skill_job& j);
bool read_obj(wire_in& in, skill_job& j);
bool write_obj(wire_out& out, const skill_result& r);
bool read_obj(wire_in& in, skill_result& r);

bool write_obj(wire_out& out, const m4x_job_list& l);
bool read_obj(wire_in& in, m4x_job_list& l);
bool write_obj(wire_out& out, const m4x_result_list& l);
bool read_obj(wire_in& in, m4x_result_list& l);
bool write_obj(wire_out& out, const skill_job_list& l);
bool read_obj(wire_in& in, skill_job_list& l);
bool write_obj(wire_out& out, const skill_result_list& l);
bool read_obj(wire_in& in, skill_result_list& l);

// The most records a job list may count on the wire (its elements' memory within
// max_wire_bytes).
inline constexpr std::size_t max_job_records = max_wire_bytes / sizeof(m4x_job);

// A job list (project or skill: their records are alike) read record by record without
// building it, with the bytes and the failures of read_obj: count() sees the record count
// before any record is read, want() each record's id and text length before the text, and
// take() each record whose text was wanted (move from the text what is kept). A text not
// wanted is read past in blocks and never held. A count outside 0 to max_job_records fails
// the read before any record; count_refused() sees it first.
class job_record_sink {
 public:
  virtual ~job_record_sink() = default;
  virtual void count(std::size_t records) = 0;
  virtual void count_refused(std::int32_t) {}
  virtual bool want(std::int32_t id, std::size_t text_bytes) = 0;
  virtual void take(std::int32_t id, std::string& text) = 0;
};
bool read_job_records(wire_in& in, job_record_sink& sink);

// Text tables of the lists (frame '+', caption, header, one row per element).
std::ostream& out_table(const m4x_job_list& l, std::ostream& os);
std::ostream& out_table(const m4x_result_list& l, std::ostream& os);
std::ostream& out_table(const skill_job_list& l, std::ostream& os);
std::ostream& out_table(const skill_result_list& l, std::ostream& os);

}  // namespace qbn

#endif
