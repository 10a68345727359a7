/*
 * Builds the pairs in two passes. The first places each source, maps it through the rotation,
 * scale and translation of the options and adds the noise; the second moves the targets of the
 * chosen outliers. Sources, noise and outliers draw from three streams with their own salts, so a
 * new sigma or outlier share leaves the sources where they were.
 */
#include "core/scene/pairs.h"

#include <stdexcept>

#include "core/scene/scene_stream.h"
#include "numerics/umath_rot.h"

namespace ph::scene {

namespace {
constexpr std::uint64_t kSourcesSalt = 0x11;
constexpr std::uint64_t kNoiseSalt = 0x12;
constexpr std::uint64_t kOutlierSalt = 0x13;

umath::vek3d in_cube(detail::stream& g, double h) {
  return {g.uniform(-h, h), g.uniform(-h, h), g.uniform(-h, h)};
}
}  // namespace

pair_set make_pairs(const pair_options& opt) {
  // The negated comparisons also turn away NaN, which would pass a plain sigma < 0.
  if (opt.count < 0 || !(opt.sigma >= 0) || !(opt.spread >= 0) || !(opt.outlier_share >= 0) ||
      !(opt.outlier_share <= 1) || opt.coincident_run < 0 || opt.collinear_run < 0 ||
      opt.coincident_run + opt.collinear_run > opt.count)
    throw std::invalid_argument("make_pairs: bad options");
  pair_set out;
  out.scale = opt.scale;
  out.rotation = umath::so3_map_so3alg(opt.rotation);
  out.translation = opt.translation;

  detail::stream src(opt.seed, kSourcesSalt), noise(opt.seed, kNoiseSalt),
      bad(opt.seed, kOutlierSalt);
  const umath::vek3d still = in_cube(src, opt.spread);
  const umath::vek3d from = in_cube(src, opt.spread), to = in_cube(src, opt.spread);
  for (int i = 0; i < opt.count; ++i) {
    umath::vek3d q;
    // The line's parameter stops short of 1: a collinear_run of 4 gives 0, 0.25, 0.5 and 0.75.
    if (i < opt.coincident_run)
      q = still;
    else if (i < opt.coincident_run + opt.collinear_run)
      q = from + (to - from) * (double(i - opt.coincident_run) / opt.collinear_run);
    else
      q = in_cube(src, opt.spread);
    umath::vek3d p = out.rotation * q * opt.scale + opt.translation;
    for (int k = 0; k < 3; ++k) p[k] += opt.sigma * noise.normal();
    out.entries.push_back({p, q, 1, 0});
  }

  // The outliers: a shuffled choice of pairs, each target moved far off.
  out.outlier.assign(opt.count, false);
  std::vector<int> order(opt.count);
  for (int i = 0; i < opt.count; ++i) order[i] = i;
  // The shuffle makes the same draws for any share, so a larger share keeps the outliers of a
  // smaller one.
  for (int i = opt.count - 1; i > 0; --i) std::swap(order[i], order[bad.integer(0, i)]);
  const int n_bad = static_cast<int>(opt.outlier_share * opt.count);
  for (int k = 0; k < n_bad; ++k) {
    const int i = order[k];
    umath::vek3d d{bad.normal(), bad.normal(), bad.normal()};
    d = umath::unit(d) * (opt.spread * bad.uniform(5, 10));
    out.entries[i].p += d;
    out.outlier[i] = true;
  }
  return out;
}

}  // namespace ph::scene
