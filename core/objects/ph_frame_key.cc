/*
 * Turns integers into cached keys through one shared CRC step. A frame key is built from the keys
 * of the tracks its rays belong to, so asking for it also fills those tracks' caches.
 */
#include "core/objects/ph_frame_key.h"

#include <algorithm>
#include <vector>

namespace ph {

std::uint64_t crc64_update(std::uint64_t r, const void* data, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    r ^= p[i];
    // The low bit is tested before the shift because it is the bit that leaves the register.
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0x800000000000000DULL : r >> 1;
  }
  return r;
}

std::uint64_t point_set_key(const ph_pgruppe& g) {
  if (g.point_set_key_cache != 0) return g.point_set_key_cache;
  std::uint64_t r = crc64_start;
  for (const auto& [i, p] : g.points) {
    if (p.w == 0) continue;
    r = crc64_update_u32(r, static_cast<std::uint32_t>(i));
  }
  g.point_set_key_cache = r;
  return r;
}

std::uint64_t track_hash(const track_info_track& t) {
  if (t.hash != 0) return t.hash;
  // A track without intervals keeps this start value as its key, which is non-zero and therefore
  // cached.
  std::uint64_t r = crc64_start;
  for (const auto& [b, e] : t.frames.intervals()) {
    r = crc64_update_u32(r, static_cast<std::uint32_t>(b));
    r = crc64_update_u32(r, static_cast<std::uint32_t>(e));
  }
  // The caches are written through const references: the sequence is logically unchanged.
  const_cast<track_info_track&>(t).hash = r;
  return r;
}

std::uint64_t sb_ref::hash() const {
  ph_sbuendel& b = sb();
  if (b.hash != 0) return b.hash;
  // Constness is cast away because ti[i] below can insert a track.
  ph_kgsequenz& k = const_cast<ph_kgsequenz&>(*kgs);
  track_info& ti = k.track.at(static_cast<std::size_t>(i_pg));
  std::vector<std::uint64_t> keys;
  keys.reserve(b.rays.size());
  for (const auto& [i, r] : b.rays) {
    if (r.w_stat() == 0.0) continue;
    keys.push_back(track_hash(ti[i]));  // a point without a track gets an empty one
  }
  // Sorting removes the influence of point indices: keys 9, 4 and 4, 9 both feed 4, then 9.
  // Duplicates stay, so two points of equal presence differ from one.
  std::sort(keys.begin(), keys.end());
  std::uint64_t h = crc64_update_u64(
      crc64_start, static_cast<std::uint64_t>(static_cast<std::int64_t>(kgs->id)));
  for (const std::uint64_t x : keys) h = crc64_update_u64(h, x);
  b.hash = h;
  return h;
}

}  // namespace ph
