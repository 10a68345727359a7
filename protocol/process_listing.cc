// The node's processes from the system's process table (/proc): for every process whose
// listing line "pid ppid pcpu cputime comm" holds "mrv4qbn", the five columns as the process
// listing tool prints them: pcpu as processor time over elapsed time in percent with one
// decimal, cputime as [DD-]HH:MM:SS, comm with unprintable bytes shown as '?'.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/info_lists.h"

namespace qbn {

namespace {

struct stat_fields {
  int pid = 0;
  int ppid = 0;
  std::string comm;
  unsigned long long cpu_ticks = 0;  // user and system time
  unsigned long long start_ticks = 0;
};

// One process's stat line; the command name is everything between the first '(' and the
// last ')', so names with blanks or parentheses do not shift the fields after it.
bool read_stat(const std::string& file, stat_fields& f) {
  // Read whole: a command name may hold a line end.
  std::ifstream in(file);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string line = whole.str();
  if (line.empty()) return false;
  const std::size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  f.pid = std::atoi(line.c_str());
  f.comm = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  rest >> state >> f.ppid;
  // Fields 5 to 13, then utime and stime (14, 15), fields 16 to 21, starttime (22).
  unsigned long long skip, utime = 0, stime = 0;
  for (int i = 5; i <= 13; ++i) rest >> skip;
  rest >> utime >> stime;
  for (int i = 16; i <= 21; ++i) rest >> skip;
  rest >> f.start_ticks;
  if (rest.fail()) return false;
  f.cpu_ticks = utime + stime;
  return true;
}

std::string pcpu_text(const stat_fields& f, double uptime, long hz) {
  const double elapsed = uptime - static_cast<double>(f.start_ticks) / static_cast<double>(hz);
  unsigned long long permille = 0;
  if (elapsed >= 1)
    permille = static_cast<unsigned long long>(static_cast<double>(f.cpu_ticks) * 1000.0 /
                                               static_cast<double>(hz) / elapsed);
  char buf[32];
  if (permille > 999)
    std::snprintf(buf, sizeof buf, "%llu", permille / 10);
  else
    std::snprintf(buf, sizeof buf, "%llu.%llu", permille / 10, permille % 10);
  return buf;
}

std::string cputime_text(const stat_fields& f, long hz) {
  const unsigned long long t = f.cpu_ticks / static_cast<unsigned long long>(hz);
  const unsigned long long days = t / 86400, h = t / 3600 % 24, m = t / 60 % 60, s = t % 60;
  char buf[48];
  if (days > 0)
    std::snprintf(buf, sizeof buf, "%llu-%02llu:%02llu:%02llu", days, h, m, s);
  else
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", h, m, s);
  return buf;
}

std::string printable(std::string s) {
  for (char& c : s)
    if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
  return s;
}

}  // namespace

bool process_info_list::get_from_system(const std::string& table_dir) {
  records.clear();
  DIR* d = opendir(table_dir.c_str());
  if (d == nullptr) {
    status = "process_info_list: could not open pipe";
    return false;
  }
  std::vector<int> pids;
  while (const dirent* de = readdir(d)) {
    const char* n = de->d_name;
    bool numeric = *n != '\0';
    for (const char* p = n; *p != '\0'; ++p) numeric &= std::isdigit(static_cast<unsigned char>(*p)) != 0;
    if (numeric) pids.push_back(std::atoi(n));
  }
  closedir(d);
  std::sort(pids.begin(), pids.end());

  double uptime = 0;
  std::ifstream(table_dir + "/uptime") >> uptime;
  long hz = sysconf(_SC_CLK_TCK);
  if (hz <= 0) hz = 100;
  for (int pid : pids) {
    stat_fields f;
    if (!read_stat(table_dir + "/" + std::to_string(pid) + "/stat", f)) continue;  // gone
    const std::string comm = printable(f.comm);
    if (comm.find("mrv4qbn") == std::string::npos) continue;
    if (records.size() >= static_cast<std::size_t>(max_records)) break;  // peers refuse more
    process_info& r = records.emplace_back();
    r.at<0>() = f.pid;
    r.at<1>() = f.ppid;
    r.at<2>() = 7;  // "undefined" until the shared process list names the role
    r.at<3>() = pcpu_text(f, uptime, hz);
    r.at<4>() = cputime_text(f, hz);
    r.at<5>() = comm;
  }
  if (records.empty()) {
    status = "empty process list???";
    return false;
  }
  status = "ok";
  return true;
}

}  // namespace qbn
