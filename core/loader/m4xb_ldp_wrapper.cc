/*
 * Moves lens settings from a project tree into a plug-in model through the ph::ldp_calls
 * functions. init or one of the init_from overloads must come first, since update() reads the
 * lens, focal length, focus distance and parameter curves through the accessor they build. The
 * model object is kept from one update() to the next and replaced only when the lens asks for
 * another model name. dynamic_value() is the step of update() that evaluates parameters varying
 * with focal length or focus distance.
 */
#include "core/loader/m4xb_ldp_wrapper.h"

#include <string>
#include <utility>

#include "core/loader/accessor.h"
#include "core/loader/ldp_calls.h"
#include "schema/mrv4xml.h"
#include "util/kiv_report.h"

namespace calls = ph::ldp_calls;
using mrv4xml::dynamic_distortion_mode_enum;

// Both are defaulted here and not in the header, because destroying the unique_ptr needs the
// complete accessor type, which the header only forward-declares.
m4xb_ldp_wrapper::m4xb_ldp_wrapper() = default;
m4xb_ldp_wrapper::~m4xb_ldp_wrapper() = default;

void m4xb_ldp_wrapper::init(mrv4xml::project_cls* p) {
  project = p;
  // Dropped before the null test, so that a null project never leaves an accessor over the
  // previous one.
  accessor.reset();
  if (p == nullptr) return;
  accessor = std::make_unique<mrv4xml::accessor>();
  accessor->init(p);
}

void m4xb_ldp_wrapper::init_from(const m4xb_ldp_wrapper& o) {
  // Copied separately because o may hold a project without an accessor; otherwise the overload
  // below sets the project again from the accessor.
  project = o.project;
  accessor.reset();
  if (o.accessor != nullptr) init_from(*o.accessor);
}

void m4xb_ldp_wrapper::init_from(const mrv4xml::accessor& index) {
  project = index.project;
  accessor = std::make_unique<mrv4xml::accessor>();
  accessor->assign(index);
}

mrv4xml::camera_cls* m4xb_ldp_wrapper::camera_at(int index) const {
  if (project == nullptr) kivxml::throw_null_pointer("project");
  mrv4xml::camera_cls* camera = project->cameras[index];
  if (camera == nullptr) kivxml::throw_null_pointer("camera");
  return camera;
}

bool m4xb_ldp_wrapper::dynamic_value(mrv4xml::accessor& index, const mrv4xml::lens_cls& lens,
                                     int par, double focal_length, double focus_distance,
                                     double& value) {
  const int lens_index = lens.index();
  switch (lens.dynamic_distortion_mode()) {
    case dynamic_distortion_mode_enum::DISTORTION_THRU_FOCAL_LENGTH:
      value = index.eval_ld_par_curve(lens_index, par, focal_length);
      return true;
    case dynamic_distortion_mode_enum::DISTORTION_THRU_FOCUS_DISTANCE:
      value = index.eval_ld_par_curve(lens_index, par, focus_distance);
      return true;
    case dynamic_distortion_mode_enum::DISTORTION_THRU_FOCAL_AND_FOCUS:
      value = index.ld_par_surface(lens_index, par).evaluate(focal_length, focus_distance);
      return true;
    // Any other mode counts as static. The output is still unset here, so the caller must supply a
    // value of its own before reading it.
    default:
      return false;
  }
}

// The lens is looked up before the model is touched, so a failed lookup leaves the previous model
// and its parameters in place.
bool m4xb_ldp_wrapper::update(mrv4xml::camera_cls* camera, int frame) {
  const mrv4xml::camera_cls& cam = *camera;
  void* lens_id = cam.dbid_lens();
  if (lens_id == nullptr) {
    kiv::report_line(LOG_ERR) << "m4xb_ldp_wrapper: couldn't find lens object";
    return false;
  }
  // A missing accessor ends in the same message as an unknown lens id. Past this test the accessor
  // is known to exist, which the unchecked uses below depend on.
  mrv4xml::lens_cls* lens = accessor != nullptr ? accessor->find_lens_node(lens_id) : nullptr;
  if (lens == nullptr) {
    kiv::report_line(LOG_ERR) << "m4xb_ldp_wrapper: couldn't find lens node";
    return false;
  }
  mrv4xml::lens_distortion_model_cls* ldm = lens->lens_distortion_model.operator->();
  const std::string model_name = std::as_const(*ldm).name();

  // The old object goes before the new one is made. If creation then fails, model stays null and
  // the next update() tries again.
  if (model != nullptr && calls::model_name(model) != model_name) {
    calls::destroy(model);
    model = nullptr;
  }
  if (model == nullptr) {
    model = calls::create(model_name);
    if (model == nullptr) {
      kiv::report_line(LOG_ERR)
          << "md4xb_ldp_wrapper: couldn't create lens distortion model instance.";
      return false;
    }
  }

  const int camera_index = cam.index();
  const double focal_length = accessor->get_focal_length_cm(camera_index, frame);
  const double focus_distance = accessor->get_focus_distance_cm(camera_index, frame);

  mrv4xml::types::ld_pars* pars = ldm->ld_pars.operator->();
  // The index counts empty and skipped slots too, because the same position selects the
  // parameter's curve or surface in dynamic_value().
  for (std::size_t i = 0; i < pars->children.size(); ++i) {
    mrv4xml::ld_par_cls* par = pars->elem(static_cast<int>(i));
    if (par == nullptr) continue;  // an empty slot carries no parameter
    const int type = static_cast<int>(std::as_const(*par).ld_par_type());
    // The stored number is checked before it becomes an enum value. ADJUSTABLE_DOUBLE is the upper
    // bound, so a type numbered above it is skipped until this test is changed as well.
    if (type < 0 || type > static_cast<int>(mrv4_ldp_ptype::ADJUSTABLE_DOUBLE)) continue;
    const mrv4xml::value_cls& value = *par->value.operator->();
    switch (static_cast<mrv4_ldp_ptype>(type)) {
      case mrv4_ldp_ptype::STRING:
      case mrv4_ldp_ptype::FILE: {
        const std::string v = value.value_s();
        calls::set_text(model, std::as_const(*par).name(), v);
        break;
      }
      case mrv4_ldp_ptype::DOUBLE: {
        const double v = value.value_d();
        calls::set(model, std::as_const(*par).name(), v);
        break;
      }
      case mrv4_ldp_ptype::INT: {
        const int v = value.value_i();
        calls::set(model, std::as_const(*par).name(), v);
        break;
      }
      case mrv4_ldp_ptype::TOGGLE: {
        const bool v = value.value_b();
        calls::set(model, std::as_const(*par).name(), v);
        break;
      }
      case mrv4_ldp_ptype::ADJUSTABLE_DOUBLE: {
        const int j = static_cast<int>(i);
        double v;
        // With a static lens the call returns false and the parameter's plain stored value is used
        // instead.
        if (!m4xb_ldp_wrapper::dynamic_value(*accessor, *lens, j, focal_length, focus_distance,
                                             v))
          v = value.value_d();
        calls::set(model, std::as_const(*par).name(), v);
        break;
      }
    }
  }

  const mrv4xml::lens_cls& l = *lens;
  calls::set(model, "mrv4_focal_length_cm", focal_length);
  calls::set(model, "mrv4_custom_focus_distance_cm", focus_distance);
  calls::set(model, "mrv4_filmback_width_cm", l.film_back_width_cm());
  calls::set(model, "mrv4_filmback_height_cm", l.film_back_height_cm());
  calls::set(model, "mrv4_lens_center_offset_x_cm", l.lco_x_cm());
  calls::set(model, "mrv4_lens_center_offset_y_cm", l.lco_y_cm());
  calls::set(model, "mrv4_pixel_aspect", l.pixel_aspect());
  // Must follow the last set call, so that the model initialises from the complete parameter set
  // of this frame.
  calls::initialize(model);
  return true;
}
