/*
 * Keeps the function pointers that upper layers hand in, and returns or calls them when the node
 * asks. Connections and commands are found by magic in two separate tables, steps by their enum
 * value in a fixed array, and the child-end handler in a single pointer. Nothing here takes a
 * lock, so registration has to be over before threads or children depend on it.
 */
#include "node/extensions.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "node/applog.h"

namespace qbn {
namespace {

// Few entries, filled once before the first fork: a flat list is all it takes.
template <class H>
struct magic_table {
  std::vector<std::pair<unsigned int, H>> rows;

  // Replacing in place keeps one row per magic, so the first match in find is the only one.
  void put(unsigned int magic, H h) {
    for (auto& r : rows)
      if (r.first == magic) {
        r.second = h;
        return;
      }
    rows.emplace_back(magic, h);
  }
  H find(unsigned int magic) const {
    for (const auto& r : rows)
      if (r.first == magic) return r.second;
    // Null means nothing is registered, so H must be a pointer type.
    return nullptr;
  }
};

// A function-local static is built at first use, so even a registration made during static
// initialisation finds a ready table.
magic_table<connection_handler>& connections() {
  static magic_table<connection_handler> t;
  return t;
}

magic_table<command_handler>& commands() {
  static magic_table<command_handler> t;
  return t;
}

// Must cover every node_step value: the enum indexes steps unchecked, and a fifth step (index 4)
// would fall outside.
constexpr std::size_t step_count = 4;
std::array<step_handler, step_count> steps{};
child_end_handler child_end = nullptr;

// What a build without the step's layer does not do, for its log line.
const char* missing_text(node_step step) {
  switch (step) {
    case node_step::register_schema: return "no project schema is registered by this build";
    case node_step::seed_known_hosts: return "no known hosts are seeded by this build";
    case node_step::check_in: return "this build does not check in at the chief";
    case node_step::check_out: return "this build does not check out at the chief";
  }
  return "not served by this build";
}

}  // namespace

void register_connection_handler(unsigned int magic, connection_handler h) {
  connections().put(magic, h);
}
connection_handler find_connection_handler(unsigned int magic) {
  return connections().find(magic);
}

void register_command(unsigned int submagic, command_handler h) { commands().put(submagic, h); }
command_handler find_command(unsigned int submagic) { return commands().find(submagic); }

void register_step(node_step step, step_handler h) {
  steps[static_cast<std::size_t>(step)] = h;
}

bool has_step(node_step step) { return steps[static_cast<std::size_t>(step)] != nullptr; }

void run_step(node_step step, ph::padj::server& s) {
  const step_handler h = steps[static_cast<std::size_t>(step)];
  if (h != nullptr)
    h(s);
  else
    node_log.log(LOG_NOTICE, "%s.", missing_text(step));
}

void register_child_end(child_end_handler h) { child_end = h; }

void report_child_end(ph::padj::server& s, int pid) {
  if (child_end != nullptr) child_end(s, pid);
}

}  // namespace qbn
