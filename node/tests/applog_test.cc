#include "node/applog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "node/tests/test_support.h"
#include "util/kiv_time.h"

namespace fs = std::filesystem;

namespace applog_test {

using node_test::slurp;

std::string host() {
  char b[256] = {};
  gethostname(b, 255);
  return std::string(b).substr(0, 31);
}

// True when `line` is "<seconds>.<6 digits> hh:mm:ss <host> <pid>" followed by `tail`.
bool has_header_then(const std::string& line, const std::string& tail) {
  std::size_t i = 0;
  const auto digits = [&](std::size_t n) {
    for (std::size_t k = 0; k < n; ++k, ++i)
      if (i >= line.size() || !isdigit(static_cast<unsigned char>(line[i]))) return false;
    return true;
  };
  const auto lit = [&](const std::string& s) {
    if (line.compare(i, s.size(), s) != 0) return false;
    i += s.size();
    return true;
  };
  std::size_t start = i;
  while (i < line.size() && isdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == start) return false;
  return lit(".") && digits(6) && lit(" ") && digits(2) && lit(":") && digits(2) && lit(":") &&
         digits(2) && lit(' ' + host() + ' ' + std::to_string(getpid())) &&
         line.substr(i) == tail;
}

class Applog : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    path_ = dir_ / "node.log";
  }

  // A log with or without colour, as the environment says at construction.
  std::unique_ptr<qbn::applog> make(bool color) {
    if (color)
      setenv("MRV4QBN_LOGFILE_TTY_COLOR", "", 1);
    else
      unsetenv("MRV4QBN_LOGFILE_TTY_COLOR");
    auto log = std::make_unique<qbn::applog>();
    unsetenv("MRV4QBN_LOGFILE_TTY_COLOR");
    EXPECT_TRUE(log->open("parent", path_.c_str()));
    return log;
  }

  node_test::scratch_dir scratch_{"applog_test"};
  fs::path dir_, path_;
};

TEST_F(Applog, LineFormat) {
  struct {
    bool color;
    int level;
    std::string tail;
  } cases[] = {
      {false, 5, " 5 parent hello 7\n"},
      {true, 4, " 4 parent \033[1;33mhello 7\033[0m\n"},
      {true, 3, " 3 parent \033[1;31mhello 7\033[0m\n"},
      {true, 5, " 5 parent \033[1;32mhello 7\033[0m\n"},
      {true, 0, " 0 parent hello 7\033[0m\n"},
      {true, 7, " 7 parent hello 7\033[0m\n"},
  };
  for (const auto& c : cases) {
    fs::remove(path_);
    auto log = make(c.color);
    log->log(c.level, "hello %d", 7);
    const std::string line = slurp(path_);
    EXPECT_TRUE(has_header_then(line, c.tail)) << line;
  }
}

// A text from a peer cannot start a line of its own, in either line format.
TEST_F(Applog, ControlCharactersOfTextsCannotForgeLines) {
  for (bool color : {false, true}) {
    fs::remove(path_);
    auto log = make(color);
    log->log(5, "check_in at %s:%d", "evil\n0.0 00:00:00 h 1 2 parent forged\r\t\x1b[0m", 1);
    const std::string text = slurp(path_);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("check_in at evil?0.0 00:00:00 h 1 2 parent forged???[0m:1"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.back(), '\n');
  }
}

TEST_F(Applog, LevelMask) {
  auto log = make(false);
  EXPECT_EQ(qbn::applog::mask_up_to(5), 0x3fu);
  EXPECT_EQ(qbn::applog::mask_up_to(0), 0x1u);
  EXPECT_EQ(qbn::applog::mask_up_to(-1), 0xffffffffu);
  log->level_mask = qbn::applog::mask_up_to(5);
  log->log(6, "info");
  log->log(3, "error");
  const std::string text = slurp(path_);
  EXPECT_EQ(text.find("info"), std::string::npos);
  EXPECT_NE(text.find(" 3 parent error\n"), std::string::npos);
}

TEST_F(Applog, ProcessName) {
  qbn::applog log;
  log.set_process_name("two words\tand\nmore");
  EXPECT_STREQ(log.process_name(), "two_words_and_more");
  log.set_process_name(std::string(100, 'p').c_str());
  EXPECT_EQ(std::string(log.process_name()), std::string(63, 'p'));
  log.set_process_name("");
  EXPECT_STREQ(log.process_name(), "");
}

TEST_F(Applog, LongMessageKeepsItsLineEnd) {
  for (bool color : {false, true}) {
    fs::remove(path_);
    auto log = make(color);
    log->log(5, "%s", std::string(2000, 'm').c_str());
    const std::string text = slurp(path_);
    EXPECT_LE(text.size(), 511u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1);
  }
}

// Fills the file so that one more line of the fixed message ends at `total` bytes.
TEST_F(Applog, CutAtOneMebibyte) {
  auto probe = make(false);
  probe->log(5, "the line that tips the scale");
  const std::size_t line = fs::file_size(path_);
  probe.reset();

  for (std::size_t total : {std::size_t{1048576}, std::size_t{1048577}}) {
    SCOPED_TRACE(total);
    std::string before;
    const std::size_t fill = total - line;
    for (int i = 0; before.size() + 100 <= fill; ++i) {
      std::string l = "filler " + std::to_string(i) + " ";
      l.resize(99, 'f');
      before += l + "\n";
    }
    before += std::string(fill - before.size() - 1, 'r') + "\n";
    {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out << before;
    }
    auto log = make(false);
    testing::internal::CaptureStderr();
    log->log(5, "the line that tips the scale");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string after = slurp(path_);
    if (total == 1048576) {
      EXPECT_EQ(after.size(), total);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err, "Das Logfile ist ganz schoen lang: 1048577\n");
      const std::string whole = before + after.substr(after.size() - line);
      const std::string last = whole.substr(whole.size() - 524288);
      EXPECT_EQ(after, last.substr(last.find('\n') + 1));
      EXPECT_LT(after.size(), 524288u);
      // Lines still go to the end after the cut.
      log->log(5, "next");
      EXPECT_NE(slurp(path_).find("parent next\n"), std::string::npos);
    }
  }
}

TEST_F(Applog, ThreadsWriteWholeLinesInOrder) {
  auto log = make(false);
  const int per_thread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) log->log(5, "thread %d line %d", t, i);
    });
  for (auto& th : threads) th.join();
  std::istringstream in(slurp(path_));
  std::string l;
  int next[4] = {0, 0, 0, 0};
  while (std::getline(in, l)) {
    const std::size_t at = l.find(" 5 parent thread ");
    ASSERT_NE(at, std::string::npos) << l;
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(l.c_str() + at, " 5 parent thread %d line %d", &t, &i), 2) << l;
    ASSERT_TRUE(t >= 0 && t < 4) << l;
    EXPECT_EQ(i, next[t]++);
  }
  for (int t = 0; t < 4; ++t) EXPECT_EQ(next[t], per_thread);
}

// The header as the format "%lf %.2d:%.2d:%.2d %s %d %d %s " (and "%s" with the colour code)
// writes it, followed by the message and the line end: the reference of format_line.
std::string reference_line(bool color, int level, const char* process, double time,
                           const std::tm& t, const char* message) {
  static const char* colors[] = {"", "\033[1;31m", "\033[1;31m", "\033[1;31m",
                                 "\033[1;33m", "\033[1;32m", "", ""};
  char b[2048];
  std::snprintf(b, sizeof b, "%lf %.2d:%.2d:%.2d %s %d %d %s %s%s%s", time, t.tm_hour, t.tm_min,
                t.tm_sec, host().c_str(), static_cast<int>(getpid()), level, process,
                color ? colors[std::clamp(level, 0, 7)] : "", message, color ? "\033[0m\n" : "\n");
  return b;
}

void format(qbn::applog& log, qbn::logmsg& m, int level, const char* fmt, ...) {
  std::va_list a;
  va_start(a, fmt);
  log.format_line(m, level, fmt, a);
  va_end(a);
}

TEST_F(Applog, HeaderIsWhatItsFormatWrites) {
  const std::string long_name(63, 'n');
  struct {
    const char* name;
    bool color;
    int level;
    const char* process;
    double time;
  } cases[] = {
      {"plain notice", false, 5, "parent", 1797366220.497690},
      {"colour warning", true, 4, "child", 1797366220.000001},
      {"colour error", true, 3, "responder", 1.5},
      {"negative level", true, -2, "scanner", 1700000000.0},
      {"level above debug", true, 12, "news", 4294967295.000001},
      {"large level", false, -123456, "computational", 0.0},
      {"empty process name", false, 6, "", 1797366220.9999996},
      {"longest process name", true, 7, long_name.c_str(), 1.0e17},
  };
  for (const auto& c : cases) {
    if (c.color)
      setenv("MRV4QBN_LOGFILE_TTY_COLOR", "1", 1);
    else
      unsetenv("MRV4QBN_LOGFILE_TTY_COLOR");
    qbn::applog log;
    unsetenv("MRV4QBN_LOGFILE_TTY_COLOR");
    log.set_process_name(c.process);
    qbn::logmsg m;
    m.time = c.time;
    m.local_time.tm_hour = 7;
    m.local_time.tm_min = 5;
    m.local_time.tm_sec = 60;
    format(log, m, c.level, "job %d of %s", 42, "project");
    EXPECT_EQ(std::string(m.text),
              reference_line(c.color, c.level, c.process, c.time, m.local_time, "job 42 of project"))
        << c.name;
  }
}

// Processes writing the log at once, through the descriptor their parent opened (the node's
// forked processes) or each through one of its own (another node of the same user), across
// several cuts: every line stays whole, each process's lines that are left follow one another
// without a gap, the file stays within the cut threshold and ends with a writer's last line.
TEST_F(Applog, ProcessesShareTheFileAcrossCuts) {
  constexpr int kProcesses = 4;
  constexpr int kLines = 6000;  // 4 x 6000 lines of about 90 bytes: about two cuts
  for (bool own_descriptor : {false, true}) {
    SCOPED_TRACE(own_descriptor ? "own descriptor" : "shared descriptor");
    fs::remove(path_);
    auto log = make(false);
    std::vector<pid_t> children;
    testing::internal::CaptureStderr();  // the cuts' messages, of every process
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        qbn::applog own;
        qbn::applog& out = own_descriptor ? own : *log;
        if (own_descriptor && !own.open("child", path_.c_str())) _exit(2);
        for (int i = 0; i < kLines; ++i) out.log(5, "writer %d line %d", p, i);
        _exit(0);
      }
      children.push_back(child);
    }
    for (pid_t c : children) {
      int status = 0;
      ASSERT_EQ(waitpid(c, &status, 0), c);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Das Logfile ist ganz schoen lang"),
              std::string::npos);

    const std::string text = slurp(path_);
    EXPECT_LE(text.size(), static_cast<std::size_t>(qbn::applog::cut_threshold));
    std::istringstream in(text);
    std::string l;
    std::map<int, int> last;  // writer -> last line number seen
    while (std::getline(in, l)) {
      const std::size_t at = l.find(" writer ");
      ASSERT_NE(at, std::string::npos) << l;
      int p = -1, i = -1;
      ASSERT_EQ(std::sscanf(l.c_str() + at, " writer %d line %d", &p, &i), 2) << l;
      EXPECT_TRUE(l.find(" 5 parent writer ") != std::string::npos ||
                  l.find(" 5 child writer ") != std::string::npos)
          << l;
      // The file is what follows its cut point: a gap in one writer's lines is a lost line.
      const auto seen = last.find(p);
      if (seen != last.end()) {
        EXPECT_EQ(i, seen->second + 1) << l;
      }
      last[p] = i;
    }
    ASSERT_FALSE(last.empty());
    const std::string tail = " line " + std::to_string(kLines - 1) + "\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0)
        << "the file ends with a writer's last line";
  }
}

// A fork while another thread writes the node's log: the child's lines reach the file (its
// copy of the log's mutexes is free) and a line another thread took over is written before
// the child ends without running its destructors.
TEST_F(Applog, ForkWhileAnotherThreadWrites) {
  ASSERT_TRUE(qbn::node_log.open("parent", path_.c_str()));
  // From each fork on the writer writes a few hundred lines, a line every 100 us: through the
  // fork, and few enough in all that the file stays below its cut (which would take the
  // children's lines), however long the children take.
  constexpr int kChildren = 30;
  constexpr int kLinesPerFork = 300;
  constexpr int kLineBytes = 100;  // at most, with a host name of 31 characters
  static_assert(kChildren * kLinesPerFork * kLineBytes < qbn::applog::cut_threshold);
  std::atomic<int> lines_left{0};
  // Asked to stop and joined at the end of the scope, also when an ASSERT returns early.
  std::jthread writer([&](std::stop_token stop) {
    for (int i = 0; !stop.stop_requested(); ++i) {
      if (lines_left.load() > 0) {
        qbn::node_log.log(5, "busy %d", i);
        lines_left.fetch_sub(1);
      }
      usleep(100);
    }
  });
  for (int k = 0; k < kChildren; ++k) {
    lines_left = kLinesPerFork;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      qbn::node_log.log(5, "child %d", k);
      qbn::node_log.flush();
      _exit(0);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 1000 && (done = waitpid(child, &status, WNOHANG)) == 0; ++i) usleep(10000);
    if (done == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    EXPECT_EQ(done, child) << "child " << k << " hung";
  }
  writer.request_stop();
  writer.join();
  qbn::node_log.flush();
  qbn::node_log.close();
  const std::string text = slurp(path_);
  for (int k = 0; k < kChildren; ++k)
    EXPECT_NE(text.find(" parent child " + std::to_string(k) + "\n"), std::string::npos) << k;
}

TEST_F(Applog, TailAndDocument) {
  {
    std::ofstream out(path_, std::ios::binary);
    out << "1700000000.123456 12:34:56 hostA 42 5 parent  a<b & c>d\n"
           "1.5 01:02:03 h 7 4 child \033[1;33mwarn\033[0m\n"
           "continued text\n";
  }
  qbn::applog log;
  ASSERT_TRUE(log.open("parent", path_.c_str()));

  std::ostringstream tail;
  log.write_tail(tail, 100000);
  EXPECT_EQ(tail.str(), "1.5 01:02:03 h 7 4 child \033[1;33mwarn\033[0m\ncontinued text\n");
  std::ostringstream small;
  log.write_tail(small, 20);
  EXPECT_EQ(small.str(), "continued text\n");

  // The first line is only dropped as the part before the first line feed: start one byte
  // before the file so that all three lines are in.
  {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << "\n1700000000.123456 12:34:56 hostA 42 5 parent  a<b & c>d\n"
           "1.5 01:02:03 h 7 4 child \033[1;33mwarn\033[0m\n"
           "continued text\n";
  }
  std::ostringstream doc;
  log.write_xml(doc, 10000);
  EXPECT_EQ(doc.str(),
            "<logfile>\n"
            "<line><time>1700000000.123456</time><hhmmss>12:34:56</hhmmss><host>hostA</host>"
            "<pid>42</pid><level>5</level><proc>parent</proc>"
            "<message>  a&lt;b &amp; c&gt;d</message></line>\n"
            "<line><time>1.5</time><hhmmss>01:02:03</hhmmss><host>h</host><pid>7</pid>"
            "<level>4</level><proc>child</proc><message> warn</message></line>\n"
            "<line><time></time><hhmmss></hhmmss><host></host><pid></pid><level></level>"
            "<proc></proc><message>continued text</message></line>\n"
            "</logfile>\n");
}

TEST_F(Applog, ClosedLogWritesNothingAndStaysBounded) {
  qbn::applog log;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 1500; ++i) log.log(LOG_NOTICE, "lost %d", i);
  std::ostringstream doc;
  log.write_xml(doc, 10000);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(doc.str(), "");
  EXPECT_EQ(err.rfind("nope\n", 0), 0u);
  EXPECT_NE(err.find("qbn::applog: fcntl failed: "), std::string::npos);
  EXPECT_EQ(log.queued(), qbn::applog::max_unwritten);
}

// The message as vsnprintf writes it after the header, its control characters as '?', the
// whole line cut to 510 characters before its line end.
template <typename... Args>
void expect_message_of(const char* name, const char* fmt, Args... args) {
  qbn::applog log;
  log.set_process_name("p");
  qbn::logmsg m;
  m.time = 1.0;
  format(log, m, 5, fmt, args...);
  char b[2048];
  std::snprintf(b, sizeof b, fmt, args...);
  std::string message = b;
  for (char& ch : message)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  std::string want = reference_line(false, 5, "p", 1.0, m.local_time, "");
  want.pop_back();
  EXPECT_EQ(std::string(m.text), (want + message).substr(0, 510) + "\n") << name;
}

TEST_F(Applog, MessageIsWhatItsFormatWrites) {
  unsetenv("MRV4QBN_LOGFILE_TTY_COLOR");
  const std::string long_text(600, 'x');
  expect_message_of("each conversion", "%s@%s, id = %x, job %d, dev_px = %f, %lf %u %%", "user",
                    "host", 0xBEu, -17, 0.4321, 12.0, 4000000000u);
  expect_message_of("integer extremes", "%d %d %x %u", INT_MIN, INT_MAX, 0xffffffffu, 0u);
  expect_message_of("doubles", "%f %f %f %f %f %f", 0.0, -2.5, 1e20, HUGE_VAL, 0.0000005,
                    2.0000005);
  expect_message_of("not a number", "dev %f", std::nan(""));
  expect_message_of("cut in a string", "%s|%d", long_text.c_str(), 5);
  expect_message_of("cut in a number", "%s%d", long_text.substr(0, 470).c_str(), 1234567890);
  expect_message_of("flags, widths and longs", "%5d|%-3s|%.2f|%ld|%x", 7, "a", 1.234, 9L, 255u);
  expect_message_of("null string", "%s and %d", static_cast<const char*>(nullptr), 3);
  expect_message_of("control characters", "%s", "a\nb\tc");
}

// Lines logged under a hold wait in the queue, in order, until the outermost hold of the
// thread ends or writes them; a line of another thread meanwhile takes them along.
TEST_F(Applog, HeldLinesGoOutWhenTheOutermostHoldEnds) {
  auto log = make(false);
  const auto messages = [&] {
    std::vector<std::string> out;
    std::istringstream in(slurp(path_));
    for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find(" 5 parent ") + 10));
    return out;
  };
  using lines = std::vector<std::string>;
  log->log(5, "a");
  {
    qbn::applog::held_lines outer(*log);
    log->log(5, "b");
    {
      qbn::applog::held_lines inner(*log);
      log->log(5, "c");
    }
    EXPECT_EQ(messages(), lines{"a"});
    EXPECT_EQ(log->queued(), 2u);
    outer.write_now();
    EXPECT_EQ(messages(), (lines{"a", "b", "c"}));
    log->log(5, "d");
    std::thread([&] { log->log(5, "e"); }).join();
    EXPECT_EQ(messages(), (lines{"a", "b", "c", "d", "e"}));
    log->log(5, "f");
    EXPECT_EQ(log->queued(), 1u);
  }
  EXPECT_EQ(messages(), (lines{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(log->queued(), 0u);
}

// A page whose first read pauses the reading thread: the SIGSEGV of the read waits until the
// test lets it go on, then makes the page readable, and the read is made again.
char* pausing_page = nullptr;
long pausing_page_size = 0;
std::atomic<int> pause_stage{0};  // 1: paused, 2: let go
void pause_on_the_page(int, siginfo_t* info, void*) {
  char* at = static_cast<char*>(info->si_addr);
  if (at < pausing_page || at >= pausing_page + pausing_page_size) {
    signal(SIGSEGV, SIG_DFL);  // any other fault ends the test program as it would have
    return;
  }
  pause_stage.store(1);
  const timespec step{0, 1000000};
  for (int i = 0; i < 20000 && pause_stage.load() != 2; ++i) nanosleep(&step, nullptr);
  mprotect(pausing_page, static_cast<std::size_t>(pausing_page_size), PROT_READ);
}

// A line of another thread, finished while a thread in a hold is still formatting the record
// queued before it, goes out as soon as that record is finished, not when the hold ends (it
// would be lost with the process meanwhile); the order of the queue stays.
TEST_F(Applog, ALineBehindAHeldRecordDoesNotWaitForTheHold) {
  auto log = make(false);
  const auto messages = [&] {
    std::vector<std::string> out;
    std::istringstream in(slurp(path_));
    for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find(" 5 parent ") + 10));
    return out;
  };
  using lines = std::vector<std::string>;
  const auto wait_for = [](int stage) {
    for (int i = 0; i < 10000 && pause_stage.load() != stage; ++i) usleep(1000);
    return pause_stage.load() == stage;
  };
  pausing_page_size = sysconf(_SC_PAGESIZE);
  void* page = mmap(nullptr, static_cast<std::size_t>(pausing_page_size),
                    PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  pausing_page = static_cast<char*>(page);
  std::strcpy(pausing_page, "formatted slowly");
  ASSERT_EQ(mprotect(page, static_cast<std::size_t>(pausing_page_size), PROT_NONE), 0);
  struct sigaction pause {}, before {};
  pause.sa_sigaction = pause_on_the_page;
  pause.sa_flags = SA_SIGINFO;
  sigemptyset(&pause.sa_mask);
  ASSERT_EQ(sigaction(SIGSEGV, &pause, &before), 0);
  pause_stage.store(0);

  std::thread holder([&] {
    qbn::applog::held_lines held(*log);
    log->log(LOG_NOTICE, "held");
    log->log(LOG_NOTICE, "%s", pausing_page);
    pause_stage.store(3);  // the record is finished; the hold goes on
    for (int i = 0; i < 10000 && pause_stage.load() != 4; ++i) usleep(1000);
  });
  EXPECT_TRUE(wait_for(1)) << "the record was formatted without a pause";
  log->log(LOG_NOTICE, "other");
  EXPECT_EQ(messages(), lines{"held"}) << "a record still being formatted comes first";
  pause_stage.store(2);
  EXPECT_TRUE(wait_for(3));
  EXPECT_EQ(messages(), (lines{"held", "formatted slowly", "other"}))
      << "the other thread's line waits for the hold";
  pause_stage.store(4);
  holder.join();
  EXPECT_EQ(messages(), (lines{"held", "formatted slowly", "other"}));
  EXPECT_EQ(log->queued(), 0u);
  sigaction(SIGSEGV, &before, nullptr);
  munmap(page, static_cast<std::size_t>(pausing_page_size));
  pausing_page = nullptr;
}

// A closed log reports each held line as it reports each line written at once.
TEST_F(Applog, HeldLinesOfAClosedLogFailOneByOne) {
  qbn::applog log;
  testing::internal::CaptureStderr();
  {
    qbn::applog::held_lines held(log);
    log.log(5, "x");
    log.log(5, "y");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "nope\nnope\n");
  EXPECT_EQ(log.queued(), 2u);
}

// The messages of the file's lines, each from its level on ("5 parent a").
std::vector<std::string> levels_and_messages(const fs::path& path) {
  std::vector<std::string> out;
  std::istringstream in(slurp(path));
  for (std::string l; std::getline(in, l);) {
    const std::string pid = ' ' + std::to_string(getpid()) + ' ';
    const std::size_t at = l.find(pid);
    out.push_back(at == std::string::npos ? l : l.substr(at + pid.size()));
  }
  return out;
}

// A line at an error level is in the file when log returns, and so is every line queued before
// it, the thread's held lines among them; lines of the other levels wait for the hold's end.
TEST_F(Applog, ErrorLevelLinesAreInTheFileWhenLogReturns) {
  using lines = std::vector<std::string>;
  const struct {
    const char* name;
    int level;
    bool at_once;
  } rows[] = {{"emergency", LOG_EMERG, true}, {"critical", LOG_CRIT, true},
              {"error", LOG_ERR, true},       {"warning", LOG_WARNING, false},
              {"debug", LOG_DEBUG, false}};
  for (const auto& r : rows) {
    fs::remove(path_);
    auto log = make(false);
    const lines both{"5 parent before", std::to_string(r.level) + " parent line"};
    {
      qbn::applog::held_lines held(*log);
      log->log(LOG_NOTICE, "before");
      log->log(r.level, "line");
      EXPECT_EQ(levels_and_messages(path_), r.at_once ? both : lines{}) << r.name;
      log->log(LOG_NOTICE, "after");
    }
    lines all = both;
    all.push_back("5 parent after");
    EXPECT_EQ(levels_and_messages(path_), all) << r.name;
    EXPECT_EQ(log->queued(), 0u) << r.name;
  }
}

// log_at_once writes its line in the log's form before it returns, after what the file holds
// and past the lines still queued, with the local clock of its time, as the first line of the
// log as well as after others.
TEST_F(Applog, LineAtOnceGoesPastTheQueue) {
  using lines = std::vector<std::string>;
  for (const bool after_a_line : {true, false}) {
    const char* name = after_a_line ? "after a line" : "as the log's first line";
    fs::remove(path_);
    auto log = make(false);
    lines want;
    if (after_a_line) {
      log->log(LOG_NOTICE, "first");
      want.push_back("5 parent first");
    }
    {
      qbn::applog::held_lines held(*log);
      log->log(LOG_NOTICE, "held");
      log->log_at_once(LOG_ERR, "SKPR: signal %d.", 6);
      want.push_back("3 parent SKPR: signal 6.");
      EXPECT_EQ(levels_and_messages(path_), want) << name;
    }
    want.push_back("5 parent held");
    EXPECT_EQ(levels_and_messages(path_), want) << name;

    std::istringstream in(slurp(path_));
    std::string line;
    while (std::getline(in, line) && line.find("SKPR") == std::string::npos) {
    }
    EXPECT_TRUE(has_header_then(line, " 3 parent SKPR: signal 6.")) << name << ": " << line;
    // The clock fields are those of the line's second (or of the next: the clock is read
    // twice, as log does).
    double t = 0;
    char clock[16] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf %15s", &t, clock), 2) << name;
    bool matches = false;
    for (std::time_t s : {static_cast<std::time_t>(t), static_cast<std::time_t>(t) + 1}) {
      std::tm local{};
      localtime_r(&s, &local);
      char want_clock[16];
      std::snprintf(want_clock, sizeof want_clock, "%.2d:%.2d:%.2d", local.tm_hour,
                    local.tm_min, local.tm_sec);
      matches = matches || std::string(clock) == want_clock;
    }
    EXPECT_TRUE(matches) << name << ": " << line;
  }
}

// Every line's clock fields are those of its own time, also in the first milliseconds of a
// second, where the coarse clock of time() still shows the second before: lines of log and of
// log_at_once are written across two changes of second.
TEST_F(Applog, ClockFieldsAreThoseOfTheLinesTime) {
  auto log = make(false);
  for (int boundary = 0; boundary < 2; ++boundary) {
    // From 20 ms before the next second to 20 ms after it.
    const double start = std::floor(kiv::now_seconds()) + 1.0 - 0.02;
    while (kiv::now_seconds() < start) usleep(1000);
    while (kiv::now_seconds() < start + 0.04) {
      log->log(LOG_NOTICE, "queued");
      log->log_at_once(LOG_ERR, "at once");
    }
  }
  std::istringstream in(slurp(path_));
  int lines = 0, wrong = 0;
  std::string first_wrong;
  for (std::string line; std::getline(in, line); ++lines) {
    double t = 0;
    char clock[16] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf %15s", &t, clock), 2) << line;
    const std::time_t s = static_cast<std::time_t>(t);
    std::tm local{};
    localtime_r(&s, &local);
    char want[16];
    std::snprintf(want, sizeof want, "%.2d:%.2d:%.2d", local.tm_hour, local.tm_min,
                  local.tm_sec);
    if (std::string(clock) != want && wrong++ == 0) first_wrong = line;
  }
  EXPECT_GT(lines, 2);
  EXPECT_EQ(wrong, 0) << "of " << lines << " lines, first: " << first_wrong;
}

// The line at once comes while a thread of the process is in the middle of its write (it holds
// the file lock and its place at the end), and another node writes the same file through a
// descriptor of its own: that node waits for the thread's write, and every line stays whole.
// (A released lock let the other node write at the end, where the thread's write then landed.)
TEST_F(Applog, LineAtOnceLeavesTheLockToAWriterInItsWrite) {
  using lines = std::vector<std::string>;
  auto log = make(false);
  log->log(LOG_NOTICE, "first");
  ASSERT_TRUE(log->lock_write());  // the thread's write begins
  ASSERT_GE(lseek(log->fd(), 0, SEEK_END), 0);
  log->log_at_once(LOG_ERR, "SKPR: signal %d.", 6);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    qbn::applog own;
    if (!own.open("other", path_.c_str())) _exit(2);
    own.log(LOG_ERR, "another node's line");
    _exit(0);
  }
  // Time for the other node to write, where nothing held it.
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 100 && ended == 0; ++i) {
    ended = waitpid(other, &status, WNOHANG);
    if (ended == 0) usleep(10000);
  }
  const std::string own_line = "the thread's line\n";
  ASSERT_EQ(::write(log->fd(), own_line.data(), own_line.size()),
            static_cast<ssize_t>(own_line.size()));
  ASSERT_TRUE(log->unlock());  // the thread's write ends
  if (ended == 0) ended = waitpid(other, &status, 0);
  ASSERT_EQ(ended, other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  lines got = levels_and_messages(path_);
  ASSERT_EQ(got.size(), 4u) << slurp(path_);
  EXPECT_TRUE(std::regex_match(got[3], std::regex(R"(\d+\.\d{6} \d\d:\d\d:\d\d \S+ )" +
                                                   std::to_string(other) +
                                                   " 3 other another node's line")))
      << got[3];
  got.pop_back();
  EXPECT_EQ(got, (lines{"5 parent first", "3 parent SKPR: signal 6.", "the thread's line"}));
}

TEST_F(Applog, OpenRefusesWhatIsNotAPlainFile) {
  const fs::path target = dir_ / "target";
  { std::ofstream(target) << "keep\n"; }
  fs::create_symlink(target, dir_ / "link.log");
  struct {
    fs::path path;
  } cases[] = {{dir_ / "link.log"}, {dir_ / "missing_dir" / "x.log"}, {dir_}};
  for (const auto& c : cases) {
    qbn::applog log;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(log.open("parent", c.path.c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("qbn::applog: could not open file '" + c.path.string() +
                            "' for writing: ",
                        0),
              0u)
        << err;
  }
  EXPECT_EQ(slurp(target), "keep\n");
}

}  // namespace

namespace applog_test {

// The time field is written without the floating-point formatter where it can be; the text is
// "%lf"'s in every case, clock readings and the values that must fall back alike.
TEST(ApplogTime, TimeTextIsWhatPercentLfWrites) {
  const double cases[] = {0.0,
                          -0.0,
                          1.5,
                          0.0078125,  // an exact tie: "%lf" rounds it to even
                          0.0234375,  // a tie that rounds up
                          1700000000.123456,
                          1797366220.497690,
                          1797366220.9999996,  // rounds up into the next second
                          4294967295.000001,
                          9.0e15 - 1,
                          1.0e17,
                          -3.25,
                          1.0 / 3.0,
                          2.0000005,
                          HUGE_VAL,
                          -HUGE_VAL,
                          std::nan("")};
  for (double t : cases) {
    char want[400], got[400];
    std::snprintf(want, sizeof want, "%lf", t);
    const int n = qbn::time_text(got, sizeof got, t);
    EXPECT_STREQ(got, want) << t;
    EXPECT_EQ(n, static_cast<int>(std::strlen(want))) << t;
  }
  // Every microsecond of a stretch of real clock readings.
  for (long us = 0; us < 2000000; us += 7) {
    const double t = 1797366220.0 + static_cast<double>(us) / 1000000.0;
    char want[64], got[64];
    std::snprintf(want, sizeof want, "%lf", t);
    qbn::time_text(got, sizeof got, t);
    ASSERT_STREQ(got, want) << us;
  }
}

}  // namespace
