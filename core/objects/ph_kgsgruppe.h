// ph_kgsgruppe: the cameras of one lens: their camera sequences by camera index, the lens's
// filmback and focal length (centimetres) and its zoom and distortion function, of which every
// camera sequence holds its own clone. Changing the lens values or the function recomputes the
// rays of every camera sequence. Bundle sequences and frames named by the callers are checked
// (std::out_of_range), missing camera sequences throw ph_undefined_index.
#ifndef MRV_CORE_OBJECTS_PH_KGSGRUPPE_H
#define MRV_CORE_OBJECTS_PH_KGSGRUPPE_H

#include <iosfwd>
#include <map>

#include "core/objects/ph_kgsequenz.h"
#include "util/kiv_demapper.h"

class ph_kgsgruppe {
 public:
  using map_type = std::map<int, ph_kgsequenz>;
  using iterator = kiv::demapper<map_type::iterator>;

  ph_kgsgruppe();

  // ph_object_already_in_use, n_sbs unchanged, once the group holds a camera sequence.
  void set_n_sbs(int n);
  int n_sbs() const { return n_sbs_; }
  // Takes ownership of f; every camera sequence gets a clone and recomputes its rays.
  void set_zd_func(ph_zoom_distortion_func* f);
  const ph_zoom_distortion_func* zd_func() const { return func_.get(); }
  void set_fb_fl(double w, double h, double fl);
  void set_fb_w(double w);
  void set_fb_h(double h);
  void set_fl(double fl);
  double fb_w() const { return fb_w_; }
  double fb_h() const { return fb_h_; }
  double fl() const { return fl_; }

  iterator find_or_throw(int i);
  const ph_kgsequenz& get(int i) const;
  void w(int i, double weight);
  // Focal length of the frame in pixels.
  double length_px_by_dl(int i, int frame) const;
  // Static weight and fixed flag of one ray, through its img and u_orig records.
  void w_stat_orig(iterator it, int j, int frame, int point, double weight);
  void w_stat_fixed_orig(iterator it, int j, int frame, int point, bool fixed);

  void translatieren(const ph::vec3& v);
  void skalieren(const ph::vec3& pivot, double s);
  void rotieren(const ph::mat3& r, const ph::vec3& pivot);
  void rotieren(const ph::quat& q, const ph::vec3& pivot);
  void rotieren(const ph::vec3& w, const ph::vec3& pivot);
  void transformieren(const ph::igl3& t);

  // The camera sequences; the owner adds them (init with n_sbs, a clone of the function,
  // update_strahlen).
  map_type kgs;

 private:
  void update_u_orig();
  const ph_kgsequenz& lookup(int i) const;

  int n_sbs_ = 0;
  kiv::clone_ptr<ph_zoom_distortion_func> func_;
  double fb_w_ = 2.0;
  double fb_h_ = 2.0;
  double fl_ = 1.0;
};

std::ostream& operator<<(std::ostream& os, const ph_kgsgruppe& g);

#endif
