// qbn::plugin_base: the interface that a skill plug-in library implements and the node calls.
// The node reaches the operations through the virtual table, so their order below is part of
// the plug-in contract and never changes. Everything is inline: a plug-in library needs no
// symbol of the node to implement it.
#ifndef MRV_JOBS_SKILLS_PLUGIN_BASE_H
#define MRV_JOBS_SKILLS_PLUGIN_BASE_H

#include <cstdint>
#include <string>

namespace qbn {

class config;

class plugin_base {
 public:
  // Never called by the node: objects go back through the library's destroy function.
  virtual ~plugin_base() {}

  // Texts the node copies at once; it keeps no pointer returned here.
  virtual const char* get_identifier() = 0;
  virtual const char* get_mnemonic() = 0;
  virtual const char* get_comment() = 0;
  // Major in bits 24-31, minor in bits 16-23, patch in bits 0-15.
  virtual std::uint32_t get_version() = 0;

  // Once per skill service before the first exchange; `reserved` is always null.
  virtual bool init(const config* cfg, const char* request, void* reserved,
                    std::string& message) = 0;
  // Once per job, from a worker thread.
  virtual void exec_job(int worker, int job_id, const char* input, std::string& output,
                        double& value) = 0;
  // Called from a signal handler: must be async-signal-safe.
  virtual void cancel() = 0;
  virtual bool is_cancelled() = 0;
};

}  // namespace qbn

// The two functions every skill plug-in library exports with C linkage.
extern "C" {
typedef qbn::plugin_base* (*mrv4qbnd_plugin_create_fct_type)();
typedef void (*mrv4qbnd_plugin_destroy_fct_type)(qbn::plugin_base*);
}

#endif
