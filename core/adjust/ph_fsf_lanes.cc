// The five-point iterations in lanes of two doubles, which every x86-64 processor has, and
// the choice of the widest lanes the processor runs.
#define MRV_FSF_LANES_WIDTH 2
#define MRV_FSF_LANES_ENTRY ph_fsf_iterate_all_2
#define MRV_FSF_LANES_TARGET
#include "core/adjust/ph_fsf_lanes_impl.h"

namespace {

bool has_avx() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
#else
  return false;
#endif
}

}  // namespace

bool ph_fsf_iterate_all(const ph_fsf& s, ph_fsf_end* ends, int width) {
  if (width != 2 && has_avx()) return ph_fsf_iterate_all_4(s, ends);
  return ph_fsf_iterate_all_2(s, ends);
}
