// A skill plug-in for the tests: identifier, version and texts come from compile definitions,
// and switches make it fail in the ways a broken library can. PLUGIN_RAISES_IN names the call
// that throws: "create" (the create function, a bare int), "get_identifier" or "get_version". With PLUGIN_FAULTS the skill
// fails as a broken skill does: its init throws for the request "throw", a job of input "segv"
// faults on memory it may not touch, one of "fpe" divides by zero, one of "trap" executes an
// illegal instruction, one of "thread-segv" faults on a thread of its own, one of "recurse" runs
// out of stack and one of "abort" aborts, while one of input "wait" runs until the cancel.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "skills/plugin_base.h"
#include "skills/tests/test_faults.h"

#ifndef PLUGIN_VERSION
#define PLUGIN_VERSION 0x00010000u
#endif
#ifndef PLUGIN_COMMENT
#define PLUGIN_COMMENT "test skill"
#endif
#ifndef PLUGIN_MNEMONIC
#define PLUGIN_MNEMONIC "TST"
#endif

#ifndef PLUGIN_RAISES_IN
#define PLUGIN_RAISES_IN ""
#endif

namespace {

void raise_in(const char* call) {
  if (std::string(PLUGIN_RAISES_IN) == call) throw std::runtime_error(std::string(call) + " broke");
}

#ifdef PLUGIN_FAULTS
using test_faults::recurse;
using test_faults::touch_forbidden_page;

// The processor's division fault, which the sanitizer would otherwise report first.
__attribute__((no_sanitize("undefined"))) int divide(int a, int b) { return a / b; }
volatile int zero = 0;
#endif

class test_skill : public qbn::plugin_base {
 public:
  const char* get_identifier() override {
    raise_in("get_identifier");
    return PLUGIN_ID;
  }
  const char* get_mnemonic() override { return PLUGIN_MNEMONIC; }
  const char* get_comment() override { return PLUGIN_COMMENT; }
  std::uint32_t get_version() override {
    raise_in("get_version");
    return PLUGIN_VERSION;
  }
  bool init(const qbn::config*, const char* request, void*, std::string& message) override {
    message = "ready";
#ifdef PLUGIN_FAULTS
    if (std::string(request) == "throw") throw std::runtime_error("the skill's init broke");
#else
    (void)request;
#endif
    return true;
  }
  void exec_job(int, int job_id, const char* input, std::string& output,
                double& value) override {
#ifdef PLUGIN_FAULTS
    if (std::string(input) == "segv") touch_forbidden_page();
    if (std::string(input) == "fpe") value = divide(job_id, zero);
    if (std::string(input) == "trap") __builtin_trap();
    if (std::string(input) == "thread-segv") std::thread(touch_forbidden_page).join();
    if (std::string(input) == "abort") std::abort();
    if (std::string(input) == "recurse") value = recurse(job_id);
    if (std::string(input) == "wait")
      for (int i = 0; i < 6000 && !cancelled_; ++i) usleep(10000);
#endif
    output = input;
    value = job_id;
  }
  void cancel() override { cancelled_ = true; }
  bool is_cancelled() override { return cancelled_; }

 private:
  std::atomic<bool> cancelled_{false};
};

}  // namespace

extern "C" {

qbn::plugin_base* mrv4qbnd_plugin_create_fct() {
  if (std::string(PLUGIN_RAISES_IN) == "create") throw 3;
#ifdef PLUGIN_CREATE_NULL
  return nullptr;
#else
  return new test_skill;
#endif
}

#ifndef PLUGIN_NO_DESTROY
void mrv4qbnd_plugin_destroy_fct(qbn::plugin_base* p) { delete p; }
#endif
}
