// qbn::shm_map: a fixed-capacity table of key-value pairs kept sorted by key, as it lies in the
// shared segment: a signed 32-bit count, then N places. Places 0 to count-1 hold the entries in
// ascending key order without duplicates; the places beyond mean nothing. Searches bisect,
// changes shift; a full table ignores inserts. Trivially copyable, so a copy is a snapshot and
// the whole table travels as its byte image.
#ifndef MRV_PROTOCOL_SHM_MAP_H
#define MRV_PROTOCOL_SHM_MAP_H

#include <cstdint>
#include <cstring>

namespace qbn {

template <typename K, typename V>
struct shm_map_pair {
  K key;
  V value;
};

template <typename K, typename V, int N>
struct shm_map {
  using key_type = K;
  using value_type = V;
  using pair_type = shm_map_pair<K, V>;
  static constexpr int capacity = N;

  std::int32_t count = 0;
  pair_type places[N] = {};

  // The first place whose key is not less than k; count when there is none.
  int lower_bound(const K& k) const {
    if (count <= 0 || !(places[0].key < k)) return 0;
    int low = 0, high = count;
    while (high - low >= 2) {
      int middle = (low + high) / 2;
      if (places[middle].key < k)
        low = middle;
      else
        high = middle;
    }
    return high;
  }
  // The place of k, or -1.
  int find(const K& k) const {
    int i = lower_bound(k);
    return (i < count && !(k < places[i].key)) ? i : -1;
  }
  V* lookup(const K& k) {
    int i = find(k);
    return i < 0 ? nullptr : &places[i].value;
  }
  const V* lookup(const K& k) const {
    int i = find(k);
    return i < 0 ? nullptr : &places[i].value;
  }
  // Replaces the value of an existing key, else inserts in key order; false when the table is
  // full and the key new (the table is then unchanged).
  bool insert(const K& k, const V& v) {
    int i = lower_bound(k);
    if (i < count && !(k < places[i].key)) {
      places[i].value = v;
      return true;
    }
    if (count >= N) return false;
    std::memmove(&places[i + 1], &places[i], sizeof(pair_type) * (count - i));
    places[i].key = k;
    places[i].value = v;
    ++count;
    return true;
  }
  // Removes the entry of k; false when there is none.
  bool erase(const K& k) {
    int i = find(k);
    if (i < 0) return false;
    std::memmove(&places[i], &places[i + 1], sizeof(pair_type) * (count - i - 1));
    --count;
    return true;
  }
  void clear() { count = 0; }
  bool count_valid() const { return count >= 0 && count <= N; }

  pair_type* begin() { return places; }
  pair_type* end() { return places + count; }
  const pair_type* begin() const { return places; }
  const pair_type* end() const { return places + count; }
};

}  // namespace qbn

#endif
