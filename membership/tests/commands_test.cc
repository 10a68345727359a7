// The commands on a socket pair with tables in memory: the chief's updates (UHDB, PFRP), user
// ids (GUID), the registration check (CHRL), the attributes (SATT), and the requests to
// another node that build_ghpr, SATT and send_satt make.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <thread>

#include "membership/commands.h"
#include "membership/node_properties.h"
#include "membership/peer_request.h"
#include "membership/shared_steps.h"
#include "membership/tests/svar_fixture.h"
#include "node/config.h"
#include "node/connection.h"
#include "protocol/sys_io.h"
#include "node/peer_queries.h"
#include "node/tests/node_process.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace commands_test {

namespace p = qbn::prop;

std::string uname_text() {
  std::string t;
  qbn::system_uname(t);
  return t;
}
namespace msg = qbn::msg;
using membership_test::svar_test;
using membership_test::after_magic;
using membership_test::bytes;
using membership_test::parse;

// Tolerance for the performance figures, which are float results and not exact decimals.
constexpr float kTight = 1e-6f;

qbn::key_hdb_type key_of(const char* host, int port) {
  qbn::key_hdb_type k;
  qbn::copy_text_field(k.host, sizeof k.host, host);
  k.port = port;
  return k;
}

// Demands that the reply is exactly one two-byte code. Anything shorter, longer or unreadable
// gives 1000, which no test expects, so a malformed reply cannot pass for a return code.
short ret_of(const std::string& reply) {
  qbn::s2c_svar_rval r;
  field<p::ret>(r) = qbn::ret_unspecified;
  return membership_test::parse(reply, r) && reply.size() == 2 ? field<p::ret>(r) : short(1000);
}

// A peer on 127.0.0.1 that takes one request of list L after magic and submagic, keeps it and
// answers with `reply` (bytes); or, with `answer` false, never answers. Waits at most 5 s.
template <typename L>
class one_request_peer {
 public:
  // Port 0 in the zeroed address lets the kernel choose a free port. The socket listens before the
  // thread starts, so a client may connect as soon as the constructor returns; the connection
  // waits in the backlog until accept.
  one_request_peer(std::string reply, bool answer = true) : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, answer] {
      // If nobody connects within 5 s the thread gives up and got_ stays false, so a command that
      // never calls its peer fails the test instead of hanging it.
      pollfd pf{fd_, POLLIN, 0};
      if (poll(&pf, 1, 5000) <= 0) return;
      const int c = accept(fd_, nullptr, nullptr);
      // Four bytes of magic, which are read but not compared, then four bytes of submagic, put
      // together below with the lowest byte first.
      unsigned char head[8];
      got_ = qbn::read_full(c, head, 8) && request.read(c);
      if (got_) submagic = qbn::tag_text(head[4] | head[5] << 8 | head[6] << 16 |
                                         static_cast<unsigned int>(head[7]) << 24);
      // An empty reply writes nothing, and the close that follows shows the client an end of
      // stream. This is how the tests play a host that breaks off without answering.
      if (answer) (void)!write(c, reply_.data(), reply_.size());
      else {
        // Keeps the connection open and silent, so that the client runs into its own timeout and
        // not into an end of stream. The client's close also makes the descriptor readable and
        // ends the wait early.
        pollfd wait_close{c, POLLIN, 0};
        poll(&wait_close, 1, 5000);
      }
      close(c);
    });
  }
  // The thread uses fd_ and the other members, so it must have ended before the socket is closed
  // and the object goes away.
  ~one_request_peer() {
    join();
    close(fd_);
  }
  // May be called repeatedly: after the first join the thread is no longer joinable and the call
  // does nothing. Both got() and the destructor rely on this.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  // Joins first, because the thread fills request, submagic and got_ without a lock. Call it
  // before reading request or submagic; until then the thread may still be writing them.
  bool got() { join(); return got_; }

  qbn::c2s_svar<L> request;
  std::string submagic;

 private:
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  bool got_ = false;
  std::thread thread_;
};

// The bytes of a table, padding included, to compare before and after.
template <typename T>
std::string snapshot(const T& t) {
  return std::string(reinterpret_cast<const char*>(&t), sizeof t);
}

// The code as it travels on the wire, for the peers to answer with and for comparing replies: two
// bytes, so -2 becomes fe ff.
std::string ret_bytes(short ret) {
  qbn::s2c_svar_rval r;
  field<p::ret>(r) = ret;
  return membership_test::bytes(r);
}

class Commands : public svar_test {
 protected:
  // Enters the host directly and leaves the totals in vars alone. A test that finds them right
  // afterwards knows that the command under test counted the table anew.
  void add_host(const char* host, int port, short comm) {
    qbn::value_hdb_type v;
    v.num_threads_comm = comm;
    s_.hdb->insert(key_of(host, port), v);
  }
};

TEST_F(Commands, UhdbUpdatesAKnownHostAndPublishesTotals) {
  add_host("a", 1, 3);
  add_host("b", 2, 5);
  qbn::c2s_svar<msg::uhdb_req> req(qbn::cmd::UHDB);
  field<p::host>(req) = "a";
  field<p::port>(req) = 1;
  field<p::num_threads_priv>(req) = 2;
  field<p::num_threads_comm>(req) = 7;
  EXPECT_EQ(ret_of(svar(after_magic(req))), 0);
  const qbn::value_hdb_type* v = s_.hdb->lookup(key_of("a", 1));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->num_threads_priv, 2);
  EXPECT_EQ(v->num_threads_comm, 7);
  // The new count of "a" replaces its old 3, and "b" keeps its 5: 7 + 5 = 12.
  EXPECT_EQ(s_.vars->num_threads_comm_total, 12);
  EXPECT_EQ(s_.vars->host_count, 2);
  EXPECT_EQ(texts(new_lines()), "UHDB|UHDB: inc_news_transmission_id|");
}

TEST_F(Commands, StructureModifiedRaisesBothCounters) {
  s_.vars->news_transmission = 5;
  s_.vars->structure_changes = 2;
  // The text is logged as given, which is why the caller puts its command's name in front.
  qbn::mark_structure_modified(s_, "ADDS: inc_news_transmission_id [structure_modified]");
  EXPECT_EQ(s_.vars->news_transmission, 6);
  EXPECT_EQ(s_.vars->structure_changes, 3);
  const auto lines = new_lines();
  EXPECT_EQ(texts(lines), "ADDS: inc_news_transmission_id [structure_modified]|");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LOG_NOTICE);
}

TEST_F(Commands, UhdbForAnUnknownHostAndOutOfRange) {
  const struct {
    const char* name;
    short priv, comm;
    short ret;
    int news;  // raise of news_transmission
  } cases[] = {
      {"unknown host", 1, 1, 0, 3},
      {"communal count above 256", 0, 257, -1, 0},
      {"negative privileged count", -1, 0, -1, 0},
      {"both at the ends", 0, 256, 0, 3},
  };
  for (const auto& c : cases) {
    // The counter runs on through all rows, so each row compares only its own raise.
    const int news = s_.vars->news_transmission;
    qbn::c2s_svar<msg::uhdb_req> req(qbn::cmd::UHDB);
    field<p::host>(req) = "nobody";
    field<p::port>(req) = 9;
    field<p::num_threads_priv>(req) = c.priv;
    field<p::num_threads_comm>(req) = c.comm;
    EXPECT_EQ(ret_of(svar(after_magic(req))), c.ret) << c.name;
    EXPECT_EQ(s_.hdb->count, 0) << c.name;
    EXPECT_EQ(s_.vars->news_transmission - news, c.news) << c.name;
  }
}

TEST_F(Commands, PfrpFoldsFiguresOnTheChief) {
  s_.vars->is_chief = 1;
  add_host("a", 1, 0);
  // The first figure for a host is stored as it is. Later ones are folded in with nine tenths of
  // the old value and one tenth of the new: 0.9 * 2.0 + 0.1 * 4.0 = 2.2. Folding the first one
  // into the initial 0 would have given 0.2.
  const float expected[] = {2.0f, 2.2f};
  const float reported[] = {2.0f, 4.0f};
  for (int i = 0; i < 2; ++i) {
    qbn::c2s_svar<msg::pfrp_req> req(qbn::cmd::PFRP);
    field<p::performance_report>(req).insert({"a", 1, reported[i]});
    // A host that is not in the database is passed over. The answer is still 0, and the count
    // after the loop shows that no entry was made for it.
    field<p::performance_report>(req).insert({"stranger", 1, 9.0f});
    EXPECT_EQ(ret_of(svar(after_magic(req))), 0) << i;
    EXPECT_NEAR(s_.hdb->lookup(key_of("a", 1))->performance, expected[i], kTight) << i;
    EXPECT_EQ(texts(new_lines()), "PFRP|PFRP: host database updated.|") << i;
  }
  EXPECT_EQ(s_.hdb->count, 1);
}

TEST_F(Commands, PfrpOnANonChiefLeavesTheRequestUnread) {
  add_host("a", 1, 0);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  qbn::c2s_svar<msg::pfrp_req> req(qbn::cmd::PFRP);
  field<p::performance_report>(req).insert({"a", 1, 3.0f});
  // serve_pfrp is called directly here, past the point where the submagic is consumed, so those
  // four bytes are cut off and only the values are sent.
  const std::string body = after_magic(req).substr(4);
  (void)!write(sv[0], body.data(), body.size());
  qbn::serve_pfrp(s_, sv[1]);
  // Holds the two-byte answer first and then the unread request. The body with its one entry must
  // stay within 64 bytes, or the length check on the second read would fail.
  char buf[64];
  EXPECT_EQ(read(sv[0], buf, sizeof buf), 2);
  EXPECT_EQ(ret_bytes(-2), std::string(buf, 2));
  // Reads from the node's own end: the full length is there only if the handler answered -2
  // without taking a byte of the request.
  EXPECT_EQ(read(sv[1], buf, sizeof buf), static_cast<ssize_t>(body.size()));  // still there
  close(sv[0]);
  close(sv[1]);
  EXPECT_EQ(s_.hdb->lookup(key_of("a", 1))->performance, 0.0f);
}

TEST_F(Commands, ChrlChecksRegistrationAndVersion) {
  add_host("member", 7, 0);
  // The rows fix the order of the checks. A node that is not the chief answers -2 even for a
  // registered host; then an unregistered host gets -11 whatever its version; only a registered
  // one is compared by version and gets -10. The major version is the top byte, so 2 << 24 is
  // major 2.
  const struct {
    const char* name;
    bool chief;
    const char* host;
    unsigned int version;
    short ret;
  } cases[] = {
      {"registered, same major", true, "member", qbn::node_version, 0},
      {"registered, other major", true, "member", 2u << 24, -10},
      {"unknown host", true, "stranger", qbn::node_version, -11},
      {"unknown host, other major", true, "stranger", 2u << 24, -11},
      {"not the chief", false, "member", qbn::node_version, -2},
  };
  for (const auto& c : cases) {
    s_.vars->is_chief = c.chief ? 1 : 0;
    qbn::c2s_svar<msg::chrl_req> req(qbn::cmd::CHRL);
    field<p::host>(req) = c.host;
    field<p::port>(req) = 7;
    field<p::version>(req) = c.version;
    EXPECT_EQ(ret_of(svar(after_magic(req))), c.ret) << c.name;
  }
}

TEST_F(Commands, GuidEntersUsers) {
  // Asks for an id over the wire and returns it. The host is the same in each call, so differences
  // between ids come from the user name or the fade.
  auto guid = [this](const std::string& user, int fade) {
    qbn::c2s_svar<msg::guid_req> req(qbn::cmd::GUID);
    field<p::user>(req) = user;
    field<p::host>(req) = "h";
    field<p::color_fade>(req) = fade;
    qbn::s2c_c_gvar<msg::guid_rep> reply;
    EXPECT_TRUE(parse(svar(after_magic(req)), reply)) << user << " " << fade;
    return field<p::id_user>(reply);
  };
  // The fade takes part in the id: the same user on the same host with another fade is a second
  // user with an entry of its own.
  const std::uint32_t id0 = guid("anna", 0), id1 = guid("anna", 1);
  EXPECT_NE(id0, id1);
  EXPECT_EQ(s_.udb->count, 2);
  EXPECT_STREQ(s_.udb->lookup({id0})->name, "anna");
  EXPECT_STREQ(s_.udb->lookup({id0})->host, "h");

  // At fade 8 the colour has reached full white, whatever the name.
  const std::uint32_t white = guid("bert", 8);
  EXPECT_EQ(s_.udb->lookup({white})->color, 0xFFFFFFu);

  const std::string long_name(40, 'x');
  const std::uint32_t id_long = guid(long_name, 0);
  // The stored name is cut to 31 characters and a terminating null, while the id is made from all
  // 40, as the comparison with make_user_id_and_color shows. Making the id from the stored name
  // would give another one.
  EXPECT_EQ(std::string(s_.udb->lookup({id_long})->name), long_name.substr(0, 31));
  std::uint32_t expected_id = 0, color = 0;
  make_user_id_and_color(long_name, "h", 0, expected_id, color);
  EXPECT_EQ(id_long, expected_id);

  // Runs until the count reaches the capacity and not for a fixed number of rounds, since the
  // users entered above already take up some of the places.
  for (std::uint32_t i = 0; s_.udb->count < qbn::user_database::capacity; ++i)
    s_.udb->insert({0x10000000u + i}, qbn::value_udb_type{});
  const std::string before = snapshot(*s_.udb);
  // With the table full the user still gets an id, but nothing is stored: the table stays the same
  // byte for byte and no older user is pushed out.
  EXPECT_NE(guid("carl", 0), 0u);
  EXPECT_EQ(snapshot(*s_.udb), before);
}

// A request that carries a value for every attribute, while the flags say which of them count. The
// log level and thread counts differ from those the Satt fixture sets (3 against 5, 6 and 0
// against 1), so a value stored without its flag is noticed.
qbn::satt_request satt(unsigned int flags) {
  qbn::satt_request r(qbn::cmd::SATT);
  field<p::attr_flags>(r) = flags;
  field<p::loglevel>(r) = 3;
  field<p::num_threads_comm>(r) = 6;
  field<p::num_threads_priv>(r) = 0;
  field<p::network_mode>(r) = 1;
  field<p::subnet_a>(r) = {0x0a000000u, 8};
  field<p::subnet_b>(r) = {0xc0a80000u, 16};
  field<p::subnet_c>(r) = {0xac100000u, 12};
  return r;
}

class Satt : public svar_test {
 protected:
  void SetUp() override {
    svar_test::SetUp();
    s_.vars->loglevel = 5;
    s_.res->num_threads_comm = 1;
    s_.res->num_threads_priv = 1;
  }
  qbn::node_property_list run(const qbn::satt_request& r) {
    qbn::node_property_list l;
    EXPECT_TRUE(parse(svar(after_magic(r)), l));
    return l;
  }
};

TEST_F(Satt, NoFlagsChangeNothing) {
  const std::string vars = snapshot(*s_.vars);
  // These two bits select none of the attributes, so the values that come with them must be
  // ignored.
  const qbn::node_property_list l = run(satt(0x80 | 0x100));
  EXPECT_EQ(snapshot(*s_.vars), vars);
  EXPECT_EQ(s_.res->num_threads_comm, 1);
  // The reply to SATT is built without asking the chief, which leaves the status "undefined".
  EXPECT_EQ(field<p::chief_status>(l), "undefined");
  EXPECT_EQ(field<p::loglevel>(l), 5);
  EXPECT_EQ(texts(new_lines()), "SATT|");
}

TEST_F(Satt, EachFlagStoresItsValue) {
  const qbn::node_property_list l =
      run(satt(qbn::satt_loglevel | qbn::satt_network_mode | qbn::satt_subnet_a |
               qbn::satt_subnet_b | qbn::satt_subnet_c));
  EXPECT_EQ(s_.vars->loglevel, 3);
  EXPECT_EQ(s_.vars->network_mode, 1);
  EXPECT_EQ(s_.vars->subnet_b.address, 0xc0a80000u);
  EXPECT_EQ(s_.vars->subnet_c.prefix, 12);
  EXPECT_EQ(field<p::loglevel>(l), 3);
  // The default shown is the one from the configuration; setting the level at run time changes
  // loglevel and leaves def_loglevel as it was.
  EXPECT_EQ(field<p::def_loglevel>(l), qbn::node_config.origins[qbn::item_loglevel]);
  EXPECT_EQ(field<p::subnet_a>(l).address, 0x0a000000u);
  EXPECT_EQ(texts(new_lines()),
            "SATT|SATT: loglevel: 3|SATT: network_mode: 1|SATT: subnet_a: 10.0.0.0/8|"
            "SATT: subnet_b: 192.168.0.0/16|SATT: subnet_c: 172.16.0.0/12|");
}

TEST_F(Satt, OutOfRangeIsRefused) {
  // Each value lies just outside its range: levels end at 7, thread counts run from 0 to 256,
  // network modes end at 2 and prefixes at 32.
  const struct {
    const char* name;
    unsigned int flag;
    void (*set)(qbn::satt_request&);
    const char* line;
  } cases[] = {
      {"loglevel 8", qbn::satt_loglevel, [](qbn::satt_request& r) { field<p::loglevel>(r) = 8; },
       "SATT: loglevel out of range (8), request refused."},
      {"communal threads 257", qbn::satt_num_threads_comm,
       [](qbn::satt_request& r) { field<p::num_threads_comm>(r) = 257; },
       "SATT: num_threads_comm out of range (257), request refused."},
      {"privileged threads -1", qbn::satt_num_threads_priv,
       [](qbn::satt_request& r) { field<p::num_threads_priv>(r) = -1; },
       "SATT: num_threads_priv out of range (-1), request refused."},
      {"network mode 3", qbn::satt_network_mode,
       [](qbn::satt_request& r) { field<p::network_mode>(r) = 3; },
       "SATT: network_mode out of range (3), request refused."},
      {"prefix 33", qbn::satt_subnet_c,
       [](qbn::satt_request& r) { field<p::subnet_c>(r).prefix = 33; },
       "SATT: subnet_c out of range (33), request refused."},
  };
  for (const auto& c : cases) {
    // In all rows but the first a valid log level of 3 goes along with the bad value. Finding the
    // level still at 5 proves that the whole request is checked before anything is stored.
    qbn::satt_request r = satt(qbn::satt_loglevel | c.flag);
    c.set(r);
    const std::string vars = snapshot(*s_.vars);
    const qbn::node_property_list l = run(r);
    EXPECT_EQ(snapshot(*s_.vars), vars) << c.name;
    EXPECT_EQ(s_.res->num_threads_comm, 1) << c.name;
    EXPECT_EQ(s_.res->num_threads_priv, 1) << c.name;
    EXPECT_EQ(field<p::loglevel>(l), 5) << c.name;
    const auto lines = new_lines();
    // The entry line and the refusal. A line for a stored value between them would mean that part
    // of the request was carried out.
    ASSERT_EQ(lines.size(), 2u) << c.name << ": " << texts(lines);
    EXPECT_EQ(lines[1].text, c.line) << c.name;
    EXPECT_EQ(lines[1].level, LOG_ERR) << c.name;
  }
  // A value out of range whose flag is not set is not looked at.
  qbn::satt_request r = satt(qbn::satt_loglevel);
  field<p::num_threads_comm>(r) = 999;
  run(r);
  EXPECT_EQ(s_.vars->loglevel, 3);
}

TEST_F(Satt, ThreadCountsGoToTheChief) {
  // Stands in for the chief and answers 0. It must exist before the request is sent, because
  // chief_port is taken from the port it was given.
  one_request_peer<msg::uhdb_req> chief(ret_bytes(0));
  std::snprintf(s_.vars->chief_host, sizeof s_.vars->chief_host, "127.0.0.1");
  s_.vars->chief_port = chief.port();
  qbn::satt_request r = satt(qbn::satt_num_threads_comm);
  const qbn::node_property_list l = run(r);
  // Only the count whose flag is set changes on the node; the other stays at the fixture's 1.
  EXPECT_EQ(s_.res->num_threads_comm, 6);
  EXPECT_EQ(s_.res->num_threads_priv, 1);
  EXPECT_EQ(field<p::num_threads_comm>(l), 6);
  ASSERT_TRUE(chief.got());
  EXPECT_EQ(chief.submagic, "UHDB");
  EXPECT_EQ(field<p::host>(chief.request), "node");
  EXPECT_EQ(field<p::port>(chief.request), 4000);
  EXPECT_EQ(field<p::num_threads_comm>(chief.request), 6);
  EXPECT_EQ(field<p::num_threads_priv>(chief.request), 0);  // as the client left it
  EXPECT_EQ(texts(new_lines()),
            "SATT|SATT: num_threads_comm: 6|update_host_db: done.|");
}

TEST_F(Satt, AnUnreachableChiefIsLogged) {
  s_.vars->chief_host[0] = '\0';  // a name that does not resolve
  s_.vars->chief_port = 1;
  run(satt(qbn::satt_num_threads_priv));
  const auto lines = new_lines();
  // The entry, one line for the value, and last the failure to reach the chief. The client still
  // gets its property list, which run() checks.
  ASSERT_EQ(lines.size(), 3u) << texts(lines);
  EXPECT_EQ(lines[2].text, "update_host_db: connect.");
  EXPECT_EQ(lines[2].level, LOG_ERR);
}

class Properties : public svar_test {};

TEST_F(Properties, ChiefStatusFromTheChiefsAnswer) {
  // The answers -11 and -2 have texts of their own, while 5 and -12 fall to the common "undefined
  // error code". The empty answer closes the connection without a code and is reported as a failed
  // read.
  const struct {
    const char* name;
    std::string answer;
    const char* status;
  } cases[] = {
      {"registered", ret_bytes(0), "ok"},
      {"not checked in", ret_bytes(-11), "not checked in at chief"},
      {"not chief", ret_bytes(-2), "not chief"},
      {"code without text", ret_bytes(5), "undefined error code"},
      {"code -12", ret_bytes(-12), "undefined error code"},
      {"no answer", "", "could not read from host"},
  };
  std::snprintf(s_.vars->chief_host, sizeof s_.vars->chief_host, "127.0.0.1");
  for (const auto& c : cases) {
    // A peer serves a single request, so each row needs a new one, and chief_port has to follow
    // its new port.
    one_request_peer<msg::chrl_req> chief(c.answer);
    s_.vars->chief_port = chief.port();
    qbn::node_property_list l;
    qbn::build_ghpr(s_, l, true);
    EXPECT_EQ(field<p::chief_status>(l), c.status) << c.name;
    ASSERT_TRUE(chief.got()) << c.name;
    EXPECT_EQ(chief.submagic, "CHRL") << c.name;
    EXPECT_EQ(field<p::host>(chief.request), "node") << c.name;
    EXPECT_EQ(field<p::version>(chief.request), qbn::node_version) << c.name;
  }
}

TEST_F(Properties, ChiefStatusWithoutAnExchange) {
  // None of these rows reaches a chief. The first has an empty chief name, which would fail to
  // resolve, so its "ok" shows that a chief reports on itself without connecting. The second has a
  // usable address but is told not to ask.
  const struct {
    const char* name;
    bool chief;
    const char* host;
    bool ask;
    const char* status;
  } cases[] = {
      {"on the chief", true, "", true, "ok"},
      {"not asked", false, "127.0.0.1", false, "undefined"},
      {"chief name that does not resolve", false, "", true,
       "could not connect to host"},
  };
  for (const auto& c : cases) {
    s_.vars->is_chief = c.chief ? 1 : 0;
    std::snprintf(s_.vars->chief_host, sizeof s_.vars->chief_host, "%s", c.host);
    s_.vars->chief_port = 1;
    qbn::node_property_list l;
    qbn::build_ghpr(s_, l, c.ask);
    EXPECT_EQ(field<p::chief_status>(l), c.status) << c.name;
    EXPECT_EQ(field<p::is_chief>(l), c.chief ? 1 : 0) << c.name;
  }
}

TEST_F(Properties, ValuesOfTheNode) {
  s_.num_cores = 3;
  s_.pid = 1234;
  s_.own_ip = 0x7f000001;
  s_.res->num_threads_priv = 2;
  s_.vars->network_mode = 2;
  qbn::node_property_list l;
  qbn::build_ghpr(s_, l, false);
  EXPECT_EQ(field<p::num_cores>(l), 3);
  EXPECT_EQ(field<p::pid>(l), 1234);
  EXPECT_EQ(field<p::ip_sddr_str>(l), "127.0.0.1");
  EXPECT_EQ(field<p::num_threads_priv>(l), 2);
  EXPECT_EQ(field<p::network_mode>(l), 2);
  EXPECT_EQ(field<p::version>(l), qbn::node_version);
  EXPECT_EQ(field<p::host>(l), qbn::node_config.host);
  EXPECT_EQ(field<p::uname>(l), uname_text());
  EXPECT_FALSE(field<p::uname>(l).empty());
  EXPECT_EQ(field<p::def_subnet_c>(l), qbn::node_config.origins[qbn::item_subnet_c]);
}

TEST_F(Properties, SendSattTellsHowItEnded) {
  qbn::satt_request r = satt(0);
  {
    // An empty property list is enough here: satt(0) selects no attribute, so nothing in the reply
    // is compared with the request.
    qbn::node_property_list answer;
    one_request_peer<msg::satt_req> node(bytes(answer));
    EXPECT_EQ(qbn::send_satt(s_, "127.0.0.1", node.port(), r), "ok");
    EXPECT_TRUE(node.got());
    EXPECT_EQ(node.submagic, "SATT");
  }
  EXPECT_EQ(qbn::send_satt(s_, "", 1, r), "could not resolve host");
  {
    // Takes the request and closes without a reply, so the exchange fails in its last step.
    one_request_peer<msg::satt_req> silent("");
    EXPECT_EQ(qbn::send_satt(s_, "127.0.0.1", silent.port(), r), "read failed");
  }
  const auto lines = new_lines();
  // Each call logs its entry and then one outcome. The name that does not resolve is logged as a
  // failed connect, and only the returned text tells the two apart.
  EXPECT_EQ(texts(lines),
            "send_satt|send_satt: done.|send_satt|send_satt: connect failed.|send_satt|"
            "send_satt: read failed.|");
}

TEST_F(Properties, SendSattReadsBackWhatItSet) {
  // The reply as a target that holds log level 5, one thread each, and the subnets of satt().
  const auto target = [] {
    qbn::node_property_list l;
    field<p::loglevel>(l) = 5;
    field<p::num_threads_comm>(l) = 1;
    field<p::num_threads_priv>(l) = 1;
    field<p::network_mode>(l) = 1;
    field<p::subnet_a>(l) = {0x0a000000u, 8};
    field<p::subnet_b>(l) = {0xc0a80000u, 16};
    field<p::subnet_c>(l) = {0xac100000u, 12};
    return l;
  };
  // The reply is the same in each row, so the outcome depends on what was asked. An attribute
  // without its flag is not compared: satt() asks for level 3 and the target shows 5, which
  // matters only when satt_loglevel is set. If a flagged value differs, an impossible one such as
  // 9 is named with its range error, and a possible one gives "refused by the target".
  const struct {
    const char* name;
    unsigned int flags;
    void (*set)(qbn::satt_request&);
    const char* status;
  } cases[] = {
      {"every value shown", qbn::satt_loglevel | qbn::satt_num_threads_priv | qbn::satt_subnet_a,
       [](qbn::satt_request& r) {
         field<p::loglevel>(r) = 5;
         field<p::num_threads_priv>(r) = 1;
       },
       "ok"},
      {"a value not set may differ", qbn::satt_num_threads_priv,
       [](qbn::satt_request& r) { field<p::num_threads_priv>(r) = 1; }, "ok"},
      {"log level out of range", qbn::satt_loglevel,
       [](qbn::satt_request& r) { field<p::loglevel>(r) = 9; }, "refused: loglevel 9 out of range"},
      {"communal threads out of range", qbn::satt_loglevel | qbn::satt_num_threads_comm,
       [](qbn::satt_request& r) {
         field<p::loglevel>(r) = 5;
         field<p::num_threads_comm>(r) = 999;
       },
       "refused: num_threads_comm 999 out of range"},
      {"a value in range not taken", qbn::satt_loglevel, [](qbn::satt_request&) {},
       "refused by the target"},
      {"another subnet address", qbn::satt_subnet_b,
       [](qbn::satt_request& r) { field<p::subnet_b>(r).address = 0xc0a90000u; },
       "refused by the target"},
  };
  for (const auto& c : cases) {
    qbn::satt_request r = satt(c.flags);
    c.set(r);
    one_request_peer<msg::satt_req> node(bytes(target()));
    EXPECT_EQ(qbn::send_satt(s_, "127.0.0.1", node.port(), r), c.status) << c.name;
    const auto lines = new_lines();
    ASSERT_FALSE(lines.empty()) << c.name;
    // Success ends with the plain line. A refusal names host, port and reason at warning level,
    // and the port is different on each run, so the text is put together from the peer.
    if (std::string(c.status) == "ok") {
      EXPECT_EQ(lines.back().text, "send_satt: done.") << c.name;
    } else {
      EXPECT_EQ(lines.back().text,
                "send_satt: 127.0.0.1:" + std::to_string(node.port()) + " " + c.status + ".")
          << c.name;
      EXPECT_EQ(lines.back().level, LOG_WARNING) << c.name;
    }
  }
}

TEST(PeerRequest, AWaitThatTimesOut) {
  // Accepts the connection and reads the request but never answers, so the wait for the reply is
  // the step that fails.
  one_request_peer<msg::satt_req> mute("", false);
  qbn::satt_request r = satt(0);
  qbn::node_property_list reply;
  // Far below the peer's own wait of 5 s, so the client gives up first.
  constexpr double kShortWait = 0.2;
  const qbn::peer_result res =
      qbn::peer_request("127.0.0.1", mute.port(), kShortWait, r, &reply, nullptr);
  EXPECT_EQ(res.step, qbn::peer_step::select_read);
  EXPECT_STREQ(slct_status_text(res.status), "timeout");
}

}  // namespace
