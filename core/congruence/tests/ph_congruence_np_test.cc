// The robust fit over triples: the entry by n, the sampling with its fixed draw, the cutter
// and refinement, repeatability across threads, and the debug blocks.
#include "core/congruence/ph_congruence_np.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

#include "core/congruence/ph_index_draw.h"
#include "core/congruence/tests/congruence_test_util.h"

namespace ph_congruence_np_test {

using cgtest::kLoose;
using cgtest::kPi;
using cgtest::kTight;
using ph::congruence_np_3d;
using ph::pqw_entry;
using umath::vek3d;

// Naming F once lets the tests write with(pairs). The list is taken by value, so one list can
// start several independent fits even though each fit changes its weights.
constexpr auto with = &cgtest::with<congruence_np_3d>;

// The rotation vector has length sqrt(1.06), a turn of about 1.03 rad.
const cgtest::similarity kTruth = cgtest::make_similarity(1.7, {0.4, -0.3, 0.9}, {2, -1, 3});

TEST(NpCalc, EntryByCount) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The shift is about 9.1 long, while targets made from the box [-1, 1]^3 at scale 1.7 lie at
  // most 5.9 apart, so a moved pair cannot pass for a good one.
  auto wrong = [](std::vector<pqw_entry<vek3d>> e, std::initializer_list<int> bad) {
    for (int i : bad) e[i].p += vek3d{5, -7, 3};
    return e;
  };
  struct row {
    const char* name;
    std::vector<pqw_entry<vek3d>> e;
    bool result;
    bool exact;                      // T(q) = p for every pair of weight 1
    std::vector<int> zero_weights;  // pairs the fit sets to weight 0
  };
  // With four pairs and one wrong, a single triple of the four is free of error; with five and two
  // wrong, only (1, 2, 4) of the ten is. The fit must find that triple and cut the others. The
  // third row is read again by index after the loop, so its position matters.
  const std::vector<row> rows = {
      {"none", {}, true, true, {}},
      {"one", {{{1, 2, 3}, {0, 1, 0}, 1, 0}}, true, true, {}},
      {"two: scale 2, quarter turn",
       {{{1, 1, 0}, {0, 0, 0}, 1, 0}, {{1, 3, 0}, {1, 0, 0}, 1, 0}}, true, true, {}},
      {"two: coincident sources",
       {{{1, 1, 0}, {2, 2, 2}, 1, 0}, {{1, 3, 0}, {2, 2, 2}, 1, 0}}, false, false, {}},
      {"two: coincident targets",
       {{{1, 1, 0}, {0, 0, 0}, 1, 0}, {{1, 1, 0}, {1, 0, 0}, 1, 0}}, false, false, {}},
      {"three", cgtest::pairs_of(kTruth, cgtest::sources(3)), true, true, {}},
      {"three equal sources",
       {{{1, 0, 0}, {1, 1, 1}, 1, 0}, {{0, 1, 0}, {1, 1, 1}, 1, 0}, {{0, 0, 1}, {1, 1, 1}, 1, 0}},
       false, false, {}},
      {"four, one wrong", wrong(cgtest::pairs_of(kTruth, cgtest::sources(4)), {1}), true, true,
       {1}},
      {"five, two wrong", wrong(cgtest::pairs_of(kTruth, cgtest::sources(5)), {0, 3}), true,
       true, {0, 3}},
      {"NaN source", {{{1, 1, 0}, {nan, 0, 0}, 1, 0}, {{1, 3, 0}, {1, 0, 0}, 1, 0}}, false, false,
       {}},
  };
  for (const row& r : rows) {
    auto f = with(r.e);
    EXPECT_EQ(ph::congruence_np_3d_calc(f, 0, ~0u), r.result) << r.name;
    // For these counts, up to five pairs, no sample list is left behind, whether the fit succeeds
    // or not.
    EXPECT_TRUE(f.samples.empty()) << r.name;
    EXPECT_EQ(f.centre, vek3d{}) << r.name;
    if (!r.result) {
      EXPECT_EQ(f.scale, 1) << r.name;
      EXPECT_EQ(f.rotation, (umath::quaternion<double>{1, {}})) << r.name;
      EXPECT_EQ(f.translation, vek3d{}) << r.name;
    }
    for (std::size_t i = 0; i < f.entries.size(); ++i) {
      const bool cut = std::find(r.zero_weights.begin(), r.zero_weights.end(), int(i)) !=
                       r.zero_weights.end();
      // Weights are compared exactly, and in refused rows too: there the list of cuts is empty, so
      // every weight must still be 1.
      EXPECT_EQ(f.entries[i].w, cut ? 0 : 1) << r.name << " " << i;
      if (r.exact && !cut) {
        EXPECT_TRUE(numtest::near(f.get_transformation() * f.entries[i].q, f.entries[i].p,
                                  kTight * 10))
            << r.name << " " << i;
      }
    }
  }
  // The targets are 2 apart and the sources 1, hence scale 2. The x axis turns onto y, a quarter
  // turn about z, whose quaternion has cos 45 = sin 45 = sqrt(0.5) as scalar and z part.
  auto two = with(rows[2].e);
  ph::congruence_np_3d_calc(two, 0, ~0u);
  EXPECT_NEAR(two.scale, 2, kTight);
  EXPECT_TRUE(numtest::near(two.rotation,
                            umath::quaternion<double>{std::sqrt(0.5), {0, 0, std::sqrt(0.5)}},
                            kTight));
}

TEST(NpCalc, SamplingExact) {
  auto f = with(cgtest::pairs_of(kTruth, cgtest::sources(6)));
  ASSERT_TRUE(ph::congruence_np_3d_calc(f, 0, ~0u));
  // 50 attempts, at most 20 distinct triples: the tenth repeat ends the drawing.
  int made = 0;
  // Repeating the draw here gives the triples the fit must have used, in the same order. With at
  // most 20 distinct triples and the stop at the tenth repeat, no more than 30 of the 50 attempts
  // can be made.
  const auto drawn = ph::draw_index_tuples<3>(6, ph::congruence_np_3d_attempts(6), &made);
  EXPECT_EQ(ph::congruence_np_3d_attempts(6), 50);
  EXPECT_LT(made, 50);
  // The sizes must agree before the loop, since the iterator advances once per sample without a
  // check for the end.
  ASSERT_EQ(f.samples.size(), drawn.size());
  auto it = drawn.begin();
  for (const auto& s : f.samples) {
    EXPECT_EQ((std::array<int, 3>{s.i0, s.i1, s.i2}), *it++);
    EXPECT_NEAR(s.dev_rel, 0, kTight);
  }
  int kept = 0;
  for (const auto& e : f.entries) kept += e.w == 1 ? 1 : 0;
  // Although all six pairs are exact, only three are expected to end with weight exactly 1; a
  // fractional weight does not count. A change in the weighting can therefore fail here while the
  // transform below is still right.
  EXPECT_EQ(kept, 3);
  EXPECT_LT(cgtest::map_error(f.get_transformation(), kTruth), kLoose);

  EXPECT_EQ(ph::congruence_np_3d_attempts(300), 200);
  int made300 = 0;
  // There are 4455100 triples of 300, so ten repeats do not occur within 200 attempts and the draw
  // runs to its end.
  ph::draw_index_tuples<3>(300, ph::congruence_np_3d_attempts(300), &made300);
  EXPECT_EQ(made300, 200);
}

TEST(NpCalc, RobustAndRepeatable) {
  numtest::source src(11);
  auto pairs = cgtest::pairs_of(kTruth, cgtest::sources(40));
  // Indices 0, 7, 14, 21, 28 and 35 are disturbed, six of 40. About 61 percent of all triples
  // (5984 of 9880) avoid them, so clean samples are in the majority.
  for (std::size_t i = 0; i < pairs.size(); i += 7) pairs[i].p += src.vek<3>() * 20.0;
  auto f = with(pairs);
  ASSERT_TRUE(ph::congruence_np_3d_calc(f, 0, ~0u));
  EXPECT_LT(cgtest::map_error(f.get_transformation(), kTruth), kLoose);

  auto again = with(pairs);
  // A second fit on the same thread would show state carried over from the first call.
  ph::congruence_np_3d_calc(again, 0, ~0u);
  auto other = with(pairs);
  // A fresh thread would show a dependence on per-thread state. It is joined at once, so the fits
  // run one after another and simultaneous calls are not exercised.
  std::thread([&other] { ph::congruence_np_3d_calc(other, 0, ~0u); }).join();
  for (const congruence_np_3d* g : {&again, &other}) {
    // Bits are compared instead of using a tolerance, so even a changed order of summation between
    // runs would fail.
    EXPECT_TRUE(numtest::same_bits(g->get_transformation().m, f.get_transformation().m));
    EXPECT_TRUE(numtest::same_bits(g->get_transformation().t, f.get_transformation().t));
    ASSERT_EQ(g->samples.size(), f.samples.size());
    for (std::size_t k = 0; k < f.samples.size(); ++k)
      EXPECT_TRUE(numtest::same_bits(g->samples[k].translation, f.samples[k].translation)) << k;
  }
}

TEST(NpCalc, DebugBlocks) {
  const auto pairs = cgtest::pairs_of(kTruth, cgtest::sources(8));
  struct row {
    const char* name;
    unsigned a, b;
    bool shown;
  };
  // Equal switches print the blocks, different ones keep the fit silent; this is why the other
  // tests pass 0 and ~0u.
  for (const row& r : {row{"equal switches", 0, 0, true}, row{"callers' switches", 0, ~0u, false}}) {
    auto f = with(pairs);
    testing::internal::CaptureStdout();
    ph::congruence_np_3d_calc(f, r.a, r.b);
    const std::string out = testing::internal::GetCapturedStdout();
    // The titles are matched literally, so rewording one in the printing code needs the same
    // change here. Each row expects either all of the blocks or none.
    for (const char* block : {"samples", "Vor Newton:", "s_mean: ", "r_mean: ", "t_mean: ",
                              "Nach dem Cutter:", "Nach Anpassung der Gewichte:", "pqw_entries"})
      EXPECT_EQ(out.find(block) != std::string::npos, r.shown) << r.name << ": " << block;
  }
  // The samples table: two head rows and one row per sample.
  auto f = with(pairs);
  ph::congruence_np_3d_calc(f, 0, ~0u);
  std::ostringstream os;
  os << ph::congruence_np_3d_table_samples(f);
  for (const char* head : {"i0", "i1", "i2", "w", "dev_rel", "scale", "rotation", "translation"})
    EXPECT_NE(os.str().find(head), std::string::npos) << head;
  // A half-turn sample (scalar part 0) shows non-finite numbers in its rotation column.
  f.samples.resize(1);
  // Only this sample is left after the resize, so no other row can supply the text searched for.
  // The table must print it and not throw; a spelling such as -nan also matches.
  f.samples[0].rotation = {0, {0, 0, 1}};
  std::ostringstream half;
  half << ph::congruence_np_3d_table_samples(f);
  EXPECT_NE(half.str().find("nan"), std::string::npos) << half.str();
}

}  // namespace
