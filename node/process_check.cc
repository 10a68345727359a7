#include "node/process_check.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "util/kiv_split.h"

namespace qbn {

namespace {

std::string& table_dir() {
  static std::string dir = "/proc";
  return dir;
}

// The command name of a process; false when it has none (no such process).
bool command_name(const std::string& pid_dir, std::string& comm) {
  std::ifstream in(pid_dir + "/comm");
  if (!in) return false;
  std::getline(in, comm);
  return true;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// As grep -w: an occurrence not preceded or followed by a letter, digit or underscore.
bool contains_word(const std::string& text, const std::string& word) {
  for (std::size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) {
    const bool left = p == 0 || !word_char(text[p - 1]);
    const std::size_t e = p + word.size();
    const bool right = e == text.size() || !word_char(text[e]);
    if (left && right) return true;
  }
  return false;
}

bool table_readable() { return access(table_dir().c_str(), R_OK | X_OK) == 0; }

}  // namespace

void set_process_table_dir(const std::string& dir) { table_dir() = dir; }

int is_daemon_pid(pid_t pid, int /*number*/) {
  if (!table_readable()) return -1;
  if (pid <= 0) return 0;
  std::string comm;
  if (!command_name(table_dir() + "/" + std::to_string(pid), comm)) return 0;
  return comm.find(node_program_name) != std::string::npos ? 1 : 0;
}

int runs_node(pid_t pid, int number) {
  const int r = is_daemon_pid(pid, number);
  if (r != 1) return r;
  // The state and, six fields on, the kernel's flags follow the command name, which ends at
  // the last ')'. A process whose exit has begun (PF_EXITING, set before it closes any
  // descriptor) runs nothing either: it lets its locks go before the table shows it ended.
  std::ifstream in(table_dir() + "/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= stat.size()) return 0;
  constexpr unsigned long exiting = 0x4;  // PF_EXITING
  char state = 0;
  unsigned long flags = 0;
  std::sscanf(stat.c_str() + close_paren + 1, " %c %*d %*d %*d %*d %*d %lu", &state, &flags);
  return state == 'Z' || state == 'X' || (flags & exiting) != 0 ? 0 : 1;
}

int count_daemons(int /*number*/) {
  DIR* d = opendir(table_dir().c_str());
  if (d == nullptr) return -1;
  int count = 0;
  while (const dirent* de = readdir(d)) {
    const char* n = de->d_name;
    bool numeric = *n != '\0';
    for (const char* p = n; *p != '\0'; ++p) numeric &= std::isdigit(static_cast<unsigned char>(*p)) != 0;
    if (!numeric) continue;
    std::string comm;
    if (command_name(table_dir() + "/" + n, comm) && contains_word(comm, node_program_name))
      ++count;
  }
  closedir(d);
  return count;
}

std::string temp_file_name(pid_t pid, int number) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "/tmp/mrv4qbn.%d.%d.tmp", static_cast<int>(pid), number);
  return buf;
}

bool remove_file(const std::string& path) { return unlink(path.c_str()) == 0; }

std::string find_in_path(const std::string& name) {
  // A name with a slash is a path already, as the shell takes it: searching PATH for it would
  // find another program that happens to lie below some directory of PATH.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return name;
  std::vector<std::string> dirs;
  kiv::split_nonempty(std::back_inserter(dirs), path, ":");
  for (const std::string& d : dirs) {
    const std::string candidate = d + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

}  // namespace qbn
