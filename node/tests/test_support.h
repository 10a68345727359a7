// Helpers of the node tests: a scratch directory, reading a file whole, and reading the rows of
// a framed text table back into cells.
#ifndef MRV_NODE_TESTS_TEST_SUPPORT_H
#define MRV_NODE_TESTS_TEST_SUPPORT_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace node_test {

// A fresh directory under /tmp, removed with everything in it at the end of the scope.
class scratch_dir {
 public:
  // Below `base` (which must exist) instead of /tmp when it is given.
  explicit scratch_dir(const char* stem, const std::filesystem::path& base = "/tmp") {
    std::string tmpl = (base / (std::string(stem) + ".XXXXXX")).string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~scratch_dir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

inline std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The cells of every row line "| a | b |" by its first cell; a later row of one name wins.
inline std::map<std::string, std::vector<std::string>> table_rows(const std::string& text) {
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 2 || line[0] != '|') continue;
    std::vector<std::string> cells;
    std::size_t start = 1;
    for (std::size_t bar = line.find('|', start); bar != std::string::npos;
         bar = line.find('|', start)) {
      cells.push_back(trim(line.substr(start, bar - start)));
      start = bar + 1;
    }
    if (!cells.empty()) rows[cells[0]] = cells;
  }
  return rows;
}

}  // namespace node_test

#endif
