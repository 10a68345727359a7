/*
 * Finds how one ray bundle stands to another from their rays to shared points. init draws tuples
 * of common rays; opt runs search_tuple on each, which starts a Newton search from every covering
 * rotation and keeps the solutions that pass a side test. The candidates, held per tuple in cand_,
 * must be sorted by their sixth-ray error before start_pose reads the first of each list. refine
 * then adjusts both bundles against triangulated points, and the result is the first bundle's pose
 * in the second's frame with a translation of length one.
 */
#include "core/adjust/ph_anpassung_sb_sb.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "core/adjust/ph_weighting.h"
#include "core/objects/ph_kernels.h"
#include "core/objects/ph_pgruppe.h"
#include "core/objects/ph_sb_pg.h"
#include "core/objects/ph_sb_sb.h"
#include "core/objects/ph_so3_mean.h"
#include "numerics/num_random.h"
#include "numerics/uebersaehung.h"
#include "numerics/umath_fnkt.h"
#include "util/tab_table.h"

using ph::mat3;
using ph::vec3;

namespace {

using fnkt = umath::fnkt_matrix_typ_3_3<>;

// Consensus: Mahalanobis distance below which a baseline keeps weight 1, its regularisation.
constexpr double kConsensusCut = 3.0;
constexpr double kConsensusReg = 1e-6;
constexpr int kConsensusPasses = 20;
constexpr int kRefinePasses = 20;
// From this many tuples on, the start pose is the consensus of every tuple's best.
constexpr int kConsensusTuples = 8;

mat3 outer(const vec3& a, const vec3& b) {
  mat3 m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = a[r] * b[c];
  return m;
}

vec3 camera_dir(const ph_sbuendel& sb, const ph_strahl_eintrag& r) {
  return umath::trans(sb.orn_ref) * r.orig.dir;
}

}  // namespace

// Rodrigues' formula for a turn by |w| about w: the part along the axis stays and the rest is
// turned. w = (0, 0, pi/2) takes (1, 0, 0) to (0, 1, 0). A zero w has no axis and is answered
// before the division.
mat3 ph_exp_so3(const vec3& w) {
  const double th = std::sqrt(w * w);
  if (th == 0) return mat3::identity();
  const vec3 e = w / th;
  const mat3 ee = outer(e, e);
  const mat3 ex{0, -e[2], e[1], e[2], 0, -e[0], -e[1], e[0], 0};
  return (mat3::identity() - ee) * std::cos(th) + ex * std::sin(th) + ee;
}

// ---- ph_fsf -------------------------------------------------------------------------------

void ph_fsf::set_rotation(const mat3& r) {
  // Changes of R have to go through here, because v and the cached products depend on it and are
  // recomputed only when their flags are set. a must be filled before the call.
  R = r;
  for (int k = 0; k < 5; ++k) v[k] = R * a[k];
  stale_c_ = stale_df_ = stale_n_ = true;
}

// c_[k] is normal to the plane of the two rays to point k. With the right rotation the baseline
// lies in all five planes, so it is perpendicular to every normal.
void ph_fsf::update_c() const {
  if (!stale_c_) return;
  for (int k = 0; k < 5; ++k) c_[k] = u[k] ^ v[k];
  c01_ = c_[0] ^ c_[1];
  c23_ = c_[2] ^ c_[3];
  stale_c_ = false;
}

// Takes as baseline the direction most nearly perpendicular to all five normals, the eigenvector
// of the smallest eigenvalue of their summed outer products. Its sign is arbitrary and is settled
// in ph_fsf_iterate. If eig_min_psd fails, the previous n_ stays.
void ph_fsf::update_n() const {
  if (!stale_n_) return;
  update_c();
  mat3 m{};
  for (int k = 0; k < 5; ++k) m = m + outer(c_[k], c_[k]);
  double l = 0;
  vec3 e;
  if (fnkt::eig_min_psd(m, l, e)) n_ = e;
  stale_n_ = false;
}

// For unit rays, s1 and s2 are the depths of the intersection along u and v, both scaled by 1 - c
// * c. So 1 means in front of both cameras, -1 behind both, and 0 mixed or undecided. With n = (1,
// 0, 0), u = (0.71, 0, 0.71) and v = (0, 0, 1), s1 is 0.71 and s2 is 0.5, which gives 1.
int ph_fsf::hspace(int k, const vec3& n) const {
  const double a_ = n * u[k], b = n * v[k], c = u[k] * v[k];
  const double s1 = a_ - b * c, s2 = a_ * c - b;
  if (s1 > 0 && s2 > 0) return 1;
  if (s1 < 0 && s2 < 0) return -1;
  return 0;
}

void ph_fsf::update_df() const {
  if (!stale_df_) return;
  update_c();
  c12_ = c_[1] ^ c_[2];
  c20_ = c_[2] ^ c_[0];
  c13_ = c_[1] ^ c_[3];
  c30_ = c_[3] ^ c_[0];
  c34_ = c_[3] ^ c_[4];
  c42_ = c_[4] ^ c_[2];
  // A small rotation w changes c_[k] by w * (u * v) - v * (u * w). D_[k] is the transpose of that
  // map, so D_[k] * x is the gradient of c_[k] * x.
  for (int k = 0; k < 5; ++k) D_[k] = mat3::identity() * (u[k] * v[k]) - outer(u[k], v[k]);
  stale_df_ = false;
}

// A triple product is zero when its three normals lie in one plane. The triples 0 1 2, 0 1 3 and 2
// 3 4 give three equations for the three degrees of freedom of a rotation.
vec3 ph_fsf::residuals() const {
  update_c();
  return {c01_ * c_[2], c01_ * c_[3], c23_ * c_[4]};
}

mat3 ph_fsf::jacobian() const {
  update_df();
  // Rows: the gradients of the triple products by a rotation applied on the left of R.
  const vec3 g0 = D_[2] * c01_ + D_[1] * c20_ + D_[0] * c12_;
  const vec3 g1 = D_[3] * c01_ + D_[1] * c30_ + D_[0] * c13_;
  const vec3 g2 = D_[4] * c23_ + D_[3] * c42_ + D_[2] * c34_;
  return {g0[0], g0[1], g0[2], g1[0], g1[1], g1[2], g2[0], g2[1], g2[2]};
}

// Returns the residual from before the step, so the caller's convergence test lags one step behind
// R.
vec3 ph_fsf::newton_step() {
  const vec3 f = residuals();
  const mat3 j = jacobian();
  const vec3 delta = -(umath::invert(j) * f);
  set_rotation(ph_exp_so3(delta) * R);
  return f;
}

ph_fsf_end ph_fsf_iterate(ph_fsf& s, const mat3& r) {
  ph_fsf_end end;
  s.set_rotation(r);
  // m is both countdown and state: above 90 the sides are tested, and from 4 down to 0 the result
  // is polished. Without convergence the loop ends after 101 steps, and the last rotation still
  // has to pass the side test below.
  int m = 100;
  for (;;) {
    if (m > 90) {
      // Only the first ten steps test the sides: a sample that starts with points behind
      // one camera and in front of the other leads to a mirrored solution.
      s.update_n();
      const int h0 = s.hspace(0, s.baseline());
      bool same = h0 != 0;
      for (int k = 1; k < 5 && same; ++k) same = s.hspace(k, s.baseline()) == h0;
      // R has not moved since this test, so the one after the loop fails too and an empty end is
      // returned.
      if (!same) break;
    }
    ++end.k;
    end.f = s.newton_step();
    if (m > 5 && end.f * end.f < ph_fsf::kConverged * ph_fsf::kConverged) {
      m = 4;  // five further steps polish the converged rotation
      continue;
    }
    if (--m < 0) break;
  }
  s.update_n();
  const vec3 n = s.baseline();
  const int h0 = s.hspace(0, n);
  bool same = h0 != 0;
  for (int k = 1; k < 5 && same; ++k) same = s.hspace(k, n) == h0;
  if (!same) return ph_fsf_end{};
  end.candidate = true;
  end.R = s.R;
  // Negating n turns points behind both cameras into points in front of both.
  end.n = h0 < 0 ? -n : n;
  return end;
}

// ---- ph_anpassung_sb_sb_fin ---------------------------------------------------------------

ph_anpassung_sb_sb_fin::ph_anpassung_sb_sb_fin(const ph::logstream& log) : log_(log) {
  auto& cover = thread_rotation_covering();
  if (cover.size() == 0) {
    cover.init(4);
    if (std::ostream* os = log_.stream())
      *os << "u_so3: " << cover.size() << " Samples" << std::endl;
  }
}

void ph_anpassung_sb_sb_fin::init(const ph_sbuendel& first, const ph_sbuendel& second) {
  // Only the addresses are kept, so both bundles must live until opt has copied them in refine.
  first_ = &first;
  second_ = &second;
  num::random& g = num::thread_random();
  // The fixed seed makes the shuffle repeatable. The check draw uses up one number whether or not
  // there is a log, so logging does not alter the order.
  g.seed(12345);
  const double check = g();
  if (std::ostream* os = log_.stream()) *os << "drand-check: " << check << std::endl;
  ph::common_weighted(common_, first, second);
  num::random_shuffle(common_.begin(), common_.end(), num::rand_int_func(g));
  tuples_.clear();
  ph_quintupel_generator::get(static_cast<int>(common_.size()), tuples_);
}

void ph_anpassung_sb_sb_fin::search_tuple(int t) {
  const ph_quintupel& q = tuples_[static_cast<std::size_t>(t)];
  std::vector<ph_fsf_nss_entry>& out = cand_[static_cast<std::size_t>(t)];
  ph_fsf s;
  vec3 a5{}, u5{};
  // With five common points the check slot is -1: dev_e stays 0 and nothing is read for it.
  const bool has_check = q.i[5] >= 0;
  // q.i holds positions in common_, not point indices, hence the double lookup. Five rays feed the
  // solver; the sixth is held back to judge its solutions.
  for (int k = 0; k < (has_check ? 6 : 5); ++k) {
    const int p = common_[static_cast<std::size_t>(q.i[k])];
    const vec3 a = camera_dir(*first_, *first_->rays.find(p));
    const vec3 u = camera_dir(*second_, *second_->rays.find(p));
    if (k < 5) {
      s.a[k] = a;
      s.u[k] = u;
    } else {
      a5 = a;
      u5 = u;
    }
  }
  const auto& cover = thread_rotation_covering();
  const int n_samples = cover.size();
  // Where the lanes give up, one by one: a throw then leaves the earlier candidates listed.
  const bool all = ph_fsf_iterate_all(s, ends_.data());
  for (int i = 0; i < n_samples; ++i) {
    ph_fsf_end& end = ends_[static_cast<std::size_t>(i)];
    if (!all) end = ph_fsf_iterate(s, cover.punkt(i));
    if (!end.candidate) continue;
    ph_fsf_nss_entry e;
    e.i_so3 = i;
    e.q = umath::h_exp_so3(fnkt::inv_exp_so3(end.R));
    e.f = end.f;
    if (has_check) {
      // Zero when the sixth pair of rays is coplanar with the baseline, as an exact pose requires.
      const double r = end.n * (u5 ^ (end.R * a5));
      e.dev_e = r * r;
    }
    e.n = end.n;
    e.k = end.k;
    out.push_back(e);
  }
}

// Puts each tuple's best candidate first. The sort is stable, so equal errors, as with five common
// points, keep the order of the covering.
void ph_anpassung_sb_sb_fin::sort_candidates() {
  for (auto& l : cand_)
    std::stable_sort(l.begin(), l.end(), [](const ph_fsf_nss_entry& x,
                                            const ph_fsf_nss_entry& y) { return x.dev_e < y.dev_e; });
}

// Averages the best candidate of each tuple that has one, giving less weight to baselines far from
// the mean relative to their spread. voa_ and used run in parallel. At least one candidate is
// needed for a non-zero sum_w_, which start_pose checks beforehand.
void ph_anpassung_sb_sb_fin::consensus_pose(mat3& r, vec3& t) {
  voa_.clear();
  std::vector<int> used;
  for (std::size_t i = 0; i < cand_.size(); ++i) {
    if (cand_[i].empty()) continue;
    ph_voa2_eintrag<vec3> e;
    e.x = cand_[i].front().n;
    voa_.push_back(e);
    used.push_back(static_cast<int>(i));
  }
  // The zero matrix makes every d zero in the first pass, which therefore yields the plain mean.
  cov_inv_ = mat3{};
  for (int pass = 0; pass < kConsensusPasses; ++pass) {
    sum_w_ = 0;
    vec3 s{};
    for (ph_voa2_eintrag<vec3>& e : voa_) {
      e.d = e.xc * (cov_inv_ * e.xc);
      // A d of 3 still has weight 1; a d of 6 gives exp(-1), about 0.37.
      e.w = e.d <= kConsensusCut ? 1.0 : std::exp(-(e.d / kConsensusCut - 1));
      sum_w_ += e.w;
      s = s + e.x * e.w;
    }
    mean_ = s / sum_w_;
    cov_ = mat3{};
    for (ph_voa2_eintrag<vec3>& e : voa_) {
      e.xc = e.x - mean_;
      cov_ = cov_ + outer(e.xc, e.xc) * e.w;
    }
    cov_ = cov_ / sum_w_;
    // The small diagonal term keeps the matrix invertible when all baselines coincide and the
    // covariance is zero.
    cov_inv_ = umath::invert(cov_ + mat3::identity() * kConsensusReg);
  }
  t = mean_;
  // Rotations are averaged with the weights their baselines earned, not with weights of their own.
  ph_so3_mean qm;
  for (std::size_t i = 0; i < used.size(); ++i)
    qm.insert(cand_[static_cast<std::size_t>(used[i])].front().q, voa_[i].w);
  qm.iterate();
  qm.iterate();
  r = umath::so3_hom_hnonzero(umath::unit(qm.M));
}

bool ph_anpassung_sb_sb_fin::start_pose(mat3& r, vec3& t) {
  bool any = false;
  for (const auto& l : cand_) any = any || !l.empty();
  if (!any) return false;
  if (static_cast<int>(tuples_.size()) >= kConsensusTuples) {
    consensus_pose(r, t);
    return true;
  }
  // With few tuples the smallest check error wins outright; on a tie the earlier tuple stays.
  const ph_fsf_nss_entry* best = nullptr;
  for (const auto& l : cand_)
    if (!l.empty() && (best == nullptr || l.front().dev_e < best->dev_e)) best = &l.front();
  r = umath::so3_hom_hnonzero(best->q);
  t = best->n;
  return true;
}

void ph_anpassung_sb_sb_fin::refine(const mat3& r, const vec3& t) {
  A_ = *first_;
  B_ = *second_;
  A_.transformieren_absolut(ph::igl3{r, t});
  B_.reset_trf();
  ph_pgruppe P;
  auto update_points = [&] {
    ph::triangulate_sb_sb(A_, B_, P);
    ph::wichten(A_, P);
    ph::wichten(B_, P);
    { ph::weighting wa(A_, P, log_); }
    { ph::weighting wb(B_, P, log_); }
  };
  update_points();
  // The centre of rotation comes from the first triangulation and stays fixed. Points and weights
  // are renewed only at the end of a pass, so the steps within one pass see the same points.
  const vec3 s = ph::sp_fin(P);
  for (int pass = 0; pass < kRefinePasses; ++pass) {
    {
      const vec3 g = ph::dw_dev(A_, P, s);
      const mat3 h = ph::ddw_dev(A_, P, s);
      A_.rotieren(vec3(-(umath::invert(h) * g)), s);
    }
    {
      vec3 g{};
      mat3 h{};
      for (ph::cc_iterator<ph_pgruppe> it(A_, P); it.valid(); ++it) {
        const vec3 d = it.ray().trf.dir;
        const double w = it.weight();
        const vec3 p = it.point().inf ? it.point().p_trf : it.point().p_trf - A_.pos;
        const double c = d * p;
        const vec3 v = d ^ p;
        g = g + v * (-2 * w * c);
        h = h + ((outer(d, p) + outer(p, d)) * (0.5 * c) - mat3::identity() * (c * c) +
                 outer(v, v)) * (-2 * w);
      }
      A_.translatieren(-(umath::invert(h) * g));
    }
    {
      const vec3 g = ph::dw_dev(B_, P, s);
      const mat3 h = ph::ddw_dev(B_, P, s);
      B_.rotieren(vec3(-(umath::invert(h) * g)), s);
    }
    {
      // The weighted squared distances of the points from the rays are quadratic in the position
      // of B_, so one step reaches their minimum for fixed points and weights. Points at infinity
      // are skipped because moving the camera does not change their direction.
      vec3 g{};
      mat3 h{};
      for (ph::cc_iterator<ph_pgruppe> it(B_, P); it.valid(); ++it) {
        if (it.point().inf) continue;
        const vec3 d = it.ray().trf.dir;
        const double w = it.weight();
        const vec3 p = it.point().p_trf - B_.pos;
        g = g + (p - d * (d * p)) * (-2 * w);
        h = h + (mat3::identity() - outer(d, d)) * (2 * w);
      }
      B_.translatieren(-(umath::invert(h) * g));
    }
    update_points();
  }
}

bool ph_anpassung_sb_sb_fin::opt() {
  cand_.assign(tuples_.size(), {});
  // Room for one candidate per covering rotation: the search itself allocates nothing.
  const std::size_t n_samples = static_cast<std::size_t>(thread_rotation_covering().size());
  for (auto& l : cand_) l.reserve(n_samples);
  ends_.resize(n_samples);
  for (std::size_t t = 0; t < tuples_.size(); ++t) search_tuple(static_cast<int>(t));
  sort_candidates();
  mat3 r;
  vec3 t;
  if (!start_pose(r, t)) return false;
  refine(r, t);
  // Applying the inverse of the second bundle's pose to the first expresses it in the second's
  // frame.
  const mat3 rb_inv = umath::trans(B_.orn);
  A_.transformieren(ph::igl3{rb_inv, -(rb_inv * B_.pos)});
  B_.reset_trf();
  result_.m = A_.orn;
  // Rays alone do not fix the scale, so only the direction is kept: without rotation, positions
  // (3, 0, 0) and (1, 0, 0) give (1, 0, 0).
  result_.t = umath::unit(A_.pos);
  return true;
}

std::ostream& ph_anpassung_sb_sb_fin::out_tab(std::ostream& os) const {
  tab_table tab('+');
  tab.new_caption();
  tab << "ph_anpassung_sb_sb_fin";
  tab.new_separator();
  tab.new_row();
  tab << "i_qt" << "i_so3" << "dev_e" << "k" << "q" << "n" << "norm2(f)";
  tab.new_separator();
  for (std::size_t t = 0; t < cand_.size(); ++t) {
    for (std::size_t j = 0; j < cand_[t].size(); ++j) {
      const ph_fsf_nss_entry& e = cand_[t][j];
      tab.new_row();
      // The tuple number stands only in the first row of its group, which after opt is the best
      // candidate.
      if (j == 0)
        tab << static_cast<int>(t);
      else
        tab << "";
      tab << e.i_so3 << e.dev_e << e.k << e.q << e.n << std::sqrt(e.f * e.f);
    }
  }
  return os << tab;
}
