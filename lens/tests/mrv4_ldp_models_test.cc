// The five built-in models: names, parameter tables, defaults, and the worked values of each.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "lens/tests/model_setup.h"

namespace mrv4_ldp_models_test {

// One row of the expected table; min and max are what getParameterRange must report.
struct expected_parameter {
  const char* name;
  double default_value, min, max;
};

// The parameters stand in index order, the order in which getParameterName hands out the names.
struct expected_model {
  const char* name;
  std::vector<expected_parameter> parameters;
};

// Builds rows with the default 0 and the range -0.5 to 0.5 that the plain coefficients share. Only
// the pointers are stored, so the names must outlive the rows, as string literals do.
std::vector<expected_parameter> coefficients(const std::vector<const char*>& names) {
  std::vector<expected_parameter> out;
  for (const char* n : names) out.push_back({n, 0.0, -0.5, 0.5});
  return out;
}

// Builds the expected tables in the row order of builtin_kinds(), since the test pairs the two by
// index. Within a model the push order is the parameter index, so moving a line here changes what
// is expected of the model.
std::vector<expected_model> expected_models() {
  std::vector<expected_parameter> radial =
      coefficients({"Distortion - Degree 2", "U - Degree 2", "V - Degree 2",
                    "Quartic Distortion - Degree 4", "U - Degree 4", "V - Degree 4"});
  radial.push_back({"Phi - Cylindric Direction", 0.0, -90.0, 90.0});
  radial.push_back({"B - Cylindric Bending", 0.0, -0.1, 0.1});
  std::vector<const char*> harmonic = {
      "Cx02 - Degree 2", "Cy02 - Degree 2", "Cx22 - Degree 2", "Cy22 - Degree 2",
      "Cx04 - Degree 4", "Cy04 - Degree 4", "Cx24 - Degree 4", "Cy24 - Degree 4",
      "Cx44 - Degree 4", "Cy44 - Degree 4"};
  // Copies the ten names of degrees 2 and 4 before the loop below adds those of degree 6. Taken
  // after the loop, the copy would hold eight rows too many.
  std::vector<expected_parameter> standard = coefficients(harmonic);
  standard.push_back({"Lens Rotation", 0.0, -2.0, 2.0});
  standard.push_back({"Squeeze-X", 1.0, 0.9, 1.1});
  standard.push_back({"Squeeze-Y", 1.0, 0.9, 1.1});
  // Brings the list to 10 + 8 = 18 names, the count the twist test loops over.
  for (const char* n : {"Cx06 - Degree 6", "Cy06 - Degree 6", "Cx26 - Degree 6",
                        "Cy26 - Degree 6", "Cx46 - Degree 6", "Cy46 - Degree 6",
                        "Cx66 - Degree 6", "Cy66 - Degree 6"})
    harmonic.push_back(n);
  return {
      {"MIR Classic LD Model",
       {{"Distortion", 0.0, -0.5, 0.5},
        {"Anamorphic Squeeze", 1.0, 0.25, 4.0},
        {"Curvature X", 0.0, -0.5, 0.5},
        {"Curvature Y", 0.0, -0.5, 0.5},
        {"Quartic Distortion", 0.0, -0.5, 0.5}}},
      {"MIR4 Radial - Standard, Degree 4", radial},
      {"MIR4 Radial - Fisheye, Degree 8",
       coefficients({"Distortion - Degree 2", "Quartic Distortion - Degree 4", "Degree 6",
                     "Degree 8"})},
      {"MIR4 Anamorphic, Degree 6", coefficients(harmonic)},
      {"MIR4 Anamorphic - Standard, Degree 4", standard},
  };
}

TEST(LdpModels, NamesAndParameterTables) {
  const std::vector<expected_model> models = expected_models();
  // Stops here on a size mismatch, because the loop indexes both lists with the same k.
  ASSERT_EQ(models.size(), builtin_kinds().size());
  for (std::size_t k = 0; k < models.size(); ++k) {
    const expected_model& e = models[k];
    SCOPED_TRACE(e.name);
    const auto m = builtin_kinds()[k].make();
    char name[mrv4_ldp_name_size];
    ASSERT_TRUE(m->getModelName(name));
    EXPECT_STREQ(name, e.name);
    int n = -1;
    ASSERT_TRUE(m->getNumParameters(n));
    ASSERT_EQ(n, static_cast<int>(e.parameters.size()));
    for (int i = 0; i < n; ++i) {
      const expected_parameter& p = e.parameters[i];
      ASSERT_TRUE(m->getParameterName(i, name));
      EXPECT_STREQ(name, p.name);
      // The preset type and the -1 values match no expected row, so a getter that returns true
      // without writing its output fails the checks.
      mrv4_ldp_ptype type = mrv4_ldp_string;
      double d = -1, lo = -1, hi = -1;
      EXPECT_TRUE(m->getParameterType(p.name, type));
      EXPECT_EQ(type, mrv4_ldp_adjustable_double);
      EXPECT_TRUE(m->getParameterDefaultValue(p.name, d));
      EXPECT_EQ(d, p.default_value) << p.name;
      EXPECT_TRUE(m->getParameterRange(p.name, lo, hi));
      EXPECT_EQ(lo, p.min) << p.name;
      EXPECT_EQ(hi, p.max) << p.name;
    }
    mrv4_ldp_ptype type = mrv4_ldp_string;
    EXPECT_TRUE(m->getParameterType("mrv4_focal_length_cm", type));
    EXPECT_EQ(type, mrv4_ldp_double);
    // "Squeeze" is part of real parameter names such as "Squeeze-X", so this shows that names must
    // match as a whole.
    EXPECT_FALSE(m->getParameterType("Squeeze", type));
    EXPECT_FALSE(m->setParameterValue("Squeeze", 1.0));
  }
}

// Every model but the fisheye is the identity with its defaults, whatever the filmback.
TEST(LdpModels, DefaultsMapPointsToThemselves) {
  filmback fb;
  // An off-centre lens and a pixel aspect of 2 make the conversions into and out of the lens
  // coordinates do real work, which has to cancel out.
  fb.ox = 0.1;
  fb.pa = 2.0;
  for (const builtin_kind& kind : builtin_kinds()) {
    // The fisheye projection changes the radius even with zero coefficients, so it is no identity.
    if (std::string(kind.name) == "MIR4 Radial - Fisheye, Degree 8") continue;
    SCOPED_TRACE(kind.name);
    const auto m = kind.make();
    fb.apply(*m);
    m->initializeParameters();
    // The second point lies outside the unit frame: positions there must be mapped too, not
    // clamped.
    for (const auto& [px, py] : {std::pair{0.2, 0.7}, std::pair{-0.3, 1.7}}) {
      double x, y;
      EXPECT_TRUE(m->undistort(px, py, x, y));
      EXPECT_NEAR(x, px, 1e-14);
      EXPECT_NEAR(y, py, 1e-14);
      EXPECT_TRUE(m->distort(px, py, x, y));
      EXPECT_NEAR(x, px, 1e-14);
      EXPECT_NEAR(y, py, 1e-14);
      double a, b, c, d;
      EXPECT_TRUE(m->getJacobianMatrix(px, py, a, b, c, d));
      EXPECT_NEAR(a, 1, 1e-15);
      EXPECT_NEAR(b, 0, 1e-15);
      EXPECT_NEAR(c, 0, 1e-15);
      EXPECT_NEAR(d, 1, 1e-15);
    }
  }
}

// The closed-form Jacobians against central differences of undistort (the interface's
// default), with random in-range parameters.
TEST(LdpModels, JacobiansMatchDifferencesOfUndistort) {
  // The fixed seed gives the same parameters on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  filmback fb;
  fb.ox = -0.07;
  fb.oy = 0.04;
  fb.pa = 1.2;
  for (const builtin_kind& kind : builtin_kinds()) {
    SCOPED_TRACE(kind.name);
    const auto m = kind.make();
    fb.apply(*m);
    int n = 0;
    m->getNumParameters(n);
    for (int i = 0; i < n; ++i) {
      char name[mrv4_ldp_name_size];
      double lo, hi;
      m->getParameterName(i, name);
      m->getParameterRange(name, lo, hi);
      // Draws from the middle quarter of the range. The draw is centred on a quarter of the
      // range's midpoint, and the second term adds the other three quarters. For 0.9 to 1.1 that
      // is 0.225 to 0.275 plus 0.75, so 0.975 to 1.025; for -0.5 to 0.5 it is -0.125 to 0.125.
      // Squeezes thus stay well away from 0.
      m->setParameterValue(name, std::uniform_real_distribution<double>(lo / 4, hi / 4)(rng) +
                                     (lo + hi) / 2 * 0.75);
    }
    m->initializeParameters();
    for (const auto& [x, y] : {std::pair{0.3, 0.6}, std::pair{0.85, 0.1}, std::pair{0.5, 0.5}}) {
      double a, b, c, d, ra, rb, rc, rd;
      EXPECT_TRUE(m->getJacobianMatrix(x, y, a, b, c, d));
      // The qualified name bypasses the override and runs the base class's difference version on
      // the same object, which gives the reference values.
      EXPECT_TRUE(m->mrv4_ld_plugin::getJacobianMatrix(x, y, ra, rb, rc, rd));
      EXPECT_NEAR(a, ra, 1e-6) << x << "," << y;
      EXPECT_NEAR(b, rb, 1e-6) << x << "," << y;
      EXPECT_NEAR(c, rc, 1e-6) << x << "," << y;
      EXPECT_NEAR(d, rd, 1e-6) << x << "," << y;
    }
  }
}

// A model with the given filmback, the given parameters set, and initialised.
template <class T>
std::unique_ptr<T> configured(const filmback& fb,
                              std::initializer_list<std::pair<const char*, double>> values) {
  auto m = std::make_unique<T>();
  fb.apply(*m);
  // A misspelt parameter name makes the setter return false, and without this check the test would
  // quietly run with the default.
  for (const auto& [name, v] : values) EXPECT_TRUE(m->setParameterValue(name, v)) << name;
  // Must come last: the models take up new values only when initialised.
  m->initializeParameters();
  return m;
}

// Maps a point given in diagonal coordinates through undistort; the result in diagonal
// coordinates too.
void undistort_diag(mrv4_ld_plugin& m, const filmback& fb, double u, double v, double& ou,
                    double& ov) {
  // ASSERT_TRUE needs a function returning void, hence the output references. On a refusal it
  // returns before ou and ov are written.
  double x, y, x1, y1;
  fb.unit(u, v, x, y);
  ASSERT_TRUE(m.undistort(x, y, x1, y1));
  fb.diag(x1, y1, ou, ov);
}

TEST(LdpModels, ClassicWorkedValue) {
  const filmback fb;
  const auto m = configured<mrv4_ldp_classic_mir_mixed>(
      fb, {{"Distortion", 0.1}, {"Anamorphic Squeeze", 1.25}, {"Curvature Y", -0.05},
           {"Quartic Distortion", 0.02}});
  // The same values as set above. With X + Y = 0.25, the factor of x is 1 + 0.08 * 0.25 + 0.016 *
  // 0.0625 = 1.021, so u = 0.4084. The factor of y is 1 + 0.05 * 0.16 + 0.1 * 0.09 + 0.02 * 0.0625
  // = 1.01825.
  const double x = 0.4, y = -0.3, d = 0.1, s = 1.25, cy = -0.05, q = 0.02;
  const double X = x * x, Y = y * y;
  double u, v;
  undistort_diag(*m, fb, x, y, u, v);
  // The squeeze divides the terms of x but not those of y. Curvature X is left at 0 and so does
  // not appear.
  EXPECT_NEAR(u, x * (1 + d / s * X + d / s * Y + q / s * (X + Y) * (X + Y)), 1e-14);
  EXPECT_NEAR(v, y * (1 + (d + cy) * X + d * Y + q * (X + Y) * (X + Y)), 1e-14);
}

TEST(LdpModels, RadialStandardCylindricBending) {
  const filmback fb;
  const auto m = configured<mrv4_ldp_radial_decentered_deg_4_cylindric>(
      fb, {{"B - Cylindric Bending", 0.1}});
  double u, v;
  undistort_diag(*m, fb, 0.5, 0.0, u, v);
  // A bending of 0.1 stretches along the direction by sqrt(1.1) and shrinks across it by the same
  // factor, so 0.5 becomes about 0.524 on one axis and 0.477 on the other.
  EXPECT_NEAR(u, 0.5 * std::sqrt(1.1), 1e-14);
  EXPECT_NEAR(v, 0.0, 1e-14);
  undistort_diag(*m, fb, 0.0, 0.5, u, v);
  EXPECT_NEAR(u, 0.0, 1e-14);
  EXPECT_NEAR(v, 0.5 / std::sqrt(1.1), 1e-14);
  // The direction alone does nothing without a bending.
  const auto n = configured<mrv4_ldp_radial_decentered_deg_4_cylindric>(
      fb, {{"Phi - Cylindric Direction", 90.0}});
  undistort_diag(*n, fb, 0.3, -0.2, u, v);
  EXPECT_NEAR(u, 0.3, 1e-15);
  EXPECT_NEAR(v, -0.2, 1e-15);
}

TEST(LdpModels, FisheyeProjection) {
  const filmback fb;  // fl 5, fn = 5 / r
  // About 2.311 with the default filmback: the focal length in units of half the diagonal.
  const double fn = fb.fl / fb.r();
  const auto m = configured<mrv4_ldp_radial_deg_8>(fb, {});
  // Radius rho goes to fn tan(2 asin(rho / (2 fn))) and back.
  for (const double rho : {0.0, 0.3, 1.2, 2.0}) {  // below the cap of 5
    SCOPED_TRACE(rho);
    double u, v;
    // (0.6, 0.8) has length 1, so the point lies exactly at radius rho.
    undistort_diag(*m, fb, rho * 0.6, rho * 0.8, u, v);
    const double rr = rho == 0 ? 0 : fn * std::tan(2 * std::asin(rho / (2 * fn)));
    EXPECT_NEAR(std::hypot(u, v), rr, 1e-12);
    // The cross product with the direction (0.6, 0.8) is 0 when the point has moved only along its
    // radius.
    EXPECT_NEAR(u * 0.8, v * 0.6, 1e-12);  // same direction
    double x, y, x1, y1, p, q;
    fb.unit(u, v, x, y);
    EXPECT_TRUE(m->distort(x, y, x1, y1));
    fb.diag(x1, y1, p, q);
    EXPECT_NEAR(p, rho * 0.6, 1e-10);
    EXPECT_NEAR(q, rho * 0.8, 1e-10);
  }
  // At the lens centre the Jacobian is the identity.
  double a, b, c, d, x, y;
  // Here the ratio of new to old radius is 0 / 0 if taken literally; its limit is 1, hence the
  // identity.
  fb.unit(0, 0, x, y);
  EXPECT_TRUE(m->getJacobianMatrix(x, y, a, b, c, d));
  EXPECT_NEAR(a, 1, 1e-15);
  EXPECT_NEAR(b, 0, 1e-15);
  EXPECT_NEAR(d, 1, 1e-15);
}

// Beyond 90 degrees the fisheye refuses: false, and the outputs keep what the caller preset.
TEST(LdpModels, FisheyeRefusesBeyondItsRadius) {
  const filmback fb;
  const double fn = fb.fl / fb.r();
  const auto m = configured<mrv4_ldp_radial_deg_8>(fb, {});
  double x, y;
  // The angle is 2 asin(rho / (2 fn)), so 1.5 fn means 2 asin(0.75), about 97 degrees. The border
  // of 90 degrees lies at sqrt(2) fn.
  fb.unit(1.5 * fn, 0.0, x, y);
  double u = 0.25, v = 0.25;
  EXPECT_FALSE(m->undistort(x, y, u, v));
  EXPECT_EQ(u, 0.25);
  EXPECT_EQ(v, 0.25);
  // Left unset on purpose: unlike undistort, a refusing Jacobian does write its outputs, and it
  // writes the identity.
  double a, b, c, d;
  EXPECT_FALSE(m->getJacobianMatrix(x, y, a, b, c, d));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(d, 1);
  // From 89.1 degrees the Jacobian already refuses while the mapping still answers.
  fb.unit(2 * fn * std::sin(0.995 * M_PI / 4), 0.0, x, y);
  // The point lies at 0.995 * 90 = 89.55 degrees, between the two limits.
  EXPECT_TRUE(m->undistort(x, y, u, v));
  EXPECT_FALSE(m->getJacobianMatrix(x, y, a, b, c, d));
}

TEST(LdpModels, FisheyeCapsTheUndistortedLength) {
  filmback fb;
  fb.fl = 1.0;  // fn = 0.46: the rectilinear radius reaches 5 near the border
  const double fn = fb.fl / fb.r();
  const auto m = configured<mrv4_ldp_radial_deg_8>(fb, {{"Degree 8", 0.5}});
  // Solves the projection backwards: atan(5 / fn) is the angle whose rectilinear radius is 5, and
  // 2 fn sin(angle / 2) is the fisheye radius for it, about 0.623. The last factor goes one
  // percent further.
  const double rho = 2 * fn * std::sin(std::atan(5.0 / fn) / 2) * 1.01;  // just beyond 5
  double u, v;
  undistort_diag(*m, fb, rho, 0.0, u, v);
  // Past the cap the result has the fixed length 100 in the direction of the point.
  EXPECT_NEAR(u, 100.0, 1e-9);
  EXPECT_NEAR(v, 0.0, 1e-12);
}

TEST(LdpModels, AnamorphicDegree6HarmonicTerms) {
  const filmback fb;
  const double u = 0.4, v = -0.3;
  auto m = configured<mrv4_ldp_anamorphic_deg_6>(fb, {});
  m->setParameterValue("Cx22 - Degree 2", 0.1);
  double ou, ov;
  undistort_diag(*m, fb, u, v, ou, ov);
  EXPECT_NEAR(ou, u, 1e-15);  // not before initializeParameters
  m->initializeParameters();
  undistort_diag(*m, fb, u, v, ou, ov);
  // 0.4 + 0.0064 - 0.0036 = 0.4028: the degree 2 harmonic adds c u (u^2 - v^2).
  EXPECT_NEAR(ou, u + 0.1 * u * u * u - 0.1 * u * v * v, 1e-14);
  EXPECT_NEAR(ov, v, 1e-15);
  const auto n =
      configured<mrv4_ldp_anamorphic_deg_6>(fb, {{"Cy02 - Degree 2", 0.2}, {"Cy22 - Degree 2", 0.2}});
  undistort_diag(*n, fb, u, v, ou, ov);
  EXPECT_NEAR(ou, u, 1e-15);
  // Cy02 contributes c v (u^2 + v^2) and Cy22 contributes c v (u^2 - v^2). The v^2 parts cancel,
  // which leaves -0.3 - 0.0192 = -0.3192.
  EXPECT_NEAR(ov, v + 2 * 0.2 * u * u * v, 1e-14);
}

TEST(LdpModels, AnamorphicDegree6TwistVector) {
  std::mt19937 rng(11);
  filmback fb;
  fb.oy = 0.05;
  const auto m = std::make_unique<mrv4_ldp_anamorphic_deg_6>();
  fb.apply(*m);
  EXPECT_TRUE(m->initializeParameters());
  double t0, t1;
  EXPECT_TRUE(m->getTwistVector(0.3, 0.8, t0, t1));
  // Exact zeros are expected, since with zero coefficients the map has no mixed second derivative.
  EXPECT_EQ(t0, 0);
  EXPECT_EQ(t1, 0);
  for (int i = 0; i < 18; ++i) {
    char name[mrv4_ldp_name_size];
    m->getParameterName(i, name);
    m->setParameterValue(name, std::uniform_real_distribution<double>(-0.5, 0.5)(rng));
  }
  m->initializeParameters();
  for (const auto& [x, y] : {std::pair{0.3, 0.8}, std::pair{0.9, 0.15}}) {
    double r0, r1;
    EXPECT_TRUE(m->getTwistVector(x, y, t0, t1));
    EXPECT_TRUE(m->mrv4_ld_plugin::getTwistVector(x, y, r0, r1));
    // The bound grows with the reference value, because coefficients of up to 0.5 can make the
    // twist large and the differences lose accuracy with it.
    EXPECT_NEAR(t0, r0, 1e-4 * (1 + std::fabs(r0)));
    EXPECT_NEAR(t1, r1, 1e-4 * (1 + std::fabs(r1)));
    EXPECT_GT(std::fabs(t0) + std::fabs(t1), 1e-3);  // a case that tests something
  }
}

TEST(LdpModels, AnamorphicStandardRotationSqueezeAndAspect) {
  struct standard_case {
    const char* what;
    double pixel_aspect, rotation, squeeze_x;
    double u, v, expected_u, expected_v;
  };
  // Without coefficients the map is R Sx Sy P P^-1 R^-1 with P = (pixel aspect, 0; 0, 1).
  const standard_case cases[] = {
      {"rotation alone is undone", 1.0, 90.0, 1.0, 0.3, -0.2, 0.3, -0.2},
      {"pixel aspect alone is undone", 2.0, 0.0, 1.0, 0.3, -0.2, 0.3, -0.2},
      {"squeeze in x", 1.0, 0.0, 1.1, 0.5, 0.0, 0.55, 0.0},
      // R P R^-1 P^-1 (u, v) = R P R^-1 (u / 2, v) = R P (v, -u / 2) = R (2 v, -u / 2)
      //                      = (u / 2, 2 v).
      {"rotation with a pixel aspect", 2.0, 90.0, 1.0, 0.3, -0.2, 0.15, -0.4},
  };
  const filmback base;
  for (const standard_case& c : cases) {
    SCOPED_TRACE(c.what);
    filmback fb = base;
    // Works on a copy, so base keeps its pixel aspect of 1 for the checks after the loop.
    fb.pa = c.pixel_aspect;
    const auto m = configured<mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy>(
        fb, {{"Lens Rotation", c.rotation}, {"Squeeze-X", c.squeeze_x}});
    double u, v;
    undistort_diag(*m, fb, c.u, c.v, u, v);
    EXPECT_NEAR(u, c.expected_u, 1e-14);
    EXPECT_NEAR(v, c.expected_v, 1e-14);
  }
  // A squeeze set after initialisation takes effect only with the next one.
  const auto m = configured<mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy>(base, {});
  m->setParameterValue("Squeeze-X", 1.1);
  double u, v;
  undistort_diag(*m, base, 0.5, 0.0, u, v);
  EXPECT_NEAR(u, 0.5, 1e-15);
  m->initializeParameters();
  undistort_diag(*m, base, 0.5, 0.0, u, v);
  EXPECT_NEAR(u, 0.55, 1e-14);
}

TEST(LdpModels, AnamorphicStandardReportsAZeroSqueeze) {
  const auto m = std::make_unique<mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy>();
  filmback{}.apply(*m);
  // The value lies outside the reported range of 0.9 to 1.1, yet the setter stores it, as the
  // message below shows. The range is not enforced there.
  m->setParameterValue("Squeeze-Y", 0.0);
  testing::internal::CaptureStderr();
  // The zero squeeze is reported on the error stream alone: the call still returns true, so a
  // caller that looks only at the result does not notice.
  EXPECT_TRUE(m->initializeParameters());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mrv4_ldp_anamorphic_deg_4_rotate_squeeze_xy::initializeParameters, error: "
            "Squeeze-Y is 0.\n");
}

}  // namespace
