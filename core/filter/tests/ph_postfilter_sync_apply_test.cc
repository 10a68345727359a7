#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/filter/ph_postfilter_sync.h"
#include "core/filter/tests/filter_scene.h"
#include "core/objects/ph_sb_pg.h"
#include "numerics/num_random.h"

namespace ph_postfilter_sync_apply_test {

using filterscene::diff;
using filterscene::scene;
using ph::vec3;

constexpr double kExact = 1e-12;  // a direction kept by construction
constexpr double kMoved = 1e-9;   // a position the filter changed

// Every frame's position shaken by up to 0.05 about the true path, so that a filter moves it.
void shake(ph_kgsequenz& k, unsigned seed) {
  num::random g(seed);
  for (int f = 0; f < k.n_kg(); ++f) {
    ph_sbuendel& b = scene::bundle(k, f);
    b.translatieren_absolut(b.pos + vec3{0.1 * g() - 0.05, 0.1 * g() - 0.05, 0.1 * g() - 0.05});
  }
}

std::vector<vec3> positions(ph_kgsequenz& k) {
  std::vector<vec3> out;
  for (int f = 0; f < k.n_kg(); ++f) out.push_back(scene::bundle(k, f).pos);
  return out;
}

// Defined stretches [0,2), [3,6) and [7,13) of a 13-frame camera.
bool defd(int f) { return f != 2 && f != 6; }

struct engine {
  engine(scene& s, bool primary, double strength, int mode) : eng(logger, log) {
    auto pos = eng.insert(0, s.pg, s.pgi, primary);
    pos->second->postfilter_strength = strength;
    pos->second->postfilter_mode = mode;
  }
  ph::logger_ignore logger;
  ph::logstream log;
  ph::constraint_info ci;
  ph::postfilter_sync eng;
};

TEST(PostfilterSyncApply, StrengthAndModeGateAndShortStretchesStay) {
  struct Row {
    const char* name;
    double strength;
    int mode;
    bool smooths;
  };
  const Row rows[] = {{"strength exactly 1.0", 1.0, 1, false},
                      {"mode 0", 5.0, 0, false},
                      {"strength 1.0001 with Gauss", 1.0001, 1, true},
                      {"Fourier", 3.0, 2, true},
                      {"Fourier and Gauss", 3.0, 3, true}};
  for (const Row& r : rows) {
    scene s;
    ph_kgsequenz& k = s.camera(13, [](int, int) { return true; }, defd);
    shake(k, 5);
    engine e(s, true, r.strength, r.mode);
    e.eng.async_mono.push_back({&k, &e.ci, false});
    e.eng.done();
    const std::vector<vec3> before = positions(k);
    e.eng.apply_async_mono(e.eng.async_mono[0], e.eng.pg_primary);
    // The path filters keep a stretch's end frames; its inner frames move.
    double moved_36 = 0, moved_713 = 0;
    for (int f = 0; f < 13; ++f) {
      const double d = diff(scene::bundle(k, f).pos, before[static_cast<std::size_t>(f)]);
      if (f < 2) {
        EXPECT_EQ(d, 0.0) << r.name << " frame " << f;
      }
      if (!r.smooths) {
        EXPECT_EQ(d, 0.0) << r.name << " frame " << f;
      }
      if (f >= 3 && f < 6) moved_36 = std::max(moved_36, d);
      if (f >= 7) moved_713 = std::max(moved_713, d);
      EXPECT_EQ(k.sbs[0].entries[static_cast<std::size_t>(f)].first, defd(f)) << r.name << f;
    }
    if (r.smooths) {
      EXPECT_GT(moved_36, kMoved) << r.name;
      EXPECT_GT(moved_713, kMoved) << r.name;
    }
  }
}

TEST(PostfilterSyncApply, SecondaryGroupKeepsTheDirectionFromItsCentre) {
  // Without a primary group every group is secondary: the centre line holds, and a camera
  // with a fixed position is filtered all the same; in the primary group it stays.
  struct Row {
    const char* name;
    bool primary;
    bool fixed;
    bool moves;
  };
  const Row rows[] = {{"secondary, free camera", false, false, true},
                      {"secondary, fixed camera", false, true, true},
                      {"primary, fixed camera", true, true, false}};
  for (const Row& r : rows) {
    scene s;
    ph_kgsequenz& k = s.camera(13);
    shake(k, 9);
    k.is_fcp = r.fixed;
    engine e(s, r.primary, 4.0, 1);
    e.eng.async_mono.push_back({&k, &e.ci, false});
    e.eng.done();
    const std::vector<vec3> before = positions(k);
    const vec3 c = ph::sp_fin(s.pg);
    // The whole pass: without a primary group it ends normally, the secondary groups'
    // completion skipped.
    EXPECT_NO_THROW(e.eng.apply()) << r.name;
    bool moved = false;
    for (int f = 0; f < 13; ++f) {
      const vec3 now = scene::bundle(k, f).pos;
      const vec3& was = before[static_cast<std::size_t>(f)];
      moved = moved || diff(now, was) > kMoved;
      if (!r.primary) {
        EXPECT_LT(diff(umath::unit(now - c), umath::unit(was - c)), kExact) << r.name << f;
      }
    }
    EXPECT_EQ(moved, r.moves) << r.name;
  }
}

TEST(PostfilterSyncApply, PairMovesRigidlyUnlessItsPrimaryIsFixed) {
  struct Row {
    const char* name;
    bool fixed;
  };
  const Row rows[] = {{"free pair", false}, {"primary with fixed position", true}};
  for (const Row& r : rows) {
    scene s;
    ph_kgsequenz& a = s.camera(13);
    ph_kgsequenz& b = s.camera(13, [](int, int) { return true; }, [](int) { return true; }, 1);
    shake(a, 3);
    shake(b, 4);
    a.is_fcp = r.fixed;
    engine e(s, true, 4.0, 1);
    e.eng.async_stereo.push_back({&a, &b, &e.ci, false});
    e.eng.done();
    const std::vector<vec3> pa = positions(a), pb = positions(b);
    e.eng.apply_async_stereo(e.eng.async_stereo[0], e.eng.pg_primary);
    bool moved = false;
    for (int f = 0; f < 13; ++f) {
      const std::size_t i = static_cast<std::size_t>(f);
      const vec3 na = scene::bundle(a, f).pos, nb = scene::bundle(b, f).pos;
      moved = moved || diff(na, pa[i]) > kMoved;
      // Moved by one shift, then turned together by the pair's rotation check.
      EXPECT_NEAR(umath::norm2(na - nb), umath::norm2(pa[i] - pb[i]), kMoved) << r.name << f;
    }
    EXPECT_EQ(moved, !r.fixed) << r.name;
  }
}

}  // namespace
