// Camera sequences: rays from tracked directions through zoom, shift and the function; shape,
// ids and copies; checked indices; the report tables. Also the identity function.
#include "core/objects/ph_kgsequenz.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/objects/tests/core_test_util.h"

namespace ph_kgsequenz_test {

using coretest::kTight;
using coretest::squeeze;
using coretest::near;
using ph::vec3;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(PhZdIdentityFunc, ScalesTheThirdComponentByTheFocalValue) {
  ph_zd_identity_func f;
  const struct {
    double focal;
    vec3 u, expected;
  } cases[] = {
      {2.0, {1, 0, 1}, umath::unit(vec3{1, 0, 2})},
      {1.0, umath::unit(vec3{0.3, -0.4, -1}), umath::unit(vec3{0.3, -0.4, -1})},
      {-1.0, {0, 0, 1}, {0, 0, -1}},
  };
  for (const auto& c : cases) {
    f.init(c.focal, 55);
    f.init_by_frame(3, 9);
    f.overwrite_parameter("k1", 4);
    f.overwrite_parameters();
    // The third component is multiplied by the focal value and the result normalised: (1, 0, 1) at
    // 2 becomes unit(1, 0, 2). The second argument of init, the frame and the overrides leave the
    // result alone.
    EXPECT_TRUE(near(f.apply(c.u), c.expected, kTight)) << "focal " << c.focal;
  }
  EXPECT_FALSE(f.is_dynamic());
  EXPECT_EQ(f.w_fb_cm(), 2.0);
  EXPECT_EQ(f.h_fb_cm(), 2.0);
  EXPECT_EQ(f.fl_cm(), 1.0);
  EXPECT_STREQ(f.classname(), "ph_zd_identity_func");
  f.init(0, 0);
  EXPECT_THROW(f.apply(vec3{0, 0, 1}), umath::divnull);
}

// One camera, one bundle sequence, three frames.
ph_kgsequenz sample_camera() {
  ph_kgsequenz k;
  k.init(1, 3, 0, false, false, 2);
  return k;
}

TEST(PhKgsequenz, RaysFollowZoomAndShift) {
  const struct {
    double zoom, sx, sy, x, y, z_sign;
  } cases[] = {
      {1, 0, 0, 0.2, -0.1, -1}, {2.5, 0.1, -0.3, 0.2, -0.1, -1}, {2.5, 0.1, -0.3, 0.2, -0.1, 1},
      {0.5, -0.2, 0.4, -0.7, 0.3, -1},
  };
  for (const auto& c : cases) {
    ph_kgsequenz k = sample_camera();
    k.set_zoom(1, c.zoom);
    k.set_shift(1, umath::vek2d{c.sx, c.sy});
    k.u_orig_insert(0, 1, 7, vec3{c.x, c.y, c.z_sign});
    const ph_strahl_eintrag& r = k.sbs[0].entries[1].second.rays[7];
    // Looking along -z the image point moves against the shift.
    const vec3 expected =
        umath::unit(vec3{c.x + c.z_sign * c.sx, c.y + c.z_sign * c.sy, c.z_sign * c.zoom});
    // Traced for zoom 2.5, shift (0.1, -0.3) and point (0.2, -0.1): at z = -1 the direction is
    // unit(0.1, 0.2, -2.5), at z = 1 it is unit(0.3, -0.4, 2.5).
    EXPECT_TRUE(near(r.cam.dir, expected, kTight)) << "zoom " << c.zoom << " z " << c.z_sign;
    EXPECT_TRUE(coretest::bundle_invariants(k.sbs[0].entries[1].second, kTight));
  }
}

TEST(PhKgsequenz, RaysTakeWeightsAndFlagsOfTheirTrackedDirection) {
  ph_kgsequenz k = sample_camera();
  ph_strahl_eintrag& r = k.sbs[0].entries[0].second.rays[3];
  r.u_orig.w = 0.5;
  r.u_orig.fixed = true;
  r.w_dyn = 0.25;
  // The insert finds the entry made above and replaces its tracked direction, normalised from
  // length 2. The weight and flag set on u_orig are handed to the three derived records, while
  // w_dyn stays apart.
  k.u_orig_insert(0, 0, 3, vec3{0, 0, -2});
  EXPECT_EQ(r.u_orig.dir, (vec3{0, 0, -1}));
  for (const strahl_rec* rec : {&r.cam, &r.orig, &r.trf}) {
    EXPECT_EQ(rec->w, 0.5);
    EXPECT_TRUE(rec->fixed);
  }
  EXPECT_EQ(r.w_dyn, 0.25);
  EXPECT_TRUE(k.track[0].presence(3).frames.contains(0));
  EXPECT_THROW(k.track[0].presence(4), ph_undefined_index);

  // A linked bundle takes the ray and counts two warnings.
  k.sbs[0].entries[0].second.linked_to_pg = true;
  // How much is printed depends on how often this was raised before, so the output is dropped and
  // the change in the count is compared.
  const auto before = ph_sb_is_linked_to_pg::count();
  CaptureStderr();
  k.calc_strahl(k.sbs[0], 0, 3);
  GetCapturedStderr();
  EXPECT_EQ(ph_sb_is_linked_to_pg::count() - before, 2u);
}

TEST(PhKgsequenz, ChecksItsIndices) {
  ph_kgsequenz k = sample_camera();
  try {
    k.calc_strahl(k.sbs[0], 1, 12);
    ADD_FAILURE() << "no throw";
  } catch (const ph_undefined_index& e) {
    EXPECT_STREQ(e.what(), "undefined index: 12");
  }
  // Frame 3 is one past the last of three, and -1 must be caught too and not wrap into a large
  // index.
  const struct {
    const char* name;
    std::function<void()> call;
  } out_of_range[] = {
      {"calc_strahl frame", [&] { k.calc_strahl(k.sbs[0], 3, 0); }},
      {"calc_strahl negative frame", [&] { k.calc_strahl(k.sbs[0], -1, 0); }},
      {"set_zoom", [&] { k.set_zoom(3, 1); }},
      {"set_shift", [&] { k.set_shift(-1, {}); }},
      {"scale_zoom", [&] { k.scale_zoom(5, 1); }},
      {"skalieren_sb sequence", [&] { k.skalieren_sb(1, 0, vec3{}, 2, 1); }},
      {"u_orig_insert sequence", [&] { k.u_orig_insert(1, 0, 0, vec3{0, 0, -1}); }},
      {"u_orig_insert frame", [&] { k.u_orig_insert(0, 3, 0, vec3{0, 0, -1}); }},
      {"sb_ref::defd", [&] { ph::sb_ref{&k, 1, 0}.defd(); }},
  };
  for (const auto& c : out_of_range) EXPECT_THROW(c.call(), std::out_of_range) << c.name;
  std::vector<ph::sb_const_tupel_entry> out;
  EXPECT_THROW(k.sb_const_tupel(3, out), std::out_of_range);
  EXPECT_THROW(k.u_orig_insert(0, 0, -4, vec3{0, 0, -1}), ph_undefined_index);
}

TEST(PhKgsequenz, UpdateRecomputesTrackedRaysAndSkipsFramesPastTheEnd) {
  ph_kgsequenz k;
  k.init(2, 4, 0, false, false, 0);
  for (int j = 0; j < 2; ++j)
    for (int f = 0; f < 4; ++f)
      for (int p = 0; p < 3; ++p)
        if ((p + f + j) % 2 == 0) k.u_orig_insert(j, f, p, vec3{0.1 * p, 0.05 * f, -1});
  ph_kgsequenz reference = k;
  // Assigning zoom directly, past set_zoom, leaves the rays stale, so what is compared below comes
  // from the two update paths: the whole camera at once against frame by frame.
  for (auto& g : k.kg) g.zoom = 3;  // no recomputation yet
  for (auto& g : reference.kg) g.zoom = 3;
  k.update_strahlen();
  for (int f = 0; f < 4; ++f) reference.update_strahlen_kg(f);
  for (int j = 0; j < 2; ++j)
    for (int f = 0; f < 4; ++f)
      for (const auto& [p, r] : k.sbs[j].entries[f].second.rays)
        EXPECT_EQ(r.trf.dir, reference.sbs[j].entries[f].second.rays[p].trf.dir)
            << j << "," << f << "," << p;
  EXPECT_NEAR(k.sbs[0].entries[0].second.rays[0].cam.dir[2], -1, kTight);

  // Fewer frames: the kept tracks name frames 2 and 3 that no longer exist.
  k.init(2, 2, 0, false, false, 0);
  EXPECT_EQ(k.sbs[0].entries[0].second.rays.size(), 0u);
  // operator[] creates the entries. They are the points that the kept tracks name in frames 0 and
  // 1, where p + f + j is even, so frames 2 and 3 are all that update_strahlen has to skip.
  k.sbs[0].entries[0].second.rays[0];
  k.sbs[0].entries[0].second.rays[2];
  k.sbs[1].entries[1].second.rays[0];
  k.sbs[1].entries[1].second.rays[2];
  k.sbs[0].entries[1].second.rays[1];
  k.sbs[1].entries[0].second.rays[1];
  EXPECT_NO_THROW(k.update_strahlen());
}

// A function whose rays depend on the frame it was last set to, and only once the overrides
// were applied after that: a ray computed without setting the frame comes out different. It
// counts its applications; a negative frame makes init_by_frame throw.
class frame_func : public ph_zoom_distortion_func {
 public:
  frame_func* clone() const override { return new frame_func(*this); }
  void init(double focal, double) override { f_ = focal; }
  void init_by_frame(int, int frame) override {
    if (frame < 0 || fail) throw std::runtime_error("frame_func");
    pending_ = frame;
    // A new frame counts only after overwrite_parameters() copies it to active_; until then apply
    // works with -1. For x = 0.1 and frame 2 the sum is 0.12, without the override 0.09.
    active_ = -1;
  }
  void overwrite_parameters() const override { active_ = pending_; }
  void overwrite_parameter(const char*, double) override {}
  vec3 apply(const vec3& u) const override {
    ++applied;
    return umath::unit(vec3{u[0] + 0.01 * active_, u[1], u[2] * f_});
  }
  bool is_dynamic() const override { return true; }
  double w_fb_cm() const override { return 2.0; }
  double h_fb_cm() const override { return 2.0; }
  double fl_cm() const override { return 1.0; }
  const char* classname() const override { return "frame_func"; }

  bool fail = false;
  mutable int applied = 0;

 private:
  double f_ = 1.0;
  int pending_ = -1;
  mutable int active_ = -1;
};

// The loader's steps on a camera: rays entered, weighted and flagged, the zoom and shift of
// every frame set.
void load_like(ph_kgsequenz& k) {
  for (int f = 0; f < 3; ++f)
    for (int p = 0; p < 4; ++p)
      if ((p + f) % 3 != 0) k.u_orig_insert(0, f, p, vec3{0.1 * p - 0.1, 0.05 * f, -1});
  for (int f = 0; f < 3; ++f)
    for (auto& [p, r] : k.sbs[0].entries[f].second.rays) {
      // Each change is followed by calc_strahl, and zoom and shift come last, so a camera that is
      // not held computes the same ray several times on the way to its final value.
      r.u_orig.w = 0.25 * (p + 1);
      k.calc_strahl(k.sbs[0], f, p);
      r.u_orig.fixed = p % 2 == 0;
      k.calc_strahl(k.sbs[0], f, p);
    }
  for (int f = 0; f < 3; ++f) {
    k.set_zoom(f, 1.5 + f);
    k.set_shift(f, umath::vek2d{0.02 * f, -0.01});
  }
}

TEST(PhKgsequenz, HeldRaysAreComputedOnceAtTheReleaseAsWithoutTheHold) {
  ph_kgsequenz plain = sample_camera(), held = sample_camera();
  plain.zd_func.reset(new frame_func);
  held.zd_func.reset(new frame_func);
  load_like(plain);
  held.hold_strahlen();
  load_like(held);
  const auto& func = dynamic_cast<const frame_func&>(*held.zd_func);
  EXPECT_EQ(func.applied, 0) << "nothing computed while held";
  // The entry exists while held, with the direction a new ray starts with.
  EXPECT_EQ(held.sbs[0].entries[1].second.rays[1].cam.dir, (vec3{0, 0, -1}));
  held.release_strahlen();
  EXPECT_FALSE(held.strahlen_held());
  std::size_t rays = 0;
  for (int f = 0; f < 3; ++f) {
    for (const auto& [p, r] : held.sbs[0].entries[f].second.rays) {
      const ph_strahl_eintrag& want = plain.sbs[0].entries[f].second.rays[p];
      for (auto rec :
           {&ph_strahl_eintrag::trf, &ph_strahl_eintrag::cam, &ph_strahl_eintrag::orig}) {
        EXPECT_EQ((r.*rec).dir, (want.*rec).dir) << "frame " << f << ", point " << p;
        EXPECT_EQ((r.*rec).w, (want.*rec).w) << "frame " << f << ", point " << p;
        EXPECT_EQ((r.*rec).fixed, (want.*rec).fixed) << "frame " << f << ", point " << p;
      }
      ++rays;
    }
  }
  // The loader skips points where p + f is divisible by 3, which leaves 2 + 3 + 3 = 8 rays, so
  // apply must have run 8 times.
  EXPECT_EQ(static_cast<std::size_t>(func.applied), rays) << "each ray once";

  // A frame the function refuses fails the held call as it fails unheld, and the release then
  // computes nothing.
  ph_kgsequenz refused = sample_camera();
  // The camera takes ownership at reset; f stays usable as long as refused keeps this function,
  // which lets the case switch the failure off before the release.
  auto* f = new frame_func;
  f->fail = true;
  refused.zd_func.reset(f);
  refused.hold_strahlen();
  EXPECT_THROW(refused.u_orig_insert(0, 1, 2, vec3{0, 0, -1}), std::runtime_error);
  f->fail = false;
  // The function would accept frames again, yet the release leaves the ray alone: the failed
  // insert left no computation waiting.
  refused.release_strahlen();
  EXPECT_EQ(f->applied, 0);
  EXPECT_EQ(refused.sbs[0].entries[1].second.rays[2].cam.dir, (vec3{0, 0, -1}));
}

TEST(PhKgsequenz, InitShapesAndRefusesBadReferenceFrames) {
  ph_kgsequenz k;
  // A frame entry present before init survives it with its zoom of 4; the one added for the second
  // frame has defaults, such as focus 100.
  k.kg.resize(1);
  k.kg[0].zoom = 4;
  EXPECT_NO_THROW(k.init(2, 1, 1, true, false, 5));
  // The same third argument, 1, passes with one frame and is refused with two. The throw comes
  // after the shape was set: two frames are there below.
  EXPECT_THROW(k.init(2, 2, 1, false, true, 5), ph_bad_initialization);
  EXPECT_EQ(k.n_sbs(), 2);
  EXPECT_EQ(k.n_kg(), 2);
  EXPECT_EQ(k.kg[0].zoom, 4);  // kept
  EXPECT_EQ(k.kg[1].focus, 100.0);
  EXPECT_TRUE(k.is_lcnt);
  EXPECT_FALSE(k.is_fcp);
  for (int j = 0; j < 2; ++j) {
    EXPECT_TRUE(k.sbs[j].defined.empty());
    for (int f = 0; f < 2; ++f) {
      const ph_sbuendel& b = k.sbs[j].entries[f].second;
      EXPECT_FALSE(k.sbs[j].entries[f].first);
      EXPECT_EQ(b.nr, f);
      EXPECT_EQ(b.ref_kgs(), 5);
      EXPECT_EQ(b.ref_sbs(), j);
      EXPECT_EQ(b.ref_frame(), f);
    }
  }
  std::vector<ph::sb_const_tupel_entry> out;
  k.sb_const_tupel(1, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].sb, &k.sbs[1].entries[1].second);
  ph_kgsequenz empty;
  // out still holds two entries, so the call has to clear it; a camera without sequences accepts
  // the frame index and yields none.
  empty.sb_const_tupel(0, out);
  EXPECT_TRUE(out.empty());
  EXPECT_NO_THROW(empty.set_zoom_all(2));
}

TEST(PhKgsequenz, RunningIdsPerThreadAndDeepCopies) {
  // Sets this thread's counter, so the ids below do not depend on cameras made earlier: a takes 1,
  // its copy 2 and c 3, and assignment leaves c its own id.
  ph_kgsequenz::set_next_id(1);
  ph_kgsequenz a;
  a.init(1, 1, 0, false, false, 0);
  a.u_orig_insert(0, 0, 0, vec3{0, 0, -1});
  ph_kgsequenz b(a);
  EXPECT_EQ(a.id, 1);
  EXPECT_EQ(b.id, 2);
  b.sbs[0].entries[0].second.rays[0].w_dyn = 5;
  EXPECT_EQ(a.sbs[0].entries[0].second.rays[0].w_dyn, 1);
  EXPECT_NE(a.zd_func.get(), b.zd_func.get());
  ph_kgsequenz c;
  c = a;
  EXPECT_EQ(c.id, 3);
  EXPECT_NE(c.zd_func.get(), a.zd_func.get());
  EXPECT_EQ(c.sbs.size(), 1u);
  c = c;
  EXPECT_EQ(c.sbs.size(), 1u);
  a.zd_func.reset();
  // A camera without a function can be assigned too; there is nothing to clone, and c loses the
  // function it had.
  c = a;
  EXPECT_EQ(c.zd_func.get(), nullptr);
  int other_thread_id = -1;
  std::thread([&] { other_thread_id = ph_kgsequenz().id; }).join();
  EXPECT_EQ(other_thread_id, 0);  // a thread that never set its counter starts at 0
  EXPECT_EQ(ph_kgsequenz::next_id(), 4);
}

TEST(PhKgsequenz, ReportTables) {
  ph_kgsequenz k;
  k.init(2, 10, 0, false, false, 0);
  // Consecutive frames are merged into intervals with both ends included: 0, 1, 2 and 5 are
  // reported as [0,2] [5,5].
  for (unsigned long f : {0ul, 1ul, 2ul, 5ul}) k.sbs[0].set_defd(f, true);
  for (int f = 3; f <= 9; ++f) k.u_orig_insert(1, f, 4, vec3{0, 0, -1});
  // In the status row U is the status a bundle starts with, ? is status 0, C is calculated and a
  // dot is an undefined frame, which gives U?C..U.... for sequence 0. The link at frame 3 shows as
  // L although that frame is undefined.
  k.sbs[0].entries[1].second.status = 0;
  k.sbs[0].entries[2].second.status = ph::CALCULATED;
  k.sbs[0].entries[3].second.linked_to_pg = true;
  k.kg[4].zoom_defd = false;
  k.kg[2].zoom = 2.5;
  const struct {
    const char* name;
    std::function<void(std::ostream&)> write;
    std::vector<std::string> rows;
  } cases[] = {
      {"properties", [&](std::ostream& os) { os << k; },
       {"| frame_type | sequence |", "| n_sbs | 2 |", "| n_kg | 10 |", "| fov_width_px | 2000 |"}},
      {"defd", [&](std::ostream& os) { k.out_tab_defd(os); },
       {"| sbs | defd |", "| 0 | [0,2] [5,5] |", "| 1 | |"}},
      {"presence", [&](std::ostream& os) { k.out_tab_presence(os); },
       {"| sbs | s | #intervals | presence |", "| 1 | 4 | 1 | [3,9] |"}},
      {"status", [&](std::ostream& os) { k.out_tab_status(os); },
       {"| 0 stat | U?C..U.... |", "| 0 lnkd | L |", "| 1 stat | .......... |",
        "| zoom | zzzz.zzzzz |"}},
      {"geo", [&](std::ostream& os) { k.out_tab_geo(os); },
       {"| i_kg | zoom | vshift | iocular | defd(sbs) |", "| 2 | 2.5 | 0 | 0 | x. |",
        "| 3 | 1 | 0 | 0 | .. |"}},
  };
  for (const auto& c : cases) {
    std::ostringstream os;
    c.write(os);
    const std::string t = squeeze(os.str());
    for (const auto& row : c.rows)
      EXPECT_NE(t.find(row), std::string::npos) << c.name << ": " << row << "\n" << os.str();
  }
  ph_kgsequenz odd;
  // A frame type without a name is reported as error instead of throwing, and a camera without
  // frames gets an empty zoom row.
  odd.frame_type = 7;
  std::ostringstream os;
  os << odd;
  EXPECT_NE(squeeze(os.str()).find("| frame_type | error |"), std::string::npos);
  std::ostringstream status;
  odd.out_tab_status(status);
  EXPECT_NE(squeeze(status.str()).find("| zoom | |"), std::string::npos) << status.str();
}

}  // namespace
