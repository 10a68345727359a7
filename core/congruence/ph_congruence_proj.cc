/*
 * Fits a scale, rotation and translation to weighted pairs while counting only the part of each
 * deviation that lies in a chosen line or plane. set_direction picks that subspace and must
 * precede calc, which otherwise measures along the leading unit axes. calc turns sampled
 * quadruples into a consensus, which supplies the pair weights and the start of the Newton
 * refinement. The derivative methods copy the current transform into a functor and sum it over the
 * pairs, so each sub-step sees the result of the one before. Results stay in the object's fields,
 * which the next calc overwrites.
 */
#include "core/congruence/ph_congruence_proj.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "core/congruence/dist_search_s2.h"
#include "core/congruence/ph_consensus.h"
#include "core/congruence/ph_index_draw.h"
#include "numerics/umath_eigen.h"
#include "numerics/umath_error.h"
#include "numerics/umath_psd.h"
#include "numerics/umath_rot.h"

namespace ph {

namespace {

using entry = pqw_entry<vek3d>;

// An upper bound: weight_samples stops sooner once the translations agree closely.
constexpr int kSampleWeightPasses = 5;
// Newton steps inside each sample's search, separate from num_newton of the final refinement.
constexpr int kSearchNewton = 20;

// The Newton step within the R eigen-directions of the largest eigenvalues of h.
template <int R>
vek3d newton_rank(const vek3d& g, const mat3d& h) {
  // R must be 1 to 3, since no other value reaches a return; calc asks for K and K + 1.
  if constexpr (R == 1) return umath::newton_psd_rank_1(g, h);
  if constexpr (R == 2) return umath::newton_psd_rank_2(g, h);
  if constexpr (R == 3) return umath::newton_psd_rank_3(g, h);
}

// A vector normal to the unit b, from its component of least magnitude.
vek3d perpendicular(const vek3d& b) {
  // Dropping the least component and swapping the other two, one negated, keeps the result well
  // away from zero length: (0, 0, 1) gives (-1, 0, 0). The result is not normalised.
  const double x = b[0], y = b[1], z = b[2];
  if (std::fabs(y) <= std::fabs(x)) return std::fabs(z) <= std::fabs(y) ? vek3d{-y, x, 0} : vek3d{-z, 0, x};
  return std::fabs(x) < std::fabs(z) ? vek3d{0, -z, y} : vek3d{-y, x, 0};
}

// The search record's own orthonormal frame, made from the object's measured rows.
template <int K, typename S>
void record_frame(dist::search_s2_record<K>& r, const S& s) {
  vek3d rows[3];
  if constexpr (K == 2) {
    const vek3d u = umath::unit(s.base.row(0)), v0 = s.base.row(1);
    // Removing the part along u makes the second row orthogonal to the first even when the stored
    // rows are slightly off.
    const vek3d v = umath::unit(v0 - u * (u * v0));
    rows[0] = u;
    rows[1] = v;
    rows[2] = umath::unit(u ^ v);
  } else {
    // Only row 0 is measured for a line, so the other two rows may be any orthonormal completion.
    const vek3d b1 = umath::unit(s.base.row(0));
    const vek3d b2 = umath::unit(perpendicular(b1));
    rows[0] = b1;
    rows[1] = b2;
    rows[2] = umath::unit(b1 ^ b2);
  }
  dist::set_frame<typename dist::search_s2_record<K>::subspace_type, K>(r.subspace, rows);
}

bool finite(const vek3d& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// a = q - c, y = R a, g = s y, e = g + c + t - p.
struct pair_terms {
  vek3d y, g, e;
};
// Shared by all four functors. The rotation is applied without dividing by the squared norm, so
// the quaternion must be kept at unit length.
inline pair_terms terms(const transform_3d& x, const entry& p) {
  const vek3d y = umath::apply_rot(x.rotation, p.q - x.centre);
  const vek3d g = y * x.scale;
  return {y, g, g + x.centre + x.translation - p.p};
}

}  // namespace

template <int K>
double congruence_np_3d_proj_ransac<K>::func_dev::operator()(const entry& p) const {
  // P is a symmetric projector, so e . P e equals the squared projected length. With the z axis as
  // direction and e = (1, 2, 3), the plane gives 1 + 4 = 5 and the line gives 9.
  const vek3d e = terms(this->x, p).e;
  return e * (this->proj * e);
}

template <int K>
umath::direct_product<double, double> congruence_np_3d_proj_ransac<K>::func_ds_dds_dev::operator()(
    const entry& p) const {
  const pair_terms t = terms(this->x, p);
  const double s = this->x.scale;
  // A relative change of the scale moves e by s y, so e is linear in it and both derivatives are
  // exact.
  return {2 * s * (t.y * (this->proj * t.e)), 2 * s * s * (t.y * (this->proj * t.y))};
}

template <int K>
umath::direct_product<vek3d, mat3d> congruence_np_3d_proj_ransac<K>::func_dx_ddx_dev::operator()(
    const entry& p) const {
  // e moves one to one with the translation, so the second derivative is 2 P for every pair and
  // the weighted sum has only rank K.
  return {this->proj * terms(this->x, p).e * 2.0, this->proj * 2.0};
}

template <int K>
umath::direct_product<vek3d, mat3d> congruence_np_3d_proj_ransac<K>::func_dw_ddw_dev::operator()(
    const entry& p) const {
  const pair_terms t = terms(this->x, p);
  // The arm is g, without centre or translation, because the rotation turns the points about the
  // centre.
  return dist::dw_ddw_proj(t.g, this->proj * t.e, this->proj);
}

template <int K>
congruence_np_3d_proj_ransac<K>::congruence_np_3d_proj_ransac()
    : debug(std::getenv("DEBUG_PNTC2_KIV") != nullptr) {
  const vek3d axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  dist::set_frame<subspace_type, K>(subspace, axes);
}

template <int K>
void congruence_np_3d_proj_ransac<K>::set_direction(const vek3d& d) {
  // The projector onto the measured subspace; its eigenvalues ascend 0, 1, 1 (plane) or
  // 0, 0, 1 (line), the eigenvectors of eigenvalue 1 spanning the subspace.
  const mat3d p = K == 2 ? umath::ortho(d) : umath::tensq(umath::unit(d));
  double l1, l2, l3;
  vek3d e1, e2, e3;
  umath::eigensystem_symm(p, l1, l2, l3, e1, e2, e3, 0);
  // The eigenvectors of eigenvalue 1 come first because the leading K rows of a frame are the
  // measured ones.
  const vek3d plane[3] = {e2, e3, e1}, line[3] = {e3, e1, e2};
  dist::set_frame<subspace_type, K>(subspace, K == 2 ? plane : line);
  subspace.proj = p;
  subspace.coproj = mat3d::identity() - p;
}

template <int K>
int congruence_np_3d_proj_ransac<K>::attempts(int n) {
  // 60 pairs give 50 attempts, 300 give 150 and 1000 give 200. Fewer samples may result, as
  // repeated tuples are merged and the tenth repeat ends the draw: four pairs yield a single
  // quadruple.
  return std::max(50, std::min(200, n / 2));
}

template <int K>
double congruence_np_3d_proj_ransac<K>::proj_norm(const vek3d& x) const {
  return umath::norm2(subspace.base * x);
}

template <int K>
typename congruence_np_3d_proj_ransac<K>::func_base
congruence_np_3d_proj_ransac<K>::functor_base() const {
  return {{scale, rotation, translation, centre}, subspace.proj};
}

template <int K>
void congruence_np_3d_proj_ransac<K>::set_identity() {
  scale = 1;
  rotation = {1, {}};
  translation = {};
  centre = {};
  samples.clear();
  for (entry& e : entries) {
    // Weights are reset too, because an earlier calc may have left some of them at zero.
    e.w = 1;
    e.sqrt_dev = proj_norm(e.q - e.p);
  }
}

template <int K>
void congruence_np_3d_proj_ransac<K>::calc() {
  const int n = static_cast<int>(entries.size());
  samples.clear();
  // Four distinct indices are needed for a draw; non-finite points would poison every sample.
  if (n < 4 || !pairs_finite(entries, false)) {
    set_identity();
    return;
  }
  for (const auto& t : draw_index_tuples<4>(n, attempts(n))) {
    quadruple s;
    s.i0 = t[0];
    s.i1 = t[1];
    s.i2 = t[2];
    s.i3 = t[3];
    samples.push_back(s);
  }

  // Fit each sample by the direction search. A degenerate quadruple (its four q coincide in
  // the search's view, or an exactly singular reduced Hessian) is dropped, as the fit over
  // triples drops a failed triple; so is one whose fit is not finite.
  dist::search_s2_record<K> rec;
  // The frame is the same for every sample, so the record is set up once and only its points
  // change in the loop.
  record_frame(rec, subspace);
  rec.num_newton = kSearchNewton;
  std::size_t kept = 0;
  for (quadruple s : samples) {
    const int idx[4] = {s.i0, s.i1, s.i2, s.i3};
    for (int j = 0; j < 4; ++j) {
      rec.p[j] = entries.at(idx[j]).p;
      rec.q[j] = entries.at(idx[j]).q;
    }
    try {
      dist::search_s2(rec);
    } catch (const umath::divnull&) {
      continue;
    }
    if (!std::isfinite(rec.scale) || !finite(rec.translation)) continue;
    s.dev = rec.residual / rec.spread;
    s.scale = rec.scale;
    s.translation = rec.translation;
    s.rotation = umath::hunit_map_so3(rec.rotation);
    if (!std::isfinite(s.rotation.w) || !finite(s.rotation.v)) continue;
    // Compacts in place: kept never passes the element being read, and s is a copy, so no unread
    // sample is overwritten and the order is kept.
    samples[kept++] = s;
  }
  samples.resize(kept);
  if (samples.empty()) {
    set_identity();
    return;
  }

  // Only the measured part of each translation is compared, since the pairs do not determine the
  // rest and disagreement there must not cost weight.
  weight_samples(samples, kSampleWeightPasses,
                 [this](const quadruple& s) { return subspace.base * s.translation; });
  if (debug && K == 1) std::cout << *table_samples() << std::endl;

  const consensus c = consensus_of(samples);
  // Sample fits have no centre, so the plain form s R q + t applies here. Distances 1, 1, 1, 3
  // have RMS 1.73; the first three get weight 1, and 3 exceeds 1.5 times the RMS and gets 0.
  weight_pairs(entries, umath::so3_hom_hnonzero(c.rotation) * c.scale, c.translation,
               [this](const vek3d& e) { return proj_norm(e); });
  if (debug) {
    out_tab_entries(std::cout, entries);
    std::cout << std::endl;
  }

  // Must follow weight_pairs, so that rejected pairs do not pull the centre.
  centre = weighted_centre(entries);
  scale = c.scale;
  rotation = c.rotation;
  // Rewrites the same map about the new centre. With s = 2, no rotation, t = 1 and centre 3 along
  // one axis, t becomes 1 - 3 + 6 = 4, and 3 still maps to 7.
  translation = c.translation - centre + umath::apply_rot(c.rotation, centre) * c.scale;

  // Fixed Newton iterations; the centre and the weights stay. A sub-step whose solve refuses
  // (no positive curvature in its directions) changes nothing. The translation is moved only
  // within the measured subspace, the rotation in the directions it can see. The scale step is
  // added to s itself.
  for (int it = 0; it < num_newton; ++it) {
    vek3d g;
    mat3d h;
    dx_ddx_dev(g, h);
    try {
      translation += newton_rank<K>(g, h);
    } catch (const std::exception&) {
    }
    dw_ddw_dev(g, h);
    try {
      // One direction more than the translation: a plane sees all three rotations, while a line
      // cannot see a turn about itself, which leaves two.
      rotation = rotate_left(rotation, newton_rank<K + 1>(g, h));
    } catch (const std::exception&) {
    }
    double ds, dds;
    ds_dds_dev(ds, dds);
    try {
      scale += umath::newton_psd_rank_1(umath::vek1d{ds}, umath::mat1d{dds})[0];
    } catch (const std::exception&) {
    }
  }

  const umath::igl<double, 3> m = get_transformation();
  // Distances now belong to the refined transform, while the weights still come from the
  // consensus.
  for (entry& e : entries) e.sqrt_dev = proj_norm(m * e.q - e.p);
}

template <int K>
umath::igl<double, 3> congruence_np_3d_proj_ransac<K>::get_transformation() const {
  const mat3d a = umath::so3_hom_hnonzero(rotation) * scale;
  return {a, centre + translation - a * centre};
}

// Needs at least one sample: with none the quaternion sum stays zero and unit throws. In the last
// row dev is a plain mean, while scale, rotation and translation are weighted by w.
template <int K>
kiv::rcnt_ptr<tb::table_type> congruence_np_3d_proj_ransac<K>::table_samples() const {
  kiv::rcnt_ptr<tb::table_type> out(new tb::table_type);
  tb::table_type& t = *out;
  t << tb::row << tb::caption << "samples" << tb::separator;
  t << tb::row << "index" << "i0" << "i1" << "i2" << "i3" << "dev" << "w" << "scale"
    << "rotation" << (K == 2 ? "translation" : "map(translation)") << tb::separator;
  double dev_sum = 0;
  quaternion<double> h_sum{0, {}};
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const quadruple& s = samples[k];
    t << tb::row << static_cast<int>(k) << s.i0 << s.i1 << s.i2 << s.i3 << s.dev << s.w
      << s.scale;
    if constexpr (K == 2)
      t << s.rotation << s.translation;
    else
      t << s.rotation.v << umath::vek1d{subspace.base.row(0) * s.translation};
    dev_sum += s.dev;
    h_sum = h_sum + s.rotation * s.w;
  }
  t << tb::row << "avg" << "" << tb::merge_left << tb::merge_left << tb::merge_left
    << dev_sum / static_cast<double>(samples.size()) << "w"
    << sample_mean<double>(samples, &quadruple::get_scale) << umath::unit(h_sum)
    << sample_mean<vek3d>(samples, &quadruple::get_translation);
  return out;
}

template <int K>
double congruence_np_3d_proj_ransac<K>::dev() const {
  return weighted_sum<double>(entries, func_dev{functor_base()});
}

template <int K>
void congruence_np_3d_proj_ransac<K>::ds_dds_dev(double& ds, double& dds) const {
  const auto out =
      weighted_sum<umath::direct_product<double, double>>(entries, func_ds_dds_dev{functor_base()});
  ds = out.first;
  dds = out.second;
}

template <int K>
void congruence_np_3d_proj_ransac<K>::dx_ddx_dev(vek3d& g, mat3d& h) const {
  const auto out =
      weighted_sum<umath::direct_product<vek3d, mat3d>>(entries, func_dx_ddx_dev{functor_base()});
  g = out.first;
  h = out.second;
}

template <int K>
void congruence_np_3d_proj_ransac<K>::dw_ddw_dev(vek3d& g, mat3d& h) const {
  const auto out =
      weighted_sum<umath::direct_product<vek3d, mat3d>>(entries, func_dw_ddw_dev{functor_base()});
  g = out.first;
  h = out.second;
}

// The header declares both instantiations extern and the member bodies are only here, so without
// these lines users would not link.
template class congruence_np_3d_proj_ransac<1>;
template class congruence_np_3d_proj_ransac<2>;

}  // namespace ph
