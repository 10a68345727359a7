// qbn::config: the node's settings. Every item keeps the code of the source that set it last
// (its origin). Strength, weakest first: default and system, environment, configuration file,
// command line, legacy file (the settings a restart carries over). Built with defaults and the
// MRV4QBN_ environment before main; setup_config and complete_config finish it before the
// first fork, and it is only read afterwards.
#ifndef MRV_NODE_CONFIG_H
#define MRV_NODE_CONFIG_H

#include <cstdint>
#include <iosfwd>
#include <string>

#include "protocol/shared_tables.h"
#include "protocol/texts.h"

namespace qbn {

// Origin codes.
enum config_origin : int {
  origin_undefined = 0,
  origin_installation = 1,
  origin_environment = 2,
  origin_default = 3,
  origin_config = 4,
  origin_cmdline = 5,
  origin_legacy = 6,
  origin_system = 7,
};

// Positions in config::origins.
enum config_item : int {
  item_install_dir, item_exec_path, item_http_dir, item_config_file, item_process_mode,
  item_network_mode, item_subnet_a, item_subnet_b, item_subnet_c, item_plugin_dir,
  item_launched_by, item_owned_by, item_tmp_dir, item_logfile, item_loglevel, item_host,
  item_port, item_chief_host, item_chief_port, item_num_cores, item_num_threads_comm,
  item_num_threads_priv, item_fileserver_base, item_home_dir, item_known_hosts,
  item_support_host, item_service_memory, config_item_count
};

enum process_mode_enum : int { mode_foreground = 0, mode_background = 1, mode_daemon = 2 };
enum network_mode_enum : int { network_off = 0, network_automatic = 1, network_explicit = 2 };

// Mode and level words; -1 for a word that names none.
int process_mode_of(const std::string& word);
int network_mode_of(const std::string& word);  // "off" included
int loglevel_of(const std::string& word);
// The words of modes, levels and origins: protocol/texts.h.

// Exit status of an error in the command line, the configuration file or the legacy file.
constexpr int config_error_status = 2;

// The ports a node may listen on or name as its chief's, checked in this one place.
constexpr int min_port = 1;
constexpr int max_port = 65535;
bool valid_port(int p);
// "bad value for parameter '<name>', should be an integer number from 1 to 65535. "
std::string bad_port_text(const char* name);

// The heap each job of a job service may hold, in megabytes (MiB): by default a quarter of the
// machine's memory; beyond it that job fails ("out of memory").
constexpr int min_service_memory = 1;
constexpr int max_service_memory = 1 << 30;
bool valid_service_memory(int megabytes);
// "bad value for parameter 'service_memory', should be an integer number of megabytes from 1
// to 1073741824. "
std::string bad_service_memory_text();

class config {
 public:
  // Defaults, then the environment.
  config();

  std::string run_file = "/var/tmp/mrv4qbn.run";
  std::string install_dir;
  std::string exec_path;
  std::string http_dir;
  std::string config_file;
  bool from_legacy = false;
  std::uint32_t local_ip = 0;
  std::uint32_t uid = 0;
  char uid_text[16] = {};
  char port_text[16] = {};
  int process_mode = mode_daemon;
  int network_mode = network_explicit;
  std::string plugin_dir = ".";
  std::string launched_by;
  std::string owned_by;
  std::string tmp_dir = "/tmp";
  std::string logfile;
  int loglevel = 5;
  std::string host;
  int port = 57431;
  std::string chief_host;
  int chief_port = 0;
  int num_cores = 0;
  int num_threads_comm = 0;
  int num_threads_priv = 0;
  subnet_type subnet_a{}, subnet_b{}, subnet_c{};
  std::string fileserver_base;
  std::string home_dir;
  std::string known_hosts;
  // The host of the maker's support server that pages are sent to; empty: none.
  std::string support_host;
  // Megabytes of heap each job of a job service may hold (see max_service_memory).
  int service_memory = 0;
  int origins[config_item_count];

  // The log file's absolute path: logfile joined to install_dir.
  std::string get_abs_logfile() const;
  void set_port(int p);
};

// The node's configuration, built right after the log.
extern config node_config;

// Parses the text form "a.b.c.d/prefix" (four numbers, any single separators; prefix 0 unless
// the fourth separator is '/'). Nothing is reported.
void parse_subnet(subnet_type& s, const std::string& text);

// Joins a path to the installation directory: absolute paths and an empty base stay, an empty
// path gives the base, otherwise exactly one '/' between them.
std::string join_install_path(const std::string& install_dir, const std::string& path);

namespace path {
// pretty_if_relative and pretty_if_relative_or_empty: protocol/texts.h.
// The directory part of a path with one '/' after it: trailing '/' ignored, the last name and
// the '/' before it dropped; "/" when nothing is left ("/opt//bin//x" gives "/opt//bin/").
std::string dir_with_slash(const std::string& path);
}  // namespace path

// Start-up: both command-line passes, executable and installation directory, configuration
// file, legacy file. Ends the process with config_error_status on any error it reports.
void setup_config(config& cfg, int argc, char** argv);
// First pass for one option: install_dir, config_file and -help; names nothing else.
void preset_config_option(config& cfg, const std::string& name, const std::string& value,
                          int origin);
// Sets one item from text; ends the process on an unknown name or a bad value.
void set_config_option(config& cfg, const std::string& name, const std::string& value,
                       int origin);
// The same without ending the process: false with the message lines (each ending in a line
// end) in `err`.
bool apply_config_option(config& cfg, const std::string& name, const std::string& value,
                         int origin, std::string& err);
// Applies every setting line of the stream (configuration-file syntax). Always true.
bool read_config_file(config& cfg, std::istream& in, int origin);
// Derived defaults: chief port and host, the '/' after tmp_dir, subnet_a.
void complete_config(config& cfg);

std::ostream& write_config_usage(const config& cfg, std::ostream& os);
std::ostream& write_config_table(const config& cfg, std::ostream& os);

// The legacy files looked for, in order: tmp_dir's, then "/tmp"'s.
std::string legacy_file_in(const config& cfg);
constexpr const char* legacy_file_default = "/tmp/mrv4qbn.legacy";

}  // namespace qbn

#endif
