// The web interface seen through the real program on 127.0.0.1: reply framing, routing, the
// embedded files, documents for missing or odd query fields, POST heads, the same-origin rule
// of the actions and the host collection of hosts.xml.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "node/connection.h"
#include "node/tests/node_process.h"
#include "web/tests/http_client.h"

namespace http_test {

using node_test::node_process;
using web_test::talk;
using web_test::get;
using web_test::ok_head;
using web_test::parse;

// Starts a real node for each test and talks to it over loopback sockets, comparing replies byte
// for byte where the document is fixed and by fragments where it varies. The Web fixture prepares
// the ports, the host database and the command line, and lets a test begin once the log holds the
// text below. Most tests walk a table of requests against that one node, so a row that changes a
// setting is felt by the rows after it. The effect of an action is then read back through the log,
// properties.xml or the host count, because a reply alone does not prove that something was or was
// not done.
const char* const ready = " parent server: accept...";

// Copies the four bytes as they lie in memory, which is little-endian order on a little-endian
// machine: le32(3500) gives the bytes ac 0d 00 00.
std::string le32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A socket on 127.0.0.1 that accepts connections into its backlog and never answers.
class silent_listener {
 public:
  // Port 0 lets the kernel choose a free port, so the number has to be read back with getsockname
  // and turned into host byte order before a test can name it.
  silent_listener() : fd_(node_test::listen_loopback(0)) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~silent_listener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A node on 127.0.0.1 whose chief is elsewhere (so it is not the chief) and whose host database
// holds the node itself, a closed port, a silent listener and 127.0.0.2:4711.
class Web : public testing::Test {
 protected:
  // The ports are chosen and the database is written before the node starts, since both the file
  // name and the arguments depend on them. Requests may follow only after the wait at the end.
  void SetUp() override {
    closed_port_ = node_test::free_port();
    chief_port_ = node_test::free_port();
    // The name carries the user id and the node's port, as in mrv4qbn.u1000.p4711.hosts.legacy, so
    // it has to be built from the same port the node is started with.
    const std::string hdb = node_.dir().string() + "/mrv4qbn.u" + std::to_string(getuid()) +
                            ".p" + std::to_string(node_.port()) + ".hosts.legacy";
    {
      // The inner block ends the stream's life, which flushes and closes the file before its mode
      // is set and the node is started.
      std::ofstream f(hdb);
      // The third column is the address in hex, 7f000001 for 127.0.0.1. The last one is the
      // performance; the 0.5 of the node's own entry is what the hosts.xml test looks for. Tests
      // that count hosts rely on these being four entries.
      f << "127.0.0.1 " << node_.port() << " 7f000001 self 0 0 10f0000 0.5\n"
        << "127.0.0.1 " << closed_port_ << " 7f000001 closed 0 0 10f0000 0\n"
        << "127.0.0.1 " << silent_.port() << " 7f000001 silent 0 0 10f0000 0\n"
        << "127.0.0.2 4711 7f000002 other 0 0 10f0000 0\n";
    }
    // Leaves the file readable and writable by its owner alone, whatever the umask gave it.
    chmod(hdb.c_str(), 0600);
    std::vector<std::string> args = node_.safe_args();
    // The debug level is relied on twice: tests wait for detailed log lines, and one asserts
    // LOG_DEBUG as the starting level. The chief gets a port other than the node's own, which is
    // what makes this node redirect.
    args.insert(args.end(), {"-loglevel", "LOG_DEBUG", "-chief_host", "127.0.0.1", "-chief_port",
                             std::to_string(chief_port_)});
    node_.start(args);
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // against a node that did not come up; TearDown still runs.
    ASSERT_TRUE(node_.wait_for(node_.log(), ready)) << node_.err_text();
    own_origin_ = "Origin: http://127.0.0.1:" + std::to_string(node_.port()) + "\r\n";
  }
  void TearDown() override {
    // The guard covers a node that never got a process. Otherwise each test also checks that the
    // node ends with status 0 on SIGTERM.
    if (node_.pid() > 0) {
      node_.signal(SIGTERM);
      EXPECT_EQ(node_.wait_exit(), 0);
    }
  }
  int port() const { return node_.port(); }
  std::string p() const { return std::to_string(node_.port()); }
  // The host database's entry count, by a value query of the whole table.
  int host_count() {
    // A binary command goes to the same port that serves the pages, on a fresh connection. The
    // first four bytes of the answer are taken as the count in host byte order; a shorter answer
    // gives -1, which no expected count equals.
    const std::string t = talk(port(), "GVAR" + le32(1) + le32(1) + le32(3500));
    if (t.size() < 4) return -1;
    std::int32_t n;
    std::memcpy(&n, t.data(), 4);
    return n;
  }

  // Declared ahead of node_, so it is constructed before the node and destroyed after it: the port
  // stays open as long as the node may try it.
  silent_listener silent_;
  // Nothing in the tests listens here, so a connection attempt is expected to be refused at once,
  // in contrast to silent_, where it succeeds and then waits.
  int closed_port_ = 0;
  int chief_port_ = 0;
  // A complete header line including its CR LF, ready to be passed as the extra headers of get or
  // to be spliced into a hand-written request.
  std::string own_origin_;
  node_process node_{"web_test"};
};

// An unknown path still gets a 200 reply, with an empty body and a type chosen by its suffix. The
// match is exact: "/NOTHING.HTML" is not taken for HTML, and "/img/../mrv4qbn.css" is not resolved
// to the style sheet. A query and a fragment are cut off before the lookup.
TEST_F(Web, FilesAndContentTypes) {
  const struct {
    const char* target;
    const char* type;
    long size;  // -1: any non-empty body
    const char* starts;
  } cases[] = {
      {"/jquery-1.6.2.js", "text/x-js", 236202, "/*!\n * jQuery JavaScript Library v1.6.2"},
      {"/jquery.cookie.js", "text/x-js", 3121, ""},
      {"/mrv4qbn.css", "text/css", -1, ""},
      {"/mrv4qbn.js", "text/x-js", -1, ""},
      {"/img/empty.png", "image/png", -1, "\x89PNG"},
      {"/img/favicon.png", "image/png", -1, "\x89PNG"},
      {"/img/integrate.png", "image/png", -1, "\x89PNG"},
      {"/img/kill.png", "image/png", -1, "\x89PNG"},
      {"/img/make_chief.png", "image/png", -1, "\x89PNG"},
      {"/img/relink.png", "image/png", -1, "\x89PNG"},
      {"/img/unlink.png", "image/png", -1, "\x89PNG"},
      {"/img/remove.png", "image/png", -1, "\x89PNG"},
      {"/img/restart.png", "image/png", -1, "\x89PNG"},
      {"/img/scan.png", "image/png", -1, "\x89PNG"},
      {"/img/terminate.png", "image/png", -1, "\x89PNG"},
      {"/img/collect.png", "image/png", -1, "\x89PNG"},
      {"/Index.html", "text/html", 0, ""},
      {"/nothing", "application/octet_stream", 0, ""},
      {"/nothing.txt", "text/plain", 0, ""},
      {"/nothing.xml", "text/xml", 0, ""},
      {"/nothing.jpg", "image/jpeg", 0, ""},
      {"/NOTHING.HTML", "application/octet_stream", 0, ""},
      {"/kill.png", "image/png", 0, ""},
      {"/img/../mrv4qbn.css", "text/css", 0, ""},
      {"/mrv4qbn.css?x=1#frag", "text/css", -1, ""},
  };
  for (const auto& c : cases) {
    const auto r = parse(get(port(), c.target));
    ASSERT_TRUE(r.framed) << c.target;
    // The expected Content-Length is computed from the bytes that really arrived, so a body cut
    // short or followed by extra bytes fails here.
    EXPECT_EQ(r.head, ok_head(c.type, r.body.size())) << c.target;
    if (c.size >= 0) EXPECT_EQ(static_cast<long>(r.body.size()), c.size) << c.target;
    else EXPECT_FALSE(r.body.empty()) << c.target;
    // An empty prefix compares two empty strings and so passes for rows that do not care. In
    // "\x89PNG" the escape ends by itself, because P is not a hex digit.
    EXPECT_EQ(r.body.substr(0, std::strlen(c.starts)), c.starts) << c.target;
  }
}

// The rows fix which document a path leads to by a fragment found only by content, not by
// comparing whole pages. A slash alone and a path going on after "properties.html" both give the
// properties page, while a target that does not begin with a slash is closed without a byte.
TEST_F(Web, RoutingAndPages) {
  const std::string props = "<title>127.0.0.1:" + p() + " - Properties</title>";
  const struct {
    std::string target;
    const char* type;  // null: no reply at all
    std::string holds;
  } cases[] = {
      {"/", "text/html", props},
      {"/properties.html", "text/html", props},
      {"/properties.html/x", "text/html", props},
      {"/properties.xml", "text/xml", "<properties>"},
      {"/ld_models.html", "text/html", "<title>LENS DISTORTION MODELS</title>"},
      {"/ld_models.xml", "text/xml", "<port>" + p() + "</port>"},
      {"/ld_model.html?model=00", "text/html", "<status>not found</status>"},
      {"/skills.html", "text/html", "<title>SKILLS</title>"},
      {"/skills.xml", "text/xml", "<host>127.0.0.1</host>\n\t<port>" + p() + "</port>"},
      {"/skill.html?identifier=00", "text/html", "<title>SKILLS</title>"},
      {"/load.html", "text/html", "<title>Load</title>"},
      {"/load.xml", "text/xml", "<load>"},
      {"/users.html", "text/html", "<title>Users</title>"},
      {"/users.xml", "text/xml", "<users>"},
      {"/logfile.html", "text/html", "<title>Logfile</title>"},
      {"/logfile.xml", "text/xml", "<logfile>"},
      {"/processes.html", "text/html", "<label>comm</label>"},
      {"/processes.xml", "text/xml", "<processes>"},
      {"/processes_network.html", "text/html", "<title>Processes</title>"},
      {"/about.html", "text/html", "Permission is hereby granted"},
      {"http://127.0.0.1:" + p() + "/properties.html", nullptr, ""},
      {"properties.html", nullptr, ""},
  };
  for (const auto& c : cases) {
    const std::string raw = get(port(), c.target);
    if (c.type == nullptr) {
      EXPECT_EQ(raw, "") << c.target;
      continue;
    }
    const auto r = parse(raw);
    // The head is compared as a whole, so an added, missing or reordered header line fails the row
    // as well as a wrong type.
    EXPECT_EQ(r.head, ok_head(c.type, r.body.size())) << c.target;
    EXPECT_NE(r.body.find(c.holds), std::string::npos) << c.target << "\n" << r.body.substr(0, 400);
    EXPECT_EQ(r.body.find("<:"), std::string::npos) << c.target << ": a placeholder is left";
  }
  // The log shows the directory and the file name of a target as separate words. The test waits
  // for the line because another process writes it, possibly after the reply has arrived.
  EXPECT_TRUE(node_.wait_for(node_.log(), " GET  / skills.html  \n"));
}

// The query does not survive the redirect: "/hosts.html?action=reset_perf" is sent on to plain
// "/hosts.html", so the action is not carried to the chief.
TEST_F(Web, RedirectsOfANodeThatIsNotTheChief) {
  const std::string chief = "http://127.0.0.1:" + std::to_string(chief_port_);
  const struct {
    const char* target;
    std::string location;
  } cases[] = {
      {"/hosts.html", chief + "/hosts.html"},
      {"/hosts.html?action=reset_perf", chief + "/hosts.html"},
      {"/index.html", chief + "/index.html"},
  };
  for (const auto& c : cases) {
    const std::string raw = get(port(), c.target, own_origin_);
    // Compared raw instead of through parse, because this reply has neither a Content-Length nor a
    // body and its lines end in a bare LF.
    EXPECT_EQ(raw, "HTTP/1.1 302 Found\nLocation: " + c.location + "\n\n") << c.target;
  }
}

TEST_F(Web, DocumentsForMissingAndOddFields) {
  // Used when host or port is absent; "undefined" and 0 then stand in for the fields, even if one
  // of them was given. The table keeps pointers into this string, so it has to outlive the table.
  const std::string restart_failed =
      "<host_info>\n<status>failed</status>\n<host>undefined</host>\n<port>0</port>\n"
      "</host_info>\n";
  // Model and skill names travel as hex pairs. 3c61263e is decoded to <a&> and comes back escaped
  // as &lt;a&amp;&gt;. Decoding stops at the first pair that is not lower-case hex: 7068zz34
  // yields "ph" and 706A yields "p". A control byte such as 01 is shown as a question mark. The
  // name of the query field does not matter for skill.html.
  const struct {
    std::string target;
    const char* body;  // null: no reply; else the whole body, or a part of a page
  } cases[] = {
      {"/terminate.xml?host=x", "<status>invalid get-request</status>\n"},
      {"/relink.xml?port=1", "<status>invalid get-request</status>"},
      {"/release.xml?host=a", "<status>invalid get-request</status>"},
      {"/set_attribute.xml?port=1", "<status>invalid get-request</status>\n"},
      {"/restart.xml", restart_failed.c_str()},
      {"/restart.xml?host=a", restart_failed.c_str()},
      {"/restart.xml?host=<b>&port=9",
       "<host_info>\n<status>failed</status>\n<host>&lt;b&gt;</host>\n<port>9</port>\n"
       "</host_info>\n"},
      {"/kill.xml?host=127.0.0.1&port=" + p() + "&pid=1",
       "<status>invalid get-request: signum missing</status>\n"},
      {"/kill.xml?host=elsewhere.example&port=1&pid=1&signum=SIGKILL",
       "<status>unspecified error</status>\n"},
      {"/ld_model.html?model=", "<ld_model>\n<name></name>\n<status>not found</status>\n"},
      {"/ld_model.html?model=4d495220436c6173736963204c44204d6f64656c",
       "<name>MIR Classic LD Model</name>\n\t<cols>"},
      {"/ld_model.html?model=3c61263e", "<name>&lt;a&amp;&gt;</name>"},
      {"/skill.html?x=7068345f636f7265", "<identifier>ph4_core</identifier>"},
      {"/skill.html?identifier=7068345f636f7265", "<linkage>builtin</linkage>"},
      {"/skill.html?identifier=7068zz34", "<skill>\n<identifier>ph</identifier>\n<status>not found"},
      {"/skill.html?identifier=706A", "<identifier>p</identifier>"},
      {"/skill.html?identifier=01", "<identifier>?</identifier>"},
  };
  for (const auto& c : cases) {
    // The Origin header goes along on every row, because an action without it would answer 403 and
    // hide the message under test.
    const std::string raw = get(port(), c.target, own_origin_);
    if (c.body == nullptr) {
      EXPECT_EQ(raw, "") << c.target;
      continue;
    }
    const auto r = parse(raw);
    // Pages wrap the document in surrounding HTML, so they are searched for the fragment; the XML
    // answers are short and have to match completely.
    if (c.target.find(".html") != std::string::npos)
      EXPECT_NE(r.body.find(c.body), std::string::npos) << c.target << "\n" << r.body;
    else
      EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST_F(Web, ActionsAnswerOnlyPagesOfThisNetwork) {
  const std::string own = "http://127.0.0.1:" + p();
  const struct {
    const char* what;
    std::string headers;
    bool allowed;
  } cases[] = {
      {"no Origin or Referer", "", false},
      {"a foreign Origin", "Origin: http://elsewhere.example\r\n", false},
      {"the node's own Origin", "Origin: " + own + "\r\n", true},
      {"the header name in capitals", "ORIGIN: " + own + "\r\n", true},
      {"blanks around the value", "Origin:  " + own + " \r\n", true},
      {"a database host's Referer", "Referer: http://127.0.0.2:4711/hosts.html\r\n", true},
      {"a Referer with more after the port", "Referer: " + own + "0/hosts.html\r\n", false},
      {"a Referer whose host goes on", "Referer: " + own + ".elsewhere.example/\r\n", false},
      {"\"null\"", "Origin: null\r\n", false},
      {"a foreign Origin beats an own Referer",
       "Origin: http://elsewhere.example\r\nReferer: " + own + "/\r\n", false},
  };
  for (const auto& c : cases) {
    // No entry is called nowhere, so an allowed release answers ok and changes nothing, which lets
    // each row start from the same database.
    const auto r = parse(get(port(), "/release.xml?host=nowhere&port=1", c.headers));
    if (c.allowed) {
      // 19 is the length of <status>ok</status>: 8 for the opening tag, 2 for the word and 9 for
      // the closing tag. The refused document has 8 + 9 + 9 and a line feed, hence 27.
      EXPECT_EQ(r.head, ok_head("text/xml", 19)) << c.what;
      EXPECT_EQ(r.body, "<status>ok</status>") << c.what;
    } else {
      EXPECT_EQ(r.head, (std::vector<std::string>{"HTTP/1.1 403 Forbidden", "Content-Type: text/xml",
                                                  "Content-Length: 27", "Connection: Close"}))
          << c.what;
      EXPECT_EQ(r.body, "<status>forbidden</status>\n") << c.what;
    }
  }
  EXPECT_TRUE(node_.wait_for(node_.log(), " 4 responder release.xml refused: "));
  EXPECT_EQ(host_count(), 4) << "a refused or unmatched release removes nothing";
  // The counterpart to the harmless releases above: this one names an existing entry, so the count
  // falls from 4 to 3. It has to come after the check for 4.
  parse(get(port(), "/release.xml?host=127.0.0.2&port=4711", "Origin: " + own + "\r\n"));
  EXPECT_EQ(host_count(), 3);
}

TEST_F(Web, PostHeads) {
  // The request line and Host only; each row adds its remaining headers and the empty line that
  // ends the head.
  const std::string target = "POST /send_page_to_kiv.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // A missing length counts as an empty body, a negative or non-numeric one gives 400. 16 MiB is
  // 16777216, so 16777217 is the first length refused with 413. The number with 23 digits fits no
  // integer type and has to land in the same 413 case, neither wrapping to a small length nor
  // being reported as malformed.
  const struct {
    const char* what;
    std::string request;
    const char* status;  // null: no reply
    const char* body;
  } cases[] = {
      {"another target", "POST /other.xml HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", nullptr, ""},
      {"no Origin", target + "Content-Length: 3\r\n\r\nabc", "HTTP/1.1 403 Forbidden",
       "<status>forbidden</status>\n"},
      {"no support host set", target + own_origin_ + "Content-Length: 3\r\n\r\nabc",
       "HTTP/1.1 200 OK", "<id>0</id>"},
      {"no Content-Length", target + own_origin_ + "\r\n", "HTTP/1.1 200 OK", "<id>0</id>"},
      {"a negative length", target + own_origin_ + "Content-Length: -5\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "<status>bad content length</status>\n"},
      {"a length that is no number", target + own_origin_ + "Content-Length: abc\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "<status>bad content length</status>\n"},
      {"a length over 16 MiB", target + own_origin_ + "Content-Length: 16777217\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large", "<status>too large</status>\n"},
      {"a length beyond any number",
       target + own_origin_ + "Content-Length: 99999999999999999999999\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large", "<status>too large</status>\n"},
  };
  for (const auto& c : cases) {
    const std::string raw = talk(port(), c.request);
    if (c.status == nullptr) {
      EXPECT_EQ(raw, "") << c.what;
      continue;
    }
    const auto r = parse(raw);
    // Fatal on purpose: the next check indexes the first head line, which does not exist if the
    // node sent nothing.
    ASSERT_FALSE(r.head.empty()) << c.what;
    EXPECT_EQ(r.head[0], c.status) << c.what;
    EXPECT_EQ(r.head.size() > 2 ? r.head[2] : "", "Content-Length: " + std::to_string(r.body.size()))
        << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
  }
}

// What a request names reaches the log with its control bytes made harmless, and never the
// node's standard output (a terminal, in the foreground).
TEST_F(Web, RequestBytesStayOutOfTheTerminal) {
  // Remembers how much the node had already printed, so that output from its start does not count
  // against the two requests.
  const std::size_t out_before = node_.out_text().size();
  // Byte 1b followed by [2J is the terminal sequence that clears the screen, so a terminal would
  // visibly obey it if the path were echoed.
  talk(port(), "GET /x\x1b[2Jy.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The literal is split after \x1b because the following b is itself a hex digit and would be
  // read into the escape. The body is therefore the three bytes a, 1b and b, matching the length
  // given.
  talk(port(), "POST /send_page_to_kiv.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n" + own_origin_ +
                   "Content-Length: 3\r\n\r\na\x1b" "b");
  // Both log lines are awaited before standard output is read. Without that, the missing bytes
  // could simply mean that the node had not reached the requests yet. The control byte is expected
  // in the log as a question mark.
  EXPECT_TRUE(node_.wait_for(node_.log(), "/x?[2Jy.png", 10)) << node_.log_text();
  EXPECT_TRUE(node_.wait_for(node_.log(), "content_length: 3", 10)) << node_.log_text();
  const std::string out = node_.out_text().substr(out_before);
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find("content_length"), std::string::npos) << out;
}

TEST_F(Web, HostsDocumentListsEveryHost) {
  const std::string doc = parse(get(port(), "/hosts.xml")).body;
  // Builds the entry of a host that could not be asked: status, host and port and nothing more.
  // The closing tag is part of the text, so an entry with further fields does not match.
  auto element = [](const char* status, int port) {
    return "\t<host_info>\n\t\t<status>" + std::string(status) + "</status>\n\t\t<host>127.0.0.1" +
           "</host>\n\t\t<port>" + std::to_string(port) + "</port>\n\t</host_info>\n";
  };
  EXPECT_EQ(doc.substr(0, 8), "<hosts>\n");
  EXPECT_NE(doc.find(element("connection refused", closed_port_)), std::string::npos) << doc;
  // The kernel completes the connection through the listener's backlog, so the node gets as far as
  // waiting for an answer and reports a timeout instead of a refusal.
  EXPECT_NE(doc.find(element("timeout", silent_.port())), std::string::npos) << doc;
  EXPECT_NE(doc.find("\t\t<status>connection refused</status>\n\t\t<host>127.0.0.2</host>\n"
                     "\t\t<port>4711</port>"),
            std::string::npos)
      << doc;
  // The node itself answers GHIN; its performance is the database's.
  const std::size_t self = doc.find("\t<host_info>\n\t\t<status>ok</status>\n\t\t<host>127.0.0.1</host>\n"
                                    "\t\t<port>" + p() + "</port>");
  // Fatal because the position is the starting point of the next search; the performance has to be
  // found from the node's own entry onwards, not in an entry before it.
  ASSERT_NE(self, std::string::npos) << doc;
  EXPECT_NE(doc.find("<performance>0.5</performance>", self), std::string::npos) << doc;
  EXPECT_EQ(doc.substr(doc.size() - 9), "</hosts>\n");
  EXPECT_TRUE(node_.wait_for(node_.log(), " 5 responder GHIN received\n"));
}

}  // namespace

namespace http_test {

TEST_F(Web, RestartAnswersWhatTheNodeReportsAfterwards) {
  // The request names the node that serves it, so the node has to restart and still deliver this
  // answer on the open connection.
  const auto r = parse(get(port(), "/restart.xml?host=127.0.0.1&port=" + p(), own_origin_));
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The successful document indents its fields with tabs, unlike the failed one.
  EXPECT_EQ(r.body.rfind("<host_info>\n\t<status>ok</status>\n\t<host>127.0.0.1</host>\n", 0), 0u)
      << r.body;
  EXPECT_NE(r.body.find("\t<port>" + p() + "</port>\n"), std::string::npos) << r.body;
  // The performance is 0 here although the database was written with 0.5 for this node.
  EXPECT_NE(r.body.find("\t<performance>0</performance>\n</host_info>\n\n"), std::string::npos)
      << r.body;
  EXPECT_TRUE(node_.wait_for(node_.log(), " 5 responder recv GHIN\n"));
}

TEST_F(Web, SetAttributeThroughTheNodeCommand) {
  // A request without attributes is still ok. The last two rows carry loglevel=7 to other hosts
  // and fail there; the value must not be applied to the serving node instead. Names under
  // .example are reserved and do not resolve.
  const struct {
    std::string query;
    const char* status;
  } cases[] = {
      {"host=127.0.0.1&port=" + p(), "ok"},
      {"host=127.0.0.1&port=" + p() + "&loglevel=3&num_threads_comm=7", "ok"},
      {"host=127.0.0.1&port=" + std::to_string(silent_.port()) + "&loglevel=7", "timeout"},
      {"host=elsewhere.example&port=1&loglevel=7", "could not resolve host"},
  };
  for (const auto& c : cases) {
    const auto r = parse(get(port(), "/set_attribute.xml?" + c.query, own_origin_));
    EXPECT_EQ(r.body, "<status>" + std::string(c.status) + "</status>\n") << c.query;
  }
  // Read after the whole table, so it shows the second row's values still standing: loglevel 3 is
  // displayed by its syslog name LOG_ERR, and 7 threads are reported.
  const std::string props = parse(get(port(), "/properties.xml")).body;
  EXPECT_NE(props.find("<name>loglevel</name>\n\t\t<value>LOG_ERR</value>"), std::string::npos)
      << props;
  EXPECT_NE(props.find("<name>num_threads_comm</name>\n\t\t<value>7</value>"), std::string::npos)
      << props;
}

TEST_F(Web, SetAttributeTakesWholeNumbersInRange) {
  // Returns the text between the value tag that follows the name and the next "<". An absent name
  // gives "missing", which equals no expected value, so a renamed property fails the comparison
  // instead of passing unnoticed.
  const auto value_of = [](const std::string& props, const std::string& name) {
    const std::string head = "<name>" + name + "</name>\n\t\t<value>";
    const std::size_t at = props.find(head);
    if (at == std::string::npos) return std::string("missing");
    const std::size_t from = at + head.size();
    return props.substr(from, props.find('<', from) - from);
  };
  // The starting value is kept because a later row sets the count to 256 and the next one puts it
  // back; the final check compares against it.
  const std::string comm = value_of(parse(get(port(), "/properties.xml")).body, "num_threads_comm");
  // Several values would look valid after a narrowing conversion: 65542 is 65536 + 6, 4294967301
  // is 2^32 + 5, and -65531 leaves 5 in 16 bits. They have to be refused at full width, with the
  // message quoting the number as sent. 256 is accepted and 257 refused, which pins the upper
  // bound of num_threads_comm. A plus sign and a leading zero are allowed.
  const struct {
    std::string attribute;
    std::string status;
  } cases[] = {
      {"loglevel=9", "refused: loglevel 9 out of range"},
      {"num_threads_comm=999", "refused: num_threads_comm 999 out of range"},
      {"loglevel=abc", "refused: loglevel \"abc\" is not a whole number"},
      {"loglevel=", "refused: loglevel \"\" is not a whole number"},
      {"loglevel=6x", "refused: loglevel \"6x\" is not a whole number"},
      {"loglevel=-", "refused: loglevel \"-\" is not a whole number"},
      {"loglevel=65542", "refused: loglevel 65542 out of range"},
      {"loglevel=4294967301", "refused: loglevel 4294967301 out of range"},
      {"loglevel=-65531", "refused: loglevel -65531 out of range"},
      {"loglevel=99999999999999999999999",
       "refused: loglevel 99999999999999999999999 out of range"},
      {"num_threads_comm=65537", "refused: num_threads_comm 65537 out of range"},
      {"num_threads_priv=-1", "refused: num_threads_priv -1 out of range"},
      // One refused value keeps the valid ones before it from being sent.
      {"loglevel=7&num_threads_comm=257", "refused: num_threads_comm 257 out of range"},
      {"num_threads_comm=256", "ok"},
      {"num_threads_comm=" + comm, "ok"},
      {"loglevel=+06", "ok"},
  };
  for (const auto& c : cases) {
    const auto r = parse(get(
        port(), "/set_attribute.xml?host=127.0.0.1&port=" + p() + "&" + c.attribute, own_origin_));
    EXPECT_EQ(r.body, "<status>" + c.status + "</status>\n") << c.attribute;
    // A refusal has to appear in the log too, with the same wording as the reply and a final full
    // stop.
    if (c.status != "ok") {
      EXPECT_TRUE(node_.wait_for(node_.log(), " 4 responder set_attribute.xml " + c.status + ".\n"))
          << c.attribute;
    }
  }
  // The refused values reached no node: the target never refused one itself.
  EXPECT_EQ(node_.log_text().find("request refused"), std::string::npos);
  const std::string props = parse(get(port(), "/properties.xml")).body;
  // LOG_INFO is level 6, set by the last row's "+06"; together with the restored thread count it
  // shows the state left by the accepted rows.
  EXPECT_EQ(value_of(props, "loglevel"), "LOG_INFO") << props;
  EXPECT_EQ(value_of(props, "num_threads_comm"), comm) << props;
}

// A request that never ends acts on nothing: a set_attribute.xml whose head stops short (its
// empty line never sent, or its request line cut) and then stays silent is closed at the
// request deadline without an answer, the loglevel unchanged; the same request whole is obeyed.
TEST_F(Web, ARequestNeverWholeIsNotCarriedOut) {
  // Each call fetches properties.xml anew, so the same lambda can show the level before, between
  // and after the requests.
  const auto loglevel = [&] {
    const std::string props = parse(get(port(), "/properties.xml")).body;
    const std::string head = "<name>loglevel</name>\n\t\t<value>";
    const std::size_t at = props.find(head);
    if (at == std::string::npos) return std::string("missing");
    return props.substr(at + head.size(), props.find('<', at + head.size()) - at - head.size());
  };
  // Ends right after the equals sign so that every row adds its own digit: 5, 4 and 6. As none of
  // them is the starting level 7, the level read later would betray a request that was wrongly
  // carried out.
  const std::string target = "/set_attribute.xml?host=127.0.0.1&port=" + p() + "&loglevel=";
  const struct {
    const char* name;
    std::string request;
    bool whole;
  } rows[] = {
      {"a head without its empty line",
       "GET " + target + "5 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + own_origin_, false},
      {"a request line cut", "GET " + target + "4", false},
      {"the request whole",
       "GET " + target + "6 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + own_origin_ + "\r\n", true},
  };
  ASSERT_EQ(loglevel(), "LOG_DEBUG");
  // The requests never whole at once, each silent past the deadline (the node closes first).
  std::vector<std::string> answers(std::size(rows));
  {
    std::vector<std::thread> silent;
    // The incomplete requests wait side by side, so the test lasts about one deadline instead of
    // one per row. Each thread writes a different element of answers, which needs no lock, and
    // takes its index by value because i goes on changing.
    for (std::size_t i = 0; i < std::size(rows); ++i)
      if (!rows[i].whole)
        silent.emplace_back([&, i] {
          // keep_open leaves the sending side open; a half-close would tell the node that nothing
          // more is coming and the deadline would not be tested. The client waits 4 seconds longer
          // than the deadline, so an empty answer means that the node sent nothing in that time.
          answers[i] = talk(port(), rows[i].request, qbn::request_deadline_seconds + 4, true);
        });
    // The joins have to precede any look at answers, and the threads hold references to local
    // variables of this test.
    for (std::thread& t : silent) t.join();
  }
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    if (!rows[i].whole) {
      EXPECT_EQ(answers[i], "") << rows[i].name;
    }
  }
  EXPECT_EQ(loglevel(), "LOG_DEBUG") << "a request never whole changed nothing";
  // The expected text spells the deadline out as 10 s, while the waiting time above is taken from
  // the constant; a changed deadline has to be checked against both.
  EXPECT_TRUE(node_.wait_for(node_.log(), "GET: the request was not whole within 10 s; closing."))
      << node_.log_text();
  // The complete request runs last, since it moves the level to LOG_INFO and would spoil the check
  // for LOG_DEBUG. It shows that the others failed for being incomplete and not for what they
  // asked.
  for (const auto& r : rows)
    if (r.whole) {
      EXPECT_EQ(parse(talk(port(), r.request)).body, "<status>ok</status>\n") << r.name;
      EXPECT_EQ(loglevel(), "LOG_INFO") << r.name;
    }
}

// A request line that comes in two writes is read to its end before anything is routed or
// done: the same request in one write answers alike. The second part follows when the node
// has long read the first.
TEST_F(Web, ARequestLineInPartsIsReadWhole) {
  const auto value_of = [&](const std::string& name) {
    const std::string props = parse(get(port(), "/properties.xml")).body;
    const std::string head = "<name>" + name + "</name>\n\t\t<value>";
    const std::size_t at = props.find(head);
    if (at == std::string::npos) return std::string("missing");
    const std::size_t from = at + head.size();
    return props.substr(from, props.find('<', from) - from);
  };
  // Rebuilds the full reply text from the common head, each line ended by LF and followed by an
  // empty line, because this test compares raw answers.
  const auto xml = [](const std::string& body) {
    std::string t;
    for (const std::string& line : ok_head("text/xml", body.size())) t += line + "\n";
    return t + "\n" + body;
  };
  // Ends in the digit 1 on purpose. Cut there, the first part already reads as a valid request for
  // 1 thread; only a node that waits for the rest arrives at 15. The row in one write uses 13, so
  // its effect cannot be mistaken for that of the cut one.
  const std::string set = "GET /set_attribute.xml?host=127.0.0.1&port=" + p() +
                          "&num_threads_comm=1";
  const std::string head = " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + own_origin_ + "\r\n";
  const std::string redirect =
      "HTTP/1.1 302 Found\nLocation: http://127.0.0.1:" + std::to_string(chief_port_) +
      "/index.html\n\n";
  const std::string post = "POST /send_page_to_kiv.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                           own_origin_ + "Content-Length: 3\r\n\r\nabc";
  // The POST is cut after 13 bytes, which leaves "POST /send_pa" in the first write and the rest
  // of the target, the headers and the body in the second.
  const struct {
    const char* name;
    std::vector<std::string> parts;
    std::string answer;
    const char* threads;  // num_threads_comm afterwards; null: not looked at
  } rows[] = {
      {"thread count in one write", {set + "3" + head}, xml("<status>ok</status>\n"), "13"},
      {"thread count cut in its value", {set, "5" + head}, xml("<status>ok</status>\n"), "15"},
      {"index.html in one write", {"GET /index.html HTTP/1.0\r\n\r\n"}, redirect, nullptr},
      {"index.html cut in its name", {"GET /ind", "ex.html HTTP/1.0\r\n\r\n"}, redirect,
       nullptr},
      {"a POST cut in its target", {post.substr(0, 13), post.substr(13)}, xml("<id>0</id>"),
       nullptr},
  };
  for (const auto& r : rows) {
    const int fd = node_test::connect_loopback(port());
    ASSERT_GE(fd, 0) << r.name;
    // Sends all parts but the last; a row with a single part skips the loop. Writing the condition
    // as i + 1 < size avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < r.parts.size(); ++i) {
      ASSERT_EQ(write(fd, r.parts[i].data(), r.parts[i].size()),
                static_cast<ssize_t>(r.parts[i].size()))
          << r.name;
      // The pause gives the node time to read the first part by itself; without it the two writes
      // could be received as one and the case would go untested.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // talk_over sends the last part, ends the sending side, collects the answer and closes the
    // descriptor, so fd must not be used or closed afterwards.
    EXPECT_EQ(web_test::talk_over(fd, r.parts.back()), r.answer) << r.name;
    if (r.threads != nullptr) {
      EXPECT_EQ(value_of("num_threads_comm"), r.threads) << r.name;
    }
  }
}

// Every number an action takes is whole and in its range, its hosts are host names where no
// table vouches for them, and a missing field is named; the action then does nothing.
TEST_F(Web, ActionsRefuseValuesOutOfRange) {
  const std::string node = "host=127.0.0.1&port=" + p();
  // 64 characters, one more than a single DNS label may have.
  const std::string long_name(64, 'h');
  const struct {
    std::string target;
    std::string body;
  } cases[] = {
      {"/kill.xml?port=1&pid=1&signum=SIGKILL", "invalid get-request: host missing"},
      {"/kill.xml?host=h&pid=1&signum=SIGKILL", "invalid get-request: port missing"},
      {"/kill.xml?" + node + "&signum=SIGKILL", "invalid get-request: pid missing"},
      {"/kill.xml?" + node + "&pid=abc&signum=SIGKILL",
       "refused: pid \"abc\" is not a whole number"},
      {"/kill.xml?" + node + "&pid=0&signum=SIGKILL", "refused: pid 0 out of range"},
      {"/kill.xml?" + node + "&pid=-65531&signum=SIGKILL", "refused: pid -65531 out of range"},
      {"/kill.xml?" + node + "&pid=4294967301&signum=SIGKILL",
       "refused: pid 4294967301 out of range"},
      {"/kill.xml?" + node + "&pid=2&signum=9", "refused: signum \"9\" is not SIGTERM or SIGKILL"},
      {"/kill.xml?" + node + "&pid=2&signum=", "refused: signum \"\" is not SIGTERM or SIGKILL"},
      {"/kill.xml?host=127.0.0.1&port=65542&pid=2&signum=SIGKILL",
       "refused: port 65542 out of range"},
      {"/kill.xml?host=127.0.0.1&port=&pid=2&signum=SIGKILL",
       "refused: port \"\" is not a whole number"},
      // The node lists its processes first: init is none of them, and nothing is killed.
      {"/kill.xml?" + node + "&pid=1&signum=SIGKILL",
       "refused: pid 1 is not a process of 127.0.0.1:" + p()},
      {"/terminate.xml?host=127.0.0.1&port=0", "refused: port 0 out of range"},
      {"/terminate.xml?host=127.0.0.1&port=" + p() + "x",
       "refused: port \"" + p() + "x\" is not a whole number"},
      {"/relink.xml?host=127.0.0.1&port=-1", "refused: port -1 out of range"},
      {"/relink.xml?host=<b>&port=1", "refused: host \"<b>\" is not a host name"},
      {"/relink.xml?host=&port=1", "refused: host \"\" is not a host name"},
      {"/relink.xml?host=" + long_name + "&port=1",
       "refused: host \"" + long_name + "\" is not a host name"},
      {"/release.xml?host=127.0.0.2&port=4711abc",
       "refused: port \"4711abc\" is not a whole number"},
      {"/release.xml?host=127.0.0.2&port=70247", "refused: port 70247 out of range"},
      {"/set_attribute.xml?host=127.0.0.1&port=99999&loglevel=7",
       "refused: port 99999 out of range"},
  };
  for (const auto& c : cases) {
    // Takes the text between the leading slash and the question mark, so "/kill.xml?port=1" gives
    // "kill.xml", the name under which the log reports the refusal.
    const std::string action = c.target.substr(1, c.target.find('?') - 1);
    // These three actions end their document with a line feed; relink.xml and release.xml do not.
    const bool line_end = action == "kill.xml" || action == "terminate.xml" ||
                          action == "set_attribute.xml";
    std::string xml;
    // The reply escapes angle brackets while the log line keeps them, so the table holds the plain
    // text and only the expected document is converted: host "<b>" is expected as "&lt;b&gt;".
    // Quotes stay as they are in both.
    for (char ch : c.body) xml += ch == '<' ? "&lt;" : ch == '>' ? "&gt;" : std::string(1, ch);
    const auto r = parse(get(port(), c.target, own_origin_));
    EXPECT_EQ(r.body, "<status>" + xml + "</status>" + (line_end ? "\n" : "")) << c.target;
    EXPECT_TRUE(node_.wait_for(node_.log(), " 4 responder " + action + " " + c.body + ".\n"))
        << c.target;
  }
  // Kept out of the table because a refused restart wraps its status in a host_info element.
  const auto restart = parse(get(port(), "/restart.xml?host=127.0.0.1&port=70000", own_origin_));
  EXPECT_EQ(restart.body,
            "<host_info>\n<status>refused: port 70000 out of range</status>\n</host_info>\n");
  // Taken after the loop, when the refusal of every row has already been seen in the log, so a
  // KILL sent for one of the earlier rows would have had time to show up.
  const std::string log = node_.log_text();
  EXPECT_EQ(log.find("KILL("), std::string::npos) << "no KILL was sent";
  EXPECT_EQ(log.find("raise_kill_signal"), std::string::npos) << "no KILL was sent";
  EXPECT_EQ(host_count(), 4) << "a refused release removes nothing";
  // The terminate rows name this node's own address, so a port read leniently, with its trailing x
  // ignored, would have ended the process checked here.
  EXPECT_TRUE(node_test::process_alive(node_.pid())) << "a refused terminate leaves it running";
}

}  // namespace
