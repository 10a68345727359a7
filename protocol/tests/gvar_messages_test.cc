// The value-query request as received and the reply object.
#include "protocol/gvar_messages.h"

#include <gtest/gtest.h>

#include "protocol/tests/test_bytes.h"

namespace gvar_messages_test {

using namespace qbn_test;

// The wire carries no type marks, so the receiver has to know the types from what it asked for.
// Here 5 takes four bytes, "ab" a length and two characters, the short 3 two bytes, and 7 and the
// version four each.
TEST(GvarReply, ValuesGoOutInAnswerOrderWithoutTypes) {
  qbn::s2c_s_gvar reply;
  reply.answer(5);
  reply.answer(std::string("ab"));
  reply.answer(static_cast<short>(3));
  reply.answer(7);
  reply.answer(qbn::node_version);
  bool ok = false;
  const std::string wire = bytes_of([&](int fd) { return reply.write(fd); }, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(to_hex(wire), "05 00 00 00 02 00 00 00 61 62 03 00 07 00 00 00 00 00 0F 01");
  // order keeps one type id per answer, which is how write finds the next value among the
  // separately typed ones.
  ASSERT_EQ(reply.order.size(), 5u);
  EXPECT_EQ(reply.order[1], qbn::tid_string);

  qbn::s2c_s_gvar empty;
  EXPECT_EQ(bytes_of([&](int fd) { return empty.write(fd); }, &ok), "");
  EXPECT_TRUE(ok);
}

TEST(GvarReply, WholeTablesTravelAsTheirImages) {
  qbn::s2c_s_gvar reply;
  auto db = std::make_unique<qbn::host_database>();
  // Only the count is set, to give the image a recognisable start: it is the table's first field.
  // The last four bytes are the zero count of the empty host list.
  db->count = 1;
  reply.answer(*db);
  reply.answer(qbn::plain_host_list{});
  const std::string wire = bytes_of([&](int fd) { return reply.write(fd); });
  ASSERT_EQ(wire.size(), sizeof(qbn::host_database) + 4);
  EXPECT_EQ(to_hex(wire.substr(0, 4)), "01 00 00 00");
  EXPECT_EQ(to_hex(wire.substr(wire.size() - 4)), "00 00 00 00");
}

TEST(GvarReply, AnOrderWithoutItsElementFails) {
  qbn::s2c_s_gvar reply;
  reply.answer(1);
  reply.order.push_back(qbn::tid_int);  // a second int that was never answered
  testing::internal::CaptureStderr();
  bool ok = true;
  const std::string wire = bytes_of([&](int fd) { return reply.write(fd); }, &ok);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "s2c_s_gvar: couldn't write element.\n");
  EXPECT_FALSE(ok);
  // The first int was answered properly, yet nothing of it reaches the descriptor: a reply that
  // cannot be completed sends no partial bytes.
  EXPECT_EQ(wire, "");
  qbn::vector_type<int> v;
  // The vector is empty, so index 0 is already out of range, and the descriptor -1 plays no part.
  EXPECT_THROW(v.write_element(-1, 0), std::out_of_range);
}

TEST(GvarRequest, ReadingCases) {
  struct {
    const char* what;
    std::string bytes;
    qbn::gvar_read_status status;
    std::vector<int> ids;
  } cases[] = {
      {"two ids", hx("01 00 00 00 02 00 00 00 9C 18 00 00 64 00 00 00"),
       qbn::gvar_read_status::ok, {6300, 100}},
      {"no ids", hx("01 00 00 00 00 00 00 00"), qbn::gvar_read_status::ok, {}},
      {"ids cut off stay 0", hx("01 00 00 00 03 00 00 00 9C 18 00 00"),
       qbn::gvar_read_status::short_ids, {6300, 0, 0}},
      {"negative count", hx("01 00 00 00 FF FF FF FF"), qbn::gvar_read_status::bad_count, {}},
      {"count beyond the known properties", hx("01 00 00 00 00 10 00 00"),
       qbn::gvar_read_status::bad_count, {}},
      {"no count", hx("01 00 00 00"), qbn::gvar_read_status::no_count, {}},
      {"nothing", "", qbn::gvar_read_status::no_query, {}},
  };
  for (const auto& c : cases) {
    qbn::gvar_request r;
    // Leftover ids show that the reader discards old content even when it fails before the count.
    // In the cut-off case the list has its announced size of 3, with 6300 (0x189C) read and the
    // other two at 0.
    r.ids = {9, 9};
    qbn::gvar_read_status status{};
    read_from(c.bytes, [&](int fd) {
      qbn::wire_in in(fd);
      status = qbn::read_gvar_request(in, r);
      return true;
    });
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(r.ids, c.ids) << c.what;
  }
}

}  // namespace
