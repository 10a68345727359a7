/*
 * Judges one fuzzed job by carrying out its first steps separately beforehand. run_job() reads the
 * project and applies the modifier on a tree of its own, counts the work in the result and skips a
 * job beyond the bound; otherwise the same input bytes go to qbn::run_core_job(), whose exception
 * or figures are checked against that first pass. The other functions make inputs: they split
 * fuzzer bytes in two, or turn synthetic scenes and lens models into serialized projects.
 */
#include "jobs/tests/fuzz/job_input.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>

#include "core/loader/accessor.h"
#include "core/loader/loader_error.h"
#include "core/scene/project_writer.h"
#include "core/scene/scene.h"
#include "jobs/core_job.h"
#include "schema/mrv4xml.h"
#include "xmlmodel/factory.h"

namespace job_fuzz {

namespace {

// Makes a plain number an object id, so that a modifier can name the object by it, as "@0x3ff"
// names the curve of fixed_project().
kivxml::object_id id(std::uintptr_t v) { return reinterpret_cast<kivxml::object_id>(v); }

// A linear vertex at (px, py) appended to the curve.
mrv4xml::vertex_cls* add_vertex(mrv4xml::curve_cls* curve, double px, double py) {
  mrv4xml::vertex_cls* v = curve->vertices->gen_typed();
  v->px->set(px);
  v->py->set(py);
  v->t1x->set(-1.0);
  v->t1y->set(0.0);
  v->t2x->set(1.0);
  v->t2y->set(0.0);
  v->ck_mode->set(0);
  v->fixed->set(false);
  v->selected->set(false);
  return v;
}

// The work of a modified project, as the loader will count it.
struct work {
  long long frames = 0;
  long long points = 0;
  long long groups = 0;
  int passes = 0;
};

work work_of(mrv4xml::project_cls& p) {
  work w;
  if (auto* cams = p.cameras.get()) {
    for (auto& n : cams->children) {
      auto* cam = kivxml::node_cast<mrv4xml::camera_cls>(n.get());
      if (cam == nullptr || cam->frame_range.get() == nullptr) continue;
      const mrv4xml::frame_range_cls& r = *cam->frame_range.get();
      // Both ends count, so a range from 1 to 8 adds 8 frames. Widening before the subtraction
      // keeps far-apart ends from overflowing an int.
      w.frames += static_cast<long long>(r.b()) - static_cast<long long>(r.a()) + 1;
    }
  }
  if (auto* groups = p.pgroups.get()) {
    // Counts every child, while points are added only for children that are point groups with a
    // point list.
    w.groups = static_cast<long long>(groups->children.size());
    for (auto& n : groups->children) {
      auto* g = kivxml::node_cast<mrv4xml::pgroup_cls>(n.get());
      if (g != nullptr && g->points.get() != nullptr)
        w.points += static_cast<long long>(g->points.get()->children.size());
    }
  }
  if (const mrv4xml::misc_cls* m = p.misc.get()) {
    // The largest of the three counts stands for all, so one comparison in within() bounds each of
    // them.
    for (int n : {m->num_ft_point(), m->num_ft_final(), m->num_ft_final_max()})
      if (n > w.passes) w.passes = n;
  }
  return w;
}

// The limits are inclusive: 32 frames pass a bound of 32, 33 do not. Groups are not bounded here;
// run_job() needs them only for its limit on the frame count.
bool within(const work& w, const work_bound& b) {
  return w.frames <= b.frames && w.points <= b.points && w.passes <= b.passes;
}

// The modified project's work, as run_core_job will modify it, and how far that got. Where
// reading or modifying fails, the job fails at the same step, before any work.
reach modified_work(const std::string& project, const std::string& modifier, work& w) {
  std::unique_ptr<mrv4xml::project_cls> tree(mrv4xml::gen_project_node());
  mrv4xml::modifier_cls mod;
  try {
    std::istringstream pin(project);
    tree->read(pin, true);
    std::istringstream min(modifier);
    mod.read(min, true);
  } catch (const std::exception&) {
    return reach::unread;
  }
  // A try block of its own, so that a modifier that reads but does not apply is told apart from
  // bytes that do not read. On either failure `w` keeps the caller's values.
  try {
    mrv4xml::accessor acc;
    acc.init(tree.get());
    acc.modify(mod);
    w = work_of(*tree);
  } catch (const std::exception&) {
    return reach::unapplied;
  }
  return reach::modified;
}

std::string figures(const qbn::job& r) {
  std::ostringstream os;
  // 17 significant digits tell any two different doubles apart, so equal text means equal
  // deviations.
  os.precision(17);
  os << "dev " << r.dev << ", n " << r.n << ", dev2 " << r.dev2;
  return os.str();
}

}  // namespace

void init() {
  // Repeated calls are expected, since scene_project() comes here for every scene.
  ph::scene::ensure_schema();
  // The lens models a node registers at start-up, so that a job's lens computes as on a node.
  register_lens_models();
}

void split_input(const std::string& input, std::string& project, std::string& modifier) {
  // Set before reading, so that the early return and the swallowed exception both leave the whole
  // input as the project.
  project = input;
  modifier.clear();
  try {
    std::unique_ptr<mrv4xml::project_cls> tree(mrv4xml::gen_project_node());
    std::istringstream in(input);
    tree->read(in, true);
    const std::streamoff end = in.tellg();
    // tellg() gives -1 on a failed stream. Otherwise, a reader that stops at byte 60 of 100 leaves
    // 60 bytes of project and 40 of modifier.
    if (end < 0 || static_cast<std::size_t>(end) > input.size()) return;
    project = input.substr(0, static_cast<std::size_t>(end));
    modifier = input.substr(static_cast<std::size_t>(end));
  } catch (const std::exception&) {
  }
}

std::unique_ptr<mrv4xml::project_cls> scene_project(const ph::scene::options& o) {
  init();
  std::unique_ptr<mrv4xml::project_cls> p = ph::scene::make_project(ph::scene::make_scene(o));
  mrv4xml::misc_cls* m = p->misc.operator->();
  m->num_ft_point->set(1);
  m->num_ft_final->set(2);
  // Exactly the default limit, which within() still accepts; a larger count would get every job on
  // this project skipped under that bound.
  m->num_ft_final_max->set(work_bound{}.passes);
  return p;
}

void set_lens_model(mrv4xml::project_cls& p, const lens_model& m, bool through_focal) {
  mrv4xml::lens_cls* lens = p.lenses->elem(0);
  if (lens == nullptr) return;
  if (through_focal)
    lens->dynamic_distortion_mode->set(
        static_cast<int>(mrv4xml::dynamic_distortion_mode_enum::DISTORTION_THRU_FOCAL_LENGTH));
  mrv4xml::lens_distortion_model_cls* ldm = lens->lens_distortion_model.operator->();
  ldm->name->set(m.name);
  // Parameters of the lens's former model must not remain beside those of `m`.
  ldm->ld_pars->children.clear();
  for (const lens_parameter& lp : m.pars) {
    mrv4xml::ld_par_cls* par = ldm->ld_pars->gen_typed();
    par->name->set(lp.name);
    par->ld_par_type->set(lp.type);
    mrv4xml::value_cls* v = par->value.operator->();
    // lens_parameter carries every value as a double; the type decides which field receives it.
    // The default branch serves both double types, the only others lens_models() lets through.
    switch (static_cast<mrv4_ldp_ptype>(lp.type)) {
      case mrv4_ldp_ptype::INT: v->value_i->set(static_cast<int>(lp.value)); break;
      case mrv4_ldp_ptype::TOGGLE: v->value_b->set(lp.value != 0); break;
      default: v->value_d->set(lp.value); break;
    }
    if (!through_focal || lp.type != static_cast<int>(mrv4_ldp_ptype::ADJUSTABLE_DOUBLE))
      continue;
    mrv4xml::curve_cls* curve = par->curve.operator->();
    curve->f_default->set(lp.value);
    for (int k = 0; k < 2; ++k) add_vertex(curve, 3.0 + k, lp.value * (1 + k));
  }
}

std::string bytes_of(const kivxml::node& tree) {
  std::ostringstream os;
  tree.write(os, true);
  return os.str();
}

const std::string& fixed_project() {
  // Built on the first call and kept until exit, so the returned reference stays valid between
  // jobs.
  static const std::string bytes = [] {
    ph::scene::options o;
    o.frames = 8;
    o.points = 12;
    std::unique_ptr<mrv4xml::project_cls> p = scene_project(o);
    mrv4xml::camera_cls* cam = p->cameras->elem(0);
    mrv4xml::curve_cls* curve = cam->focal->curve.operator->();
    curve->dbid->set(id(0x3ff));
    curve->name->set("zoom");
    curve->f_default->set(1.0);
    // Places the vertices at (1, 1) and (8, 1). Their ids are the ones the modifier seeds select,
    // so both places must change together.
    for (int k = 0; k < 2; ++k) add_vertex(curve, 1.0 + 7 * k, 1.0)->dbid->set(id(0x400 + k));
    for (const lens_model& m : lens_models())
      if (m.name == ph::scene::kLensModel) set_lens_model(*p, m);
    return bytes_of(*p);
  }();
  return bytes;
}

outcome run_job(const std::string& project, const std::string& modifier,
                const work_bound& bound) {
  work w;
  const reach r = modified_work(project, modifier, w);
  const bool known = r == reach::modified;
  // Only a known amount of work can be skipped. A job whose reading or modifying failed still
  // runs, because it is expected to fail there too.
  if (known && !within(w, bound)) return {verdict::skipped, "beyond the work bound", r};
  qbn::job record;
  double seconds = 0;
  try {
    qbn::run_core_job(project, modifier, record, seconds, nullptr, 1);
  } catch (const std::exception& e) {
    return {verdict::failed, e.what(), r};
  } catch (...) {
    return {verdict::finding, "an exception not derived from std::exception", r};
  }
  // Has to precede the checks below: `w` is still all zeros here, so its limits would mean
  // nothing.
  if (!known)
    return {verdict::finding, "a job that could not be modified gave " + figures(record), r};
  // isfinite() is needed beside the sign test, since a NaN compares false with 0 and would slip
  // past it.
  if (!std::isfinite(record.dev) || record.dev < 0 || !std::isfinite(record.dev2) ||
      record.dev2 < 0)
    return {verdict::finding, "deviation not finite and non-negative: " + figures(record), r};
  // The job counts a calculated frame once for each point group it is calculated in.
  if (record.n < 0 || record.n > w.frames * w.groups)
    return {verdict::finding,
            "frame count outside the project's " + std::to_string(w.frames) + " frames in " +
                std::to_string(w.groups) + " groups: " + figures(record),
            r};
  // Both ends of the frame count are allowed: 8 frames in 2 groups accept any count from 0 to 16.
  return {verdict::result, figures(record), r};
}

}  // namespace job_fuzz
