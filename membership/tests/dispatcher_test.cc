// The dispatcher: every submagic in order, the words it does not know, a submagic cut short,
// the entry lines and what is written back; the table against the command words.
#include "membership/dispatcher.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>

#include <string>

#include "membership/tests/svar_fixture.h"
#include "node/extensions.h"
#include "protocol/catalogue.h"

namespace {

using membership_test::svar_test;
using membership_test::after_magic;
using membership_test::bytes;
using membership_test::parse;

TEST(CommandTable, FollowsTheCommandWords) {
  const qbn::command_info* t = qbn::command_table();
  for (int i = 0; i < qbn::command_count; ++i) {
    EXPECT_EQ(t[i].word, qbn::command_words[i]) << "row " << i;
    EXPECT_EQ(qbn::find_command_info(qbn::command_words[i]), &t[i]) << "row " << i;
  }
}

TEST(CommandTable, ControlCommands) {
  const std::string control = "KILL KILT TERM TRMN RSTT SATT RLNK RSGN RLNC LSCN LUA2 REMS UHDB";
  for (int i = 0; i < qbn::command_count; ++i) {
    const std::string word = qbn::tag_text(qbn::command_words[i]);
    EXPECT_EQ(qbn::find_command_info(qbn::command_words[i])->control,
              control.find(word) != std::string::npos)
        << word;
  }
}

class Dispatcher : public svar_test {};

TEST_F(Dispatcher, RequestsAndTheirAnswers) {
  const std::string version("\x00\x00\x0f\x01", 4);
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
      {"restart, not built", "RSTT", "", ""},
      {"project service, not built", "M4XP", "", "M4XP|"},
      {"skill service, not built", "PLGN", "", "PLGN|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(svar(c.request), c.reply) << c.name;
    EXPECT_EQ(texts(new_lines()), c.lines) << c.name;
  }
}

TEST_F(Dispatcher, CommandsOfOtherLayersLogTheirEntryOnly) {
  for (const char* word : {"ADDS", "REMS", "KILL", "KILT", "GKNH", "TERM", "TRMN", "RLNK", "RSGN",
                           "RLNC", "LGNT", "LSCN", "LUA2"}) {
    EXPECT_EQ(svar(word), "") << word;
    EXPECT_EQ(texts(new_lines()), std::string(word) + "|") << word;
  }
}

void registered_reply(ph::padj::server&, int fd) { (void)!write(fd, "mine", 4); }

TEST_F(Dispatcher, TheNodeTableIsPreferred) {
  qbn::register_command(qbn::cmd::GKNH, registered_reply);
  qbn::register_command(qbn::cmd::PING, registered_reply);
  EXPECT_EQ(svar("GKNH"), "mine");
  EXPECT_EQ(texts(new_lines()), "GKNH|");
  EXPECT_EQ(svar("PING"), "mine");
  EXPECT_EQ(texts(new_lines()), "PING|");
  qbn::register_command(qbn::cmd::GKNH, nullptr);
  qbn::register_command(qbn::cmd::PING, nullptr);
  EXPECT_EQ(svar("PING"), "SVARPONG");
}

// A service handler that reports the process state it runs under, then returns.
void report_state(ph::padj::server& s, int fd) {
  const qbn::process_entry* e = s.procs->lookup(static_cast<std::int32_t>(getpid()));
  const std::int32_t state = e != nullptr ? e->state : -1;
  (void)!write(fd, &state, sizeof state);
}

// The services run in a child over tables the test shares with it: computational while the
// service runs, an ended service after it, and the child ends.
TEST(ServiceCommands, RecordTheirStates) {
  for (const unsigned int word : {qbn::cmd::M4XP, qbn::cmd::PLGN}) {
    const std::string name = qbn::tag_text(word);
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
    qbn::node_log.level_mask = 255;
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
      _exit(3);  // not reached: the service ends the process
    }
    close(sv[1]);
    std::int32_t state = -1;
    EXPECT_EQ(read(sv[0], &state, sizeof state), static_cast<ssize_t>(sizeof state)) << name;
    close(sv[0]);
    int status = 0;
    waitpid(child, &status, 0);
    qbn::register_command(word, nullptr);
    ph::padj::the_server = nullptr;
    qbn::node_log.close();
    EXPECT_EQ(state, qbn::ps_computational) << name;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " " << status;
    const qbn::process_entry* e = t.procs->lookup(static_cast<std::int32_t>(child));
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->state, qbn::ps_ended_service) << name;
    const std::string log = node_test::slurp(dir / "node.log");
    const std::string exit_line = word == qbn::cmd::M4XP ? "SPRJ: exit." : "SKPR: exit.";
    EXPECT_NE(log.find(" computational " + name + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" computational " + exit_line + "\n"), std::string::npos) << log;
    munmap(shared, qbn::node_segment_size);
  }
}

}  // namespace
