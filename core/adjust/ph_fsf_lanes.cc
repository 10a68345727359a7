// The five-point iterations in lanes of two doubles, which every x86-64 processor has, and
// the choice of the widest lanes the processor runs.
#define MRV_FSF_LANES_WIDTH 2
#define MRV_FSF_LANES_ENTRY ph_fsf_iterate_all_2
#define MRV_FSF_LANES_TARGET
#include "core/adjust/ph_fsf_lanes_impl.h"

namespace {

// The widest vector of doubles the processor runs, in doubles.
int widest() {
#if defined(__x86_64__) || defined(__i386__)
  static const int w = __builtin_cpu_supports("avx512f") ? 8 : __builtin_cpu_supports("avx") ? 4 : 2;
  return w;
#else
  return 2;
#endif
}

}  // namespace

bool ph_fsf_iterate_all(const ph_fsf& s, ph_fsf_end* ends, int width) {
  const int w = width == 0 ? widest() : std::min(width, widest());
  if (w >= 8) return ph_fsf_iterate_all_8(s, ends);
  if (w >= 4) return ph_fsf_iterate_all_4(s, ends);
  return ph_fsf_iterate_all_2(s, ends);
}
