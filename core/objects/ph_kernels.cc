/*
 * Finds a stereo pair's bundles by index and derives their common pivot.
 */
#include "core/objects/ph_kernels.h"

namespace ph {

namespace {
const ph_sbuendel& bundle_of(const sb_ref& r) {
  return r.kgs->sbs.at(static_cast<std::size_t>(r.i_pg))
      .entries.at(static_cast<std::size_t>(r.i_frame))
      .second;
}
}  // namespace

vec3 pivot(const sb_ref& a, const sb_ref& b) {
  const ph_sbuendel& sa = bundle_of(a);
  // Looked up before the branch, so a bad index in b throws even when only a is used.
  const ph_sbuendel& sb = bundle_of(b);
  if (a.kgs->is_fcp) return (sa.pos + sb.pos) * 0.5;
  return sa.pos + sa.orn * a.kgs->offset;
}

}  // namespace ph
