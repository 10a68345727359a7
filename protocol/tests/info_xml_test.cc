// The status documents of the information lists, text for text.
#include "protocol/info_xml.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <sstream>

namespace info_xml_test {

template <typename F>
std::string doc(F write) {
  std::ostringstream os;
  write(os);
  return os.str();
}

// An empty table still gives the opening and closing tag. In the second document the id is plain
// hex, ff, while the colour is padded to six digits, 0000ff, and markup characters in name and
// host come out as entities.
TEST(StatusDocuments, Users) {
  auto t = std::make_unique<qbn::user_database>();
  EXPECT_EQ(doc([&](std::ostream& os) { qbn::out_xml_users(*t, os); }), "<users>\n</users>\n");
  qbn::value_udb_type v;
  qbn::copy_text_field(v.name, sizeof v.name, "a<b");
  qbn::copy_text_field(v.host, sizeof v.host, "h&");
  v.color = 255;
  t->insert({255}, v);
  EXPECT_EQ(doc([&](std::ostream& os) { qbn::out_xml_users(*t, os); }),
            "<users>\n"
            "\t<user>\n"
            "\t\t<id_user>ff</id_user>\n"
            "\t\t<name>a&lt;b</name>\n"
            "\t\t<host>h&amp;</host>\n"
            "\t\t<color>0000ff</color>\n"
            "\t</user>\n"
            "</users>\n");
}

TEST(StatusDocuments, LensModelsAndSkills) {
  // The list's own status is not set here; the header still has to say ok. One header string
  // serves both lens model documents below, so it must not change when records are added.
  qbn::ld_model_info_list models;
  models.host = "h&";
  models.port = 57431;
  const std::string header =
      "\t<status>ok</status>\n"
      "\t<caption>ld_models</caption>\n"
      "\t<host>h&amp;</host>\n"
      "\t<port>57431</port>\n"
      "\t<cols>\n"
      "\t\t<label>name</label>\n"
      "\t\t<label>linking</label>\n"
      "\t\t<label>path</label>\n"
      "\t\t<label>filename</label>\n"
      "\t\t<label>header</label>\n"
      "\t</cols>\n";
  EXPECT_EQ(doc([&](std::ostream& os) { qbn::out_xml_ld_models(models, os); }),
            "<ld_models>\n" + header + "</ld_models>\n");
  auto& m = models.records.emplace_back();
  m.at<0>() = "radial";
  m.at<1>() = 1;
  m.at<2>() = "-";
  m.at<3>() = "-";
  m.at<4>() = "1.0.8";
  // m refers into records, and push_back may move them, so the copy is changed through records[1]
  // and m is not used again.
  models.records.push_back(m);
  // Codes 1 and 3 print as static and undefined. With 2 as plugin this numbering is not that of
  // linkage_enum, where plugin travels as 0.
  models.records[1].at<1>() = 3;
  EXPECT_EQ(doc([&](std::ostream& os) { qbn::out_xml_ld_models(models, os); }),
            "<ld_models>\n" + header +
                "\t<ld_model>\n\t\t<name>radial</name>\n\t\t<linking>static</linking>\n"
                "\t\t<path>-</path>\n\t\t<filename>-</filename>\n\t\t<header>1.0.8</header>\n"
                "\t</ld_model>\n"
                "\t<ld_model>\n\t\t<name>radial</name>\n\t\t<linking>undefined</linking>\n"
                "\t\t<path>-</path>\n\t\t<filename>-</filename>\n\t\t<header>1.0.8</header>\n"
                "\t</ld_model>\n"
                "</ld_models>\n");

  qbn::skill_info_list skills;
  skills.host = "h";
  skills.port = 1;
  skills.insert("p", qbn::linkage_plugin, "/d", "libqbn_plugin_a&b.so");
  // A skill with code 3 prints error, where a lens model with 3 prints undefined.
  skills.insert("x", static_cast<qbn::linkage_enum>(3), "-", "-");
  EXPECT_EQ(doc([&](std::ostream& os) { qbn::out_xml_skills(skills, os); }),
            "<skills>\n\t<status>ok</status>\n\t<caption>skills</caption>\n\t<host>h</host>\n"
            "\t<port>1</port>\n\t<cols>\n\t\t<label>name</label>\n\t\t<label>linking</label>\n"
            "\t\t<label>path</label>\n\t\t<label>filename</label>\n\t</cols>\n"
            "\t<skill>\n\t\t<name>p</name>\n\t\t<linking>plugin</linking>\n\t\t<path>/d</path>\n"
            "\t\t<filename>libqbn_plugin_a&amp;b.so</filename>\n\t</skill>\n"
            "\t<skill>\n\t\t<name>x</name>\n\t\t<linking>error</linking>\n\t\t<path>-</path>\n"
            "\t\t<filename>-</filename>\n\t</skill>\n"
            "</skills>\n");
}

// Host, system host name, status and command each carry a markup character, so a writer that
// leaves one of them unescaped fails the comparison. The list is returned by value, and a test may
// change its own copy, as the hosts test does by clearing the records.
qbn::process_info_list process_fixture() {
  qbn::process_info_list l;
  l.host = "h&";
  l.port = 7;
  l.sys_hostname = "s<";
  l.status = "st<";
  auto& p = l.records.emplace_back();
  p.at<0>() = 10;
  p.at<1>() = 1;
  p.at<2>() = 2;
  p.at<3>() = "0.0";
  p.at<4>() = "00:00:01";
  p.at<5>() = "mrv4qbn<&>";
  return l;
}

// With base 2 the processes element gets two tabs, its children three and the leaves of a process
// four. The cols block, asked for by the last argument, keeps one tab even at this base. The
// system host name is not part of this document.
TEST(StatusDocuments, ProcessesAtABaseIndentation) {
  const qbn::process_info_list l = process_fixture();
  EXPECT_EQ(doc([&](std::ostream& os) { qbn::out_xml_processes(l, os, 2, true); }),
            "\t\t<processes>\n"
            "\t<cols>\n\t\t<label>pid</label>\n\t\t<label>ppid</label>\n"
            "\t\t<label>category</label>\n\t\t<label>pcpu</label>\n"
            "\t\t<label>cputime</label>\n\t\t<label>comm</label>\n\t</cols>\n"
            "\t\t\t<host>h&amp;</host>\n"
            "\t\t\t<port>7</port>\n"
            "\t\t\t<status>st&lt;</status>\n"
            "\t\t\t<process>\n"
            "\t\t\t\t<pid>10</pid>\n"
            "\t\t\t\t<ppid>1</ppid>\n"
            "\t\t\t\t<category>responder</category>\n"
            "\t\t\t\t<pcpu>0.0</pcpu>\n"
            "\t\t\t\t<cputime>00:00:01</cputime>\n"
            "\t\t\t\t<comm>mrv4qbn&lt;&amp;&gt;</comm>\n"
            "\t\t\t</process>\n"
            "\t\t</processes>\n");
}

TEST(StatusDocuments, Hosts) {
  qbn::process_info_network_list net;
  EXPECT_EQ(doc([&](std::ostream& os) { qbn::out_xml_hosts(net, os); }), "<hosts>\n</hosts>\n");
  qbn::process_info_list l = process_fixture();
  // Without records only the header lines of the inner processes element are left. It is laid out
  // as at base 2, and has no cols block.
  l.records.clear();
  net[{l.host, l.port}] = l;
  EXPECT_EQ(doc([&](std::ostream& os) { qbn::out_xml_hosts(net, os); }),
            "<hosts>\n"
            "\t<host_info>\n"
            "\t\t<host>h&amp;</host>\n"
            "\t\t<port>7</port>\n"
            "\t\t<sys_hostname>s&lt;</sys_hostname>\n"
            "\t\t<status>st&lt;</status>\n"
            "\t\t<processes>\n"
            "\t\t\t<host>h&amp;</host>\n"
            "\t\t\t<port>7</port>\n"
            "\t\t\t<status>st&lt;</status>\n"
            "\t\t</processes>\n"
            "\t</host_info>\n"
            "</hosts>\n");
}

// The fields are numbered in another order than the document prints them: at<12>() and at<13>()
// come out near the top as sys_hostname and launched_by. Performance is not taken from the list
// but from the last argument, and -1.0f prints as -1.
TEST(StatusDocuments, HostInfoAtBaseOne) {
  qbn::host_info_list l;
  l.at<0>() = 4;
  l.at<1>() = "h&";
  l.at<2>() = 57431;
  l.at<3>() = "c";
  l.at<4>() = 57432;
  // The value 2 prints as true here and as yes in the properties document.
  l.at<5>() = 2;
  l.at<6>() = 8;
  l.at<7>() = 1;
  // Printed with the stream's default six significant digits, 1234567.0 becomes 1.23457e+06.
  l.at<8>() = 1234567.0;
  l.at<9>() = 5;
  l.at<10>() = qbn::node_version;
  l.at<11>() = 3;
  l.at<12>() = "sys";
  l.at<13>() = "me";
  EXPECT_EQ(doc([&](std::ostream& os) { qbn::out_xml_host_info(l, os, 1, -1.0f); }),
            "\t<host_info>\n"
            "\t\t<status>ok</status>\n"
            "\t\t<host>h&amp;</host>\n"
            "\t\t<port>57431</port>\n"
            "\t\t<sys_hostname>sys</sys_hostname>\n"
            "\t\t<launched_by>me</launched_by>\n"
            "\t\t<num_cores>4</num_cores>\n"
            "\t\t<chief_host>c</chief_host>\n"
            "\t\t<chief_port>57432</chief_port>\n"
            "\t\t<is_chief>true</is_chief>\n"
            "\t\t<num_threads_comm>8</num_threads_comm>\n"
            "\t\t<num_threads_priv>1</num_threads_priv>\n"
            "\t\t<uptime>1.23457e+06</uptime>\n"
            "\t\t<num_ld_models>5</num_ld_models>\n"
            "\t\t<version>1.15.0</version>\n"
            "\t\t<process_mode>mode_undefined</process_mode>\n"
            "\t\t<performance>-1</performance>\n"
            "\t</host_info>\n");
}

// The name, value and defd_by leaves of every property row, in document order.
std::vector<std::array<std::string, 3>> property_rows(const std::string& text) {
  std::vector<std::array<std::string, 3>> rows;
  // leaf takes the next element of the given tag after at and moves at past its closing tag, so
  // the calls below have to ask for the tags in document order. The text is returned still
  // escaped, and a tag that is not found gives "?".
  const auto leaf = [&](std::size_t& at, const std::string& tag) {
    const std::string open = "\t\t<" + tag + ">", close = "</" + tag + ">\n";
    const std::size_t b = text.find(open, at), e = text.find(close, b);
    if (b == std::string::npos || e == std::string::npos) return std::string("?");
    at = e + close.size();
    return text.substr(b + open.size(), e - b - open.size());
  };
  for (std::size_t at = text.find("\t<property>\n"); at != std::string::npos;
       at = text.find("\t<property>\n", at)) {
    std::array<std::string, 3> r;
    r[0] = leaf(at, "name");
    r[1] = leaf(at, "value");
    r[2] = leaf(at, "defd_by");
    // The closing tag has 13 characters with its tab and newline and must follow defd_by directly.
    // An extra or misplaced leaf turns the row's name into "?", and the comparison of names then
    // fails.
    if (text.compare(at, 13, "\t</property>\n") != 0) r[0] = '?';
    rows.push_back(r);
  }
  return rows;
}

// GoogleTest makes a new fixture object for each test, so changes to l_ in one test do not reach
// another.
class Properties : public testing::Test {
 protected:
  void SetUp() override {
    l_.at<2>() = "h&";           // host
    l_.at<3>() = 57431;          // port
    l_.at<13>() = "";            // logfile
    l_.at<15>() = "node.cfg";    // config_path
    l_.at<19>() = "/abs/plugins";  // plugin_dir
    // The syslog levels end at 7, so 8 has no name and prints LOG_NO_CLUE.
    l_.at<22>() = 8;             // loglevel
    l_.at<23>() = 1;             // process_mode
    l_.at<25>() = 2;             // is_chief
    l_.at<28>() = qbn::subnet_type{0xc0a80100u, 24};
    l_.at<31>() = qbn::node_version;
    l_.at<10>() = 3600;          // uptime
    l_.at<33>() = 5;             // def_host: cmdline
    // Origin codes in this fixture: 5 prints cmdline, 8 prints nothing, and 9 and -1 print
    // undefined.
    l_.at<50>() = 9;             // def_process_mode
    l_.at<52>() = -1;            // def_subnet_a
    l_.at<53>() = 8;             // def_subnet_b
  }
  std::string text() {
    return doc([&](std::ostream& os) { qbn::out_xml_properties(l_, os); });
  }
  qbn::node_property_list l_;
};

TEST_F(Properties, HeaderAndTheRowsInOrder) {
  const std::string t = text();
  EXPECT_EQ(t.rfind("<properties>\n\t<status>ok</status>\n\t<caption>properties</caption>\n"
                    "\t<host>h&amp;</host>\n\t<port>57431</port>\n\t<cols>\n"
                    "\t\t<label>name</label>\n\t\t<label>value</label>\n"
                    "\t\t<label>def'd by</label>\n\t</cols>\n\t<property>\n",
                    0),
            0u)
      << t;
  // 27 characters are the 13 of the last row's closing tag and the 14 of the closing properties
  // line.
  EXPECT_EQ(t.substr(t.size() - 27), "\t</property>\n</properties>\n");
  const auto rows = property_rows(t);
  const char* names[] = {"executable", "version", "uptime", "pid", "process_mode",
                         "launched_by", "owned_by", "host", "port", "chief_host", "chief_port",
                         "chief_status", "is_chief", "network_mode", "ip_addr", "sys_hostname",
                         "subnet_a", "subnet_b", "subnet_c", "fileserver_base", "num_cores",
                         "num_threads_priv", "num_threads_comm", "install_dir", "plugin_dir",
                         "tmp_dir", "home_dir", "exec_path", "config_file", "logfile",
                         "loglevel", "uname"};
  // The test stops here on a mismatch, since the loop below indexes names by the row number and
  // would run past its end if there were more rows.
  ASSERT_EQ(rows.size(), std::size(names));
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][0], names[i]);
  EXPECT_EQ(t.find('\r'), std::string::npos);
}

TEST_F(Properties, ValueTexts) {
  std::map<std::string, std::pair<std::string, std::string>> by_name;
  for (const auto& r : property_rows(text())) by_name[r[0]] = {r[1], r[2]};
  const struct {
    const char* name;
    const char* value;
    const char* defd_by;
  } cases[] = {
      {"version", "1.15.0", ""},
      {"uptime", "3600", ""},
      {"process_mode", "background", "undefined"},
      {"host", "h&amp;", "cmdline"},
      {"is_chief", "yes", ""},
      {"network_mode", "off", "undefined"},
      {"subnet_a", "192.168.1.0/24", "undefined"},
      {"subnet_b", "0.0.0.0/0", ""},
      {"plugin_dir", "/abs/plugins", "undefined"},
      {"config_file", "&lt;install_dir&gt; / node.cfg", "undefined"},
      {"logfile", "&lt;install_dir&gt; / ", "undefined"},
      {"loglevel", "LOG_NO_CLUE", "undefined"},
      {"tmp_dir", "", "undefined"},
  };
  for (const auto& c : cases) {
    // Without this stop operator[] would insert an empty pair, and a missing row would look like
    // one with empty texts.
    ASSERT_TRUE(by_name.count(c.name)) << c.name;
    EXPECT_EQ(by_name[c.name].first, c.value) << c.name;
    EXPECT_EQ(by_name[c.name].second, c.defd_by) << c.name;
  }
}

// A relative path gets the install_dir prefix, and an absolute one is printed as it stands. An
// empty plugin_dir stays empty. Both fields are set in each case and the document is rendered
// anew.
TEST_F(Properties, InstallationRelativeForms) {
  const struct {
    const char* plugin_dir;
    const char* logfile;
    const char* plugin_shown;
    const char* logfile_shown;
  } cases[] = {
      {"plugins", "/var/log/n.log", "&lt;install_dir&gt; / plugins", "/var/log/n.log"},
      {"", "n.log", "", "&lt;install_dir&gt; / n.log"},
  };
  for (const auto& c : cases) {
    l_.at<19>() = c.plugin_dir;
    l_.at<13>() = c.logfile;
    std::map<std::string, std::string> value;
    for (const auto& r : property_rows(text())) value[r[0]] = r[1];
    EXPECT_EQ(value["plugin_dir"], c.plugin_shown);
    EXPECT_EQ(value["logfile"], c.logfile_shown);
  }
}

}  // namespace
