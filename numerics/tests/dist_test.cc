/*
 * Checks sample sets on the unit 3-sphere, the circle and the interval, the quotients, adapters
 * and products stacked on them, and the search for local minima over values stored in grid order.
 * Sample indices tie the parts together: relation and neighbour tables refer to positions in the
 * walk of a set, and the minima search refers to classes from those tables. A change to the walk
 * order therefore shows up in the table and grid tests too. The Level4 tests share one set and its
 * recorded samples, built before the first of them runs.
 */
#include "numerics/dist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "numerics/tests/numerics_test_util.h"

namespace dist_test {

using umath::vek4d;
using Q = umath::quaternion<double>;
using cell600 = plc::plato::hexacosichoron<>;
template <int L>
using s3set = dist::distribution_s3_polychoron<cell600, L>;
// Keeps one sample of each opposite pair x, -x, so a quotient has half the samples of its set.
template <int L>
using quotient = dist::distribution_quotient<s3set<L>, dist::equirel_s3_div_z2<L>>;
// Adapters nest: the outer func picks the hemisphere with w >= 0, while base.func belongs to the
// inner adapter that makes the quaternion.
template <int L>
using quaternions =
    dist::distribution_adapter<dist::distribution_adapter<quotient<L>, dist::adapter_cast_func>,
                               dist::adapter_pos_hem_trunc_func>;

constexpr double kTight = 1e-15;
constexpr double kLoose = 1e-12;

// The level-4 set: 120 vertices, 720 x 3 edge points, 1200 x 3 face points, 600 cell centres.
class Level4 : public testing::Test {
 protected:
  // Runs once for the suite. The tests only read d and samples, so none depends on another having
  // run.
  static void SetUpTestSuite() {
    d = new s3set<4>;
    samples = new std::vector<vek4d>;
    for (auto it = d->begin(); !(it == d->end()); ++it) {
      EXPECT_EQ(it.index(), static_cast<int>(samples->size()));
      samples->push_back(*it);
    }
  }
  static void TearDownTestSuite() {
    delete d;
    delete samples;
  }
  static vek4d v(int n) { return umath::unit(d->polychoron.get_vertex(n)); }
  static s3set<4>* d;
  static std::vector<vek4d>* samples;
};
s3set<4>* Level4::d = nullptr;
std::vector<vek4d>* Level4::samples = nullptr;

TEST_F(Level4, SamplesInOrder) {
  ASSERT_EQ(samples->size(), 6480u);
  EXPECT_EQ(d->size(), 6480);
  const cell600& pc = d->polychoron;
  const std::int32_t* f0 = pc.get_face(0).vertices;
  const std::int32_t* c0 = pc.get_cell(0).vertices;
  // Each kind starts where the previous one ends: edge points at 120, face points at 120 + 720 * 3
  // = 2280, cell centres at 2280 + 1200 * 3 = 5880. Edge 0 runs from vertex 1 to vertex 24, so its
  // first point has weight 0.75 on vertex 1.
  const struct {
    const char* name;
    int n;
    vek4d want;
  } cases[] = {
      {"vertex 0", 0, v(0)},
      {"first edge point", 120, umath::unit(v(1) * 0.75 + v(24) * 0.25)},
      {"face 0, first", 2280, umath::unit(v(f0[0]) * 0.5 + v(f0[1]) * 0.25 + v(f0[2]) * 0.25)},
      {"face 0, second", 2281, umath::unit(v(f0[0]) * 0.25 + v(f0[1]) * 0.5 + v(f0[2]) * 0.25)},
      {"face 0, third", 2282, umath::unit(v(f0[0]) * 0.25 + v(f0[1]) * 0.25 + v(f0[2]) * 0.5)},
      {"centre of cell 0", 5880, umath::unit(v(c0[0]) + v(c0[1]) + v(c0[2]) + v(c0[3]))},
  };
  for (const auto& c : cases) EXPECT_TRUE(numtest::near((*samples)[c.n], c.want, kLoose)) << c.name;
  for (const vek4d& x : *samples) ASSERT_NEAR(x * x, 1, kLoose);
}

TEST_F(Level4, RelationsAndClasses) {
  const auto& rel = dist::equirel_s3_div_z2<4>::_relations();
  const auto& rep = dist::equirel_s3_div_z2<4>::_representative();
  ASSERT_EQ(rel.size(), 6480u);
  ASSERT_EQ(rep.size(), 3240u);
  // A relation holds the index of the opposite sample, then the class number: samples 0 and 1 are
  // opposite and form class 0, samples 2 and 3 form class 1.
  const std::array<std::int32_t, 2> head[] = {{1, 0}, {0, 0}, {3, 1}, {2, 1}};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rel[i], head[i]) << i;
  // Classes are numbered by their first sample. Class 4 starts at 8 and class 5 at 9, so 8 and 9
  // are not opposite.
  const std::vector<std::int32_t> rep_head = {0, 2, 4, 6, 8, 9, 10};
  EXPECT_EQ(std::vector<std::int32_t>(rep.begin(), rep.begin() + 7), rep_head);
  // Being opposite must be mutual, both partners must name the same class, and the smaller index
  // represents it.
  for (int n = 0; n < 6480; ++n) {
    const int a = rel[n][0];
    ASSERT_TRUE(numtest::near((*samples)[a], -(*samples)[n], kLoose)) << n;
    ASSERT_EQ(rel[a][0], n) << n;
    ASSERT_EQ(rel[a][1], rel[n][1]) << n;
    ASSERT_EQ(rep[rel[n][1]], std::min(n, a)) << n;
  }
}

TEST_F(Level4, Neighbours) {
  const auto& nb = dist::neighbourhood<4>::_neighbours();
  ASSERT_EQ(nb.size(), 6480u);
  // Vertex 0 and the first edge point of each of its 12 edges.
  std::array<std::int32_t, 13> want{};
  want[0] = 0;
  // Level 4 puts 3 points on each edge, so edge e starts at sample 120 + 3 e. The first of them is
  // the one beside vertex 0 because vertex 0 is the first end of its edges.
  for (int k = 0; k < 12; ++k) want[k + 1] = 120 + 3 * d->polychoron.vertices[0].edges[k];
  EXPECT_EQ(nb[0], want);
  // Every record (every seventh sample tried): itself among 13 ascending samples, none
  // farther than any sample left out.
  for (int n = 0; n < 6480; n += 7) {
    const auto& r = nb[n];
    EXPECT_TRUE(std::is_sorted(r.begin(), r.end())) << n;
    EXPECT_NE(std::find(r.begin(), r.end(), n), r.end()) << n;
    // For unit vectors a larger dot product means closer. 2 lies above any of them, so the minimum
    // ends at the farthest of the 13.
    double worst_in = 2;
    for (int m : r) worst_in = std::min(worst_in, (*samples)[n] * (*samples)[m]);
    for (int m = 0; m < 6480; ++m)
      if (std::find(r.begin(), r.end(), m) == r.end()) {
        // The strict comparison also rules out a tie between the 13th neighbour and a sample left
        // out.
        ASSERT_LT((*samples)[n] * (*samples)[m], worst_in) << n << " " << m;
      }
  }
}

TEST_F(Level4, QuotientAndQuaternions) {
  quotient<4> q;
  EXPECT_EQ(q.size(), 3240);
  // This is pi squared, half the 2 pi squared of the whole 3-sphere.
  EXPECT_EQ(q.measure(), 9.869604401089358);
  int count = 0;
  const auto& rep = dist::equirel_s3_div_z2<4>::_representative();
  for (auto it = q.begin(); !(it == q.end()); ++it, ++count) {
    ASSERT_EQ(it.index(), count);
    // The quotient's own index counts classes, while the inner iterator stands on the class's
    // representative in the full set.
    ASSERT_EQ(it.inner.index(), rep[count]);
  }
  EXPECT_EQ(count, 3240);
  testing::internal::CaptureStderr();
  EXPECT_EQ(q.metric(vek4d{1, 0, 0, 0}, vek4d{0, 1, 0, 0}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "distribution_quotient::metric: not implemented\n");

  quaternions<4> h;
  h.func.epsilon = 1e-15;
  EXPECT_EQ(h.size(), 3240);
  EXPECT_EQ(h.metric(Q{}, Q{}), 0);
  auto it = h.begin();
  const Q first = *it;
  EXPECT_EQ(first.w, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(first.v[i], 0) << i;
    // EXPECT_EQ accepts -0 as 0, so the sign bit needs a check of its own.
    EXPECT_FALSE(std::signbit(first.v[i])) << i;
  }
  for (; !(it == h.end()); ++it) ASSERT_GE((*it).w, 0) << it.index();
}

TEST(Distributions, Level3AndLevel5Sizes) {
  auto d3 = std::make_unique<s3set<3>>();
  // Indexed by kind: vertex, edge, face and cell points. Level L puts L - 1 points on an edge;
  // level 3 has 120 + 720 * 2 + 1200 * 1 = 2760 and none inside cells, level 5 has 120 + 720 * 4 +
  // 1200 * 6 + 600 * 4 = 12600.
  int kinds[5] = {};
  int n = 0;
  for (auto it = d3->begin(); !(it == d3->end()); ++it, ++n) ++kinds[it.kind];
  EXPECT_EQ(n, 2760);
  EXPECT_EQ(kinds[0], 120);
  EXPECT_EQ(kinds[1], 1440);
  EXPECT_EQ(kinds[2], 1200);
  EXPECT_EQ(kinds[3], 0);
  auto d5 = std::make_unique<s3set<5>>();
  EXPECT_EQ(d5->size(), 12600);
  n = 0;
  for (auto it = d5->begin(); !(it == d5->end()); ++it) ++n;
  EXPECT_EQ(n, 12600);
  EXPECT_EQ(quotient<5>().size(), 6300);
  EXPECT_NEAR(d3->density(), 2760 / 19.739208802178716, kTight);
}

TEST(Distributions, Level5Tables) {
  const auto& nb = dist::neighbourhood<5>::_neighbours();
  const auto& rep = dist::equirel_s3_div_z2<5>::_representative();
  ASSERT_EQ(nb.size(), 12600u);
  EXPECT_EQ(rep.size(), 6300u);
  const cell600 pc;
  std::array<std::int32_t, 13> want{};
  // Level 5 has 4 points per edge, hence the factor 4; want[0] stays 0, the vertex itself.
  for (int k = 0; k < 12; ++k) want[k + 1] = 120 + 4 * pc.vertices[0].edges[k];
  EXPECT_EQ(nb[0], want);
}

TEST(Distributions, StepPastTheEnd) {
  auto d = std::make_unique<s3set<3>>();
  auto it = d->end();
  it.running_index = 7;
  testing::internal::CaptureStderr();
  ++it;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vertex_iterator_subdiv_tetrahedric_polychoron::operator++: terminated\n");
  EXPECT_TRUE(it == d->end());
  // The step still counts, from 7 to 8, yet the iterator equals end(): equality does not depend on
  // running_index.
  EXPECT_EQ(it.running_index, 8);
  testing::internal::CaptureStdout();
  EXPECT_EQ(*it, vek4d{});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "vertex_iterator_subdiv_trilateral_polyhedron::unreachable\n");
}

TEST(Distributions, MetricsAreNotClamped) {
  // A dot product rounded beyond 1 gives NaN; opposite unit vectors give pi.
  const auto s3 = std::make_unique<s3set<3>>();
  const dist::distribution_s1<180> s1;
  EXPECT_TRUE(std::isnan(s3->metric(vek4d{1 + 1e-15, 0, 0, 0}, vek4d{1, 0, 0, 0})));
  EXPECT_EQ(s3->metric(vek4d{0, 0, 0, 1}, vek4d{0, 0, 0, -1}), M_PI);
  EXPECT_TRUE(std::isnan(s1.metric(umath::vek2d{1 + 1e-15, 0}, umath::vek2d{1, 0})));
  EXPECT_EQ(s1.metric(umath::vek2d{0, 1}, umath::vek2d{1, 0}), M_PI / 2);
}

TEST(Distributions, IntervalCircleProduct) {
  const dist::distribution_unit_interval<40> u;
  // 40 gaps need 41 points, both ends included; sample k is k / 40.
  EXPECT_EQ(u.size(), 41);
  EXPECT_EQ(u.measure(), 1.0);
  EXPECT_EQ(u.density(), 0.025);
  EXPECT_EQ(u.metric(0.25, 0.75), 0.5);
  std::vector<double> xs;
  for (auto it = u.begin(); !(it == u.end()); ++it) xs.push_back(*it);
  ASSERT_EQ(xs.size(), 41u);
  EXPECT_EQ(xs[5], 5.0 / 40);
  EXPECT_EQ(xs[40], 1.0);

  using circle = dist::distribution_adapter<
      dist::distribution_adapter<dist::distribution_s1<180>, dist::adapter_s1_in_so3_func>,
      dist::adapter_pos_hem_trunc_func>;
  circle c;
  c.base.func.axis = {0, 1, 0};
  EXPECT_EQ(c.size(), 180);
  EXPECT_NEAR(c.measure(), 2 * M_PI, kTight);
  auto it = c.begin();
  // Sample k has the half angle k pi / 180, so 45 steps give pi / 4, a quarter turn about the y
  // axis.
  for (int k = 0; k < 45; ++k) ++it;
  EXPECT_TRUE(numtest::near(*it, Q{std::cos(M_PI / 4), {0, std::sin(M_PI / 4), 0}}, kTight));

  using scaled = dist::distribution_product<dist::distribution_unit_interval<40>, quaternions<4>>;
  auto p = std::make_unique<scaled>();
  EXPECT_EQ(p->size(), 132840);
  EXPECT_NEAR(p->measure(), 9.869604401089358, kTight);
  EXPECT_EQ(p->metric({}, {}), 0);
  int n = 0;
  for (auto pit = p->begin(); !(pit == p->end()) && n < 200; ++pit, ++n) {
    ASSERT_EQ(pit.index(), n);
    ASSERT_EQ(pit.a.index(), n % 41);
    ASSERT_EQ(pit.b.index(), n / 41);
    // The first factor runs fastest: index = a + 41 b, here 5 + 41 * 2 = 87.
    if (pit.a.index() == 5 && pit.b.index() == 2) {
      EXPECT_EQ(pit.index(), 87);
    }
  }
}

}  // namespace

namespace dist_test {

using circle_grid = dist::grid_analysis<int, int>;

circle_grid circle_of(const std::vector<double>& f) {
  circle_grid ga;
  for (const double x : f) ga.entries.push_back({0, x, 0});
  return ga;
}

TEST(GridAnalysis, MinimaOfTheCircle) {
  const double nan = std::nan("");
  // tie copies at0 while it still holds only 2s, so the edits to at0 below do not reach it.
  std::vector<double> at0(180, 2), flat(180, 1), wells(180, 3), none(180, nan), tie = at0;
  at0[0] = 1;
  at0[179] = 1.5;
  at0[1] = 1.5;
  tie[0] = tie[179] = 1;
  wells[100] = 1;  // equal values keep grid order
  wells[10] = 1;
  wells[50] = 0;
  const struct {
    const char* name;
    std::vector<double> f;
    std::vector<std::int32_t> want;
  } cases[] = {
      {"minimum at 0 beside 179 and 1", at0, {0}},
      {"constant: ties are no minima", flat, {}},
      {"a tie across 0", tie, {}},
      {"NaN everywhere", none, {}},
      {"sorted by f, ties in grid order", wells, {50, 10, 100}},
  };
  for (const auto& cs : cases) {
    circle_grid ga = circle_of(cs.f);
    ga.find_minima_s1(180);
    EXPECT_EQ(ga.minima, cs.want) << cs.name;
  }
}

TEST(GridAnalysis, CountMismatchIsReportedAndTheSearchGoesOn) {
  circle_grid ga = circle_of({3, 1, 3, 3});
  testing::internal::CaptureStderr();
  ga.find_minima_s1(180);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "grid_analysis: inconsistency detected: 4 entries, but neighbourhood demands 180.\n");
  // The four entries are searched as they are: 1 at index 1 lies below its neighbours 3 and 3.
  EXPECT_EQ(ga.minima, (std::vector<std::int32_t>{1}));
}

// Products run the scale fastest: record 1 (class 0, scale 1) is a minimum unless a record of
// its own or a neighbouring class at scale 0 .. 2 ties with it.
TEST(GridAnalysis, ProductNeighbourhood) {
  const int n_rot = 3240, n_s = 4;
  const auto& nb = dist::neighbourhood<4>::_neighbours();
  const auto& rel = dist::equirel_s3_div_z2<4>::_relations();
  // The tables hold sample indices but the records are laid out by class, so rel translates.
  // nb[0][0] is vertex 0 itself, which makes nb[0][1] its first real neighbour.
  const int near = rel[nb[0][1]][1];
  const int far = rel[nb[1000][0]][1];  // far from the vertex 0
  const struct {
    const char* name;
    int tie;  // the record that ties with record 1, -1 none
    bool want_minimum;
  } cases[] = {
      {"alone", -1, true},
      {"own class, next scale", 2, false},
      {"neighbouring class, lower scale", near * n_s + 0, false},
      {"neighbouring class, two scales away", near * n_s + 3, true},
      {"distant class, same scale", far * n_s + 1, true},
  };
  for (const auto& cs : cases) {
    dist::grid_analysis<int, int> ga;
    // A flat grid of 1s with record 1 lowered to 0: only a second 0 within its neighbourhood can
    // stop it from being a minimum. Record r belongs to class r / 4 at scale r % 4.
    ga.entries.assign(n_rot * n_s, {0, 1, 0});
    ga.entries[1].f = 0;
    if (cs.tie >= 0) ga.entries[cs.tie].f = 0;
    ga.find_minima_s3<4>(n_s, n_rot * n_s);
    // Only record 1 is looked up, since a tying record outside its neighbourhood may be a minimum
    // as well.
    const bool found = std::find(ga.minima.begin(), ga.minima.end(), 1) != ga.minima.end();
    EXPECT_EQ(found, cs.want_minimum) << cs.name;
  }
}

}  // namespace
