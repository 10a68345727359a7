// The node program seen from outside: configuration precedence, option errors, the stop
// sequence, restart, rescan, one child per connection, the log, the run and lock files.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "node/local_host.h"
#include "protocol/catalogue.h"
#include "protocol/info_lists.h"
#include "protocol/property_access.h"
#include "node/tests/node_process.h"
#include "node/tests/test_support.h"

namespace fs = std::filesystem;
using node_test::node_process;

namespace node_test {

const char* const ready = " parent server: accept...";

class Node : public testing::Test {};

std::vector<std::string> with(std::vector<std::string> args,
                              const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The rows of the last configuration table printed.
std::map<std::string, std::vector<std::string>> last_config_table(const std::string& out) {
  const std::size_t at = out.rfind("mrv4qbn config");
  return node_test::table_rows(at == std::string::npos ? std::string() : out.substr(at));
}

std::string run_file_text() { return node_test::slurp(node_test::run_file); }

void write_private(const fs::path& p, const std::string& text) {
  std::ofstream(p) << text;
  fs::permissions(p, fs::perms(0600));
}

// The first `size` bytes the node answers `request` with on a connection of its own (fewer
// when it closes or ten seconds pass).
std::string reply_of(int port, const std::string& request, std::size_t size) {
  const int fd = node_test::connect_loopback(port);
  if (fd < 0) return "<no connection>";
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string reply;
  if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    reply.resize(size);
    const ssize_t r = recv(fd, reply.data(), size, MSG_WAITALL);
    reply.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  }
  close(fd);
  return reply;
}

TEST_F(Node, ConfigurationPrecedence) {
  node_process n("node_precedence");
  const fs::path cfg = n.dir() / "node.cfg";
  write_private(cfg,
                "known_hosts filehosts\nnum_threads_comm 3\nchief_port 2222\nservice_memory 300\n");
  write_private(n.dir() / "mrv4qbn.legacy", "chief_port 4444\nloglevel LOG_DEBUG\n");
  n.start(with(n.safe_args(), {"-config_file", cfg.string(), "-num_threads_comm", "4",
                               "-chief_port", "3333", "-loglevel", "LOG_INFO"}),
          {{"MRV4QBN_FILESERVER_BASE", "/env"},
           {"MRV4QBN_KNOWN_HOSTS", "envhosts"},
           {"MRV4QBN_NUM_THREADS_COMM", "2"},
           {"MRV4QBN_CHIEF_PORT", "1111"},
           {"MRV4QBN_NETWORK_MODE", "automatic"},
           {"MRV4QBN_SERVICE_MEMORY", "200"}});
  ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
  const auto rows = last_config_table(n.out_text());
  struct {
    const char* name;
    const char* value;
    const char* origin;
  } expected[] = {
      {"num_threads_priv", "0", "default"},
      {"fileserver_base", "/env", "environment"},
      {"known_hosts", "filehosts", "config"},
      {"num_threads_comm", "4", "cmdline"},
      {"network_mode", "explicit", "cmdline"},
      {"chief_port", "4444", "legacy"},
      {"loglevel", "LOG_DEBUG", "legacy"},
      {"chief_host", "127.0.0.1", "default"},
      {"config_file", cfg.c_str(), "cmdline"},
      {"process_mode", "foreground", "cmdline"},
      {"service_memory", "300 MB", "config"},
  };
  for (const auto& e : expected) {
    ASSERT_TRUE(rows.count(e.name)) << e.name << "\n" << n.out_text();
    EXPECT_EQ(rows.at(e.name)[1], e.value) << e.name;
    EXPECT_EQ(rows.at(e.name)[2], e.origin) << e.name;
  }
  EXPECT_FALSE(fs::exists(n.dir() / "mrv4qbn.legacy"));  // applied to one start only
  n.signal(SIGTERM);
  EXPECT_EQ(n.wait_exit(), 0);
}

TEST_F(Node, HelpPrintsTheOptions) {
  for (const char* word : {"-help", "--help"}) {
    node_process n("node_help");
    n.start({"-port", "1234", word});
    EXPECT_EQ(n.wait_exit(), 0) << word;
    const auto rows = node_test::table_rows(n.out_text());
    EXPECT_TRUE(rows.count("-network_mode")) << n.out_text();
    EXPECT_EQ(n.err_text(), "");
  }
}

// Errors of the settings end the process before anything is written.
TEST_F(Node, SettingErrors) {
  const std::string bad_memory =
      "bad value for parameter 'service_memory', should be an integer number of megabytes "
      "from 1 to 1073741824. ";
  struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* config;  // contents of node.cfg in the scratch directory, or null
    int status;
    std::string first_line;
  } cases[] = {
      {{"-bogus", "1"}, {}, nullptr, 2, "unknown option 'bogus' (cmdline), try -help."},
      {{"stray"}, {}, nullptr, 2, "expected an option, got 'stray'."},
      {{"-port", "0"}, {}, nullptr, 2,
       "bad value for parameter 'port', should be an integer number from 1 to 65535. "},
      {{"-port", "65536"}, {}, nullptr, 2,
       "bad value for parameter 'port', should be an integer number from 1 to 65535. "},
      {{"-service_memory", "0"}, {}, nullptr, 2, bad_memory},
      {{"-service_memory", "64MB"}, {}, nullptr, 2, bad_memory},
      {{"-service_memory", "1073741825"}, {}, nullptr, 2, bad_memory},
      {{}, {{"MRV4QBN_SERVICE_MEMORY", "-5"}}, nullptr, 2, bad_memory},
      {{}, {{"MRV4QBN_SERVICE_MEMORY", "8G"}}, nullptr, 2, bad_memory},
      {{"-config_file", "CFG"}, {}, "service_memory 8G\n", 2, bad_memory},
      {{"-port"}, {}, nullptr, 2,
       "bad value for parameter 'port', should be an integer number from 1 to 65535. "},
      {{"-chief_port", "99999"}, {}, nullptr, 2,
       "bad value for parameter 'chief_port', should be an integer number from 1 to 65535. "},
      {{"-network_mode", "off"}, {}, nullptr, 2,
       "bad value for parameter 'network_mode', should be one of 'automatic','explicit'. "},
      {{"-loglevel", "LOUD"}, {}, nullptr, 2, "undefined loglevel: 'LOUD'"},
      {{"-config_file", "CFG"}, {}, "prot 1\n", 2, "unknown option 'prot' (config), try -help."},
      {{}, {{"MRV4QBN_PORT", "70000"}}, nullptr, 2,
       "bad value for parameter 'port', should be an integer number from 1 to 65535. "},
      {{}, {{"MRV4QBN_PORT", "0"}}, nullptr, 255,
       "No port specified. mrv4qbnd will try to read a port number"},
  };
  for (const auto& c : cases) {
    node_process n("node_errors");
    std::vector<std::string> args = c.args;
    if (c.config != nullptr) {
      write_private(n.dir() / "node.cfg", c.config);
      for (auto& a : args)
        if (a == "CFG") a = (n.dir() / "node.cfg").string();
    }
    n.start(args, c.env);
    EXPECT_EQ(n.wait_exit(), c.status) << c.first_line;
    const std::string err = n.err_text();
    EXPECT_EQ(err.substr(0, err.find('\n')), c.first_line);
    EXPECT_EQ(n.out_text(), "");
  }
}

// A relative configuration file is looked for in the installation directory, which follows
// the executable's path when no option names it.
TEST_F(Node, MissingRelativeConfigFile) {
  struct {
    const char* argv0;  // relative to the scratch directory the node starts in
    std::vector<std::string> args;
    const char* install_dir;  // relative to the scratch directory
  } cases[] = {
      {"bin/mrv4qbnd", {}, "bin"},
      {"./bin/mrv4qbnd", {}, "bin"},
      {"bin/mrv4qbnd", {"-install_dir", "../opt"}, "opt"},  // relative to the executable
  };
  for (const auto& c : cases) {
    node_process n("node_nocfg");
    fs::create_directory(n.dir() / "bin");
    fs::create_directory(n.dir() / "opt");
    fs::create_symlink(MRV4QBND_PATH, n.dir() / "bin" / "mrv4qbnd");
    n.set_argv0(c.argv0);
    n.start(with(c.args, {"-config_file", "no_such.cfg"}));
    EXPECT_EQ(n.wait_exit(), 2);
    const std::string dir = fs::canonical(n.dir() / c.install_dir).string();
    EXPECT_EQ(n.err_text(), "cannot open config file '" + dir + "/no_such.cfg'.\n") << c.argv0;
  }
}

TEST_F(Node, StopSequence) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    node_process n("node_stop");
    n.start(with(n.safe_args(), {"-loglevel", "LOG_DEBUG"}));
    ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
    const std::string pid = std::to_string(n.pid());
    NODE_TEST_RUN_FILE_CHECK(
        EXPECT_EQ(run_file_text(), pid + " " + std::to_string(n.port()) + "\n"));
    NODE_TEST_RUN_FILE_CHECK(EXPECT_TRUE(fs::exists(node_test::lock_file_of(n.port()))));
    NODE_TEST_RUN_FILE_CHECK({
      struct stat st;
      ASSERT_EQ(stat(node_test::run_file, &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0666u);
    });

    n.signal(sig);
    EXPECT_EQ(n.wait_exit(), 0);
    const std::string out = n.out_text();
    const std::string tail = out.substr(out.find("parent caught"));
    EXPECT_EQ(tail, std::string("parent caught ") + strsignal(sig) + ".\n" + "terminating pid " +
                        pid + "...\n" +
                        "- check out at chief\n"
                        "- free resources\n"
                        "- update process list\n"
                        "- clean up\n"
                        "- close sockets\n"
                        "- exit\n");
    NODE_TEST_RUN_FILE_CHECK(EXPECT_FALSE(fs::exists(node_test::run_file)));
    NODE_TEST_RUN_FILE_CHECK(EXPECT_FALSE(fs::exists(node_test::lock_file_of(n.port()))));
    EXPECT_NE(n.log_text().find(std::string(" 5 parent caught ") + strsignal(sig) +
                                " raised by pid " + std::to_string(getpid())),
              std::string::npos);
  }
}

TEST_F(Node, RestartKeepsTheSettings) {
  node_process n("node_restart");
  n.start(with(n.safe_args(), {"-loglevel", "LOG_DEBUG", "-num_threads_priv", "2"}));
  ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
  // What the restart command leaves for the new image.
  write_private(n.dir() / "mrv4qbn.legacy", "chief_port 4444\n");
  n.signal(SIGUSR1);
  ASSERT_TRUE(n.wait_for(n.log(), "execv ")) << n.log_text();
  // The same process, started anew: wait for its loop again.
  const std::size_t before = n.log_text().find("execv ");
  ASSERT_TRUE(n.wait_for(n.log(), ready, 30, before)) << n.log_text();
  const std::string log = n.log_text();
  const auto rows = last_config_table(n.out_text());
  EXPECT_EQ(rows.at("num_threads_priv")[1], "2");
  EXPECT_EQ(rows.at("num_threads_priv")[2], "cmdline");
  EXPECT_EQ(rows.at("chief_port")[2], "legacy");
  EXPECT_EQ(rows.at("port")[1], std::to_string(n.port()));
  EXPECT_FALSE(fs::exists(n.dir() / "mrv4qbn.legacy"));
  for (const char* line : {" 5 parent caught User defined signal 1 raised by pid ",
                           " 5 parent terminate_updater", " 5 parent terminate_scanner_softly",
                           " 5 parent server: restart by signal USR1.", " 5 parent argv[0]: "})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  NODE_TEST_RUN_FILE_CHECK(EXPECT_TRUE(n.wait_for(
      node_test::run_file, std::to_string(n.pid()) + " " + std::to_string(n.port()) + "\n", 10)));
  n.signal(SIGTERM);
  EXPECT_EQ(n.wait_exit(), 0);
}

// The hosts of the node's host database, by a value query (id 3450) over loopback.
std::vector<std::string> host_database_names(int port) {
  using hosts = tpexp::make_list<qbn::prop::hdb_host_info_list>;
  std::vector<std::string> names;
  const int fd = node_test::connect_loopback(port);
  if (fd < 0) return {"<no connection>"};
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  qbn::s2c_c_gvar<hosts> reply;
  if (qbn::c2s_c_gvar<hosts>().write(fd) && reply.read(fd))
    for (const auto& r : field<qbn::prop::hdb_host_info_list>(reply).records)
      names.push_back(field<qbn::prop::host>(r));
  close(fd);
  return names;
}

// A host-database file with a line its reader cannot read between two good ones: both good
// hosts are kept at the start, the line is named once, and a restart by RSTT, which writes
// the file anew, keeps them again.
TEST_F(Node, AnUnreadableHostLineCostsOnlyItself) {
  node_process n("node_hdb_line");
  const fs::path file = n.dir() / ("mrv4qbn.u" + std::to_string(getuid()) + ".p" +
                                   std::to_string(n.port()) + ".hosts.legacy");
  write_private(file,
                "alpha 5001 7f000002 alpha 0 1 10f0000 1.5\n"
                "broken 5002 7f000003 broken 0 1 10f0000 nan\n"
                "gamma 5003 7f000004 gamma 0 1 10f0000 2.5\n");
  n.start(with(n.safe_args(), {"-loglevel", "LOG_DEBUG"}));
  ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text() << n.log_text();
  const std::vector<std::string> both = {"alpha", "gamma"};
  EXPECT_EQ(host_database_names(n.port()), both) << n.log_text();
  EXPECT_NE(n.log_text().find("line passed over, unreadable: broken 5002 7f000003"),
            std::string::npos)
      << n.log_text();

  const std::size_t before = n.log_text().size();
  EXPECT_EQ(reply_of(n.port(), "SVARRSTT", 2), std::string(2, '\0'));
  ASSERT_TRUE(n.wait_for(n.log(), "execv ", 30, before)) << n.log_text();
  const std::size_t restarted = n.log_text().find("execv ", before);
  ASSERT_TRUE(n.wait_for(n.log(), ready, 30, restarted)) << n.log_text();
  EXPECT_EQ(host_database_names(n.port()), both) << n.log_text();
  EXPECT_EQ(n.log_text().find("line passed over", restarted), std::string::npos)
      << "the file written reads back whole\n" << n.log_text();
  n.signal(SIGTERM);
  EXPECT_EQ(n.wait_exit(), 0);
}

// Started through a relative path, the node still finds itself for the restart; when the
// program is gone by then, the node logs it and stops in order with status 1.
TEST_F(Node, RestartByRelativePathAndAFailedExec) {
  for (bool remove_program : {false, true}) {
    SCOPED_TRACE(remove_program ? "program removed" : "program there");
    node_process n("node_restart_rel");
    fs::create_directory(n.dir() / "bin");
    fs::create_symlink(MRV4QBND_PATH, n.dir() / "bin" / "mrv4qbnd");
    n.set_argv0("bin/mrv4qbnd");
    n.start(with(n.safe_args(), {"-loglevel", "LOG_DEBUG"}));
    ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
    if (remove_program) fs::remove(n.dir() / "bin" / "mrv4qbnd");
    n.signal(SIGUSR1);
    ASSERT_TRUE(n.wait_for(n.log(), "execv ")) << n.log_text();
    const std::size_t at = n.log_text().find("execv ");
    if (remove_program) {
      EXPECT_EQ(n.wait_exit(), 1);
      EXPECT_TRUE(n.wait_for(n.log(), " 2 parent server: execv " + n.dir().string() +
                                          "/bin/mrv4qbnd failed: No such file or directory"));
      EXPECT_NE(n.out_text().find("- update process list\n- clean up\n"), std::string::npos);
      NODE_TEST_RUN_FILE_CHECK(EXPECT_FALSE(fs::exists(node_test::run_file)));
      NODE_TEST_RUN_FILE_CHECK(EXPECT_FALSE(fs::exists(node_test::lock_file_of(n.port()))));
    } else {
      ASSERT_TRUE(n.wait_for(n.log(), ready, 30, at)) << n.log_text();
      n.signal(SIGTERM);
      EXPECT_EQ(n.wait_exit(), 0);
    }
  }
}

// Started by a path relative to its working directory, with its plug-in and temporary
// directories relative to its installation directory, the node comes back from a restart by
// SIGUSR1 and from one by RSTT with the same directories: it loads its plug-ins, reads the
// settings the restart left behind, and answers.
TEST_F(Node, RestartsFromARelativePathKeepTheDirectories) {
  node_process n("node_restart_dirs");
  const fs::path bin = n.dir() / "bin";
  fs::create_directories(bin / "plugins");
  fs::create_directories(bin / "tmp");
  fs::create_symlink(MRV4QBND_PATH, bin / "mrv4qbnd");
  fs::copy_file(SKILL_PLUGIN_ALPHA, bin / "plugins" / "libqbn_plugin_alpha.so");
  n.set_argv0("bin/mrv4qbnd");
  n.start(with(n.safe_args(),
               {"-loglevel", "LOG_DEBUG", "-plugin_dir", "plugins", "-tmp_dir", "tmp"}));
  ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
  const std::string version_query("GVAR\x01\0\0\0\x01\0\0\0\x9c\x18\0\0", 16);
  const std::string version("\0\0\x0f\x01", 4);
  ASSERT_EQ(reply_of(n.port(), version_query, 4), version);
  for (const bool by_command : {false, true}) {
    const char* how = by_command ? "RSTT" : "SIGUSR1";
    const std::size_t out_from = n.out_text().size();
    const std::size_t log_from = n.log_text().size();
    if (by_command) {
      EXPECT_EQ(reply_of(n.port(), "SVARRSTT", 2), std::string(2, '\0')) << how;  // ret ok
    } else {
      n.signal(SIGUSR1);
    }
    ASSERT_TRUE(n.wait_for(n.log(), "execv ", 30, log_from)) << how << "\n" << n.log_text();
    const std::size_t exec_at = n.log_text().find("execv ", log_from);
    ASSERT_TRUE(n.wait_for(n.log(), ready, 30, exec_at)) << how << "\n" << n.log_text();
    const std::string out = n.out_text().substr(out_from);
    const std::string log = n.log_text().substr(log_from);
    const auto rows = last_config_table(out);
    ASSERT_TRUE(rows.count("install_dir")) << how << "\n" << out;
    EXPECT_EQ(rows.at("install_dir")[1], fs::canonical(bin).string()) << how;
    // The restart command leaves the settings in force under tmp_dir for the new image.
    EXPECT_EQ(rows.at("loglevel")[2], by_command ? "legacy" : "cmdline") << how;
    EXPECT_NE(out.find("| alpha "), std::string::npos) << how << "\n" << out;
    EXPECT_EQ(log.find("couldn't open plugin directory"), std::string::npos) << how << "\n" << log;
    EXPECT_EQ(reply_of(n.port(), version_query, 4), version) << how;
  }
  n.signal(SIGTERM);
  EXPECT_EQ(n.wait_exit(), 0);
}

// Started by a path, the node restarts the program that path names, whatever PATH holds: a
// program of the same name in an earlier PATH directory (a decoy that only leaves a mark) is
// never run, and the node comes back in the same directories and answers.
TEST_F(Node, RestartRunsTheProgramItsPathNames) {
  for (const char* argv0 : {"./link", "./mrv4qbnd"}) {
    SCOPED_TRACE(argv0);
    node_process n("node_restart_path");
    const fs::path decoys = n.dir() / "decoys";
    const fs::path mark = n.dir() / "decoy_ran";
    fs::create_directory(decoys);
    const std::string name = fs::path(argv0).filename().string();
    std::ofstream(decoys / name) << "#!/bin/sh\necho \"$0\" > " << mark.string() << "\n";
    fs::permissions(decoys / name, fs::perms(0755));
    fs::create_symlink(MRV4QBND_PATH, n.dir() / name);
    n.set_argv0(argv0);
    n.start(with(n.safe_args(), {"-loglevel", "LOG_DEBUG"}),
            {{"PATH", decoys.string() + ":/usr/bin:/bin"}});
    ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
    const std::string install_dir = fs::canonical(n.dir()).string();
    EXPECT_EQ(last_config_table(n.out_text()).at("install_dir")[1], install_dir);
    const std::size_t out_from = n.out_text().size();
    n.signal(SIGUSR1);
    ASSERT_TRUE(n.wait_for(n.log(), "execv ")) << n.log_text();
    const std::size_t exec_at = n.log_text().find("execv ");
    ASSERT_TRUE(n.wait_for(n.log(), ready, 30, exec_at)) << n.log_text();
    EXPECT_EQ(reply_of(n.port(), "SVARPING", 8), "SVARPONG");
    const auto rows = last_config_table(n.out_text().substr(out_from));
    ASSERT_TRUE(rows.count("install_dir")) << n.out_text();
    EXPECT_EQ(rows.at("install_dir")[1], install_dir);
    EXPECT_FALSE(fs::exists(mark)) << node_test::slurp(mark);
    n.signal(SIGTERM);
    EXPECT_EQ(n.wait_exit(), 0);
  }
}

TEST_F(Node, OneChildPerConnectionIsReaped) {
  node_process n("node_children");
  n.start(with(n.safe_args(), {"-loglevel", "LOG_DEBUG"}));
  ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
  // A value query for the version: "GVAR", query 1, one id, 6300.
  const std::string gvar("GVAR\x01\0\0\0\x01\0\0\0\x9c\x18\0\0", 16);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(node_test::send_to_node(n.port(), gvar));
  ASSERT_TRUE(n.wait_for(n.log(), " responder GVAR version\n"));
  // Three children, each with its own process id, each gone (reaped) afterwards.
  std::set<int> children;
  for (int tries = 0; tries < 500 && children.size() < 3; ++tries) {
    children.clear();
    std::istringstream in(n.log_text());
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(" responder GVAR version") == std::string::npos)
        continue;
      double t;
      char hms[16], host[256];
      int pid = 0, level = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%lf %15s %255s %d %d", &t, hms, host, &pid, &level),
                5);
      EXPECT_EQ(level, 5);
      children.insert(pid);
    }
    usleep(20000);
  }
  ASSERT_EQ(children.size(), 3u) << n.log_text();
  for (int pid : children) {
    EXPECT_NE(pid, n.pid());
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      gone = !fs::exists("/proc/" + std::to_string(pid));  // a zombie would still be there
      if (!gone) usleep(20000);
    }
    EXPECT_TRUE(gone) << pid;
  }
  n.signal(SIGTERM);
  EXPECT_EQ(n.wait_exit(), 0);
}

// The children of a process (from the process table).
std::set<pid_t> children_of(pid_t parent) {
  std::set<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = node_test::slurp(e.path() / "stat");
    const std::size_t close_paren = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    if (close_paren != std::string::npos &&
        std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == parent)
      out.insert(std::stoi(name));
  }
  return out;
}

// The most resident memory a process has held (VmHWM), in KiB; -1 when it is gone.
long peak_kib(pid_t pid) {
  std::istringstream in(node_test::slurp("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A socket of a /proc/<pid>/net/{tcp,udp} table: its local and remote end as the table writes
// them ("0100007F:1F90": hexadecimal, the address in the machine's byte order) and the bytes in
// its send and receive queues.
struct socket_row {
  std::string local, remote;
  long to_send = 0, received = 0;
};

std::vector<socket_row> socket_table(const fs::path& table) {
  std::vector<socket_row> rows;
  std::istringstream lines(node_test::slurp(table));
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, state, queues;
    socket_row r;
    fields >> slot >> r.local >> r.remote >> state >> queues;
    const std::size_t colon = queues.find(':');
    if (colon == std::string::npos) continue;
    r.to_send = std::stol(queues.substr(0, colon), nullptr, 16);
    r.received = std::stol(queues.substr(colon + 1), nullptr, 16);
    rows.push_back(r);
  }
  return rows;
}

// The port of an end as the table writes it, and a port written so.
std::string port_text(const std::string& end) { return end.substr(end.find(':') + 1); }
std::string port_text(int port) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", port);
  return text;
}

// The bytes sent on the loopback connection `fd` that the node's end has not read yet: those
// still in this end's send queue and those in the receive queue of the other; -1 when the
// other end is not in the table.
long unread_by_node(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  const std::string mine = port_text(ntohs(a.sin_port));
  long unread = -1, unsent = 0;
  for (const socket_row& r : socket_table("/proc/self/net/tcp")) {
    if (port_text(r.remote) == mine) unread = r.received;
    if (port_text(r.local) == mine) unsent = r.to_send;
  }
  return unread < 0 ? -1 : unread + unsent;
}

// Opens a connection, sends `bytes` and waits for the node's new child that serves it.
int connect_and_send(const node_process& n, const std::string& bytes, pid_t& child) {
  const std::set<pid_t> before = children_of(n.pid());
  const int fd = node_test::connect_loopback(n.port());
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    return -1;
  child = -1;
  for (int i = 0; i < 500 && child < 0; ++i) {
    for (pid_t p : children_of(n.pid()))
      if (!before.count(p)) child = p;
    if (child < 0) usleep(20000);
  }
  return fd;
}

// A string of 256 MiB announced in 15 bytes (the word and the length, then three bytes) costs
// the responder what it was sent: once it has read them, the most memory it has held stays
// within a few MB of that of a responder that was sent nothing, for words that begin with a
// string (the unit tests hold every reader). Each is measured right after its read, long
// before the request deadline ends it.
TEST_F(Node, AClaimedStringCostsWhatWasSent) {
  node_process n("node_claim");
  n.start(with(n.safe_args(), {"-loglevel", "LOG_DEBUG"}));
  ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
  const std::string claim = std::string("\0\0\0\x10", 4) + "abc";  // 268,435,456
  const struct {
    const char* word;
    std::string bytes;
  } rows[] = {
      {"GUID", "SVARGUID" + claim},
      {"ADDS", "SVARADDS" + claim},
      {"PLGN", "SVARPLGN" + claim},
  };
  constexpr long kFewMiB = 8 * 1024;  // KiB
  for (const auto& r : rows) {
    pid_t idle = -1, served = -1;
    const int idle_fd = connect_and_send(n, "", idle);
    const int fd = connect_and_send(n, r.bytes, served);
    ASSERT_GT(idle, 0) << r.word;
    ASSERT_GT(served, 0) << r.word;
    bool read = false;
    for (int i = 0; i < 500 && !(read = unread_by_node(fd) == 0); ++i) usleep(10000);
    EXPECT_TRUE(read) << r.word << ": the claim was never read";
    const long base = peak_kib(idle), most = peak_kib(served);
    EXPECT_GT(base, 0) << r.word << ": the idle responder ended before it was measured";
    EXPECT_GT(most, 0) << r.word << ": the responder ended before it was measured";
    EXPECT_LT(most - base, kFewMiB) << r.word;
    close(fd);
    close(idle_fd);
  }
  n.signal(SIGTERM);
  EXPECT_EQ(n.wait_exit(), 0);
}

TEST_F(Node, LogLinesAndTheCut) {
  node_process n("node_log");
  {
    // Just under the cut, so the node's first lines push the file over it.
    std::ofstream out(n.log());
    for (int i = 0; i < 10485; ++i) {
      std::string l = "filler " + std::to_string(i) + " ";
      l.resize(99, 'f');
      out << l << "\n";
    }
  }
  n.start(with(n.safe_args(), {"-loglevel", "LOG_DEBUG"}));
  ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
  EXPECT_NE(n.err_text().find("Das Logfile ist ganz schoen lang: "), std::string::npos);
  const std::string log = n.log_text();
  EXPECT_LT(log.size(), 524288u + 4096u);
  std::istringstream in(log);
  std::string line;
  std::set<std::string> names;
  while (std::getline(in, line)) {
    if (line.rfind("filler ", 0) == 0) {
      EXPECT_EQ(line.size(), 99u);  // the cut starts at a line
      continue;
    }
    double t;
    int hh, mm, ss, pid, level, used = 0;
    char host[256], name[64];
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf %2d:%2d:%2d %255s %d %d %63s %n", &t, &hh, &mm, &ss,
                          host, &pid, &level, name, &used),
              8)
        << line;
    EXPECT_EQ(host, qbn::host_name().substr(0, 31));
    EXPECT_TRUE(level >= 0 && level <= 7);
    if (std::string(name) == "prefork" || std::string(name) == "parent") {
      EXPECT_EQ(pid, n.pid());
    }
    names.insert(name);
  }
  EXPECT_TRUE(names.count("prefork"));
  EXPECT_TRUE(names.count("parent"));
  n.signal(SIGTERM);
  EXPECT_EQ(n.wait_exit(), 0);
}

TEST_F(Node, RescanFollowsThePluginDirectory) {
  node_process n("node_rescan");
  fs::create_directory(n.dir() / "plugins");
  const fs::path lib = n.dir() / "plugins" / "libqbn_plugin_alpha.so";
  fs::copy_file(SKILL_PLUGIN_ALPHA, lib);
  n.start(with(n.safe_args(),
               {"-loglevel", "LOG_DEBUG", "-plugin_dir", (n.dir() / "plugins").string()}));
  ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
  EXPECT_NE(n.out_text().find("| alpha "), std::string::npos) << n.out_text();
  fs::remove(lib);
  n.signal(SIGUSR2);
  ASSERT_TRUE(n.wait_for(n.log(), "server: rescan by signal USR2, now 1 skills.")) << n.log_text();
  EXPECT_TRUE(n.wait_for(n.log(), " 4 parent server: accept failed: Interrupted system call"));
  fs::copy_file(SKILL_PLUGIN_ALPHA, lib);
  n.signal(SIGUSR2);
  ASSERT_TRUE(n.wait_for(n.log(), "server: rescan by signal USR2, now 2 skills.")) << n.log_text();
  n.signal(SIGTERM);
  EXPECT_EQ(n.wait_exit(), 0);
}

TEST_F(Node, RunFileOfALiveNodeStopsASecond) {
  node_process a("node_first");
  a.start(with(a.safe_args(), {"-loglevel", "LOG_DEBUG"}));
  ASSERT_TRUE(a.wait_for(a.log(), ready)) << a.err_text();
  node_process b("node_second");
  std::vector<std::string> args = b.safe_args();
  args[7] = std::to_string(a.port());  // the same port
  b.start(args);
  EXPECT_EQ(b.wait_exit(), 255);
  const std::string id = std::to_string(a.pid());
  EXPECT_EQ(b.err_text(), "There already seems to be a node running on this host \n"
                          "with process id " + id + ". Please remove this process first \n"
                          "by 'kill " + id + "' and then try again.\n");
  NODE_TEST_RUN_FILE_CHECK(EXPECT_EQ(run_file_text(), id + " " + std::to_string(a.port()) + "\n"));
  a.signal(SIGTERM);
  EXPECT_EQ(a.wait_exit(), 0);
}

// Beside a running node, two nodes started after it and stopped at once leave the run file
// naming the running node, or no node: never one of the stopped ones, whichever of them
// hands it on first.
TEST_F(Node, TwoNodesStoppedAtOnceLeaveNoStoppedNodeInTheRunFile) {
  node_process a("node_stays");
  a.start(with(a.safe_args(), {"-loglevel", "LOG_DEBUG"}));
  ASSERT_TRUE(a.wait_for(a.log(), ready)) << a.err_text();
  const auto line_of = [](const node_process& n) {
    return std::to_string(n.pid()) + " " + std::to_string(n.port()) + "\n";
  };
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    node_process b("node_stops_first"), c("node_stops_too");
    for (node_process* n : {&b, &c}) {
      n->start(with(n->safe_args(), {"-loglevel", "LOG_DEBUG"}));
      ASSERT_TRUE(n->wait_for(n->log(), ready)) << n->err_text();
    }
    NODE_TEST_RUN_FILE_CHECK(EXPECT_EQ(run_file_text(), line_of(c)));
    ASSERT_EQ(kill(b.pid(), SIGTERM), 0);  // as one kill -TERM of both
    ASSERT_EQ(kill(c.pid(), SIGTERM), 0);
    EXPECT_EQ(b.wait_exit(), 0);
    EXPECT_EQ(c.wait_exit(), 0);
    NODE_TEST_RUN_FILE_CHECK({
      const std::string left = run_file_text();
      EXPECT_TRUE(left.empty() || left == line_of(a))
          << "run file: " << left << "stopped nodes: " << line_of(b) << line_of(c);
    });
  }
  ASSERT_TRUE(node_test::process_alive(a.pid()));
  a.signal(SIGTERM);
  EXPECT_EQ(a.wait_exit(), 0);
}

TEST_F(Node, StaleRunFileIsReplaced) {
  NODE_TEST_NEEDS_PRIVATE_TMP();
  node_process n("node_stale");
  // A run file of this port whose process (this test) is no node.
  std::ofstream(node_test::run_file) << getpid() << " " << n.port() << "\n";
  n.start(with(n.safe_args(), {"-loglevel", "LOG_DEBUG"}));
  ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
  EXPECT_EQ(n.err_text(), std::string("There is a runfile named '") + node_test::run_file +
                              "', which usually indicates\n"
                              "that a node is already running on this host. However, this "
                              "doesn't seem to be the case.\n"
                              "Node will start now.\n");
  EXPECT_EQ(run_file_text(), std::to_string(n.pid()) + " " + std::to_string(n.port()) + "\n");
  n.signal(SIGTERM);
  EXPECT_EQ(n.wait_exit(), 0);
}

// A node that cannot bind its port leaves the run file of the node that still runs.
TEST_F(Node, FailedBindKeepsTheOtherNodesRunFile) {
  node_process a("node_first");
  a.start(with(a.safe_args(), {"-loglevel", "LOG_DEBUG"}));
  ASSERT_TRUE(a.wait_for(a.log(), ready)) << a.err_text();
  const std::string a_entry = std::to_string(a.pid()) + " " + std::to_string(a.port()) + "\n";

  node_process b("node_second");
  const int taken = node_test::listen_loopback(b.port());
  ASSERT_GE(taken, 0);
  b.start(b.safe_args());
  EXPECT_EQ(b.wait_exit(), 255);
  close(taken);
  EXPECT_EQ(b.err_text(), "server: could not listen. Please check, if another process\n"
                          "is using port " + std::to_string(b.port()) +
                              " (maybe a mrv4qbn-node is already running?).\n");
  NODE_TEST_RUN_FILE_CHECK(EXPECT_EQ(run_file_text(), a_entry));
  NODE_TEST_RUN_FILE_CHECK(EXPECT_FALSE(fs::exists(node_test::lock_file_of(b.port())))
                           << "the lock file it made");
  a.signal(SIGTERM);
  EXPECT_EQ(a.wait_exit(), 0);
  NODE_TEST_RUN_FILE_CHECK(EXPECT_FALSE(fs::exists(node_test::run_file)));

  // A lock file that was there before the start (another node's of this user and port) stays.
  node_process c("node_third");
  NODE_TEST_RUN_FILE_CHECK(std::ofstream(node_test::lock_file_of(c.port())) << "");
  const int taken_c = node_test::listen_loopback(c.port());
  ASSERT_GE(taken_c, 0);
  c.start(c.safe_args());
  EXPECT_EQ(c.wait_exit(), 255);
  close(taken_c);
  NODE_TEST_RUN_FILE_CHECK(EXPECT_TRUE(fs::exists(node_test::lock_file_of(c.port()))));
}

// Test programs run side by side. Each has a loopback, a run file and lock files of its own:
// a second test program, started while this one's node runs, starts a node on the very same
// port, finds no other node in its run file and stops it again; this one's node goes on, its
// run file unchanged. Without that, the second node would refuse to start (the run file names a
// live node) or fail to bind.
TEST_F(Node, TestProgramsSideBySideShareNoPortOrRunFile) {
  NODE_TEST_NEEDS_PRIVATE_TMP();
  if (!node_test::private_loopback()) GTEST_SKIP() << "no network namespace of its own";
  const char* const peer_port = "MRV_TEST_SIDE_BY_SIDE_PORT";
  node_process n("node_side_by_side");
  if (const char* port = getenv(peer_port)) n.set_port(std::atoi(port));  // the second program
  n.start(with(n.safe_args(), {"-loglevel", "LOG_DEBUG"}));
  ASSERT_TRUE(n.wait_for(n.log(), ready, 20)) << n.err_text();
  const std::string entry = std::to_string(n.pid()) + " " + std::to_string(n.port()) + "\n";
  EXPECT_EQ(run_file_text(), entry);
  if (!getenv(peer_port)) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path out = n.dir() / "second_program";
    const std::string command =
        std::string(peer_port) + "=" + std::to_string(n.port()) + " timeout 60 '" +
        self.string() + "' --gtest_filter=Node.TestProgramsSideBySideShareNoPortOrRunFile >'" +
        out.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << node_test::slurp(out);
    const std::string second = node_test::slurp(out);
    EXPECT_NE(second.find("[  PASSED  ] 1 test."), std::string::npos) << second;
    EXPECT_EQ(second.find("SKIPPED"), std::string::npos) << second;
    EXPECT_EQ(run_file_text(), entry);
    EXPECT_EQ(reply_of(n.port(), "SVARPING", 8), "SVARPONG") << "the first node still answers";
  }
  n.signal(SIGTERM);
  EXPECT_EQ(n.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(node_test::run_file));
}

TEST_F(Node, LocalhostIsRefused) {
  node_process n("node_localhost");
  std::vector<std::string> args = n.safe_args();
  args[3] = "localhost";
  n.start(args);
  EXPECT_EQ(n.wait_exit(), 255);
  EXPECT_EQ(n.err_text(),
            "mrv4qbnd: cannot use hostname 'localhost' for communication. Please check "
            "/etc/hosts and network settings.\n");
  NODE_TEST_RUN_FILE_CHECK(EXPECT_FALSE(fs::exists(node_test::run_file)));
}

TEST_F(Node, DaemonModeLeavesTheTerminal) {
  node_process n("node_daemon");
  std::vector<std::string> args = n.safe_args();
  args[1] = "daemon";
  // A lens plug-in the node refuses: the daemon's error stream is gone, its log says it.
  fs::create_directory(n.dir() / "lens");
  std::ofstream(n.dir() / "lens" / "broken.so") << "not a library\n";
  args.insert(args.end(), {"-launched_by", "MIR4", "-loglevel", "LOG_DEBUG", "-plugin_dir",
                           (n.dir() / "lens").string()});
  n.start(args);
  EXPECT_EQ(n.wait_exit(), 0);  // the caller's process returns at once
  const bool up = n.wait_for(n.log(), ready);
  int pid = 0, port = 0;
  NODE_TEST_RUN_FILE_CHECK(std::ifstream(node_test::run_file) >> pid >> port);
  if (!node_test::private_tmp()) pid = node_test::pid_of_log_line(n.log_text(), ready);
  if (pid > 0) n.adopt(pid);  // killed at the end, also when a check below fails
  ASSERT_TRUE(up) << n.err_text();
  ASSERT_GT(pid, 0);
  EXPECT_NE(pid, n.pid());
  NODE_TEST_RUN_FILE_CHECK(EXPECT_EQ(port, n.port()));
  EXPECT_EQ(n.out_text(), "");
  EXPECT_EQ(n.err_text(), "");
  EXPECT_TRUE(n.wait_for(n.log(),
                         " 3 prefork ph::ldp - LD Plugin broken.so: error, can't load "
                         "plugin ("))
      << n.log_text();
  kill(pid, SIGTERM);
  for (int i = 0; i < 500 && node_test::process_alive(pid); ++i) usleep(20000);
  EXPECT_FALSE(node_test::process_alive(pid));
  NODE_TEST_RUN_FILE_CHECK(EXPECT_FALSE(fs::exists(node_test::run_file)));
}

// In automatic mode a first start asks its own port for the network scan; a start that read
// the legacy file does not. Only loopback subnets are configured.
TEST_F(Node, AutomaticModeAsksItselfForTheScan) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "restarted" : "first start");
    node_process n("node_scan");
    if (legacy) write_private(n.dir() / "mrv4qbn.legacy", "num_threads_priv 1\n");
    std::vector<std::string> args = n.safe_args();
    args[5] = "automatic";
    args.insert(args.end(), {"-subnet_a", "127.0.0.0/24", "-loglevel", "LOG_DEBUG"});
    n.start(args);
    ASSERT_TRUE(n.wait_for(n.log(), ready)) << n.err_text();
    if (legacy) {
      EXPECT_EQ(n.out_text().find("LSCN: done."), std::string::npos);  // printed before ready
    } else {
      EXPECT_NE(n.out_text().find("LSCN: done.\n"), std::string::npos) << n.err_text();
      // The request waited in the listening queue and was taken by a child.
      EXPECT_TRUE(n.wait_for(n.log(), " responder SVAR\n"));
    }
    n.signal(SIGTERM);
    EXPECT_EQ(n.wait_exit(), 0);
  }
}

// The local addresses of the sockets on `port` in a /proc/<pid>/net/{tcp,udp} table, as the
// table writes them (hexadecimal, the address in the machine's byte order).
std::set<std::string> bound_addresses(const fs::path& table, int port) {
  std::set<std::string> out;
  for (const socket_row& r : socket_table(table))
    if (port_text(r.local) == port_text(port)) out.insert(r.local.substr(0, r.local.find(':')));
  return out;
}

// In a network namespace of its own that has only loopback (no default route), a node on
// 127.0.0.1 starts, checks in at itself and binds its stream and datagram sockets to
// 127.0.0.1 alone; the namespace's tables show only its sockets.
TEST(NodeOnLoopback, StartsWithoutARouteAndBindsLoopbackOnly) {
  if (std::system("unshare --net true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no network namespaces here";
  node_process n("node_loopback_only");
  n.set_launcher({"/usr/bin/unshare", "--net", "--", "/bin/sh", "-c",
                  "/usr/sbin/ip link set lo up && exec \"$0\" \"$@\""});
  std::vector<std::string> args = n.safe_args();
  args.insert(args.end(), {"-chief_port", std::to_string(n.port())});
  n.start(args);
  ASSERT_TRUE(n.wait_for(n.log(), "udp-server ready for action", 20))
      << n.log_text() << n.err_text();
  const fs::path net = fs::path("/proc") / std::to_string(n.pid()) / "net";
  const std::set<std::string> loopback_only = {"0100007F"};
  EXPECT_EQ(bound_addresses(net / "tcp", n.port()), loopback_only);
  EXPECT_EQ(bound_addresses(net / "udp", n.port()), loopback_only);
}

}  // namespace
