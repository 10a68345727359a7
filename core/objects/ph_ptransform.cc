/*
 * Edits a point group's translation, rotation and scale and keeps the cached composite in step
 * with them. Each change ends in refresh_and_update, which rebuilds the composite before it calls
 * update_trf, so the hook reads a current pose. The quaternion and vector overloads only convert
 * to a matrix and forward.
 */
#include "core/objects/ph_ptransform.h"

using ph::mat3;
using ph::vec3;

void ph_ptransform::refresh_and_update() {
  for (int i = 0; i < 9; ++i) composite.m.m[i] = scale * rotation.m[i];
  composite.t = translation;
  update_trf();
}

void ph_ptransform::translatieren(const vec3& v) {
  translation += v;
  refresh_and_update();
}

void ph_ptransform::translatieren_absolut(const vec3& v) {
  translation = v;
  refresh_and_update();
}

void ph_ptransform::skalieren(double f, const vec3& c) {
  scale *= f;
  // The pivot keeps its place: along one axis, f = 2, c = 1 and translation 3 give 2 * (3 - 1) + 1
  // = 5.
  translation = f * (translation - c) + c;
  refresh_and_update();
}

void ph_ptransform::skalieren_absolut(double f) {
  scale = f;
  refresh_and_update();
}

void ph_ptransform::rotieren(const mat3& q, const vec3& c) {
  rotation = q * rotation;
  // Removes the rounding drift that repeated products build up.
  ph::orthonormalise(rotation);
  translation = q * (translation - c) + c;
  refresh_and_update();
}

void ph_ptransform::rotieren(const ph::quat& q, const vec3& c) { rotieren(umath::m_hom_so3(q), c); }
void ph_ptransform::rotieren(const vec3& w, const vec3& c) {
  rotieren(ph::rotation_of_vector(w), c);
}

void ph_ptransform::rotieren_absolut(const mat3& q) {
  rotation = q;
  ph::orthonormalise(rotation);
  refresh_and_update();
}

void ph_ptransform::rotieren_absolut(const ph::quat& q) { rotieren_absolut(umath::m_hom_so3(q)); }
void ph_ptransform::rotieren_absolut(const vec3& w) {
  rotieren_absolut(ph::rotation_of_vector(w));
}

void ph_ptransform::transformieren(const ph::igl3& t) {
  ph::compose_similarity(t, translation, rotation, scale, "transformieren");
  refresh_and_update();
}

void ph_ptransform::transformieren_absolut(const ph::igl3& t) {
  // Runs before the assignments, so a refused matrix leaves the pose unchanged.
  const double s = ph::similarity_scale(t.m, "transformieren_absolut");
  translation = t.t;
  scale = s;
  rotation = t.m / s;
  ph::orthonormalise(rotation);
  refresh_and_update();
}
