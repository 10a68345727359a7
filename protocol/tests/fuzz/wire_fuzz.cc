// libFuzzer harness for the readers of everything a peer can send: the first byte chooses the
// reader, the rest arrives on a stream socket that is then shut for writing, as a peer that
// sends a frame and hangs up. What was read is written back out, so a reader that leaves a
// value its writer cannot handle is caught as well.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

#include "protocol/catalogue.h"
#include "protocol/frames.h"
#include "protocol/gvar_messages.h"
#include "protocol/http_request.h"
#include "protocol/info_lists.h"
#include "protocol/job_lists.h"
#include "protocol/properties.h"

namespace {

namespace msg = qbn::msg;

int null_fd() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

// Each reader reads what a peer sent on fd and writes it back; its seed is the bytes its
// writer gives for a sample value.
struct reader {
  void (*read)(int fd);
  std::string (*seed)();
};

// The bytes write(fd) puts on a socket.
template <typename W>
std::string written(W write) {
  int fd[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) != 0) std::abort();
  write(fd[0]);
  ::shutdown(fd[0], SHUT_WR);
  std::string s;
  char b[4096];
  ssize_t n;
  while ((n = ::read(fd[1], b, sizeof b)) > 0) s.append(b, static_cast<std::size_t>(n));
  ::close(fd[0]);
  ::close(fd[1]);
  return s;
}

// A few filled values where a default one would leave a list empty.
template <typename T>
void fill(T&) {}
template <>
void fill(qbn::m4x_job_list& l) {
  l.push_back({1, "modifier"});
  l.push_back({2, ""});
}
template <>
void fill(qbn::m4x_result_list& l) {
  qbn::m4x_result r{7, 0.5, 3, {}, 1.25};
  r.dev_per_frame[reinterpret_cast<void*>(0x10ul)] = {0.25, 0.5};
  r.dev_per_frame[reinterpret_cast<void*>(0x20ul)] = {};
  l.push_back(r);
  l.push_back({});
}
template <>
void fill(qbn::skill_job_list& l) {
  l.push_back({1, "input"});
}
template <>
void fill(qbn::skill_result_list& l) {
  l.push_back({1, "output", 2.5});
}

template <typename Values>
void fill_values(Values& v) {
  std::apply([](auto&... x) { (fill(x), ...); }, v.values());
}

// A frame F over the property list L. The receiver of a request has taken its magic and
// command (the first `head` bytes its writer puts) before the values are read.
template <template <typename> class F, typename L, std::size_t head>
reader frame() {
  return {[](int fd) {
            F<L> f;
            f.read(fd);
            f.write(null_fd());
          },
          [] {
            F<L> f;
            fill_values(f);
            return written([&](int fd) { f.write(fd); }).substr(head);
          }};
}
template <typename L>
reader reply_frame() {
  return frame<qbn::s2c_c_gvar, L, 0>();
}
template <typename L>
reader request_frame() {
  return frame<qbn::c2s_svar, L, 8>();
}

// A value in its plain wire form, or (Counted) a shared table in its counted form.
template <typename T, bool Counted = false>
reader value() {
  auto write = [](int fd, const T& v) {
    qbn::wire_out out(fd);
    if constexpr (Counted)
      qbn::write_counted(out, v);
    else
      qbn::write_obj(out, v);
    out.flush();
  };
  return {[](int fd) {
            qbn::wire_in in(fd);
            const auto v = std::make_unique<T>();  // the shared tables are too large for the stack
            if constexpr (Counted)
              qbn::read_counted(in, *v);
            else
              qbn::read_obj(in, *v);
            decltype(write)()(null_fd(), *v);
          },
          [] {
            const auto v = std::make_unique<T>();
            return written([&](int fd) { decltype(write)()(fd, *v); });
          }};
}

reader gvar() {
  return {[](int fd) {
            qbn::wire_in in(fd);
            qbn::gvar_request r;
            qbn::read_gvar_request(in, r);
          },
          [] { return std::string("\1\0\0\0\2\0\0\0\x64\0\0\0\xc8\0\0\0", 16); }};
}

const reader readers[] = {
    request_frame<msg::adds_req>(),  reply_frame<msg::adds_rep>(),
    request_frame<msg::rems_req>(),  reply_frame<msg::rems_rep>(),
    reply_frame<msg::host_info>(),   reply_frame<msg::node_properties>(),
    request_frame<msg::chrl_req>(),  request_frame<msg::satt_req>(),
    reply_frame<msg::gknh_rep>(),    request_frame<msg::rlnk_req>(),
    request_frame<msg::guid_req>(),  request_frame<msg::pfrp_req>(),
    reply_frame<msg::m4xp_rep>(),    request_frame<msg::sprj_req>(),
    reply_frame<msg::exch>(),        request_frame<msg::sjob_req>(),
    reply_frame<msg::result_msg>(),  request_frame<msg::skpr_req>(),
    reply_frame<msg::sxch_node>(),   request_frame<msg::sxch_client>(),
    reply_frame<msg::news>(),        reply_frame<msg::gvar_processes>(),
    value<qbn::resources>(),         value<qbn::process_list>(),
    value<qbn::host_database>(),     value<qbn::user_database>(),
    value<qbn::user_database, true>(), value<qbn::process_list, true>(),
    value<qbn::user_host_list>(),    value<qbn::skill_info_list>(),
    value<std::string>(),            gvar(),
};
constexpr std::size_t stream_readers = sizeof readers / sizeof readers[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (qbn::init_properties(), true);
  (void)ready;
  if (size == 0) return 0;
  const std::size_t which = data[0] % (stream_readers + 2);
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The two text readers: the host-database file and an HTTP request target.
  if (which == stream_readers) {
    const auto db = std::make_unique<qbn::host_database>();
    std::istringstream in(rest);
    qbn::host_database_from_text(*db, in);
    std::ostringstream out;
    qbn::host_database_to_text(*db, out);
    return 0;
  }
  if (which == stream_readers + 1) {
    http::request r;
    std::istringstream in(rest);
    r.read(in);
    return 0;
  }

  int fd[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) != 0) std::abort();
  std::size_t done = 0;
  while (done < rest.size()) {
    const ssize_t n = ::write(fd[0], rest.data() + done, rest.size() - done);
    if (n <= 0) std::abort();  // the input is kept below the socket's buffer
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd[0], SHUT_WR);
  readers[which].read(fd[1]);
  ::close(fd[0]);
  ::close(fd[1]);
  return 0;
}

#ifdef MRV_FUZZ_SEEDS
// Writes one seed per reader into the directory given: the reader's byte, then its bytes.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  qbn::init_properties();
  auto put = [&](std::size_t which, const std::string& bytes) {
    std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(which), std::ios::binary)
        << static_cast<char>(which) << bytes;
  };
  for (std::size_t i = 0; i < stream_readers; ++i) put(i, readers[i].seed());
  put(stream_readers, "host1 4000 1f host1 4 2 f01 1.5\n");
  put(stream_readers + 1, "/a/b/c.html?x=1&y=2#top");
  return 0;
}
#endif
