/*
 * Checks a group of point constraints as one unit: what it fixes, its weighted centre and
 * deviation, the rotations, pivots and translations it leaves free, and its single translation
 * step. The fixture gives the set a mapper over a table of points, and tests insert planes that
 * refer to those points by index. Queries about the points themselves follow after the constraints
 * are marked established. Two plane variants throw from their derivative, which separates an
 * ordinary failure from a cancellation.
 */
#include "core/constraints/pntc2_conset.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/constraints/pntc2_point_constraints.h"
#include "core/objects/ph_error.h"
#include "core/constraints/tests/pntc2_fixtures.h"

namespace pntc2_conset_test {

using pntc2::mat3;
using pntc2::vec3;
using D = pntc2::symm::pa_dependency_enum;

constexpr double kTight = 1e-12;

pntc2::constraint_base* plane(vec3 n, std::initializer_list<int> idx, double w = 1) {
  auto* c = new pntc2::constraint_plane_fixed;
  c->init({}, n);
  c->indices = idx;
  c->weight = w;
  return c;
}

// A translation-single-step constraint whose derivatives throw.
struct throwing : pntc2::constraint_plane_fixed {
  vec3 dx_dev_p2c(const pntc2::point_set_base&) const override {
    throw std::runtime_error("broken");
  }
};

// One whose job is cancelled meanwhile: the cancellation must reach the job.
struct cancelling : pntc2::constraint_plane_fixed {
  vec3 dx_dev_p2c(const pntc2::point_set_base&) const override { throw ph::cancelled(); }
};

struct Conset : ::testing::Test {
  void SetUp() override {
    mapper = new pntc2test::table_mapper;
    set.mapper = mapper;
  }
  pntc2::conset_pgroup set;
  pntc2test::table_mapper* mapper;  // owned by the set
  pntc2::point_set ps;
  // Enters the position under one index in both places, because the set looks points up through
  // the mapper while ps is passed in separately.
  void point(int i, const vec3& p) {
    mapper->add(i, p);
    ps.insert(i, p);
  }
};

TEST_F(Conset, EmptySetFixesNothingAndFallsBack) {
  EXPECT_FALSE(set.is_rotate_fixing());
  EXPECT_FALSE(set.is_translate_fixing());
  EXPECT_FALSE(set.is_scale_fixing());
  EXPECT_EQ(set.dev(ps), 0);
  EXPECT_EQ(set.get_center_of_mass(ps, {1, 2, 3}), (vec3{1, 2, 3}));
  EXPECT_EQ(set.get_p_space().dim, 3);
  EXPECT_EQ(set.get_p_space().dependency, pntc2::symm::p_dependency_enum::radial);
  ASSERT_EQ(set.get_pa_space().components.size(), 1u);
  EXPECT_EQ(set.get_pa_space().components[0].dependency, D::total);
  EXPECT_EQ(set.get_t_space().dim, 3);
}

TEST_F(Conset, InsertCentreAndWeightedDeviation) {
  point(0, {0, 0, 0});
  point(1, {2, 0, 0});
  point(2, {4, 0, 3});
  EXPECT_EQ(set.insert(plane({0, 0, 1}, {0, 1}, 2)), 0);
  EXPECT_EQ(set.insert(plane({0, 0, 1}, {2}, 1)), 1);
  EXPECT_EQ(set.constraints[1]->mapper, set.mapper);
  // The weight counts once per point here: (2*0 + 2*2 + 1*4) / 5 = 1.6 in x and 1*3 / 5 = 0.6 in
  // z.
  EXPECT_LT(umath::norm2(set.get_center_of_mass(ps, {}) - vec3{1.6, 0, 0.6}), kTight);
  // Here the weight counts once per constraint, so the divisor is 2 + 1 = 3; only the point at
  // height 3 is off its plane, by 3 squared = 9.
  EXPECT_DOUBLE_EQ(set.dev(ps), (2 * 0 + 1 * 9) / 3.0);
  EXPECT_TRUE(set.is_rotate_fixing());
  EXPECT_EQ(set.num_translate_fixing_points(), 3);
  set.insert(plane({0, 0, 1}, {2}));
  // An equal constraint is not merged with the earlier one; it gets the next index, 3.
  EXPECT_EQ(set.insert(plane({0, 0, 1}, {2})), 3);
  // Two planes through the origin: the free translations are their common line.
  set.insert(plane({1, 0, 0}, {0}));
  EXPECT_EQ(set.get_t_space().dim, 1);
}

TEST_F(Conset, FreeRotationsAndPivotsOfThePoints) {
  point(0, {0, 0, 0});
  point(1, {0, 0, 1});
  point(2, {1, 0, 0});
  set.insert(plane({0, 0, 1}, {0}));
  set.insert(plane({0, 0, 1}, {1}));
  for (auto* c : set.constraints) c->is_established(true);
  // Turning about the line through (0,0,0) and (0,0,1) leaves both points in place, so the z axis
  // remains as the one free rotation.
  const pntc2::symm::pa_space pa = set.get_pa_space_of_points();
  ASSERT_EQ(pa.components.size(), 1u);
  EXPECT_EQ(pa.components[0].dependency, D::line_axial);
  EXPECT_LT(umath::norm2(pa.components[0].position), kTight);
  EXPECT_LT(umath::norm2(pa.components[0].direction - vec3{0, 0, 1}), kTight);
  EXPECT_EQ(set.get_p_space_of_points().dim, -1) << "two distinct points";
  EXPECT_EQ(set.get_t_space_of_points().dim, -1);
  set.insert(plane({0, 0, 1}, {2}));
  set.constraints.back()->is_established(true);
  // The third point (1,0,0) lies off the z axis, so no rotation keeps all three in place.
  EXPECT_EQ(set.get_pa_space_of_points().components[0].dependency, D::empty);

  pntc2::conset_pgroup one;
  auto* m = new pntc2test::table_mapper;
  m->add(0, {1, 2, 3});
  one.mapper = m;
  one.insert(plane({0, 0, 1}, {0}));
  one.constraints[0]->is_established(true);
  const pntc2::symm::p_space p = one.get_p_space_of_points();
  // With a single point the pivot is that point, hence dimension 0; its position comes from the
  // mapper, as no point set is passed.
  EXPECT_EQ(p.dim, 0);
  EXPECT_EQ(p.position, (vec3{1, 2, 3}));
}

TEST_F(Conset, TranslationSingleStep) {
  point(0, {1, 2, 3});
  set.insert(plane({0, 0, 1}, {0}));
  const vec3 step = set.translate_single_step(ps);
  EXPECT_LT(umath::norm2(step - vec3{0, 0, -3}), kTight) << "along the one significant normal";
  pntc2::conset_pgroup none;
  EXPECT_EQ(none.translate_single_step(ps), vec3());
  auto* bad = new throwing;
  bad->init({}, {1, 0, 0});
  bad->indices = {0};
  set.insert(bad);
  // An ordinary exception is caught inside the step, which reports it on stderr and returns zero
  // even though the first plane alone would give a step.
  testing::internal::CaptureStderr();
  EXPECT_EQ(set.translate_single_step(ps), vec3());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "conset_pgroup::translate_single_step failed, implementation error\n");
  pntc2::conset_pgroup other;
  // The set owns its mapper, so the second set gets a copy; sharing the pointer would give it two
  // owners.
  other.mapper = new pntc2test::table_mapper(*mapper);
  auto* m = new cancelling;
  m->init({}, {1, 0, 0});
  m->indices = {0};
  other.insert(m);
  EXPECT_THROW(other.translate_single_step(ps), ph::cancelled);
}

TEST_F(Conset, MovesReachEveryValidConstraint) {
  point(0, {0, 0, 0});
  set.insert(plane({0, 0, 1}, {0}));
  set.insert(plane({0, 1, 0}, {0}));
  set.insert(plane({1, 0, 0}, {9}));  // unknown point: invalid, left alone
  for (auto* c : set.constraints) c->is_established(true);
  // Three constraints but two lines of output: the fixed planes on point 0 refuse the move with a
  // message, and the one on the unknown point 9 stays silent.
  testing::internal::CaptureStderr();
  set.translate({1, 1, 1});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "translate not allowed for constraint_plane_fixed.\n"
            "translate not allowed for constraint_plane_fixed.\n");
  std::ostringstream os;
  set.name = "group";
  set.out_tab(os, ps);
  EXPECT_NE(os.str().find("conset_pgroup: group"), std::string::npos) << os.str();
}

}  // namespace
