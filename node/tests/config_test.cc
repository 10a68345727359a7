/*
 * Pins down how a qbn::config gets its values and how they are printed. Constructing one applies
 * the defaults and the MRV4QBN_ environment variables; apply_config_option and read_config_file
 * then change settings from text, and complete_config fills in values still unset. The origins
 * array runs alongside and records which source gave a setting, and write_config_table prints
 * value and origin side by side. The tests build their own configs but share the process
 * environment, so a variable set for one test must be gone before another constructs a config.
 */
#include "node/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "node/tests/test_support.h"

namespace config_test {

using qbn::config;

TEST(ConfigTexts, OriginsModesLevels) {
  // The position in this array is the origin's number: 4 is config, 5 cmdline and 6 legacy, the
  // numbers the option tests pass. Number 8 is in range with an empty text, while 9 and -1 are out
  // of range and read as "undefined".
  const char* origins[] = {"undefined", "installation", "environment", "default", "config",
                           "cmdline",   "legacy",       "system",      ""};
  for (int i = 0; i <= 8; ++i) EXPECT_STREQ(qbn::config_origin_text(i), origins[i]) << i;
  EXPECT_STREQ(qbn::config_origin_text(9), "undefined");
  EXPECT_STREQ(qbn::config_origin_text(-1), "undefined");
  EXPECT_STREQ(qbn::process_mode_text(-1), "mode_undefined");
  EXPECT_STREQ(qbn::network_mode_text(0), "off");
  EXPECT_STREQ(qbn::loglevel_text(8), "LOG_NO_CLUE");
  EXPECT_EQ(qbn::loglevel_of("LOG_WARNING"), 4);
}

TEST(ConfigSubnet, TextForm) {
  struct {
    const char* text;
    std::uint32_t address;
    int prefix;
  } cases[] = {
      {"10.1.0.0/16", 0x0A010000u, 16},
      {"10.1.0.0", 0x0A010000u, 0},
      {"192.168.1.0/24", 0xC0A80100u, 24},
      {"127.0.0.0-8", 0x7F000000u, 0},  // only '/' introduces the prefix
  };
  for (const auto& c : cases) {
    qbn::subnet_type s;
    qbn::parse_subnet(s, c.text);
    EXPECT_EQ(s.address, c.address) << c.text;
    EXPECT_EQ(s.prefix, c.prefix) << c.text;
  }
}

TEST(ConfigPaths, JoinAndDisplay) {
  struct {
    const char* base;
    const char* path;
    const char* joined;
  } joins[] = {
      {"/opt/node", "log/node.log", "/opt/node/log/node.log"},
      {"/opt/node/", "log/node.log", "/opt/node/log/node.log"},
      {"/opt/node", "/var/log/n.log", "/var/log/n.log"},
      {"/opt/node", "", "/opt/node"},
      {"", "rel", "rel"},
  };
  // One '/' is put between the parts if the base does not already end in one. An absolute path
  // wins over the base, an empty path gives the base with no '/' added, and an empty base leaves
  // the path as it is.
  for (const auto& j : joins) EXPECT_EQ(qbn::join_install_path(j.base, j.path), j.joined);

  // These forms are for display: the base is a label, and " / " with blanks sets it apart from the
  // path. An empty path counts as relative in the first function but stays empty in the second, so
  // an unset file name is not shown as the install directory itself.
  EXPECT_EQ(qbn::path::pretty_if_relative("<install_dir>", "."), "<install_dir> / .");
  EXPECT_EQ(qbn::path::pretty_if_relative("<install_dir>", ""), "<install_dir> / ");
  EXPECT_EQ(qbn::path::pretty_if_relative("<install_dir>", "/abs"), "/abs");
  EXPECT_EQ(qbn::path::pretty_if_relative_or_empty("<install_dir>", ""), "");
  EXPECT_EQ(qbn::path::pretty_if_relative_or_empty("<install_dir>", "c.cfg"),
            "<install_dir> / c.cfg");

  struct {
    const char* path;
    const char* dir;
  } dirs[] = {{"/opt//bin//mrv4qbnd", "/opt//bin/"}, {"/opt/bin/", "/opt/"},
              {"/opt/bin/mrv4qbnd///", "/opt/bin/"}, {"mrv4qbnd", "/"},
              {"//mrv4qbnd", "/"},                   {"", "/"},
              {"///", "/"},                          {"./mrv4qbnd", "./"}};
  // Trailing slashes go first, then the last component, so "/opt/bin/" gives "/opt/". The slashes
  // before the removed component shrink to one, but doubled ones further left stay:
  // "/opt//bin//mrv4qbnd" gives "/opt//bin/". With no directory part left, the result is "/".
  for (const auto& d : dirs) EXPECT_EQ(qbn::path::dir_with_slash(d.path), d.dir) << d.path;

  config c;
  c.install_dir = "/opt/node";
  c.logfile = "log/node.log";
  EXPECT_EQ(c.get_abs_logfile(), "/opt/node/log/node.log");
}

// Settings from text, as the configuration file and the command line give them.
TEST(ConfigOption, AcceptedValues) {
  config c;
  std::string err;
  struct {
    const char* name;
    const char* value;
  } ok[] = {{"port", "6000"},           {"chief_port", "7000"},   {"process_mode", "foreground"},
            {"network_mode", "automatic"}, {"loglevel", "LOG_DEBUG"}, {"subnet_b", "10.0.0.0/8"},
            {"num_threads_comm", " 3x"}, {"host", "node.example"}, {"install_dir", "ignored"}};
  // The 4 is origin_config, which the origins check below relies on. Number parsing skips a
  // leading blank and stops at the first non-digit, so " 3x" gives 3. The name install_dir is
  // accepted without an error, yet neither its value nor its origin changes.
  for (const auto& o : ok) EXPECT_TRUE(qbn::apply_config_option(c, o.name, o.value, 4, err)) << o.name;
  EXPECT_EQ(c.port, 6000);
  // The port is held as a number and as text, and setting the option must keep both in step.
  EXPECT_STREQ(c.port_text, "6000");
  EXPECT_EQ(c.chief_port, 7000);
  EXPECT_EQ(c.process_mode, qbn::mode_foreground);
  EXPECT_EQ(c.network_mode, qbn::network_automatic);
  EXPECT_EQ(c.loglevel, 7);
  EXPECT_EQ(c.subnet_b.address, 0x0A000000u);
  EXPECT_EQ(c.num_threads_comm, 3);
  EXPECT_EQ(c.host, "node.example");
  EXPECT_EQ(c.install_dir, "");
  EXPECT_EQ(c.origins[qbn::item_port], qbn::origin_config);
  EXPECT_EQ(c.origins[qbn::item_install_dir], qbn::origin_undefined);
}

TEST(ConfigOption, RefusedValues) {
  // The messages are compared whole, line ends included. An unknown name is reported with its
  // origin's text, so 4 prints (config) and 6 prints (legacy). Network mode "off" is refused as an
  // option, although the environment test below shows it accepted from a variable.
  struct {
    const char* name;
    const char* value;
    int origin;
    const char* message;
  } cases[] = {
      {"network_mode", "off", 5,
       "bad value for parameter 'network_mode', should be one of 'automatic','explicit'. \n"},
      {"process_mode", "idle", 5,
       "bad value for parameter 'process_mode', should be one of "
       "'foreground','background','daemon'. \n"},
      {"loglevel", "LOUD", 5,
       "undefined loglevel: 'LOUD'\nbad value for option 'loglevel', possible values are "
       "LOG_EMERG,LOG_ALERT,LOG_CRIT,LOG_ERR,LOG_WARNING,LOG_NOTICE,LOG_INFO,LOG_DEBUG\n"},
      {"port", "0", 5,
       "bad value for parameter 'port', should be an integer number from 1 to 65535. \n"},
      {"port", "", 5,
       "bad value for parameter 'port', should be an integer number from 1 to 65535. \n"},
      {"port", "65536", 4,
       "bad value for parameter 'port', should be an integer number from 1 to 65535. \n"},
      {"chief_port", "-1", 6,
       "bad value for parameter 'chief_port', should be an integer number from 1 to 65535. \n"},
      {"prot", "1", 4, "unknown option 'prot' (config), try -help.\n"},
      {"prot", "1", 6, "unknown option 'prot' (legacy), try -help.\n"},
  };
  for (const auto& k : cases) {
    config c;
    std::string err;
    EXPECT_FALSE(qbn::apply_config_option(c, k.name, k.value, k.origin, err)) << k.name;
    EXPECT_EQ(err, k.message);
    // A refused value must leave the setting alone, so the port is still the default after "0", ""
    // and "65536".
    EXPECT_EQ(c.port, 57431);
  }
}

TEST(ConfigFile, LineSyntax) {
  const std::string long_value(600, 'x');
  // A line of exactly 511 characters: "home_dir " and 502 characters of value.
  const std::string v511(511 - 9, 'h');
  struct {
    const char* what;
    std::string text;
    int port;
    std::string tmp_dir;
    std::string home_dir_prefix;
  } cases[] = {
      {"comment skipped", "#port 1\nport 2000\n", 2000, "/tmp", ""},
      {"leading blank ignored", " port 1\n", 57431, "/tmp", ""},
      {"tabs and trailing blanks", "port\t\t1234  \n", 1234, "/tmp", ""},
      {"value keeps trailing blanks", "tmp_dir /x/y  \n", 57431, "/x/y  ", ""},
      {"last line without line end", "port 2000\nport 3000", 2000, "/tmp", ""},
      {"a line over 511 characters ends the file",
       "port 2000\nhome_dir " + long_value + "\nport 3000\n", 2000, "/tmp", ""},
      {"a line of 511 characters is applied", "home_dir " + v511 + "\nport 3000\n", 3000, "/tmp",
       v511},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    config c;
    std::istringstream in(k.text);
    // Reading succeeds even when an overlong line ends it early: port 2000 from before that line
    // stays in force and port 3000 after it is never reached. An indented line is ignored without
    // an error, so " port 1" leaves the default 57431.
    EXPECT_TRUE(qbn::read_config_file(c, in, qbn::origin_config));
    EXPECT_EQ(c.port, k.port);
    EXPECT_EQ(c.tmp_dir, k.tmp_dir);
    // An empty expectation means the case says nothing about home_dir; otherwise the whole value
    // is compared.
    if (!k.home_dir_prefix.empty()) {
      EXPECT_EQ(c.home_dir, k.home_dir_prefix);
    }
  }
}

TEST(ConfigComplete, DerivedDefaults) {
  config c;
  c.host = "127.0.0.1";
  // The value ends in blanks, not in '/', so completing it appends the slash after them and gives
  // "/x/y  /". Blanks are part of the path here, as they are when the file is read.
  c.tmp_dir = "/x/y  ";
  c.local_ip = 0x7F000001u;
  c.subnet_b.address = 0;
  qbn::complete_config(c);
  EXPECT_EQ(c.chief_port, 57431);
  EXPECT_EQ(c.chief_host, "127.0.0.1");
  EXPECT_EQ(c.origins[qbn::item_chief_host], qbn::origin_default);
  EXPECT_EQ(c.tmp_dir, "/x/y  /");
  EXPECT_EQ(c.origins[qbn::item_subnet_a], qbn::origin_default);
  // subnet_a follows the default route's interface; only its origin is fixed here.

  config kept;
  // Values already present survive completion, and a tmp_dir that ends in '/' does not get a
  // second one.
  kept.chief_port = 9000;
  kept.chief_host = "chief";
  kept.tmp_dir = "/t/";
  qbn::complete_config(kept);
  EXPECT_EQ(kept.chief_port, 9000);
  EXPECT_EQ(kept.chief_host, "chief");
  EXPECT_EQ(kept.tmp_dir, "/t/");
}

// The environment as the constructor applies it.
TEST(ConfigEnvironment, Words) {
  struct env {
    const char* name;
    const char* value;
  } vars[] = {{"MRV4QBN_PORT", "6000"},         {"MRV4QBN_NETWORK_MODE", "off"},
              {"MRV4QBN_PROCESS_MODE", "idle"}, {"MRV4QBN_LOGLEVEL", "LOUD"},
              {"MRV4QBN_SUBNET_C", "10.2.0.0/16"}, {"MRV4QBN_KNOWN_HOSTS", "a,b"}};
  // The variables must be set before the config is constructed, because the constructor reads
  // them. It has no error string to fill, so its complaint is caught from stderr.
  for (const auto& v : vars) setenv(v.name, v.value, 1);
  testing::internal::CaptureStderr();
  config c;
  const std::string err = testing::internal::GetCapturedStderr();
  // Removed before the checks, so that configs constructed by later tests see the defaults again.
  for (const auto& v : vars) unsetenv(v.name);

  // Only the bad loglevel is reported; the bad process_mode becomes -1 silently. Both still count
  // as set by the environment, and the table shows their -1 as "mode_undefined" and "LOG_NO_CLUE".
  EXPECT_EQ(err, "undefined loglevel: 'LOUD'\n");
  EXPECT_EQ(c.port, 6000);
  EXPECT_STREQ(c.port_text, "6000");
  EXPECT_EQ(c.network_mode, qbn::network_off);
  EXPECT_EQ(c.process_mode, -1);
  EXPECT_EQ(c.loglevel, -1);
  EXPECT_EQ(c.subnet_c.address, 0x0A020000u);
  EXPECT_EQ(c.known_hosts, "a,b");
  for (int item : {qbn::item_port, qbn::item_network_mode, qbn::item_process_mode,
                   qbn::item_loglevel, qbn::item_subnet_c, qbn::item_known_hosts})
    EXPECT_EQ(c.origins[item], qbn::origin_environment) << item;

  std::ostringstream os;
  qbn::write_config_table(c, os);
  // Rows are looked up by their first column; index 1 is the value and index 2 the origin. A
  // missing row makes at() throw, which fails the test.
  const auto rows = node_test::table_rows(os.str());
  EXPECT_EQ(rows.at("process_mode")[1], "mode_undefined");
  EXPECT_EQ(rows.at("network_mode")[1], "off");
  EXPECT_EQ(rows.at("loglevel")[1], "LOG_NO_CLUE");
  EXPECT_EQ(rows.at("subnet_c")[1], "10.2.0.0/16");
  EXPECT_EQ(rows.at("subnet_c")[2], "environment");
}

// Holds only when no MRV4QBN_ variable overrides a checked setting. HOME must be set too, since
// the expected home_dir is built from it. The config is not yet completed, so tmp_dir has no
// closing '/' and chief_host has no origin.
TEST(ConfigEnvironment, Defaults) {
  config c;
  EXPECT_EQ(c.port, 57431);
  EXPECT_EQ(c.process_mode, qbn::mode_daemon);
  EXPECT_EQ(c.network_mode, qbn::network_explicit);
  EXPECT_EQ(c.loglevel, 5);
  EXPECT_EQ(c.tmp_dir, "/tmp");
  EXPECT_EQ(c.plugin_dir, ".");
  EXPECT_EQ(c.run_file, "/var/tmp/mrv4qbn.run");
  EXPECT_EQ(c.logfile, "/tmp/mrv4qbn.u" + std::to_string(getuid()) + ".log");
  EXPECT_EQ(c.home_dir, std::string(getenv("HOME")) + "/.mirevo/");
  EXPECT_EQ(c.num_threads_comm, c.num_cores);
  EXPECT_EQ(c.origins[qbn::item_host], qbn::origin_system);
  EXPECT_EQ(c.origins[qbn::item_chief_host], qbn::origin_undefined);
  EXPECT_EQ(c.origins[qbn::item_tmp_dir], qbn::origin_default);
}

TEST(ConfigTables, ConfigurationTable) {
  config c;
  c.install_dir = "/opt/node";
  c.exec_path = "/opt/node/mrv4qbnd";
  c.origins[qbn::item_exec_path] = qbn::origin_installation;
  c.logfile = "log/node.log";
  c.config_file = "node.cfg";
  c.subnet_a = {0xC0A80100u, 24};
  std::ostringstream os;
  qbn::write_config_table(c, os);
  const std::string text = os.str();
  const auto rows = node_test::table_rows(text);
  // Searching backwards from position 0 can match only at the start, so this checks that the table
  // opens with its '+' border.
  EXPECT_EQ(text.rfind("+", 0), 0u);
  EXPECT_EQ(rows.at("name"), (std::vector<std::string>{"name", "value", "def'd by"}));
  EXPECT_EQ(rows.at("version"), (std::vector<std::string>{"version", "1.15.0", ""}));
  EXPECT_EQ(rows.at("port")[1], "57431");
  EXPECT_EQ(rows.at("port")[2], "default");
  EXPECT_EQ(rows.at("subnet_a")[1], "192.168.1.0/24");
  // A subnet that was not given has no row at all, rather than a row with a zero address.
  EXPECT_EQ(rows.count("subnet_b"), 0u);
  EXPECT_EQ(rows.count("http_dir"), 0u);
  EXPECT_EQ(rows.at("plugin_dir")[1], "<install_dir> / .");
  EXPECT_EQ(rows.at("config_file")[1], "<install_dir> / node.cfg");
  EXPECT_EQ(rows.at("logfile")[1], "<install_dir> / log/node.log");
  EXPECT_EQ(rows.at("executable path")[2], "installation");
  // The logfile row shows the relative setting behind a label, while this row shows the path
  // joined with the real install_dir.
  EXPECT_EQ(rows.at("full logfile path")[1], "/opt/node/log/node.log");
  EXPECT_EQ(text.back(), '\n');
}

TEST(ConfigTables, UsageTable) {
  config c;
  std::ostringstream os;
  qbn::write_config_usage(c, os);
  const auto rows = node_test::table_rows(os.str());
  EXPECT_EQ(rows.at("option"), (std::vector<std::string>{"option", "values", "comment"}));
  EXPECT_EQ(rows.at("-port")[2], "port to which the process is listening");
  EXPECT_EQ(rows.at("-config_file")[1], "abs/or/rel/path/wrt/install_dir");
  // The usage table does not offer install_dir, in line with the option being accepted but ignored
  // above.
  EXPECT_EQ(rows.count("-install_dir"), 0u);
  EXPECT_EQ(rows.count("-http_dir"), 0u);
}

}  // namespace
