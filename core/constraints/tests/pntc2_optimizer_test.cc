/*
 * Checks the optimizer from single Newton steps up to full drivers and the grid searches that
 * supply their starting rotations and scales. A problem bundles constraints, mapper, point set and
 * cameras; a test inserts its constraints, builds an optimizer on pointers to these parts, runs a
 * driver and then reads the transform left on the point set. The optimizer's tables serve as a
 * trace: empty Newton rows show that no search took place, and candidate rows are parsed back into
 * records. Stub constraints with chosen deviations and derivatives force particular ways of
 * ending, and a counting reporter checks progress and cancellation.
 */
#include "core/constraints/pntc2_optimizer.h"

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "core/constraints/pntc2_point_constraints.h"
#include "core/constraints/tests/pntc2_fixtures.h"
#include "core/objects/ph_error.h"

namespace pntc2_optimizer_test {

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
  // A second call with the same index overwrites the mapper's entry, which plane_problem uses to
  // replace points 0 and 1 of the base.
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
  // Measures between the current, transformed positions, so it shows the effect of a driver; it is
  // 1 at the start.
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
  // Point 0 starts at height 2 and has to reach the plane z = 0, so the translation is -2 in z.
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
    // This transform already brings point 0 from height 2 down to 0, so the deviation is zero
    // before the driver starts.
    p.ps.set_transform(pntc2::trf3{pntc2::mat3::identity(), vec3{0, 0, -2}});
    pntc2::optimizer o(false, &p.set, &p.ps, &p.cams);
    pntc2::trf3 result;
    (o.*cs.driver)(pntc2::restriction{}, pntc2::symm::t_space(3), result);
    // The result is the transform that was already on the point set, not identity, and the
    // comparison is exact because no step may have touched it.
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
  // The gap is 1, so a distance of 100 would need a scale near 100, beyond the upper bound of 20.
  // The step reports false and leaves the matrix untouched instead of stopping at the bound.
  EXPECT_FALSE(o.newton_step_scale(vec3{}, 0.05, 20));
  EXPECT_EQ(p.ps.transform.m, pntc2::mat3::identity());
}

TEST(OptimizerTest, TwiceCountedConstraintWeighsHalf) {
  problem p;
  p.plane({0, 0, 1}, 0);
  p.plane({0, 0, 1}, 1);
  pntc2::optimizer o(false, &p.set, &p.ps, &p.cams);
  // The two planes share one normal and end up with weight 0.5 each, 1 together, once the
  // optimizer has been built on the set.
  for (const pntc2::constraint_base* c : p.set.constraints) EXPECT_EQ(c->weight, 0.5);
}

// A camera position constraint with a fixed distance and a scale derivative asking for 2.
struct asking_pos : pntc2::pos_constraint_id {
  double dist_anticipated(const pntc2::pos_path&) const override { return 1; }
  // A Newton step is minus the first derivative over the second: -(-1) / 1 = +1, which takes the
  // scale from 1 to 2.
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
    // There are no point constraints here, so the deviation is that of the camera alone: 1 when it
    // is enabled and 0 when it is not.
    EXPECT_EQ(o.total_dev(false), enabled ? 1.0 : 0.0) << name;
    EXPECT_TRUE(o.newton_step_scale(vec3{}, 0.05, 20)) << name;
    // The camera's derivatives enter the step in both cases, so the scale reaches 2 even where the
    // deviation ignores the camera.
    EXPECT_NEAR(p.ps.current_scale(), 2, kLoose) << name;
  }
}

using driver_fn = void (pntc2::optimizer::*)(const pntc2::restriction&,
                                             const pntc2::symm::t_space&, pntc2::trf3&);

// Three points on planes z = 0; `tilted` puts them on a plane turned 45 degrees about x
// through their centre of mass (on z = 0), `lifted` moves them up by 2.
struct plane_problem : problem {
  // Points 0 and 1 differ by (0,2,2), a gap of about 2.83, so a distance of 3 asks for a scale of
  // about 1.06. A distance of 0 adds no distance constraint.
  plane_problem(bool lifted, double distance) {
    const double z = lifted ? 2 : 0;
    point(0, {0, 1, z + 1});
    point(1, {0, -1, z - 1});
    point(2, {1, 0, z});
    for (int k = 0; k < 3; ++k) plane({0, 0, 1}, k);
    // The parameter hides the method of the same name, so the call needs this->.
    if (distance > 0) this->distance(distance);
  }
};

TEST(CandidateDriverTest, EachDriverMeetsItsConstraints) {
  const struct {
    const char* name;
    driver_fn driver;
    // Lifted points need a translation as well, so the drivers that cannot translate get the
    // unlifted set, whose centre of mass already lies on z = 0.
    bool lifted;
    double distance;
    bool axis;
  } cases[] = {
      {"opt_scale_rot_trans", &pntc2::optimizer::opt_scale_rot_trans, true, 3, false},
      {"opt_rot_trans", &pntc2::optimizer::opt_rot_trans, true, 0, false},
      {"opt_scale_rot", &pntc2::optimizer::opt_scale_rot, false, 3, false},
      {"opt_rot", &pntc2::optimizer::opt_rot, false, 0, false},
      {"opt_rot about x", &pntc2::optimizer::opt_rot, false, 0, true},
  };
  for (const auto& cs : cases) {
    plane_problem p(cs.lifted, cs.distance);
    pntc2::optimizer o(false, &p.set, &p.ps, &p.cams);
    o.debug_candidates = true;
    pntc2::restriction r;
    r.axis_fixed = cs.axis;
    // The axis has length 2, so the last case also covers a direction that is not normalised. The
    // points are tilted about x, so a turn about this axis alone can meet the planes.
    r.axis = {2, 0, 0};
    pntc2::trf3 result;
    (o.*cs.driver)(r, pntc2::symm::t_space(3), result);
    EXPECT_LT(o.total_dev(false), kLoose) << cs.name;
    // The reported result has to be the very transform left on the point set, hence exact equality
    // here and for the translation.
    EXPECT_EQ(result.m, p.ps.transform.m) << cs.name;
    EXPECT_EQ(result.t, p.ps.transform.t) << cs.name;
    if (cs.distance > 0) {
      EXPECT_NEAR(p.gap(), cs.distance, kLoose) << cs.name;
    }
    // Candidate rows start at index 2, as angle_problem::run reads them, so three rows mean at
    // least one candidate was recorded.
    ASSERT_GE(o.candidate_table->rows.size(), 3u) << cs.name;
  }
}

// Both points sit at height 2, so moving by -2 in z meets both planes. The drivers have to find
// this without a rotation search, which is why the Newton table stays empty.
TEST(CandidateDriverTest, SingleTranslationMeetsThePlanes) {
  for (const driver_fn d : {&pntc2::optimizer::opt_rot_trans,
                            &pntc2::optimizer::opt_scale_rot_trans}) {
    problem p;
    p.plane({0, 0, 1}, 0);
    p.plane({0, 0, 1}, 1);
    pntc2::optimizer o(false, &p.set, &p.ps, &p.cams);
    pntc2::trf3 result;
    (o.*d)(pntc2::restriction{}, pntc2::symm::t_space(3), result);
    EXPECT_EQ(result.m, pntc2::mat3::identity());
    EXPECT_NEAR(result.t[2], -2, kLoose);
    EXPECT_TRUE(o.newton_table->rows.empty());
  }
}

// A point constraint whose deviation is a function of the point set's rotation angle phi
// about y (degrees), and whose Newton step about an axis moves phi by -fraction (phi - target).
struct angle_constraint : pntc2::constraint_plane_fixed {
  std::function<double(double)> f;
  double fraction = 0;  // 0: no derivatives
  bool rough = false;
  double target = 0;
  // Not owned. The angle is read from this point set and not from the argument of dev, so it must
  // be set before the first evaluation and outlive the constraint's use.
  const pntc2::point_set* ps = nullptr;
  // Copies each field that dev and the derivatives read; a field added to them has to be added
  // here too, or a clone would answer differently from its source.
  pntc2::constraint_base* clone() const override {
    auto* c = new angle_constraint;
    c->f = f;
    c->fraction = fraction;
    c->target = target;
    c->ps = ps;
    c->rough = rough;
    c->indices = indices;
    return c;
  }
  double phi() const {
    const pntc2::mat3& m = ps->transform.m;
    // For a turn about y these entries are the sine and cosine times the scale, so the scale
    // cancels. The angle lies between -180 and 180: a turn by 240 reads as -120.
    return std::atan2(m(0, 2), m(0, 0)) * 180 / M_PI;
  }
  // rough: a deviation that jumps between neighbouring rotations of the 600-cell.
  double dev(const pntc2::point_set_base&) const override {
    // With rough set, f is not called, which matters because the rough test passes a null
    // function.
    if (!rough) return f(phi());
    const pntc2::mat3& m = ps->transform.m;
    const double x =
        std::sin(12.9898 * m(0, 0) + 78.233 * m(1, 2) + 37.719 * m(2, 1)) * 43758.5453;
    // The fractional part keeps the deviation between 1 and 2, so no rotation can bring it down to
    // zero.
    return 1 + (x - std::floor(x));
  }
  num::dirprod2<double, double> ds_dds_dev_p2c(const pntc2::point_set_base&,
                                               const vec3&) const override {
    return {0, 0};
  }
  // Zero derivatives for a free rotation: only the overload with an axis can produce a step, so
  // candidates of a free search stay where they start.
  num::dirprod2<vec3, pntc2::mat3> dw_ddw_dev_p2c(const pntc2::point_set_base&,
                                                  const vec3&) const override {
    return {vec3{}, pntc2::mat3{}};
  }
  num::dirprod2<double, double> dw_ddw_dev_p2c(const pntc2::point_set_base&, const vec3&,
                                               const vec3&) const override {
    if (fraction == 0) return {0, 0};
    // With a second derivative of 1 the step is minus the first, converted to radians. For
    // fraction 0.01, phi = 60 and target 60.7 this turns by +0.007 degrees.
    return {fraction * (phi() - target) * M_PI / 180, 1};
  }
};

// Ambiguous whenever the camera's rotation path stands at the rotation phi (degrees) about y.
struct ambiguous_at : pntc2::rot_constraint_id {
  double phi = 1000;  // no rotation
  bool always = false;
  int resolve_ambiguity(const pntc2::rot_path& p, bool) const override {
    const pntc2::quat& q = p.trf;
    // The quaternion holds half the angle, hence the factor 2. Its negative stands for the same
    // rotation but gives an angle 360 off, which the remainder below removes.
    const double a = 2 * std::atan2(q.v[1], q.w) * 180 / M_PI;
    return always || std::abs(std::remainder(a - phi, 360)) < 1e-6 ? 1 : 0;
  }
};

// The axis driver about y with one angle constraint; cameras disabled count only for
// plausibility.
struct angle_problem : problem {
  // Handed to the set in the constructor; the pointer is kept so that tests can change the
  // constraint and read its angle after a run.
  angle_constraint* c = new angle_constraint;
  pntc2::pos_constraint_id pos;
  ambiguous_at rot;
  pntc2::optimizer* o = nullptr;
  explicit angle_problem(std::function<double(double)> f, double fraction = 0,
                         double target = 0) {
    c->f = std::move(f);
    c->fraction = fraction;
    c->target = target;
    c->ps = &ps;
    c->indices = {0};
    set.insert(c);
    pntc2::conset_camera::camera& cam = cams.cameras[0];
    cam.pos = &pos;
    cam.rot = &rot;
    cam.enabled = false;
  }
  // Runs before the base class destroys the set, point set and cameras that the optimizer points
  // to.
  ~angle_problem() { delete o; }
  std::vector<pntc2::candidate_record> run(bool axis) {
    o = new pntc2::optimizer(false, &set, &ps, &cams);
    o->debug_candidates = true;
    pntc2::restriction r;
    r.axis_fixed = axis;
    r.axis = {0, 1, 0};
    r.pivot_fixed = true;
    pntc2::trf3 result;
    o->opt_rot(r, pntc2::symm::t_space(3), result);
    // Read the records back from the candidate table: index, dev_initial, dev_final, key,
    // num_iter, penalty, scale, bailout, ambiguity.
    std::vector<pntc2::candidate_record> out;
    const auto& rows = o->candidate_table->rows;
    // The first two rows hold no records, so reading starts at the third.
    for (std::size_t k = 2; k < rows.size(); ++k) {
      pntc2::candidate_record rec;
      const auto cell = [&](int i) { return rows[k]->cells[i]->text.str(); };
      rec.index = std::stoi(cell(0));
      rec.dev_initial = std::stod(cell(1));
      rec.dev_final = std::stod(cell(2));
      rec.num_iter = std::stoi(cell(4));
      rec.penalty = std::stod(cell(5));
      // The reason for ending is kept as text, in step with the records: names[k] belongs to
      // out[k].
      names.push_back(cell(7));
      out.push_back(rec);
    }
    return out;
  }
  double phi() const { return c->phi(); }
  std::vector<std::string> names;
};

// Turns an angle into its index on the 2 degree grid: -120 becomes 240 and then 120. The modulo
// folds angles that round up to 360 back to index 0.
int grid_k(double phi) { return static_cast<int>(std::lround((phi < 0 ? phi + 360 : phi) / 2)) % 180; }

TEST(CandidateDriverTest, EdgeCases) {
  // phi = 60 and 240 tie at 0.5; phi = 120 is 0.6.
  const auto two_wells = [](double phi) {
    const int k = grid_k(phi);
    return k == 30 || k == 120 ? 0.5 : k == 60 ? 0.6 : 1.0;
  };
  // A constant deviation has no minimum, so there are no records and the angle stays 0. With
  // fraction 1 a single step goes from the grid angle 60 to 60.7, where the deviation vanishes.
  // With fraction 0.01 each step leaves 99 percent of the error; after 99 steps about 0.26 of the
  // 0.7 degrees remain, so it keeps improving until the iteration limit ends it.
  const struct {
    const char* name;
    std::function<double(double)> f;
    double fraction, target, ambiguous_phi;
    // Given in the range that phi() returns, so the well at 240 is expected as -120.
    double want_phi;  // NaN: not checked
    std::size_t want_records;
    std::string want_first_bailout;
    int want_first_iter;
  } cases[] = {
      {"no minima: identity", [](double) { return 1.0; }, 0, 0, 1000, 0, 0, "", 0},
      {"ties: the earlier minimum", two_wells, 0, 0, 1000, 60, 3, "bailout_slow_convergence",
       8},
      {"implausible x 1,000,000", two_wells, 0, 0, 60, -120, 3, "bailout_slow_convergence", 8},
      {"tolerance in iteration 1",
       [](double phi) { return 1e4 * std::pow((phi - 60.7) * M_PI / 180, 2); }, 1, 60.7, 1000,
       60.7, 1, "bailout_tolerance", 1},
      {"99 iterations",
       [](double phi) { return 1 + 1e4 * std::pow((phi - 60.7) * M_PI / 180, 2); }, 0.01, 60.7,
       1000, NAN, 1, "bailout_max_num_iter", 100},
  };
  for (const auto& cs : cases) {
    angle_problem p(cs.f, cs.fraction, cs.target);
    p.rot.phi = cs.ambiguous_phi;
    const auto recs = p.run(true);
    ASSERT_EQ(recs.size(), cs.want_records) << cs.name;
    if (!std::isnan(cs.want_phi)) {
      EXPECT_NEAR(p.phi(), cs.want_phi, kLoose) << cs.name;
    }
    // Without candidates there is no first record to look at.
    if (recs.empty()) continue;
    EXPECT_EQ(p.names[0], cs.want_first_bailout) << cs.name;
    EXPECT_EQ(recs[0].num_iter, cs.want_first_iter) << cs.name;
    // Candidates are ordered by deviation times penalty. If 60 is ambiguous, its 0.5 times
    // 1,000,000 falls behind the 0.5 at 240 and the 0.6 at 120, so 240 wins.
    for (std::size_t k = 1; k < recs.size(); ++k)
      EXPECT_LE(recs[k - 1].dev_final * recs[k - 1].penalty,
                recs[k].dev_final * recs[k].penalty)
          << cs.name;
  }
}

TEST(CandidateDriverTest, NeverImprovingAndOverTwoHundredMinima) {
  angle_problem p(nullptr);
  p.c->rough = true;
  const auto recs = p.run(false);
  // The rough deviation yields more minima than are kept; the candidate list is cut at 200.
  EXPECT_EQ(recs.size(), 200u);
  for (std::size_t k = 0; k < recs.size(); ++k) {
    // No step is possible without derivatives, so each candidate ends with the deviation it began
    // with.
    EXPECT_EQ(recs[k].dev_final, recs[k].dev_initial) << k;
    EXPECT_EQ(p.names[k], "bailout_slow_convergence") << k;
  }
}

TEST(CandidateDriverTest, MetButAmbiguousSearchesAllTheSame) {
  for (const bool ambiguous : {false, true}) {
    problem flat;
    flat.plane({0, 0, 1}, 0);
    flat.plane({0, 0, 1}, 1);
    // Both planes are met before the driver starts, so ambiguity is the one thing that can still
    // cause a search.
    flat.ps.set_transform(pntc2::trf3{pntc2::mat3::identity(), vec3{0, 0, -2}});
    pntc2::pos_constraint_id pos;
    ambiguous_at rot;
    rot.always = ambiguous;
    flat.cams.cameras[0] = {};
    flat.cams.cameras[0].pos = &pos;
    flat.cams.cameras[0].rot = &rot;
    pntc2::optimizer o(false, &flat.set, &flat.ps, &flat.cams);
    pntc2::trf3 result;
    o.opt_rot(pntc2::restriction{}, pntc2::symm::t_space(3), result);
    // An unambiguous pose returns at once with no Newton rows; an ambiguous one is searched
    // although the deviation is already zero.
    EXPECT_EQ(o.newton_table->rows.empty(), !ambiguous) << ambiguous;
  }
}

TEST(CandidateDriverTest, PolarAnglePenalty) {
  // The cosine and sine of 45 degrees, half of the 90 degree turn, as a quaternion needs them.
  // That turn carries the up vector (0,1,0) onto the z axis, and 180 degrees reverses it.
  const double h = std::sqrt(0.5);
  const struct {
    const char* name;
    pntc2::quat q;
    double want;
  } cases[] = {
      {"identity", {1, {0, 0, 0}}, 1},
      {"90 degrees about x", {h, {h, 0, 0}}, 9},
      {"180 degrees about x", {0, {1, 0, 0}}, 17},
  };
  for (const auto& cs : cases)
    EXPECT_NEAR(pntc2::optimizer::get_polar_angle_penalty(cs.q, {0, 1, 0}), cs.want, kLoose)
        << cs.name;
}

TEST(CandidateDriverTest, NamesOfTheTables) {
  // EdgeCases compares the bailout column of the candidate table with these same spellings.
  EXPECT_STREQ(pntc2::name_of(pntc2::bailout_tolerance), "bailout_tolerance");
  EXPECT_STREQ(pntc2::name_of(static_cast<pntc2::bailout_reason_enum>(9)), "bailout_error");
  EXPECT_STREQ(pntc2::name_of(pntc2::ambig_notry), "ambig_notry");
  EXPECT_STREQ(pntc2::name_of(pntc2::opt_srt), "opt_srt");
  EXPECT_STREQ(pntc2::name_of(pntc2::opt_error), "opt_error");
}

// ---- Grid searches ------------------------------------------------------------------------

// Counts the reporter's calls; throws ph::cancelled at the attempt `cancel_at`.
struct counting_message : pntc2::message_base {
  void init() override {}
  void set_num_attempts_scale(int n) override { num_attempts = n; }
  void set_attempt_scale(int i) override { attempts.push_back(i); }
  void done() override { ++dones; }
  void check_if_cancelled() override {
    // The size is never negative, so the default of -1 does not cancel. With 3, the first check
    // after the third reported attempt throws.
    if (static_cast<int>(attempts.size()) == cancel_at) throw ph::cancelled();
  }
  int num_attempts = 0, dones = 0, cancel_at = -1;
  std::vector<int> attempts;
};

template <typename G>
void check_rotations(const char* name, const G& ga, int n_scale) {
  std::set<std::array<double, 4>> seen;
  // Records with the same rotation lie together in blocks of n_scale, one for each scale, so this
  // stride visits each rotation once.
  for (std::size_t j = 0; j < ga.entries.size(); j += n_scale) {
    pntc2::quat q;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(ga.entries[j].value)>, pntc2::quat>)
      q = ga.entries[j].value;
    else
      q = ga.entries[j].value.second;
    // A quaternion and its negative are the same rotation. Requiring w >= 0 picks one of the two
    // signs, without which the check for duplicates below could miss a repeated rotation.
    ASSERT_GE(q.w, 0) << name << " " << j;
    EXPECT_TRUE(seen.insert({q.w, q.v[0], q.v[1], q.v[2]}).second) << name << " " << j;
  }
}

TEST(GridSearchTest, RecordsOfEverySearch) {
  const vec3 up{0, 1, 0};
  const struct {
    const char* name;
    // The product searches combine 41 scales with each rotation: 41 * 3240 = 132840 and 41 * 6300
    // = 258300. The axis search has 360 / 2 = 180 angles.
    std::size_t want;
    bool scales;
    std::function<void(pntc2::optimizer&, counting_message&, std::size_t&, double&)> run;
  } cases[] = {
      {"rot_trans", 3240, false,
       [&](pntc2::optimizer& o, counting_message&, std::size_t& n, double& f) {
         auto d = std::make_unique<pntc2::dist_rot<4>>();
         pntc2::grid_rt ga;
         o.opt_rot_trans_find_initial_values(ga, *d, up);
         check_rotations("rot_trans", ga, 1);
         n = ga.entries.size();
         f = ga.entries.back().f;
       }},
      {"rot", 6300, false,
       [&](pntc2::optimizer& o, counting_message&, std::size_t& n, double& f) {
         auto d = std::make_unique<pntc2::dist_rot<5>>();
         pntc2::grid_r ga;
         o.opt_rot_find_initial_values(ga, *d, up, vec3{});
         check_rotations("rot", ga, 1);
         n = ga.entries.size();
         f = ga.entries.back().f;
       }},
      {"rot about an axis", 180, false,
       [&](pntc2::optimizer& o, counting_message&, std::size_t& n, double& f) {
         pntc2::dist_rot_axis d;
         pntc2::grid_r ga;
         o.opt_rot_find_initial_values(ga, d, up, vec3{});
         check_rotations("axis", ga, 1);
         n = ga.entries.size();
         f = ga.entries.back().f;
       }},
      {"scale_rot", 132840, true,
       [&](pntc2::optimizer& o, counting_message&, std::size_t& n, double& f) {
         auto d = std::make_unique<pntc2::dist_scale_rot<4>>();
         pntc2::grid_sr ga;
         ga.num_entries_expected = 132840;
         o.opt_scale_rot_find_initial_values(ga, *d, up, vec3{}, 41, 3240);
         check_rotations("scale_rot", ga, 41);
         // Within the block of rotation 7 the scale grows by a factor of 10 over 20 steps, 0.5 to
         // 5 to 50. Even spacing would put 25.25 in the middle.
         for (const auto& [s, want] : {std::pair{0, 0.5}, {20, 5.0}, {40, 50.0}})
           EXPECT_NEAR(ga.entries[41 * 7 + s].value.first, want, 1e-12) << s;
         EXPECT_EQ(ga.entries[41 * 7 + 3].value.second, ga.entries[41 * 7].value.second);
         n = ga.entries.size();
         f = ga.entries.back().f;
       }},
      {"scale_rot_trans", 258300, true,
       [&](pntc2::optimizer& o, counting_message&, std::size_t& n, double& f) {
         auto d = std::make_unique<pntc2::dist_scale_rot<5>>();
         pntc2::grid_srt ga;
         ga.num_entries_expected = 258300;
         o.opt_scale_rot_trans_find_initial_values(ga, *d, up, 41, 6300);
         check_rotations("scale_rot_trans", ga, 41);
         n = ga.entries.size();
         f = ga.entries.back().f;
       }},
  };
  for (const auto& cs : cases) {
    plane_problem p(true, 3);
    pntc2::optimizer o(false, &p.set, &p.ps, &p.cams);
    counting_message msg;
    o.message = &msg;
    std::size_t n = 0;
    double f = 0;
    // Output on stderr during a search counts as a failure.
    testing::internal::CaptureStderr();
    cs.run(o, msg, n, f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << cs.name;
    EXPECT_EQ(n, cs.want) << cs.name;
    // Outside the camera group f is the deviation; the set stands at the last sample.
    EXPECT_EQ(f, o.total_dev(false)) << cs.name;
    std::vector<int> want_attempts;
    // The searches with scales report attempts 1 to 41 in order and finish with one done; the pure
    // rotation searches do not report at all.
    if (cs.scales)
      for (int i = 1; i <= 41; ++i) want_attempts.push_back(i);
    EXPECT_EQ(msg.attempts, want_attempts) << cs.name;
    EXPECT_EQ(msg.num_attempts, cs.scales ? 41 : 0) << cs.name;
    EXPECT_EQ(msg.dones, cs.scales ? 1 : 0) << cs.name;
  }
}

TEST(GridSearchTest, CancelEndsAProductSearchRecordsKept) {
  plane_problem p(false, 3);
  pntc2::optimizer o(false, &p.set, &p.ps, &p.cams);
  counting_message msg;
  msg.cancel_at = 3;
  o.message = &msg;
  auto d = std::make_unique<pntc2::dist_scale_rot<4>>();
  pntc2::grid_sr ga;
  ga.num_entries_expected = 132840;
  EXPECT_THROW(o.opt_scale_rot_find_initial_values(ga, *d, {0, 1, 0}, vec3{}, 41, 3240),
               ph::cancelled);
  // An attempt is reported once per 3240 records. The third one starts after 2 * 3240 records, and
  // its check throws with one more already stored, so 6481 remain readable.
  EXPECT_EQ(ga.entries.size(), 2u * 3240 + 1);
  // The search was cut off before it reached the selection of minima.
  EXPECT_TRUE(ga.minima.empty());
}

TEST(GridSearchTest, CameraGroupMultipliesThePenalty) {
  problem p;
  p.plane({0, 0, 1}, 0);
  pntc2::optimizer o(true, &p.set, &p.ps, &p.cams);
  pntc2::dist_rot_axis d;
  // Turning about x tilts the up vector (0,1,0), so the penalty changes along the grid; a turn
  // about y would leave it at 1.
  d.base.func.axis = {1, 0, 0};
  pntc2::grid_r ga;
  o.opt_rot_find_initial_values(ga, d, {0, 1, 0}, vec3{});
  // k = 45: 90 degrees about x.
  o.set_rotation_about(ga.entries[45].value, vec3{});
  EXPECT_NEAR(ga.entries[45].f, 9 * o.total_dev(false), kLoose);
}

}  // namespace
