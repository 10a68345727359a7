/*
 * Checks the wire format in both directions: values are written to a descriptor and compared with
 * literal hex, and literal bytes are read back into values. In-memory descriptors from the byte
 * helpers serve the format checks, while socket pairs with a second thread serve the cases where
 * blocking or the end of a stream matters. Failing input gets equal attention: short values,
 * counts out of range, dead descriptors and claims far larger than the data sent. The memory test
 * near the end measures the whole process, so it depends on the kernel letting the peak be reset.
 */
#include "protocol/wire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "protocol/info_lists.h"
#include "protocol/job_lists.h"
#include "protocol/tests/test_bytes.h"

namespace wire_test {

using namespace qbn_test;

// Writes v, checks the bytes, reads them back and checks that the value writes the same bytes.
template <typename T>
void check_golden(const T& v, const std::string& hex) {
  // The expected bytes come from the literal, and the read below starts from them too, so a writer
  // and a reader that share the same mistake cannot cover for each other.
  std::string want = hx(hex);
  bool ok = false;
  std::string got = bytes_of([&](int fd) { return qbn::write_obj(fd, v); }, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(to_hex(got), to_hex(want)) << hex;
  // The value read back is judged by the bytes it writes, so T needs no comparison operator, and
  // members that are not sent, such as clients beyond the count, do not matter.
  T back{};
  std::string rest;
  EXPECT_TRUE(read_from(
      want, [&](int fd) { return qbn::read_obj(fd, back); }, &rest))
      << hex;
  // An empty rest shows that the reader consumed the whole encoding; a reader that stopped early
  // would leave bytes here.
  EXPECT_EQ(rest, "") << hex;
  EXPECT_EQ(to_hex(bytes_of([&](int fd) { return qbn::write_obj(fd, back); })), to_hex(want));
}

TEST(Wire, GoldenBytesOfEveryFixedValueType) {
  check_golden<char>('A', "41");
  check_golden<unsigned char>(200, "C8");
  check_golden<short>(-2, "FE FF");
  // Low byte first: 57431 is 0xE057, so 57 goes out before E0.
  check_golden<unsigned short>(57431, "57 E0");
  check_golden<int>(1, "01 00 00 00");
  check_golden<int>(-128, "80 FF FF FF");
  check_golden<unsigned int>(0x010F0000u, "00 00 0F 01");
  check_golden<long>(-1, "FF FF FF FF FF FF FF FF");
  check_golden<unsigned long>(1, "01 00 00 00 00 00 00 00");
  check_golden<float>(1.0f, "00 00 80 3F");
  check_golden<double>(0.5, "00 00 00 00 00 00 E0 3F");
  check_golden<double>(HUGE_VAL, "00 00 00 00 00 00 F0 7F");
  check_golden<void*>(reinterpret_cast<void*>(0x1122334455667788ul), "88 77 66 55 44 33 22 11");
  check_golden(qbn::subnet_type{0xC0A80100u, 24}, "00 01 A8 C0 18 00 00 00");
  check_golden(qbn::key_uhdb_type{1, 2}, "01 00 00 00 02 00 00 00");
  check_golden(qbn::value_uhdb_type{3, 4}, "03 00 04 00");
}

TEST(Wire, Strings) {
  check_golden(std::string("abc"), "03 00 00 00 'abc'");
  check_golden(std::string(), "00 00 00 00");
  // The explicit length of 3 keeps the zero byte in the string; built from the pointer alone it
  // would end after "a".
  check_golden(std::string("a\0b", 3), "03 00 00 00 61 00 62");
}

TEST(Wire, TruncatedValuesFail) {
  // A recognisable filler: after two of four bytes arrive, the low half holds 0x0201 and the high
  // half must still be 0x7f7f.
  int v = 0x7f7f7f7f;
  EXPECT_FALSE(read_from(hx("01 02"), [&](int fd) { return qbn::read_obj(fd, v); }));
  EXPECT_EQ(v & 0xffff, 0x0201);  // the bytes that arrived are in place
  EXPECT_EQ(v >> 16, 0x7f7f);

  // The same string goes through all the failing reads, so it must keep "old" each time: a failed
  // read leaves the target string as it was.
  std::string s = "old";
  struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"length only", hx("03 00 00 00")},
      {"text cut short", hx("05 00 00 00 'ab'")},
      {"length cut short", hx("03 00")},
      {"negative length", hx("FF FF FF FF 'abc'")},
      {"length beyond the cap", hx("00 00 00 7F 'abc'")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(read_from(c.bytes, [&](int fd) { return qbn::read_obj(fd, s); })) << c.what;
    EXPECT_EQ(s, "old") << c.what;
  }
}

TEST(Wire, RunsMoveAsOneBlockAndCountZeroMovesNothing) {
  int values[3] = {1, 2, 3};
  EXPECT_EQ(to_hex(bytes_of([&](int fd) { return qbn::write_obj(fd, values, 3); })),
            "01 00 00 00 02 00 00 00 03 00 00 00");
  bool ok = false;
  EXPECT_EQ(bytes_of([&](int fd) { return qbn::write_obj(fd, values, 0); }, &ok), "");
  EXPECT_TRUE(ok);
  // Descriptor -1 would make any real read or write fail, so success proves that a count of zero,
  // or a negative one as in the next line, returns before touching it.
  EXPECT_TRUE(qbn::read_obj(-1, values, 0));  // no call on the descriptor at all
  EXPECT_TRUE(qbn::write_obj(-1, values, -4));
}

TEST(Wire, WriteFailureIsReported) {
  EXPECT_FALSE(qbn::write_obj(-1, 5));
  EXPECT_FALSE(qbn::write_obj(-1, std::string(200000, 'x')));
  // A buffering writer reports a bad descriptor only when it flushes, so a successful put does not
  // mean that the bytes went out; callers have to check flush.
  qbn::wire_out out(-1);
  EXPECT_TRUE(out.put("ab", 2));  // buffered
  EXPECT_FALSE(out.flush());
  EXPECT_FALSE(out.put("c", 1));  // once failed, it stays failed
}

TEST(Wire, ResourcesTravelInTheirOwnOrder) {
  qbn::resources r;
  r.num_clients = 3;
  r.num_cores = 8;
  r.num_threads_comm = 6;
  r.num_threads_priv = 2;
  r.priv_in_use[0] = 1;
  r.priv_users[3] = 0xAABBCCDDu;
  r.clients[0] = 10;
  r.clients[1] = 11;
  r.clients[2] = 12;
  r.clients[3] = 99;  // beyond the count: not sent
  check_golden(r,
               "03 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
               " 08 00 00 00 06 00 00 00 02 00 00 00"
               " 00 00 00 00 00 00 00 00 00 00 00 00 DD CC BB AA"
               " 0A 00 00 00 0B 00 00 00 0C 00 00 00");
  // 52 fixed bytes (24 + 12 + 16) and three clients of 4 bytes make 64; the fourth client would
  // have made it 68.
  EXPECT_EQ(bytes_of([&](int fd) { return qbn::write_obj(fd, r); }).size(), 64u);
}

TEST(Wire, ResourcesWithCountsBeyondTheListsAreRefused) {
  struct {
    const char* what;
    const char* counts;
  } cases[] = {{"33 clients", "21 00 00 00 00 00 00 00"},
               {"negative clients", "FF FF FF FF 00 00 00 00"},
               {"257 communal slots", "00 00 00 00 01 01 00 00"},
               {"negative slots", "00 00 00 00 00 00 00 80"}};
  for (const auto& c : cases) {
    qbn::resources r;
    // The two counts take 8 bytes and the zeros supply the other 44 of the fixed part, plus room
    // for 257 entries of 4 bytes. The input is therefore long enough for 33 clients or 257 slots,
    // and the refusal must come from the count and not from running out of bytes.
    std::string bytes = hx(c.counts) + std::string(44 + 257 * 4, '\0');
    EXPECT_FALSE(read_from(bytes, [&](int fd) { return qbn::read_obj(fd, r); })) << c.what;
  }
}

TEST(UdpBuffer, PutAndTakeStopAtTheEnds) {
  qbn::udp_buffer<256> b;
  // Two bytes are left of 256. The 4-byte value does not fit, and the failed put moves pos to the
  // end; the 2-byte value fits exactly.
  b.pos = 254;
  EXPECT_FALSE(qbn::write_obj(b, 7u));
  EXPECT_EQ(b.pos, 256);
  b.pos = 254;
  EXPECT_TRUE(qbn::write_obj(b, short(7)));
  EXPECT_EQ(b.pos, 256);

  // A received datagram of 6 bytes: the third value is not there.
  qbn::udp_buffer<256> r;
  std::memset(r.data, 0x55, sizeof r.data);  // stale bytes of an earlier datagram
  unsigned int first = 0x04030201u;
  short second = 9;
  std::memcpy(r.data, &first, 4);
  std::memcpy(r.data + 4, &second, 2);
  // The readable end is now 6 although the array holds 256 bytes. The reads take 4 and 2 bytes,
  // and the third must fail instead of returning the stale 0x55 bytes.
  r.received(6);
  unsigned int u = 0;
  short s = 0;
  EXPECT_TRUE(qbn::read_obj(r, u));
  EXPECT_TRUE(qbn::read_obj(r, s));
  EXPECT_EQ(u, first);
  EXPECT_EQ(s, 9);
  EXPECT_FALSE(qbn::read_obj(r, s));
}

TEST(Wire, FrameReaderLeavesTheNextMessageInTheDescriptor) {
  // Two values and then the start of the next message: reading the values must not take it.
  std::string frame = hx("03 00 00 00 'abc' 05 00 00 00") + "NEXT";
  std::string rest;
  std::string s;
  int n = 0;
  EXPECT_TRUE(read_from(
      frame,
      [&](int fd) {
        // The 8 equals the sizes known before reading: 4 for the string's length and 4 for the
        // int. The text adds 3, so the frame is 11 bytes, and a reader that fetched more would
        // swallow part of "NEXT".
        qbn::wire_in in(fd, 8);
        return qbn::read_obj(in, s) && qbn::read_obj(in, n);
      },
      &rest));
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(n, 5);
  EXPECT_EQ(rest, "NEXT");
}

TEST(Wire, LargeValuesCrossASmallSocketBuffer) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // Small buffers against a 3 MiB value force many partial writes and reads.
  int small = 4096;
  ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  bool wrote = false;
  // The writer needs its own thread: it blocks once the socket buffers fill, and only the reads
  // below drain them.
  std::thread writer([&] {
    qbn::wire_out out(sv[0]);
    // The ints on either side of the large string show that the stream stays aligned: a byte lost
    // or read twice in the string would spoil 43.
    wrote = qbn::write_obj(out, 42) && qbn::write_obj(out, big) && qbn::write_obj(out, 43) &&
            out.flush();
    ::shutdown(sv[0], SHUT_WR);
  });
  qbn::wire_in in(sv[1]);
  int a = 0, b = 0;
  std::string got;
  EXPECT_TRUE(qbn::read_obj(in, a) && qbn::read_obj(in, got) && qbn::read_obj(in, b));
  writer.join();
  // wrote is set by the other thread, so it is read only after the join.
  EXPECT_TRUE(wrote);
  EXPECT_EQ(a, 42);
  EXPECT_EQ(b, 43);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(got == big);
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(Wire, Tags) {
  // The first letter sits in the lowest byte: 'S' is 0x53 and 'R' is 0x52, so the number stored
  // low byte first spells the text.
  EXPECT_EQ(qbn::tag("SVAR"), 0x52415653u);
  EXPECT_EQ(qbn::tag_text(qbn::tag("GVAR")), "GVAR");
}

}  // namespace

namespace wire_test {

// Covers reading a list straight from a socket while the peer keeps the connection open. The two
// sides take turns, so a reader that waited for bytes beyond the list would deadlock with a peer
// that is waiting for its answer.
TEST(Wire, SocketFrameReadTakesNoMoreThanItsFrameAndNeverWaitsPastIt) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  qbn::m4x_job_list jobs;
  for (int i = 0; i < 300; ++i) jobs.push_back({i, std::string(100 + i, 'j')});
  // The peer sends a list, then waits for our answer before it sends anything more.
  std::string answer;
  std::thread peer([&] {
    qbn::write_obj(sv[0], jobs);
    qbn::read_obj(sv[0], answer);
    ::send(sv[0], "NEXT", 4, MSG_NOSIGNAL);
    // Rendered to memory first, so that exactly half of the encoding can be sent.
    std::string again = bytes_of([&](int fd) { return qbn::write_obj(fd, jobs); });
    ::send(sv[0], again.data(), again.size() / 2, MSG_NOSIGNAL);
    ::shutdown(sv[0], SHUT_WR);
  });
  qbn::m4x_job_list got;
  EXPECT_TRUE(qbn::read_obj(sv[1], got));
  EXPECT_EQ(got, jobs);
  EXPECT_TRUE(qbn::write_obj(sv[1], std::string("ok")));
  char next[4];
  // A plain recv, outside the protocol's readers, shows that the four bytes are still in the
  // socket and were not taken into a buffer that the list read threw away.
  EXPECT_EQ(::recv(sv[1], next, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(next, 4), "NEXT");
  // The second list stops half way and the peer closes: the read fails, nothing hangs.
  qbn::m4x_job_list rest;
  EXPECT_FALSE(qbn::read_obj(sv[1], rest));
  peer.join();
  // answer belongs to the peer thread until the join.
  EXPECT_EQ(answer, "ok");
  ::close(sv[0]);
  ::close(sv[1]);
}

}  // namespace

namespace wire_test {

// The peak resident memory of this process while `run` runs, above what it held at the start
// (the kernel's peak is reset first); -1 without running it where the peak cannot be reset.
long peak_growth_kib(const std::function<void()>& run) {
  // Finds the line that starts with field and parses the number after it; stol skips the blanks
  // before it and stops at the unit. A missing file or field gives -1.
  const auto status_kib = [](const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1L;
  };
  // The temporary stream is closed at the end of this statement, so the reset reaches the kernel
  // before the sizes are read.
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the present size
  const long before = status_kib("VmRSS:");
  // After a working reset the peak is close to the present size. A gap above 1024 KiB means that
  // an older peak is still there and would hide the growth of run.
  if (before < 0 || status_kib("VmHWM:") - before > 1024) return -1;
  run();
  return status_kib("VmHWM:") - before;
}

// The raw bytes of the int in memory order, for building counts and lengths by hand.
std::string i32(std::int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The largest count a reader takes for elements of the given size.
std::int32_t largest_count(std::size_t elem_size) {
  // The division rounds down, so count times elem_size stays within max_wire_bytes; one more
  // element could exceed it.
  return static_cast<std::int32_t>(qbn::max_wire_bytes / elem_size);
}

// Each reader takes the largest count it allows, and three bytes follow: the read fails at the
// end of the bytes, and what it stored on the way grew with them, not with the count.
TEST(Wire, AClaimCostsWhatWasSent) {
  constexpr long kFewMiB = 8 * 1024;  // KiB: the buffers of a read, not the claim
  const std::string empty_header = i32(0) + i32(0) + i32(0);  // host, port, status
  // 4 + 20 + 4 + 8 = 36 bytes that carry the reader through a result up to its nested count, so
  // the large claim lands on the per-frame values and not on the outer list, whose count is 1.
  const std::string result_head = i32(1) + std::string(20, '\0') + i32(1) + std::string(8, '\0');
  struct row {
    const char* name;
    std::string bytes;
    std::function<bool(int)> read;
  } rows[] = {
      {"string", i32(largest_count(1)) + "abc",
       [](int fd) {
         std::string s;
         return qbn::read_obj(fd, s);
       }},
      {"list of host ids", i32(largest_count(sizeof(unsigned int))) + "abc",
       [](int fd) {
         qbn::plain_host_list l;
         return qbn::read_obj(fd, l);
       }},
      {"job list", i32(largest_count(sizeof(qbn::m4x_job))) + "abc",
       [](int fd) {
         qbn::m4x_job_list l;
         return qbn::read_obj(fd, l);
       }},
      {"skill job list", i32(largest_count(sizeof(qbn::skill_job))) + "abc",
       [](int fd) {
         qbn::skill_job_list l;
         return qbn::read_obj(fd, l);
       }},
      {"per-frame values of a result",
       i32(1) + result_head + i32(largest_count(sizeof(double))) + "abc",
       [](int fd) {
         qbn::m4x_result_list l;
         return qbn::read_obj(fd, l);
       }},
      {"host of a performance report", i32(1) + i32(largest_count(1)) + "abc",
       [](int fd) {
         qbn::hdb_performance_report l;
         return qbn::read_obj(fd, l);
       }},
      {"property list (skills)",
       empty_header + i32(largest_count(sizeof(qbn::skill_info))) + "abc",
       [](int fd) {
         qbn::skill_info_list l;
         return qbn::read_obj(fd, l);
       }},
      {"property list (lens models)",
       empty_header + i32(largest_count(sizeof(qbn::ld_model_info))) + "abc",
       [](int fd) {
         qbn::ld_model_info_list l;
         return qbn::read_obj(fd, l);
       }},
  };
  for (const row& r : rows) {
    bool ok = true;
    // The peak is measured, not the size afterwards, because each lambda's value is destroyed
    // before it returns and a large allocation could already be gone.
    const long growth = peak_growth_kib([&] { ok = read_from(r.bytes, r.read); });
    if (growth < 0) GTEST_SKIP() << "the peak resident memory cannot be reset here";
    EXPECT_FALSE(ok) << r.name;
    EXPECT_LT(growth, kFewMiB) << r.name;
  }
}

// Values longer than many blocks arrive whole and unchanged.
TEST(Wire, LongValuesReadAcrossTheirBlocks) {
  // The 7 extra bytes keep the length from being a round number of blocks, and the pattern below
  // repeats every 251 bytes, which does not line up with power-of-two blocks, so a swapped or
  // repeated block changes the text.
  std::string text(5 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 131 % 251);
  qbn::plain_host_list hosts;
  // The unsigned product wraps modulo 2^32, and since the factor is odd all the ids differ; a
  // misplaced one is noticed.
  for (unsigned i = 0; i < 300000; ++i) hosts.push_back(i * 2654435761u);
  qbn::m4x_result_list results;
  // One result with 100000 doubles puts 800000 bytes in the nested list, so the inner reader has
  // to grow as well as the outer one.
  results.push_back({1, 0.5, 2, {{nullptr, std::vector<double>(100000, 0.125)}}, 1.5});
  std::string s;
  qbn::plain_host_list h;
  qbn::m4x_result_list r;
  EXPECT_TRUE(read_from(bytes_of([&](int fd) { return qbn::write_obj(fd, text); }),
                        [&](int fd) { return qbn::read_obj(fd, s); }));
  EXPECT_TRUE(s == text);
  EXPECT_TRUE(read_from(bytes_of([&](int fd) { return qbn::write_obj(fd, hosts); }),
                        [&](int fd) { return qbn::read_obj(fd, h); }));
  EXPECT_TRUE(h == hosts);
  EXPECT_TRUE(read_from(bytes_of([&](int fd) { return qbn::write_obj(fd, results); }),
                        [&](int fd) { return qbn::read_obj(fd, r); }));
  EXPECT_TRUE(r == results);
}

}  // namespace
