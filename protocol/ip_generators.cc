#include "protocol/ip_generators.h"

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

}  // namespace qbn
