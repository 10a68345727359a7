// ph::padj::server: the state of one node process family, owned by main for the life of the
// process. Every forked child works on its own copy; only the tables it points to are shared.
// It holds the signal flags, the lock file, the listening address, the shared segment and its
// tables, the skill list and the embedded web files. The job services keep their own state
// (jobs/job_service_state.h).
#ifndef MRV_NODE_SERVER_H
#define MRV_NODE_SERVER_H

#include <netinet/in.h>
#include <signal.h>

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>

#include "skills/plugin_database.h"
#include "node/lockfile.h"
#include "node/shm.h"
#include "protocol/catalogue.h"
#include "protocol/info_lists.h"
#include "sth/sth_mutex.h"

namespace ph::padj {

// One file that the web interface serves from inside the program.
struct http_file_type {
  std::string name;
  std::string contents;
  std::size_t size = 0;
};

// A record of the program's table of web files; the table ends with a null name.
struct http_file_record {
  const char* name;
  const char* contents;
  std::size_t size;
};
// The program's web files (filled by the web interface).
extern const http_file_record web_file_table[];

class server {
 public:
  server();
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Points the server at the tables of a segment.
  void attach_tables(const qbn::node_tables& t);
  // tmp_dir + "mrv4qbn.u" + uid + ".p" + port + ".hosts.legacy".
  std::string get_hdb_filename() const;
  // A stream over a file of the web root: from http_dir when it is set (a file that cannot be
  // opened raises the stream's failure at once), otherwise over the embedded file of that
  // name (empty for an unknown name). Failure and end of file raise exceptions. A path that
  // is absolute, holds a NUL byte or a ".." segment is refused with the failure exception.
  std::unique_ptr<std::istream> open2_http(const std::string& path);
  // Sums over the user-host table of one user (shared lock byte 7).
  std::uint32_t sum_comm_threads_reserved(std::uint32_t id_user);
  std::uint32_t sum_priv_threads_reserved(std::uint32_t id_user);
  // The privileged thread count of one host-database entry, 0 without one (lock byte 5).
  std::int32_t hdb_num_threads_priv(const std::string& host, std::int32_t port);
  // Fills the list from the skill list (shared lock byte 9).
  void get_skill_info_list(qbn::skill_info_list& list);
  // A new object of the named skill, or null (shared lock byte 9).
  qbn::plugin_base* probe_plugin(const std::string& identifier);

  // Identity.
  int argc = 0;
  char** argv = nullptr;
  // Requests from signal handlers, acted on by the accept loop.
  volatile sig_atomic_t restart_flag = 0;
  volatile sig_atomic_t rescan_flag = 0;
  volatile sig_atomic_t stop_flag = 0;
  qbn::lockfile lock;
  std::int32_t pid;
  std::uint32_t alarm_interval = 0;
  sockaddr_in address{};
  std::uint32_t address_len = 0;
  // The parent's judgement of the connection accepted last: its sender is outside the node's
  // network (a forked child serves it under the bounds for strangers).
  bool sender_outside = false;
  std::int32_t port = 0;
  char host[256] = {};
  std::uint32_t own_ip = 0;
  std::int32_t num_cores = 0;
  double start_time = 0;
  // The shared segment and its tables.
  dynshm_device shm;
  shared_variables* vars = nullptr;
  qbn::resources* res = nullptr;
  qbn::process_list* procs = nullptr;
  qbn::host_database* hdb = nullptr;
  qbn::user_database* udb = nullptr;
  qbn::user_host_table* uhdb = nullptr;
  qbn::node_sender_warnings* refused_senders = nullptr;  // lock byte 6, as the user database
  // The skill list; readers take the shared lock of byte 9.
  qbn::plugin_database<qbn::plugin_base> skills;
  // Held by any thread while it reads or changes the shared resources, inside lock byte 1.
  sth::mutex<true> mutex_resources;

  // Web files served from inside the program, by name.
  std::map<std::string, http_file_type> http_files;
  std::string exec_basename;

  // The executable for a restart: exec_path made absolute before the working directory
  // changed, so a node started by a relative path can still re-execute itself.
  std::string restart_path;
  // The run file's entry before this node wrote its own, to put back when this node goes and
  // that node still runs.
  int previous_run_pid = 0;
  int previous_run_port = 0;
};

// The process-wide pointer to main's server object, for the signal handlers.
extern server* the_server;

}  // namespace ph::padj

#endif
