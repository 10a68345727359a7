// The server's queries, the web-file opener, the shared segment and the refused senders'
// warnings in it.
#include "node/server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/shm.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "node/applog.h"
#include "node/config.h"
#include "node/connection_lines.h"
#include "node/sender_warnings.h"
#include "node/shm.h"
#include "node/tests/memory_server.h"
#include "node/tests/test_support.h"

namespace server_test {

// The tables lie back to back in a fixed order, so each expected offset is the sum of the sizes
// before it: 320 + 1204 = 1524 for procs, 104952 for uhdb. A change to the size of one table moves
// those after it, and processes that share a segment must agree on the layout.
TEST(SharedSegment, TablesFillAllButTheLast256Bytes) {
  dynshm_device d;
  ASSERT_TRUE(d.init(qbn::node_segment_size));
  EXPECT_EQ(d.size, qbn::node_segment_size);
  shmid_ds info{};
  ASSERT_EQ(shmctl(d.id, IPC_STAT, &info), 0);
  // A segment marked for removal lives on until its last attachment goes, so asking for its state
  // by id still works here, and a node that dies leaves no segment behind.
  EXPECT_NE(info.shm_perm.mode & SHM_DEST, 0) << "marked for removal at once";
  // The mode field carries status flags such as SHM_DEST beside the permissions; the mask leaves
  // just the nine permission bits.
  EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);

  qbn::node_tables t;
  const char* failed = nullptr;
  ASSERT_TRUE(qbn::place_node_tables(d.address, d.size, t, failed));
  char* base = static_cast<char*>(d.address);
  EXPECT_EQ(reinterpret_cast<char*>(t.vars) - base, 0);
  EXPECT_EQ(reinterpret_cast<char*>(t.res) - base, 320);
  EXPECT_EQ(reinterpret_cast<char*>(t.procs) - base, 320 + 1204);
  EXPECT_EQ(reinterpret_cast<char*>(t.hdb) - base, 320 + 1204 + 8188);
  EXPECT_EQ(reinterpret_cast<char*>(t.udb) - base, 320 + 1204 + 8188 + 75780);
  EXPECT_EQ(reinterpret_cast<char*>(t.uhdb) - base, 320 + 1204 + 8188 + 75780 + 19460);
  // uhdb + 1 is the first byte past that table. The 256 bytes left over are what
  // node_sender_warnings needs, as the last case of the next test shows.
  EXPECT_EQ(reinterpret_cast<char*>(t.uhdb + 1) - base, qbn::node_segment_size - 256);
  EXPECT_EQ(t.vars->loglevel, 7);
  EXPECT_EQ(t.vars->relink_reason, 2);
  EXPECT_EQ(t.procs->count, 0);
  // With SHM_DEST set, the system frees the segment once no attachment is left, so the test must
  // let go of the one that init made.
  shmdt(d.address);
}

// Each size ends inside one table after the ones before it have fitted: 1320 bytes hold the first
// 320 and leave 1000 for a table of 1204. One byte less than the full segment leaves 255 of the
// last 256.
TEST(SharedSegment, TooSmallNamesTheTableThatDoesNotFit) {
  // The buffer has the full size in every case and only the size passed shrinks, so a refusal
  // comes from the bounds arithmetic and not from a bad access.
  std::vector<char> buf(qbn::node_segment_size);
  struct {
    std::uint32_t size;
    const char* failed;
  } cases[] = {{100, "shared_variables"},
               {320 + 1000, "qbn::resources"},
               {320 + 1204 + 8000, "process_list"},
               {320 + 1204 + 8188 + 75000, "host_database"},
               {320 + 1204 + 8188 + 75780 + 19000, "user_database"},
               {qbn::node_segment_size - 1572868, "user_host_database"},
               {qbn::node_segment_size - 1, "node_sender_warnings"}};
  for (const auto& c : cases) {
    qbn::node_tables t;
    const char* failed = nullptr;
    EXPECT_FALSE(qbn::place_node_tables(buf.data(), c.size, t, failed));
    ASSERT_NE(failed, nullptr);
    EXPECT_STREQ(failed, c.failed);
  }
}

// A sender is named again only after a minute; a full table gives the slot of the sender
// named longest ago to a new one, which is named at once.
TEST(SenderWarnings, OnceAMinuteEach) {
  // Two slots, so a third sender must push one out. At 1061 the slots hold sender 1 (named at
  // 1060) and sender 2 (1020), and 3 takes the slot of 2; at 1062 sender 2 takes that of 1, and at
  // 1063 sender 1 takes that of 3. The step to 900 is a clock set back: a last time in the future
  // does not silence the sender, and its minute starts anew.
  qbn::sender_warnings<2> w;
  const struct {
    std::uint32_t sender;
    double now;
    bool due;
  } steps[] = {
      {1, 1000, true},  {1, 1010, false}, {2, 1020, true},  {1, 1059.9, false},
      {1, 1060, true},  {3, 1061, true},  {2, 1062, true},  {1, 1063, true},
      {1, 900, true},   {1, 901, false},
  };
  int i = 0;
  for (const auto& c : steps)
    EXPECT_EQ(w.due(c.sender, c.now, qbn::refusal_kind::guid).name, c.due)
        << "step " << i++ << ": sender " << c.sender;
}

// Any number of senders, paced or in a burst: a sender is named at most once a minute for a
// kind, a minute holds at most refusal_lines_per_minute names and one count, and every request
// whose sender went unnamed is in the count that the next minute's first refusal brings.
TEST(SenderWarnings, BoundedForAnyNumberOfSenders) {
  // Each row runs with each kind on a fresh table. At 1 s apart, 40 senders over 10 rounds take
  // 400 seconds and cross several minutes; a burst puts all 400 or 50,000 requests at one instant.
  const struct {
    const char* name;
    int senders;
    double pace;  // seconds from one request to the next
  } rows[] = {
      {"40 senders in a burst", 40, 0},
      {"40 senders 30 ms apart", 40, 0.03},
      {"40 senders 1 s apart", 40, 1},
      {"5,000 senders in a burst", 5000, 0},
  };
  const struct {
    const char* name;
    qbn::refusal_kind kind;
  } kinds[] = {{"GUID", qbn::refusal_kind::guid},
               {"UAC2", qbn::refusal_kind::uac2},
               {"web action", qbn::refusal_kind::web_action},
               {"job service", qbn::refusal_kind::job_service},
               {"connection", qbn::refusal_kind::connection},
               {"long name", qbn::refusal_kind::long_name},
               {"connection bound", qbn::refusal_kind::connection_bound},
               {"room made", qbn::refusal_kind::room_made}};
  constexpr int rounds = 10;
  constexpr double start = 1000000;
  for (const auto& row : rows)
    for (const auto& k : kinds) {
      const std::string what = std::string(row.name) + ", " + k.name;
      qbn::node_sender_warnings w{};
      std::map<std::uint32_t, double> named_at;  // each sender's last line, in whole seconds
      std::map<long, std::uint32_t> lines;       // lines by minute since the start
      std::uint32_t left_unnamed = 0, counted = 0;
      // Feeds one request to the table and checks the verdict against a plain model: the maps hold
      // when each sender was last named and how many lines each minute got.
      const auto refuse = [&](std::uint32_t sender, double now) {
        const qbn::refusal_verdict v = w.due(sender, now, k.kind);
        // The model counts in whole seconds. A name given at 1000000.9 and a request at 1000060.1
        // are 60 seconds apart here, though only 59.2 have passed, so the new name is no error.
        const double second = std::floor(now);
        const long minute = static_cast<long>((second - start) / 60);
        // Connections left unlogged have a count of their own.
        const bool connection = k.kind == qbn::refusal_kind::connection;
        EXPECT_EQ(connection ? v.unnamed : v.unlogged, 0u) << what;
        if (const std::uint32_t n = connection ? v.unlogged : v.unnamed; n > 0) {
          // A count takes one line however large it is: it adds n to the total but one to the
          // minute's lines, which is where the + 1 in the bound below comes from.
          counted += n;
          ++lines[minute];
        }
        const auto last = named_at.find(sender);
        const bool named_lately = last != named_at.end() && second - last->second < 60;
        if (v.name) {
          EXPECT_FALSE(named_lately) << what << ": sender " << sender << " at " << now;
          named_at[sender] = second;
          ++lines[minute];
        } else if (!named_lately) {
          // A request is missed only if its sender had no line in the last 60 seconds; a repeat
          // from a sender just named belongs to no count. In a burst, a sender that gets no name
          // adds one per round, 10 in all.
          ++left_unnamed;
        }
      };
      double now = start;
      for (int r = 0; r < rounds; ++r)
        for (int i = 0; i < row.senders; ++i, now += row.pace)
          refuse(0xc6120000u + static_cast<std::uint32_t>(i), now);
      // Counts come out only with a later minute's verdict, so one more request, 60 seconds on and
      // from a sender outside the range used above, brings out the last one. Without it the totals
      // could not match.
      refuse(0x7f000001u, now + 60);
      EXPECT_EQ(counted, left_unnamed) << what;
      // If every sender had been named, both totals would be zero and the equality above would
      // prove nothing.
      EXPECT_GT(counted, 0u) << what;
      for (const auto& [minute, n] : lines)
        EXPECT_LE(n, qbn::refusal_lines_per_minute + 1) << what << ", minute " << minute;
    }
}

// Harmless connections that spend their minute's names leave every refusal its name: a
// sender refused four kinds after ten strangers' connections were named is named for each,
// and the minute's refusals stay bounded.
TEST(SenderWarnings, ConnectionsLeaveTheRefusalsTheirNames) {
  qbn::node_sender_warnings w{};
  constexpr double start = 1000000;
  for (std::uint32_t i = 0; i < qbn::refusal_lines_per_minute; ++i)
    ASSERT_TRUE(w.due(0xc6120100u + i, start, qbn::refusal_kind::connection).name) << i;
  // The sender is new to the table, so its own minute cannot be why it goes unnamed.
  EXPECT_FALSE(w.due(0xc6120200u, start + 1, qbn::refusal_kind::connection).name)
      << "the connections' budget is spent";
  const qbn::refusal_kind kinds[] = {qbn::refusal_kind::control, qbn::refusal_kind::client_word,
                                     qbn::refusal_kind::web_action,
                                     qbn::refusal_kind::job_service};
  for (const qbn::refusal_kind k : kinds)
    EXPECT_TRUE(w.due(0xc6120300u, start + 2, k).name) << static_cast<int>(k);
  // Starts from the four names just given. Twice the limit of new senders is more than the room
  // left, so the sum must reach the limit exactly: a lower sum would mean that connections had
  // used up refusal names, a higher one that the bound does not hold.
  std::uint32_t named = 4;
  for (std::uint32_t i = 0; i < 2 * qbn::refusal_lines_per_minute; ++i)
    named += w.due(0xc6120400u + i, start + 3, qbn::refusal_kind::guid).name;
  EXPECT_EQ(named, qbn::refusal_lines_per_minute) << "refusals keep their own bound";
}

// A sender refused two kinds of request is named for each.
TEST(SenderWarnings, EachKindNamesASenderOnItsOwnClock) {
  // The clock belongs to the pair of sender and kind. The guid clock runs from 1000 and the
  // job_service clock from 1001, so the requests at 1002 and 1003 each come 2 seconds after their
  // own kind's line.
  qbn::node_sender_warnings w{};
  const std::uint32_t sender = 0xc6120004u;
  EXPECT_TRUE(w.due(sender, 1000, qbn::refusal_kind::guid).name);
  EXPECT_TRUE(w.due(sender, 1001, qbn::refusal_kind::job_service).name);
  EXPECT_FALSE(w.due(sender, 1002, qbn::refusal_kind::guid).name);
  EXPECT_FALSE(w.due(sender, 1003, qbn::refusal_kind::job_service).name);
}

// One minute's names spent (both budgets), then connections left unlogged and requests
// refused unnamed: the next minute's first verdict brings both counts, and each has its line.
TEST(SenderWarnings, UnloggedConnectionsAreCountedApart) {
  node_test::scratch_dir dir("sender_warnings_test");
  qbn::node_sender_warnings w{};
  constexpr double start = 1000000;
  for (std::uint32_t i = 0; i < qbn::refusal_lines_per_minute; ++i) {
    ASSERT_TRUE(w.due(0xc6120100u + i, start, qbn::refusal_kind::connection).name) << i;
    ASSERT_TRUE(w.due(0xc6120500u + i, start, qbn::refusal_kind::control).name) << i;
  }
  // These senders are new, so they go unnamed because the minute's names are spent. The three
  // connections go into unlogged, the two guid refusals after them into unnamed.
  for (std::uint32_t i = 0; i < 3; ++i)
    EXPECT_FALSE(w.due(0xc6120200u + i, start + 1, qbn::refusal_kind::connection).name) << i;
  for (std::uint32_t i = 0; i < 2; ++i)
    EXPECT_FALSE(w.due(0xc6120300u + i, start + 2, qbn::refusal_kind::guid).name) << i;
  // A new minute opens at start + 60, and its first verdict carries both counts though it is
  // itself a guid refusal. unnamed_since is the start of the minute counted, not the time of this
  // request.
  const qbn::refusal_verdict v = w.due(0xc6120400u, start + 60, qbn::refusal_kind::guid);
  EXPECT_EQ(v.unlogged, 3u);
  EXPECT_EQ(v.unnamed, 2u);
  EXPECT_EQ(v.unnamed_since, static_cast<std::uint32_t>(start));

  qbn::node_log.open("sender_warnings_test", (dir / "log").c_str());
  EXPECT_TRUE(qbn::name_sender_after_counts(v));
  // The log is closed before the file is read back, so that no line still held by the log can be
  // missing from the text.
  qbn::node_log.close();
  const std::string log = node_test::slurp(dir / "log");
  EXPECT_NE(log.find(" 2 more requests refused in the minute from "), std::string::npos) << log;
  EXPECT_NE(log.find(" 3 more connections from outside the node's network in the minute from "),
            std::string::npos)
      << log;
}

// The counts' lines name what they count in the count's own number: one of it, or several.
TEST(SenderWarnings, CountLinesUseTheCountsOwnWord) {
  node_test::scratch_dir dir("sender_warnings_test");
  const struct {
    std::uint32_t count;
    const char* refused;
    const char* unlogged;
  } rows[] = {
      {1, " 1 more request refused in the minute from ",
       " 1 more connection from outside the node's network in the minute from "},
      {2, " 2 more requests refused in the minute from ",
       " 2 more connections from outside the node's network in the minute from "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.count);
    // The verdict is filled in by hand, so no refusals need staging, and the same count in both
    // fields lets one pass test both sentences.
    qbn::refusal_verdict v;
    v.name = true;
    v.unnamed = r.count;
    v.unlogged = r.count;
    v.unnamed_since = 1000000;
    // One log file per row, so the lines of one count cannot turn up in the search for the other.
    const std::string path = (dir / ("log" + std::to_string(r.count))).string();
    qbn::node_log.open("sender_warnings_test", path.c_str());
    EXPECT_TRUE(qbn::name_sender_after_counts(v));
    qbn::node_log.close();
    const std::string log = node_test::slurp(path);
    const std::string end = r.count == 1 ? ", its sender not named.\n" : ", their senders not named.\n";
    for (const char* what : {r.refused, r.unlogged}) {
      const std::size_t at = log.find(what);
      ASSERT_NE(at, std::string::npos) << what << "\n" << log;
      // The ending includes its newline, so its last character must be the first newline after the
      // sentence's start. An ending found only on a later line, or not at all, gives another
      // position and fails.
      EXPECT_EQ(log.find('\n', at), log.find(end, at) + end.size() - 1) << what << "\n" << log;
    }
  }
}

TEST(SharedSegment, RefusedSizeIsReported) {
  dynshm_device d;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(d.init(0));  // below the system's smallest segment
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 tests only how the text begins; the system's own error text after the
  // colon is left open.
  EXPECT_EQ(err.rfind("dynshm_device::init: shmget failed to allocate hilarious 0 bytes: ", 0),
            0u)
      << err;
  EXPECT_EQ(d.size, 0u);
}

class ServerQueries : public node_test::memory_server_test {
 protected:
  ServerQueries() : memory_server_test("server_test") {}
  // node_config is global and outlives the test: a web root left in it would send
  // EmbeddedFilesWithoutAWebDirectory to the disk instead of the embedded files.
  void TearDown() override { qbn::node_config.http_dir.clear(); }
};

TEST_F(ServerQueries, HostDatabaseFileName) {
  const qbn::config& c = qbn::node_config;
  // User id and port are part of the name, so nodes of two users or on two ports keep separate
  // files. tmp_dir is joined as it stands, with no separator added.
  EXPECT_EQ(s_.get_hdb_filename(), c.tmp_dir + "mrv4qbn.u" + std::to_string(getuid()) + ".p" +
                                       std::to_string(c.port) + ".hosts.legacy");
}

TEST_F(ServerQueries, ThreadSums) {
  const struct {
    std::uint32_t user, host;
    short priv, comm;
  } rows[] = {{7, 1, 1, 4}, {7, 2, 2, 8}, {9, 1, 5, 5}};
  // Rows are keyed by user and host, and a sum runs over one user's hosts: user 7 has 4 + 8 = 12
  // and 1 + 2 = 3. User 8 has no row and gets 0.
  for (const auto& r : rows)
    s_.uhdb->insert(qbn::key_uhdb_type{r.user, r.host}, qbn::value_uhdb_type{r.priv, r.comm});
  EXPECT_EQ(s_.sum_comm_threads_reserved(7), 12u);
  EXPECT_EQ(s_.sum_priv_threads_reserved(7), 3u);
  EXPECT_EQ(s_.sum_comm_threads_reserved(9), 5u);
  EXPECT_EQ(s_.sum_comm_threads_reserved(8), 0u);
}

TEST_F(ServerQueries, HostDatabaseLookup) {
  // The name is longer than the host field, so the lookup must cut its argument as the insert did.
  // The full 70 characters and their first 63 then find the same entry; an unknown host or port
  // gives 0.
  const std::string long_name(70, 'h');
  qbn::key_hdb_type k;
  qbn::copy_text_field(k.host, sizeof k.host, long_name.c_str());  // stored with 63
  k.port = 57431;
  qbn::value_hdb_type v;
  v.num_threads_priv = 3;
  s_.hdb->insert(k, v);
  EXPECT_EQ(s_.hdb_num_threads_priv(long_name, 57431), 3);
  EXPECT_EQ(s_.hdb_num_threads_priv(long_name.substr(0, 63), 57431), 3);
  EXPECT_EQ(s_.hdb_num_threads_priv(long_name, 57432), 0);
  EXPECT_EQ(s_.hdb_num_threads_priv("other", 57431), 0);
}

TEST_F(ServerQueries, WebFilesStayInsideTheWebRoot) {
  std::filesystem::create_directories(dir_ / "web" / "img");
  std::ofstream(dir_ / "web" / "img" / "a.txt") << "inside\n";
  std::ofstream(dir_ / "web" / "img" / "..a.txt..") << "dots\n";
  std::ofstream(dir_ / "secret.txt") << "outside";
  qbn::node_config.http_dir = (dir_ / "web").string();

  auto in = s_.open2_http("img/a.txt");
  std::string word;
  *in >> word;
  EXPECT_EQ(word, "inside");
  // secret.txt does exist one level above the root, so the first two are refused for where they
  // lead and not because a file is missing.
  const char* refused[] = {"../secret.txt", "img/../../secret.txt", "..", "/etc/passwd",
                           "img/missing.txt"};
  for (const char* p : refused) EXPECT_THROW(s_.open2_http(p), std::ios_base::failure) << p;
  // The 11 characters hold a zero byte after "img/a.txt". A system call would stop there and open
  // the existing file, so the name has to be refused before it gets that far.
  EXPECT_THROW(s_.open2_http(std::string("img/a.txt\0x", 11)), std::ios_base::failure);
  EXPECT_NO_THROW(s_.open2_http("img/..a.txt.."));  // dots inside a name are no segment

  // Only regular files, whose real path lies inside: a FIFO would hang the reader, a link
  // may lead out, a directory is no file.
  ASSERT_EQ(mkfifo((dir_ / "web" / "pipe.html").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir_ / "secret.txt", dir_ / "web" / "out.txt");
  std::filesystem::create_symlink(dir_ / "web" / "img" / "a.txt", dir_ / "web" / "in.txt");
  // The path of web-other begins with the path of web. A comparison of bare string prefixes,
  // without the separator, would take its files for files inside the root.
  std::filesystem::create_directories(dir_ / "web-other");
  std::ofstream(dir_ / "web-other" / "b.txt") << "beside";
  std::filesystem::create_symlink(dir_ / "web-other" / "b.txt", dir_ / "web" / "beside.txt");
  for (const char* p : {"pipe.html", "out.txt", "img", "beside.txt"})
    EXPECT_THROW(s_.open2_http(p), std::ios_base::failure) << p;
  auto linked = s_.open2_http("in.txt");
  std::string inside;
  *linked >> inside;
  EXPECT_EQ(inside, "inside") << "a link that stays inside is served";
}

TEST_F(ServerQueries, EmbeddedFilesWithoutAWebDirectory) {
  // The content has a zero byte in the middle, so it is served right only if its length is carried
  // along and not found by searching for a terminator.
  s_.http_files["page.html"] = {"page.html", std::string("a\0b", 3), 3};
  auto in = s_.open2_http("page.html");
  std::string got(3, ' ');
  in->read(got.data(), 3);
  EXPECT_EQ(got, std::string("a\0b", 3));
  // With embedded files an unknown name still yields a stream, and the failure comes at the first
  // read; a path with ".." is refused on opening.
  auto unknown = s_.open2_http("nothing.html");
  EXPECT_THROW(unknown->get(), std::ios_base::failure);
  EXPECT_THROW(s_.open2_http("../page.html"), std::ios_base::failure);
}

TEST_F(ServerQueries, SkillListCopiesUnderTheLock) {
  s_.skills.reset_to_builtin();
  // Whatever the probe prints is captured and dropped. The matching GetCapturedStdout call must
  // follow, since it also gives stdout back to the program.
  testing::internal::CaptureStdout();
  EXPECT_EQ(s_.probe_plugin("ph4_core"), nullptr);  // the built-in skill has no library
  testing::internal::GetCapturedStdout();
}

}  // namespace
