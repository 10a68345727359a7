#include "jobs/core_job.h"

#include <cxxabi.h>
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/constraints/pntc2_error.h"
#include "core/context/ph_context.h"
#include "core/context/ph_context_errors.h"
#include "core/loader/accessor.h"
#include "core/loader/core_loader.h"
#include "core/loader/loader_error.h"
#include "core/objects/ph_expect_common.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "core/pginfo/func_sample.h"
#include "core/pginfo/ph_sb_ref_map.h"
#include "core/stereo/ph_fcp_zoom_trial.h"
#include "numerics/num_random.h"
#include "numerics/umath_error.h"
#include "schema/mrv4xml.h"
#include "util/kiv_range_check.h"
#include "util/kiv_report.h"
#include "util/memory_budget.h"
#include "xmlmodel/error.h"
#include "xmlmodel/factory.h"

namespace qbn {

namespace {

std::unique_ptr<mrv4xml::project_cls> new_project() {
  std::unique_ptr<mrv4xml::project_cls> p(mrv4xml::gen_project_node());
  if (p == nullptr) throw std::runtime_error("run_core_job: the factory makes no project");
  return p;
}

// Children of a container member, 0 for an absent one.
template <class M>
std::size_t children_of(const M& member) {
  return member.get() != nullptr ? member.get()->children.size() : 0;
}

// The frames of a camera's range, -1 where the range is missing or one the loader refuses
// (left to its own error).
int frames_of(const mrv4xml::camera_cls* cam) {
  if (cam == nullptr || cam->frame_range.get() == nullptr) return -1;
  const mrv4xml::frame_range_cls& r = *cam->frame_range.get();
  if (r.a.get() == nullptr || r.b.get() == nullptr) return -1;
  const long long n = static_cast<long long>(r.b()) - static_cast<long long>(r.a()) + 1;
  if (n < 0 || n > ph::core_loader::max_frames) return -1;
  return static_cast<int>(n);
}

// The result store writes one frame_in_camera per frame of each camera and one frame_in_pgroup
// per frame of each camera in each group, and fails at the end of the calculation where the
// project holds fewer: such a project is refused before the load sizes anything by its frames.
// An absent list of either kind counts as one of no frames. Where the list of cameras, a
// camera, its frame range or one of its ends, the list of point groups, a group's camera
// entries or its entry for the camera is absent, or the frame range is one the loader refuses
// (negative, or beyond max_frames), nothing is checked here: the load goes on to its own
// errors.
void require_frame_lists(mrv4xml::project_cls& p) {
  const auto refuse = [](std::size_t k, int frames, const char* list, std::size_t held) {
    throw ph::error_invalid_value(" in camera " + std::to_string(k) + ": frame_range gives " +
                                  std::to_string(frames) + (frames == 1 ? " frame, " : " frames, ") +
                                  list + " holds " + std::to_string(held));
  };
  const auto* cams = p.cameras.get();
  if (cams == nullptr) return;
  for (std::size_t k = 0; k < cams->children.size(); ++k) {
    const auto* cam = kivxml::node_cast<mrv4xml::camera_cls>(cams->children[k].get());
    const int frames = frames_of(cam);
    if (frames < 0) continue;
    const std::size_t held = children_of(cam->frames_in_camera);
    if (held < static_cast<std::size_t>(frames)) refuse(k, frames, "frames_in_camera", held);
    const auto* groups = p.pgroups.get();
    if (groups == nullptr) continue;
    for (const auto& g : groups->children) {
      const auto* pg = kivxml::node_cast<mrv4xml::pgroup_cls>(g.get());
      const auto* cpgs = pg != nullptr ? pg->cameras_in_pgroup.get() : nullptr;
      if (cpgs == nullptr || k >= cpgs->children.size()) continue;
      const auto* cpg = kivxml::node_cast<mrv4xml::camera_in_pgroup_cls>(cpgs->children[k].get());
      if (cpg == nullptr) continue;
      const std::size_t in_group = children_of(cpg->frames_in_pgroup);
      if (in_group < static_cast<std::size_t>(frames))
        refuse(k, frames, "frames_in_pgroup", in_group);
    }
  }
}

// The point records the load makes at once (a motion-capture group's, one per point and frame of
// the longest camera, however few frames were tracked): where they alone would take the run
// past the memory bound, the job fails here ("out of memory", a refusal of the bound as any
// other) rather than after everything the load builds before them.
void refuse_records_beyond_bound(const mrv4xml::project_cls& p) {
  if (!kiv::memory_budget::admit(ph::core_loader::point_record_bytes(p))) throw std::bad_alloc();
}

// The standard library's own exception classes, not the project's classes derived from them.
bool library_class(const std::exception& e) {
  static const std::type_info* const classes[] = {
      &typeid(std::exception),        &typeid(std::logic_error),   &typeid(std::out_of_range),
      &typeid(std::length_error),     &typeid(std::invalid_argument),
      &typeid(std::domain_error),     &typeid(std::runtime_error), &typeid(std::range_error),
      &typeid(std::overflow_error),   &typeid(std::underflow_error),
      &typeid(std::system_error),     &typeid(std::future_error),  &typeid(std::bad_cast),
      &typeid(std::bad_typeid),       &typeid(std::bad_function_call),
  };
  for (const std::type_info* c : classes)
    if (typeid(e) == *c) return true;
  return false;
}

// How the standard library's texts begin (its containers, strings and conversions).
bool library_text(const std::string& text) {
  static const char* const leads[] = {
      kiv::range_check_text, "vector::", "basic_string", "bitset", "array::", "deque::", "map::",
      "_Map_base::", "unordered_map", "stoi", "stol", "stoul", "stoll", "stoull", "stof", "stod",
      "stold", "cannot create std::", "std::", "bad_function_call", "bad optional access",
      "__n (which"};
  for (const char* lead : leads)
    if (text.rfind(lead, 0) == 0) return true;
  return false;
}

// What the failure means, without the library's words.
std::string failure_kind(const std::exception& e) {
  if (typeid(e) == typeid(std::out_of_range)) return "a position outside a list";
  if (typeid(e) == typeid(std::length_error)) return "a size beyond what a list can hold";
  if (typeid(e) == typeid(std::invalid_argument)) return "a value out of its domain";
  if (typeid(e) == typeid(std::system_error) || typeid(e) == typeid(std::future_error))
    return std::string("a refusal of the system (") + e.what() + ")";
  return "an internal failure";
}

// ---- The job's reason ----------------------------------------------------------------------
// A failure keeps its exception; the job's reason, written beside it, says in the project's
// words the step it fell in, what was being calculated or which element or entry, and what
// is wrong. The texts that already say so (the loader's errors, the core's own messages) are
// the reason as they stand.

// What the job has built when a step fails, to name the failure by.
struct failure_scene {
  std::string* reason = nullptr;  // none: the caller wants no reason
  const mrv4xml::project_cls* tree = nullptr;
  const ph_context* context = nullptr;
};

// The failures of the calculation whose own text is empty, a library's or a developer's, by
// what they mean for the project; and the core's message that does not say which group and
// camera it met, the scale of a group, in its own words after the place.
struct failure_words {
  const std::type_info* type;
  const char* words;
};
const failure_words kFailureWords[] = {
    {&typeid(umath::divnull), "a division by zero"},
    {&typeid(umath::sqrtneg), "a square root of a negative number"},
    {&typeid(umath::incompatible), "values of different sizes in one operation"},
    {&typeid(umath::illop), "an operation without meaning for its values"},
    {&typeid(umath::error), "a numeric operation refused"},
    {&typeid(umath::newton_fail), "a Newton step without a solution"},
    {&typeid(umath::bad_index_combination), "a rotation step about one axis twice"},
    {&typeid(ph::unexpected), "an internal failure"},
    {&typeid(ph::expect_2_common), "a fit with fewer than two usable common points"},
    {&typeid(ph::expect_1_common), "a fit without exactly one usable common point"},
    {&typeid(ph::no_rootframe_fcp), "no two frames sharing two points, to start from"},
    {&typeid(ph::sbrm_not_found), "a frame without a record of its calculation"},
    {&typeid(func::size_zero), "a camera path of no samples"},
    {&typeid(func::cannot_resample), "a camera path that cannot be resampled"},
    {&typeid(func::incompatible_samples), "camera paths over different samples"},
    {&typeid(func::bad_width), "a path filter width that is no number"},
    {&typeid(pntc2::error::bad_index), "a constraint naming a point it does not hold"},
    {&typeid(pntc2::error::insufficient_point_data), "a constraint's point without its data"},
    {&typeid(pntc2::error::cannot_invert_hessian), "a translation step that cannot be solved"},
    {&typeid(pntc2::error::undefined_object), "a frame of a path that is not calculated"},
    {&typeid(pntc2::error::no_usable_frame), "a path fit without a frame of weight"},
    {&typeid(pntc2::error::invalid_geometry),
     "a constraint's normal of zero length, or a point that is not finite"},
    {&typeid(ph::negative_scale_detected), ph::negative_scale_text},
};

// Where the calculation was, in the project's terms ("the start of point group 0"); empty
// outside the calculation.
std::string place_words(const failure_scene& s) {
  if (s.context == nullptr) return {};
  using stage = ph_context::calc_stage;
  const ph_context::calc_place& at = s.context->place();
  const std::string group = at.i_pg >= 0 ? "point group " + std::to_string(at.i_pg) : "";
  const std::string of_group = group.empty() ? "" : " of " + group;
  switch (at.stage) {
    case stage::none: return {};
    case stage::mocap_from_cameras: return "the motion capture from the cameras" + of_group;
    case stage::stereo_on_fixed_position:
      return "the stereo pair of cameras 0 and 1 on a fixed position" + of_group;
    case stage::start_of_group:
      return group.empty() ? "the start of the point groups" : "the start of " + group;
    case stage::start_on_fixed_position:
      return "the start" + of_group + " from camera " + std::to_string(at.i_kgs) +
             " on its fixed position";
    case stage::secondary_stereo:
      return (at.i_kgs >= 0 ? "the secondary stereo camera " + std::to_string(at.i_kgs)
                            : std::string("the secondary stereo cameras")) +
             of_group;
    case stage::synchronised_groups: return "the synchronised point groups";
    case stage::entering_points: return "entering the calculated points" + of_group;
  }
  return {};
}

// The frames of camera k as the reason names them: " in its 0 frames (frame_range 1 to 0)".
std::string frames_words(const mrv4xml::project_cls* p, int k) {
  if (p == nullptr || k < 0) return {};
  const auto* cams = p->cameras.get();
  if (cams == nullptr || static_cast<std::size_t>(k) >= cams->children.size()) return {};
  const auto* cam = kivxml::node_cast<mrv4xml::camera_cls>(cams->children[k].get());
  const int n = frames_of(cam);
  if (n < 0) return {};
  const mrv4xml::frame_range_cls& r = *cam->frame_range.get();
  return " in its " + std::to_string(n) + (n == 1 ? " frame" : " frames") + " (frame_range " +
         std::to_string(r.a()) + " to " + std::to_string(r.b()) + ")";
}

// The counted errors by their own texts: an occurrence's text carries how many came before in
// the process, or nothing once the count silences it, and a job's reason does not depend on
// the jobs before it.
#define MRV_COUNTED_WORDS(name, text, prefixed) {&typeid(name), text},
#define MRV_COUNTED_WORDS_NS(name, text, prefixed) {&typeid(ph::name), text},
const failure_words kCountedWords[] = {PH_ONE_TIME_ERRORS(MRV_COUNTED_WORDS)
                                           PH_ONE_TIME_ERRORS_NS(MRV_COUNTED_WORDS_NS)};
#undef MRV_COUNTED_WORDS
#undef MRV_COUNTED_WORDS_NS

// What a failure of the calculation means, or an empty text where its own text says it.
std::string core_words(const std::exception& e, const failure_scene& s) {
  if (typeid(e) == typeid(ph::could_no_calc_fixed_camera_position_sequence)) {
    const int k = s.context != nullptr ? s.context->place().i_kgs : -1;
    return "no start found" + frames_words(s.tree, k);
  }
  for (const failure_words& w : kFailureWords)
    if (typeid(e) == *w.type) return w.words;
  for (const failure_words& w : kCountedWords)
    if (typeid(e) == *w.type) return w.words;
  const std::string text = e.what();
  if (text.empty() || text == "std::exception")
    return "an internal failure (" + type_name(typeid(e)) + ")";
  return {};
}

// "run_core_job: calculating the project, the start of point group 0: ".
std::string step_words(const char* step, const failure_scene& s) {
  const std::string place = place_words(s);
  return std::string("run_core_job: ") + step + (place.empty() ? "" : ", " + place) + ": ";
}

// The job's reason for the failure being handled in step `step`.
std::string reason_of(const char* step, const failure_scene& s) {
  try {
    throw;
  } catch (const ph::cancelled&) {
    return {};
  } catch (const std::bad_alloc&) {
    return {};
  } catch (const mrv4xml::error::base& e) {
    return ph::error_text(e);  // the loader's and the accessor's errors name their element
  } catch (const kivxml::error::null_pointer& e) {
    // "null pointer: reduce_dev_peaks": a required element the tree lacks.
    std::string name = e.what();
    name.erase(0, std::min(name.size(), name.find(':') + 1));
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    const char* tree = std::string(step).find("modifier") != std::string::npos ? "the modifier"
                                                                                : "the project";
    return step_words(step, s) + tree + " lacks " + name + ", an element it needs (" +
           e.what() + ")";
  } catch (const std::exception& e) {
    const std::string library = library_failure(e);
    if (!library.empty()) return step_words(step, s) + library;
    const std::string words = core_words(e, s);
    return words.empty() ? ph::error_text(e) : step_words(step, s) + words;
  } catch (const char* text) {
    return step_words(step, s) + (text != nullptr && *text != '\0' ? text : "an internal failure");
  } catch (...) {
    return step_words(step, s) + "an internal failure of an unknown kind";
  }
}

// Writes the job's reason for the failure being handled, once: the first step that tells it
// knows most. Telling it never fails the job's own failure.
void tell(const failure_scene& s, const std::function<std::string()>& told) {
  if (s.reason == nullptr || !s.reason->empty()) return;
  try {
    *s.reason = told();
  } catch (...) {
    s.reason->clear();
  }
}

// Runs one step of the job; a failure the standard library raised in it fails the job naming
// the step instead of the library's text. A cancel request and a refused allocation have no
// reason of their own here (exec_core tells them).
void step(const failure_scene& s, const char* what, const std::function<void()>& f) {
  try {
    f();
  } catch (const ph::cancelled&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    tell(s, [&] { return reason_of(what, s); });
    const std::string kind = library_failure(e);
    if (kind.empty()) throw;
    throw std::runtime_error(std::string("run_core_job: ") + what + ": " + kind);
  } catch (...) {
    tell(s, [&] { return reason_of(what, s); });
    throw;
  }
}

// Entry i of the modifier, null where it has none.
const mrv4xml::par_in_mod_cls* entry_of(const mrv4xml::modifier_cls& m, int i) {
  const auto* pars = m.pars_in_mod.get();
  if (pars == nullptr || i < 0 || static_cast<std::size_t>(i) >= pars->children.size())
    return nullptr;
  return pars->elem(i);
}

// " in modifier entry 2 (parameter n, selector @0x200.position_3d)".
std::string entry_text(const mrv4xml::modifier_cls& m, int i) {
  std::string text = " in modifier entry " + std::to_string(i);
  const auto* e = entry_of(m, i);
  if (e == nullptr) return text;
  std::string detail;
  if (e->name.get() != nullptr) detail = "parameter " + e->name();
  if (e->selector.get() != nullptr)
    detail += (detail.empty() ? "" : ", ") + std::string("selector ") + e->selector();
  return detail.empty() ? text : text + " (" + detail + ")";
}

// The element a selector names, as a reason names it: the selector without its start
// ("frame_range.b" of "@0x200.frame_range.b").
std::string element_name(const std::string& selector) {
  const std::size_t dot = selector.find('.');
  return dot == std::string::npos ? selector : selector.substr(dot + 1);
}

// What is wrong with entry i of the modifier, in the order the accessor checks it: "the
// modifier holds no entry list", "frame_range.b is an integer, the entry sends a number".
std::string entry_words(const mrv4xml::accessor& acc, const mrv4xml::modifier_cls& m, int i) {
  if (m.pars_in_mod.get() == nullptr) return "the modifier holds no entry list";
  const auto* e = entry_of(m, i);
  if (e == nullptr) return "the entry is no parameter entry";
  if (e->selector.get() == nullptr) return "the entry names no element, it has no selector";
  const auto* value = e->atomic.get();
  const bool component = value != nullptr && e->at_row.get() != nullptr;
  const std::string sent = value != nullptr ? mrv4xml::accessor::sent_kind(*value) : "";
  const std::string no_number =
      "the entry sends " + sent + " for a component, which takes a number";
  // A whole value without one, and a vector component without a number, fail before the
  // selector is looked up.
  if (value != nullptr && !component && sent == "no value") return "the entry sends no value";
  if (component && e->at_col.get() == nullptr && value->value_d.get() == nullptr)
    return no_number;
  kivxml::node* target = nullptr;
  try {
    target = acc.find(e->selector());
  } catch (...) {
    return "its selector cannot be read";
  }
  if (target == nullptr) return "the selector names no element";
  const std::string held =
      element_name(e->selector()) + " is " + mrv4xml::accessor::held_kind(target) + ", ";
  if (value == nullptr) return held + "an entry without a value sets a curve's vertices";
  if (!component) return held + "the entry sends " + sent;
  if (value->value_d.get() == nullptr) return no_number;
  return held + (e->at_col.get() != nullptr ? "the entry sets a component of a 3x3 matrix"
                                            : "the entry sets a component of a vector");
}

// Applies the modifier entry by entry. The accessor's errors get the entry appended; a
// component position outside its element, or another failure the standard library raised,
// fails the job naming the entry, its element and the position, as an invalid value. The
// job's reason adds to the accessor's and the data model's texts what is wrong.
void apply_modifier(mrv4xml::accessor& acc, mrv4xml::modifier_cls& m, const failure_scene& s) {
  for (int i = 0;; ++i) {
    try {
      if (!acc.modify_entry(m, i)) return;
    } catch (mrv4xml::error::base& e) {
      // The accessor's own errors say what failed; the entry says where.
      e.append(entry_text(m, i));
      tell(s, [&] { return ph::error_text(e) + ": " + entry_words(acc, m, i); });
      throw;
    } catch (const kivxml::error::base& e) {
      // The data model's: a missing list, entry or selector, a selector it cannot read.
      tell(s, [&] {
        return std::string(e.what()) + (m.pars_in_mod.get() != nullptr ? entry_text(m, i) : "") +
               ": " + entry_words(acc, m, i);
      });
      throw;
    } catch (const std::exception& e) {
      if (!library_class(e)) {
        tell(s, [&] { return reason_of("applying the modifier", s); });
        throw;
      }
      const auto* entry = entry_of(m, i);
      std::string what = entry_text(m, i) + ": ";
      if (typeid(e) == typeid(std::out_of_range) && entry != nullptr &&
          entry->at_row.get() != nullptr) {
        const int n = mrv4xml::accessor::components(acc.find(entry->selector()));
        const char* components = n == 1 ? " component" : " components";
        what += "at_row " + std::to_string(entry->at_row());
        if (entry->at_col.get() != nullptr) {
          what += ", at_col " + std::to_string(entry->at_col()) + ", outside its " +
                  std::to_string(n) + " by " + std::to_string(n) + components;
        } else {
          what += ", outside its " + std::to_string(n) + components;
        }
      } else {
        what += failure_kind(e);
      }
      const ph::error_invalid_value refusal(what);
      tell(s, [&] { return ph::error_text(refusal); });
      throw refusal;
    }
  }
}

// "3-8, 11": the frames as runs.
std::string frame_runs(const std::vector<int>& frames) {
  std::string text;
  for (std::size_t i = 0; i < frames.size();) {
    std::size_t j = i;
    while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(frames[i]);
    if (j > i) text += '-' + std::to_string(frames[j]);
    i = j + 1;
  }
  return text;
}

// A frame whose bundle holds a ray of weight: rays of weight 0 (a point the project weighs
// with nothing) are left out of every weighted sum, and a frame of none of them has nothing
// the calculation is asked to place.
bool observed(const ph_kgsequenz& seq, int p, int f) {
  if (!ph::observes(seq, p, f)) return false;
  for (const auto& [i, ray] : ph::bundle(seq, p, f).rays)
    if (ray.w_stat() > 0) return true;
  return false;
}

// What camera k observes, group by group (", point group 0: observed frames 0-9 not
// calculated"), when the calculation placed none of its frames; empty when it placed one or
// the camera observes nothing.
std::string camera_left_out(ph_context& context, std::size_t k) {
  const std::vector<ph::kgs_entry>& entries = context.cameras().kgs_entries;
  const ph_kgsequenz& seq = context.get_kgs(static_cast<int>(k));
  int n = seq.n_kg();
  if (entries[k].stereo_mode == ph::MODE_SECONDARY && entries[k].i_kgs_partner >= 0)
    n = std::min(n, context.get_kgs(entries[k].i_kgs_partner).n_kg());
  std::string groups;
  for (std::size_t g = 0; g < seq.sbs.size(); ++g) {
    const int p = static_cast<int>(g);
    std::vector<int> frames;
    for (int f = 0; f < n; ++f) {
      if (!observed(seq, p, f)) continue;
      if (ph::bundle(seq, p, f).status == ph::CALCULATED && ph::sb_ref{&seq, p, f}.defd())
        return {};
      frames.push_back(f);
    }
    if (frames.empty()) continue;
    groups += (groups.empty() ? ", point group " : "; point group ") + std::to_string(g) +
              ": observed frames " + frame_runs(frames) + " not calculated";
  }
  return groups;
}

// The answer is judged before it is sent: a camera that observes a point group in some frame
// and of which the calculation placed no frame at all (status and bundle defined, in any
// group) fails the job, naming the camera and, group by group, the frames it observes. Values
// the load admits can still leave a camera or an eye out (an offset far from the footage, a
// primary that sees nothing); a figure over the other cameras would look like success. A
// frame the calculation leaves out of a camera it placed elsewhere (one seen by too few
// points to place the camera, as where tracks begin and end) is answered as every frame not
// calculated: +infinity in the camera's values, not among the frames calculated. Observed
// frames are those within the camera's range (no sequence holds the others) and, for a
// stereo secondary, within its primary's (the secondary is calculated over its primary's
// frames), seen by points of positive weight.
void require_observed_frames(ph_context& context) {
  for (std::size_t k = 0; k < context.cameras().kgs_entries.size(); ++k) {
    const std::string left_out = camera_left_out(context, k);
    if (!left_out.empty())
      throw ph::error_incomplete_result(" in camera " + std::to_string(k) + left_out);
  }
}

}  // namespace

std::string type_name(const std::type_info& t) {
  int status = 0;
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string text = status == 0 ? name : t.name();
  std::free(name);
  return text;
}

std::string step_failure_reason(const char* step, const ph_context* context,
                                const mrv4xml::project_cls* project) {
  return reason_of(step, failure_scene{nullptr, project, context});
}

std::string library_failure(const std::exception& e) {
  if (!library_class(e)) return {};
  // The system's refusals (a thread the core could not start) carry the system's own words.
  if (typeid(e) == typeid(std::system_error) || typeid(e) == typeid(std::future_error))
    return failure_kind(e);
  if (!library_text(e.what())) return {};
  // Where the core appended the place it failed at, after the library's text.
  const std::string text = e.what();
  const std::size_t in = text.find(" in ");
  return failure_kind(e) + (in == std::string::npos ? std::string() : text.substr(in));
}

double wall_clock() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec / 1000000.0;
}

void run_core_job(const std::string& project, const std::string& modifier, job& record,
                  double& seconds, mrv4xml::project_cls* full_result, int worker_threads,
                  std::string* reason) {
  const double t0 = wall_clock();
  seconds = 0;
  failure_scene scene{reason};
  // Declared in the order of creation, so that every way out releases them in reverse.
  std::unique_ptr<mrv4xml::project_cls> tree = new_project();
  std::istringstream project_in(project);
  step(scene, "reading the project", [&] { tree->read(project_in, true); });

  std::unique_ptr<kivxml::node> modifier_node(kivxml::global_factory.gen("modifier", nullptr));
  auto* mod = kivxml::node_cast<mrv4xml::modifier_cls>(modifier_node.get());
  if (mod == nullptr) throw std::runtime_error("run_core_job: the factory makes no modifier");
  std::istringstream modifier_in(modifier);
  step(scene, "reading the modifier", [&] { mod->read(modifier_in, true); });
  // A modifier is one document: bytes after its root element make it unreadable, not ignored.
  if (modifier_in.peek() != std::istringstream::traits_type::eof()) {
    const std::size_t rest = modifier.size() - static_cast<std::size_t>(modifier_in.tellg());
    const char* bytes = rest == 1 ? " byte" : " bytes";
    kiv::report_line(LOG_ERR) << "run_core_job: unreadable modifier, " << rest << bytes
                              << " after its root element";
    throw kivxml::error::bad_index_value()
        << "run_core_job: " << rest << bytes << " after the modifier's root element";
  }

  mrv4xml::accessor acc;
  step(scene, "reading the project", [&] { acc.init(tree.get()); });
  scene.tree = tree.get();
  apply_modifier(acc, *mod, scene);

  num::thread_random().state = job_random_state;
  step(scene, "loading the project", [&] {
    require_frame_lists(*tree);
    refuse_records_beyond_bound(*tree);
  });

  ph::core_loader loader;
  ph::logstream log(nullptr);
  ph::logger_ignore logger;
  ph_context context(logger, log);
  scene.context = &context;
  step(scene, "loading the project", [&] {
    loader.load(tree.get(), context, 0, ph::core_loader::points_survey, ph::UNDEFINED);
  });
  context.settings().num_worker_threads = worker_threads;
  step(scene, "calculating the project", [&] { context.calc_all_objects(); });
  scene.context = nullptr;  // the calculation's place names nothing of the steps after it

  std::unique_ptr<mrv4xml::project_cls> result = new_project();
  double dev = 0;
  step(scene, "storing the results", [&] {
    loader.store_structure(*result);
    loader.store_dev_filter_flags(*result);
    loader.store_deviations(*result);
    dev = acc.get_dev(*result);
  });
  require_observed_frames(context);
  // A deviation that is not a number of pixels is no result: the job fails as any other.
  if (!std::isfinite(dev)) throw std::runtime_error("run_core_job: deviation is not finite");
  record.dev = dev;
  step(scene, "storing the results", [&] { record.n = acc.num_frames_calculated(*result); });
  record.dev2 = dev;
  record.values.clear();

  mrv4xml::misc_cls* misc = tree->misc.operator->();
  if (misc->request_dev_per_frame.get() != nullptr && misc->request_dev_per_frame->value) {
    step(scene, "storing the results", [&] {
      acc.get_dev_per_frame(*result, record.values);
      set_dev2(record, std::as_const(*misc).reduce_dev_peaks());
    });
  }

  if (full_result != nullptr)
    step(scene, "storing the results", [&] { loader.store(*full_result); });
  seconds = wall_clock() - t0;
}

}  // namespace qbn
