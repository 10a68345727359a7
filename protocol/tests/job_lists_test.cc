#include "protocol/job_lists.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include "protocol/tests/test_bytes.h"

namespace job_lists_test {

using namespace qbn_test;

template <typename T>
std::string hex_of(const T& v) {
  return to_hex(bytes_of([&](int fd) { return qbn::write_obj(fd, v); }));
}

void* handle(unsigned long n) { return reinterpret_cast<void*>(n); }

TEST(JobLists, GoldenBytes) {
  qbn::m4x_job_list jobs;
  EXPECT_EQ(hex_of(jobs), "00 00 00 00");
  jobs.push_back({7, ""});
  EXPECT_EQ(hex_of(jobs), "01 00 00 00 07 00 00 00 00 00 00 00");

  qbn::m4x_result r;
  r.id_job = 2;
  r.dev = HUGE_VAL;
  r.n_contrib = 3;
  r.seconds = 0.5;
  EXPECT_EQ(hex_of(r), to_hex(hx("02 00 00 00 00 00 00 00 00 00 F0 7F 03 00 00 00"
                                 " 00 00 00 00 00 00 E0 3F 00 00 00 00")));
  qbn::m4x_result_list results;
  results.push_back(r);
  EXPECT_EQ(bytes_of([&](int fd) { return qbn::write_obj(fd, results); }).size(), 32u);

  r.dev_per_frame[handle(9)] = {1.0, 2.0, 3.0};
  r.dev_per_frame[handle(5)] = {};
  // After the entry count 2, in ascending handle order: 5 with no values, 9 with three.
  EXPECT_EQ(hex_of(r), to_hex(hx("02 00 00 00 00 00 00 00 00 00 F0 7F 03 00 00 00"
                                 " 00 00 00 00 00 00 E0 3F 02 00 00 00"
                                 " 05 00 00 00 00 00 00 00 00 00 00 00"
                                 " 09 00 00 00 00 00 00 00 03 00 00 00"
                                 " 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 40"
                                 " 00 00 00 00 00 00 08 40")));

  qbn::skill_result_list skills;
  skills.push_back({1, "abc", 0.5});
  EXPECT_EQ(hex_of(skills), to_hex(hx("01 00 00 00 01 00 00 00 03 00 00 00 'abc'"
                                      " 00 00 00 00 00 00 E0 3F")));
}

TEST(JobLists, RoundTripsOfEveryList) {
  qbn::m4x_job_list jobs;
  jobs.push_back({1, std::string("\0mod", 4)});
  jobs.push_back({-5, std::string(70000, 'm')});
  qbn::m4x_result_list results;
  results.push_back({4, 1.25, 9, {{handle(1), {0.5, 0.25}}, {handle(~0ul), {7}}}, 3.5});
  results.push_back({});
  qbn::skill_job_list sjobs;
  sjobs.push_back({3, "in"});
  qbn::skill_result_list sresults;
  sresults.push_back({3, "out", -2.5});

  auto round_trip = [](const auto& l) {
    auto back = l;
    back.clear();
    back.resize(5);  // a reader makes the list exactly as long as the count says
    std::string bytes = bytes_of([&](int fd) { return qbn::write_obj(fd, l); });
    std::string rest;
    EXPECT_TRUE(read_from(
        bytes + "x", [&](int fd) { return qbn::read_obj(fd, back); }, &rest));
    EXPECT_EQ(rest, "x");
    return back == l;
  };
  EXPECT_TRUE(round_trip(jobs));
  EXPECT_TRUE(round_trip(results));
  EXPECT_TRUE(round_trip(sjobs));
  EXPECT_TRUE(round_trip(sresults));
  EXPECT_TRUE(round_trip(qbn::m4x_job_list()));
}

TEST(JobLists, AFailedReadKeepsWhatWasRead) {
  qbn::m4x_job_list jobs;
  jobs.push_back({1, "a"});
  jobs.push_back({2, "b"});
  jobs.push_back({3, "c"});
  std::string bytes = bytes_of([&](int fd) { return qbn::write_obj(fd, jobs); });
  qbn::m4x_job_list back;
  EXPECT_FALSE(
      read_from(bytes.substr(0, 4 + 9 + 6), [&](int fd) { return qbn::read_obj(fd, back); }));
  ASSERT_EQ(back.size(), 1u);  // the second job broke off
  EXPECT_EQ(back[0], jobs[0]);
}

TEST(JobLists, CountsFromThePeerAreCheckedBeforeAllocating) {
  struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"negative job count", hx("FF FF FF FF")},
      {"job count beyond the cap", hx("FF FF FF 7F")},
      {"negative frame entries",
       hx("01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
          " FF FF FF FF")},
      {"value count beyond the cap",
       hx("01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
          " 01 00 00 00 01 00 00 00 00 00 00 00 FF FF FF 7F")},
  };
  for (const auto& c : cases) {
    qbn::m4x_job_list jobs;
    qbn::m4x_result_list results;
    bool job_ok = read_from(c.bytes, [&](int fd) { return qbn::read_obj(fd, jobs); });
    bool result_ok = read_from(c.bytes, [&](int fd) { return qbn::read_obj(fd, results); });
    EXPECT_FALSE(job_ok && result_ok) << c.what;
    EXPECT_FALSE(result_ok) << c.what;
  }
}

TEST(JobLists, Tables) {
  qbn::m4x_result_list results;
  std::ostringstream empty;
  qbn::out_table(results, empty);
  results.push_back({12, 0.123456789, 4, {}, 0});
  std::ostringstream one;
  qbn::out_table(results, one);
  EXPECT_NE(empty.str().find("qbn::m4x_result_list"), std::string::npos);
  EXPECT_NE(empty.str().find("n_contrib"), std::string::npos);
  EXPECT_EQ(empty.str().find("12"), std::string::npos);
  EXPECT_NE(one.str().find("0.123457"), std::string::npos);
  EXPECT_EQ(one.str().back(), '\n');

  qbn::m4x_job_list jobs;
  jobs.push_back({3, std::string(1234, 'x')});
  std::ostringstream j;
  qbn::out_table(jobs, j);
  EXPECT_NE(j.str().find("1234"), std::string::npos);
  EXPECT_NE(j.str().find("length"), std::string::npos);
}

}  // namespace

namespace job_lists_test {

// A list read from a socket looks ahead of what it knows, yet takes only its own bytes: here
// the peer sends the next message right behind the list without waiting, so any byte taken
// too many would be missing from it. Long lists with short and long texts cross the reader's
// buffer and its look-ahead many times.
// A connected pair: a local socket pair, or a TCP connection on 127.0.0.1 (where the bytes a
// reader looked at are dropped from the socket without being copied again).
bool connected_pair(bool tcp, int sv[2]) {
  if (!tcp) return ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0;
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bool ok = ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(l, 1) == 0 &&
            ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  sv[0] = ::socket(AF_INET, SOCK_STREAM, 0);
  ok = ok && ::connect(sv[0], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  sv[1] = ok ? ::accept(l, nullptr, nullptr) : -1;
  ::close(l);
  return ok && sv[1] >= 0;
}

template <typename List>
void check_list_then_next(const List& l, bool tcp) {
  int sv[2];
  ASSERT_TRUE(connected_pair(tcp, sv));
  std::thread peer([&] {
    const std::string bytes = bytes_of([&](int fd) { return qbn::write_obj(fd, l); }) + "NEXT";
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = ::send(sv[0], bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
  });
  List got;
  EXPECT_TRUE(qbn::read_obj(sv[1], got));
  EXPECT_TRUE(got == l);
  char next[4] = {};
  EXPECT_EQ(::recv(sv[1], next, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(next, 4), "NEXT");
  peer.join();
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(JobLists, SocketReadsTakeTheirListAndNotTheNextMessage) {
  qbn::m4x_job_list jobs;
  qbn::skill_job_list sjobs;
  qbn::skill_result_list sresults;
  qbn::m4x_result_list results;
  for (int i = 0; i < 3000; ++i) {
    // Texts of 0 to 600 bytes, and now and then one longer than the reader's buffer.
    const std::size_t len = i % 500 == 7 ? 300000 : static_cast<std::size_t>(i * 37 % 601);
    jobs.push_back({i, std::string(len, static_cast<char>('a' + i % 26))});
    sjobs.push_back({-i, std::string(len / 2, 's')});
    sresults.push_back({i, std::string(len % 97, 'o'), i * 0.5});
    qbn::m4x_result r{i, 1.0 / (i + 1), i % 7, {}, 0.25 * i};
    for (int c = 0; c < i % 4; ++c)
      r.dev_per_frame[handle(0x1000ul * (c + 1))] = std::vector<double>((i + c) % 50, 0.5 * c);
    results.push_back(std::move(r));
  }
  for (bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "local");
    check_list_then_next(jobs, tcp);
    check_list_then_next(sjobs, tcp);
    check_list_then_next(sresults, tcp);
    check_list_then_next(results, tcp);
    check_list_then_next(qbn::m4x_job_list(), tcp);
    check_list_then_next(qbn::m4x_result_list(), tcp);
  }
}

// A sink that wants the texts of the ids `wanted` picks and keeps what it is shown.
struct picking_sink final : qbn::job_record_sink {
  explicit picking_sink(bool (*wanted)(std::int32_t)) : wanted_(wanted) {}
  void count(std::size_t n) override { records = n; }
  bool want(std::int32_t id, std::size_t bytes) override {
    seen.push_back({id, std::string(bytes, '?')});
    return wanted_(id);
  }
  void take(std::int32_t id, std::string& text) override { taken.push_back({id, std::move(text)}); }
  bool (*wanted_)(std::int32_t);
  std::size_t records = 0;
  std::vector<qbn::m4x_job> seen;   // ids and text lengths
  std::vector<qbn::m4x_job> taken;  // the wanted records whole
};

// Record by record, a job list reads the bytes the list's reader reads: the wanted records
// whole, the others read past, and the next message left on the socket; a bad length deep in
// the list fails there without waiting.
TEST(JobLists, RecordReadsTakeTheListAndNotTheNextMessage) {
  qbn::m4x_job_list jobs;
  for (int i = 0; i < 3000; ++i) {
    const std::size_t len = i % 500 == 7 ? 300000 : static_cast<std::size_t>(i * 37 % 601);
    jobs.push_back({i, std::string(len, static_cast<char>('a' + i % 26))});
  }
  const struct {
    const char* name;
    bool (*wanted)(std::int32_t);
  } picks[] = {
      {"every text", [](std::int32_t) { return true; }},
      {"no text", [](std::int32_t) { return false; }},
      {"every other text", [](std::int32_t id) { return id % 2 == 0; }},
  };
  const std::string list = bytes_of([&](int fd) { return qbn::write_obj(fd, jobs); });
  for (bool tcp : {false, true})
    for (const auto& pick : picks)
      for (bool broken : {false, true}) {
        SCOPED_TRACE(std::string(tcp ? "tcp, " : "local, ") + pick.name + (broken ? ", bad" : ""));
        int sv[2];
        ASSERT_TRUE(connected_pair(tcp, sv));
        // The broken list has a wrong length at record 1500, at a place of its own.
        std::string bytes = list + "NEXT";
        if (broken) {
          std::size_t at = 4;
          for (int i = 0; i < 1500; ++i) at += 8 + jobs[static_cast<std::size_t>(i)].modifier.size();
          bytes.replace(at + 4, 4, hx("FF FF FF FF"));
        }
        std::thread peer([&] {
          std::size_t done = 0;
          while (done < bytes.size()) {
            const ssize_t w = ::send(sv[0], bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
          }
        });
        picking_sink sink(pick.wanted);
        qbn::wire_in in(sv[1], 4);
        EXPECT_EQ(qbn::read_job_records(in, sink), !broken);
        EXPECT_EQ(sink.records, jobs.size());
        const std::size_t shown = broken ? 1500 : jobs.size();
        // No ASSERT while the peer runs: its thread would be left running.
        EXPECT_EQ(sink.seen.size(), shown);
        std::vector<qbn::m4x_job> expected;
        for (std::size_t i = 0; i < std::min(shown, sink.seen.size()); ++i) {
          EXPECT_EQ(sink.seen[i].id_job, jobs[i].id_job);
          EXPECT_EQ(sink.seen[i].modifier.size(), jobs[i].modifier.size());
          if (pick.wanted(jobs[i].id_job)) expected.push_back(jobs[i]);
        }
        EXPECT_TRUE(sink.taken == expected);
        if (!broken) {
          char next[4] = {};
          EXPECT_EQ(::recv(sv[1], next, 4, MSG_WAITALL), 4);
          EXPECT_EQ(std::string(next, 4), "NEXT");
        }
        ::shutdown(sv[1], SHUT_RDWR);  // lets the peer's send end
        peer.join();
        ::close(sv[0]);
        ::close(sv[1]);
      }
}

// A length or count that no reader takes, deep in a long list on a socket: the read fails
// there and nothing waits for bytes that will never come. The result list is long enough for
// its bad record to come before the reader follows the records' layout.
template <typename List>
void check_bad_record_fails(const List& l, std::size_t at, std::size_t good) {
  std::string bytes = bytes_of([&](int fd) { return qbn::write_obj(fd, l); });
  bytes.replace(at, 4, hx("FF FF FF FF"));
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread peer([&] { ::send(sv[0], bytes.data(), bytes.size(), MSG_NOSIGNAL); });
  List got;
  EXPECT_FALSE(qbn::read_obj(sv[1], got));  // the peer stays open: a wait would hang here
  EXPECT_EQ(got.size(), good + 1);  // the records before the bad one
  if (got.size() > good) {
    EXPECT_EQ(got[good], l[good]);
  }
  ::shutdown(sv[1], SHUT_RDWR);  // lets the peer's send end
  peer.join();
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(JobLists, SocketReadOfABadRecordFailsWithoutWaiting) {
  qbn::m4x_job_list jobs;
  for (int i = 0; i < 2000; ++i) jobs.push_back({i, std::string(100, 'j')});
  check_bad_record_fails(jobs, 4 + 1500 * 108 + 4, 1499);  // the length of job 1500
  qbn::m4x_result_list results;
  for (int i = 0; i < 10000; ++i)
    results.push_back({i, 0.5, 1, {{handle(0x1000), std::vector<double>(20, 0.25)}}, 1.0});
  check_bad_record_fails(results, 4 + 1500 * 200 + 24, 1499);  // the entry count of result 1500
}

// dev2 from the per-frame deviations: 16 largest finite ones, mean and spread over 16.
TEST(JobResult, SetDev2) {
  constexpr double kTight = 1e-12;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct row {
    const char* name;
    std::map<void*, std::vector<double>> values;
    bool reduce;
    double dev2;  // with dev 2
  } rows[] = {
      {"kept without the flag", {{handle(1), {1, 2, 3}}}, false, 2},
      {"largest below the threshold", {{handle(1), {1, 2, 3}}}, true, 0.25 * 2 + 0.75 * 3},
      {"over all cameras", {{handle(1), {1}}, {handle(2), {5, 2}}}, true, 0.5 + 0.75 * 5},
      {"infinite and nan skipped", {{handle(1), {inf, nan, 3}}}, true, 0.5 + 0.75 * 3},
      {"none taken gives p 0", {}, true, 0.5},
      {"sixteen equal: none below", {{handle(1), std::vector<double>(20, 2.0)}}, true, 0.5},
  };
  for (const row& r : rows) {
    qbn::job j;
    j.dev = 2;
    j.values = r.values;
    qbn::set_dev2(j, r.reduce);
    EXPECT_NEAR(j.dev2, r.dev2, kTight) << r.name;
    EXPECT_EQ(j.values.size(), r.values.size()) << r.name;
  }
}

}  // namespace
