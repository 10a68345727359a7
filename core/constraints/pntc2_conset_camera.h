// pntc2::conset_camera: the camera constraint set of one scene-constraint solution, one record
// per camera with its position and rotation constraint (owned by the camera's entry, not by
// the set) and its two paths, each under the trial transform the solver sets. Also the
// queries over both constraint sets (point group and cameras) and the progress message of the
// solver's searches. Records are visited in ascending camera index.
#ifndef MRV_CONSTRAINTS_PNTC2_CONSET_CAMERA_H
#define MRV_CONSTRAINTS_PNTC2_CONSET_CAMERA_H

#include <iosfwd>
#include <map>

#include "core/constraints/pntc2_conset.h"
#include "core/constraints/pos/pntc2_pos.h"
#include "core/constraints/rot/pntc2_rot.h"
#include "core/objects/ph_logger.h"

namespace pntc2 {

class conset_camera {
 public:
  struct camera {
    pos_constraint_base* pos = nullptr;
    rot_constraint_base* rot = nullptr;
    pntc2::pos_path pos_path;
    pntc2::rot_path rot_path;
    double weight = 1.0;
    bool enabled = false;
    bool is_sequence = true;
    // The rotation path's statistics: the weight of its enabled entries.
    bool rot_up_to_date = false;
    double rot_sum_of_weights = 0;

    // Centroid and weights of the enabled entries of both paths.
    void update_statistics();
  };

  bool is_scale_fixing() const;
  bool is_translate_fixing() const;
  bool is_rotate_fixing() const;
  symm::p_space get_p_space() const;
  symm::pa_space get_pa_space() const;
  symm::t_space get_t_space() const;

  // Both path transforms to the identity, transformed values recomputed.
  void reset_transform();
  // Both path transforms from the similarity a (rotation of its linear part for the rotation
  // path); an exact copy of the positions under the exact identity.
  void transform(const trf3& a);
  void align_to_establish();
  void set_established(bool e);
  void prepare_visual();
  // The unit mean polar vector of the sequence cameras; (0, 1, 0) without a sequence camera
  // or when their polar vectors cancel.
  vec3 get_avg_polar_vector() const;
  std::ostream& out_tab(std::ostream& os) const;
  // The table "conset_camera": camera index and the distance of its position constraint.
  std::ostream& to_tab(std::ostream& os) const;

  std::map<int, camera> cameras;
  bool debug = false;
};

// ---- Queries over both sets ---------------------------------------------------------------
bool conset_is_scale_fixing(const conset_pgroup& pg, const conset_camera& cams);
// One Newton step over the translation-single-step constraints; never throws (zero and a
// line through kiv::report after a failure).
vec3 conset_translate_single_step(const conset_pgroup& pg, const point_set_base& ps,
                                  const conset_camera& cams);
// A point meeting every translation-single-step constraint (and the pivot, when fixed);
// x is always written, the pivot itself when it is fixed and the answer is true.
bool conset_common_point(const conset_pgroup& pg, const conset_camera& cams, vec3& x,
                         bool pivot_fixed, const vec3& pivot);
bool conset_requires_scale(const conset_pgroup& pg, const conset_camera& cams, bool pivot_fixed,
                           const vec3& pivot);

// ---- Progress of the solver's searches ----------------------------------------------------
class message_base {
 public:
  virtual ~message_base() = default;
  virtual void init() = 0;
  virtual void set_num_attempts_scale(int n) = 0;
  virtual void set_attempt_scale(int i) = 0;
  virtual void done() = 0;
  virtual void check_if_cancelled() = 0;
};

// Reports through the context's logger: "\nConstraints", " [scale: i/n]", then " ...done".
class message : public message_base {
 public:
  explicit message(ph::logger_base& l) : logger(l) {}
  void init() override;
  void set_num_attempts_scale(int n) override;
  void set_attempt_scale(int i) override;
  void done() override;
  void check_if_cancelled() override;

  ph::logger_base& logger;
  int i_text = 0;
  int i_attempt = 0;
  int i_num_attempts = 0;
  int i_done = 0;
};

}  // namespace pntc2

#endif
