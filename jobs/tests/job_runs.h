// One job of a test, run through qbn::run_core_job in process or in a child process whose answer
// is bounded in time, and what the job tests build such jobs from: modifiers from their entries
// and the small synthetic projects they change. The child reports its figures or its failure
// over a pipe and is killed by its alarm after the limit; every read of the pipe ends with it.
#ifndef MRV_JOBS_TESTS_JOB_RUNS_H
#define MRV_JOBS_TESTS_JOB_RUNS_H

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/scene/project_writer.h"
#include "core/scene/scene.h"
#include "jobs/core_job.h"
#include "jobs/tests/sprj_client.h"  // smallest_modifier, the modifier that changes nothing
#include "schema/mrv4xml.h"
#include "schema/tests/schema_support.h"
#include "xmlmodel/reader.h"

namespace jobs_test {

// ---- modifiers and projects --------------------------------------------------------------

// A modifier document in the binary node form (class id first) from its parameter entries;
// a text that does not read as a modifier fails the test.
inline std::string modifier_bytes(const std::string& pars) {
  ph::scene::ensure_schema();
  std::istringstream in("<modifier><pars>" + pars + "</pars></modifier>");
  std::unique_ptr<kivxml::node> n(kivxml::read_xml(in));
  EXPECT_NE(kivxml::node_cast<mrv4xml::modifier_cls>(n.get()), nullptr) << pars;
  return n ? schema_test::bytes_of(*n) : std::string();
}

// The project tree of a synthetic scene of `kind` with 10 frames and 16 points, and
// `camera_points` static points in the camera point group of a motion-capture kind.
inline std::unique_ptr<mrv4xml::project_cls> small_project(ph::scene::scene_kind kind,
                                                           int camera_points = 0) {
  ph::scene::ensure_schema();
  ph::scene::options o;
  o.kind = kind;
  o.frames = 10;
  o.points = 16;
  o.camera_points = camera_points;
  return ph::scene::make_project(ph::scene::make_scene(o));
}

// Camera k's frame range ends at frame `last`; with `lists`, its per-frame lists
// (frames_in_camera, and frames_in_pgroup in every group) grow to match, frames without any
// observation.
inline void extend_camera(mrv4xml::project_cls& p, int k, int last, bool lists) {
  mrv4xml::camera_cls* cam = p.cameras->elem(k);
  cam->frame_range->b->set(last);
  if (!lists) return;
  const auto frames = static_cast<std::size_t>(last);
  auto* fic = cam->frames_in_camera.operator->();
  while (fic->children.size() < frames) fic->gen_typed();
  for (std::size_t g = 0; g < p.pgroups->children.size(); ++g) {
    auto* fpg = p.pgroups->elem(static_cast<int>(g))->cameras_in_pgroup->elem(k)
                    ->frames_in_pgroup.operator->();
    while (fpg->children.size() < frames) fpg->gen_typed();
  }
}

// Every stereo secondary's interocular distance set to `cm`.
inline void set_interocular(mrv4xml::project_cls& p, double cm) {
  for (std::size_t k = 0; k < p.cameras->children.size(); ++k) {
    mrv4xml::camera_cls* cam = p.cameras->elem(static_cast<int>(k));
    if (cam->stereo->stereo_mode() == mrv4xml::db_frame_stereo_mode::STEREO_SECONDARY)
      cam->stereo->interocular->value_cm->set(cm);
  }
}

// A new segment of `segs` from frame `start` on, holding `frames` in their order.
template <class Segments>
void add_segment(Segments& segs, int start, std::vector<std::unique_ptr<kivxml::node>> frames) {
  mrv4xml::segment_in_point_cls* seg = segs.gen_typed();
  seg->start_index->set(start);
  auto* to = seg->frames_in_point.operator->();
  for (std::unique_ptr<kivxml::node>& f : frames) {
    f->parent = to;
    to->children.push_back(std::move(f));
  }
}

// Camera k sees no point of group g but the first `keep` in frames first..last: every segment
// of those points' tracks is cut there, the observations before and after kept in segments of
// their own.
inline void unseen_in_frames(mrv4xml::project_cls& p, int g, int k, int first, int last,
                             int keep = 0) {
  auto* points = p.pgroups->elem(g)->points.operator->();
  for (std::size_t i = static_cast<std::size_t>(keep); i < points->children.size(); ++i) {
    auto* segs = points->elem(static_cast<int>(i))->cameras_in_point->elem(k)
                     ->segments_in_point.operator->();
    std::vector<std::unique_ptr<kivxml::node>> old = std::move(segs->children);
    segs->children.clear();
    for (std::unique_ptr<kivxml::node>& n : old) {
      auto* seg = static_cast<mrv4xml::segment_in_point_cls*>(n.get());
      const int start = seg->start_index();
      auto& frames = seg->frames_in_point->children;
      const int end = start + static_cast<int>(frames.size());
      for (const auto& [a, b] : {std::pair{start, std::min(end, first)},
                                 std::pair{std::max(start, last + 1), end}}) {
        if (a >= b) continue;
        std::vector<std::unique_ptr<kivxml::node>> kept;
        for (int f = a; f < b; ++f)
          kept.push_back(std::move(frames[static_cast<std::size_t>(f - start)]));
        add_segment(*segs, a, std::move(kept));
      }
    }
  }
}

// ---- running a job -----------------------------------------------------------------------

// The job's record and seconds, as run_core_job left them.
struct core_run {
  qbn::job record;
  double seconds = 0;
};

// The job on this thread, its full result store written into `full` where given; the solvers'
// pools take `worker_threads` (0: one per processor). Failures are run_core_job's exceptions.
inline core_run run_in_process(const std::string& project, const std::string& modifier,
                               mrv4xml::project_cls* full = nullptr, int worker_threads = 0) {
  core_run r;
  r.record.n = 0;
  qbn::run_core_job(project, modifier, r.record, r.seconds, full, worker_threads);
  return r;
}

// What a job run in a child process gave: its failure or its figures, and the child's peak
// memory. A child that has not ended after the limit is killed: no answer.
struct child_job {
  bool answered = false;
  bool failed = false;
  double dev = 0;
  int n = 0;
  long peak_kb = 0;
  std::string what;
};

// The job in a forked child on one solver thread, ended by SIGALRM after `limit_seconds`.
inline child_job run_in_child(const std::string& project, const std::string& modifier,
                              unsigned limit_seconds) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(limit_seconds);
    std::string line;
    try {
      const core_run r = run_in_process(project, modifier, nullptr, 1);
      std::ostringstream os;
      os.precision(17);
      os << "result " << r.record.dev << " " << r.record.n;
      line = os.str();
    } catch (const std::exception& e) {
      line = std::string("failed ") + e.what();
    } catch (const char* text) {
      // The path filter's transform throws a text; the child must still only answer.
      line = std::string("failed ") + text;
    }
    const char* p = line.data();
    for (std::size_t left = line.size(); left > 0;) {
      const ssize_t w = write(fds[1], p, left);
      if (w <= 0) break;
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(r));
  close(fds[0]);
  int status = 0;
  rusage ru{};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return {};
  child_job j;
  j.peak_kb = ru.ru_maxrss;
  j.answered = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !out.empty();
  if (!j.answered) {
    j.what = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                 : "no answer";
    return j;
  }
  j.failed = out.rfind("failed ", 0) == 0;
  j.what = out;
  if (!j.failed) {
    std::istringstream in(out.substr(7));
    in >> j.dev >> j.n;
  }
  return j;
}

}  // namespace jobs_test

#endif
