// ---------------------------------------------------------------------------------------------
// Device prelude: packed-node macros and output clamps, shared by both kernel texts.
// Plain C++ apart from the qualifier macro, so the processor backend includes the same text.
// A host includer provides what CUDA would: __expf and __int_as_float, and float overloads of
// isnan/isfinite in the global namespace (<math.h> does). See metrics.cuh and
// row_evaluation.cuh for including those several times in one translation unit.
// ---------------------------------------------------------------------------------------------
#ifndef TESSAVAR_DEVICE_PRELUDE
#define TESSAVAR_DEVICE_PRELUDE

#ifndef CUDA_CALLABLE_MEMBER
#if defined(__CUDACC__) || defined(__CUDACC_RTC__)
#define CUDA_CALLABLE_MEMBER __device__
#else
#define CUDA_CALLABLE_MEMBER
#endif
#endif

// Packed node: arity in bits 31..29, index in 28..22, payload in 21..0.
#define MAX_INT_VALUE 4194303
#define COMPACT_RANGE MAX_INT_VALUE
#define SCALE_FACTOR 1
#define ARITY(p) (((p) & 0xE0000000) >> 29)
#define INDEX(p) (((p) & 0x1FC00000) >> 22)
#define AS_INT(p) ((p) & 0x3FFFFF)
#define AS_FLOAT(p) ((float)((p) & 0x3FFFFF) * SCALE_FACTOR / COMPACT_RANGE)

// 1 - 1e-30 rounds to 1 in single precision, so CONSTRAIN1 only clamps from below.
#define CONSTRAIN1(x) fmaxf(1e-30f, fminf(1.0f - 1e-30f, (x)))
#define CONSTRAIN2(x) fmaxf(-60.0f, fminf(60.0f, (x)))
#define OUTPUT(x) CONSTRAIN1(1.0f / (1.0f + __expf(-CONSTRAIN2(x))))

#endif  // TESSAVAR_DEVICE_PRELUDE
