// The web interface of nodes on test hosts of their own (network namespaces on one bridge,
// 198.18.0.0/24, one port for all): hosts.xml on a chief with a live and a stopped member,
// terminate.xml's hand-over of the chief, and the support POST forwarded to a small server on
// port 80 of another test host. The test talks HTTP to the nodes from a test host as well.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "membership/tests/adds_request.h"
#include "membership/tests/test_hosts_exchange.h"
#include "node/connection.h"
#include "node/tests/node_process.h"
#include "node/tests/test_network.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"
#include "web/tests/http_client.h"

namespace network_test {

namespace fs = std::filesystem;
using node_test::test_network;
using web_test::parse;

constexpr double kWait = 60;       // seconds for a node to reach a state
constexpr double kReplyWait = 10;  // seconds for one HTTP answer
constexpr int chief = 0, live = 1, stopped = 2, client = 3;
constexpr std::uint16_t kSupportPort = 80;

std::chrono::steady_clock::time_point after(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

// Reads from `fd` until the peer closes, `done` holds or the time is up.
template <typename Done>
std::string read_all(int fd, double seconds, Done done) {
  std::string text;
  char buf[65536];
  for (const auto end = after(seconds); std::chrono::steady_clock::now() < end && !done(text);) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    text.append(buf, static_cast<std::size_t>(r));
  }
  return text;
}

bool write_all(int fd, const std::string& s) {
  for (std::size_t sent = 0; sent < s.size();) {
    const ssize_t n = write(fd, s.data() + sent, s.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

sockaddr_in address_of(int host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(test_network::host_id(host));
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

// One HTTP request to the node on `host`, the whole answer until the node closes.
// The reply to `request`. A client that keeps its sending side open (`end_sending` false)
// waits `seconds` for it.
std::string talk(int host, int port, const std::string& request, bool end_sending = true,
                 double seconds = kReplyWait) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "<no socket>";
  const sockaddr_in a = address_of(host, port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return "<no connection>";
  }
  write_all(fd, request);
  if (end_sending) shutdown(fd, SHUT_WR);
  const std::string reply = read_all(fd, seconds, [](const std::string&) { return false; });
  close(fd);
  return reply;
}

// A connection to `host` that has sent `bytes` and keeps its sending side open; -1 if none.
int open_sending(int host, int port, const std::string& bytes) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = address_of(host, port);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      !write_all(fd, bytes)) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// True when the peer ends the connection (end of file or reset) within `seconds`; what it
// sent before that is appended to `reply`.
bool ended_within(int fd, double seconds, std::string& reply) {
  char buf[4096];
  for (const auto end = after(seconds); std::chrono::steady_clock::now() < end;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) return true;
    reply.append(buf, static_cast<std::size_t>(r));
  }
  return false;
}

// The text of element `tag` in the host_info of `host` in a hosts.xml document; empty if none.
std::string field(const std::string& doc, int host, const std::string& tag) {
  const std::size_t at = doc.find("<host>" + test_network::address(host) + "</host>");
  if (at == std::string::npos) return "";
  const std::size_t end = doc.find("</host_info>", at);
  const std::size_t open = doc.find("<" + tag + ">", at);
  if (open == std::string::npos || open > end) return "";
  const std::size_t from = open + tag.size() + 2;
  const std::size_t close = doc.find("</" + tag + ">", from);
  return close == std::string::npos ? "" : doc.substr(from, close - from);
}

// A support server on port 80 of a test host: answers one POST with `answer` and keeps what
// it was sent.
class support_server {
 public:
  support_server(const test_network& net, int host, std::string answer)
      : answer_(std::move(answer)) {
    node_test::on_test_host on(net, host);
    if (!on.ok()) return;
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = address_of(host, kSupportPort);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~support_server() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // What the server was sent; complete once the thread is done.
  std::string received() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void serve() {
    for (const auto end = after(kWait); !stop_ && std::chrono::steady_clock::now() < end;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      received_ = read_all(c, kReplyWait, [](const std::string& t) {
        const std::size_t head = t.find("\r\n\r\n");
        const std::size_t len = t.find("Content-Length: ");
        if (head == std::string::npos || len == std::string::npos) return false;
        return t.size() >= head + 4 + std::stoul(t.substr(len + 16));
      });
      write_all(c, answer_);
      close(c);
      return;
    }
  }

  std::string answer_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string received_;
};

// A chief, a live member and a member that a test may stop once it checked in; the support server
// the chief forwards to is the test's host.
class WebNetwork : public testing::Test {
 protected:
  void SetUp() override {
    NODE_TEST_NEEDS_TEST_NETWORK();
    net_ = std::make_unique<test_network>(4);
    ASSERT_TRUE(net_->ok()) << net_->error();
    port_ = node_test::free_port();
    start(chief_, chief, {"-support_host", test_network::address(client)});
    ASSERT_TRUE(chief_->wait_for(chief_->log(), "udp-server ready for action", kWait))
        << chief_->log_text();
    for (auto [n, host] : {std::pair{&live_, live}, std::pair{&stopped_, stopped}}) {
      start(*n, host);
      ASSERT_TRUE((*n)->wait_for((*n)->log(), "check_in: success", kWait)) << (*n)->log_text();
    }
    on_client_ = std::make_unique<node_test::on_test_host>(*net_, client);
    ASSERT_TRUE(on_client_->ok());
    origin_ = "Origin: http://" + test_network::address(chief) + ":" + std::to_string(port_) +
              "\r\n";
  }

  void start(std::unique_ptr<node_test::node_process>& n, int host,
             const std::vector<std::string>& more = {}) {
    // Beside the test program: a host's own /tmp would hide a directory below /tmp.
    n = std::make_unique<node_test::node_process>(
        "web_network_test", fs::read_symlink("/proc/self/exe").parent_path());
    n->set_port(port_);
    n->set_launcher(net_->launcher(host));
    const std::string port = std::to_string(port_);
    std::vector<std::string> args = {"-process_mode", "foreground", "-host",
                                     test_network::address(host), "-network_mode", "explicit",
                                     "-port", port, "-chief_host", test_network::address(chief),
                                     "-chief_port", port, "-tmp_dir", n->dir().string() + "/",
                                     "-logfile", n->log().string(), "-subnet_a", subnet_};
    args.insert(args.end(), more.begin(), more.end());
    n->start(args);
  }

  std::string http(int host, const std::string& request) { return talk(host, port_, request); }

  // The network first, so that it goes last: every process left on its hosts goes with it.
  std::unique_ptr<test_network> net_;
  std::unique_ptr<node_test::node_process> chief_, live_, stopped_;
  std::unique_ptr<node_test::on_test_host> on_client_;
  int port_ = 0;
  std::string origin_;
  std::string subnet_ = "198.18.0.0/24";

  void TearDown() override {
    on_client_.reset();
    stopped_.reset();
    live_.reset();
    chief_.reset();
    net_.reset();
  }
};

TEST_F(WebNetwork, HostsOfTheChiefLiveAndStopped) {
  // Killed, so that it cannot take itself out of the chief's host database first.
  stopped_->signal(SIGKILL);
  stopped_->wait_exit();
  const auto r = parse(http(chief, "GET /hosts.xml HTTP/1.1\r\nHost: " +
                                       test_network::address(chief) + "\r\n\r\n"));
  ASSERT_TRUE(r.framed);
  ASSERT_FALSE(r.head.empty());
  EXPECT_EQ(r.head[0], "HTTP/1.1 200 OK");
  const std::string& doc = r.body;
  const struct {
    const char* name;
    int host;
    const char* status;
  } cases[] = {
      {"the chief", chief, "ok"},
      {"the live member", live, "ok"},
      {"the stopped member", stopped, "connection refused"},
  };
  for (const auto& c : cases) {
    const std::string element = "\t<host_info>\n\t\t<status>" + std::string(c.status) +
                                "</status>\n\t\t<host>" + test_network::address(c.host) +
                                "</host>\n\t\t<port>" + std::to_string(port_) + "</port>";
    EXPECT_NE(doc.find(element), std::string::npos) << c.name << "\n" << doc;
  }
  EXPECT_EQ(doc.substr(0, 8), "<hosts>\n");
  EXPECT_EQ(doc.substr(doc.size() < 9 ? 0 : doc.size() - 9), "</hosts>\n");
}

TEST_F(WebNetwork, SupportPostIsForwardedToPort80) {
  support_server server(*net_, client,
                        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n<id>42</id>");
  ASSERT_TRUE(server.ok()) << "no listener on port 80 of the test host";
  const std::string body = "page=a%20b&text=x";
  const auto r = parse(http(chief, "POST /send_page_to_kiv.xml HTTP/1.1\r\nHost: " +
                                       test_network::address(chief) + "\r\n" + origin_ +
                                       "Content-Length: " + std::to_string(body.size()) +
                                       "\r\n\r\n" + body));
  ASSERT_TRUE(r.framed) << chief_->log_text();
  ASSERT_FALSE(r.head.empty());
  EXPECT_EQ(r.head[0], "HTTP/1.1 200 OK");
  EXPECT_EQ(r.body, "<id>42</id>") << chief_->log_text();
  const std::string sent = server.received();
  EXPECT_EQ(sent.rfind("POST /qbn/qbn_support_request.php HTTP/1.0\r\n", 0), 0u) << sent;
  EXPECT_NE(sent.find("\r\nHost: " + test_network::address(client) + "\r\n"), std::string::npos)
      << sent;
  EXPECT_NE(sent.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos)
      << sent;
  EXPECT_EQ(sent.size() >= body.size() ? sent.substr(sent.size() - body.size()) : sent, body);
}

// A support POST that never ends forwards nothing: its head without the empty line, or its body
// short of its Content-Length, then silence past the request deadline: the chief closes the
// connection without an answer and the support server hears nothing.
TEST_F(WebNetwork, ASupportPostNeverWholeIsNotForwarded) {
  support_server server(*net_, client,
                        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n<id>42</id>");
  ASSERT_TRUE(server.ok()) << "no listener on port 80 of the test host";
  const std::string head = "POST /send_page_to_kiv.xml HTTP/1.1\r\nHost: " +
                           test_network::address(chief) + "\r\n" + origin_ +
                           "Content-Length: 17\r\n";
  const struct {
    const char* name;
    std::string request;
  } rows[] = {{"a head without its empty line", head},
              {"a body short of its length", head + "\r\npage=a"}};
  std::string answers[std::size(rows)];
  std::vector<std::thread> silent;
  for (std::size_t i = 0; i < std::size(rows); ++i)
    silent.emplace_back([&, i] {
      answers[i] = talk(chief, port_, rows[i].request, false, qbn::request_deadline_seconds + 4);
    });
  for (std::thread& t : silent) t.join();
  for (std::size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(answers[i], "") << rows[i].name << "\n" << chief_->log_text();
  EXPECT_EQ(server.received(), "") << chief_->log_text();
}

TEST_F(WebNetwork, SupportPostWithoutServer) {
  // Nothing listens on port 80 of the test host: the browser hears the failure document.
  const auto r = parse(http(chief, "POST /send_page_to_kiv.xml HTTP/1.1\r\nHost: " +
                                       test_network::address(chief) + "\r\n" + origin_ +
                                       "Content-Length: 3\r\n\r\nabc"));
  ASSERT_TRUE(r.framed);
  EXPECT_EQ(r.body, "<id>0</id>");
}

TEST_F(WebNetwork, TerminateOfTheChiefHandsOver) {
  const std::string request = "GET /terminate.xml?host=" + test_network::address(chief) +
                              "&port=" + std::to_string(port_) + " HTTP/1.1\r\nHost: " +
                              test_network::address(chief) + "\r\n" + origin_ + "\r\n";
  const auto r = parse(http(chief, request));
  ASSERT_TRUE(r.framed) << chief_->log_text();
  const auto redirect = [&](int host) {
    return "<redirect>http://" + test_network::address(host) + ":" + std::to_string(port_) +
           "/hosts.html</redirect>\n";
  };
  EXPECT_TRUE(r.body == redirect(live) || r.body == redirect(stopped))
      << r.body << "\n" << chief_->log_text();
  EXPECT_NE(chief_->wait_exit(kWait), -1) << "the chief ends after the hand-over";
  const int heir = r.body == redirect(live) ? live : stopped;
  const int other = heir == live ? stopped : live;
  // In the heir's host list the heir is the chief and the other member follows it; the list
  // may take a moment to show it: look a few times.
  const auto handed_over = [&] {
    const std::string doc =
        parse(http(heir, "GET /hosts.xml HTTP/1.1\r\nHost: " + test_network::address(heir) +
                             "\r\n\r\n"))
            .body;
    return field(doc, heir, "is_chief") == "true" &&
           field(doc, other, "chief_host") == test_network::address(heir);
  };
  bool done = false;
  for (int i = 0; i < 50 && !(done = handed_over()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(done) << "the heir is the chief of the other member";
}

TEST_F(WebNetwork, ANameACheckInGaveDoesNotMakeAnOrigin) {
  // The client checks itself in under a name that leads elsewhere (to loopback, by the
  // hosts file, so no resolver is asked); pages of that name are still foreign.
  const auto adds = membership_test::adds_request("tester", "localhost", port_,
                                                  test_network::host_id(client), qbn::node_version);
  membership_test::values<qbn::prop::ret, qbn::prop::is_chief, qbn::prop::chief_host> reply;
  ASSERT_TRUE(membership_test::exchange_with_host(chief, port_, kReplyWait, adds, &reply));
  ASSERT_EQ(field<qbn::prop::ret>(reply), qbn::ret_ok) << "the client checks in itself from inside";

  const std::string foreign = "Origin: http://localhost:" + std::to_string(port_) + "\r\n";
  const auto r = parse(http(chief, "GET /terminate.xml?host=" + test_network::address(chief) +
                                       "&port=" + std::to_string(port_) + " HTTP/1.1\r\nHost: " +
                                       test_network::address(chief) + "\r\n" + foreign + "\r\n"));
  ASSERT_TRUE(r.framed);
  ASSERT_FALSE(r.head.empty());
  EXPECT_EQ(r.head[0], "HTTP/1.1 403 Forbidden");
  EXPECT_TRUE(chief_->wait_for(chief_->log(), "terminate.xml refused", kWait));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(node_test::process_alive(chief_->pid())) << "the chief keeps running";
  const auto hosts = parse(http(chief, "GET /hosts.xml HTTP/1.1\r\nHost: " +
                                           test_network::address(chief) + "\r\n\r\n"));
  EXPECT_EQ(field(hosts.body, chief, "is_chief"), "true") << hosts.body;
}

// The same network with a subnet of the nodes alone (198.18.0.0/30): the client, 198.18.0.4,
// is outside it.
class WebStranger : public WebNetwork {
 protected:
  WebStranger() { subnet_ = "198.18.0.0/30"; }

  // The value of the property `name` in a properties document.
  static std::string property(const std::string& doc, const std::string& name) {
    const std::string head = "<name>" + name + "</name>\n\t\t<value>";
    const std::size_t at = doc.find(head);
    if (at == std::string::npos) return "";
    const std::size_t from = at + head.size();
    return doc.substr(from, doc.find("</value>", from) - from);
  }
  std::string loglevel(int host) {
    return property(parse(http(host, "GET /properties.xml HTTP/1.1\r\n\r\n")).body, "loglevel");
  }
};

// From outside the node's network an action is refused whatever Origin it names, and the node
// keeps running as it was; its pages stay readable. From inside, from the node's own machine
// and from its loopback, with the Origin of a page of the network, an action works.
TEST_F(WebStranger, ActionsObeyOnlyTheNodesNetwork) {
  const std::string p = std::to_string(port_), me = test_network::address(chief);
  const std::string self = "host=" + me + "&port=" + p;
  const std::string other = "host=" + test_network::address(live) + "&port=" + p;
  const std::string level = loglevel(chief);
  ASSERT_FALSE(level.empty());
  const std::string head = " HTTP/1.1\r\nHost: " + me + "\r\n" + origin_;
  const struct {
    const char* what;
    std::string request;
    bool body_to_come = false;  // the client still sends: the refusal comes before the body
  } actions[] = {
      {"kill.xml", "GET /kill.xml?" + self + "&pid=" + std::to_string(chief_->pid()) +
                       "&signum=SIGKILL" + head + "\r\n"},
      {"terminate.xml", "GET /terminate.xml?" + self + head + "\r\n"},
      {"restart.xml", "GET /restart.xml?" + self + head + "\r\n"},
      {"make_chief.html", "GET /make_chief.html?" + other + head + "\r\n"},
      {"relink.xml", "GET /relink.xml?" + other + head + "\r\n"},
      {"scan.xml", "GET /scan.xml" + head + "\r\n"},
      {"collect.xml", "GET /collect.xml" + head + "\r\n"},
      {"release.xml", "GET /release.xml?" + other + head + "\r\n"},
      {"rescan.xml", "GET /rescan.xml" + head + "\r\n"},
      {"set_attribute.xml", "GET /set_attribute.xml?" + self + "&loglevel=3" + head + "\r\n"},
      {"the hosts page's reset", "GET /hosts.html?action=reset_perf" + head + "\r\n"},
      {"send_page_to_kiv.xml",
       "POST /send_page_to_kiv.xml" + head + "Content-Length: 3\r\n\r\nabc"},
      {"send_page_to_kiv.xml, its body to come",
       "POST /send_page_to_kiv.xml" + head + "Content-Length: 16000000\r\n\r\n", true},
  };
  // Well within the node's request deadline, which would end a read of the body.
  constexpr double kBeforeTheDeadline = 3;
  for (const auto& a : actions) {
    const auto r = parse(a.body_to_come
                             ? talk(chief, port_, a.request, false, kBeforeTheDeadline)
                             : http(chief, a.request));
    ASSERT_TRUE(r.framed) << a.what << "\n" << chief_->log_text();
    ASSERT_FALSE(r.head.empty()) << a.what;
    EXPECT_EQ(r.head[0], "HTTP/1.1 403 Forbidden") << a.what;
    EXPECT_EQ(r.body, "<status>forbidden</status>\n") << a.what;
  }
  EXPECT_TRUE(chief_->wait_for(chief_->log(),
                               "kill.xml refused: sender 198.18.0.4 is outside the node's network",
                               kWait))
      << chief_->log_text();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(node_test::process_alive(chief_->pid())) << "the chief keeps running";
  EXPECT_EQ(chief_->log_text().find("by signal"), std::string::npos) << "no restart, no rescan";
  EXPECT_EQ(loglevel(chief), level);
  const std::string hosts = parse(http(chief, "GET /hosts.xml HTTP/1.1\r\n\r\n")).body;
  EXPECT_EQ(field(hosts, chief, "is_chief"), "true") << hosts;
  EXPECT_EQ(field(hosts, live, "chief_host"), me) << hosts;
  const auto page = parse(http(chief, "GET /hosts.html HTTP/1.1\r\n\r\n"));
  ASSERT_FALSE(page.head.empty());
  EXPECT_EQ(page.head[0], "HTTP/1.1 200 OK") << "pages stay readable from outside";

  // Each sender sets a level of its own; loopback is the chief's, reached on its host.
  const std::string live_page = "Origin: http://" + test_network::address(live) + ":" + p + "\r\n";
  const struct {
    const char* from;
    int host;
    bool loopback;
    std::string origin;
    const char* level;
    const char* shown;
  } senders[] = {
      {"a member inside the subnet", live, false, live_page, "4", "LOG_WARNING"},
      {"the node's own machine", chief, false, origin_, "5", "LOG_NOTICE"},
      {"loopback", chief, true, origin_, "6", "LOG_INFO"},
  };
  for (const auto& c : senders) {
    node_test::on_test_host on(*net_, c.host);
    ASSERT_TRUE(on.ok()) << c.from;
    const std::string request = "GET /set_attribute.xml?" + self + "&loglevel=" + c.level +
                                " HTTP/1.1\r\nHost: " + me + "\r\n" + c.origin + "\r\n";
    const auto r = parse(c.loopback ? web_test::talk(port_, request) : http(chief, request));
    EXPECT_EQ(r.body, "<status>ok</status>\n") << c.from << "\n" << chief_->log_text();
    EXPECT_EQ(loglevel(chief), c.shown) << c.from;
  }
}

// A POST to a target that is no action gets no reply. From outside the node's network it is
// closed before its body is read; from inside the node reads the body to its end first, also
// when it comes late.
TEST_F(WebStranger, APostToNoActionIsReadOnlyFromInside) {
  const std::string head = "POST /no_action.xml HTTP/1.1\r\nHost: " +
                           test_network::address(chief) + "\r\nContent-Length: ";
  // Well within the node's request deadline, which would end a read of the body.
  constexpr double kBeforeTheDeadline = 3;
  const int outside = open_sending(chief, port_, head + "16000000\r\n\r\n");
  ASSERT_GE(outside, 0);
  std::string reply;
  EXPECT_TRUE(ended_within(outside, kBeforeTheDeadline, reply)) << chief_->log_text();
  EXPECT_EQ(reply, "");
  close(outside);

  node_test::on_test_host on(*net_, live);
  ASSERT_TRUE(on.ok());
  const std::string body(100000, 'b');
  const int inside = open_sending(chief, port_, head + std::to_string(body.size()) + "\r\n\r\n");
  ASSERT_GE(inside, 0);
  EXPECT_FALSE(ended_within(inside, 1.5, reply)) << "the node waits for the body";
  ASSERT_TRUE(write_all(inside, body));
  EXPECT_TRUE(ended_within(inside, kReplyWait, reply)) << "closed once the body is read";
  EXPECT_EQ(reply, "");
  close(inside);
  EXPECT_TRUE(node_test::process_alive(chief_->pid()));
}

// With a name server that never answers (on the host's own loopback, reading and never
// replying), an action's Origin is decided from what the node keeps, at once: a name a node of
// this machine checked in with, the node's own page over loopback, and a member's name once the
// node has resolved it (here by its hosts file) act; a member's name the resolver gives nothing
// for is refused, as a name that leads elsewhere is.
TEST(WebOrigin, NoActionWaitsForTheResolver) {
  NODE_TEST_NEEDS_TEST_NETWORK();
  test_network net(2);
  ASSERT_TRUE(net.ok()) << net.error();
  constexpr int node = 0, member = 1;
  const int silent = node_test::silent_name_server(net, node);
  ASSERT_GE(silent, 0) << strerror(errno);
  const int port = node_test::free_port();
  node_test::node_process n("web_origin_test", fs::read_symlink("/proc/self/exe").parent_path());
  const fs::path resolv = n.dir() / "resolv.conf", hosts = n.dir() / "hosts";
  std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:8 attempts:1\n";
  std::ofstream(hosts) << "127.0.0.1 localhost\n"
                       << test_network::address(member) << " member-two.mrv-test\n";
  std::vector<std::string> launcher = net.launcher(node);
  launcher.back() = "mount --bind " + resolv.string() + " /etc/resolv.conf && mount --bind " +
                    hosts.string() + " /etc/hosts && " + launcher.back();
  n.set_port(port);
  n.set_launcher(launcher);
  const std::string p = std::to_string(port), me = test_network::address(node);
  n.start({"-process_mode", "foreground", "-host", me, "-network_mode", "explicit", "-port", p,
           "-chief_host", me, "-chief_port", p, "-tmp_dir", n.dir().string() + "/", "-logfile",
           n.log().string(), "-subnet_a", "198.18.0.0/24"});
  ASSERT_TRUE(n.wait_for(n.log(), "udp-server ready for action", kWait)) << n.log_text();

  // A node of this machine under a name only it knows, and the member under two names (two
  // nodes of its own: a host's check-in replaces its entry of the same port).
  const int other_port = port + 1;
  const struct {
    int from;
    const char* host;
    int port;
  } entries[] = {{node, "member.example", other_port},
                 {member, "member-two.mrv-test", port},
                 {member, "faraway.mrv-test", port + 2}};
  for (const auto& e : entries) {
    node_test::on_test_host on(net, e.from);
    ASSERT_TRUE(on.ok());
    const auto adds = membership_test::adds_request("tester", e.host, e.port,
                                                    test_network::host_id(e.from),
                                                    qbn::node_version);
    membership_test::values<qbn::prop::ret, qbn::prop::is_chief, qbn::prop::chief_host> reply;
    ASSERT_TRUE(membership_test::exchange_with_host(node, port, kReplyWait, adds, &reply))
        << e.host;
    ASSERT_EQ(field<qbn::prop::ret>(reply), qbn::ret_ok) << e.host << "\n" << n.log_text();
  }

  const struct {
    const char* name;
    std::string origin;
    bool acts;
    bool after_the_parent;  // acts once the parent has resolved the name
  } cases[] = {
      {"a name of this machine's entry", "http://member.example:" + std::to_string(other_port),
       true, false},
      {"the own page over loopback", "http://127.0.0.1:" + p, true, false},
      {"a member's name, resolved by the parent", "http://member-two.mrv-test:" + p, true, true},
      {"a member's name the resolver never answers",
       "http://faraway.mrv-test:" + std::to_string(port + 2), false, false},
  };
  node_test::on_test_host on(net, node);
  ASSERT_TRUE(on.ok());
  int level = 3;
  for (const auto& c : cases) {
    const std::string request = "GET /set_attribute.xml?host=" + me + "&port=" + p +
                                "&loglevel=" + std::to_string(level++) + " HTTP/1.1\r\nHost: " +
                                me + "\r\nOrigin: " + c.origin + "\r\n\r\n";
    const std::string want = c.acts ? "<status>ok</status>\n" : "<status>forbidden</status>\n";
    // A name the parent resolves beside the connections may take it a few turns.
    const auto end = after(c.after_the_parent ? kWait : 0);
    std::string body;
    for (;;) {
      const auto started = std::chrono::steady_clock::now();
      body = parse(talk(node, port, request)).body;
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2))
          << c.name << ": no action waits for the resolver";
      if (body == want || std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(body, want) << c.name << "\n" << n.log_text();
  }
  ::close(silent);
}

// A page on loopback is the page of the sender's own machine. Two nodes on one test host, one
// listening on every interface and one on 127.0.0.2 alone; an action's Origin names a
// loopback address or localhost at the node's port, or at another port. Only from this machine
// (loopback or its own address) does such a page count, and then only where the node listens
// (all of 127.0.0.0/8 for the one on every interface; localhost is 127.0.0.1); from a host
// inside the network that is no member it is refused, as that host's own loopback.
TEST(WebOrigin, ALoopbackPageIsThisMachinesOnly) {
  NODE_TEST_NEEDS_TEST_NETWORK();
  test_network net(2);
  ASSERT_TRUE(net.ok()) << net.error();
  constexpr int node = 0, stranger = 1;
  ASSERT_EQ(net.run(node, "PATH=/usr/sbin:/sbin:$PATH; ip link set lo up"), 0);
  const std::string me = test_network::address(node);
  const struct {
    const char* name;
    std::string host;  // the node's -host, and where it is reached from this machine
  } listening[] = {{"on every interface", me}, {"on 127.0.0.2 alone", "127.0.0.2"}};
  std::vector<std::unique_ptr<node_test::node_process>> nodes;
  std::vector<int> ports;
  for (const auto& l : listening) {
    int port = node_test::free_port();
    while (!ports.empty() && port == ports.back()) port = node_test::free_port();
    auto n = std::make_unique<node_test::node_process>(
        "web_origin_test", fs::read_symlink("/proc/self/exe").parent_path());
    n->set_port(port);
    n->set_launcher(net.launcher(node));
    const std::string p = std::to_string(port);
    n->start({"-process_mode", "foreground", "-host", l.host, "-network_mode", "explicit",
              "-port", p, "-chief_host", l.host, "-chief_port", p, "-tmp_dir",
              n->dir().string() + "/", "-logfile", n->log().string(), "-subnet_a",
              "198.18.0.0/24"});
    ASSERT_TRUE(n->wait_for(n->log(), "udp-server ready for action", kWait)) << n->log_text();
    nodes.push_back(std::move(n));
    ports.push_back(port);
  }

  // The answer to an action sent from `source` on test host `from` to `to`:`port`; "" when no
  // connection could be made.
  const auto action_from = [&](int from, const std::string& source, const std::string& to,
                               int port, const std::string& target, const std::string& origin) {
    node_test::on_test_host on(net, from);
    if (!on.ok()) return std::string("<not on the host>");
    const int fd = node_test::connect_from(source, to, port);
    if (fd < 0) return std::string();
    const std::string p = std::to_string(port);
    write_all(fd, "GET /set_attribute.xml?host=" + target + "&port=" + p +
                      "&loglevel=5 HTTP/1.1\r\nHost: " + to + ":" + p + "\r\nOrigin: http://" +
                      origin + "\r\n\r\n");
    shutdown(fd, SHUT_WR);
    const std::string reply = read_all(fd, kReplyWait, [](const std::string&) { return false; });
    close(fd);
    return parse(reply).body;
  };
  const std::string ok = "<status>ok</status>\n", refused = "<status>forbidden</status>\n";
  const struct {
    const char* name;
    int from;
    std::string source;
  } senders[] = {
      {"a host inside the network, no member", stranger, test_network::address(stranger)},
      {"loopback", node, "127.0.0.1"},
      {"the machine's own address", node, me}};
  const struct {
    const char* name;
    std::string host;
    bool other_port;
    bool every_interface, one_address;  // whether it acts from this machine
  } origins[] = {{"127.0.0.1 at the port", "127.0.0.1", false, true, false},
                 {"127.0.0.2 at the port", "127.0.0.2", false, true, true},
                 {"localhost at the port", "localhost", false, true, false},
                 {"127.0.0.1 at another port", "127.0.0.1", true, false, false}};
  for (std::size_t l = 0; l < nodes.size(); ++l) {
    const int port = ports[l];
    for (const auto& s : senders) {
      // A node on a loopback address alone is reached from this machine only.
      const bool reached = l == 0 || s.from == node;
      const std::string to = s.from == stranger ? me : listening[l].host;
      for (const auto& o : origins) {
        const std::string what =
            std::string(listening[l].name) + ", from " + s.name + ", Origin " + o.name;
        const std::string origin = o.host + ":" + std::to_string(o.other_port ? port + 7 : port);
        const bool acts = s.from == node && (l == 0 ? o.every_interface : o.one_address);
        const std::string got = action_from(s.from, s.source, to, port, listening[l].host, origin);
        EXPECT_EQ(got, !reached ? "" : acts ? ok : refused) << what << "\n"
                                                              << nodes[l]->log_text();
      }
    }
  }
  EXPECT_TRUE(nodes[0]->wait_for(nodes[0]->log(),
                                 "set_attribute.xml refused: not sent from a page of this network "
                                 "(http://127.0.0.1:" + std::to_string(ports[0]) + ")",
                                 kWait))
      << nodes[0]->log_text();
  for (const auto& n : nodes) EXPECT_TRUE(node_test::process_alive(n->pid()));
}

}  // namespace
