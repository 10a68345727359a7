#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/context/ph_context_finetune.h"
#include "core/context/ph_msg_finetuning.h"
#include "core/objects/ph_info.h"
#include "core/objects/ph_no_rootframes.h"
#include "core/context/tests/stage_fixture.h"
#include "numerics/num_random.h"
#include "util/kiv_report.h"

namespace ph_context_initial_test {

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
  return n;
}

TEST(ContextRootframeStart, EmptyHotListStillDrawsOnce) {
  stage_fixture s({{}}, {{6}});
  ph::rfs_hotlist h(s.log);
  ph::incremental_bitfilter b;
  num::thread_random().state = 7;
  num::random expected(7);
  expected();
  EXPECT_EQ(reason_of([&] { s.c.calc_simple_pg_by_2_nonzoom_rootframes(0, h, b, 0); }),
            ph::no_rootframes::no_appropriate_pair);
  EXPECT_EQ(num::thread_random().state, expected.state);
  EXPECT_EQ(count_of(s.log_text(), "*\ndrand-check: "), 1);
}

// A pair that orients but triangulates nothing (every record fixed) ends the first attempt
// with reason 3 after linking its frames; the zoom attempt orients the same pair again.
TEST(ContextRootframeStart, ZoomAttemptOrientsTheSamePair) {
  stage_fixture s({{}}, {{12}}, 0, 12);
  s.place(0, 0, false);
  ph::pg_entry& pe = s.c.point_groups().pg_entries[0];
  pe.auto_rootframes_flag = false;
  pe.rootframes[0].i_kgs = pe.rootframes[1].i_kgs = 0;
  pe.rootframes[0].i_frame = 2;
  pe.rootframes[1].i_frame = 9;
  for (ph::pinfo& r : pe.pgi.pinfos) r._fixed = true;
  ph::frame_classes q;
  s.c.scan_frame_classes(0, q);
  ph::incremental_bitfilter b;
  ph::extract(b, q);
  EXPECT_EQ(reason_of([&] { s.c.calc_simple_pg_by_rootframes(0, q, b, 0); }),
            ph::no_rootframes::alignment_failed);
  EXPECT_FALSE(s.sb(0, 0, 2).linked_to_pg);
  EXPECT_FALSE(s.sb(0, 0, 9).linked_to_pg);
  const std::string log = s.log_text();
  // The draw right after each banner (the solver writes its own line too).
  EXPECT_EQ(count_of(log, "               *\n" + std::string(70, '*') + "\ndrand-check: "), 1);
  EXPECT_EQ(count_of(log, "               *\n" + std::string(74, '*') + "\ndrand-check: "), 1);
  EXPECT_EQ(count_of(log, "* begin ph_context::calc_simple_pg_by_2_zoom_rootframes"), 1);
  EXPECT_EQ(count_of(log, "Rootframes: [id_tspec: "), 2);
}

// Rootframes of a camera the inserter does not take (of the camera group, on a fixed position,
// its zoom solved): each attempt refuses the pair after orienting and triangulating it, and
// unlinks it again, so the zoom attempt orients the same pair and refuses it too. The same
// rootframes of a free camera start the group.
TEST(ContextRootframeStart, RootframesOfAZoomingFixedCameraAreRefused) {
  for (const bool fixed : {true, false}) {
    stage_camera cam;
    if (fixed) cam.pos_kind = ph::pcon_point_free;
    cam.focal = true;
    stage_fixture s({cam, cam}, {{12}}, 0, 12);
    s.place(0, 0, false);
    s.place(1, 0, false);
    ph::pg_entry& pe = s.c.point_groups().pg_entries[0];
    pe.auto_rootframes_flag = false;
    pe.rootframes[0].i_kgs = 0;
    pe.rootframes[1].i_kgs = 1;
    pe.rootframes[0].i_frame = 2;
    pe.rootframes[1].i_frame = 9;
    ph::frame_classes q;
    s.c.scan_frame_classes(0, q);
    ph::incremental_bitfilter b;
    ph::extract(b, q);
    const int reason = reason_of([&] { s.c.calc_simple_pg_by_rootframes(0, q, b, 0); });
    const std::string log = s.log_text();
    if (!fixed) {
      EXPECT_EQ(reason, -1);
      EXPECT_EQ(s.sb(0, 0, 2).status, ph::CALCULATED);
      EXPECT_EQ(s.sb(1, 0, 9).status, ph::CALCULATED);
      EXPECT_EQ(count_of(log, "* begin ph_context::calc_simple_pg_by_2_zoom_rootframes"), 0);
      continue;
    }
    EXPECT_EQ(reason, ph::no_rootframes::alignment_failed);
    EXPECT_FALSE(s.sb(0, 0, 2).linked_to_pg);
    EXPECT_FALSE(s.sb(1, 0, 9).linked_to_pg);
    EXPECT_EQ(count_of(log, "* begin ph_context::calc_simple_pg_by_2_zoom_rootframes"), 1);
    EXPECT_EQ(count_of(log, "Rootframes: [id_tspec: "), 2);
    EXPECT_EQ(count_of(log, "ph_inserter: "), 0);
  }
}

// Reason 1 reaches the driver silently; other failures of the start carry their text.
TEST(ContextRootframeStart, FailureMessages) {
  // Surveyed points no frame sees: the start without survey, which empties the group first.
  stage_fixture silent({{}}, {{6, 6, 6}});
  EXPECT_EQ(reason_of([&] { silent.c.calc_simple_pg_primary_kgs(0); }),
            ph::no_rootframes::insufficient_common_points);
  EXPECT_FALSE(silent.logger.has("\nError: "));
  EXPECT_EQ(silent.c.point_groups().pg_entries[0].pgi.num_p_fixed(), 0);
  EXPECT_EQ(silent.c.point_groups().pg_entries[0].pgi.num_p_defd(), 0);
  EXPECT_TRUE(silent.c.point_groups().pg_entries[0].pg.points.map().empty());
  EXPECT_NE(silent.logger.text().find("\nPoint group: "), std::string::npos);

  stage_fixture loud({{}}, {{12}}, 0, 12);
  loud.place(0, 0, false);
  ph::pg_entry& pe = loud.c.point_groups().pg_entries[0];
  pe.auto_rootframes_flag = false;
  pe.rootframes[0].i_kgs = pe.rootframes[1].i_kgs = 0;
  pe.rootframes[0].i_frame = pe.rootframes[1].i_frame = 4;
  EXPECT_EQ(reason_of([&] { loud.c.calc_simple_pg_primary_kgs(0); }),
            ph::no_rootframes::inappropriate_user_defined);
  EXPECT_TRUE(loud.logger.has("\nError: "));
}

// The finetuning of one point group without passes still links, constrains, re-weights and
// unlinks, and fixes the exactly surveyed points.
TEST(ContextFinetuning, WithoutPasses) {
  for (const bool pure : {false, true}) {
    const char* name = pure ? "pure fixed position" : "one point group";
    stage_fixture s({{}}, {{12}}, 0, 12);
    s.place(0, 0, true);
    ph::pg_entry& pe = s.c.point_groups().pg_entries[0];
    for (int f = 0; f < 12; ++f) s.sb(0, 0, f).status = ph::CALCULATED;
    s.c.define_frames_by_status_all(0, ph::CALCULATED);
    s.c.link_all_frames(0);
    pe.pgi.update_points(pe.pg, 2, false, 1e-6);
    if (!pure) s.c.unlink_all_frames(0);
    pe.pgi.pinfos_align[3] = ph::pinfo_align{s.point(3), false, 1.0, true};
    s.c.settings().num_ft_final = s.c.settings().num_ft_final_max = 0;
    const std::uint32_t warned = ph_sb_is_linked_to_pg::count();
    if (pure)
      s.c.apply_finetuning_pure_fcp(0);
    else
      s.c.apply_finetuning_pg(0);
    // A frame linked already is counted once and stays linked once.
    EXPECT_EQ(ph_sb_is_linked_to_pg::count() - warned, pure ? 12u : 0u) << name;
    for (int f = 0; f < 12; ++f) EXPECT_FALSE(s.sb(0, 0, f).linked_to_pg) << name << f;
    EXPECT_TRUE(pe.pgi.record(3)._fixed) << name;
    EXPECT_TRUE(pe.pg.points.find(3)->fixed) << name;
    EXPECT_EQ(s.logger.n_sb, 12) << name;
    const std::string line = " [pass %i/%i, termination %i], change: %f % ";
    EXPECT_EQ(s.logger.field(line, 1), "") << name;  // no pass ran
    EXPECT_EQ(s.logger.field(line, 2), "0") << name;
    EXPECT_TRUE(s.logger.has(" ...done")) << name;
    EXPECT_TRUE(s.logger.has("\nFinetuning")) << name;
  }
}

TEST(ContextFinetuning, ProgressMessage) {
  recording_logger logger;
  ph::msg_finetuning m(logger);
  m.insert_pg(2);
  logger.set_msg(m.pgs[2].id_pass, 7);
  logger.set_msg(m.id_tail, std::string(" ...done"));
  EXPECT_EQ(logger.text(), "\nFinetuning [termination: %i] ...done\n- PointGroup '" +
                               ph_info::instance().get_name_pg(2) +
                               "'  [pass %i/%i, termination %i], change: %f % 70.000000");
}

// One guarded pass: what a failing pass writes, and what leaves it.
TEST(ContextFinetuning, GuardedPass) {
  struct engine {
    void iter(int) {
      if (what == 1) throw std::runtime_error("boom");
      if (what == 2) throw 17;
      if (what == 3) throw ph::cancelled();
    }
    int what;
  };
  struct Row {
    const char* name;
    int what;
    const char* other;
    std::string err;
    bool leaves;
  };
  const Row rows[] = {
      {"a pass that succeeds", 0, ph::kPassErrorFirst, "", false},
      {"a std::exception", 1, ph::kPassErrorFirst, "ph::finetuning_sync: iter: error: boom\n",
       false},
      {"anything else, first phase", 2, ph::kPassErrorFirst,
       "ph::finetuning_sync: iter: error (2)\n", false},
      {"anything else, continuation", 2, ph::kPassErrorContinued,
       "ph::finetuning_sync: iter: unspecified error\n", false},
      {"cancellation", 3, ph::kPassErrorFirst, "", true},
  };
  // Alone the library writes its line to the error stream; a program's sink receives the same
  // line, without its line end, at LOG_ERR, and the error stream nothing.
  static std::string sunk;
  for (const bool with_sink : {false, true}) {
    for (const Row& r : rows) {
      const std::string name = std::string(r.name) + (with_sink ? ", with a sink" : "");
      engine e{r.what};
      bool left = false;
      sunk.clear();
      if (with_sink)
        kiv::set_report_sink([](int level, const char* text) {
          sunk += (level == LOG_ERR ? "error: " : "other level: ") + std::string(text) + "\n";
        });
      testing::internal::CaptureStderr();
      try {
        ph::guarded_pass(e, r.other);
      } catch (...) {
        left = true;
      }
      const std::string err = testing::internal::GetCapturedStderr();
      kiv::set_report_sink(nullptr);
      EXPECT_EQ(err, with_sink ? "" : r.err) << name;
      EXPECT_EQ(sunk, with_sink && !r.err.empty() ? "error: " + r.err : "") << name;
      EXPECT_EQ(left, r.leaves) << name;
    }
  }
}

}  // namespace
