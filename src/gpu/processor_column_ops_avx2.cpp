// The column kernels built for processors with AVX2 and FMA (chosen at run time). The compiler
// never contracts (-ffp-contract=off): fused multiply-adds appear only where the kernels ask for
// them (TV_FMA, the polynomials of exp, log, sin and cos).
#include <cstdint>

#include "gpu/processor_ops.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")
#include <immintrin.h>

// The AVX2 entry points of the vector math library; its header declares them only when the whole
// file is built for AVX.
extern "C" {
#define TV_DECLARE1(fn) __m256 fn(__m256);
#define TV_DECLARE2(fn) __m256 fn(__m256, __m256);
TV_DECLARE1(Sleef_sinf8_u35avx2)
TV_DECLARE1(Sleef_cosf8_u35avx2)
TV_DECLARE1(Sleef_tanf8_u35avx2)
TV_DECLARE1(Sleef_sinhf8_u10avx2)
TV_DECLARE1(Sleef_coshf8_u10avx2)
TV_DECLARE1(Sleef_expf8_u10avx2)
TV_DECLARE1(Sleef_exp2f8_u10avx2)
TV_DECLARE1(Sleef_exp10f8_u10avx2)
TV_DECLARE1(Sleef_log2f8_u10avx2)
TV_DECLARE1(Sleef_log10f8_u10avx2)
TV_DECLARE1(Sleef_asinf8_u10avx2)
TV_DECLARE1(Sleef_acosf8_u10avx2)
TV_DECLARE1(Sleef_asinhf8_u10avx2)
TV_DECLARE1(Sleef_acoshf8_u10avx2)
TV_DECLARE1(Sleef_atanhf8_u10avx2)
TV_DECLARE2(Sleef_powf8_u10avx2)
TV_DECLARE2(Sleef_atan2f8_u10avx2)
#undef TV_DECLARE1
#undef TV_DECLARE2
}

#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using V8 = float __attribute__((vector_size(32)));

#define TV_WRAP1(name, sleef) \
  inline V8 name(V8 x) { return reinterpret_cast<V8>(sleef(reinterpret_cast<__m256>(x))); }
#define TV_WRAP2(name, sleef)                                                                     \
  inline V8 name(V8 x, V8 y) {                                                                    \
    return reinterpret_cast<V8>(sleef(reinterpret_cast<__m256>(x), reinterpret_cast<__m256>(y))); \
  }
TV_WRAP1(vsqrt, _mm256_sqrt_ps)
// tan, and sin and cos from 125 on (the common range has its own kernels), to within 3.5 ulp of
// the exact value: the 1-ulp versions cost two to four times as much.
TV_WRAP1(vsinRaw, Sleef_sinf8_u35avx2)
TV_WRAP1(vcosRaw, Sleef_cosf8_u35avx2)
TV_WRAP1(vtanRaw, Sleef_tanf8_u35avx2)
TV_WRAP1(vsinh, Sleef_sinhf8_u10avx2)
TV_WRAP1(vcosh, Sleef_coshf8_u10avx2)
TV_WRAP1(vfastexp, Sleef_expf8_u10avx2)
TV_WRAP1(vexp2, Sleef_exp2f8_u10avx2)
TV_WRAP1(vexp10, Sleef_exp10f8_u10avx2)
TV_WRAP1(vlog2, Sleef_log2f8_u10avx2)
TV_WRAP1(vlog10, Sleef_log10f8_u10avx2)
TV_WRAP1(vasin, Sleef_asinf8_u10avx2)
TV_WRAP1(vacos, Sleef_acosf8_u10avx2)
TV_WRAP1(vasinhRaw, Sleef_asinhf8_u10avx2)
TV_WRAP1(vacoshRaw, Sleef_acoshf8_u10avx2)
TV_WRAP1(vatanh, Sleef_atanhf8_u10avx2)
TV_WRAP2(vpow, Sleef_powf8_u10avx2)
TV_WRAP2(vatan2, Sleef_atan2f8_u10avx2)
TV_WRAP2(vminps, _mm256_min_ps)
TV_WRAP2(vmaxps, _mm256_max_ps)
#undef TV_WRAP1
#undef TV_WRAP2

#define TV_MOVEMASK(m) _mm256_movemask_ps(reinterpret_cast<__m256>(m))
#define TV_FMA(a, b, c)                                                                          \
  reinterpret_cast<V8>(_mm256_fmadd_ps(reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b), \
                                       reinterpret_cast<__m256>(c)))
#include "gpu/processor_column_ops.inc"
#undef TV_FMA
#undef TV_MOVEMASK

}  // namespace

#pragma GCC pop_options

namespace tessavar::processor {

const RealKernelTable* avx2KernelTable() {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return nullptr;
  static const RealKernelTable table = makeTable("avx2");
  return &table;
}

}  // namespace tessavar::processor
