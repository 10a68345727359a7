#include "protocol/job_lists.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <iterator>
#include <optional>
#include <ostream>

#include "util/tab_table.h"

namespace qbn {

void set_dev2(job& r, bool reduce_dev_peaks) {
  r.dev2 = r.dev;
  // The 16 largest finite per-frame deviations of all cameras, largest first.
  constexpr std::size_t kTaken = 16;
  std::vector<double> top;
  top.reserve(kTaken + 1);
  for (const auto& [camera, devs] : r.values)
    for (double d : devs) {
      if (!std::isfinite(d)) continue;
      top.insert(std::upper_bound(top.begin(), top.end(), d, std::greater<double>()), d);
      if (top.size() > kTaken) top.pop_back();
    }
  double s = 0, q = 0;
  for (double d : top) {
    s += d;
    q += d * d;
  }
  const double m = s / kTaken;
  const double v = std::fabs(q / kTaken - m * m);
  const double threshold = m + 10 * std::sqrt(v);
  double p = 0;
  for (double d : top)
    if (d < threshold) {
      p = d;
      break;
    }
  if (reduce_dev_peaks) r.dev2 = 0.25 * r.dev + 0.75 * p;
}

namespace {

// Count, then the elements. Reading goes into the elements the list holds, then appends the
// others as they arrive; after a failure the list holds the elements read whole before it.
template <typename List>
bool write_list(wire_out& out, const List& l) {
  out.expect(4 + wire_min_size<typename List::value_type>::value * l.size());
  if (!write_obj(out, static_cast<std::int32_t>(l.size()))) return false;
  for (const auto& e : l)
    if (!write_obj(out, e)) return false;
  return true;
}

// The records of a job list and of a skill result list: an int32 id, a text (int32 length
// and the bytes), then trailer fixed bytes.
class text_record_walker final : public frame_walker {
 public:
  text_record_walker(std::size_t records, std::size_t trailer) : left_(records), trailer_(trailer) {
    next_record();
  }

  std::size_t walk(const char* p, std::size_t n) override {
    std::size_t i = 0;
    while (i < n && phase_ != done) {
      const std::size_t k = std::min(need_, n - i);
      if (phase_ == head) std::memcpy(head_ + (sizeof head_ - need_), p + i, k);
      need_ -= k;
      i += k;
      if (need_ != 0) break;
      if (phase_ == head) {
        std::int32_t len;
        std::memcpy(&len, head_ + 4, 4);
        if (len < 0 || static_cast<std::size_t>(len) > max_wire_bytes) {
          phase_ = done;  // the reader fails at this length
          break;
        }
        phase_ = body;
        need_ = static_cast<std::size_t>(len) + trailer_;
      }
      if (phase_ == body && need_ == 0) next_record();
    }
    return i;
  }
  std::size_t ahead() const override {
    if (phase_ == done) return 0;
    return need_ + (phase_ == head ? trailer_ : 0) + (sizeof head_ + trailer_) * left_;
  }

 private:
  void next_record() {
    if (left_ == 0) {
      phase_ = done;
      return;
    }
    --left_;
    phase_ = head;
    need_ = sizeof head_;
  }

  enum { head, body, done } phase_ = done;
  std::size_t left_;  // records after the current one
  std::size_t trailer_;
  std::size_t need_ = 0;  // bytes of the current part still to come
  char head_[8];
};

// The records of a result list: a 28-byte head ending in the entry count, then per entry an
// 8-byte handle, the value count and the values.
class result_walker final : public frame_walker {
 public:
  explicit result_walker(std::size_t records) : left_(records) { next_record(); }

  std::size_t walk(const char* p, std::size_t n) override {
    std::size_t i = 0;
    while (i < n && phase_ != done) {
      const std::size_t k = std::min(need_, n - i);
      if (phase_ != values) std::memcpy(head_ + (part_size() - need_), p + i, k);
      need_ -= k;
      i += k;
      if (need_ != 0) break;
      std::int32_t count;
      if (phase_ == record_head) {
        std::memcpy(&count, head_ + 24, 4);
        if (!wire_count_ok(count, 64)) {
          phase_ = done;
          break;
        }
        entries_ = static_cast<std::size_t>(count);
        next_entry();
      } else if (phase_ == entry_head) {
        std::memcpy(&count, head_ + 8, 4);
        if (!wire_count_ok(count, sizeof(double))) {
          phase_ = done;
          break;
        }
        phase_ = values;
        need_ = sizeof(double) * static_cast<std::size_t>(count);
        if (need_ == 0) next_entry();
      } else {
        next_entry();
      }
    }
    return i;
  }
  std::size_t ahead() const override {
    if (phase_ == done) return 0;
    return need_ + 12 * entries_ + 28 * left_;
  }

 private:
  std::size_t part_size() const { return phase_ == record_head ? 28 : 12; }
  void next_record() {
    if (left_ == 0) {
      phase_ = done;
      return;
    }
    --left_;
    phase_ = record_head;
    need_ = 28;
  }
  void next_entry() {
    if (entries_ == 0) {
      next_record();
      return;
    }
    --entries_;
    phase_ = entry_head;
    need_ = 12;
  }

  enum { record_head, entry_head, values, done } phase_ = done;
  std::size_t left_;         // records after the current one
  std::size_t entries_ = 0;  // entries of the current record after the current one
  std::size_t need_ = 0;
  char head_[28];
};

text_record_walker walker_for(const m4x_job_list&, std::size_t c) { return {c, 0}; }
text_record_walker walker_for(const skill_job_list&, std::size_t c) { return {c, 0}; }
text_record_walker walker_for(const skill_result_list&, std::size_t c) { return {c, 8}; }
result_walker walker_for(const m4x_result_list&, std::size_t c) { return result_walker(c); }

template <typename List>
bool read_list(wire_in& in, List& l) {
  using elem = typename List::value_type;
  std::int32_t c;
  if (!read_obj(in, c) || !wire_count_ok(c, sizeof(elem))) return false;
  const std::size_t count = static_cast<std::size_t>(c);
  in.expect(wire_min_size<elem>::value * count);
  // The walker joins at the start of a record once the rest of the list is short enough for a
  // read to look ahead. Before that, what the records read so far promise sizes the reads just
  // as the walker would, and walking would only take every byte apart a second time.
  std::optional<decltype(walker_for(l, 0))> walker;
  std::optional<walk_scope> following;
  std::size_t i = 0;
  return read_elements(l, count, [&](elem& e) {
    if (!walker && in.wants_walker(wire_min_size<elem>::value)) {
      walker.emplace(walker_for(l, count - i));
      following.emplace(in, *walker);
    }
    ++i;
    return read_obj(in, e);
  });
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

// The fixed head of a record goes out as one block and comes in as one copy when it is in
// the reader's buffer already; otherwise value by value, so that a failure leaves exactly the
// values before it read.

// A fixed head of N bytes, which fill(p) lays out, goes straight into the stream's buffer
// where it has room (the fields are stored once, never gathered on the stack and loaded back).
template <std::size_t N, typename Fill>
bool put_head(wire_out& out, Fill fill) {
  if (char* p = out.room(N)) {
    fill(p);
    return true;
  }
  char head[N];
  fill(head);
  return out.put(head, N);
}

// An id and a text (a job, the front of a skill result).
bool write_id_text(wire_out& out, std::int32_t id, const std::string& text) {
  if (text.size() > max_wire_bytes) return write_obj(out, id) && false;
  const auto n = static_cast<std::int32_t>(text.size());
  return put_head<8>(out,
                     [&](char* head) {
                       std::memcpy(head, &id, 4);
                       std::memcpy(head + 4, &n, 4);
                     }) &&
         out.put(text.data(), text.size());
}
bool read_id_text(wire_in& in, std::int32_t& id, std::string& text) {
  if (const char* head = in.take_buffered(8)) {
    std::int32_t n;
    std::memcpy(&id, head, 4);
    std::memcpy(&n, head + 4, 4);
    return read_text(in, text, n);
  }
  return read_obj(in, id) && read_obj(in, text);
}

bool write_obj(wire_out& out, const m4x_job& j) { return write_id_text(out, j.id_job, j.modifier); }
bool read_obj(wire_in& in, m4x_job& j) { return read_id_text(in, j.id_job, j.modifier); }

// id_job, dev, n_contrib, seconds and the entry count: 28 bytes.
bool write_obj(wire_out& out, const m4x_result& r) {
  const auto e = static_cast<std::int32_t>(r.dev_per_frame.size());
  if (!put_head<28>(out, [&](char* head) {
        std::memcpy(head, &r.id_job, 4);
        std::memcpy(head + 4, &r.dev, 8);
        std::memcpy(head + 12, &r.n_contrib, 4);
        std::memcpy(head + 16, &r.seconds, 8);
        std::memcpy(head + 24, &e, 4);
      }))
    return false;
  for (const auto& [object, values] : r.dev_per_frame) {
    const auto k = static_cast<std::int32_t>(values.size());
    const std::size_t bytes = sizeof(double) * values.size();
    // An entry that fits in the buffer goes in as one block.
    if (char* p = out.room(12 + bytes)) {
      std::memcpy(p, &object, 8);
      std::memcpy(p + 8, &k, 4);
      if (bytes != 0) std::memcpy(p + 12, values.data(), bytes);
      continue;
    }
    if (!put_head<12>(out,
                      [&](char* entry) {
                        std::memcpy(entry, &object, 8);
                        std::memcpy(entry + 8, &k, 4);
                      }) ||
        !write_obj(out, values.data(), k))
      return false;
  }
  return true;
}

bool read_obj(wire_in& in, m4x_result& r) {
  std::int32_t e;
  if (const char* head = in.take_buffered(28)) {
    std::memcpy(&r.id_job, head, 4);
    std::memcpy(&r.dev, head + 4, 8);
    std::memcpy(&r.n_contrib, head + 12, 4);
    std::memcpy(&r.seconds, head + 16, 8);
    std::memcpy(&e, head + 24, 4);
  } else if (!read_obj(in, r.id_job) || !read_obj(in, r.dev) || !read_obj(in, r.n_contrib) ||
             !read_obj(in, r.seconds) || !read_obj(in, e)) {
    return false;
  }
  if (!wire_count_ok(e, 64)) return false;
  in.expect(12 * static_cast<std::size_t>(e));
  // Handles arrive in ascending order: each is looked for right after the one before, which
  // finds (or places) it at once, also in a map read into before.
  auto hint = r.dev_per_frame.begin();
  for (std::int32_t i = 0; i < e; ++i) {
    if (i > 0) hint = std::next(hint);
    void* object;
    std::int32_t k;
    if (const char* entry = in.take_buffered(12)) {
      std::memcpy(&object, entry, 8);
      std::memcpy(&k, entry + 8, 4);
    } else if (!read_obj(in, object) || !read_obj(in, k)) {
      return false;
    }
    if (!wire_count_ok(k, sizeof(double))) return false;
    in.expect(sizeof(double) * static_cast<std::size_t>(k));
    if (hint == r.dev_per_frame.end() || hint->first != object)
      hint = r.dev_per_frame.try_emplace(hint, object);
    if (!read_grown(in, hint->second, static_cast<std::size_t>(k))) return false;
  }
  return true;
}

bool write_obj(wire_out& out, const skill_job& j) { return write_id_text(out, j.id_job, j.input); }
bool read_obj(wire_in& in, skill_job& j) { return read_id_text(in, j.id_job, j.input); }
bool write_obj(wire_out& out, const skill_result& r) {
  return write_id_text(out, r.id_job, r.output) && write_obj(out, r.value);
}
bool read_obj(wire_in& in, skill_result& r) {
  return read_id_text(in, r.id_job, r.output) && read_obj(in, r.value);
}

bool read_job_records(wire_in& in, job_record_sink& sink) {
  std::int32_t c;
  if (!read_obj(in, c)) return false;
  if (!wire_count_ok(c, sizeof(m4x_job))) {
    sink.count_refused(c);
    return false;
  }
  const std::size_t count = static_cast<std::size_t>(c);
  sink.count(count);
  in.expect(wire_min_size<m4x_job>::value * count);
  // The walker joins as read_list's does.
  std::optional<text_record_walker> walker;
  std::optional<walk_scope> following;
  std::string text;
  char block[16 * 1024];
  for (std::size_t i = 0; i < count; ++i) {
    if (!walker && in.wants_walker(wire_min_size<m4x_job>::value)) {
      walker.emplace(count - i, 0);
      following.emplace(in, *walker);
    }
    std::int32_t id, n;
    if (const char* head = in.take_buffered(8)) {
      std::memcpy(&id, head, 4);
      std::memcpy(&n, head + 4, 4);
    } else if (!read_obj(in, id) || !read_obj(in, n)) {
      return false;
    }
    if (n < 0 || static_cast<std::size_t>(n) > max_wire_bytes) return false;
    if (sink.want(id, static_cast<std::size_t>(n))) {
      if (!read_text(in, text, n)) return false;
      sink.take(id, text);
      continue;
    }
    in.expect(static_cast<std::size_t>(n));
    for (std::size_t left = static_cast<std::size_t>(n); left != 0;) {
      const std::size_t k = std::min(left, sizeof block);
      if (!in.get(block, k)) return false;
      left -= k;
    }
  }
  return true;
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
