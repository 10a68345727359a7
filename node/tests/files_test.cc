// Run file, lock file, process checks, PATH search and hash_id.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "node/hash_id.h"
#include "node/lockfile.h"
#include "node/process_check.h"
#include "node/runfile.h"
#include "node/tests/test_support.h"

namespace fs = std::filesystem;

namespace files_test {

using node_test::slurp;

class NodeFiles : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
  }
  void TearDown() override { qbn::set_process_table_dir("/proc"); }
  node_test::scratch_dir scratch_{"node_files_test"};
  fs::path dir_;
};

TEST_F(NodeFiles, RunFileWriteAndRead) {
  const fs::path run = dir_ / "mrv4qbn.run";
  const mode_t old = umask(077);
  ASSERT_TRUE(qbn::runfile_write(run.string(), 812, 57431));
  umask(old);
  EXPECT_EQ(slurp(run), "812 57431\n");
  EXPECT_EQ(fs::status(run).permissions(), fs::perms(0666));

  struct {
    const char* content;  // null: no file
    bool ok;
    int pid, port;
  } cases[] = {
      {"812 57431\n", true, 812, 57431},
      {"812 0\n", false, 812, 0},
      {"garbage\n", false, 0, 0},
      {"", false, 0, 0},
      {nullptr, false, 0, 0},
  };
  for (const auto& c : cases) {
    fs::remove(run);
    if (c.content != nullptr) std::ofstream(run) << c.content;
    int pid = -5, port = -5;
    EXPECT_EQ(qbn::runfile_read(run.string(), pid, port), c.ok) << (c.content ? c.content : "-");
    EXPECT_EQ(pid, c.pid);
    EXPECT_EQ(port, c.port);
  }
  qbn::runfile_remove(run.string());
  EXPECT_FALSE(fs::exists(run));
}

// Readers of a run file being rewritten see the old line or the new one, never an empty or a
// partial file.
TEST_F(NodeFiles, RunFileIsReplacedWhole) {
  const std::string run = (dir_ / "mrv4qbn.run").string();
  ASSERT_TRUE(qbn::runfile_write(run, 1000, 2000));
  const pid_t writer = fork();
  if (writer == 0) {
    for (int i = 0; i < 3000; ++i) qbn::runfile_write(run, 1000 + i % 2, 2000);
    _exit(0);
  }
  int bad = 0;
  for (int i = 0; i < 20000 && bad == 0; ++i) {
    int pid = 0, port = 0;
    if (!qbn::runfile_read(run, pid, port) || port != 2000) ++bad;
    if (waitpid(writer, nullptr, WNOHANG) == writer) break;
  }
  waitpid(writer, nullptr, 0);  // a writer killed mid-write would leave its new file behind
  EXPECT_EQ(bad, 0);
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename(), "mrv4qbn.run") << "left behind: " << e.path();
}

TEST_F(NodeFiles, RunFileRefusesALink) {
  const fs::path target = dir_ / "victim";
  std::ofstream(target) << "precious\n";
  fs::create_symlink(target, dir_ / "mrv4qbn.run");
  EXPECT_FALSE(qbn::runfile_write((dir_ / "mrv4qbn.run").string(), 1, 2));
  int pid, port;
  EXPECT_FALSE(qbn::runfile_read((dir_ / "mrv4qbn.run").string(), pid, port));
  qbn::runfile_remove((dir_ / "mrv4qbn.run").string());
  EXPECT_EQ(slurp(target), "precious\n");
}

// A child that takes the run-file lock, after `before` (in the child) has done its part, and
// holds it until it is let go; then it ends, and the lock goes with the process.
class lock_holder {
 public:
  lock_holder(const std::string& run, bool (*before)()) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      char c = before() && qbn::runfile_lock(run, 1) ? 'y' : 'n';
      (void)!write(ready_[1], &c, 1);
      (void)!read(release_[0], &c, 1);
      _exit(0);
    }
  }
  ~lock_holder() {
    let_go();
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]})
      if (fd >= 0) close(fd);
  }
  // Whether the child has the lock.
  bool holds() {
    char c = 0;
    return pid_ > 0 && read(ready_[0], &c, 1) == 1 && c == 'y';
  }
  void let_go() {
    if (!let_go_ && release_[1] >= 0) (void)!write(release_[1], "x", 1);
    let_go_ = true;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
  bool let_go_ = false;
};

// The run-file lock is one process's at a time: another waits for it (here in vain, for a
// bounded time) and has it once the holder ends.
TEST_F(NodeFiles, RunFileLockIsOneProcesssAtATime) {
  const std::string run = (dir_ / "mrv4qbn.run").string();
  lock_holder holder(run, [] { return true; });
  ASSERT_TRUE(holder.holds());
  EXPECT_TRUE(fs::exists(run + ".lock"));
  EXPECT_FALSE(fs::exists(run)) << "the lock makes no run file";
  EXPECT_FALSE(qbn::runfile_lock(run, 0.2));
  holder.let_go();
  EXPECT_TRUE(qbn::runfile_lock(run, 10));
  EXPECT_TRUE(qbn::runfile_lock(run, 0)) << "held already";
  qbn::runfile_unlock();
}

// A node that holds the run-file lock to its end runs nothing by the time another process has
// the lock: the kernel lets the lock go while the process still has work of its exit before it
// (here a large file to free, closed after the lock), and the table lists it as running then.
TEST_F(NodeFiles, AnEndThatLetTheRunFileLockGoRunsNoNode) {
  const std::string run = (dir_ / "mrv4qbn.run").string();
  lock_holder holder(run, [] {
    prctl(PR_SET_NAME, qbn::node_program_name);
    constexpr off_t kFiller = off_t{64} << 20;
    const int filler = memfd_create("filler", 0);
    void* pages = filler >= 0 && ftruncate(filler, kFiller) == 0
                      ? mmap(nullptr, kFiller, PROT_WRITE, MAP_SHARED, filler, 0)
                      : MAP_FAILED;
    if (pages == MAP_FAILED) return false;
    std::memset(pages, 1, kFiller);
    munmap(pages, kFiller);
    return true;
  });
  ASSERT_TRUE(holder.holds());
  ASSERT_EQ(qbn::runs_node(holder.pid(), 1), 1) << "the holder runs";
  holder.let_go();
  ASSERT_TRUE(qbn::runfile_lock(run, 10));
  EXPECT_EQ(qbn::runs_node(holder.pid(), 1), 0);
  qbn::runfile_unlock();
}

// Asks, from this process, whether a lock of `type` on byte `index` would conflict with the
// locks that other processes hold.
pid_t holder(int fd, int index, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = index;
  fl.l_len = 1;
  EXPECT_EQ(fcntl(fd, F_GETLK, &fl), 0);
  return fl.l_type == F_UNLCK ? 0 : fl.l_pid;
}

TEST_F(NodeFiles, LockBytesAreIndependentRecordLocks) {
  const std::string path = (dir_ / "node.lock").string();
  qbn::lockfile lf;
  ASSERT_TRUE(qbn::lockfile_open(lf, path));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0664));

  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  if (child == 0) {
    qbn::lockfile mine;  // a child takes its own locks
    const bool ok = qbn::lockfile_open(mine, path) && qbn::lockfile_read_lock(mine, 5) &&
                    qbn::lockfile_write_lock(mine, 7);
    char c = ok ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);  // no destructor: the name stays for the parent
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(holder(lf.fd, 5, F_RDLCK), 0);  // shared with shared
  EXPECT_EQ(holder(lf.fd, 5, F_WRLCK), child);
  EXPECT_EQ(holder(lf.fd, 6, F_WRLCK), 0);  // neighbouring byte is free
  EXPECT_EQ(holder(lf.fd, 7, F_RDLCK), child);
  EXPECT_TRUE(qbn::lockfile_read_lock(lf, 5));
  EXPECT_TRUE(qbn::lockfile_unlock(lf, 5));
  (void)!write(release[1], "x", 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(holder(lf.fd, 5, F_WRLCK), 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

  qbn::lockfile_close(lf);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(qbn::lockfile_write_lock(lf, 4));  // closed descriptor
}

TEST_F(NodeFiles, LockFileUnlinkKeepsTheDescriptor) {
  const std::string path = (dir_ / "node.lock").string();
  qbn::lockfile lf;
  ASSERT_TRUE(qbn::lockfile_open(lf, path));
  qbn::lockfile_unlink(lf);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(qbn::lockfile_write_lock(lf, 4));
  EXPECT_TRUE(qbn::lockfile_unlock(lf, 4));
  fs::create_symlink(dir_ / "elsewhere", dir_ / "link.lock");
  qbn::lockfile other;
  EXPECT_FALSE(qbn::lockfile_open(other, (dir_ / "link.lock").string()));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

TEST_F(NodeFiles, ProcessChecks) {
  struct {
    int pid;
    const char* comm;
  } procs[] = {{123, "mrv4qbnd"}, {124, "bash"}, {125, "mrv4qbnd_x"}, {126, "x-mrv4qbnd"}};
  for (const auto& p : procs) {
    fs::create_directory(dir_ / std::to_string(p.pid));
    std::ofstream(dir_ / std::to_string(p.pid) / "comm") << p.comm << "\n";
  }
  fs::create_directory(dir_ / "self");
  qbn::set_process_table_dir(dir_.string());
  struct {
    int pid;
    int expected;
  } checks[] = {{123, 1}, {124, 0}, {125, 1}, {126, 1}, {999, 0}, {0, 0}};
  for (const auto& c : checks) EXPECT_EQ(qbn::is_daemon_pid(c.pid, 1), c.expected) << c.pid;
  EXPECT_EQ(qbn::count_daemons(1), 2);  // mrv4qbnd_x does not hold the whole word

  // A node that has ended but is not collected yet is listed under its name, yet runs nothing.
  std::ofstream(dir_ / "123" / "stat") << "123 (mrv4qbnd) S 1 123 123 0 -1\n";
  fs::create_directory(dir_ / "127");
  std::ofstream(dir_ / "127" / "comm") << "mrv4qbnd\n";
  std::ofstream(dir_ / "127" / "stat") << "127 (mrv4qbnd) Z 1 127 127 0 -1\n";
  struct {
    int pid;
    int daemon, runs;
  } ended[] = {{123, 1, 1}, {127, 1, 0}, {124, 0, 0}, {999, 0, 0}};
  for (const auto& c : ended) {
    EXPECT_EQ(qbn::is_daemon_pid(c.pid, 1), c.daemon) << c.pid;
    EXPECT_EQ(qbn::runs_node(c.pid, 1), c.runs) << c.pid;
  }

  qbn::set_process_table_dir((dir_ / "absent").string());
  EXPECT_EQ(qbn::is_daemon_pid(123, 1), -1);
  EXPECT_EQ(qbn::runs_node(123, 1), -1);
  EXPECT_EQ(qbn::count_daemons(1), -1);

  qbn::set_process_table_dir("/proc");
  EXPECT_EQ(qbn::is_daemon_pid(getpid(), 1), 0);  // the test program is not the node
  EXPECT_GE(qbn::count_daemons(1), 0);
  EXPECT_EQ(qbn::temp_file_name(812, 3), "/tmp/mrv4qbn.812.3.tmp");
}

TEST_F(NodeFiles, FindInPath) {
  const char* saved = getenv("PATH");
  const std::string keep = saved ? saved : "";
  fs::create_directories(dir_ / "bin");
  const fs::path exe = dir_ / "bin" / "mrv4qbnd";
  std::ofstream(exe) << "#!/bin/sh\n";
  fs::permissions(exe, fs::perms(0755));
  std::ofstream(dir_ / "bin" / "plain") << "x";

  setenv("PATH", ("/usr/bin::" + (dir_ / "bin").string()).c_str(), 1);
  EXPECT_EQ(qbn::find_in_path("mrv4qbnd"), exe.string());
  EXPECT_EQ(qbn::find_in_path("plain"), "plain");  // not executable
  EXPECT_EQ(qbn::find_in_path("/abs/mrv4qbnd"), "/abs/mrv4qbnd");
  // A name with a slash is a path: never looked for below the PATH directories, even where a
  // directory of PATH holds it.
  setenv("PATH", (dir_.string() + ":" + (dir_ / "bin").string()).c_str(), 1);
  EXPECT_EQ(qbn::find_in_path("bin/mrv4qbnd"), "bin/mrv4qbnd");
  EXPECT_EQ(qbn::find_in_path("./mrv4qbnd"), "./mrv4qbnd");
  EXPECT_EQ(qbn::find_in_path("mrv4qbnd"), exe.string());
  unsetenv("PATH");
  EXPECT_EQ(qbn::find_in_path("mrv4qbnd"), "mrv4qbnd");
  setenv("PATH", keep.c_str(), 1);
}

TEST(HashId, KnownValues) {
  struct {
    const char* first;
    const char* second;
    std::uint32_t n;
    std::uint32_t id;
  } cases[] = {
      {"abc", "", 0, 0x0B19A653u},
      {"c", "ab", 0, 0x0B19A653u},
      {"abc", "", 1, 0x26C94836u},
      {"", "", 0, 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(qbn::hash_id(c.first, c.second, c.n), c.id) << c.first;
}

}  // namespace
