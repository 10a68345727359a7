/*
 * Assembles the node's settings in layers, a later one overwriting an earlier one: built-in
 * defaults, environment, config file, command line, legacy file. The constructor does the first
 * two, setup_config the rest, and complete_config then derives what is still unset, so they have
 * to run in that order. One table, option_defs, ties an option's name to its environment variable,
 * its kind of value and its member of config, and serves all the layers. Beside the values,
 * config::origins records which layer set an item, for the printed table. While the files and the
 * command line are read, a bad value ends the process; environment values are stored without that.
 */
#include "node/config.h"

#include <libgen.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "node/local_host.h"
#include "node/process_check.h"
#include "node/safe_file.h"
#include "protocol/catalogue.h"
#include "util/tab_table.h"

namespace qbn {

namespace {

// How the text of a setting becomes its value.
enum value_kind {
  // The kind also decides which member pointer of option_def is followed: text for k_text, subnet
  // for k_subnet, number for the others. A new kind needs a case both in the constructor and in
  // apply_config_option.
  k_text, k_int, k_port, k_process_mode, k_network_mode, k_loglevel, k_subnet, k_megabytes
};

// One settable item: its option and file key, its environment variable (null: none) and where
// the value goes. The order is the order in which the environment is applied.
struct option_def {
  const char* name;
  const char* env;
  value_kind kind;
  // Index into config::origins, where the source of the value is noted.
  int item;
  // Of these three pointers a row sets just the one its kind follows. The others stay null, and
  // going through a null member pointer is undefined, so kind and pointer must be changed
  // together.
  std::string config::*text = nullptr;
  int config::*number = nullptr;
  subnet_type config::*subnet = nullptr;
};

// install_dir and help have no row: preset_config_option takes them by name, and the environment
// variable of install_dir is read in setup_config. config_file has one so that the constructor can
// take it from the environment before any file is opened.
const option_def option_defs[] = {
    {"config_file", "MRV4QBN_CONFIG_FILE", k_text, item_config_file, &config::config_file},
    {"process_mode", "MRV4QBN_PROCESS_MODE", k_process_mode, item_process_mode, nullptr,
     &config::process_mode},
    {"network_mode", "MRV4QBN_NETWORK_MODE", k_network_mode, item_network_mode, nullptr,
     &config::network_mode},
    {"subnet_a", "MRV4QBN_SUBNET_A", k_subnet, item_subnet_a, nullptr, nullptr,
     &config::subnet_a},
    {"subnet_b", "MRV4QBN_SUBNET_B", k_subnet, item_subnet_b, nullptr, nullptr,
     &config::subnet_b},
    {"subnet_c", "MRV4QBN_SUBNET_C", k_subnet, item_subnet_c, nullptr, nullptr,
     &config::subnet_c},
    {"host", "MRV4QBN_HOST", k_text, item_host, &config::host},
    {"port", "MRV4QBN_PORT", k_port, item_port, nullptr, &config::port},
    {"chief_host", "MRV4QBN_CHIEF_HOST", k_text, item_chief_host, &config::chief_host},
    {"chief_port", "MRV4QBN_CHIEF_PORT", k_port, item_chief_port, nullptr, &config::chief_port},
    {"plugin_dir", "MRV4QBN_PLUGIN_DIR", k_text, item_plugin_dir, &config::plugin_dir},
    {"tmp_dir", "MRV4QBN_TMP_DIR", k_text, item_tmp_dir, &config::tmp_dir},
    {"logfile", "MRV4QBN_LOGFILE", k_text, item_logfile, &config::logfile},
    {"loglevel", "MRV4QBN_LOGLEVEL", k_loglevel, item_loglevel, nullptr, &config::loglevel},
    {"num_threads_comm", "MRV4QBN_NUM_THREADS_COMM", k_int, item_num_threads_comm, nullptr,
     &config::num_threads_comm},
    {"num_threads_priv", "MRV4QBN_NUM_THREADS_PRIV", k_int, item_num_threads_priv, nullptr,
     &config::num_threads_priv},
    {"launched_by", "MRV4QBN_LAUNCHED_BY", k_text, item_launched_by, &config::launched_by},
    {"fileserver_base", "MRV4QBN_FILESERVER_BASE", k_text, item_fileserver_base,
     &config::fileserver_base},
    {"home_dir", "MRV4QBN_HOME_DIR", k_text, item_home_dir, &config::home_dir},
    {"known_hosts", "MRV4QBN_KNOWN_HOSTS", k_text, item_known_hosts, &config::known_hosts},
    {"http_dir", nullptr, k_text, item_http_dir, &config::http_dir},
    {"support_host", "MRV4QBN_SUPPORT_HOST", k_text, item_support_host, &config::support_host},
    {"service_memory", "MRV4QBN_SERVICE_MEMORY", k_megabytes, item_service_memory, nullptr,
     &config::service_memory},
};

// Expects the name without its leading '-', compares it exactly, and returns null for an unknown
// one, which callers turn into their error text.
const option_def* find_option(const std::string& name) {
  for (const option_def& d : option_defs)
    if (name == d.name) return &d;
  return nullptr;
}

// The options of the usage table: option, values, comment.
const char* const usage_rows[][3] = {
    {"-port", "integer number", "port to which the process is listening"},
    {"-host", "hostname", "hostname or ip-address of this host"},
    {"-chief_host", "hostname", "hostname or ip-address of the chief of this network"},
    {"-chief_port", "integer number", "port of chief"},
    {"-process_mode", "foreground,background,daemon", "the mode the process is going to run in"},
    {"-network_mode", "explicit,automatic", "mode for connecting to other nodes"},
    {"-subnet_a", "net address, e.g. 192.148.1.0/24",
     "subnet to be scanned in automatic mode. Should already have a reasonable default value."},
    {"-subnet_b", "net address", "subnet to be scanned in automatic mode"},
    {"-subnet_c", "net address", "subnet to be scanned in automatic mode"},
    {"-known_hosts", "comma-separated list of hosts", "hints for the automatic network-mode"},
    {"-plugin_dir", "abs/or/rel/path/wrt/install_dir", "plugins, e.g. lens distortion"},
    {"-tmp_dir", "abs/or/rel/path/wrt/install_dir",
     "directory for temporary files. Please leave as is."},
    {"-logfile", "abs/or/rel/path/wrt/install_dir", "logfile of this process."},
    {"-loglevel", "LOG_DEBUG,...,LOG_EMERG", "level of logged messages"},
    {"-num_threads_comm", "integer number", "number of community threads"},
    {"-num_threads_priv", "integer number", "number of privileged threads"},
    {"-service_memory", "integer number (MB)",
     "heap each job of a job service may hold; beyond it the job fails (out of memory)"},
    {"-launched_by", "string",
     "MIR4 passes 'MIR4' here to indicate, that this is a controlled node. For standalone nodes "
     "please leave empty!"},
    {"-fileserver_base", "/mount/point/of/fileserver", "(future use)"},
    {"-home_dir", "/path/to/dir", "directory for automatically generated, non-temporary data"},
    {"-support_host", "hostname", "support server that pages are sent to (port 80); empty: none"},
    {"-config_file", "abs/or/rel/path/wrt/install_dir",
     "configuration file to read parameters from."},
};

// Prints the text as it is, so callers supply the line end. Code after a call may rely on not
// being reached.
[[noreturn]] void config_error(const std::string& lines) {
  std::cerr << lines << std::flush;
  std::exit(config_error_status);
}

// A quarter of the machine's memory: one project cannot take it, and a few services side by
// side still leave the node and the machine room.
int default_service_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  // When the system does not tell its memory, the upper bound is used.
  if (pages <= 0 || page <= 0) return max_service_memory;
  // Widened before multiplying, as the byte count may not fit a 32-bit long. With 2,097,152 pages
  // of 4096 bytes (8 GB) the result is 2048 MB, which is then held within the allowed range.
  const long long mb = static_cast<long long>(pages) * page / 4 / (1024 * 1024);
  if (mb < min_service_memory) return min_service_memory;
  return mb > max_service_memory ? max_service_memory : static_cast<int>(mb);
}

// Falls back from HOME to the user's passwd entry, and to the working directory when there is
// neither.
std::string home_default() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    const passwd* pw = getpwuid(getuid());
    home = pw != nullptr ? pw->pw_dir : ".";
  }
  return std::string(home) + "/.mirevo/";
}

// The option pairs of the command line; a word without '-' ends the process.
template <typename F>
void walk_options(int argc, char** argv, F&& each) {
  // Words are taken strictly in pairs, so a value may itself begin with '-'.
  for (int i = 1; i < argc; i += 2) {
    const std::string word = argv[i];
    if (word.empty() || word[0] != '-') config_error("expected an option, got '" + word + "'.\n");
    // A last option without a value gets an empty one, which is what lets -help stand alone. One
    // '-' is stripped, so "--help" arrives as "-help"; that is why both spellings are tested
    // later.
    each(word.substr(1), i + 1 < argc ? std::string(argv[i + 1]) : std::string());
  }
}

std::string unknown_option(const std::string& name, int origin) {
  return "unknown option '" + name + "' (" + config_origin_text(origin) + "), try -help.\n";
}

// The megabytes a text gives, whole and in range as it stands; 0 (refused at start) for any
// other text, so that "8G" is not taken as 8.
int megabytes_of(const std::string& text) {
  char* end = nullptr;
  // strtoll reports overflow only through errno and never clears it, so an old error would
  // otherwise make a good number look bad.
  errno = 0;
  const long long m = std::strtoll(text.c_str(), &end, 10);
  // An empty text needs its own test: strtoll stops at its terminating zero, just as after a
  // complete number. The range is tested on the wide value, before it is narrowed to int.
  if (text.empty() || *end != '\0' || errno != 0 || m < min_service_memory ||
      m > max_service_memory)
    return 0;
  return static_cast<int>(m);
}

}  // namespace

// The match is exact and case-sensitive; -1 stands for an unknown word.
int process_mode_of(const std::string& w) {
  if (w == "foreground") return mode_foreground;
  if (w == "background") return mode_background;
  if (w == "daemon") return mode_daemon;
  return -1;
}

// "off" is known here, but apply_config_option refuses it, so of the layers only the environment
// can switch the network off.
int network_mode_of(const std::string& w) {
  if (w == "off") return network_off;
  if (w == "automatic") return network_automatic;
  if (w == "explicit") return network_explicit;
  return -1;
}

// Searches the texts that write_config_table prints, so a level shown there can be given back as a
// setting. The result is the syslog number, 0 to 7, or -1 for no match.
int loglevel_of(const std::string& w) {
  for (int i = 0; i < 8; ++i)
    if (w == loglevel_text(i)) return i;
  return -1;
}

void parse_subnet(subnet_type& s, const std::string& text) {
  std::istringstream in(text);
  unsigned long n[5] = {0, 0, 0, 0, 0};
  char sep[4] = {0, 0, 0, 0};
  in >> n[0] >> sep[0] >> n[1] >> sep[1] >> n[2] >> sep[2] >> n[3] >> sep[3] >> n[4];
  s.address = static_cast<std::uint32_t>((n[0] << 24) | (n[1] << 16) | (n[2] << 8) | n[3]);
  // Without a '/' after the fourth number the prefix is 0.
  s.prefix = sep[3] == '/' ? static_cast<std::int32_t>(n[4]) : 0;
}

config::config() {
  for (int& o : origins) o = origin_default;
  // This constructor assigns these items nothing before the environment is applied. Those still
  // undefined may be filled in by setup_config or complete_config, which then note their own
  // origin.
  for (int i : {item_install_dir, item_exec_path, item_chief_host, item_chief_port,
                item_subnet_a, item_subnet_b, item_subnet_c, item_fileserver_base,
                item_known_hosts, item_support_host})
    origins[i] = origin_undefined;
  origins[item_host] = origin_system;
  origins[item_num_cores] = origin_system;

  uid = static_cast<std::uint32_t>(getuid());
  std::snprintf(uid_text, sizeof uid_text, "%d", static_cast<int>(uid));
  set_port(57431);
  owned_by = get_user_name();
  // uid_text must be filled by now. The user id in the name gives users of one machine separate
  // logs: user 1000 gets /tmp/mrv4qbn.u1000.log.
  logfile = std::string("/tmp/mrv4qbn.u") + uid_text + ".log";
  host = get_local_ip_str();
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when it cannot tell, hence at least one core.
  num_cores = n < 1 ? 1 : static_cast<int>(n);
  num_threads_comm = num_cores;
  service_memory = default_service_memory();
  origins[item_service_memory] = origin_system;
  home_dir = home_default();

  // Runs after the defaults so that it overwrites them. Nothing is refused here, unlike in
  // apply_config_option: an unknown mode or level word is stored as -1, and a port as atoi reads
  // it.
  for (const option_def& d : option_defs) {
    if (d.env == nullptr) continue;
    const char* v = std::getenv(d.env);
    // Only a missing variable is skipped; one set to an empty text counts as set and replaces the
    // default.
    if (v == nullptr) continue;
    const std::string value = v;
    switch (d.kind) {
      case k_text: this->*d.text = value; break;
      case k_int: this->*d.number = std::atoi(v); break;
      case k_port:
        // The listening port also exists as text and has to go through set_port; chief_port has no
        // such copy.
        if (d.number == &config::port)
          set_port(std::atoi(v));
        else
          this->*d.number = std::atoi(v);
        break;
      case k_process_mode: process_mode = process_mode_of(value); break;
      case k_network_mode: network_mode = network_mode_of(value); break;
      case k_loglevel:
        loglevel = loglevel_of(value);
        if (loglevel < 0) std::cerr << "undefined loglevel: '" << value << "'" << std::endl;
        break;
      case k_subnet: parse_subnet(this->*d.subnet, value); break;
      case k_megabytes: this->*d.number = megabytes_of(value); break;  // checked at start
    }
    origins[d.item] = origin_environment;
  }
}

// The only place here that changes port, so that port_text stays in step with it. Do not assign
// port directly.
void config::set_port(int p) {
  port = p;
  std::snprintf(port_text, sizeof port_text, "%d", p);
}

// An absolute p stands on its own and base is ignored. Otherwise "/opt/mrv" and "log/a.log" give
// "/opt/mrv/log/a.log", with no second slash when base already ends in one. If either part is
// empty, the other is returned.
std::string join_install_path(const std::string& base, const std::string& p) {
  if (!p.empty() && p[0] == '/') return p;
  if (base.empty()) return p;
  if (p.empty()) return base;
  if (base.back() == '/') return base + p;
  return base + "/" + p;
}

// The default logfile is absolute, so install_dir matters only for a relative one.
std::string config::get_abs_logfile() const { return join_install_path(install_dir, logfile); }

namespace path {

// Returns the parent directory with one trailing slash, ignoring slashes at the end of p. For
// "/usr/bin/node" the last name ends at index 12, the slash before it is at 8 and the directory's
// text ends at 7, so the first 9 characters, "/usr/bin/", are returned. "/usr//bin/" gives
// "/usr/".
std::string dir_with_slash(const std::string& p) {
  const std::size_t last = p.find_last_not_of('/');
  // An empty path and one of slashes only end here. A last of 0 must too, because last - 1 below
  // is only meaningful for a larger index.
  if (last == std::string::npos || last == 0) return "/";
  const std::size_t q = p.rfind('/', last - 1);
  if (q == std::string::npos || q == 0) return "/";
  const std::size_t r = p.find_last_not_of('/', q - 1);
  if (r == std::string::npos) return "/";
  // Takes the character at r and the one slash after it, which is there because everything between
  // r and q is slashes.
  return p.substr(0, r + 2);
}

}  // namespace path

// First pass over the command line: stores just the two settings needed to find the config file
// and checks the names of the others. A misspelt option thus ends the process before any file is
// read.
void preset_config_option(config& cfg, const std::string& name, const std::string& value,
                          int origin) {
  if (name == "install_dir") {
    cfg.install_dir = value;
    cfg.origins[item_install_dir] = origin;
  } else if (name == "config_file") {
    cfg.config_file = value;
    cfg.origins[item_config_file] = origin;
  } else if (name == "help" || name == "-help") {
    // Leaves during the first pass, so help is printed even when the config file could not be
    // opened.
    write_config_usage(cfg, std::cout);
    std::cout.flush();
    std::exit(0);
  } else if (find_option(name) == nullptr) {
    config_error(unknown_option(name, origin));
  }
}

// On failure it returns false with a complete message in err and leaves cfg untouched, since the
// checks come before the assignments. It never ends the process itself, which leaves that choice
// to the caller.
bool apply_config_option(config& cfg, const std::string& name, const std::string& value,
                         int origin, std::string& err) {
  // preset_config_option has already dealt with these on the command line. In a config or legacy
  // file they are accepted but have no effect, as the installation directory and the file are
  // settled by then.
  if (name == "install_dir" || name == "config_file" || name == "help" || name == "-help")
    return true;
  const option_def* d = find_option(name);
  if (d == nullptr) {
    err = unknown_option(name, origin);
    return false;
  }
  switch (d->kind) {
    case k_text: cfg.*d->text = value; break;
    case k_int: cfg.*d->number = std::atoi(value.c_str()); break;
    case k_port: {
      const int p = std::atoi(value.c_str());
      if (!valid_port(p)) {
        err = bad_port_text(d->name) + "\n";
        return false;
      }
      if (d->number == &config::port)
        cfg.set_port(p);
      else
        cfg.*d->number = p;
      break;
    }
    case k_process_mode: {
      const int m = process_mode_of(value);
      if (m < 0) {
        err = "bad value for parameter 'process_mode', should be one of "
              "'foreground','background','daemon'. \n";
        return false;
      }
      cfg.process_mode = m;
      break;
    }
    case k_network_mode: {
      const int m = network_mode_of(value);
      if (m != network_automatic && m != network_explicit) {
        err = "bad value for parameter 'network_mode', should be one of "
              "'automatic','explicit'. \n";
        return false;
      }
      cfg.network_mode = m;
      break;
    }
    case k_loglevel: {
      const int l = loglevel_of(value);
      if (l < 0) {
        err = "undefined loglevel: '" + value +
              "'\nbad value for option 'loglevel', possible values are "
              "LOG_EMERG,LOG_ALERT,LOG_CRIT,LOG_ERR,LOG_WARNING,LOG_NOTICE,LOG_INFO,LOG_DEBUG\n";
        return false;
      }
      cfg.loglevel = l;
      break;
    }
    case k_subnet: parse_subnet(cfg.*d->subnet, value); break;
    case k_megabytes: {
      const int m = megabytes_of(value);
      // megabytes_of returns 0 for a text it cannot use, and that is turned into the error here.
      if (!valid_service_memory(m)) {
        err = bad_service_memory_text() + "\n";
        return false;
      }
      cfg.*d->number = m;
      break;
    }
  }
  // Reached only after the value was accepted, so the origin never names a layer whose value was
  // refused.
  cfg.origins[d->item] = origin;
  return true;
}

// The form for startup, where a bad setting is fatal.
void set_config_option(config& cfg, const std::string& name, const std::string& value,
                       int origin) {
  std::string err;
  if (!apply_config_option(cfg, name, value, origin, err)) config_error(err);
}

// A line is a name, blanks, and the value up to the line end: "port  57431" sets port to 57431.
// There is no '=' between them; one would become part of the value, as do trailing blanks. A bad
// name or value ends the process through set_config_option.
bool read_config_file(config& cfg, std::istream& in, int origin) {
  // Holds lines of up to 511 characters.
  char buf[512];
  for (;;) {
    in.getline(buf, sizeof buf);
    // A line too long for the buffer, a read error, or a last line without its line end
    // ends the reading; none of them is applied.
    if (in.fail() || in.eof()) return true;
    if (buf[0] == '#') continue;
    std::size_t i = 0;
    while (std::isalnum(static_cast<unsigned char>(buf[i])) || buf[i] == '_') ++i;
    // The name must start in the first column, so empty and indented lines are passed over.
    if (i == 0) continue;
    const std::string name(buf, i);
    while (buf[i] == ' ' || buf[i] == '\t' || buf[i] == '\r' || buf[i] == '\n') ++i;
    set_config_option(cfg, name, std::string(buf + i), origin);
  }
}

// tmp_dir may be relative to install_dir, so this needs the resolved install_dir: "/opt/mrv" and
// "tmp" give "/opt/mrv/tmp/mrv4qbn.legacy".
std::string legacy_file_in(const config& cfg) {
  const std::string dir = join_install_path(cfg.install_dir, cfg.tmp_dir);
  if (dir.empty()) return "mrv4qbn.legacy";
  return dir.back() == '/' ? dir + "mrv4qbn.legacy" : dir + "/mrv4qbn.legacy";
}

namespace {

// Reads and removes the first legacy file found (under tmp_dir, then under "/tmp").
void apply_legacy_file(config& cfg) {
  cfg.from_legacy = false;
  std::string candidates[2] = {legacy_file_in(cfg), legacy_file_default};
  for (int i = 0; i < 2; ++i) {
    // When tmp_dir already leads to the default file, a second try would only repeat the same
    // warning.
    if (i == 1 && candidates[1] == candidates[0]) break;
    struct stat st;
    // lstat does not follow a symbolic link, so a link counts as present even if its target is
    // missing, and read_private_file decides about it.
    if (lstat(candidates[i].c_str(), &st) != 0) continue;  // no legacy file: the usual case
    std::string text, err;
    if (!read_private_file(candidates[i], true, text, err)) {
        std::cerr << "warning: legacy file '" << candidates[i] << "' not read: " << err << "."
                  << std::endl;
      // An unreadable file costs a warning and the next candidate is tried; only a bad setting
      // inside a file that was read is fatal.
      continue;
    }
    cfg.from_legacy = true;
    std::istringstream in(text);
    read_config_file(cfg, in, origin_legacy);
    // At most one file is applied; a second candidate is left where it is.
    return;
  }
}

}  // namespace

// The command line is walked twice. The first walk finds install_dir and config_file wherever they
// stand among the options; the second, after the file was read, lets the command line override the
// file.
void setup_config(config& cfg, int argc, char** argv) {
  cfg.local_ip = get_local_ip();
  if (argc > 1) {
    walk_options(argc, argv, [&](const std::string& n, const std::string& v) {
      preset_config_option(cfg, n, v, origin_cmdline);
    });
  }
  cfg.exec_path = find_in_path(argc > 0 ? argv[0] : "");
  cfg.origins[item_exec_path] = origin_installation;

  // The command line comes first, then the environment, then the directory of the executable.
  if (cfg.install_dir.empty()) {
    if (const char* env = std::getenv("MRV4QBN_INSTALL_DIR")) {
      cfg.install_dir = env;
      cfg.origins[item_install_dir] = origin_environment;
    } else {
      // dirname may change its argument and return a pointer into it, so it works on a copy, and
      // the result is stored while that copy still exists.
      std::string copy = cfg.exec_path;
      cfg.install_dir = dirname(copy.data());
      cfg.origins[item_install_dir] = origin_installation;
    }
  }
  // With the executable /opt/mrv/bin/node, a given ".." is joined to "/opt/mrv/bin//.." and
  // resolved to /opt/mrv. An empty environment variable ends up as the executable's directory.
  if (cfg.install_dir.empty() || cfg.install_dir[0] != '/') {
    // A relative installation directory is meant relative to the executable's directory;
    // one taken from the executable's own path is that directory already, relative to the
    // working directory (joining it again would name "bin/bin").
    const std::string joined =
        cfg.origins[item_install_dir] == origin_installation
            ? cfg.install_dir
            : path::dir_with_slash(cfg.exec_path) + "/" + cfg.install_dir;
    char resolved[PATH_MAX];
    // An unresolvable path is kept as joined rather than half-resolved.
    cfg.install_dir = realpath(joined.c_str(), resolved) != nullptr ? resolved : joined;
  }

  // A relative name is looked up under install_dir, which is why that is resolved first. No name
  // means no file, but a named file that cannot be opened ends the process.
  if (!cfg.config_file.empty()) {
    const bool absolute = cfg.config_file[0] == '/';
    const std::string p = absolute ? cfg.config_file : cfg.install_dir + "/" + cfg.config_file;
    std::ifstream in(p);
    if (!in) {
      if (absolute)
        config_error("warning: cannot open config file '" + cfg.config_file + "'.\n");
      config_error("cannot open config file '" + p + "'.\n");
    }
    read_config_file(cfg, in, origin_config);
  }

  if (argc > 1) {
    walk_options(argc, argv, [&](const std::string& n, const std::string& v) {
      set_config_option(cfg, n, v, origin_cmdline);
    });
  }
  // Applied last, so its settings win even over the command line.
  apply_legacy_file(cfg);
}

// Call after setup_config: it reads the final port, host and local_ip. It fills only what is still
// empty or 0, and marks those items as defaults.
void complete_config(config& cfg) {
  // Without a chief of its own to name, the node becomes its own chief, by port here and by host
  // below.
  if (cfg.chief_port == 0 && cfg.port != 0) {
    cfg.chief_port = cfg.port;
    cfg.origins[item_chief_port] = origin_default;
  }
  if (cfg.chief_host.empty() && !cfg.host.empty()) {
    cfg.chief_host = cfg.host;
    cfg.origins[item_chief_host] = origin_default;
  }
  if (!cfg.tmp_dir.empty() && cfg.tmp_dir.back() != '/') cfg.tmp_dir += "/";
  if (cfg.subnet_a.address == 0) {
    cfg.subnet_a.address = cfg.local_ip & get_local_netmask(get_local_ip_str());
    cfg.subnet_a.prefix = get_local_prefix_bits(text_id_host(cfg.local_ip));
    cfg.origins[item_subnet_a] = origin_default;
  }
}

// Prints usage_rows, which is kept apart from option_defs: a new option needs a row in both to be
// accepted and documented. cfg is not used.
std::ostream& write_config_usage(const config&, std::ostream& os) {
  tab_table t('+');
  t << tab_new_caption << "mrv4qbn config" << tab_new_separator << tab_new_row << "option"
    << "values" << "comment" << tab_new_separator;
  for (const auto& r : usage_rows) t << tab_new_row << r[0] << r[1] << r[2];
  return os << t << "\n";
}

std::ostream& write_config_table(const config& c, std::ostream& os) {
  tab_table t('+');
  // Adds the origin as third column, so item must be the one belonging to the value shown. The
  // version and the full logfile path have no origin and are added without this helper.
  const auto row = [&](const char* name, const auto& value, int item) {
    t << tab_new_row << name << value << config_origin_text(c.origins[item]);
  };
  const auto subnet_text = [](const subnet_type& s) {
    std::ostringstream o;
    o << s;
    return o.str();
  };
  const std::string base = "<install_dir>";
  t << tab_new_caption << "mrv4qbn config" << tab_new_separator << tab_new_row << "name"
    << "value" << "def'd by" << tab_new_separator;
  t << tab_new_row << "version" << text_version(node_version);
  row("process_mode", process_mode_text(c.process_mode), item_process_mode);
  row("launched_by", c.launched_by, item_launched_by);
  row("owned_by", c.owned_by, item_owned_by);
  t << tab_new_separator;
  row("host", c.host, item_host);
  row("port", c.port, item_port);
  row("chief_host", c.chief_host, item_chief_host);
  row("chief_port", c.chief_port, item_chief_port);
  row("network_mode", network_mode_text(c.network_mode), item_network_mode);
  // Subnets with address 0 are unset and get no row.
  if (c.subnet_a.address != 0) row("subnet_a", subnet_text(c.subnet_a), item_subnet_a);
  if (c.subnet_b.address != 0) row("subnet_b", subnet_text(c.subnet_b), item_subnet_b);
  if (c.subnet_c.address != 0) row("subnet_c", subnet_text(c.subnet_c), item_subnet_c);
  row("fileserver_base", c.fileserver_base, item_fileserver_base);
  row("known_hosts", c.known_hosts, item_known_hosts);
  t << tab_new_separator;
  row("num_cores", c.num_cores, item_num_cores);
  row("num_threads_comm", c.num_threads_comm, item_num_threads_comm);
  row("num_threads_priv", c.num_threads_priv, item_num_threads_priv);
  row("service_memory", std::to_string(c.service_memory) + " MB", item_service_memory);
  t << tab_new_separator;
  row("install_dir", c.install_dir, item_install_dir);
  row("plugin_dir", path::pretty_if_relative(base, c.plugin_dir), item_plugin_dir);
  if (!c.http_dir.empty())
    row("http_dir", path::pretty_if_relative_or_empty(base, c.http_dir), item_http_dir);
  row("tmp_dir", c.tmp_dir, item_tmp_dir);
  row("home_dir", c.home_dir, item_home_dir);
  row("config_file", path::pretty_if_relative_or_empty(base, c.config_file), item_config_file);
  row("logfile", path::pretty_if_relative(base, c.logfile), item_logfile);
  row("loglevel", loglevel_text(c.loglevel), item_loglevel);
  t << tab_new_separator;
  row("executable path", c.exec_path, item_exec_path);
  t << tab_new_row << "full logfile path" << c.get_abs_logfile();
  return os << t << "\n";
}

bool valid_port(int p) { return p >= min_port && p <= max_port; }

// Both bounds are allowed. min_service_memory has to stay above 0, because megabytes_of uses 0 for
// unusable text.
bool valid_service_memory(int m) { return m >= min_service_memory && m <= max_service_memory; }

std::string bad_service_memory_text() {
  return "bad value for parameter 'service_memory', should be an integer number of megabytes "
         "from " +
         std::to_string(min_service_memory) + " to " + std::to_string(max_service_memory) + ". ";
}

// Ends without a line feed; apply_config_option adds it for the error stream.
std::string bad_port_text(const char* name) {
  return std::string("bad value for parameter '") + name + "', should be an integer number from " +
         std::to_string(min_port) + " to " + std::to_string(max_port) + ". ";
}

}  // namespace qbn
