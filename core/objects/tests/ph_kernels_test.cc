/*
 * Checks the first and second derivatives of a bundle's weighted deviation from its points against
 * central differences of the same quantity. Each row of the main table pairs a move of the bundle
 * with the kernels that should be its gradient and Hessian, evaluated on a point group and on a
 * slice pointing into it. The other cases pin down special results: zero weights, points at
 * infinity, no common points, an identity orientation and a pivot at the camera. The stereo pivot
 * and the weighted centre of finite points are checked here too.
 */
#include "core/objects/ph_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/objects/tests/kernel_scene.h"

namespace ph_kernels_test {

using kernelscene::close;
using kernelscene::flat;
using kernelscene::move_fn;
using std::vector;

constexpr double kGradTol = 1e-7;  // central differences of first derivatives, relative
constexpr double kHessTol = 1e-5;  // of second derivatives, relative
constexpr double kTight = 1e-12;

vector<double> cat(vector<double> a, const vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
ph::vec3 v3(const vector<double>& x, int at) { return {x[at], x[at + 1], x[at + 2]}; }

// Analytic derivatives of one row, evaluated on the group or on a slice of the same points.
using analytic_fn =
    std::function<vector<double>(const ph_sbuendel&, const ph_pgruppe&, const ph::pslice&, bool)>;
template <class F>
analytic_fn both(F f) {
  // f has to be generic, since group and slice are different types; the bool picks the call at run
  // time, so that both fit one std::function signature.
  return [f](const ph_sbuendel& sb, const ph_pgruppe& g, const ph::pslice& s, bool slice) {
    return slice ? f(sb, s) : f(sb, g);
  };
}

struct Fixture : ::testing::Test {
  void SetUp() override {
    kernelscene::make(g, sb);
    // p is bound by reference, so the slice points into g.points and is valid only as long as g
    // keeps these points in place.
    for (const auto& [i, p] : g.points) slice.points[i].p = &p;
  }
  ph_pgruppe g;
  ph::pslice slice;
  ph_sbuendel sb;
};

using KernelsTest = Fixture;

TEST_F(KernelsTest, EveryKernelMatchesCentralDifferencesOfItsMove) {
  // The pivot is kept away from the camera position, since the shear divides by the squared
  // distance between them. axis and b come from the unmoved bundle, so a move cannot change its
  // own axis.
  const ph::vec3 c{0.5, 1.0, -0.5};
  const ph::vec3 axis = sb.z_trf();
  const ph::vec3 b = sb.pos - c;
  auto rotate = [c](ph_sbuendel& m, const vector<double>& x, int at) {
    kernelscene::turn(m, umath::so3_map_so3alg(v3(x, at)), c);
  };
  // The exact shear Hessian adds (b n^T + n b^T)/|b|^2, n = (I - u u^T) g_x, to the steps' one.
  auto shear_exact = [c](const ph_sbuendel& s, const auto& ps) {
    const ph::vec3 bb = s.pos - c;
    const ph::vec3 n = (ph::mat3::identity() - umath::para(bb)) * ph::dx_dev(s, ps);
    return flat(ph::mat3(ph::ddx_shr_dev(s, ps, c) + umath::tensymm(bb, n) / (bb * bb)));
  };
  struct Row {
    std::string name;
    int n;
    move_fn move;
    analytic_fn grad, hess;
  };
  const vector<Row> rows = {
      {"translation", 3, [](ph_sbuendel& m, const vector<double>& x) { m.pos += v3(x, 0); },
       both([](const auto& s, const auto& ps) { return flat(ph::dx_dev(s, ps)); }),
       both([](const auto& s, const auto& ps) { return flat(ph::ddx_dev(s, ps)); })},
      {"rotation about the pivot", 3,
       [&](ph_sbuendel& m, const vector<double>& x) { rotate(m, x, 0); },
       both([c](const auto& s, const auto& ps) { return flat(ph::dw_dev(s, ps, c)); }),
       both([c](const auto& s, const auto& ps) { return flat(ph::ddw_dev(s, ps, c)); })},
      {"translation after the turn", 6,
       [&](ph_sbuendel& m, const vector<double>& x) {
         // Turn first, then shift: in the other order the shift would be turned too and the mixed
         // second derivatives would change.
         rotate(m, x, 3);
         m.pos += v3(x, 0);
       },
       both([c](const auto& s, const auto& ps) {
         return cat(flat(ph::dx_dev(s, ps)), flat(ph::dw_dev(s, ps, c)));
       }),
       both([c](const auto& s, const auto& ps) {
         const ph::mat3 xx = ph::ddx_dev(s, ps), xw = ph::dxdw_dev(s, ps, c),
                        ww = ph::ddw_dev(s, ps, c), wx = umath::trans(xw);
         // Row-major 6 x 6 with position in front of rotation. For i = 1, j = 2 the four blocks
         // are written at 8, 11, 26 and 29; the lower left block is the transpose of the upper
         // right one, as a symmetric matrix needs.
         vector<double> h(36);
         for (int i = 0; i < 3; ++i)
           for (int j = 0; j < 3; ++j) {
             h[i * 6 + j] = xx(i, j);
             h[i * 6 + j + 3] = xw(i, j);
             h[(i + 3) * 6 + j] = wx(i, j);
             h[(i + 3) * 6 + j + 3] = ww(i, j);
           }
         return h;
       })},
      {"quaternion delta ^ q", 4,
       [c](ph_sbuendel& m, const vector<double>& x) {
         const ph::quat q =
             umath::unit(umath::h_exp_so3(umath::fnkt_matrix_typ_3_3<>::inv_exp_so3(m.orn)));
         // The step is added to the four components without keeping unit length. The turn is then
         // the new rotation times the inverse of the old one, so a zero step gives the identity.
         const ph::quat q1{q.w + x[0], {q.v[0] + x[1], q.v[1] + x[2], q.v[2] + x[3]}};
         const ph::mat3 turn = umath::m_hom_so3(q1) * umath::trans(umath::m_hom_so3(q));
         kernelscene::turn(m, turn, c);
       },
       both([c](const auto& s, const auto& ps) {
         ph::vec4 gq;
         ph::mat4 hq;
         ph::dq_ddq_dev(s, ps, c, gq, hq);
         return flat(gq);
       }),
       both([c](const auto& s, const auto& ps) {
         ph::vec4 gq;
         ph::mat4 hq;
         ph::dq_ddq_dev(s, ps, c, gq, hq);
         return flat(hq);
       })},
      {"zoom", 1,
       [axis](ph_sbuendel& m, const vector<double>& x) { kernelscene::zoom(m, axis, x[0]); },
       both([axis](const auto& s, const auto& ps) {
         return vector<double>{ph::dz_dev(s, ps, axis)};
       }),
       both([axis](const auto& s, const auto& ps) {
         return vector<double>{ph::ddz_dev(s, ps, axis)};
       })},
      {"scale with zoom", 2,
       [c, axis](ph_sbuendel& m, const vector<double>& x) {
         m.pos = c + (m.pos - c) * (1 + x[0]);
         kernelscene::zoom(m, axis, x[1]);
       },
       both([b, axis](const auto& s, const auto& ps) {
         // Scaling by 1 + s moves the position by s * b, so by the chain rule the derivative in s
         // is the position gradient times b.
         return vector<double>{ph::dx_dev(s, ps) * b, ph::dz_dev(s, ps, axis)};
       }),
       both([c](const auto& s, const auto& ps) { return flat(ph::ddsz_dev(s, ps, c)); })},
      {"shear about the pivot", 3,
       [c](ph_sbuendel& m, const vector<double>& x) {
         const ph::vec3 from = m.pos - c, to = from + v3(x, 0);
         kernelscene::turn(m, umath::ee_so3(from, to), c);
         // The turn takes the old direction from the pivot into the new one but keeps the
         // distance, so the position is then set to its exact end point.
         m.pos = c + to;
       },
       both([c](const auto& s, const auto& ps) { return flat(ph::dx_shr_dev(s, ps, c)); }),
       both(shear_exact)},
  };
  for (const Row& r : rows) {
    const vector<double> g1 = kernelscene::cd_gradient(sb, g, r.move, r.n);
    const vector<double> h2 = kernelscene::cd_hessian(sb, g, r.move, r.n);
    for (bool on_slice : {false, true}) {
      const std::string name = r.name + (on_slice ? " (slice)" : " (group)");
      EXPECT_TRUE(close(r.grad(sb, g, slice, on_slice), g1, kGradTol)) << name;
      EXPECT_TRUE(close(r.hess(sb, g, slice, on_slice), h2, kHessTol)) << name;
    }
  }
  EXPECT_TRUE(close(
      flat(ph::ddq_dev(sb, g, c)),
      [&] {
        ph::vec4 gq;
        ph::mat4 hq;
        ph::dq_ddq_dev(sb, g, c, gq, hq);
        return flat(hq);
      }(),
      kTight));
}

// Every kernel's value as one flat list, for comparisons of whole scenes.
template <class T>
vector<double> all_kernels(const ph_sbuendel& s, const T& ps, const ph::vec3& c) {
  ph::vec4 gq;
  ph::mat4 hq;
  ph::dq_ddq_dev(s, ps, c, gq, hq);
  vector<double> v = flat(ph::dx_dev(s, ps));
  for (const vector<double>& part :
       {flat(ph::ddx_dev(s, ps)), flat(ph::dw_dev(s, ps, c)), flat(ph::ddw_dev(s, ps, c)),
        flat(ph::dxdw_dev(s, ps, c)), flat(gq), flat(hq), flat(ph::ddsz_dev(s, ps, c)),
        vector<double>{ph::dz_dev(s, ps, s.z_trf()), ph::ddz_dev(s, ps, s.z_trf())}})
    v = cat(v, part);
  return v;
}

TEST_F(KernelsTest, ASliceOfTheSamePointsGivesTheGroupsValues) {
  const ph::vec3 c{0.5, 1.0, -0.5};
  // Compared without tolerance: equal sums to the last bit need the same terms added in the same
  // order, so the slice has to be walked in the group's index order.
  EXPECT_EQ(all_kernels(sb, g, c), all_kernels(sb, slice, c));
  EXPECT_EQ(ph::ddx_shr_dev(sb, g, c), ph::ddx_shr_dev(sb, slice, c));
  EXPECT_EQ(ph::dx_shr_dev(sb, g, c), ph::dx_shr_dev(sb, slice, c));
}

TEST_F(KernelsTest, ARayOfWeightZeroAddsNothing) {
  const ph::vec3 c{0.5, 1.0, -0.5};
  ph_sbuendel without = sb;
  without.rays.erase(5);  // ray 5 has weight 0
  EXPECT_EQ(all_kernels(sb, g, c), all_kernels(without, g, c));
}

TEST_F(KernelsTest, RaysOnlyAtInfinityMoveNothingByPosition) {
  ph_sbuendel inf = sb;
  inf.rays.clear();
  inf.rays[3] = *sb.rays.find(3);
  inf.rays[6] = *sb.rays.find(6);
  const ph::vec3 c{0.5, 1.0, -0.5};
  EXPECT_EQ(ph::dx_dev(inf, g), ph::vec3{});
  EXPECT_EQ(ph::ddx_dev(inf, g), ph::mat3{});
  EXPECT_EQ(ph::dxdw_dev(inf, g, c), ph::mat3{});
  // Points 3 and 6 are directions, so moving the camera changes nothing, while turning it still
  // does. The non-zero gradient shows that the case is not empty, and neither position nor pivot
  // may enter the rotation terms.
  const ph::vec3 gw = ph::dw_dev(inf, g, c);
  EXPECT_GT(gw * gw, 0.0);
  ph_sbuendel moved = inf;
  moved.pos = {7, -3, 2};
  EXPECT_EQ(ph::dw_dev(moved, g, {1, 2, 3}), gw);
  EXPECT_EQ(ph::ddw_dev(moved, g, {1, 2, 3}), ph::ddw_dev(inf, g, c));
}

TEST_F(KernelsTest, IdentityOrientationGivesTheQuaternionGradientZeroTwoG) {
  sb.orn = ph::mat3::identity();
  const ph::vec3 c{0.5, 1.0, -0.5};
  ph::vec4 gq;
  ph::mat4 hq;
  ph::dq_ddq_dev(sb, g, c, gq, hq);
  // At the identity q is (1, 0, 0, 0): stretching q does not turn, so the first entry is 0, and a
  // small vector part v is a rotation by 2v, which doubles the rotation gradient.
  const ph::vec3 gw = ph::dw_dev(sb, g, c);
  EXPECT_EQ(gq, (ph::vec4{0, 2 * gw[0], 2 * gw[1], 2 * gw[2]}));
}

TEST_F(KernelsTest, NoCommonPointsGiveZeros) {
  const ph::vec3 c{0.5, 1.0, -0.5};
  ph_pgruppe empty;
  for (double x : all_kernels(sb, empty, c)) EXPECT_EQ(x, 0.0);
  ph_sbuendel none = sb;
  none.rays.clear();
  for (double x : all_kernels(none, g, c)) EXPECT_EQ(x, 0.0);
}

TEST_F(KernelsTest, CommonPointWalkVisitsSharedIndicesInOrder) {
  vector<int> seen;
  for (ph::cc_iterator<ph_pgruppe> it(sb, g); it.valid(); ++it) seen.push_back(it.index());
  // Point 5 with weight 0 and points 3 and 6 at infinity are visited as well, so leaving them out
  // is up to whoever walks.
  EXPECT_EQ(seen, (vector<int>{1, 2, 3, 5, 6, 7}));
  seen.clear();
  for (ph::cc_iterator<ph::pslice> it(sb, slice); it.valid(); ++it) seen.push_back(it.index());
  EXPECT_EQ(seen, (vector<int>{1, 2, 3, 5, 6, 7}));
}

TEST_F(KernelsTest, ScaleZoomAtTheCameraHasNoScaleEntries) {
  // With the pivot at the camera there is no distance to scale, so the scale entries vanish and
  // the zoom entry is the plain second derivative.
  const umath::mat2d h = ph::ddsz_dev(sb, g, sb.pos);
  EXPECT_EQ(h(0, 0), 0.0);
  EXPECT_EQ(h(0, 1), 0.0);
  EXPECT_EQ(h(1, 1), ph::ddz_dev(sb, g, sb.z_trf()));
}

TEST_F(KernelsTest, ShearAtThePivotRaisesDivnull) {
  EXPECT_THROW(ph::dx_shr_dev(sb, g, sb.pos), umath::divnull);
  EXPECT_THROW(ph::ddx_shr_dev(sb, g, sb.pos), umath::divnull);
}

TEST(StereoPivot, OffsetOrMidpointAndRangeChecks) {
  ph_kgsequenz k;
  k.init(1, 2, 0, false, false, 0);
  ph_sbuendel& a = k.sbs[0].entries[0].second;
  ph_sbuendel& b = k.sbs[0].entries[1].second;
  a.pos = {1, 2, 3};
  b.pos = {3, 2, 1};
  a.orn = umath::so3_map_so3alg(ph::vec3{0, 0, M_PI / 2});
  const ph::sb_ref ra{&k, 0, 0}, rb{&k, 0, 1};
  EXPECT_EQ(ph::pivot(ra, rb), a.pos);  // zero offset, no midpoint flag
  k.offset = {1, 0, 0};
  // A quarter turn about z takes the offset (1, 0, 0) to (0, 1, 0), so the pivot is (1, 2, 3) +
  // (0, 1, 0) = (1, 3, 3).
  EXPECT_LT(umath::norm2(ph::pivot(ra, rb) - ph::vec3{1, 3, 3}), kTight);
  k.is_fcp = true;
  // The midpoint flag outranks the offset, which is still set: the mean of (1, 2, 3) and (3, 2, 1)
  // is (2, 2, 2).
  EXPECT_EQ(ph::pivot(ra, rb), (ph::vec3{2, 2, 2}));
  EXPECT_THROW(ph::pivot(ph::sb_ref{&k, 1, 0}, rb), std::out_of_range);
  EXPECT_THROW(ph::pivot(ra, ph::sb_ref{&k, 0, 2}), std::out_of_range);
}

}  // namespace

namespace ph_kernels_test {

TEST_F(KernelsTest, OwnPositionFormsAndTheQuaternionGradient) {
  EXPECT_EQ(ph::dw_dev(sb, g), ph::dw_dev(sb, g, sb.pos));
  EXPECT_EQ(ph::ddw_dev(sb, g), ph::ddw_dev(sb, g, sb.pos));
  // About the camera: -2 sum w (d.v)(d ^ v).
  ph::vec3 expect{};
  for (ph::cc_iterator<ph_pgruppe> it(sb, g); it.valid(); ++it) {
    const ph::vec3& d = it.ray().trf.dir;
    const ph::vec3 v = it.point().inf ? it.point().p_trf : ph::vec3(it.point().p_trf - sb.pos);
    // For a unit direction d the squared distance of a point from the ray is |v|^2 - (d.v)^2. A
    // small turn w changes d by w ^ d, hence d.v by w.(d ^ v), which gives the factor -2 (d.v)(d ^
    // v).
    expect += (d ^ v) * (-2 * it.weight() * (d * v));
  }
  EXPECT_LT(umath::norm2(ph::vec3(ph::dw_dev(sb, g) - expect)), kTight);
  const ph::vec3 c{0.5, 1.0, -0.5};
  ph::vec4 gq;
  ph::mat4 hq;
  ph::dq_ddq_dev(sb, g, c, gq, hq);
  EXPECT_EQ(ph::dq_dev(sb, g, c), gq);
}

TEST_F(KernelsTest, CentreOfTheSeenFinitePoints) {
  ph::vec3 c{};
  double sw = 0;
  for (int i : {1, 2, 5, 7}) {  // finite, common; ray 5 has weight 0
    const ph_strahl_eintrag& r = *sb.rays.find(i);
    c += g.points.find(i)->p_trf * (r.w_stat() * r.w_dyn);
    sw += r.w_stat() * r.w_dyn;
  }
  EXPECT_LT(umath::norm2(ph::vec3(ph::sp_fin(sb, g) - c / sw)), kTight);
  ph_pgruppe none;
  // Without a common finite point the weight sum is 0, and the error comes in place of a NaN
  // centre.
  EXPECT_THROW(ph::sp_fin(sb, none), ph_division_by_zero);
}

}  // namespace
