// The fatal signals of a job service where its relay cannot log them: before the relay starts
// and after it stops the handler leaves a fixed line of its own, and a thread that has run out
// of stack still reaches the handler on the signal stack it was given.
#include "jobs/fatal_signals.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <functional>
#include <thread>

#include "jobs/job_service_state.h"
#include "jobs/service.h"
#include "jobs/skpr_service.h"
#include "jobs/sprj_service.h"
#include "jobs/tests/service_fixture.h"
#include "skills/tests/test_faults.h"

// The threads of this test program (its services' workers as well) start as they do in the
// plain build, without a signal stack of the address sanitizer's: a stack run out reaches a
// service's handler only on the service's own.
extern "C" const char* __asan_default_options() { return "use_sigaltstack=0"; }

namespace jobs_test {
namespace fatal_signals_test {

const int service_signals[] = {SIGHUP,  SIGINT,  SIGABRT, SIGPIPE, SIGSEGV, SIGBUS,
                               SIGFPE,  SIGILL,  SIGTERM, SIGUSR1, SIGUSR2, 0};

using FatalSignals = service_test;

TEST_F(FatalSignals, WithoutTheRelayTheHandlerLeavesItsLine) {
  using handler = void (*)(int, siginfo_t*, void*);
  struct row {
    const char* what;
    handler on_signal;
    const char* service;
    int sig;
    std::function<void(ph::padj::server&, int)> fault;  // after the handler is installed
  };
  const row rows[] = {
      {"a fault before the relay starts", qbn::sprj_signal_handler, "SPRJ", SIGSEGV,
       [](ph::padj::server&, int) { test_faults::touch_forbidden_page(); }},
      {"an abort after the relay has stopped", qbn::skpr_signal_handler, "SKPR", SIGABRT,
       [](ph::padj::server& node, int fd) {
         qbn::job_service_state s(node);
         qbn::signal_relay relay;
         ASSERT_TRUE(relay.start(s, fd, [](qbn::job_service_state&, int, int) {}));
         relay.stop();
         std::abort();
       }},
      {"a worker that runs out of stack", qbn::sprj_signal_handler, "SPRJ", SIGSEGV,
       [](ph::padj::server&, int) {
         std::thread([] {
           // As a thread starts in the plain build: without a signal stack (a sanitizer gives
           // each thread one of its own).
           stack_t none{};
           none.ss_flags = SS_DISABLE;
           sigaltstack(&none, nullptr);
           qbn::take_fatal_signals();
           test_faults::recurse(0);
         }).join();
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(truncate((dir_ / "node.log").c_str(), 0), 0);
    start([&](ph::padj::server& node, int fd) {
      qbn::install_service_handler(service_signals, r.on_signal);
      qbn::unblock_all_signals();
      r.fault(node, fd);
    });
    int status = 0;
    ASSERT_EQ(waitpid(child_, &status, 0), child_);
    child_ = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.sig) << status;
    const std::string log = log_text();
    EXPECT_NE(log.find(std::string(r.service) + ": signal " + std::to_string(r.sig) +
                       "; the service ends without its relay."),
              std::string::npos)
        << log;
    close(client_);
    client_ = -1;
  }
}

}  // namespace fatal_signals_test
}  // namespace jobs_test
