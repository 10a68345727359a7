/*
 * Pins the byte layout of protocol frames by writing filled or default frames to a descriptor or a
 * datagram buffer and comparing the bytes, then reading some of them back. Values are addressed by
 * their position in a property list and travel in that order, little-endian, strings behind a
 * four-byte length. A request puts its magic and command word first, and its reader expects both
 * to have been taken already, so the tests strip or read them before calling read.
 */
#include "protocol/frames.h"

#include <gtest/gtest.h>

#include "protocol/catalogue.h"
#include "protocol/info_lists.h"
#include "protocol/job_lists.h"
#include "protocol/tests/test_bytes.h"

namespace frames_test {

using namespace qbn_test;
namespace msg = qbn::msg;

// The result of write is not looked at, so a failed write shows up here just as missing bytes.
template <typename F>
std::string frame_hex(const F& f) {
  return to_hex(bytes_of([&](int fd) { return f.write(fd); }));
}

TEST(Frames, GoldenRequestsAndReplies) {
  qbn::c2s_svar<msg::none> ping(qbn::cmd::PING);
  qbn::c2s_svar<msg::none> pong(qbn::cmd::PONG);
  EXPECT_EQ(frame_hex(ping), to_hex(hx("'SVARPING'")));
  EXPECT_EQ(frame_hex(pong), to_hex(hx("'SVARPONG'")));

  qbn::c2s_svar<msg::rems_req> rems(qbn::cmd::REMS);
  rems.at<0>() = "abc";
  rems.at<1>() = 57431;
  // After the eight bytes of magic and command comes the length 3 with "abc", then 57431, which is
  // 0xE057, as the four bytes 57 E0 00 00.
  EXPECT_EQ(frame_hex(rems), "53 56 41 52 52 45 4D 53 03 00 00 00 61 62 63 57 E0 00 00");

  qbn::c2s_svar<msg::kill_req> kill(qbn::cmd::KILL);
  kill.at<0>() = 1234;
  kill.at<1>() = 15;
  EXPECT_EQ(frame_hex(kill), to_hex(hx("'SVARKILL' D2 04 00 00 0F 00 00 00")));

  qbn::s2c_c_gvar<msg::ret_rep> ret;
  EXPECT_EQ(frame_hex(ret), "00 00");
  ret.at<0>() = qbn::ret_not_chief;
  // The result code travels as a two-byte signed number: -2 is 0xFFFE, low byte first.
  EXPECT_EQ(frame_hex(ret), "FE FF");

  qbn::s2c_c_gvar<msg::ghvn_rep> version;
  version.at<0>() = qbn::node_version;
  EXPECT_EQ(frame_hex(version), "00 00 0F 01");

  qbn::c2s_c_gvar<msg::gvar_chief> chief;
  // Nothing is filled in here: the query number 1, the count 2 and the ids 100 (0x64) and 200
  // (0xC8) come from the list type itself.
  EXPECT_EQ(frame_hex(chief), "47 56 41 52 01 00 00 00 02 00 00 00 64 00 00 00 C8 00 00 00");
}

TEST(Frames, AnUnfilledListWritesZerosAndEmptyStrings) {
  qbn::s2c_c_gvar<msg::adds_rep> rep;  // ret, is_chief, chief_host
  EXPECT_EQ(frame_hex(rep), "00 00 00 00 00 00 00 00");
  // The sum below comes to 72 + 24 + 20 + 8 + 4 + 56 = 184 bytes, since an empty string still
  // costs its four-byte length.
  qbn::s2c_c_gvar<msg::node_properties> props;
  // 18 strings, 3 subnets, 5 ints, 1 double, 1 unsigned int and 28 shorts.
  EXPECT_EQ(bytes_of([&](int fd) { return props.write(fd); }).size(),
            18 * 4 + 3 * 8 + 5 * 4 + 8 + 4 + 28 * 2u);
}

TEST(Frames, ReadingARequestStopsAtTheFirstShortValue) {
  qbn::c2s_svar<msg::adds_req> req;  // user, host, port, id_host, ...
  std::string rest;
  // user "u", host "h", then port cut after two bytes.
  EXPECT_FALSE(read_from(
      hx("01 00 00 00 'u' 01 00 00 00 'h' 57 E0"), [&](int fd) { return req.read(fd); }, &rest));
  EXPECT_EQ(req.at<0>(), "u");
  EXPECT_EQ(req.at<1>(), "h");
  // The two bytes that arrived, 57 E0, land in the low half of the int and the rest stays 0, so a
  // failed read can leave a partial value behind; the values after it keep their defaults.
  EXPECT_EQ(req.at<2>(), 0xE057);
  EXPECT_EQ(req.at<3>(), 0u);
  EXPECT_EQ(req.at<4>(), "");
}

TEST(Frames, RequestRoundTripLeavesNothingBehind) {
  qbn::c2s_svar<msg::satt_req> req(qbn::cmd::SATT);
  req.at<0>() = 7u;
  req.at<1>() = 5;
  req.at<5>() = qbn::subnet_type{0x7F000000u, 8};
  std::string bytes = bytes_of([&](int fd) { return req.write(fd); });
  EXPECT_EQ(bytes.substr(0, 8), "SVARSATT");
  qbn::c2s_svar<msg::satt_req> back;
  std::string rest;
  // substr(8) drops magic and command, as the receiver has consumed them by then. The extra "more"
  // must stay in the stream, because read may not take bytes that belong to whatever follows the
  // frame.
  EXPECT_TRUE(read_from(
      bytes.substr(8) + "more", [&](int fd) { return back.read(fd); }, &rest));
  EXPECT_EQ(rest, "more");
  EXPECT_EQ(back.at<0>(), 7u);
  EXPECT_EQ(back.at<1>(), 5);
  EXPECT_EQ(back.at<5>().address, 0x7F000000u);
  EXPECT_EQ(back.at<5>().prefix, 8);
}

TEST(Frames, ThreadUseDatagramIs20Bytes) {
  qbn::c2s_svar<msg::uac2> d(qbn::cmd::UAC2);
  d.at<0>() = 0x11223344u;
  d.at<1>() = 0x7F000001u;
  d.at<2>() = 3;
  d.at<3>() = -1;
  qbn::udp_buffer<256> b;
  b.start();
  ASSERT_TRUE(d.write(b));
  // Four bytes each for magic, command and the two unsigned values, then two for each of the
  // shorts: 16 + 4 = 20.
  ASSERT_EQ(b.pos, 20);
  EXPECT_EQ(to_hex(std::string(reinterpret_cast<char*>(b.data), 20)),
            to_hex(hx("'SVARUAC2' 44 33 22 11 01 00 00 7F 03 00 FF FF")));

  qbn::udp_buffer<256> r;
  std::memcpy(r.data, b.data, 20);
  r.received(20);
  unsigned int magic = 0, word = 0;
  qbn::c2s_svar<msg::uac2> back;
  EXPECT_TRUE(qbn::read_obj(r, magic) && qbn::read_obj(r, word) && back.read(r));
  EXPECT_EQ(magic, qbn::magic_svar);
  EXPECT_EQ(word, qbn::cmd::UAC2);
  EXPECT_EQ(back.at<0>(), 0x11223344u);
  EXPECT_EQ(back.at<3>(), -1);
  // The last two bytes of the earlier datagram still lie in the buffer, so the reader has to go by
  // the received length to notice that the final short is absent.
  r.received(18);  // a datagram cut short fails instead of reading stale bytes
  EXPECT_FALSE(qbn::read_obj(r, magic) && qbn::read_obj(r, word) && back.read(r));
}

// These hold at compile time, so inserting or moving a list entry breaks the build here. The 56
// entries are the 18 + 3 + 5 + 1 + 1 + 28 counted above, which makes 55 the last index.
TEST(Frames, ListPositions) {
  using L = msg::node_properties;
  static_assert(tpexp::length<L>::value == 56);
  static_assert(tpexp::length<msg::host_info>::value == 14);
  static_assert(L::at<7>::res::id == 300 && L::at<55>::res::id == 1050);
  static_assert(std::is_same_v<L::at<28>::res::value_type, qbn::subnet_type>);
  static_assert(tpexp::length<msg::news>::value == 8);
}

TEST(Catalogue, CommandWordsAndResultTexts) {
  EXPECT_EQ(qbn::tag_text(qbn::command_words[0]), "PING");
  EXPECT_EQ(qbn::tag_text(qbn::command_words[26]), "PLGN");
  struct {
    int ret;
    const char* text;
  } cases[] = {{0, "ok"},
               {-2, "not chief"},
               {-11, "not checked in at chief"},
               {-127, "system call failed"},
               {-128, "unspecified error"},
               {-12, "undefined error code"},
               {1, "undefined error code"}};
  // Codes without a text of their own, such as -12 just past a known one and the positive 1, share
  // one fallback text.
  for (auto c : cases) EXPECT_STREQ(qbn::ret_text(c.ret), c.text) << c.ret;
  EXPECT_STREQ(qbn::optimization_mode_text(2), "adaptive");
  EXPECT_STREQ(qbn::optimization_mode_text(0), "undefined");
}

// The project goes out behind its length like other strings, here 02 00 00 00 and then the raw
// bytes 01 02, so its content needs no terminator.
TEST(Catalogue, ProjectRequestCarriesTheProjectLast) {
  qbn::c2s_svar<msg::sprj_req> req(qbn::cmd::SPRJ);
  req.at<0>() = 1u;
  req.at<1>() = "u";
  req.at<2>() = "h";
  req.at<3>() = 2;
  req.at<4>() = 0;
  req.at<5>() = std::string("\x01\x02", 2);
  EXPECT_EQ(frame_hex(req),
            to_hex(hx("'SVARSPRJ' 01 00 00 00 01 00 00 00 'u' 01 00 00 00 'h' 02 00 00 00 00 00"
                      " 02 00 00 00 01 02")));
}

}  // namespace
