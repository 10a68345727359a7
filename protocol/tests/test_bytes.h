// Helpers of the protocol tests: the bytes a writer puts on a descriptor, a descriptor that
// holds given bytes, and hex text in both directions.
#ifndef MRV_PROTOCOL_TESTS_TEST_BYTES_H
#define MRV_PROTOCOL_TESTS_TEST_BYTES_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

namespace qbn_test {

// "FE FF" -> the two bytes; blanks and commas are ignored; "'abc'" gives the letters.
inline std::string hx(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == ' ' || c == ',') {
      ++i;
    } else if (c == '\'') {
      std::size_t e = text.find('\'', i + 1);
      out += text.substr(i + 1, e - i - 1);
      i = e + 1;
    } else {
      out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
      i += 2;
    }
  }
  return out;
}

inline std::string to_hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", c);
    out += b;
  }
  return out;
}

// A descriptor on an anonymous file holding bytes, positioned at its start.
inline int fd_with(const std::string& bytes) {
  int fd = ::memfd_create("protocol_test", 0);
  if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) return -1;
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Everything from the descriptor's position to its end.
inline std::string rest_of(int fd) {
  std::string out;
  char b[65536];
  ssize_t r;
  while ((r = ::read(fd, b, sizeof b)) > 0) out.append(b, static_cast<std::size_t>(r));
  return out;
}

// The bytes that write puts on a descriptor; ok tells whether it returned true.
inline std::string bytes_of(const std::function<bool(int)>& write, bool* ok = nullptr) {
  int fd = fd_with("");
  bool r = write(fd);
  if (ok != nullptr) *ok = r;
  ::lseek(fd, 0, SEEK_SET);
  std::string out = rest_of(fd);
  ::close(fd);
  return out;
}

// Reads from a descriptor holding bytes; the bytes the read left unread go to *rest.
template <typename F>
bool read_from(const std::string& bytes, F read, std::string* rest = nullptr) {
  int fd = fd_with(bytes);
  bool r = read(fd);
  if (rest != nullptr) *rest = rest_of(fd);
  ::close(fd);
  return r;
}

}  // namespace qbn_test

#endif
