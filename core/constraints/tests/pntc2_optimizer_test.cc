#include "core/constraints/pntc2_optimizer.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "core/constraints/pntc2_point_constraints.h"
#include "core/constraints/tests/pntc2_fixtures.h"
#include "core/objects/ph_error.h"

namespace {

using pntc2::vec3;

constexpr double kLoose = 1e-6;  // after Newton iterations

// A point group of two points with its constraint set, its point set and no camera.
struct problem {
  pntc2::conset_pgroup set;
  pntc2test::table_mapper* mapper = new pntc2test::table_mapper;
  pntc2::point_set ps;
  pntc2::conset_camera cams;
  problem() {
    set.mapper = mapper;
    point(0, {0, 0, 2});
    point(1, {1, 0, 2});
  }
  void point(int i, const vec3& p) {
    mapper->add(i, p);
    ps.insert(i, p);
  }
  void plane(const vec3& n, int i) {
    auto* c = new pntc2::constraint_plane_fixed;
    c->init({}, n);
    c->indices = {i};
    set.insert(c);
  }
  void distance(double d) {
    auto* c = new pntc2::constraint_distance;
    c->init(d);
    c->indices = {0, 1};
    set.insert(c);
  }
  double gap() const {
    const vec3 d = ps.pos(1) - ps.pos(0);
    return std::sqrt(d * d);
  }
};

TEST(OptimizerTest, TranslationMeetsAPlane) {
  problem p;
  p.plane({0, 0, 1}, 0);
  pntc2::optimizer o(false, &p.set, &p.ps, &p.cams);
  pntc2::trf3 result;
  o.opt_trans(pntc2::restriction{}, pntc2::symm::t_space(3), result);
  EXPECT_LT(std::abs(p.ps.pos(0)[2]), kLoose);
  EXPECT_LT(std::abs(result.t[2] + 2), kLoose);
  EXPECT_LT(o.total_dev(false), kLoose);
}

TEST(OptimizerTest, FulfilledAtStartChangesNothing) {
  const struct {
    const char* name;
    void (pntc2::optimizer::*driver)(const pntc2::restriction&, const pntc2::symm::t_space&,
                                     pntc2::trf3&);
  } cases[] = {{"opt_trans", &pntc2::optimizer::opt_trans},
               {"opt_scale", &pntc2::optimizer::opt_scale},
               {"opt_scale_trans", &pntc2::optimizer::opt_scale_trans}};
  for (const auto& cs : cases) {
    problem p;
    p.plane({0, 0, 1}, 0);
    p.ps.set_transform(pntc2::trf3{pntc2::mat3::identity(), vec3{0, 0, -2}});
    pntc2::optimizer o(false, &p.set, &p.ps, &p.cams);
    pntc2::trf3 result;
    (o.*cs.driver)(pntc2::restriction{}, pntc2::symm::t_space(3), result);
    EXPECT_EQ(result.t, (vec3{0, 0, -2})) << cs.name;
    EXPECT_TRUE(o.newton_table->rows.empty()) << cs.name;
    EXPECT_TRUE(o.deviation_table->rows.empty()) << cs.name;
  }
}

TEST(OptimizerTest, ScaleMeetsADistance) {
  problem p;
  p.distance(3);
  pntc2::optimizer o(false, &p.set, &p.ps, &p.cams);
  pntc2::trf3 result;
  o.opt_scale(pntc2::restriction{}, pntc2::symm::t_space(3), result);
  EXPECT_LT(std::abs(p.gap() - 3), kLoose);
  EXPECT_FALSE(o.newton_table->rows.empty());
}

TEST(OptimizerTest, ScaleStepBeyondBoundsIsRefused) {
  problem p;
  p.distance(100);
  pntc2::optimizer o(false, &p.set, &p.ps, &p.cams);
  EXPECT_FALSE(o.newton_step_scale(vec3{}, 0.05, 20));
  EXPECT_EQ(p.ps.transform.m, pntc2::mat3::identity());
}

TEST(OptimizerTest, TwiceCountedConstraintWeighsHalf) {
  problem p;
  p.plane({0, 0, 1}, 0);
  p.plane({0, 0, 1}, 1);
  pntc2::optimizer o(false, &p.set, &p.ps, &p.cams);
  for (const pntc2::constraint_base* c : p.set.constraints) EXPECT_EQ(c->weight, 0.5);
}

// A camera position constraint with a fixed distance and a scale derivative asking for 2.
struct asking_pos : pntc2::pos_constraint_id {
  double dist_anticipated(const pntc2::pos_path&) const override { return 1; }
  double ds_dev_p2c(const pntc2::pos_path&, const vec3&) const override { return -1; }
  double dds_dev_p2c(const pntc2::pos_path&, const vec3&) const override { return 1; }
};

TEST(OptimizerTest, DisabledCamerasCountInNewtonNotInDeviation) {
  for (const bool enabled : {false, true}) {
    const std::string name = enabled ? "enabled" : "disabled";
    problem p;
    asking_pos pos;
    pntc2::rot_constraint_id rot;
    pntc2::conset_camera::camera& c = p.cams.cameras[0];
    c.pos = &pos;
    c.rot = &rot;
    c.enabled = enabled;
    pntc2::optimizer o(true, &p.set, &p.ps, &p.cams);
    EXPECT_EQ(o.total_dev(false), enabled ? 1.0 : 0.0) << name;
    EXPECT_TRUE(o.newton_step_scale(vec3{}, 0.05, 20)) << name;
    EXPECT_NEAR(p.ps.current_scale(), 2, kLoose) << name;
  }
}

TEST(OptimizerTest, CandidateDriversAreNotAvailable) {
  const struct {
    const char* name;
    void (pntc2::optimizer::*driver)(const pntc2::restriction&, const pntc2::symm::t_space&,
                                     pntc2::trf3&);
  } cases[] = {
      {"pntc2::optimizer::opt_scale_rot_trans", &pntc2::optimizer::opt_scale_rot_trans},
      {"pntc2::optimizer::opt_rot_trans", &pntc2::optimizer::opt_rot_trans},
      {"pntc2::optimizer::opt_scale_rot", &pntc2::optimizer::opt_scale_rot},
      {"pntc2::optimizer::opt_rot", &pntc2::optimizer::opt_rot},
  };
  for (const auto& cs : cases) {
    problem p;
    pntc2::optimizer o(false, &p.set, &p.ps, &p.cams);
    pntc2::trf3 result;
    try {
      (o.*cs.driver)(pntc2::restriction{}, pntc2::symm::t_space(3), result);
      ADD_FAILURE() << cs.name << ": no exception";
    } catch (const ph::not_available& e) {
      EXPECT_NE(std::string(e.what()).find(cs.name), std::string::npos) << cs.name;
    }
  }
}

}  // namespace
