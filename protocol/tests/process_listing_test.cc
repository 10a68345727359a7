// The process list from a process table laid out as /proc lays it out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "protocol/info_lists.h"

namespace process_listing_test {

namespace fs = std::filesystem;

class ProcessListing : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/process_listing.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    hz_ = sysconf(_SC_CLK_TCK);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A stat line with the fields the listing reads: ppid, utime, stime and starttime in
  // seconds (converted to clock ticks); the rest 0.
  void add(int pid, const std::string& comm, int ppid, long user_s, long system_s,
           long start_s) {
    fs::create_directories(dir_ / std::to_string(pid));
    std::ofstream(dir_ / std::to_string(pid) / "stat")
        << pid << " (" << comm << ") S " << ppid << " 0 0 0 0 0 0 0 0 0 " << user_s * hz_
        << ' ' << system_s * hz_ << " 0 0 0 0 0 0 " << start_s * hz_ << " 0 0\n";
  }
  void uptime(double seconds) { std::ofstream(dir_ / "uptime") << seconds << " 0.0\n"; }

  fs::path dir_;
  long hz_ = 100;
};

TEST_F(ProcessListing, OnlyTheNodesProcessesInPidOrder) {
  uptime(1300);
  add(300, "mrv4qbnd", 1, 90, 30, 100);  // 120 s over 1200 s: 10 percent
  add(200, "bash", 1, 1, 1, 0);
  add(250, "my mrv4qbn(x)", 300, 0, 0, 1300);  // blanks and parentheses in the name
  add(260, "mrv4qbnd\n", 300, 176400, 0, 0);   // two days and an hour
  fs::create_directories(dir_ / "self");
  qbn::process_info_list l;
  l.host = "kept";
  ASSERT_TRUE(l.get_from_system(dir_.string()));
  EXPECT_EQ(l.status, "ok");
  EXPECT_EQ(l.host, "kept");
  struct {
    int pid, ppid;
    const char* pcpu;
    const char* cputime;
    const char* comm;
  } expected[] = {{250, 300, "0.0", "00:00:00", "my mrv4qbn(x)"},
                  {260, 300, "13569", "2-01:00:00", "mrv4qbnd?"},
                  {300, 1, "10.0", "00:02:00", "mrv4qbnd"}};
  ASSERT_EQ(l.records.size(), std::size(expected));
  for (std::size_t i = 0; i < l.records.size(); ++i) {
    const auto& r = l.records[i];
    EXPECT_EQ(r.at<0>(), expected[i].pid);
    EXPECT_EQ(r.at<1>(), expected[i].ppid);
    EXPECT_EQ(r.at<2>(), 7) << "undefined until the process list says otherwise";
    EXPECT_EQ(r.at<3>(), expected[i].pcpu) << expected[i].pid;
    EXPECT_EQ(r.at<4>(), expected[i].cputime);
    EXPECT_EQ(r.at<5>(), expected[i].comm);
  }
}

TEST_F(ProcessListing, NothingFoundOrNoTable) {
  uptime(10);
  add(200, "bash", 1, 0, 0, 0);
  qbn::process_info_list l;
  l.records.emplace_back();
  EXPECT_FALSE(l.get_from_system(dir_.string()));
  EXPECT_EQ(l.status, "empty process list???");
  EXPECT_TRUE(l.records.empty());
  EXPECT_FALSE(l.get_from_system((dir_ / "missing").string()));
  EXPECT_EQ(l.status, "process_info_list: could not open pipe");
}

}  // namespace
