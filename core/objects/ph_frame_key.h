// Frame class keys. Every key is the same 64-bit CRC in reflected form: the register starts
// with all bits set, each byte is XORed into its low 8 bits and shifted out bit by bit with
// the polynomial 0x800000000000000D, no final XOR; integers go in lowest byte first. A track
// key hashes the frame intervals [b, e) of one point's presence (b, e as 4 bytes each); a
// frame key hashes the camera sequence's running id (sign-extended, 8 bytes) and then the
// sorted track keys of the points the frame sees with non-zero static weight. Frames of one
// sequence thus share a key when they see points of the same presences; frames of different
// sequences (a copy included: it has its own id) never do. Keys are cached (0 = not computed)
// in the tracks and bundles, which the sequence clears when a ray or weight changes.
#ifndef MRV_CORE_OBJECTS_PH_FRAME_KEY_H
#define MRV_CORE_OBJECTS_PH_FRAME_KEY_H

#include <cstddef>
#include <cstdint>
#include <tuple>

#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_pgruppe.h"

namespace ph {

constexpr std::uint64_t crc64_start = ~std::uint64_t(0);

// Feeds n bytes into the register r and returns it.
std::uint64_t crc64_update(std::uint64_t r, const void* data, std::size_t n);
inline std::uint64_t crc64_update_u32(std::uint64_t r, std::uint32_t v) {
  unsigned char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  return crc64_update(r, b, 4);
}
inline std::uint64_t crc64_update_u64(std::uint64_t r, std::uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  return crc64_update(r, b, 8);
}

// The key of one point's presence, computed and cached when its cache is 0.
std::uint64_t track_hash(const track_info_track& t);

// The key of a point group's point set: its point indices (32 bits each) in ascending order,
// a point of weight 0 left out (NaN counts as not 0). Cached in the group while not 0, so a key
// that comes out as 0 is computed again at every use.
std::uint64_t point_set_key(const ph_pgruppe& g);

// Frames in order of their sequence's running id, then point group, then frame.
inline bool operator<(const sb_ref& a, const sb_ref& b) {
  const int ia = a.kgs ? a.kgs->id : -1, ib = b.kgs ? b.kgs->id : -1;
  return std::tie(ia, a.i_pg, a.i_frame) < std::tie(ib, b.i_pg, b.i_frame);
}
inline bool operator==(const sb_ref& a, const sb_ref& b) {
  return a.kgs == b.kgs && a.i_pg == b.i_pg && a.i_frame == b.i_frame;
}

}  // namespace ph

#endif
