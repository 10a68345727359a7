// The pivot getters of a point group: a missing record is an internal error with a safe
// fallback, the camera position with weight 1 and semantics sb_position.
#include "core/pginfo/ph_pginfo.h"
#include "util/kiv_report.h"

namespace ph {

namespace {

// Answers queries for the pivot of a camera frame, its weight and its semantics from three
// separate maps: plain, sync and hsync. Each getter picks a map and a message and leaves the work
// to one of three shared helpers. A helper returns the stored value if the map has an entry for
// the reference; otherwise it logs an error and returns the fallback. The lookup does not insert,
// so a miss leaves the maps as they were and is logged again next time.
enum class tag { none, frame };

void report(const char* text, tag t, const sb_ref& ref) {
  kiv::report_line line(LOG_ERR);
  line << text;
  // The frame is spelled out for tag::frame alone; that branch reads through ref.kgs, which must
  // then not be null.
  if (t == tag::frame)
    line << "[id_tspec: " << ref.kgs->id << ";" << ref.i_pg << "," << ref.i_frame << "]";
}

// The result is a reference into the map entry or, on a miss, to the camera position behind ref,
// so a caller who needs a lasting value should copy it.
const vec3& pivot_or_camera(const sb_ref_map<pgi_pivot_info>& m, const sb_ref& ref,
                            const char* text, tag t) {
  if (const pgi_pivot_info* p = m.find_ref(ref)) return p->pivot;
  report(text, t, ref);
  return ref.sb().pos;
}

double weight_or_one(const sb_ref_map<pgi_pivot_info>& m, const sb_ref& ref, const char* text,
                     tag t) {
  // A stored weight of 0 is returned as it is; 1 stands in just for a missing entry.
  if (const pgi_pivot_info* p = m.find_ref(ref)) return p->weight;
  report(text, t, ref);
  return 1.0;
}

// Takes no tag, so a missing semantics entry is logged without naming the frame, for the sync map
// as well.
int semantics_or_camera(const sb_ref_map<pgi_pivot_info>& m, const sb_ref& ref,
                        const char* text) {
  if (const pgi_pivot_info* p = m.find_ref(ref)) return p->semantics;
  report(text, tag::none, ref);
  return pgi_pivot_info::sb_position;
}

}  // namespace

const vec3& pginfo::get_pivot(const sb_ref& ref) const {
  return pivot_or_camera(pivot_info, ref,
                         "get_pivot() failed, internal error, needs to be fixed.", tag::none);
}
double pginfo::get_pivot_weight(const sb_ref& ref) const {
  return weight_or_one(pivot_info, ref, "get_pivot() failed, internal error, needs to be fixed.",
                       tag::none);
}
int pginfo::get_pivot_semantics(const sb_ref& ref) const {
  return semantics_or_camera(
      pivot_info, ref, "get_pivot_semantics() failed, internal error, needs to be fixed.");
}
const vec3& pginfo::get_pivot_sync(const sb_ref& ref) const {
  return pivot_or_camera(pivot_info_sync, ref,
                         "get_pivot_sync() failed, internal error, needs to be fixed: ",
                         tag::frame);
}
double pginfo::get_pivot_weight_sync(const sb_ref& ref) const {
  return weight_or_one(pivot_info_sync, ref,
                       "get_pivot_sync() failed, internal error, needs to be fixed.", tag::frame);
}
int pginfo::get_pivot_semantics_sync(const sb_ref& ref) const {
  return semantics_or_camera(
      pivot_info_sync, ref,
      "get_pivot_semantics_sync() failed, internal error, needs to be fixed.");
}
const vec3& pginfo::get_pivot_hsync(const sb_ref& ref) const {
  return pivot_or_camera(pivot_info_hsync, ref,
                         "get_pivot_hsync() failed, internal error, needs to be fixed.",
                         tag::none);
}
double pginfo::get_pivot_weight_hsync(const sb_ref& ref) const {
  return weight_or_one(pivot_info_hsync, ref,
                       "get_pivot_hsync() failed, internal error, needs to be fixed.", tag::none);
}
int pginfo::get_pivot_semantics_hsync(const sb_ref& ref) const {
  return semantics_or_camera(
      pivot_info_hsync, ref,
      "get_pivot_semantics_hsync() failed, internal error, needs to be fixed.");
}

}  // namespace ph
