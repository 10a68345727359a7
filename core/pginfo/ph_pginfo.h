// ph::pginfo: the solver's working record of one point group. It keeps one ph::pinfo per point
// (per point and sample in a mocap group: record = sample * num_p + point, and the frame index
// is the sample index), the pivots of the frames, the survey records, the motions the group
// may still take and its point constraints with their mapper. A group has samples exactly when
// num_p differs from the number of records. Every record's conset pointer and the mapper refer
// to the pginfo that holds them; construction, copy, assignment and init restore that. The
// point group itself is always passed in; the record refers to nothing outside itself.
//
// Frames are linked to the group by add and unlinked by sub: while a bundle's linked flag is
// set, each of its rays has been added exactly once to its record. A linked frame must not
// move: stages unlink, move, relink and recompute (ph::link_info does it for a set of cameras).
#ifndef MRV_CORE_PGINFO_PH_PGINFO_H
#define MRV_CORE_PGINFO_PH_PGINFO_H

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "core/constraints/pntc2_conset.h"
#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_pgruppe.h"
#include "core/pginfo/pg_transform_restriction.h"
#include "core/pginfo/ph_pinfo.h"
#include "core/pginfo/ph_sb_ref_map.h"
#include "schema/mrv4xml_enums.h"
#include "util/kiv_map_vector.h"

namespace ph {

class pginfo;

// The survey record of one point.
struct pinfo_align {
  vec3 pos{};
  bool inf = false;
  double wp = 1.0;
  bool fixed = false;  // surveyed exactly
};

// The pivot of one frame in one point group.
struct pgi_pivot_info {
  enum semantics_enum : std::int32_t {
    undefined = 0,
    sb_position = 1,   // the camera position (or the origin): not derived from points
    interpolated = 2,  // between or from neighbouring point-based pivots
    all_points = 3,    // weighted centre of all finite points
    some_points = 4,   // weighted centre of the finite points seen
  };
  vec3 pivot{};
  double weight = 1.0;
  std::int32_t semantics = undefined;
};


// At most three positions, for the three-point alignment.
struct point_list3 {
  vec3 p[3];
  int n = 0;
};

// The mapper through which the group's constraints read its points: position in the group,
// and the point record's own ray deviation (gradient t pos - v, Hessian t).
class pntc_point_mapper : public pntc2::point_mapper_base {
 public:
  pntc_point_mapper(const pginfo* pgi = nullptr, const ph_pgruppe* pg = nullptr)
      : pgi_(pgi), pg_(pg) {}
  bool is_valid() const override { return pgi_ != nullptr && pg_ != nullptr; }
  // An undefined point for an unbound mapper or a point the group lacks; record i must exist.
  pntc2::point operator()(int index) const override;
  pntc2::point map(int index) const { return (*this)(index); }
  // A new, unbound mapper owned by the caller.
  pntc2::point_mapper_base* clone() const override { return new pntc_point_mapper; }

  // Whether the bound point group holds the point.
  bool exists(int index) const;
  void bind_pginfo(const pginfo* pgi) { pgi_ = pgi; }
  void bind_pg(const ph_pgruppe* pg) { pg_ = pg; }
  const ph_pgruppe* pg() const { return pg_; }

 private:
  const pginfo* pgi_;
  const ph_pgruppe* pg_;
};

class pginfo {
 public:
  pginfo();
  // Records, survey records, restriction, constraints (cloned), num_p, hint; not the pivots,
  // spaces or overall-motion points.
  pginfo(const pginfo& x);
  // As the copy, and the spaces; the target's constraints are replaced by clones of x's, its
  // pivots and overall-motion points stay.
  pginfo& operator=(const pginfo& x);
  ~pginfo() = default;

  // n records (surplus dropped, missing appended as defaults, kept ones unchanged).
  void init(int i_pg, bool is_cpg, int n, int num_p);

  // ---- Counting and records ----------------------------------------------------------------
  int n_records() const { return static_cast<int>(pinfos.size()); }
  int n_samples() const { return num_p > 0 ? n_records() / num_p : 0; }
  bool has_samples() const { return num_p != n_records() && num_p != 0; }
  // Record r; std::out_of_range for a record outside the group.
  pinfo& record(int r) { return pinfos.at(static_cast<std::size_t>(r)); }
  const pinfo& record(int r) const { return pinfos.at(static_cast<std::size_t>(r)); }
  int num_p_defd() const;
  int num_p_fixed() const;
  void update_points(ph_pgruppe& pg, int min_contrib, bool set_hdi, double tol);
  void clear_points();

  // ---- Per-point queries over the samples (std::out_of_range for i_p not below num_p) -----
  bool has_depth_info_all(int i_p) const;
  bool has_depth_info_any(int i_p) const;
  bool has_defd_depth_info_any(int i_p) const;
  bool is_defd_any(int i_p) const;
  bool is_backend_all(int i_p) const;
  // Sets record i_p's depth flag while the project loads, and turns pg's point into a
  // direction when it has none. ph_moving_fixed_point for a fixed point,
  // ph_inf2fin_not_welldefd for a direction that would become finite.
  void has_depth_info(int i_p, bool hdi, ph_pgruppe& pg);

  // ---- Free motions of the fixed records (their own _fixed flags) -------------------------
  pntc2::symm::p_space get_p_space_fixed() const;
  pntc2::symm::t_space get_t_space_fixed() const;
  pntc2::symm::pa_space get_pa_space_fixed() const;

  // ---- Frame links -------------------------------------------------------------------------
  // Counts ph_sb_is_linked_to_pg and returns for a linked frame.
  void add(const ph_kgsequenz& kgs, int i_pg, int frame);
  void add(const sb_ref& ref) { add(*ref.kgs, ref.i_pg, ref.i_frame); }
  // Counts ph_sb_is_not_linked_to_pg and returns for an unlinked frame.
  void sub(const ph_kgsequenz& kgs, int i_pg, int frame);
  // sub for a bundle that moves (keeping its rays) and is linked again before any record is
  // read: the sums lose its rays, but the records keep listing the frame, and the next add of
  // the same frame puts back only the sums. The records end as sub and add leave them, without erasing the frame
  // from every record's frame set and inserting it again.
  void sub_for_move(const ph_kgsequenz& kgs, int i_pg, int frame);
  void sub_all(const ph_kgsequenz& kgs);
  // The record of the ray of point p in frame f.
  int record_index(int f, int p) const { return has_samples() ? f * num_p + p : p; }
  int update_points_of_sb(const sb_ref& ref, ph_pgruppe& pg, bool set_hdi);
  int update_points_of_rays(const ph_sbuendel& sb, ph_pgruppe& pg, int min_contrib,
                            bool set_hdi, double tol);
  void update_points_seen(std::set<int>& seen, const ph_sbuendel& sb, ph_pgruppe& pg,
                          int min_contrib, bool set_hdi, double tol);

  // ---- Pivots: a missing record writes one line and gives the fallback --------------------
  const vec3& get_pivot(const sb_ref& ref) const;
  double get_pivot_weight(const sb_ref& ref) const;
  int get_pivot_semantics(const sb_ref& ref) const;
  const vec3& get_pivot_sync(const sb_ref& ref) const;
  double get_pivot_weight_sync(const sb_ref& ref) const;
  int get_pivot_semantics_sync(const sb_ref& ref) const;
  const vec3& get_pivot_hsync(const sb_ref& ref) const;
  double get_pivot_weight_hsync(const sb_ref& ref) const;
  int get_pivot_semantics_hsync(const sb_ref& ref) const;

  // ---- Motions of the whole group: pivots, records, constraints ---------------------------
  void translate(const vec3& t);
  void scale(const vec3& c, double s);
  void rotate(const mat3& r, const vec3& c);
  void transform(const igl3& x);

  // ---- The scene constraints ---------------------------------------------------------------
  pntc2::symm::t_space get_t_space() const;
  pntc2::symm::p_space get_p_space() const;
  pntc2::symm::pa_space get_pa_space() const;
  // Moves the constrained points with depth to the positions their constraints demand.
  void transform_points(ph_pgruppe& pg);
  pntc2::point_set get_points_in_conset() const;
  pntc_point_mapper& mapper() { return *static_cast<pntc_point_mapper*>(conset.mapper); }

  // ---- Entering points into the group ------------------------------------------------------
  void insert_points_into_pg(ph_pgruppe& pg, double tol);
  void insert_points_into_pg(const std::set<int>& indices, ph_pgruppe& pg_current,
                             ph_pgruppe& pg_survey);
  void insert_points_into_pg(ph_pgruppe& pg, const std::vector<igl3>& maps);
  void insert_points_into_pg(ph_pgruppe& pg, const std::vector<vec3>& shifts);

  // ---- Mocap samples and index sets --------------------------------------------------------
  void get_mocap_constellation(ph_pgruppe& pg, pslices& out) const;
  void interpolate_mocap(ph_pgruppe& pg);
  // Smooths each point's runs of defined samples within [first, end), the samples of the
  // frames that hold observations; the samples outside keep their positions, so frames that
  // no camera observes do not change the smoothing of those that one does.
  void filter_mocap(const std::vector<const ph_kgsequenz*>& cams, ph_pgruppe& pg, int first = 0,
                    int end = std::numeric_limits<int>::max());
  double& get_point_filter_cutoff_mocap(int i_p);
  std::set<int> index_set_w_zero() const;
  std::set<int> index_set_w_pos() const;
  std::set<int> index_set_inf() const;
  std::set<int> index_set_fin() const;
  void get_frames_of_points(const ph_kgsequenz* kgs, const std::set<int>& points,
                            std::set<int>& frames) const;
  void get_usable_align_points(std::set<int>& points) const;
  void split_by_align_fixed(const std::set<int>& points, std::set<int>& fixed,
                            std::set<int>& other) const;
  void get_align_pairs(const std::set<int>& points, point_list3& current,
                       point_list3& survey) const;

  // ---- Reports -----------------------------------------------------------------------------
  std::ostream& out_tab(std::ostream& os) const;
  std::ostream& out_tab_pivot(std::ostream& os) const;
  std::ostream& out_tab_mocap_num_s(std::ostream& os) const;
  std::ostream& out_tab_mocap_constellation(std::ostream& os) const;
  std::ostream& out_tab_pinfos_align(std::ostream& os) const;

  int i_pg = 0;
  bool is_cpg = false;
  std::vector<pinfo> pinfos;
  sb_ref_map<pgi_pivot_info> pivot_info;
  sb_ref_map<pgi_pivot_info> pivot_info_sync;
  sb_ref_map<pgi_pivot_info> pivot_info_hsync;
  kiv::map_vector<int, pinfo_align> pinfos_align;
  pg_transform_restriction restriction;
  pntc2::symm::p_space p_space;
  pntc2::symm::pa_space pa_space;
  pntc2::symm::t_space t_space;
  bool eom_applicable = false;
  pntc2::conset_pgroup conset;
  int num_p = 1;
  eom_mode_enum eom_mode = eom_mode_enum::NONE;
  std::vector<int> eom_points;
  bool hint_enabled = false;
  int hint_i_p_near = -1;
  int hint_i_p_far = -1;

 private:
  // Fixed points of the survey: alignment records with `fixed` set, below the record count.
  template <typename F>
  void for_each_align_fixed(F f) const;
  void rebind();
  void copy_constraints_from(const pginfo& x);
  template <typename F>
  void move_pivots(F image);
  // Record (s, i_p) with the index checked.
  const pinfo& sample_record(int s, int i_p) const { return pinfos[s * num_p + i_p]; }
  void check_point(int i_p) const;
  // std::out_of_range when a ray of sb in frame has no record.
  void check_records(const ph_sbuendel& sb, int frame) const;
  // sub, or sub_for_move with for_move.
  void sub_frame(const ph_kgsequenz& kgs, int i, int frame, bool for_move);
  // Drops the frame from moving_ and tells whether it was there.
  bool take_moving(const ph_kgsequenz& kgs, int i, int frame);

  struct moving_frame {
    const ph_kgsequenz* kgs;
    int i;
    int frame;
  };
  // The frames unlinked by sub_for_move and not yet linked again: one or two at a time.
  std::vector<moving_frame> moving_;
};

// Unlinks every linked frame of the listed cameras from the listed point groups, and links
// them again.
struct link_info {
  std::vector<ph_kgsequenz*> kgs;
  std::map<int, pginfo*> pgi;
  std::vector<sb_ref> links;

  void unlink();
  void relink();
};

}  // namespace ph

#endif
