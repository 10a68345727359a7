// ph_ptransform: the similarity x -> scale * rotation * x + translation that places a point
// group. Every motion composes after the present pose (p -> M(p), M(p) = c + L (p - c) about a
// pivot c); the _absolut forms set a part of the pose. After every change the cached composite
// equals (scale * rotation, translation), and update_trf is called once so the derived group
// re-transforms its points. Linear parts whose determinant is not positive are refused.
#ifndef MRV_CORE_OBJECTS_PH_PTRANSFORM_H
#define MRV_CORE_OBJECTS_PH_PTRANSFORM_H

#include "core/objects/ph_motion.h"

class ph_ptransform {
 public:
  ph_ptransform() = default;
  ph_ptransform(const ph_ptransform&) = default;  // copies the fields, calls nothing
  ph_ptransform& operator=(const ph_ptransform&) = default;

  // Called once at the end of every changing operation, after the composite is refreshed.
  virtual void update_trf() = 0;

  void translatieren(const ph::vec3& v);
  void translatieren_absolut(const ph::vec3& v);
  void skalieren(double f, const ph::vec3& pivot);
  void skalieren_absolut(double f);
  void rotieren(const ph::mat3& q, const ph::vec3& pivot);
  void rotieren(const ph::quat& q, const ph::vec3& pivot);
  void rotieren(const ph::vec3& w, const ph::vec3& pivot);
  void rotieren_absolut(const ph::mat3& q);
  void rotieren_absolut(const ph::quat& q);
  void rotieren_absolut(const ph::vec3& w);
  // umath::illop before any change when det(t.m) is not positive or not a number.
  void transformieren(const ph::igl3& t);
  void transformieren_absolut(const ph::igl3& t);

  ph::vec3 translation{};
  ph::mat3 rotation = ph::mat3::identity();
  double scale = 1;
  ph::igl3 composite = ph::igl3::identity();

 protected:
  ~ph_ptransform() = default;
  // The identity, without update_trf.
  void reset_transform() {
    translation = ph::vec3{};
    rotation = ph::mat3::identity();
    scale = 1;
    composite = ph::igl3::identity();
  }

 private:
  void refresh_and_update();
};

#endif
