// A lens parameter's "curve" and "surface" elements, written in the binary node form and read
// back, fill a curve and a surface through the typed members that evaluate exactly as ones
// filled directly.
#include <gtest/gtest.h>

#include <sstream>

#include "schema/curve.h"
#include "schema/mrv4xml.h"
#include "schema/surface.h"
#include "schema/tests/schema_support.h"

namespace evaluators_from_project_test {

using mrv4xml::cv_mode_enum;

// Builds the same curve and surface twice from two constant tables: directly, and as elements of a
// project that is written to bytes and read back. The fill overloads turn the elements read back
// into evaluators, and both versions are then evaluated at the same points. Rows are added to both
// sides in the same loop, so the order of insertion is the same.
struct vertex_row {
  double px, py, t1x, t1y, t2x, t2y;
  cv_mode_enum mode;
};
// Four rows but three distinct keys, 0, 4 and 9. The last row replaces the second, so the value at
// 4 ends as 2 and not 3.
constexpr vertex_row kVertices[] = {
    {0, 1, -1, 0, 1, 0.5, cv_mode_enum::SMOOTH},
    {4, 3, -2, 1, 30, 4, cv_mode_enum::BROKEN},
    {9, -1, -1, 0, 1, 0, cv_mode_enum::LINEAR},
    {4, 2, -3, 1, 2, 2, cv_mode_enum::SMOOTH},  // same key: overwrites the second
};
constexpr double kSamples[][3] = {{3.5, 100, 0.1}, {3.5, 300, 0.2}, {5, 100, 0.15},
                                  {5, 300, 0.3},   {7, 200, 0.25},  {4, 150, 0.12}};

// Vertices are taken in document order and keyed by px. A repeated key finds the existing node,
// and since every field is assigned, nothing of the earlier vertex remains.
void fill(mrv4xml::curve& c, const mrv4xml::curve_cls& e) {
  c.vertices.clear();
  c.f_default = e.f_default();
  const int n = static_cast<int>(e.vertices->children.size());
  for (int i = 0; i < n; ++i) {
    const mrv4xml::vertex_cls* v = e.vertices[i];
    mrv4xml::cv_node& node = c.vertices[v->px()];
    node.f = v->py();
    node.tl[0] = v->t1x();
    node.tl[1] = v->t1y();
    node.tr[0] = v->t2x();
    node.tr[1] = v->t2y();
    node.mode = v->ck_mode();
    node.fixed = v->fixed();
    node.selected = v->selected();
  }
}

// Samples are inserted one by one in document order, after the old ones are cleared.
void fill(mrv4xml::surface& s, const mrv4xml::surface_cls& e) {
  s.clear();
  s.f_default = e.f_default();
  const int n = static_cast<int>(e.vertices2->children.size());
  for (int i = 0; i < n; ++i) {
    const mrv4xml::vertex2_cls* v = e.vertices2[i];
    s.insert(v->x(), v->y(), v->f());
  }
}

TEST(EvaluatorsFromProject, FilledThroughTheMembersAsDirectly) {
  schema_test::register_once();
  mrv4xml::project_cls project;
  // Each gen_typed call adds a child and returns it with its own type. The pointer refers into the
  // project's tree and is valid only while project lives.
  mrv4xml::ld_par_cls* par =
      project.lenses->gen_typed()->lens_distortion_model->ld_pars->gen_typed();
  par->name->set("Distortion");
  par->curve->f_default->set(0.5);
  mrv4xml::curve direct_curve;
  direct_curve.f_default = 0.5;
  for (const vertex_row& r : kVertices) {
    mrv4xml::vertex_cls* v = par->curve->vertices->gen_typed();
    v->px->set(r.px);
    v->py->set(r.py);
    v->t1x->set(r.t1x);
    v->t1y->set(r.t1y);
    v->t2x->set(r.t2x);
    v->t2y->set(r.t2y);
    v->ck_mode->set(static_cast<int>(r.mode));
    v->fixed->set(false);
    v->selected->set(true);
    // Initializers follow the order value, left handle, right handle, mode, fixed, selected.
    direct_curve.vertices[r.px] = {r.py, {r.t1x, r.t1y}, {r.t2x, r.t2y}, r.mode, false, true};
  }
  par->surface->f_default->set(-2.0);
  mrv4xml::surface direct_surface;
  direct_surface.f_default = -2.0;
  for (const auto& p : kSamples) {
    mrv4xml::vertex2_cls* v = par->surface->vertices2->gen_typed();
    v->x->set(p[0]);
    v->y->set(p[1]);
    v->f->set(p[2]);
    direct_surface.insert(p[0], p[1], p[2]);
  }

  mrv4xml::project_cls back;
  std::istringstream in(schema_test::bytes_of(project));
  back.read(in, true);
  // The const reference selects the const access of the slots, unlike the building above, where
  // access creates elements.
  const mrv4xml::project_cls& cback = back;
  const mrv4xml::ld_par_cls* read_par = cback.lenses[0]->lens_distortion_model->ld_pars[0];
  ASSERT_NE(read_par, nullptr);

  mrv4xml::curve c;
  fill(c, *read_par->curve.operator->());
  // Four vertices were written; the two at key 4 have become one.
  ASSERT_EQ(c.vertices.size(), 3u);
  EXPECT_EQ(c.vertices.at(4).f, 2);
  mrv4xml::surface s;
  fill(s, *read_par->surface.operator->());
  ASSERT_EQ(s.samples.size(), 6u);

  // Compared exactly, without a tolerance, since both sides should hold the same doubles. The
  // points lie on keys, between them and outside the range 0 to 9.
  for (double x : {-1.0, 0.0, 0.7, 3.9, 4.0, 6.5, 9.0, 12.0})
    EXPECT_EQ(c.evaluate(x), direct_curve.evaluate(x)) << "curve at " << x;
  // Only the first element names std::pair; the list's type is deduced from it and the braced ones
  // follow.
  for (const auto& p : {std::pair{3.5, 100.0}, {4.2, 180.0}, {6.0, 250.0}, {8.0, 50.0}})
    EXPECT_EQ(s.evaluate(p.first, p.second), direct_surface.evaluate(p.first, p.second))
        << "surface at " << p.first << " " << p.second;
}

}  // namespace
