// The column kernels for any x86-64 processor (SSE2), and the run-time choice between the builds.
// Eight-lane vectors are two SSE registers here; the ABI note about them does not apply (all
// internal).
#pragma GCC diagnostic ignored "-Wpsabi"
#include <emmintrin.h>
#include <sleef.h>

#include <cstdint>

#include "gpu/processor_ops.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using V8 = float __attribute__((vector_size(32)));

// Eight lanes as two SSE halves.
template <class F>
__attribute__((always_inline)) inline V8 halves(V8 x, F f) {
  // Copies the 32-byte vector into two SSE registers, lanes 0–3 into lo and lanes 4–7 into hi. It
  // applies f to each and copies them back in the same order; memcpy moves the bytes without
  // aliasing casts.
  __m128 lo, hi;
  __builtin_memcpy(&lo, &x, 16);
  __builtin_memcpy(&hi, reinterpret_cast<const char*>(&x) + 16, 16);
  lo = f(lo);
  hi = f(hi);
  V8 r;
  __builtin_memcpy(&r, &lo, 16);
  __builtin_memcpy(reinterpret_cast<char*>(&r) + 16, &hi, 16);
  return r;
}
template <class F>
__attribute__((always_inline)) inline V8 halves2(V8 x, V8 y, F f) {
  // The same split for two operands: the low half of x goes with the low half of y and the high
  // half with the high half, so lane i of the result comes from lane i of both inputs.
  __m128 xl, xh, yl, yh;
  __builtin_memcpy(&xl, &x, 16);
  __builtin_memcpy(&xh, reinterpret_cast<const char*>(&x) + 16, 16);
  __builtin_memcpy(&yl, &y, 16);
  __builtin_memcpy(&yh, reinterpret_cast<const char*>(&y) + 16, 16);
  xl = f(xl, yl);
  xh = f(xh, yh);
  V8 r;
  __builtin_memcpy(&r, &xl, 16);
  __builtin_memcpy(reinterpret_cast<char*>(&r) + 16, &xh, 16);
  return r;
}

// Defines the same function names as the AVX2 build, so the shared .inc file compiles unchanged
// against either build. Here each eight-lane call becomes two four-lane calls.
#define TV_WRAP1(name, fn) \
  __attribute__((always_inline)) inline V8 name(V8 x) { return halves(x, [](__m128 v) __attribute__((always_inline)) { return fn(v); }); }
#define TV_WRAP2(name, fn) \
  __attribute__((always_inline)) inline V8 name(V8 x, V8 y) { return halves2(x, y, [](__m128 a, __m128 b) __attribute__((always_inline)) { return fn(a, b); }); }
TV_WRAP1(vsqrt, _mm_sqrt_ps)
TV_WRAP1(vsinRaw, Sleef_sinf4_u35sse2)
TV_WRAP1(vcosRaw, Sleef_cosf4_u35sse2)
TV_WRAP1(vtanRaw, Sleef_tanf4_u35sse2)
TV_WRAP1(vsinh, Sleef_sinhf4_u10sse2)
TV_WRAP1(vcosh, Sleef_coshf4_u10sse2)
TV_WRAP1(vfastexp, Sleef_expf4_u10sse2)
TV_WRAP1(vexp2, Sleef_exp2f4_u10sse2)
TV_WRAP1(vexp10, Sleef_exp10f4_u10sse2)
TV_WRAP1(vlog2, Sleef_log2f4_u10sse2)
TV_WRAP1(vlog10, Sleef_log10f4_u10sse2)
TV_WRAP1(vasin, Sleef_asinf4_u10sse2)
TV_WRAP1(vacos, Sleef_acosf4_u10sse2)
TV_WRAP1(vasinhRaw, Sleef_asinhf4_u10sse2)
TV_WRAP1(vacoshRaw, Sleef_acoshf4_u10sse2)
TV_WRAP1(vatanh, Sleef_atanhf4_u10sse2)
TV_WRAP2(vpow, Sleef_powf4_u10sse2)
TV_WRAP2(vatan2, Sleef_atan2f4_u10sse2)
TV_WRAP2(vminps, _mm_min_ps)
TV_WRAP2(vmaxps, _mm_max_ps)
#undef TV_WRAP1
#undef TV_WRAP2

#define TV_MOVEMASK(m)                                                                  \
  (_mm_movemask_ps(reinterpret_cast<__m128>(__builtin_shufflevector(m, m, 0, 1, 2, 3))) | \
   (_mm_movemask_ps(reinterpret_cast<__m128>(__builtin_shufflevector(m, m, 4, 5, 6, 7))) << 4))
#include "gpu/processor_column_ops.inc"
#undef TV_MOVEMASK

}  // namespace

namespace tessavar::processor {

// Built once, on the first call. It needs no processor check because SSE2 is part of every x86-64
// processor.
const RealKernelTable& genericKernelTable() {
  static const RealKernelTable table = makeTable("generic");
  return table;
}

// The choice is made once and then cached. avx2KernelTable() returns null unless the processor
// reports both AVX2 and FMA, and in that case the generic table is used.
const RealKernelTable& realKernels() {
  static const RealKernelTable* chosen = [] {
    const RealKernelTable* avx2 = avx2KernelTable();
    return avx2 != nullptr ? avx2 : &genericKernelTable();
  }();
  return *chosen;
}

}  // namespace tessavar::processor
