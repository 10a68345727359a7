// hash_id: the 32-bit identifier of users and hosts. A CRC with the polynomial 0x04C11DB7 over
// the four bytes of n (least significant first), then `second`, then `first`; register starting
// at 0, input bits least significant first, no reflection and no final XOR.
#ifndef MRV_NODE_HASH_ID_H
#define MRV_NODE_HASH_ID_H

#include <cstdint>
#include <string_view>

namespace qbn {

std::uint32_t hash_id(std::string_view first, std::string_view second, std::uint32_t n);

}  // namespace qbn

#endif
