#include "node/skill_scan.h"

#include <iostream>

#include "node/applog.h"
#include "node/config.h"
#include "node/server.h"

namespace {

// Hands the skill list's load failures to the node's log.
struct node_plugin_log : qbn::plugin_log {
  void log(int level, const std::string& text) override {
    qbn::node_log.log(level, "%s", text.c_str());
  }
};

}  // namespace

void scan_skills(ph::padj::server& s) {
  static node_plugin_log to_node_log;
  const qbn::config& c = qbn::node_config;
  s.skills.log = &to_node_log;
  s.skills.reset_to_builtin();  // dropped entries keep their libraries loaded
  s.skills.scan(qbn::skill_file_prefix, c.install_dir);
  s.skills.scan(qbn::skill_file_prefix, qbn::join_install_path(c.install_dir, c.plugin_dir));
  s.skills.out_tab(std::cout) << std::endl;
}
