// The two-bundle solvers: the relative orientation of a first ray bundle against a second from
// the points both see. The result is the pose of the first bundle in the frame of the second:
// its rotation maps directions of the first camera's frame into the second's, its
// translation points from the second camera's position to the first's. The baseline length is
// not determined; ph_anpassung_sb_sb_fin gives it length 1.
//
// ph_anpassung_sb_sb_fin searches in four stages: for each five-point tuple (ph_quintupel) a
// Newton iteration on three coplanarity conditions from every rotation of the thread's level-4
// covering (795 rotations); the candidates of a tuple sorted by the coplanarity residual of
// its check point; a start pose from the best candidate (fewer than eight tuples) or from a
// robust consensus of every tuple's best; twenty passes of Newton steps of both bundles
// against points triangulated from the pair. init reseeds the thread's num::random with 12345,
// so a pair always gives the same result. The iterations of a tuple's rotations run side by
// side in the lanes of vectors of doubles (ph_fsf_iterate_all), each with the bits of the
// iteration of one rotation (ph_fsf_iterate).
//
// Camera-frame directions are orn_ref^T times a ray's orig direction: what the bundle's
// orientation maps to world directions.
#ifndef MRV_CORE_ADJUST_PH_ANPASSUNG_SB_SB_H
#define MRV_CORE_ADJUST_PH_ANPASSUNG_SB_SB_H

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "core/adjust/ph_quintupel.h"
#include "core/adjust/ph_voa.h"
#include "core/objects/ph_logstream.h"
#include "core/objects/ph_motion.h"
#include "core/objects/ph_sbuendel.h"

// The interface of the two-bundle solvers; created on the caller's stack and destroyed as
// its own type (no virtual destructor).
class ph_anpassung_sb_sb_base {
 public:
  virtual void init(const ph_sbuendel& first, const ph_sbuendel& second) = 0;
  virtual bool opt() = 0;
  virtual ph::igl3 trf() const = 0;

 protected:
  ~ph_anpassung_sb_sb_base() = default;
};

// One candidate of the five-point search.
struct ph_fsf_nss_entry {
  std::int32_t i_so3 = 0;  // the covering rotation the iteration started from
  ph::quat q{};            // final rotation, scalar part first and never negative
  ph::vec3 f{};            // residuals of the last Newton step, before its update
  double dev_e = 0;        // squared coplanarity residual of the check point
  ph::vec3 n{};            // unit baseline, the five points in front of both cameras
  std::int32_t k = 0;      // Newton steps taken
};

// The five-point working set: u_k the second bundle's directions, a_k the first's and
// v_k = R a_k, c_k = u_k x v_k the coplanarity normals. f vanishes when the five normals are
// coplanar; their common normal n is then the baseline. Products and derivatives are cached
// behind stale flags that every change of R sets.
class ph_fsf {
 public:
  // The iteration has converged below this residual norm.
  static constexpr double kConverged = 1e-12;

  ph::vec3 u[5];
  ph::vec3 v[5];
  ph::vec3 a[5];
  ph::mat3 R = ph::mat3::identity();

  // R and v_k = R a_k; everything stale.
  void set_rotation(const ph::mat3& r);
  // n: the unit eigenvector of the smallest eigenvalue of sum c_k c_k^T (kept when that
  // matrix has no positive trace).
  void update_n() const;
  // +1 when point k lies in front of both cameras for baseline n, -1 behind both, else 0.
  int hspace(int k, const ph::vec3& n) const;
  void update_df() const;
  // One Newton step: returns f before the update; R := exp([-J^-1 f]x) R. umath::divnull for
  // a singular Jacobian.
  ph::vec3 newton_step();
  // The derivative of residuals() by a rotation exp([w]x) applied on the left of R, at w = 0.
  ph::mat3 jacobian() const;
  // The three triple products, from the current normals.
  ph::vec3 residuals() const;
  const ph::vec3& baseline() const { return n_; }

 private:
  void update_c() const;

  mutable ph::vec3 c_[5];
  mutable ph::vec3 c01_, c23_, c12_, c20_, c13_, c30_, c34_, c42_;
  mutable ph::mat3 D_[5];
  mutable ph::vec3 n_{};
  mutable bool stale_c_ = true, stale_df_ = true, stale_n_ = true;
};

// exp([w]x) by Rodrigues' formula; the identity for w = 0.
ph::mat3 ph_exp_so3(const ph::vec3& w);

// How the iteration from one covering rotation ended: with a candidate (the final rotation,
// the baseline that puts the five points in front of both cameras, the residuals of the last
// step and the number of steps) or without one.
struct ph_fsf_end {
  bool candidate = false;
  std::int32_t k = 0;
  ph::mat3 R{};
  ph::vec3 n{}, f{};
};

// The iteration of the five-point search from rotation r on s: up to ten cheirality tests
// in the first steps, Newton steps until |f| < ph_fsf::kConverged and five more (at most
// 101), the final test. s keeps its state, the baseline included. Throws umath::divnull for
// a singular Jacobian.
ph_fsf_end ph_fsf_iterate(ph_fsf& s, const ph::mat3& r);
// The iterations from every rotation of the thread's covering, in order, into ends (one per
// rotation), with the bits of ph_fsf_iterate on a fresh ph_fsf with the rays of s: several
// rotations at once in the lanes of a vector of doubles, the widest the processor runs (2;
// 4 with AVX; 8 with AVX-512) up to `width` (0: no limit). False, ends undefined, when a
// rotation meets a singular Jacobian or a normal sum without positive trace, where
// ph_fsf_iterate throws or carries the baseline of an earlier rotation over: the caller
// then iterates one by one.
bool ph_fsf_iterate_all(const ph_fsf& s, ph_fsf_end* ends, int width = 0);

class ph_anpassung_sb_sb_fin : public ph_anpassung_sb_sb_base {
 public:
  // Builds the thread's rotation covering at its first use ("u_so3: 795 Samples").
  explicit ph_anpassung_sb_sb_fin(const ph::logstream& log);
  ~ph_anpassung_sb_sb_fin() = default;

  // Reseeds the thread's generator (12345, "drand-check: " and its first draw), collects and
  // shuffles the weighted common points and fetches their tuples.
  void init(const ph_sbuendel& first, const ph_sbuendel& second) override;
  // False, the result unchanged, when no tuple has a candidate.
  bool opt() override;
  ph::igl3 trf() const override { return result_; }
  // The candidate table.
  std::ostream& out_tab(std::ostream& os) const;

  // The candidates of tuple t, one Newton iteration per covering rotation.
  void search_tuple(int t);
  void sort_candidates();

  const std::vector<int>& common() const { return common_; }
  const std::vector<ph_quintupel>& tuples() const { return tuples_; }
  const std::vector<std::vector<ph_fsf_nss_entry>>& candidates() const { return cand_; }
  const std::vector<ph_voa2_eintrag<ph::vec3>>& consensus() const { return voa_; }

 private:
  // Start pose from the best candidate or the consensus; false without any candidate.
  bool start_pose(ph::mat3& r, ph::vec3& t);
  void consensus_pose(ph::mat3& r, ph::vec3& t);
  void refine(const ph::mat3& r, const ph::vec3& t);

  ph::logstream log_;
  const ph_sbuendel* first_ = nullptr;
  const ph_sbuendel* second_ = nullptr;
  ph_sbuendel A_, B_;
  std::vector<int> common_;
  std::vector<ph_quintupel> tuples_;
  std::vector<std::vector<ph_fsf_nss_entry>> cand_;
  std::vector<ph_voa2_eintrag<ph::vec3>> voa_;
  std::vector<ph_fsf_end> ends_;  // one per covering rotation, reused by every tuple
  double sum_w_ = 0;
  ph::mat3 cov_{};
  ph::mat3 cov_inv_{};
  ph::vec3 mean_{};
  ph::igl3 result_ = ph::igl3::identity();
};

#endif
