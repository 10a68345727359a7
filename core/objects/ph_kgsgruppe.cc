/*
 * Keeps the camera sequences in step with the lens they share. A new filmback or focal length
 * rebuilds each ray's u_orig from its img record and then computes the ray; a new function is
 * cloned into each sequence, which then recomputes its tracked rays. Weights and fixed flags take
 * the same path for a single ray: they are written to img and u_orig, and calc_strahl carries them
 * on.
 */
#include "core/objects/ph_kgsgruppe.h"

#include <cmath>
#include <ostream>

#include "util/tab_table.h"

ph_kgsgruppe::ph_kgsgruppe() : func_(new ph_zd_identity_func) {}

// Refused once sequences exist, since those were already shaped with the earlier count.
void ph_kgsgruppe::set_n_sbs(int n) {
  if (!kgs.empty()) ph_throw_one_time<ph_object_already_in_use>();
  n_sbs_ = n;
}

void ph_kgsgruppe::set_zd_func(ph_zoom_distortion_func* f) {
  if (f != func_.get()) func_.reset(f);  // handing back the group's own keeps it alive
  for (auto& [i, k] : kgs) {
    // Each sequence needs a function of its own, because select_frame changes the function's state
    // for every frame it computes.
    k.zd_func.reset(func_ ? func_->clone() : nullptr);
    k.update_strahlen();
  }
}

// Stores all three values before the single recomputation; calling the separate setters would go
// through every ray three times.
void ph_kgsgruppe::set_fb_fl(double w, double h, double fl) {
  fb_w_ = w;
  fb_h_ = h;
  fl_ = fl;
  update_u_orig();
}
void ph_kgsgruppe::set_fb_w(double w) {
  fb_w_ = w;
  update_u_orig();
}
void ph_kgsgruppe::set_fb_h(double h) {
  fb_h_ = h;
  update_u_orig();
}
void ph_kgsgruppe::set_fl(double fl) {
  fl_ = fl;
  update_u_orig();
}

// Walks the ray records themselves, not the tracks, so untracked rays are renewed too. The img
// direction is only read, which keeps repeated lens changes from accumulating. With filmback width
// 3.6 and focal length 5, an img direction of (1, 0, 1) gives (1.8, 0, 5) before normalising: half
// the width at the edge.
void ph_kgsgruppe::update_u_orig() {
  for (auto& [i, k] : kgs) {
    for (auto& s : k.sbs) {
      for (std::size_t f = 0; f < s.entries.size(); ++f) {
        // Each ray's original direction just before the ray, the lens set to the frame once.
        k.calc_strahlen_each(s, static_cast<int>(f), [&](auto&& visit) {
          for (auto& [p, r] : s.entries[f].second.rays) {
            const ph::vec3& d = r.img.dir;
            r.u_orig.dir =
                umath::unit(ph::vec3{fb_w_ * d[0] * 0.5, fb_h_ * d[1] * 0.5, fl_ * d[2]});
            visit(p);
          }
        });
      }
    }
  }
}

// Uses find because operator[] would add a default sequence for an unknown index and use up an id.
const ph_kgsequenz& ph_kgsgruppe::lookup(int i) const {
  auto it = kgs.find(i);
  if (it == kgs.end()) throw ph_undefined_index(i);
  return it->second;
}

ph_kgsgruppe::iterator ph_kgsgruppe::find_or_throw(int i) {
  auto it = kgs.find(i);
  if (it == kgs.end()) throw ph_undefined_index(i);
  return iterator(it);
}

const ph_kgsequenz& ph_kgsgruppe::get(int i) const { return lookup(i); }

void ph_kgsgruppe::w(int i, double weight) { find_or_throw(i)->weight = weight; }

// The pixel density is the root mean square of the horizontal and vertical ones. For 1920 x 1080
// pixels on 2.4 x 1.35 both are 800, so focal length 3, zoom_factor 1 and zoom 2 give 4800.
double ph_kgsgruppe::length_px_by_dl(int i, int frame) const {
  const ph_kgsequenz& k = lookup(i);
  const double W = k.fov_width_px, H = k.fov_height_px;
  const double z = k.kg.at(static_cast<std::size_t>(frame)).zoom;
  return fl_ * k.zoom_factor * z *
         std::sqrt(((W / fb_w_) * (W / fb_w_) + (H / fb_h_) * (H / fb_h_)) * 0.5);
}

// A point without a record gets one. A fixed ray refuses the new weight until w_stat_fixed_orig
// releases it.
void ph_kgsgruppe::w_stat_orig(iterator it, int j, int frame, int point, double weight) {
  ph_kgsequenz& k = *it;
  ph_sbuendel& b = ph::bundle(k, j, frame);
  if (point < 0) throw ph_undefined_index(point);
  if (b.linked_to_pg) ph_warn_one_time<ph_sb_is_linked_to_pg>("w_stat_orig");
  ph_strahl_eintrag& r = b.rays[point];
  if (r.img.fixed) ph_throw_one_time<ph_changing_fixed_weight>();
  r.img.w = weight;
  if (b.linked_to_pg) ph_warn_one_time<ph_sb_is_linked_to_pg>("w_stat_orig");
  if (r.u_orig.fixed) ph_throw_one_time<ph_changing_fixed_weight>();
  r.u_orig.w = weight;
  // Has to come last, as it copies the weight from u_orig to the computed records. The plain index
  // suffices because ph::bundle has already checked j.
  k.calc_strahl(k.sbs[static_cast<std::size_t>(j)], frame, point);
}

// Sets both flags together, since w_stat_orig tests each of them; the weight stays as it is.
void ph_kgsgruppe::w_stat_fixed_orig(iterator it, int j, int frame, int point, bool fixed) {
  ph_kgsequenz& k = *it;
  ph_sbuendel& b = ph::bundle(k, j, frame);
  if (point < 0) throw ph_undefined_index(point);
  ph_strahl_eintrag& r = b.rays[point];
  r.img.fixed = fixed;
  r.u_orig.fixed = fixed;
  k.calc_strahl(k.sbs[static_cast<std::size_t>(j)], frame, point);
}

void ph_kgsgruppe::translatieren(const ph::vec3& v) {
  for (auto& [i, k] : kgs) k.translatieren(v);
}
// One pivot serves all cameras, so the group scales as a whole and not each camera about its own
// centre.
void ph_kgsgruppe::skalieren(const ph::vec3& pivot, double s) {
  for (auto& [i, k] : kgs) k.skalieren(pivot, s);
}
void ph_kgsgruppe::rotieren(const ph::mat3& r, const ph::vec3& pivot) {
  for (auto& [i, k] : kgs) k.rotieren(r, pivot);
}
void ph_kgsgruppe::rotieren(const ph::quat& q, const ph::vec3& pivot) {
  for (auto& [i, k] : kgs) k.rotieren(q, pivot);
}
void ph_kgsgruppe::rotieren(const ph::vec3& w, const ph::vec3& pivot) {
  for (auto& [i, k] : kgs) k.rotieren(w, pivot);
}
void ph_kgsgruppe::transformieren(const ph::igl3& t) {
  for (auto& [i, k] : kgs) k.transformieren(t);
}

std::ostream& operator<<(std::ostream& os, const ph_kgsgruppe& g) {
  constexpr double kFullAngleDeg = 114.59155902616465;  // 2 * 180 / pi
  tab_table t('+');
  t.new_caption();
  t << "ph_kgsgruppe";
  t.new_separator();
  t.new_row();
  t << "property" << "value";
  t.new_separator();
  t.new_row();
  t << "n_sbs (by init)" << g.n_sbs();
  t.new_row();
  t << "n_kgs (current)" << static_cast<int>(g.kgs.size());
  t.new_separator();
  t.new_row();
  t << "filmback width" << g.fb_w();
  t.new_row();
  t << "filmback height" << g.fb_h();
  t.new_row();
  t << "focal" << g.fl();
  t.new_separator();
  t.new_row();
  t << "film aspect" << g.fb_w() / g.fb_h();
  t.new_row();
  // The full angle is twice the arc tangent of half the filmback over the focal length: width 2
  // and focal length 1 give 90 degrees. The zoom of single frames is not included.
  t << "horizontal angle" << kFullAngleDeg * std::atan(g.fb_w() / (2 * g.fl()));
  t.new_row();
  t << "vertical angle" << kFullAngleDeg * std::atan(g.fb_h() / (2 * g.fl()));
  return os << t;
}
