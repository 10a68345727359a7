// User ids and colours, the white-space test, writing to a connection, the load document and
// the host-database file.
#include "node/peer_queries.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "lens/ldp_database.h"
#include "node/hash_id.h"
#include "protocol/info_lists.h"
#include "protocol/property_access.h"
#include "node/host_db_file.h"
#include "node/tests/memory_server.h"

namespace peer_queries_test {

namespace p = qbn::prop;

// A user name whose id on host "h" with number n has the hue h; the search is bounded.
std::string name_with_hue(std::uint32_t hue, int n) {
  // If the hash spreads evenly, a given hue turns up about once in 1530 names, so the bound leaves
  // ample room and still ends the search.
  for (int i = 0; i < 200000; ++i) {
    const std::string name = 'u' + std::to_string(i);
    if (qbn::hash_id(name, "h", static_cast<std::uint32_t>(n)) % 1530u == hue) return name;
  }
  // Every candidate starts with 'u', so the empty name can only mean that the search failed; the
  // caller asserts on it.
  return "";
}

// The hue circle has 1530 steps, six runs of 255: hue 0 is red, 255 yellow, 765 cyan, and 1529 is
// one step short of red again. The number n fades the colour towards white: 1 lifts the empty
// channels of red from 0 to 1, 8 is already white, 9 stays white, and a negative n fades nothing.
TEST(UserIds, ColoursOfTheHueCircleAndTheFade) {
  const struct {
    std::uint32_t hue;
    int n;
    std::uint32_t color;
  } cases[] = {
      {0, 0, 0xff0000},    {255, 0, 0xffff00},  {765, 0, 0x00ffff},  {1529, 0, 0xff0001},
      {0, 1, 0xff0101},    {300, 8, 0xffffff},  {300, 9, 0xffffff},  {0, -1, 0xff0000},
  };
  for (const auto& c : cases) {
    // The number is part of the hash, so each row needs a name found with its own n; -1 wraps to
    // 4294967295 in the search and in the check below alike.
    const std::string name = name_with_hue(c.hue, c.n);
    ASSERT_FALSE(name.empty()) << c.hue;
    std::uint32_t id = 0, color = 0;
    make_user_id_and_color(name, "h", c.n, id, color);
    EXPECT_EQ(id, qbn::hash_id(name, "h", static_cast<std::uint32_t>(c.n)));
    EXPECT_EQ(color, c.color) << "hue " << c.hue << ", n " << c.n;
  }
}

TEST(PeerQueries, WhiteSpace) {
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) EXPECT_TRUE(is_space_char(c)) << c;
  for (int c : {int('a'), 0, int('_'), 0x1c, 127}) EXPECT_FALSE(is_space_char(c)) << c;
}

TEST(PeerQueries, WritePlainString) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_TRUE(write_plain_string(sv[0], "abc", 3));
  // A zero length succeeds and sends nothing. The socket is a byte stream, so the read below could
  // return the bytes of both writes together; getting exactly 3 shows that this one added none.
  EXPECT_TRUE(write_plain_string(sv[0], "ignored", 0));
  char got[8] = {};
  EXPECT_EQ(read(sv[1], got, sizeof got), 3);
  EXPECT_STREQ(got, "abc");
  close(sv[1]);
  // A write to a closed peer raises SIGPIPE, which by default would end the whole test process;
  // ignored, it lets the failure come back as a return value.
  signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(write_plain_string(sv[0], "abc", 3)) << "the peer has gone";
  signal(SIGPIPE, SIG_DFL);
  close(sv[0]);
}

class Tables : public node_test::memory_server_test {
 protected:
  Tables() : memory_server_test("peer_queries_test") {}
  // `id` goes into the row's value, while host and port form the key; the rows of `uhdb` name a
  // host by this id.
  void add_host(const char* host, int port, std::uint32_t id, const char* sys, short comm,
                short priv) {
    qbn::key_hdb_type k;
    qbn::copy_text_field(k.host, sizeof k.host, host);
    k.port = port;
    qbn::value_hdb_type v;
    v.id_host = id;
    qbn::copy_text_field(v.sys_hostname, sizeof v.sys_hostname, sys);
    v.num_threads_comm = comm;
    v.num_threads_priv = priv;
    v.version = 1;
    v.performance = 2.5f;
    s_.hdb->insert(k, v);
  }
  std::string load() {
    std::ostringstream os;
    build_load_xml(s_, os);
    return os.str();
  }
};

TEST_F(Tables, LoadDocument) {
  // With empty tables the users element is still written, but no threads element.
  EXPECT_EQ(load(), "<load>\n\t<users>\n\t</users>\n</load>\n");
  qbn::value_udb_type u;
  qbn::copy_text_field(u.name, sizeof u.name, "u<");
  qbn::copy_text_field(u.host, sizeof u.host, "h");
  u.color = 0xff;
  s_.udb->insert({0xab}, u);
  add_host("n1&", 1, 0x7f000001u, "s&", 4, 1);
  // A host without threads keeps its comm and priv elements, each holding a line of tabs only.
  add_host("n2", 2, 0x7f000002u, "s2", 0, 0);
  // The user holds two of n1's four comm threads and not its one priv thread: the idle ones come
  // first as 0, then the user's id twice, giving 0 0 ab ab.
  s_.uhdb->insert({0xab, 0x7f000001u}, {0, 2});
  s_.uhdb->insert({0xab, 0x99u}, {5, 5});  // a host the database does not know
  EXPECT_EQ(load(),
            "<load>\n"
            "\t<users>\n"
            "\t\t<user>\n"
            "\t\t\t<id_user>ab</id_user>\n"
            "\t\t\t<user>u&lt;</user>\n"
            "\t\t\t<host>h</host>\n"
            "\t\t\t<color>0000ff</color>\n"
            "\t\t</user>\n"
            "\t</users>\n"
            "\t<threads>\n"
            "\t\t<status>ok</status>\n"
            "\t\t<host>n1&amp;</host>\n"
            "\t\t<port>1</port>\n"
            "\t\t<sys_hostname>s&amp;</sys_hostname>\n"
            "\t\t<comm>\n"
            "\t\t\t<clnt>0</clnt><clnt>0</clnt><clnt>ab</clnt><clnt>ab</clnt>\n"
            "\t\t</comm>\n"
            "\t\t<priv>\n"
            "\t\t\t<clnt>0</clnt>\n"
            "\t\t</priv>\n"
            "\t</threads>\n"
            "\t<threads>\n"
            "\t\t<status>ok</status>\n"
            "\t\t<host>n2</host>\n"
            "\t\t<port>2</port>\n"
            "\t\t<sys_hostname>s2</sys_hostname>\n"
            "\t\t<comm>\n"
            "\t\t\t\n"
            "\t\t</comm>\n"
            "\t\t<priv>\n"
            "\t\t\t\n"
            "\t\t</priv>\n"
            "\t</threads>\n"
            "</load>\n");
}

TEST_F(Tables, HostDatabaseFileCarriesTheTableOver) {
  add_host("n1", 1, 0x7f000001u, "s1", 4, 1);
  add_host("n2", 2, 0x7f000002u, "s2", 0, 3);
  const std::string path = (dir_ / "hosts.legacy").string();
  std::string err;
  ASSERT_TRUE(save_host_database_file(s_, path, err)) << err;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the owner may read or write the saved file, whatever the table holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const qbn::host_database before = *s_.hdb;
  s_.hdb->count = 0;
  ASSERT_TRUE(load_host_database_file(s_, path));
  ASSERT_EQ(s_.hdb->count, 2);
  EXPECT_EQ(std::memcmp(s_.hdb->places, before.places, 2 * sizeof before.places[0]), 0);

  // A file others may write is not the node's own: it is not read.
  chmod(path.c_str(), 0666);
  // Emptied again, so that the count shows whether the refused load added rows.
  s_.hdb->count = 0;
  EXPECT_FALSE(load_host_database_file(s_, path));
  EXPECT_EQ(s_.hdb->count, 0);
  EXPECT_FALSE(load_host_database_file(s_, (dir_ / "missing").string()));
}

TEST(PeerQueries, LensModelListFromTheDatabase) {
  ph::ldp::database::register_builtins();
  ph::ldp::ldm_entry plugin;
  plugin.path = "/plugins";
  plugin.filename = "libfake.so";
  ph::ldp::database::models["zz_no_prototype"] = plugin;
  qbn::ld_model_info_list l;
  l.host = "kept";
  // This blank record stays at index 0, so the models start at index 1: one kept, five built in
  // and one plugin make seven.
  l.records.emplace_back();  // appended to, not cleared
  qbn::fill_ld_model_info_list(l);
  // The model database is shared by the process, so it is cleared before the assertions, which may
  // leave the test early.
  ph::ldp::database::clear();
  ASSERT_EQ(l.records.size(), 7u);
  EXPECT_EQ(l.host, "kept");
  const auto& builtin = l.records[1];
  EXPECT_EQ(field<p::ldm_linking>(builtin), 1);
  EXPECT_EQ(field<p::ldm_path>(builtin), "-");
  EXPECT_EQ(field<p::ldm_filename>(builtin), "-");
  EXPECT_EQ(field<p::ldm_header>(builtin), "1.0.8");
  // Strictly rising names over records 1 to 5 show that the built-in models are sorted and that
  // none appears twice.
  for (std::size_t i = 2; i < 6; ++i)
    EXPECT_LT(field<p::ldm_name>(l.records[i - 1]), field<p::ldm_name>(l.records[i]));
  const auto& last = l.records[6];
  EXPECT_EQ(field<p::ldm_name>(last), "zz_no_prototype");
  EXPECT_EQ(field<p::ldm_linking>(last), 2);
  EXPECT_EQ(field<p::ldm_path>(last), "/plugins");
  EXPECT_EQ(field<p::ldm_filename>(last), "libfake.so");
  // The plugin entry was given only a path and a file name, so there is no header version to
  // report.
  EXPECT_EQ(field<p::ldm_header>(last), "None");
}

}  // namespace
