#include "jobs/core_job.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

#include "core/context/ph_context.h"
#include "core/loader/accessor.h"
#include "core/loader/core_loader.h"
#include "core/loader/loader_error.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "numerics/num_random.h"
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
                                  std::to_string(frames) + " frames, " + list + " holds " +
                                  std::to_string(held));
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

// Runs one step of the job; a failure the standard library raised in it fails the job naming
// the step instead of the library's text.
void step(const char* what, const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    const std::string kind = library_failure(e);
    if (kind.empty()) throw;
    throw std::runtime_error(std::string("run_core_job: ") + what + ": " + kind);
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

// Applies the modifier entry by entry. The accessor's errors get the entry appended; a
// component position outside its element, or another failure the standard library raised,
// fails the job naming the entry, its element and the position, as an invalid value.
void apply_modifier(mrv4xml::accessor& acc, mrv4xml::modifier_cls& m) {
  for (int i = 0;; ++i) {
    try {
      if (!acc.modify_entry(m, i)) return;
    } catch (mrv4xml::error::base& e) {
      // The accessor's own errors say what failed; the entry says where.
      e.append(entry_text(m, i));
      throw;
    } catch (const std::exception& e) {
      if (!library_class(e)) throw;
      const auto* entry = entry_of(m, i);
      std::string what = entry_text(m, i) + ": ";
      if (typeid(e) == typeid(std::out_of_range) && entry != nullptr &&
          entry->at_row.get() != nullptr) {
        const int n = mrv4xml::accessor::components(acc.find(entry->selector()));
        what += "at_row " + std::to_string(entry->at_row());
        if (entry->at_col.get() != nullptr) {
          what += ", at_col " + std::to_string(entry->at_col()) + ", outside its " +
                  std::to_string(n) + " by " + std::to_string(n) + " components";
        } else {
          what += ", outside its " + std::to_string(n) + " components";
        }
      } else {
        what += failure_kind(e);
      }
      throw ph::error_invalid_value(what);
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
    if (j > i) text += "-" + std::to_string(frames[j]);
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

// The answer is judged before it is sent: every frame in which a camera observes a point group
// is calculated there (status and bundle defined), or the job fails naming the camera, the
// group and the frames. Values the load admits can still leave a camera, an eye or frames
// out (an offset far from the footage, a window the core cannot resolve); a figure over what
// is left would look like success. The project asks to leave out the frames beyond a camera's
// range (no sequence holds them), a stereo secondary's frames beyond its primary's range
// (the secondary is calculated over its primary's frames) and observations of weight 0.
void require_observed_frames(ph_context& context) {
  const std::vector<ph::kgs_entry>& entries = context.cameras().kgs_entries;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const ph_kgsequenz& seq = context.get_kgs(static_cast<int>(k));
    int n = seq.n_kg();
    if (entries[k].stereo_mode == ph::MODE_SECONDARY && entries[k].i_kgs_partner >= 0)
      n = std::min(n, context.get_kgs(entries[k].i_kgs_partner).n_kg());
    for (std::size_t g = 0; g < seq.sbs.size(); ++g) {
      const int p = static_cast<int>(g);
      std::vector<int> left_out;
      for (int f = 0; f < n; ++f) {
        if (!observed(seq, p, f)) continue;
        if (ph::bundle(seq, p, f).status == ph::CALCULATED && ph::sb_ref{&seq, p, f}.defd())
          continue;
        left_out.push_back(f);
      }
      if (!left_out.empty())
        throw ph::error_incomplete_result(" in camera " + std::to_string(k) + ", point group " +
                                          std::to_string(g) + ": observed frames " +
                                          frame_runs(left_out) + " not calculated");
    }
  }
}

}  // namespace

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
                  double& seconds, mrv4xml::project_cls* full_result, int worker_threads) {
  const double t0 = wall_clock();
  seconds = 0;
  // Declared in the order of creation, so that every way out releases them in reverse.
  std::unique_ptr<mrv4xml::project_cls> tree = new_project();
  std::istringstream project_in(project);
  step("reading the project", [&] { tree->read(project_in, true); });

  std::unique_ptr<kivxml::node> modifier_node(kivxml::global_factory.gen("modifier", nullptr));
  auto* mod = kivxml::node_cast<mrv4xml::modifier_cls>(modifier_node.get());
  if (mod == nullptr) throw std::runtime_error("run_core_job: the factory makes no modifier");
  std::istringstream modifier_in(modifier);
  step("reading the modifier", [&] { mod->read(modifier_in, true); });
  // A modifier is one document: bytes after its root element make it unreadable, not ignored.
  if (modifier_in.peek() != std::istringstream::traits_type::eof()) {
    const std::size_t rest = modifier.size() - static_cast<std::size_t>(modifier_in.tellg());
    kiv::report_line(LOG_ERR) << "run_core_job: unreadable modifier, " << rest
                              << " bytes after its root element";
    throw kivxml::error::bad_index_value()
        << "run_core_job: " << rest << " bytes after the modifier's root element";
  }

  mrv4xml::accessor acc;
  step("reading the project", [&] { acc.init(tree.get()); });
  apply_modifier(acc, *mod);

  num::thread_random().state = job_random_state;
  step("loading the project", [&] {
    require_frame_lists(*tree);
    refuse_records_beyond_bound(*tree);
  });

  ph::core_loader loader;
  ph::logstream log(nullptr);
  ph::logger_ignore logger;
  ph_context context(logger, log);
  step("loading the project", [&] {
    loader.load(tree.get(), context, 0, ph::core_loader::points_survey, ph::UNDEFINED);
  });
  context.settings().num_worker_threads = worker_threads;
  step("calculating the project", [&] { context.calc_all_objects(); });

  std::unique_ptr<mrv4xml::project_cls> result = new_project();
  double dev = 0;
  step("storing the results", [&] {
    loader.store_structure(*result);
    loader.store_dev_filter_flags(*result);
    loader.store_deviations(*result);
    dev = acc.get_dev(*result);
  });
  require_observed_frames(context);
  // A deviation that is not a number of pixels is no result: the job fails as any other.
  if (!std::isfinite(dev)) throw std::runtime_error("run_core_job: deviation is not finite");
  record.dev = dev;
  step("storing the results", [&] { record.n = acc.num_frames_calculated(*result); });
  record.dev2 = dev;
  record.values.clear();

  mrv4xml::misc_cls* misc = tree->misc.operator->();
  if (misc->request_dev_per_frame.get() != nullptr && misc->request_dev_per_frame->value) {
    step("storing the results", [&] {
      acc.get_dev_per_frame(*result, record.values);
      set_dev2(record, std::as_const(*misc).reduce_dev_peaks());
    });
  }

  if (full_result != nullptr) step("storing the results", [&] { loader.store(*full_result); });
  seconds = wall_clock() - t0;
}

}  // namespace qbn
