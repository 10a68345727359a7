// The socket layer: how a node reaches other nodes as a TCP client over IPv4. Three tools of
// growing reach, all resolving names with the system resolver and waiting with a time-out:
//   connect_to, select_write, select_read   one connection, the caller does the protocol work
//   selector                                many connections, waited on together
//   cswsr_communicator                      connect, write, wait, read over many hosts at once
// Waits use poll, so descriptors of any number work, and a wait interrupted by a signal goes
// on for the rest of its time-out. Nothing here logs or throws: every outcome is a status (and
// the system error number) per connection or entry.
#ifndef MRV_PROTOCOL_SOCKAPI_H
#define MRV_PROTOCOL_SOCKAPI_H

#include <sys/time.h>

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

// The outcome of one step of a single connection or selector entry.
enum slct_status_enum {
  slct_ok = 0,
  slct_undefined = 1,
  slct_could_not_resolve_host = 2,
  slct_host_invalid = 3,
  slct_connection_refused = 4,
  slct_fcntl_failed = 6,
  slct_write_failed = 7,
  slct_read_failed = 8,
  slct_could_not_close = 9,
  slct_timeout = 10,
};
const char* slct_status_text(int status);

// The progress of one communicator entry.
enum cswsr_status_enum {
  cswsr_close_failed = -6,
  cswsr_read_failed = -5,
  cswsr_select_r_failed = -4,
  cswsr_write_failed = -3,
  cswsr_select_w_failed = -2,
  cswsr_connect_failed = -1,
  cswsr_start = 0,
  cswsr_connected = 1,
  cswsr_select_w_done = 2,
  cswsr_write_done = 3,
  cswsr_select_r_done = 4,
  cswsr_read_done = 5,
  cswsr_success = 6,
};
const char* cswsr_status_text(int status);

// Why a communicator entry did not connect.
enum conn_status_enum {
  conn_ok = 0,
  conn_could_not_resolve_host = 1,
  conn_host_invalid = 2,
  conn_could_not_connect = 3,
};
const char* conn_status_text(int status);

namespace sockapi {

// A set of descriptors in the role of select's descriptor sets, without their size limit.
class fd_set_type {
 public:
  void set(int fd);
  void clear(int fd);
  bool is_set(int fd) const;
  void zero() { bits_.clear(); }
  bool empty() const;
  std::vector<int> members() const;

 private:
  std::vector<bool> bits_;
};

// One connection: the caller sets fd to -1 and the time-out, and closes fd when it is not -1.
struct connection {
  int fd = -1;
  slct_status_enum status = slct_ok;
  double timeout = 0;  // seconds, for each wait
};

// 0 when the connection is established or under way (the socket blocks again), -1 when it
// failed; status says why and fd is -1.
int connect_to(connection& c, const std::string& host, int port);
// One wait until the descriptor can be written (read): positive when it can, 0 after the
// time-out (status timeout), -1 when the wait failed (errno; status unchanged).
int select_write(connection& c);
int select_read(connection& c);

// One entry of a selector; state is the caller's progress mark.
struct connection_entry {
  std::string host;
  int port = 0;
  int fd = -1;
  slct_status_enum status = slct_undefined;
  int error_number = 0;
  int state = 0;
};

class selector {
 public:
  double timeout = 0;
  std::vector<connection_entry> entries;
  fd_set_type read_set, write_set, error_set;
  int highest_fd = 0;

  // Connects every entry; returns how many are established or under way.
  int connect_all();
  // Add the descriptor of every entry in the given state to the write (read) set.
  void set_write(int state);
  void set_read(int state);
  // One wait over the three sets; afterwards they hold the ready descriptors. Returns the
  // number of ready set members, 0 after the time-out, -1 on failure.
  int select();
  void close_all();
  std::ostream& out_tab(std::ostream& os) const;
};

// One host of a communicator run.
struct cswsr_host_entry {
  std::size_t index = 0;  // its position among the entries
  std::string host;
  int port = 0;
  int fd = -1;
  cswsr_status_enum status = cswsr_start;
  conn_status_enum conn_status = conn_ok;
  int error_number = 0;
};

// A step of the protocol for one entry, done on the entry's descriptor; true when it worked.
class cswsr_callback_base {
 public:
  virtual ~cswsr_callback_base() = default;
  virtual bool exec(cswsr_host_entry& entry) = 0;
};

// A member function of an owner object bound with a pointer to its data (not owned). The
// write and read callbacks are the same template under two names.
template <typename O, typename D, int Slot>
class cswsr_callback_bound : public cswsr_callback_base {
 public:
  using member_type = bool (O::*)(cswsr_host_entry&, D&);
  cswsr_callback_bound(O* owner, member_type member, D* data)
      : owner_(owner), member_(member), data_(data) {}
  bool exec(cswsr_host_entry& entry) override { return (owner_->*member_)(entry, *data_); }

 private:
  O* owner_;
  member_type member_;
  D* data_;
};
template <typename O, typename D>
using cswsr_callback_write_bound = cswsr_callback_bound<O, D, 0>;
template <typename O, typename D>
using cswsr_callback_read_bound = cswsr_callback_bound<O, D, 1>;

// A free function bound with a pointer to its data (not owned), for a write or a read.
template <typename D>
class cswsr_callback_function : public cswsr_callback_base {
 public:
  using function_type = bool (*)(cswsr_host_entry&, D&);
  cswsr_callback_function(function_type function, D* data) : function_(function), data_(data) {}
  bool exec(cswsr_host_entry& entry) override { return function_(entry, *data_); }

 private:
  function_type function_;
  D* data_;
};

class cswsr_communicator;
class cswsr_callback_post_select_base {
 public:
  virtual ~cswsr_callback_post_select_base() = default;
  virtual void exec(cswsr_communicator& c) = 0;
};

// Runs one request and one reply over many hosts in phases: connect all, wait until writable,
// write callback, wait until readable, read callback, close. Each wait pass waits up to the
// whole time-out and a phase ends after a pass in which nothing became ready.
class cswsr_communicator {
 public:
  std::vector<cswsr_host_entry> entries;
  timeval timeout{1, 0};
  int highest_fd = -1;
  fd_set_type read_set, write_set, error_set;
  // Owned; destroyed in the reverse order of this list, after which the entries go.
  std::unique_ptr<cswsr_callback_base> write_callback;
  std::unique_ptr<cswsr_callback_base> read_callback;
  std::unique_ptr<cswsr_callback_post_select_base> post_write_select;
  std::unique_ptr<cswsr_callback_post_select_base> post_read_select;

  void insert(const std::string& host, int port);
  void run();
  std::ostream& out_tab(std::ostream& os) const;
};

// IPv4 address numbers, the first dotted component in the top byte.
std::string ip_addr_num_to_str(unsigned int n);
// Four numbers separated by any single characters; the numbers are ORed into their bytes
// unlimited, and a number that cannot be read counts as 0.
unsigned int ip_addr_str_to_num(const std::string& text);

}  // namespace sockapi

#endif
