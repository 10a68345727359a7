#include "node/locked_tables.h"
#include "node/startup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libgen.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "lens/ldp_database.h"
#include "node/applog.h"
#include "node/config.h"
#include "node/connection_lines.h"
#include "node/extensions.h"
#include "node/host_db_file.h"
#include "node/local_host.h"
#include "node/process_check.h"
#include "node/runfile.h"
#include "node/safe_file.h"
#include "node/server.h"
#include "node/skill_scan.h"
#include "node/trusted_sender.h"
#include "protocol/catalogue.h"
#include "protocol/properties.h"
#include "protocol/sockapi.h"
#include "sth/sth_processors.h"
#include "util/kiv_report.h"
#include "util/kiv_time.h"

using qbn::node_config;
using qbn::node_log;

int listen_fd = -1;

namespace {

// exec_path as an absolute path, taken before start-up changes the working directory.
std::string exec_for_restart;

std::string cwd_text(std::size_t max) {
  std::string buf(max, '\0');
  if (getcwd(buf.data(), max) == nullptr) return std::string();
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// The path without its "." steps ("/d/./x" is "/d/x"), so that the restarted node names its
// directories as the first start did. ".." steps stay: through a link they lead elsewhere.
std::string without_dot_steps(const std::string& path) {
  std::string out;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t e = std::min(path.find('/', i), path.size());
    const std::string step = path.substr(i, e - i);
    if (step != "." && !step.empty()) out += "/" + step;
    i = e + 1;
  }
  return out.empty() ? "/" : out;
}

// Closes every descriptor from `low` up (one call where the system has it: the table may be
// a million entries long).
void close_from(int low) {
  if (close_range(static_cast<unsigned>(low), ~0u, 0) == 0) return;
  const long top = sysconf(_SC_OPEN_MAX);
  for (long fd = (top > 0 ? top : 1024) - 1; fd >= low; --fd) close(static_cast<int>(fd));
}

// Output that a forked process would otherwise write a second time.
void flush_all() {
  node_log.flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

[[noreturn]] void fatal(const std::string& lines) {
  std::cerr << lines << std::flush;
  std::exit(-1);
}

// A run file of this port may name a node that still runs: refuse to start beside it.
void check_run_file(const qbn::config& c) {
  int pid = 0, port = 0;
  if (!qbn::runfile_read(c.run_file, pid, port) || port != c.port) return;
  const int running = qbn::is_daemon_pid(pid, 1);
  if (running < 0) {
    fatal("There already seems to be a node running on this host \n"
          "but I'm not able to verify this. I suggest to terminate the process, \n"
          "delete the runfile '" + c.run_file + "', and try again to start the node.\n");
  }
  if (running > 0) {
    const std::string id = std::to_string(pid);
    fatal("There already seems to be a node running on this host \n"
          "with process id " + id + ". Please remove this process first \n"
          "by 'kill " + id + "' and then try again.\n");
  }
  std::cerr << "There is a runfile named '" << c.run_file << "', which usually indicates\n"
            << "that a node is already running on this host. However, this doesn't seem to "
               "be the case.\n"
            << "Node will start now." << std::endl;
}

// Background and daemon modes go on in a forked child; the caller's process returns.
void detach(int mode) {
  if (mode == qbn::mode_background || mode == qbn::mode_daemon) {
    flush_all();
    const pid_t p = fork();
    if (p < 0) fatal("main: couldn't fork.\n");
    if (p > 0) std::exit(0);
    if (mode == qbn::mode_daemon) {
      setsid();
      close_from(0);
      const int fd = open("/dev/null", O_RDWR);
      if (fd >= 0) {
        (void)!dup(fd);
        (void)!dup(fd);
      }
      return;
    }
  }
  close_from(3);
}

void write_run_file(ph::padj::server& s) {
  const qbn::config& c = node_config;
  // The node named before is the one to hand the file back to at the end.
  qbn::runfile_lock(c.run_file);
  qbn::runfile_read(c.run_file, s.previous_run_pid, s.previous_run_port);
  const bool written = qbn::runfile_write(c);
  qbn::runfile_unlock();
  if (written) return;
  node_log.log(LOG_ERR, "couldn't open file '%s' for writing.", c.run_file.c_str());
  fatal("Could not open file '" + c.run_file + "'. mrv4qbnd will need this for\n"
        "interprocess communication. Please delete this file by hand and restart mrv4qbnd.\n");
}

void open_lock_file(ph::padj::server& s) {
  const qbn::config& c = node_config;
  const std::string name = std::string("mrv4qbn.u") + c.uid_text + ".p" + c.port_text + ".lock";
  const std::string first = "/var/tmp/" + name;
  const std::string second = "/tmp/" + name;
  if (qbn::lockfile_open(s.lock, first)) {
    node_log.log(LOG_NOTICE, "using lock-file: %s", first.c_str());
    return;
  }
  node_log.log(LOG_ERR, "could not create lock-file: %s", first.c_str());
  if (qbn::lockfile_open(s.lock, second)) {
    node_log.log(LOG_NOTICE, "using lock-file: %s", second.c_str());
    return;
  }
  node_log.log(LOG_CRIT, "could not create lock-file: %s", second.c_str());
  exit_removing_runfile(s, -1);
}

// Asks the node's own port for the network scan: the child that takes the request becomes
// the scanner once the accept loop runs. No reply is read.
void request_network_scan(const qbn::config& c) {
  sockapi::connection conn;
  conn.timeout = 1.0;
  if (sockapi::connect_to(conn, c.host, c.port) != 0) {
    std::cerr << "LSCN: connect failed: " << slct_status_text(conn.status) << std::endl;
  } else if (sockapi::select_write(conn) <= 0) {
    std::cerr << "LSCN: select_write failed: " << std::strerror(errno) << std::endl;
  } else if (!qbn::c2s_svar<qbn::msg::none>(qbn::cmd::LSCN).write(conn.fd)) {
    std::cerr << "LSCN: write failed: " << std::strerror(errno) << std::endl;
  } else {
    std::cout << "LSCN: done." << std::endl;
  }
  if (conn.fd >= 0) close(conn.fd);
}

void load_lens_models(const qbn::config& c) {
  ph::ldp::database::register_builtins();
  // The registry's map goes with the static objects at exit; its prototypes go first, through
  // their own destroy functions (the libraries stay loaded).
  std::atexit([] { ph::ldp::database::clear(); });
  const std::string plugins = qbn::join_install_path(c.install_dir, c.plugin_dir);
  if (!ph::ldp::database::scan_directory(plugins))
    node_log.log(LOG_ERR, "couldn't open directory '%s' for loading plugins.", plugins.c_str());
  ph::ldp::database::scan_env("LD_PLUGINS_MIR4");
}

void fail_init(ph::padj::server& s, int level, const std::string& message,
               const std::string& printed) {
  node_log.log(level, "%s", message.c_str());
  std::cerr << printed << std::flush;
  exit_removing_runfile(s, -1);
}

}  // namespace

void exit_process() {
  // A child leaves the parent's objects alone: their destructors and exit handlers (the
  // lens-model prototypes among them) belong to the parent, and running them would only
  // copy the pages they touch. The standard streams stay synchronised with C's, so flushing
  // those sends everything a child has written.
  if (ph::padj::the_server != nullptr && getpid() != ph::padj::the_server->pid) {
    qbn::end_connection_lines();  // a stranger's count of lines left out
    node_log.flush();
    std::fflush(nullptr);
    _exit(0);
  }
  flush_all();
  std::exit(0);
}

void release_run_file(ph::padj::server& s) {
  const std::string& path = node_config.run_file;
  const int self = static_cast<int>(getpid());
  // The lock stays taken until this process ends (or execs): a node that stops later and
  // would hand the file to this one finds it gone by the time it may look.
  qbn::runfile_lock(path);
  int pid = 0, port = 0;
  if (!qbn::runfile_read(path, pid, port) || pid != self) return;  // not ours (any more)
  const int prev = s.previous_run_pid;
  if (prev > 0 && prev != self && qbn::runs_node(prev, 2) == 1)
    qbn::runfile_write(path, prev, s.previous_run_port);
  else
    qbn::runfile_remove(path);
}

void exit_removing_runfile(ph::padj::server& s, int status) {
  release_run_file(s);
  // A lock file this start made is nobody else's; one that was there may be another node's.
  if (s.lock.created) qbn::lockfile_close(s.lock);
  flush_all();
  std::exit(status);
}

void init_node(ph::padj::server& s, int argc, char** argv) {
  const qbn::config& c = node_config;
  s.argc = argc;
  s.argv = argv;
  s.alarm_interval = 15;
  node_log.level_mask = 255;

  node_log.log(LOG_NOTICE, "install_dir %s", c.install_dir.c_str());
  node_log.log(LOG_NOTICE, "cwd: %s", cwd_text(1024).c_str());
  node_log.log(LOG_NOTICE, "config_path %s", c.config_file.c_str());
  node_log.log(LOG_NOTICE, "exec_path %s", c.exec_path.c_str());
  node_log.log(LOG_NOTICE, "plugin_dir %s", c.plugin_dir.c_str());
  {
    std::string a0 = argc > 0 ? argv[0] : "";
    s.exec_basename = basename(a0.data());
  }
  node_log.log(LOG_NOTICE, "exec_basename %s", s.exec_basename.c_str());

  int n = 0;
  s.num_cores = sth_query_processors(n) == 0 ? n : 1;
  node_log.log(LOG_INFO, "number of cores: %d", s.num_cores);

  open_lock_file(s);
  if (!qbn::lockfile_write_lock(s.lock, qbn::lock_shared_variables) ||
      !qbn::lockfile_unlock(s.lock, qbn::lock_shared_variables)) {
    fail_init(s, 2,
              "cannot lock by file lock, won't start. Please delete lock-file, i.e. "
              "/var/tmp/mrv4qbn....lock or /tmp/mrv4qbn....lock.",
              "mrv4qbnd: cannot lock by file lock.\n"
              "Please delete lock-file, i.e. /var/tmp/mrv4qbn....lock or /tmp/mrv4qbn....lock.\n");
  }

  if (!s.shm.init(qbn::node_segment_size)) {
    node_log.log(LOG_CRIT, "could not initialize shared memory: %s", std::strerror(errno));
    exit_removing_runfile(s, -1);
  }
  node_log.log(LOG_NOTICE, "using %d bytes of shared memory.", static_cast<int>(s.shm.size));
  std::cout << "using " << s.shm.size << " bytes of shared memory." << std::endl;

  qbn::node_tables t;
  const char* failed = nullptr;
  if (!qbn::place_node_tables(s.shm.address, s.shm.size, t, failed)) {
    node_log.log(LOG_CRIT, "new(void*) %s failed", failed);
    exit_removing_runfile(s, -1);
  }
  s.attach_tables(t);
  // Beside the segment, before the first fork: what the parent looks up for every process.
  if (!qbn::open_sender_facts())
    node_log.log(LOG_WARNING, "no shared record of the sender facts: %s", std::strerror(errno));

  const std::string hdb_file = s.get_hdb_filename();
  {
    qbn::scoped_record_lock l(s.lock, qbn::lock_host_database, true);
    if (!load_host_database_file(s, hdb_file))
      node_log.log(LOG_WARNING, "couldn't open host database file %s", hdb_file.c_str());
  }

  scan_skills(s);

  s.vars->loglevel = c.loglevel;
  node_log.level_mask = qbn::applog::mask_up_to(c.loglevel);
  s.res->num_cores = s.num_cores;
  s.res->num_threads_comm = c.num_threads_comm;
  s.res->num_threads_priv = c.num_threads_priv;
  s.port = c.port;
  {
    qbn::writing<shared_variables> vars(s);
    std::snprintf(vars->chief_host, sizeof vars->chief_host, "%s", c.chief_host.c_str());
    vars->chief_port = c.chief_port;
    vars->network_mode = static_cast<std::int16_t>(c.network_mode);
    vars->subnet_a = c.subnet_a;
    vars->subnet_b = c.subnet_b;
    vars->subnet_c = c.subnet_c;
  }

  std::snprintf(s.host, sizeof s.host, "%s", c.host.c_str());
  if (gethostbyname(s.host) == nullptr) {
    fail_init(s, 3, std::string("cannot use hostname '") + s.host + "' for communication.",
              std::string("mrv4qbnd: cannot use hostname '") + s.host + "' for communication.\n");
  }
  if (std::strcmp(s.host, "localhost") == 0) {
    const std::string m =
        "cannot use hostname 'localhost' for communication. Please check /etc/hosts and "
        "network settings.";
    fail_init(s, 3, m, "mrv4qbnd: " + m + "\n");
  }
  s.own_ip = qbn::get_local_ip();
  // A node on a loopback host needs no route out: it is its own address.
  if (s.own_ip == 0) s.own_ip = qbn::loopback_address_of(s.host);
  if (s.own_ip == 0) {
    fail_init(s, 3, "cannot determine own ip-address.",
              "mrv4qbnd: cannot determine own ip-address.\n");
  }

  qbn::refresh_sender_facts(s, -1);  // the chief's name is resolved beside the start-up

  node_log.log(LOG_INFO, "pid: %d", static_cast<int>(getpid()));
  node_log.log(LOG_INFO, "host:  %s:%d", s.host, s.port);
  node_log.log(LOG_INFO, "chief: %s:%d", s.vars->chief_host, s.vars->chief_port);
  node_log.log(LOG_INFO, "is_chief: %d", s.vars->is_chief != 0 ? 1 : 0);
  s.start_time = kiv::now_seconds();
}

bool listen_on_port(ph::padj::server& s) {
  listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) {
    node_log.log(LOG_CRIT, "server: couldn't create socket: %s", std::strerror(errno));
    return false;
  }
  const int one = 1;
  if (setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    node_log.log(LOG_CRIT, "server: warning: setsockopt failed: %s", std::strerror(errno));
    return false;
  }
  s.address = sockaddr_in{};
  s.address.sin_family = AF_INET;
  s.address.sin_port = htons(static_cast<std::uint16_t>(s.port));
  s.address.sin_addr.s_addr = htonl(qbn::loopback_address_of(s.host));  // 0: every interface
  s.address_len = sizeof s.address;
  if (bind(listen_fd, reinterpret_cast<sockaddr*>(&s.address), sizeof s.address) != 0) {
    node_log.log(LOG_CRIT, "server: couldn't bind socket: %s", std::strerror(errno));
    return false;
  }
  if (listen(listen_fd, 128) != 0) {
    node_log.log(LOG_CRIT, "server: cannot listen: %s", std::strerror(errno));
    return false;
  }
  // The loop waits for readiness itself and must not block in accept afterwards.
  fcntl(listen_fd, F_SETFL, fcntl(listen_fd, F_GETFL) | O_NONBLOCK);
  node_log.log(LOG_INFO, "server: listening to port %d", s.port);
  return true;
}

void configure_node(int argc, char** argv) {
  // A restarted image inherits the signal mask of the accept loop.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  qbn::init_properties();
  qbn::config& c = node_config;
  qbn::setup_config(c, argc, argv);
  qbn::complete_config(c);

  if (c.port == 0) {
    fatal("No port specified. mrv4qbnd will try to read a port number\n"
          "from the configuration file or from the command line (option -port).\n"
          "Daemons on other hosts will not be able to connect to this host, if the port is not "
          "specified.\n");
  }
  if (c.chief_port == 0) {
    fatal("No port specified. mrv4qbnd will try to read a port number for connecting the "
          "chief\n"
          "from the configuration file or from the command line (option -chief_port).\n"
          "mrv4qbn will not be able to connect to daemons on other hosts, if this is not "
          "specified.\n");
  }
  // Only the environment can still bring a port out of range here.
  const std::pair<const char*, int> ports[] = {{"port", c.port}, {"chief_port", c.chief_port}};
  for (const auto& [name, value] : ports) {
    if (!qbn::valid_port(value)) {
      std::cerr << qbn::bad_port_text(name) << std::endl;
      std::exit(qbn::config_error_status);
    }
  }
  // So can the memory of a job service.
  if (!qbn::valid_service_memory(c.service_memory)) {
    std::cerr << qbn::bad_service_memory_text() << std::endl;
    std::exit(qbn::config_error_status);
  }

  check_run_file(c);
  if (c.launched_by.empty() && c.process_mode == qbn::mode_daemon)
    qbn::write_config_table(c, std::cout) << std::flush;
  detach(c.process_mode);
  qbn::write_config_table(c, std::cout) << std::endl;

  exec_for_restart = c.exec_path;
  if (!exec_for_restart.empty() && exec_for_restart[0] != '/')
    exec_for_restart = without_dot_steps(cwd_text(PATH_MAX) + "/" + exec_for_restart);

  umask(022);
  if (chdir(c.install_dir.c_str()) != 0) {
    // Relative paths then resolve against the starting directory; the log says which.
  }
}

int start_node(ph::padj::server& s, int argc, char** argv) {
  const qbn::config& c = node_config;
  ph::padj::the_server = &s;
  s.restart_path = exec_for_restart;

  node_log.open("prefork", qbn::join_install_path(c.install_dir, c.logfile).c_str());
  node_log.log(LOG_INFO, "cwd: %s", cwd_text(4096).c_str());
  // The libraries' messages (a refused lens plug-in, a failing thread call) go to the log;
  // the error stream keeps them only while the node runs in the foreground.
  kiv::set_report_sink([](int level, const char* text) {
    node_log.log(level, "%s", text);
    if (node_config.process_mode == qbn::mode_foreground) std::cerr << text << std::endl;
  });

  qbn::run_step(qbn::node_step::register_schema, s);
  write_run_file(s);
  if (!c.known_hosts.empty() && c.network_mode == qbn::network_automatic) qbn::run_step(qbn::node_step::seed_known_hosts, s);

  init_node(s, argc, argv);
  if (!listen_on_port(s)) {
    std::cerr << "server: could not listen. Please check, if another process\n"
              << "is using port " << c.port << " (maybe a mrv4qbn-node is already running?)."
              << std::endl;
    exit_removing_runfile(s, -1);
  }

  load_lens_models(c);

  if (qbn::has_step(qbn::node_step::check_in)) {
    flush_all();
    if (fork() == 0) {
      qbn::run_step(qbn::node_step::check_in, s);
      exit_process();
    }
  } else {
    qbn::run_step(qbn::node_step::check_in, s);  // says that this build does not
  }
  if (!c.from_legacy && c.network_mode == qbn::network_automatic) request_network_scan(c);

  install_parent_handlers();
  node_log.set_process_name("parent");
  {
    const child_exit_blocker no_reaping;
    qbn::writing<qbn::process_list> procs(s);
    procs->insert(static_cast<std::int32_t>(getpid()), qbn::process_entry{qbn::ps_parent});
  }
  s.pid = static_cast<std::int32_t>(getpid());
  // A child returns through this frame: nothing in it is left to destroy, so the child's
  // first steps free nothing and touch none of the parent's heap.
  for (;;) {
    const int fd = server_accept(s);
    if (fd != 0) return fd;
  }
}
