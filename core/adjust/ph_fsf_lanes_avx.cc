// The five-point iterations in lanes of four doubles, for processors with AVX (chosen by
// ph_fsf_iterate_all at run time). Products are not contracted into fused multiply-adds,
// so every lane rounds as the scalar code does.
// GCC's target pragmas are what pick the instructions; other compilers build the same lanes
// as plain vector code.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)
#define MRV_FSF_LANES_TARGET \
  _Pragma("GCC target(\"avx\")") _Pragma("GCC optimize(\"fp-contract=off\")")
#define MRV_FSF_LANES_SQRT(x) __builtin_ia32_sqrtpd256(x)
#else
#define MRV_FSF_LANES_TARGET
#endif
#define MRV_FSF_LANES_WIDTH 4
#define MRV_FSF_LANES_ENTRY ph_fsf_iterate_all_4
#include "core/adjust/ph_fsf_lanes_impl.h"
