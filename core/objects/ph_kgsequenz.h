// ph_kgsequenz: one camera as the core sees it: the camera geometry of every frame (zoom,
// shift, stereo values), its zoom and distortion function, one bundle sequence per point group
// and, per bundle sequence, the frames in which each point was tracked. calc_strahl turns a
// tracked original direction into the ray of that frame: through the function at the frame's
// zoom, shifted, turned by the bundle sequence's orientation and by the bundle's pose. Every
// zoom or shift change recomputes that frame's rays; the function is set to a frame once for
// all of that frame's rays. A held sequence defers the computation until it is released (the
// loader builds its rays that way). Frame, bundle-sequence and point indices are checked
// (std::out_of_range, ph_undefined_index); one thread uses a sequence at a time.
#ifndef MRV_CORE_OBJECTS_PH_KGSEQUENZ_H
#define MRV_CORE_OBJECTS_PH_KGSEQUENZ_H

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "core/objects/ph_sbsequenz.h"
#include "core/objects/ph_zd_func.h"
#include "util/kiv_clone_ptr.h"
#include "util/kiv_map_vector.h"
#include "util/kiv_set_interval.h"

// The camera geometry of one frame.
struct ph_kgeometrie {
  umath::vek2d shift{};  // lens-centre shift in the image plane at distance zoom
  double zoom = 1.0;
  bool zoom_defd = true;
  double focus = 100.0;
  double iocular = 0.0;
  double vshift = 0.0;
  double dshift = 0.0;  // stereo depth shift, cm
  double reserved = 0.0;  // copied with the rest, read by nothing
};

namespace ph {

// Per point index, the frames in which the point was tracked in one bundle sequence.
struct track_info_track {
  kiv::set_interval<int> frames;
  std::uint64_t hash = 0;  // cached hash of frames, 0 = not computed
};

struct track_info : kiv::map_vector<int, track_info_track> {
  using track = track_info_track;
  // The track of p; ph_undefined_index when p has none.
  const track& presence(int p) const;
};

struct sb_const_tupel_entry {
  const ph_sbuendel* sb = nullptr;
  bool defd = false;
};

}  // namespace ph

class ph_kgsequenz {
 public:
  // The values of frame_type: the project's camera types "SEQUENCE" and "REF_FRAME".
  enum frame_type_enum : int { sequence = 0, ref_frame = 1 };

  ph_kgsequenz();
  // A new id; everything else copied, the function cloned.
  ph_kgsequenz(const ph_kgsequenz& o);
  // Everything but the id.
  ph_kgsequenz& operator=(const ph_kgsequenz& o);
  ~ph_kgsequenz();

  // The calling thread's running-id counter (the core loader sets it to 1 per project load).
  static void set_next_id(int id);
  static int next_id();

  // Shapes the sequence: n_sbs bundle sequences of n_kg undefined frames each (rays removed,
  // tracks and existing camera geometries kept). Throws ph_bad_initialization, after shaping,
  // for a reference frame with other than one frame.
  void init(int n_sbs, int n_kg, int frame_type, bool is_fcp, bool is_lcnt, int i_kgs);
  void set_i_kgs(int i_kgs);

  // The ray of point p in frame f of s. std::out_of_range for a frame outside the sequence,
  // ph_undefined_index when the bundle has no ray record for p.
  void calc_strahl(ph_sbsequenz& s, int f, int p);
  // calc_strahl for each of the n points in turn, the function set to the frame once.
  void calc_strahlen(ph_sbsequenz& s, int f, const int* points, std::size_t n);
  // The same for the points that each(visit) hands to visit one by one; the function is set
  // to the frame at the first of them. Whatever each does before a visit is done before
  // that ray is computed.
  template <class Each>
  void calc_strahlen_each(ph_sbsequenz& s, int f, Each&& each);
  // Records p as tracked in frame f of bundle sequence j with the original direction u, and
  // computes its ray; returns the ray record.
  ph_strahl_eintrag& u_orig_insert(int j, int f, int p, const umath::vek3d& u);
  // u_orig_insert where the track of p in bundle sequence j already holds f: the ray only.
  ph_strahl_eintrag& u_orig_insert_tracked(int j, int f, int p, const umath::vek3d& u);
  // Every tracked ray, frame by frame; tracked frames at or past n_kg are skipped.
  void update_strahlen();
  void update_strahlen_kg(int f);

  // ---- Held rays ---------------------------------------------------------------------------
  // While held, calc_strahl checks its indices and sets the function to the frame as always,
  // but leaves the ray's computed records (cam, orig, trf) as they are. release_strahlen ends
  // the hold and computes every tracked ray once (update_strahlen), which gives each ray what
  // the same calls without the hold would have left in it. When setting the function to a
  // frame failed during the hold, the release computes nothing: as unheld, the first ray of
  // the sequence would have failed and none been computed.
  void hold_strahlen();
  void release_strahlen();
  bool strahlen_held() const { return held_; }

  void set_shift(int f, const umath::vek2d& shift);
  void set_zoom(int f, double zoom);
  void set_zoom_all(double zoom);
  void scale_zoom(int f, double factor);
  void skalieren_sb(int j, int f, const ph::vec3& pivot, double s, double z);

  void translatieren(const ph::vec3& v);
  void skalieren(const ph::vec3& pivot, double s);
  void rotieren(const ph::mat3& r, const ph::vec3& pivot);
  void rotieren(const ph::quat& q, const ph::vec3& pivot);
  void rotieren(const ph::vec3& w, const ph::vec3& pivot);
  void transformieren(const ph::igl3& t);

  void sb_const_tupel(int f, std::vector<ph::sb_const_tupel_entry>& out) const;

  int n_sbs() const { return static_cast<int>(sbs.size()); }
  int n_kg() const { return static_cast<int>(kg.size()); }

  // ---- Reports ----------------------------------------------------------------------------
  std::ostream& out_tab_defd(std::ostream& os) const;
  std::ostream& out_tab_presence(std::ostream& os) const;
  std::ostream& out_tab_status(std::ostream& os) const;
  std::ostream& out_tab_geo(std::ostream& os) const;

  int i_kgs = -1;
  double fov_width_px = 2000.0;
  double fov_height_px = 2000.0;
  int frame_type = sequence;  // a frame_type_enum value
  double weight = 1.0;
  double zoom_factor = 1.0;
  std::vector<ph_sbsequenz> sbs;
  std::vector<ph_kgeometrie> kg;
  kiv::clone_ptr<ph_zoom_distortion_func> zd_func;
  std::vector<ph::track_info> track;
  bool dynamic_zoom = false;
  bool is_fcp = false;
  bool is_lcnt = false;
  umath::vek3d offset{};
  int id = 0;

 private:
  void copy_fields(const ph_kgsequenz& o);
  // The zoom, focus and frame f of g into the function, then its overrides.
  void select_frame(int f, const ph_kgeometrie& g);
  // The computed records of ray r (point p) of bundle b in frame geometry g; the function
  // already set to the frame.
  void strahl(const ph_sbsequenz& s, ph_sbuendel& b, const ph_kgeometrie& g, ph_strahl_eintrag& r,
              int p);

  // Hold state, never copied: a copy starts unheld, its records as they are.
  bool held_ = false;
  bool hold_failed_ = false;

  // Reused buffers of update_strahlen, so that steady recomputation allocates nothing; never
  // copied.
  struct scratch_type {
    scratch_type() = default;
    scratch_type(const scratch_type&) {}
    scratch_type& operator=(const scratch_type&) { return *this; }
    std::vector<int> first;   // per frame: start of its points in `points`
    std::vector<int> points;  // tracked points, grouped by frame, ascending in each group
  } scratch_;
};

// The properties table.
std::ostream& operator<<(std::ostream& os, const ph_kgsequenz& k);

namespace ph {

// The camera's bundle in group id at frame, by which every stage reaches a bundle;
// std::out_of_range for a group or frame outside the camera's sequences.
inline ph_sbuendel& bundle(const ph_kgsequenz& k, int id, int frame) {
  return const_cast<ph_kgsequenz&>(k)
      .sbs.at(static_cast<std::size_t>(id))
      .entries.at(static_cast<std::size_t>(frame))
      .second;
}

// Whether camera k sees a point of group i_pg in frame f: the frame's bundle holds a ray.
// A frame the camera does not observe in a group keeps its state there; a stage may place it,
// but never counts it as calculated. std::out_of_range for a group or frame outside k.
bool observes(const ph_kgsequenz& k, int i_pg, int f);

}  // namespace ph

template <class Each>
void ph_kgsequenz::calc_strahlen_each(ph_sbsequenz& s, int f, Each&& each) {
  if (held_) {
    each([&](int p) { calc_strahl(s, f, p); });
    return;
  }
  // Looked up at the first point, so that an empty frame checks nothing, as no call would.
  const ph_kgeometrie* g = nullptr;
  ph_sbuendel* b = nullptr;
  each([&](int p) {
    if (g == nullptr) {
      const ph_kgeometrie& geo = kg.at(static_cast<std::size_t>(f));
      ph_sbuendel& bundle = s.entries.at(static_cast<std::size_t>(f)).second;
      ph_strahl_eintrag* r = bundle.rays.find(p);
      if (r == nullptr) throw ph_undefined_index(p);
      select_frame(f, geo);
      g = &geo;
      b = &bundle;
      strahl(s, bundle, geo, *r, p);
      return;
    }
    ph_strahl_eintrag* r = b->rays.find(p);
    if (r == nullptr) throw ph_undefined_index(p);
    strahl(s, *b, *g, *r, p);
  });
}

#endif
