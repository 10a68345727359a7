// A skill plug-in for the tests: identifier, version and texts come from compile definitions,
// and two switches make it fail in the ways a broken library can.
#include <atomic>

#include "skills/plugin_base.h"

#ifndef PLUGIN_VERSION
#define PLUGIN_VERSION 0x00010000u
#endif
#ifndef PLUGIN_COMMENT
#define PLUGIN_COMMENT "test skill"
#endif
#ifndef PLUGIN_MNEMONIC
#define PLUGIN_MNEMONIC "TST"
#endif

namespace {

class test_skill : public qbn::plugin_base {
 public:
  const char* get_identifier() override { return PLUGIN_ID; }
  const char* get_mnemonic() override { return PLUGIN_MNEMONIC; }
  const char* get_comment() override { return PLUGIN_COMMENT; }
  std::uint32_t get_version() override { return PLUGIN_VERSION; }
  bool init(const qbn::config*, const char*, void*, std::string& message) override {
    message = "ready";
    return true;
  }
  void exec_job(int, int job_id, const char* input, std::string& output,
                double& value) override {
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
