/*
 * Wraps a lens model's undistort call between two projections, from ray to film-back position and
 * back to a ray. For each frame init_by_frame() comes first, then overwrite_parameters(), then any
 * number of apply() calls, which only read the model, the zoom and the cached ratios.
 */
#include "core/loader/m4xb_zd_ldp_adapter.h"

#include <cmath>

#include "lens/ldp_database.h"
#include "lens/mrv4_ld_plugin.h"

namespace ph {

m4xb_zd_ldp_adapter::m4xb_zd_ldp_adapter(mrv4xml::project_cls* project, double fl_cm,
                                         double w_fb_cm, double h_fb_cm)
    : project_(project), w_fb_cm_(w_fb_cm), h_fb_cm_(h_fb_cm), fl_cm_(fl_cm) {
  wrapper_.init(project);
  update_scales();
}

m4xb_zd_ldp_adapter::m4xb_zd_ldp_adapter(const mrv4xml::accessor& index, double fl_cm,
                                         double w_fb_cm, double h_fb_cm)
    : project_(nullptr), w_fb_cm_(w_fb_cm), h_fb_cm_(h_fb_cm), fl_cm_(fl_cm) {
  wrapper_.init_from(index);
  project_ = wrapper_.project;
  update_scales();
}

// Must run after each change of a length, or apply() works with old ratios. A focal length of 4
// and a width of 2 give fl_per_w_ 2 and w_per_fl_ 0.5; no length may be zero.
void m4xb_zd_ldp_adapter::update_scales() {
  fl_per_w_ = fl_cm_ / w_fb_cm_;
  fl_per_h_ = fl_cm_ / h_fb_cm_;
  w_per_fl_ = w_fb_cm_ / fl_cm_;
  h_per_fl_ = h_fb_cm_ / fl_cm_;
}

m4xb_zd_ldp_adapter::~m4xb_zd_ldp_adapter() {
  // The wrapper's own destructor does not release the model, so it is done here while wrapper_
  // still exists.
  ldp::database::destroy_instance(wrapper_.model);
}

m4xb_zd_ldp_adapter::m4xb_zd_ldp_adapter(const m4xb_zd_ldp_adapter* o)
    : project_(o->project_), w_fb_cm_(o->w_fb_cm_), h_fb_cm_(o->h_fb_cm_), fl_cm_(o->fl_cm_) {
  wrapper_.init_from(o->wrapper_);
  update_scales();
}

m4xb_zd_ldp_adapter* m4xb_zd_ldp_adapter::clone() const {
  // The caller owns the result. Its frame_ stays at no_frame, so its first init_by_frame() builds
  // a model.
  auto* c = new m4xb_zd_ldp_adapter(this);
  c->zoom_ = zoom_;
  c->overrides_ = overrides_;
  return c;
}

void m4xb_zd_ldp_adapter::init_by_frame(int camera, int frame) {
  // Only the frame is compared, which relies on the adapter serving a single camera.
  if (frame == frame_) return;
  frame_ = frame;
  wrapper_.update(wrapper_.camera_at(camera), frame);
}

void m4xb_zd_ldp_adapter::overwrite_parameters() const {
  mrv4_ld_plugin* m = wrapper_.model;
  if (m == nullptr) return;
  for (const auto& [name, value] : overrides_) m->setParameterValue(name.c_str(), value);
  // The wrapper initialised the model before the overrides were set, so it has to be initialised
  // again.
  m->initializeParameters();
}

// A changed length affects apply() at once, while the model receives the value only at the next
// overwrite_parameters().
void m4xb_zd_ldp_adapter::overwrite_parameter(const char* name, double value) {
  const std::string n = name != nullptr ? name : "";
  overrides_[n] = value;
  if (n == "mrv4_focal_length_cm")
    fl_cm_ = value;
  else if (n == "mrv4_filmback_width_cm")
    w_fb_cm_ = value;
  else if (n == "mrv4_filmback_height_cm")
    h_fb_cm_ = value;
  update_scales();
}

umath::vek3d m4xb_zd_ldp_adapter::apply(const umath::vek3d& p) const {
  // u = ((-x) / w) fl + 0.5 with x = p0 / p2, and likewise v; back with (u' - 0.5) w / fl.
  const double minus_inv_z = -1.0 / p[2];
  // With fl_per_w_ 2, the ray (0.1, 0, -1) gives u = 0.7; undistorted, it returns as (0.7 - 0.5) *
  // 0.5 = 0.1.
  const double u = p[0] * minus_inv_z * fl_per_w_ + 0.5;
  const double v = p[1] * minus_inv_z * fl_per_h_ + 0.5;
  double u1 = u, v1 = v;
  // A refused or non-finite answer (a plug-in may give one) must not become a ray.
  if (mrv4_ld_plugin* m = wrapper_.model) {
    if (!m->undistort(u, v, u1, v1) || !std::isfinite(u1) || !std::isfinite(v1)) {
      // Both coordinates are restored together, so a good one is never paired with a rejected one.
      u1 = u;
      v1 = v;
    }
  }
  return umath::unit(umath::vek3d{(u1 - 0.5) * w_per_fl_, (v1 - 0.5) * h_per_fl_, -zoom_});
}

}  // namespace ph
