#include "jobs/exec_core.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <typeinfo>
#include <utility>

#include "core/loader/loader_error.h"
#include "core/objects/ph_error.h"
#include "jobs/core_job.h"
#include "jobs/job_service_state.h"
#include "node/applog.h"
#include "node/server.h"
#include "sth/sth_processors.h"
#include "util/memory_budget.h"

namespace qbn {
namespace {

job_runner the_runner = nullptr;

std::string type_text(const std::type_info* t) {
  if (t == nullptr) return "an exception of unknown type";
  return "an exception of type " + type_name(*t);
}

// A reason on one line of the log.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

// The reason of the failure being handled, on one line: the exception's own text (with where
// a loader error lies, or a thrown text itself), what a failure the standard library raised
// means, or the exception's type when it has no text.
std::string failure_reason() {
  std::string text;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    text = kiv::memory_budget::refusal_text;
  } catch (const std::exception& e) {
    // The standard library's words name nothing of the job: what they mean does.
    const std::string library = library_failure(e);
    text = library.empty() ? ph::error_text(e) : "the job's run met " + library;
    if (text.empty()) text = type_text(&typeid(e));
  } catch (const char* e) {
    // The core's transforms throw bare texts ("cfft: size not power of 2").
    text = e != nullptr && *e != '\0' ? e : type_text(&typeid(e));
  } catch (...) {
    text = type_text(abi::__cxa_current_exception_type());
  }
  return one_line(std::move(text));
}

// The failure line of the job being handled, with the reason the run told (`told`, empty
// where it told none). A job whose run met the service's memory bound failed for that,
// whatever the core made of the refusal on its way out.
void log_failure(int worker_index, int id_job, bool refused, const std::string& told = {}) {
  if (!refused && !told.empty()) {
    try {
      node_log.log(LOG_ERR, "exec_core(%d) caught an unexpected exception, job %d: %s",
                   worker_index, id_job, one_line(told).c_str());
      return;
    } catch (...) {
      // No memory for the line: the one the exception gives, as without a told reason.
    }
  }
  log_caught_failure(refused, "exec_core(%d) caught an unexpected exception, job %d",
                     worker_index, id_job);
}

}  // namespace

std::string log_caught_failure(bool refused, const char* format, ...) {
  char what[512];  // a log line holds no more
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  try {
    std::string reason = refused ? kiv::memory_budget::refusal_text : failure_reason();
    node_log.log(LOG_ERR, "%s: %s", what, reason.c_str());
    return reason;
  } catch (...) {
    node_log.log(LOG_ERR, "%s", what);
    return {};
  }
}

void set_job_runner(job_runner r) { the_runner = r; }

int core_worker_threads(int cores, int service_workers) {
  return std::max(1, cores / std::max(1, service_workers));
}

void exec_core(job_service_state& s, int worker_index, const std::string& modifier, job& record,
               double& seconds) {
  const double t0 = wall_clock();
  seconds = 0;
  bool refused = false;
  std::string reason;  // what the run tells of its failure
  try {
    // The run alone meets the bound: the lines below it, and the worker's steps around it,
    // always get their memory.
    kiv::memory_budget::run_job(refused, [&] {
      std::string project;
      {
        sth::scoped_lock l(s.project_mutex);
        project = s.project_text;
      }
      if (the_runner != nullptr) {
        the_runner(s.node, worker_index, project, modifier, record);
      } else {
        double job_seconds = 0;
        run_core_job(project, modifier, record, job_seconds, nullptr,
                     core_worker_threads(sth_num_processors(), s.node.num_cores), &reason);
      }
    });
    seconds = wall_clock() - t0;
  } catch (const ph::cancelled&) {
    node_log.log(LOG_NOTICE, "exec_core(%d) cancelled", worker_index);
    return;
  } catch (...) {
    log_failure(worker_index, record.id_job, refused, reason);
    return;
  }
  if (refused) {
    // A refusal that the core caught on its way and went on from: the figures may not be
    // those of the job, so the job fails as any other.
    record.dev = std::numeric_limits<double>::infinity();
    record.n = 0;
    record.dev2 = std::numeric_limits<double>::infinity();
    record.values.clear();
    seconds = 0;
    log_failure(worker_index, record.id_job, true);
  }
}

}  // namespace qbn
