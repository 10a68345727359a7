// The five-point iterations in lanes of eight doubles, for processors with AVX-512 (chosen
// by ph_fsf_iterate_all at run time). The target brings fused multiply-add along: products
// are not contracted into it, so every lane rounds as the scalar code does.
// GCC's target pragmas are what pick the instructions; other compilers build the same lanes
// as plain vector code.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)
#define MRV_FSF_LANES_TARGET \
  _Pragma("GCC target(\"avx512f\")") _Pragma("GCC optimize(\"fp-contract=off\")")
#define MRV_FSF_LANES_SQRT(x) __builtin_ia32_sqrtpd512_mask(x, x, -1, 4)
#else
#define MRV_FSF_LANES_TARGET
#endif
#define MRV_FSF_LANES_WIDTH 8
#define MRV_FSF_LANES_ENTRY ph_fsf_iterate_all_8
#include "core/adjust/ph_fsf_lanes_impl.h"
