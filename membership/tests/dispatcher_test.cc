// The dispatcher: every submagic in order, the words it does not know, a submagic cut short,
// the entry lines and what is written back; the table against the command words.
#include "membership/dispatcher.h"

#include <gtest/gtest.h>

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

}  // namespace
