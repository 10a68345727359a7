#include "jobs/core_job.h"

#include <sys/time.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "core/context/ph_context.h"
#include "core/loader/accessor.h"
#include "core/loader/core_loader.h"
#include "core/loader/loader_error.h"
#include "core/objects/ph_logger.h"
#include "core/objects/ph_logstream.h"
#include "numerics/num_random.h"
#include "schema/mrv4xml.h"
#include "util/kiv_report.h"
#include "xmlmodel/error.h"
#include "xmlmodel/factory.h"

namespace qbn {

namespace {

std::unique_ptr<mrv4xml::project_cls> new_project() {
  std::unique_ptr<mrv4xml::project_cls> p(mrv4xml::gen_project_node());
  if (p == nullptr) throw std::runtime_error("run_core_job: the factory makes no project");
  return p;
}

}  // namespace

double wall_clock() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec / 1000000.0;
}

void run_core_job(const std::string& project, const std::string& modifier, job& record,
                  double& seconds, mrv4xml::project_cls* full_result, int worker_threads) {
  const double t0 = wall_clock();
  seconds = 0;
  // Declared in the order of creation, so that every way out releases them in reverse.
  std::unique_ptr<mrv4xml::project_cls> tree = new_project();
  std::istringstream project_in(project);
  tree->read(project_in, true);

  std::unique_ptr<kivxml::node> modifier_node(kivxml::global_factory.gen("modifier", nullptr));
  auto* mod = kivxml::node_cast<mrv4xml::modifier_cls>(modifier_node.get());
  if (mod == nullptr) throw std::runtime_error("run_core_job: the factory makes no modifier");
  std::istringstream modifier_in(modifier);
  mod->read(modifier_in, true);
  // A modifier is one document: bytes after its root element make it unreadable, not ignored.
  if (modifier_in.peek() != std::istringstream::traits_type::eof()) {
    const std::size_t rest = modifier.size() - static_cast<std::size_t>(modifier_in.tellg());
    kiv::report_line(LOG_ERR) << "run_core_job: unreadable modifier, " << rest
                              << " bytes after its root element";
    throw kivxml::error::bad_index_value()
        << "run_core_job: " << rest << " bytes after the modifier's root element";
  }

  mrv4xml::accessor acc;
  acc.init(tree.get());
  acc.modify(*mod);

  num::thread_random().state = job_random_state;

  ph::core_loader loader;
  ph::logstream log(nullptr);
  ph::logger_ignore logger;
  ph_context context(logger, log);
  loader.load(tree.get(), context, 0, ph::core_loader::points_survey, ph::UNDEFINED);
  context.settings().num_worker_threads = worker_threads;
  context.calc_all_objects();

  std::unique_ptr<mrv4xml::project_cls> result = new_project();
  loader.store_structure(*result);
  loader.store_dev_filter_flags(*result);
  loader.store_deviations(*result);

  const double dev = acc.get_dev(*result);
  // A deviation that is not a number of pixels is no result: the job fails as any other.
  if (!std::isfinite(dev)) throw std::runtime_error("run_core_job: deviation is not finite");
  record.dev = dev;
  record.n = acc.num_frames_calculated(*result);
  record.dev2 = dev;
  record.values.clear();

  mrv4xml::misc_cls* misc = tree->misc.operator->();
  if (misc->request_dev_per_frame.get() != nullptr && misc->request_dev_per_frame->value) {
    acc.get_dev_per_frame(*result, record.values);
    set_dev2(record, std::as_const(*misc).reduce_dev_peaks());
  }

  if (full_result != nullptr) loader.store(*full_result);
  seconds = wall_clock() - t0;
}

}  // namespace qbn
