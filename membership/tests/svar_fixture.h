// The SVAR commands in this process: a server over memory tables, its log in a scratch file,
// and one exchange on a socket pair: the request is written whole and its end sent, the
// dispatcher (or one handler) runs, and everything it wrote is read back.
#ifndef MRV_MEMBERSHIP_TESTS_SVAR_FIXTURE_H
#define MRV_MEMBERSHIP_TESTS_SVAR_FIXTURE_H

#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "membership/dispatcher.h"
#include "node/applog.h"
#include "node/tests/memory_server.h"
#include "protocol/catalogue.h"

namespace membership_test {

// One log line: its level and the text after the header.
struct log_line {
  int level = -1;
  std::string text;
};

// Everything until the other end closes; `fd` is closed.
inline std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t r; (r = read(fd, buf, sizeof buf)) > 0;) out.append(buf, r);
  close(fd);
  return out;
}

// The bytes of a frame.
template <typename Frame>
std::string bytes(const Frame& f) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return "";
  f.write(sv[0]);
  close(sv[0]);
  return read_all(sv[1]);
}
// A request frame after its magic, as the dispatcher sees it.
template <typename Frame>
std::string after_magic(const Frame& f) {
  return bytes(f).substr(4);
}
// A reply read back from bytes; false when they do not hold it.
template <typename Frame>
bool parse(const std::string& text, Frame& f) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
  (void)!write(sv[0], text.data(), text.size());
  close(sv[0]);
  const bool ok = f.read(sv[1]);
  close(sv[1]);
  return ok;
}

class svar_test : public node_test::memory_server_test {
 protected:
  svar_test() : memory_server_test("svar_test") {}
  void SetUp() override {
    memory_server_test::SetUp();
    log_path_ = (dir_ / "node.log").string();
    ASSERT_TRUE(qbn::node_log.open("responder", log_path_.c_str()));
    qbn::node_log.level_mask = 255;
    std::snprintf(s_.host, sizeof s_.host, "node");
    s_.port = 4000;
  }
  void TearDown() override { qbn::node_log.close(); }

  // The request bytes to `serve` on a socket pair; returns every byte written back.
  template <typename F>
  std::string exchange(const std::string& request, F serve) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return "socketpair failed";
    (void)!write(sv[0], request.data(), request.size());
    shutdown(sv[0], SHUT_WR);
    serve(sv[1]);
    close(sv[1]);
    return read_all(sv[0]);
  }
  // Through the dispatcher; `request` starts after the magic.
  std::string svar(const std::string& request) {
    return exchange(request, [this](int fd) { qbn::handle_svar(s_, fd); });
  }
  // The lines logged since the last call.
  std::vector<log_line> new_lines() {
    const std::string all = node_test::slurp(log_path_);
    std::vector<log_line> out;
    std::istringstream in(all.substr(log_seen_));
    log_seen_ = all.size();
    std::string line;
    while (std::getline(in, line)) {
      // time, clock, host, pid, level, process name, then the text
      std::size_t at = 0;
      std::string fields[6];
      std::istringstream w(line);
      for (auto& f : fields) w >> f;
      for (int i = 0; i < 6; ++i) at = line.find(' ', at) + 1;
      out.push_back({std::atoi(fields[4].c_str()), line.substr(at)});
    }
    return out;
  }
  static std::string texts(const std::vector<log_line>& lines) {
    std::string t;
    for (const auto& l : lines) t += l.text + "|";
    return t;
  }

  std::string log_path_;
  std::size_t log_seen_ = 0;
};

}  // namespace membership_test

#endif
