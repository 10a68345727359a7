#include "protocol/ip_generators.h"

#include <sys/stat.h>

#include <fstream>

namespace qbn {

void ip_gen_known_hosts::init(const subnet_type& s) {
  unsigned int bits = static_cast<unsigned int>(s.prefix);
  if (bits > 32) bits = 32;
  mask = bits == 0 ? 0u : ~0u << (32 - bits);
  network = s.address & mask;
  reset();
}

unsigned int ip_gen_known_hosts::gen() {
  while (position_ != known.end()) {
    unsigned int n = *position_++;
    if ((n & mask) == network) return n;
  }
  return terminal();
}

void ip_gen_known_hosts::load(const std::string& directory, const std::string& file_name) {
  known.clear();
  struct stat st;
  if (stat(directory.c_str(), &st) != 0) mkdir(directory.c_str(), 0777);
  std::ifstream in(directory + "/" + file_name);
  unsigned int id;
  while (in >> std::hex >> id)
    if (id != 0) known.insert(id);
  reset();
}

}  // namespace qbn
