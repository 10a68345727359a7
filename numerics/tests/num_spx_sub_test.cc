// The simplex on the 3-sphere: its regular start, the great-circle moves, each branch of a
// step with its records, stopping, the bound callbacks' marker and the debug tables.
#include "numerics/num_spx_sub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/tests/numerics_test_util.h"

namespace num_spx_sub_test {

using T = num::types_umath<double>;
using MT = num::sub::mapped_types<T, 4, 3>;
using umath::vek4d;
using record = num::opt::spx::sub::cbdata<MT>;
using simplex = num::opt::spx::sub::simplex_sphere<MT>;
using optimizer = num::opt::spx::sub::optimizer<MT>;

// About 45 units of rounding at 1. It serves results that take a handful of operations, while
// kLoose leaves room for longer chains.
constexpr double kTight = 1e-14;
constexpr double kLoose = 1e-12;
constexpr double kFound = 1e-5;  // a minimum located by the simplex

// Records every callback; stops the optimiser by the rules the rotation constraint uses.
struct observer : num::opt::spx::sub::bound_marker {
  struct seen {
    vek4d point;
    double value;
    int index, kind, step;
  };
  // Runs before the vertex is evaluated, so r.value is not yet the new value. The first test pins
  // it at 0 there.
  void pre(const record& r) { pres.push_back({r.point, r.value, r.index, r.kind, r.step}); }
  // The record is stored before the stop rules are tried, so the callback that ends a run is still
  // the last entry of posts.
  void post(const record& r) {
    posts.push_back({r.point, r.value, r.index, r.kind, r.step});
    // One of the three conditions is enough. The value rule suits a function whose minimum is 0,
    // such as a squared distance. A NaN value compares false here and does not stop the run.
    if (r.optimizer->simplex()->variance() < 1e-12 || r.value < 1e-12 || r.step > step_limit)
      r.optimizer->term();
  }
  // Both callbacks hold this observer's address, so it must stay in place while the optimizer can
  // still call them. Bind before attach: attach already evaluates and reports the vertices.
  void bind(optimizer& o) {
    using bound = num::opt::spx::sub::callback_bound<MT, double, observer>;
    o.init_callback_pre(new bound(this, &observer::pre));
    o.init_callback_post(new bound(this, &observer::post));
  }
  std::vector<seen> pres, posts;
  // The limit is exceeded only at step_limit + 1, because the test in post is a strict comparison.
  int step_limit = 100000;
};

// Returns the values queued, one per call, then NaN.
struct scripted {
  // A pointer, so that copies of the functor share one queue and the test can refill it after
  // init_func has taken the functor. It also lets the const call operator pop.
  std::deque<double>* values;
  double operator()(const vek4d&) const {
    // front() on an empty deque is undefined, so one evaluation too many yields NaN instead.
    if (values->empty()) return std::numeric_limits<double>::quiet_NaN();
    const double v = values->front();
    values->pop_front();
    return v;
  }
};

// The squared distance from a target rotation, either sign.
struct rotation_distance {
  vek4d target;
  double operator()(const vek4d& x) const {
    // x and -x are the same rotation, so the nearer of the two targets counts. For unit vectors
    // this is 2 - 2|x * target|: 0 at either sign, 2 at right angles.
    return std::min(umath::skalquad(x - target), umath::skalquad(x + target));
  }
};

// Covers the start simplex before it has values, then attach, which must evaluate the four stale
// vertices once each and in index order.
TEST(NumSpxSub, RegularStartAndItsFirstEvaluation) {
  simplex s;
  s.init_regular({1, 0, 0, 0}, 0.05);
  EXPECT_EQ(s.p(0), (vek4d{1, 0, 0, 0}));
  // Before the radial projection, the vertices lie in the tangent plane u.x = r.
  const vek4d u{1, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(s.uptodate(i)) << i;
    EXPECT_NEAR(umath::norm2(s.p(i)), 1, kTight) << i;
    for (int j = i + 1; j < 4; ++j) {
      // Dividing by the component along u sets that component to 1 and so undoes the scaling to
      // unit length. Only in this plane do all six edges measure 0.05; on the sphere they are
      // slightly shorter.
      const vek4d a = s.p(i) / (s.p(i) * u), b = s.p(j) / (s.p(j) * u);
      EXPECT_NEAR(umath::norm2(a - b), 0.05, kTight) << i << "," << j;
    }
  }
  optimizer o;
  observer obs;
  obs.bind(o);
  o.init_func(rotation_distance{umath::unit(vek4d{1, 2, 3, 4})});
  // Function and callbacks are set by now. attach evaluates at once, and callbacks bound later
  // would miss these four records.
  o.attach(s);
  ASSERT_EQ(obs.posts.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.k(i), i);
    EXPECT_TRUE(s.uptodate(i));
    EXPECT_EQ(obs.pres[i].index, i);
    EXPECT_EQ(obs.pres[i].value, 0);
    EXPECT_EQ(obs.posts[i].kind, num::opt::spx::sub::spx_step_initial);
    // The four initial evaluations share step 1: the counter moves once for the whole pass, not
    // once per vertex.
    EXPECT_EQ(obs.posts[i].step, 1);
    EXPECT_EQ(obs.posts[i].value, s.f(i));
  }
  EXPECT_EQ(o.step(), 1);
  EXPECT_TRUE(o.valid());
  EXPECT_EQ(o.best_value(), s.f(o.order(0)));
  // Nothing stale: a reattach evaluates nothing and counts no step.
  o.reattach();
  EXPECT_EQ(obs.posts.size(), 4u);
  EXPECT_EQ(o.step(), 1);
}

TEST(NumSpxSub, GreatCircleMoves) {
  numtest::source src;
  // Equal lengths: the angle is taken from the points themselves.
  const vek4d a = 2 * umath::unit(src.vek<4>()), b = 2 * umath::unit(src.vek<4>());
  const vek4d ua = umath::unit(a), ub = umath::unit(b);
  struct move_case {
    std::string name;
    double t;
    vek4d want;
  };
  // With an angle w between a and b, t stands for the point at angle t * w from a. At t = 2 this
  // is the mirror image of a across b, at t = 0.5 the normalised sum.
  const move_case cases[] = {
      {"t = 0 is a", 0, ua},
      {"t = 1 is b", 1, ub},
      {"t = 2 mirrors a across b", 2, 2 * (ua * ub) * ub - ua},
      {"t = 0.5 halves the angle", 0.5, umath::unit(ua + ub)},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(numtest::near(simplex::interpolate(c.t, a, b), c.want, kLoose)) << c.name;
  // Coinciding points define no great circle. The move must then stay at the point for t inside
  // and outside [0, 1] alike, without dividing by the zero angle.
  for (double t : {-1.0, 0.3, 3.0})
    EXPECT_TRUE(numtest::near(simplex::interpolate(t, a, a), ua, kTight)) << t;

  simplex s;
  s.p(0, {1, 0, 0, 0});
  const double h = std::sqrt(0.5);
  // Vertex 0 and the given centre are 90 degrees apart. Contracting goes halfway, to 45 degrees,
  // where both components are h.
  EXPECT_TRUE(numtest::near(s.ramify({0, 1, 0, 0}, 0, num::opt::spx_ram_contract),
                            vek4d{h, h, 0, 0}, kTight));
  // Reflecting carries the vertex through the centre to 180 degrees, which is its own negative.
  EXPECT_TRUE(numtest::near(s.ramify({0, 1, 0, 0}, 0, num::opt::spx_ram_reflect),
                            vek4d{-1, 0, 0, 0}, kTight));
  for (int i = 0; i < 4; ++i) s.p(i, {0.5, -0.5, 0.5, 0.5});
  EXPECT_NEAR(s.variance(), 0, kTight);
  // A zero centre has no direction, and the failure must surface as the library's exception and
  // not as NaN coordinates.
  EXPECT_EQ(numtest::what_of([&] { s.ramify(vek4d(), 0, num::opt::spx_ram_reflect); }),
            "umath::unit: error: Division by zero.");
}

TEST(NumSpxSub, EachBranchOfAStep) {
  // Start values 1, 2, 3, 4: best 0, second worst 2, worst 3.
  struct step_case {
    std::string name;
    std::vector<double> trials;  // the values the step's evaluations return
    std::vector<int> replaced;   // vertices replaced, in order
    std::vector<int> kinds;      // their step codes
    bool flag;                   // their up-to-date flag
    int steps;                   // the step counter after the step
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // With start values 1 to 4, a reflection at 0.5 beats the best and triggers an expansion trial.
  // 2.5 is below the second worst, 3, and is taken at once. 3.5 lies between 3 and 4, so the outer
  // contraction is tried; 5 is above 4, so the inner one. There 3.9 beats 4 and is kept, but 4.5
  // does not, and the three vertices other than the best are shrunk and re-evaluated as 7, 8, 9.
  // The step counter is 1 after attach and gains one per replaced vertex plus one.
  const step_case cases[] = {
      {"expansion beats the reflection", {0.5, 0.2}, {3}, {1}, true, 3},
      {"reflection beats the expansion", {0.5, 0.7}, {3}, {0}, false, 3},
      {"reflection below the second worst", {2.5}, {3}, {0}, false, 3},
      {"reflection not a number", {nan}, {3}, {0}, false, 3},
      {"outer contraction", {3.5, 3.2}, {3}, {2}, true, 3},
      {"inner contraction", {5, 3.9}, {3}, {3}, true, 3},
      {"shrink after a failed contraction", {5, 4.5, 7, 8, 9}, {1, 2, 3}, {4, 4, 4}, true, 5},
  };
  for (const auto& c : cases) {
    simplex s;
    s.init_regular({0.3, 0.4, -0.5, 0.7}, 0.1);
    std::deque<double> values{1, 2, 3, 4};
    optimizer o;
    observer obs;
    obs.bind(o);
    o.init_func(scripted{&values});
    o.attach(s);
    // attach has used up the four start values, so the queue now holds just the trials of this one
    // step.
    values.assign(c.trials.begin(), c.trials.end());
    // iter changes s in place. The old vertices and the centre opposite vertex 3 are kept to work
    // out the expected points afterwards.
    simplex before = s;
    const vek4d centre = s.center(3);
    // Drops the four records of attach, so that posts[n] pairs with replaced[n].
    obs.posts.clear();
    o.iter();
    EXPECT_TRUE(values.empty()) << c.name << ": evaluations";
    ASSERT_EQ(obs.posts.size(), c.replaced.size()) << c.name;
    for (std::size_t n = 0; n < c.replaced.size(); ++n) {
      const int i = c.replaced[n];
      const auto mode = static_cast<num::opt::spx_ram_mode_enum>(c.kinds[n]);
      // The shrink pulls a vertex halfway toward the best one, vertex 0; the other moves act along
      // the great circle through the centre of the remaining three.
      const vek4d want = mode == num::opt::spx_ram_contract ? before.ramify(before.p(0), i, mode)
                                                            : before.ramify(centre, i, mode);
      EXPECT_TRUE(numtest::near(s.p(i), want, kTight)) << c.name << " vertex " << i;
      EXPECT_EQ(obs.posts[n].index, i) << c.name;
      EXPECT_EQ(obs.posts[n].kind, c.kinds[n]) << c.name;
      EXPECT_EQ(obs.posts[n].step, 1 + static_cast<int>(n)) << c.name;
      EXPECT_EQ(s.uptodate(i), c.flag) << c.name;
    }
    for (int i = 0; i < 4; ++i) {
      if (std::find(c.replaced.begin(), c.replaced.end(), i) == c.replaced.end()) {
        EXPECT_EQ(s.p(i), before.p(i)) << c.name << " vertex " << i << " kept";
      }
    }
    EXPECT_EQ(o.step(), c.steps) << c.name;
    // The order is ascending with a NaN last, and the best is its first vertex.
    for (int i = 1; i < 4; ++i)
      EXPECT_FALSE(s.f(o.order(i)) < s.f(o.order(i - 1))) << c.name;
    EXPECT_EQ(o.best_value(), s.f(o.order(0))) << c.name;
    // Comparisons with NaN are false, so the loop above would accept a NaN at any place. Its
    // position is therefore checked on its own.
    if (std::isnan(s.f(3))) {
      EXPECT_EQ(o.order(3), 3) << c.name;
    }
  }
}

// The start is about 78 degrees of arc from the target, many times the edge length of 0.05, so the
// simplex has to travel before it can contract.
TEST(NumSpxSub, FindsARotation) {
  const vek4d target = umath::unit(vek4d{0.2, -0.7, 0.4, 0.5});
  simplex s;
  s.init_regular({1, 0, 0, 0}, 0.05);
  optimizer o;
  observer obs;
  obs.step_limit = 5000;
  obs.bind(o);
  o.init_func(rotation_distance{target});
  o.attach(s);
  o.launch();
  EXPECT_TRUE(o.stopped());
  // Stopping by the limit needs a step above 5000, so a smaller count proves that the variance or
  // the value ended the run.
  EXPECT_LT(o.step(), obs.step_limit);
  EXPECT_NEAR(o.best_value(), 0, kFound);
  EXPECT_NEAR(std::fabs(o.best_point() * target), 1, kFound);
  EXPECT_EQ(o.best_point(), s.p(o.order(0)));
}

TEST(NumSpxSub, StoppingAndMissingCallbacks) {
  simplex s;
  s.init_regular({1, 0, 0, 0}, 0.05);
  optimizer o;
  o.init_func(rotation_distance{{0, 1, 0, 0}});
  o.attach(s);
  const int steps = o.step();
  testing::internal::CaptureStderr();
  // A stop request comes from a callback, so without one the loop would never end. launch must
  // refuse and leave the counter alone.
  o.launch();  // nothing could stop it
  // \xf6 is a single Latin-1 byte. The escape ends there because the following n is not a
  // hexadecimal digit.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "num::opt::spx::sub::optimizer::launch: kein Callback gesetzt, nichts k\xf6nnte "
            "anhalten; kein Schritt.\n");
  EXPECT_EQ(o.step(), steps);

  observer obs;
  obs.bind(o);
  // A stop request made before launch must hold: no step is taken and the newly bound callbacks
  // are not called.
  o.term();
  o.launch();
  EXPECT_EQ(o.step(), steps);
  EXPECT_TRUE(obs.pres.empty());

  // Without a simplex or a function there is nothing to step.
  optimizer bare;
  // With a callback present, the refusal can only come from the missing simplex and function, so
  // launch and attach each print the other message.
  bare.init_callback_post(
      new num::opt::spx::sub::callback_bound<MT, double, observer>(&obs, &observer::post));
  testing::internal::CaptureStderr();
  bare.launch();
  bare.attach(s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "num::opt::spx::sub::optimizer: kein Simplex oder keine Funktion gesetzt.\n"
            "num::opt::spx::sub::optimizer: kein Simplex oder keine Funktion gesetzt.\n");
  EXPECT_EQ(bare.step(), 0);
  EXPECT_FALSE(bare.valid());
}

TEST(NumSpxSub, ACallbackWhoseObjectLostItsMarkerStopsTheLoop) {
  simplex s;
  s.init_regular({1, 0, 0, 0}, 0.05);
  optimizer o;
  observer obs;
  obs.bind(o);
  o.init_func(rotation_distance{{0, 1, 0, 0}});
  // Clearing the marker by hand imitates a destroyed observer without touching freed memory. It
  // comes before attach, whose evaluations already go through the callbacks.
  obs.bound_alive = 0;  // as its destructor leaves it
  testing::internal::CaptureStderr();
  o.attach(s);
  o.launch();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line =
      "ph::padj::callback_bound: check implementation! _bound doesn't exist any longer.\n";
  // Only the first line is compared, since the message may be printed more than once.
  EXPECT_EQ(err.substr(0, line.size()), line);
  EXPECT_TRUE(o.stopped());
  EXPECT_TRUE(obs.pres.empty());
  EXPECT_TRUE(obs.posts.empty());
  EXPECT_LE(o.step(), 3);  // the first step after the stop request ends the loop
}

TEST(NumSpxSub, DebugTables) {
  simplex s;
  // Any two of the four axis vectors are sqrt(2) apart, which prints as 1.41421 at the stream's
  // default six digits.
  const vek4d e[4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (int i = 0; i < 4; ++i) {
    s.p(i, e[i]);
    // The arguments after the index are the value, the k_iter entry and the up-to-date flag.
    // Alternating flags show both spellings in the table.
    s.f(i, 0.5 * i, i, i % 2 == 0);
  }
  std::ostringstream tab, dist;
  s.out_tab(tab);
  s.out_tab_dist(dist);
  EXPECT_EQ(tab.str(),
            "+-------------------------------------------+\n"
            "|              simplex_common               |\n"
            "+---+-----------+-------+--------+----------+\n"
            "| i |     point | value | k_iter | uptodate |\n"
            "+---+-----------+-------+--------+----------+\n"
            "| 0 | {1 0 0 0} |     0 |      0 |     true |\n"
            "| 1 | {0 1 0 0} |   0.5 |      1 |    false |\n"
            "| 2 | {0 0 1 0} |     1 |      2 |     true |\n"
            "| 3 | {0 0 0 1} |   1.5 |      3 |    false |\n"
            "+---+-----------+-------+--------+----------+\n");
  EXPECT_EQ(dist.str(),
            "+---------------------------+\n"
            "| simplex_common: distances |\n"
            "+---+---+-------------------+\n"
            "| i | j |              dist |\n"
            "+---+---+-------------------+\n"
            "| 0 | 1 |           1.41421 |\n"
            "| 0 | 2 |           1.41421 |\n"
            "| 0 | 3 |           1.41421 |\n"
            "| 1 | 2 |           1.41421 |\n"
            "| 1 | 3 |           1.41421 |\n"
            "| 2 | 3 |           1.41421 |\n"
            "+---+---+-------------------+\n");
}

}  // namespace
