// The constraints of one camera: its position and rotation constraint with their kinds, the
// projections of single poses through them, and the sums of the shear derivatives that move a
// constrained camera path as a whole.
#ifndef MRV_CONSTRAINTS_PH_CONSTRAINT_INFO_H
#define MRV_CONSTRAINTS_PH_CONSTRAINT_INFO_H

#include <vector>

#include "core/constraints/ph_constraint_kinds.h"
#include "core/constraints/ph_shear.h"
#include "core/constraints/pos/pntc2_pos.h"
#include "core/constraints/rot/pntc2_rot.h"
#include "core/objects/ph_error.h"
#include "util/kiv_clone_ptr.h"

namespace ph {

// One bundle of a constrained camera path: its reference, the frame's pivot and semantics.
struct ci_sb_entry {
  sb_ref sb;
  vec3 pivot;
  int semantics = 0;
};

// One stereo frame: the primary eye's reference, the secondary eye's, pivot and semantics.
struct ci_sb_stereo_entry {
  sb_ref sb;
  sb_ref sb2;
  vec3 pivot;
  int semantics = 0;
};

class constraint_info {
 public:
  // Kinds 0; the identity position and rotation constraints.
  constraint_info();
  virtual ~constraint_info() = default;
  constraint_info(const constraint_info&) = default;
  constraint_info& operator=(const constraint_info&) = default;

  // Builds the rotation constraint of the kind; an undefined kind writes its line and keeps
  // the identity.
  void rcon(rot_constraint_enum kind);
  // Builds the position constraint of the kind from the normal n and reference point x0; as
  // rcon for undefined kinds. pntc2::error::invalid_geometry, nothing
  // changed, for a zero or non-finite n or a non-finite x0 of a kind that reads them.
  void pcon(pos_constraint_enum kind, const vec3& n, const vec3& x0);

  // R projected onto an established rotation constraint; R itself otherwise (with a line).
  mat3 project_rcon(const mat3& r, int frame) const;
  // x projected onto an established position constraint; x itself otherwise (with a line).
  vec3 project_pcon(const vec3& x, int frame) const;

  // Scaling of the camera path about x0 at factor 1; E is ci_sb_entry or ci_sb_stereo_entry.
  template <class E, class G>
  void dl_ddl_shr_dev(const std::vector<E>& e, const G& g, double& dl, double& ddl) const;
  // Rotation of the camera path about x0 at 0.
  template <class E, class G>
  void dw_ddw_shr_dev(const std::vector<E>& e, const G& g, vec3& dw, mat3& ddw) const;
  // Common translation of the camera path.
  template <class G>
  void dx_ddx_shr_dev(const std::vector<ci_sb_entry>& e, const G& g, vec3& dx, mat3& ddx) const;
  template <class G>
  void dx_ddx_shr_dev(const std::vector<ci_sb_stereo_entry>& e, const G& g, vec3& dx,
                      mat3& ddx) const;

  pos_constraint_enum pos_kind = pcon_none;
  rot_constraint_enum rot_kind = rcon_none;
  kiv::clone_ptr<pntc2::pos_constraint_base> pos_constraint;
  kiv::clone_ptr<pntc2::rot_constraint_base> rot_constraint;
  // The finetuning of camera groups applies the rotation constraint only while this is set.
  bool rot_constraint_enabled = true;

 private:
  // The constrained point c_e and the summed constrained shear derivatives of one entry.
  template <class G>
  void shear_terms(const ci_sb_entry& e, const G& g, vec3& c, vec3& ge, mat3& he) const;
  template <class G>
  void shear_terms(const ci_sb_stereo_entry& e, const G& g, vec3& c, vec3& ge, mat3& he) const;
};

// The bundle of a reference, with bounds tests.
const ph_sbuendel& bundle_of(const sb_ref& r);

// ---- Implementation ---------------------------------------------------------------------------

template <class G>
void constraint_info::shear_terms(const ci_sb_entry& e, const G& g, vec3& c, vec3& ge,
                                  mat3& he) const {
  const ph_sbuendel& b = bundle_of(e.sb);
  c = b.pos + b.orn * e.sb.kgs->offset;
  ge = dx_shr_dev(b, g, e.pivot, *rot_constraint);
  he = ddx_shr_dev(b, g, e.pivot, *rot_constraint);
}

template <class G>
void constraint_info::shear_terms(const ci_sb_stereo_entry& e, const G& g, vec3& c, vec3& ge,
                                  mat3& he) const {
  const ph_sbuendel& b1 = bundle_of(e.sb);
  const ph_sbuendel& b2 = bundle_of(e.sb2);
  c = pivot(e.sb, e.sb2);
  ge = dx_shr_dev(b1, g, e.pivot, *rot_constraint) + dx_shr_dev(b2, g, e.pivot, *rot_constraint);
  he = ddx_shr_dev(b1, g, e.pivot, *rot_constraint) +
       ddx_shr_dev(b2, g, e.pivot, *rot_constraint);
}

template <class E, class G>
void constraint_info::dl_ddl_shr_dev(const std::vector<E>& es, const G& g, double& dl,
                                     double& ddl) const {
  dl = ddl = 0;
  for (const E& e : es) {
    vec3 c, ge;
    mat3 he;
    shear_terms(e, g, c, ge, he);
    const vec3 d = c - pos_constraint->x0;
    dl += d * ge;
    ddl += d * (he * d);
  }
}

// The rotation terms [d]x^T H [d]x + 1/2 (g d^T + d g^T) - (g . d) I, d = c - x0, are the
// position constraint's dw_ddw of c.
template <class E, class G>
void constraint_info::dw_ddw_shr_dev(const std::vector<E>& es, const G& g, vec3& dw,
                                     mat3& ddw) const {
  dw = vec3();
  ddw = mat3();
  for (const E& e : es) {
    vec3 c, ge, w;
    mat3 he, h;
    shear_terms(e, g, c, ge, he);
    pos_constraint->dw_ddw(w, h, c, ge, he);
    dw += w;
    ddw += h;
  }
}

template <class G>
void constraint_info::dx_ddx_shr_dev(const std::vector<ci_sb_entry>& es, const G& g, vec3& dx,
                                     mat3& ddx) const {
  dx = vec3();
  ddx = mat3();
  for (const ci_sb_entry& e : es) {
    const ph_sbuendel& b = bundle_of(e.sb);
    if (e.semantics == 1) {
      dx += ph::dx_dev(b, g);
      ddx += ph::ddx_dev(b, g);
    } else if (rot_kind == rcon_const || pcon_fixes_position(pos_kind)) {
      dx += ph::dx_shr_dev(b, g, e.pivot);
      ddx += ph::ddx_shr_dev(b, g, e.pivot);
    } else {
      dx += ph::dx_shr_dev(b, g, e.pivot, *rot_constraint);
      ddx += ph::ddx_shr_dev(b, g, e.pivot, *rot_constraint);
    }
  }
}

template <class G>
void constraint_info::dx_ddx_shr_dev(const std::vector<ci_sb_stereo_entry>& es, const G& g,
                                     vec3& dx, mat3& ddx) const {
  dx = vec3();
  ddx = mat3();
  for (const ci_sb_stereo_entry& e : es) {
    const ph_sbuendel& b1 = bundle_of(e.sb);
    const ph_sbuendel& b2 = bundle_of(e.sb2);
    if (e.semantics == 1) {
      dx += ph::dx_dev(b1, g) + ph::dx_dev(b2, g);
      ddx += ph::ddx_dev(b1, g) + ph::ddx_dev(b2, g);
      continue;
    }
    dx += ph::dx_shr_dev(b1, g, e.pivot, *rot_constraint);
    ddx += ph::ddx_shr_dev(b1, g, e.pivot, *rot_constraint);
    if (rot_kind == rcon_const) {
      dx += ph::dx_shr_dev(b2, g, e.pivot);
      ddx += ph::ddx_shr_dev(b2, g, e.pivot);
    } else {
      dx += ph::dx_shr_dev(b2, g, e.pivot, *rot_constraint);
      ddx += ph::ddx_shr_dev(b2, g, e.pivot, *rot_constraint);
    }
  }
}

}  // namespace ph

#endif
