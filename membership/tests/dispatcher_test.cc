// The dispatcher: every submagic in order, the words it does not know, a submagic cut short,
// the entry lines and what is written back; the table against the command words.
#include "membership/dispatcher.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "membership/tests/svar_fixture.h"
#include "node/config.h"
#include "node/connection.h"
#include "node/extensions.h"
#include "node/trusted_sender.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace dispatcher_test {

using membership_test::svar_test;
using membership_test::after_magic;
using membership_test::bytes;
using membership_test::parse;

TEST(CommandTable, FollowsTheCommandWords) {
  const qbn::command_info* t = qbn::command_table();
  // Row i must hold word i, and the lookup must give back that very row. A word entered twice
  // would fail here, since the lookup could match only one of its two rows.
  for (int i = 0; i < qbn::command_count; ++i) {
    EXPECT_EQ(t[i].word, qbn::command_words[i]) << "row " << i;
    EXPECT_EQ(qbn::find_command_info(qbn::command_words[i]), &t[i]) << "row " << i;
  }
}

// One row per word served: the value queries, every command, the job services' words, the
// web's requests and the datagram, each with its rule; any other word has none.
TEST(WordSenders, OneRowPerWordServed) {
  // The expected rules, kept apart from the table. A word with a stricter rule has to be entered
  // here as well, because a word found in neither list and other than ADDS is expected to be open
  // to anyone. The blanks keep a four-letter word from matching across two neighbours.
  const std::string trusted = "KILL KILT TERM TRMN RSTT SATT RLNK RSGN RLNC LSCN LUA2 REMS UHDB";
  const std::string network = "PFRP LGNT M4XP PLGN SPRJ SJOB SKPR SXCH POST UAC2";
  const qbn::word_sender* rows = qbn::word_senders();
  for (int i = 0; i < qbn::word_sender_count; ++i) {
    const std::string word = qbn::tag_text(rows[i].word);
    const qbn::sender_rule expected =
        trusted.find(word) != std::string::npos   ? qbn::sender_rule::trusted
        : network.find(word) != std::string::npos ? qbn::sender_rule::node_network
        : word == "ADDS"                          ? qbn::sender_rule::check_in
                                                  : qbn::sender_rule::anyone;
    EXPECT_EQ(rows[i].rule, expected) << word;
    EXPECT_EQ(qbn::find_word_sender(rows[i].word), &rows[i]) << word;
  }
  // The words served: the value queries, every command, the conversation words, the web's
  // requests and the datagram; each has a row, and no row names another word.
  std::vector<unsigned int> served(qbn::command_words, qbn::command_words + qbn::command_count);
  for (const unsigned int w : {qbn::magic_gvar, qbn::magic_qvar, qbn::cmd::SPRJ, qbn::cmd::SJOB,
                               qbn::cmd::SKPR, qbn::cmd::SXCH, qbn::web_get, qbn::web_post,
                               qbn::cmd::UAC2})
    served.push_back(w);
  for (const unsigned int w : served)
    EXPECT_NE(qbn::find_word_sender(w), nullptr) << qbn::tag_text(w);
  for (int i = 0; i < qbn::word_sender_count; ++i)
    EXPECT_NE(std::find(served.begin(), served.end(), rows[i].word), served.end())
        << "a row for a word not served: " << qbn::tag_text(rows[i].word);
  // PONG occurs only in an answer, ABCD is unknown, and the lower-case "ping" shows that case
  // counts.
  for (const unsigned int other : {qbn::cmd::PONG, qbn::tag("ABCD"), qbn::tag("ping")})
    EXPECT_EQ(qbn::find_word_sender(other), nullptr) << qbn::tag_text(other);
}

class Dispatcher : public svar_test {};

TEST_F(Dispatcher, RequestsAndTheirAnswers) {
  // Four bytes with the lowest first, so 0x010f0000. The length is given because the text starts
  // with zero bytes and would otherwise end up empty.
  const std::string version("\x00\x00\x0f\x01", 4);
  // A word the dispatcher does not serve first, such as ABCD, "ping" or SPRJ, gets neither an
  // answer nor a log line. A served one is logged before its request is read, so even a request
  // cut short leaves its entry line; GHVN is the one that stays silent. The cut PFRP is answered
  // fe ff, which is -2, because a node that is not the chief refuses before reading the report.
  const struct {
    const char* name;
    std::string request;  // after the magic
    std::string reply;
    std::string lines;  // the texts logged, each followed by "|"
  } cases[] = {
      {"ping", "PING", "SVARPONG", "PING|"},
      {"version, silent", "GHVN", version, ""},
      {"lower case", "ping", "", ""},
      {"unknown word", "ABCD", "", ""},
      {"project service word first", "SPRJ", "", ""},
      {"skill service word first", "SKPR", "", ""},
      {"two bytes and the end", "PI", "", "handle_svar: couldn't read submagic|"},
      {"nothing", "", "", "handle_svar: couldn't read submagic|"},
      {"loyalty, empty host database", "GLOY", std::string(4, '\0'), "GLOY|"},
      {"check request cut short", "CHRLab", "", "CHRL|CHRL: read failed.|"},
      {"attributes cut short", "SATT", "", "SATT|SATT: read failed.|"},
      {"performance report cut short on a non-chief", "PFRP", std::string("\xfe\xff", 2),
       "PFRP|"},
      {"update cut short", "UHDB", "", "UHDB|"},
      {"user id cut short", "GUID", "", "GUID|"},
      {"kill cut short", "KILL\x05", "", "KILL|KILL: read failed.|"},
      {"project service, not built", "M4XP", "", "M4XP|"},
      {"skill service, not built", "PLGN", "", "PLGN|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(svar(c.request), c.reply) << c.name;
    EXPECT_EQ(texts(new_lines()), c.lines) << c.name;
  }
}

TEST_F(Dispatcher, CommandsCutShortLogTheirEntryAndFailure) {
  // GKNH and LSCN carry no values, so the bare word is their whole request. GKNH answers with an
  // empty list, whose count is four zero bytes, and LSCN declines because of the network mode.
  const struct {
    const char* word;
    std::string reply;
    std::string lines;
  } cases[] = {
      {"ADDS", "", "ADDS|ADDS: read failed.|"},
      {"REMS", "", "REMS|REMS: read failed.|"},
      {"KILL", "", "KILL|KILL: read failed.|"},
      {"KILT", "", "KILT|KILT: read failed.|"},
      {"GKNH", std::string(4, '\0'), "GKNH|"},
      {"LSCN", "", "LSCN|LSCN: network mode is not 'automatic'.|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(svar(c.word), c.reply) << c.word;
    EXPECT_EQ(texts(new_lines()), c.lines) << c.word;
  }
}

// A sender that is not this machine: the refusal, its line and its reply, and the hosts that
// are let in, for the control commands and the client words. The facts come from this test's tables, its known-hosts files and a chief
// given as a dotted address (no name is looked up).
TEST_F(Dispatcher, CommandsFromStrangersAreRefusedByTheirRule) {
  // The home directory is redirected for the known-hosts files and put back at the end. The checks
  // in between are all EXPECT and never ASSERT, because an early return would leave the global
  // pointing at this test's directory.
  const std::string home = (dir_ / "home").string();
  const std::string saved_home = qbn::node_config.home_dir;
  qbn::node_config.home_dir = home;
  std::filesystem::create_directory(home);
  // This host is in a known-hosts file but not in the host database, to show that a known address
  // alone does not admit a control command.
  std::ofstream(home + "/known_hosts.1") << "c6120014\n";  // 198.18.0.20
  std::snprintf(s_.vars->chief_host, sizeof s_.vars->chief_host, "198.18.0.1");
  s_.vars->subnet_a = {0xc6120000, 24};  // 198.18.0.0/24
  // Two registered hosts: "member" inside subnet A and "far" outside it. Only the first may send
  // control commands, so being in the database is not enough either.
  qbn::key_hdb_type member, far;
  std::snprintf(member.host, sizeof member.host, "member");
  std::snprintf(far.host, sizeof far.host, "far");
  qbn::value_hdb_type v;
  v.id_host = 0xc612000a;  // 198.18.0.10
  s_.hdb->insert(member, v);
  v.id_host = 0xcb007105;  // 203.0.113.5
  s_.hdb->insert(far, v);

  // Control words such as UHDB are admitted from the chief, from a registered host inside the
  // subnets and over loopback. Words of the node's network such as PFRP need only an address in
  // the subnets. The bytes 80 ff are the code -128, sent where the command's answer is a return
  // code; the other refused commands get no bytes at all.
  const struct {
    const char* name;
    unsigned int word;
    std::uint32_t sender;
    bool admitted;
    std::string reply;
    std::string lines;
  } cases[] = {
      {"update from a stranger", qbn::cmd::UHDB, 0xc6120063, false, std::string("\x80\xff", 2),
       "UHDB: refused, sender 198.18.0.99 is not a trusted host.|"},
      {"attributes from a stranger", qbn::cmd::SATT, 0xc6120063, false, "",
       "SATT: refused, sender 198.18.0.99 is not a trusted host.|"},
      {"kill and wait from a stranger", qbn::cmd::KILT, 0xc6120063, false, "",
       "KILT: refused, sender 198.18.0.99 is not a trusted host.|"},
      {"restart from a stranger", qbn::cmd::RSTT, 0xc6120063, false, std::string("\x80\xff", 2),
       "RSTT: refused, sender 198.18.0.99 is not a trusted host.|"},
      {"no IPv4 sender", qbn::cmd::RLNK, 0, false, std::string("\x80\xff", 2),
       "RLNK: refused, sender unknown is not a trusted host.|"},
      {"open command from a stranger", qbn::cmd::GUID, 0xc6120063, true, "", ""},
      {"query from outside the subnets", qbn::cmd::GHIN, 0xcb007109, true, "", ""},
      {"check-in from outside, judged by its handler", qbn::cmd::ADDS, 0xcb007109, true, "", ""},
      {"performance report from outside the subnets", qbn::cmd::PFRP, 0xcb007109, false,
       std::string("\x80\xff", 2),
       "PFRP: refused, sender 203.0.113.9 is outside the node's network.|"},
      {"news stream from outside the subnets", qbn::cmd::LGNT, 0xcb00710a, false, "",
       "LGNT: refused, sender 203.0.113.10 is outside the node's network.|"},
      {"capabilities from outside the subnets", qbn::cmd::M4XP, 0xcb007109, false, "",
       "M4XP: refused, sender 203.0.113.9 is outside the node's network.|"},
      {"skill from outside the subnets", qbn::cmd::PLGN, 0xcb00710a, false, "",
       "PLGN: refused, sender 203.0.113.10 is outside the node's network.|"},
      {"performance report from the subnet", qbn::cmd::PFRP, 0xc6120063, true, "", ""},
      {"news stream from the subnet", qbn::cmd::LGNT, 0xc6120063, true, "", ""},
      {"capabilities from the chief", qbn::cmd::M4XP, 0xc6120001, true, "", ""},
      {"update from the chief", qbn::cmd::UHDB, 0xc6120001, true, "", ""},
      {"update from a host of the database", qbn::cmd::UHDB, 0xc612000a, true, "", ""},
      {"update from a host of the database outside the subnets", qbn::cmd::UHDB, 0xcb007105,
       false, std::string("\x80\xff", 2),
       "UHDB: refused, sender 203.0.113.5 is not a trusted host.|"},
      {"update from a known host, which is no member", qbn::cmd::UHDB, 0xc6120014, false,
       std::string("\x80\xff", 2), "UHDB: refused, sender 198.18.0.20 is not a trusted host.|"},
      {"update over loopback", qbn::cmd::UHDB, 0x7f000001, true, "", ""},
  };
  for (const auto& c : cases) {
    qbn::connection_peer peer;
    peer.address = c.sender;
    bool admitted = false;
    // Nothing is sent, since the decision rests on the address alone and falls before any request
    // is read. What comes back is the refusal itself.
    const std::string reply = exchange("", [&](int fd) {
      admitted = qbn::admit_sender(s_, *qbn::find_command_info(c.word), peer, fd);
    });
    EXPECT_EQ(admitted, c.admitted) << c.name;
    EXPECT_EQ(reply, c.reply) << c.name;
    const auto lines = new_lines();
    EXPECT_EQ(texts(lines), c.lines) << c.name;
    if (!lines.empty()) {
      EXPECT_EQ(lines[0].level, LOG_WARNING) << c.name;
    }
  }
  qbn::node_config.home_dir = saved_home;
}

TEST_F(Dispatcher, UnreadableRequests) {
  const std::string unspecified("\x80\xff", 2);
  const struct {
    unsigned int word;
    std::string reply;
    std::string lines;
    // The level is compared only when a line was logged; -1 stands in the rows that log nothing.
    int level;
  } cases[] = {
      {qbn::cmd::RLNK, unspecified, "RLNK: read failed|", LOG_ERR},
      {qbn::cmd::RSGN, unspecified, "RSGN: read failed|", LOG_ERR},
      {qbn::cmd::RLNC, unspecified, "RLNC: read failed|", LOG_ERR},
      {qbn::cmd::ADDS, "", "ADDS: read failed.|", LOG_ERR},
      {qbn::cmd::LGNT, "", "LGNT read failed|", LOG_NOTICE},
      {qbn::cmd::PFRP, "", "PFRF: read failed|", LOG_NOTICE},
      {qbn::cmd::PLGN, "", "PLGN: read plgn failed, will exit now.|", LOG_ERR},
      {qbn::cmd::UHDB, "", "", -1},
      {qbn::cmd::GUID, "", "", -1},
  };
  for (const auto& c : cases) {
    const std::string word = qbn::tag_text(c.word);
    EXPECT_EQ(exchange("", [&](int fd) { qbn::request_unreadable(c.word, fd); }), c.reply)
        << word;
    const auto lines = new_lines();
    EXPECT_EQ(texts(lines), c.lines) << word;
    if (!lines.empty()) {
      EXPECT_EQ(lines[0].level, c.level) << word;
    }
  }
}

// Logs nothing itself, so the entry lines seen in the test below come from the dispatcher, which
// writes them for registered handlers too.
void registered_reply(ph::padj::server&, int fd) { (void)!write(fd, "mine", 4); }

TEST_F(Dispatcher, TheNodeTableIsPreferred) {
  qbn::register_command(qbn::cmd::GKNH, registered_reply);
  // PING has a built-in answer, so this shows that a registered handler goes before it.
  qbn::register_command(qbn::cmd::PING, registered_reply);
  EXPECT_EQ(svar("GKNH"), "mine");
  EXPECT_EQ(texts(new_lines()), "GKNH|");
  EXPECT_EQ(svar("PING"), "mine");
  EXPECT_EQ(texts(new_lines()), "PING|");
  // Registrations outlive the test. Passing nullptr takes them out again, and the last check shows
  // that the built-in answer is back.
  qbn::register_command(qbn::cmd::GKNH, nullptr);
  qbn::register_command(qbn::cmd::PING, nullptr);
  EXPECT_EQ(svar("PING"), "SVARPONG");
}

// A command from outside the node's network holds its place as one whose request is whole
// once its request is read (with the submagic where no values follow), so that a command
// that takes its time to answer is not ended to make room; a request cut short, or a word
// that is none, stays unread.
TEST_F(Dispatcher, ARequestReadIsSaidWhole) {
  qbn::c2s_svar<qbn::msg::chrl_req> chrl(qbn::cmd::CHRL);
  field<qbn::prop::host>(chrl) = "member";
  field<qbn::prop::port>(chrl) = 7;
  field<qbn::prop::version>(chrl) = qbn::node_version;
  qbn::c2s_svar<qbn::msg::kill_req> kill(qbn::cmd::KILL);
  field<qbn::prop::pid>(kill) = 1;
  field<qbn::prop::signum>(kill) = 9;
  // Commands without values count as whole after the submagic; the others only once all their
  // values are in. The cut CHRL has the submagic and five bytes of values, so it stays at reading.
  const struct {
    const char* name;
    std::string request;  // after the magic
    bool whole;
  } cases[] = {
      {"ping", "PING", true},
      {"loyalty", "GLOY", true},
      {"version", "GHVN", true},
      {"check request", after_magic(chrl), true},
      {"kill request", after_magic(kill), true},
      {"check request cut short", after_magic(chrl).substr(0, 9), false},
      {"kill request cut short", "KILL\x05", false},
      {"attributes cut short", "SATT", false},
      {"unknown word", "ABCD", false},
      {"submagic cut short", "GL", false},
  };
  qbn::outside_slot slot;
  // The dispatcher keeps the address of this local slot, so the watch must be ended before the
  // test returns.
  qbn::watch_outside_request(&slot);
  for (const auto& c : cases) {
    // Set back for each row, or a row that stays unread would still show the state left by the one
    // before.
    slot.state.store(qbn::request_reading);
    svar(c.request);
    EXPECT_EQ(slot.state.load(), c.whole ? qbn::request_is_whole : qbn::request_reading)
        << c.name;
  }
  // Whole while the command runs, before it answers: the loyalty count of a network with a
  // silent host takes seconds.
  static qbn::outside_slot* watched = nullptr;
  static int seen = -1;
  watched = &slot;
  qbn::register_command(qbn::cmd::GLOY,
                        [](ph::padj::server&, int) { seen = watched->state.load(); });
  slot.state.store(qbn::request_reading);
  svar("GLOY");
  qbn::register_command(qbn::cmd::GLOY, nullptr);
  qbn::watch_outside_request(nullptr);
  EXPECT_EQ(seen, qbn::request_is_whole);
}

// A service handler that reports the process state it runs under, then returns.
void report_state(ph::padj::server& s, int fd) {
  // Runs in the service's child and looks up the child's own entry. Without an entry it sends -1,
  // so the test fails on the state and does not wait for an answer.
  const qbn::process_entry* e = s.procs->lookup(static_cast<std::int32_t>(getpid()));
  const std::int32_t state = e != nullptr ? e->state : -1;
  (void)!write(fd, &state, sizeof state);
}

// The services run in a child over tables the test shares with it: computational while the
// service runs, an ended service after it, and the child ends.
TEST(ServiceCommands, RecordTheirStates) {
  for (const unsigned int word : {qbn::cmd::M4XP, qbn::cmd::PLGN}) {
    const std::string name = qbn::tag_text(word);
    // The mapping is shared, so what the child writes into the process table after the fork is
    // seen by the parent. In private memory the parent would find no entry for the child.
    void* shared = mmap(nullptr, qbn::node_segment_size, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    qbn::node_tables t;
    const char* failed = nullptr;
    ASSERT_TRUE(qbn::place_node_tables(shared, qbn::node_segment_size, t, failed));
    node_test::scratch_dir dir("svar_service");
    ph::padj::server s;
    s.attach_tables(t);
    ASSERT_TRUE(qbn::lockfile_open(s.lock, (dir / "node.lock").string()));
    ASSERT_TRUE(qbn::node_log.open("responder", (dir / "node.log").c_str()));
    // All eight level bits are on, so the state lines looked for at the end are not filtered out.
    qbn::node_log.level_mask = 255;
    // Registered before the fork, so that the child inherits the handler.
    qbn::register_command(word, report_state);
    s.pid = static_cast<std::int32_t>(getpid());  // the child ends as a node's child does
    ph::padj::the_server = &s;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    (void)!write(sv[0], name.data(), 4);
    const pid_t child = fork();
    if (child == 0) {
      close(sv[0]);
      qbn::handle_svar(s, sv[1]);
      // Code 3 would show in the exit check below if handle_svar came back; a service that ends
      // the process properly exits with 0.
      _exit(3);  // not reached: the service ends the process
    }
    // The parent must give up its copy of the child's end. Otherwise a child that died without
    // writing would leave the read below waiting for ever.
    close(sv[1]);
    std::int32_t state = -1;
    EXPECT_EQ(read(sv[0], &state, sizeof state), static_cast<ssize_t>(sizeof state)) << name;
    close(sv[0]);
    int status = 0;
    // The ended state and the last log line are written after the handler has answered, so the
    // table and the log may be read only once the child is gone.
    waitpid(child, &status, 0);
    qbn::register_command(word, nullptr);
    ph::padj::the_server = nullptr;
    qbn::node_log.close();
    EXPECT_EQ(state, qbn::ps_computational) << name;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " " << status;
    // The entry outlives its process: the child is marked as an ended service and not removed from
    // the table.
    const qbn::process_entry* e = t.procs->lookup(static_cast<std::int32_t>(child));
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->state, qbn::ps_ended_service) << name;
    const std::string log = node_test::slurp(dir / "node.log");
    // The exit lines carry the names of the conversation words: M4XP ends as SPRJ and PLGN as
    // SKPR.
    const std::string exit_line = word == qbn::cmd::M4XP ? "SPRJ: exit." : "SKPR: exit.";
    EXPECT_NE(log.find(" computational " + name + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" computational " + exit_line + "\n"), std::string::npos) << log;
    munmap(shared, qbn::node_segment_size);
  }
}

}  // namespace
