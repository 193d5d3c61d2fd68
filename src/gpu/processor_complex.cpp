/*
 * Runs the complex-number operations of the processor backend over batches of kBatch rows. Three
 * macros stamp out one kernel per operation, for one, two or three operands. Each kernel tests its
 * operands row by row and writes the guard value when any operand is not finite; otherwise it
 * evaluates the operation's text. makeComplexTable places the kernels in an array indexed by
 * OpKind, and complexKernels() builds that array once and hands out its data. Two helpers apply
 * the hidden-layer output and mark non-finite rows.
 */
#include "gpu/processor_complex.h"

#include <array>
#include <cstdint>

namespace tessavar::processor {

namespace {

// The device's guard value; the complex library turns it into (NaN, 0).
inline float __int_as_float(int bits) {
  // Named after the CUDA intrinsic that the device texts call. memcpy copies the int's bits into
  // the float unchanged.
  float f;
  __builtin_memcpy(&f, &bits, sizeof f);
  return f;
}

// Each kernel evaluates a device text of the complex table, guard included, row by row.
// ARG(n) names the n-th operand of the row, as in the texts.
#define ARG(n) x##n
// The unused operand slots are left unnamed. k is named here only because the Gauss kernel uses
// it, and the cast silences the unused-parameter warning in the other kernels. The finiteness test
// runs before the expression, so the expression never sees a non-finite operand.
#define TV_COMPLEX1(name, expr)                                                        \
  void name(complexNum* out, const complexNum* a, const complexNum*, const complexNum*, \
            float k) {                                                                 \
    (void)k;                                                                           \
    for (int j = 0; j < kBatch; ++j) {                                                 \
      const complexNum x0 = a[j];                                                      \
      out[j] = (!isfinite(ARG(0))) ? complexNum(__int_as_float(0x7fffffff)) : complexNum(expr); \
    }                                                                                  \
  }
// A non-finite value in either operand sends the row to the guard value; k is ignored.
#define TV_COMPLEX2(name, expr)                                                          \
  void name(complexNum* out, const complexNum* a, const complexNum* b, const complexNum*, \
            float) {                                                                     \
    for (int j = 0; j < kBatch; ++j) {                                                   \
      const complexNum x0 = a[j];                                                        \
      const complexNum x1 = b[j];                                                        \
      out[j] = (!isfinite(ARG(0)) || !isfinite(ARG(1)))                                  \
                   ? complexNum(__int_as_float(0x7fffffff))                              \
                   : complexNum(expr);                                                   \
    }                                                                                    \
  }
// All three operands are tested, including the third one that the cut operations pass through.
#define TV_COMPLEX3(name, expr)                                                                \
  void name(complexNum* out, const complexNum* a, const complexNum* b, const complexNum* c,     \
            float) {                                                                           \
    for (int j = 0; j < kBatch; ++j) {                                                         \
      const complexNum x0 = a[j];                                                              \
      const complexNum x1 = b[j];                                                              \
      const complexNum x2 = c[j];                                                              \
      out[j] = (!isfinite(ARG(0)) || !isfinite(ARG(1)) || !isfinite(ARG(2)))                   \
                   ? complexNum(__int_as_float(0x7fffffff))                                    \
                   : complexNum(expr);                                                         \
    }                                                                                          \
  }

// Each line defines a kernel whose name comes first and whose expression comes second. The
// comparison kernels yield 1 or 0: Less through GreaterEqual compare abs() of the two operands,
// while Equal and NotEqual compare the operands themselves. The two cut kernels pass the third
// operand through when their abs() test holds, else 0.
TV_COMPLEX1(cxConjugate, conj(ARG(0)))
TV_COMPLEX1(cxSwap, complexNum(0, 1) * conj(ARG(0)))
TV_COMPLEX1(cxPow2, (ARG(0) * ARG(0)))
TV_COMPLEX1(cxPow3, (ARG(0) * ARG(0) * ARG(0)))
TV_COMPLEX1(cxPow4, (ARG(0) * ARG(0) * ARG(0) * ARG(0)))
TV_COMPLEX1(cxSqrt, sqrt(ARG(0)))
TV_COMPLEX1(cxNeg, (ARG(0) * -1))
TV_COMPLEX1(cxAbs, abs(ARG(0)))
TV_COMPLEX1(cxLog, log(ARG(0)))
TV_COMPLEX1(cxLog10, log10(ARG(0)))
TV_COMPLEX1(cxSin, sin(ARG(0)))
TV_COMPLEX1(cxCos, cos(ARG(0)))
TV_COMPLEX1(cxTan, tan(ARG(0)))
TV_COMPLEX1(cxSinh, sinh(ARG(0)))
TV_COMPLEX1(cxCosh, cosh(ARG(0)))
TV_COMPLEX1(cxTanh, tanh(ARG(0)))
TV_COMPLEX1(cxSigmoid, sigmoidal(ARG(0)))
// The divisor is the single-precision square root of the 2*pi literal.
TV_COMPLEX1(cxGauss, exp(-.5f * (ARG(0) * ARG(0))) / complexNum(k))
TV_COMPLEX1(cxExp, exp(ARG(0)))
TV_COMPLEX1(cxExp10, exp10(ARG(0)))
TV_COMPLEX1(cxExp2, exp2(ARG(0)))
TV_COMPLEX1(cxLog2, log2(ARG(0)))
TV_COMPLEX1(cxMul2, (ARG(0) * 2.0f))
TV_COMPLEX1(cxDiv2, (ARG(0) * 0.5f))
TV_COMPLEX1(cxAsin, asin(ARG(0)))
TV_COMPLEX1(cxAcos, acos(ARG(0)))
TV_COMPLEX1(cxAsinh, asinh(ARG(0)))
TV_COMPLEX1(cxAcosh, acosh(ARG(0)))

TV_COMPLEX2(cxAdd, (ARG(0) + ARG(1)))
TV_COMPLEX2(cxSub, (ARG(0) - ARG(1)))
TV_COMPLEX2(cxMul, (ARG(0) * ARG(1)))
TV_COMPLEX2(cxPow, pow(ARG(0), ARG(1)))
TV_COMPLEX2(cxDiv, (ARG(0) / ARG(1)))
TV_COMPLEX2(cxLess, (abs(ARG(0)) < abs(ARG(1))) ? complexNum(1.0f) : complexNum(0.0f))
TV_COMPLEX2(cxLessEqual, (abs(ARG(0)) <= abs(ARG(1))) ? complexNum(1.0f) : complexNum(0.0f))
TV_COMPLEX2(cxGreater, (abs(ARG(0)) > abs(ARG(1))) ? complexNum(1.0f) : complexNum(0.0f))
TV_COMPLEX2(cxGreaterEqual, (abs(ARG(0)) >= abs(ARG(1))) ? complexNum(1.0f) : complexNum(0.0f))
TV_COMPLEX2(cxNotEqual, (ARG(0) != ARG(1)) ? complexNum(1.0f) : complexNum(0.0f))
TV_COMPLEX2(cxEqual, (ARG(0) == ARG(1)) ? complexNum(1.0f) : complexNum(0.0f))
TV_COMPLEX2(cxMin, min(ARG(0), ARG(1)))
TV_COMPLEX2(cxMax, max(ARG(0), ARG(1)))
TV_COMPLEX2(cxMean, mean(ARG(0), ARG(1)))
TV_COMPLEX2(cxAtan, atan(ARG(0), ARG(1)))
TV_COMPLEX2(cxAtanh, atanh(ARG(0), ARG(1)))

TV_COMPLEX3(cxCutLessEqual, (abs(ARG(0)) <= abs(ARG(1))) ? ARG(2) : complexNum(0.0f))
TV_COMPLEX3(cxCutGreater, (abs(ARG(0)) > abs(ARG(1))) ? ARG(2) : complexNum(0.0f))

#undef TV_COMPLEX1
#undef TV_COMPLEX2
#undef TV_COMPLEX3
#undef ARG

std::array<ComplexKernel, kOpKindCount> makeComplexTable() {
  // t{} starts every slot as null, so any OpKind not set below stays null, and callers of
  // complexKernels() read that as unsupported. Indexing with static_cast<int>(kind) relies on
  // every kind's value being below kOpKindCount. Note that OpKind::Atan2 is served by cxAtan, the
  // two-operand atan.
  std::array<ComplexKernel, kOpKindCount> t{};
  auto set = [&](OpKind kind, ComplexKernel k) { t[static_cast<int>(kind)] = k; };
  set(OpKind::Conjugate, cxConjugate);
  set(OpKind::Swap, cxSwap);
  set(OpKind::Pow2, cxPow2);
  set(OpKind::Pow3, cxPow3);
  set(OpKind::Pow4, cxPow4);
  set(OpKind::Sqrt, cxSqrt);
  set(OpKind::Neg, cxNeg);
  set(OpKind::Abs, cxAbs);
  set(OpKind::Log, cxLog);
  set(OpKind::Log10, cxLog10);
  set(OpKind::Sin, cxSin);
  set(OpKind::Cos, cxCos);
  set(OpKind::Tan, cxTan);
  set(OpKind::Sinh, cxSinh);
  set(OpKind::Cosh, cxCosh);
  set(OpKind::Tanh, cxTanh);
  set(OpKind::Sigmoid, cxSigmoid);
  set(OpKind::Gauss, cxGauss);
  set(OpKind::Exp, cxExp);
  set(OpKind::Exp10, cxExp10);
  set(OpKind::Exp2, cxExp2);
  set(OpKind::Log2, cxLog2);
  set(OpKind::Mul2, cxMul2);
  set(OpKind::Div2, cxDiv2);
  set(OpKind::Asin, cxAsin);
  set(OpKind::Acos, cxAcos);
  set(OpKind::Asinh, cxAsinh);
  set(OpKind::Acosh, cxAcosh);
  set(OpKind::Add, cxAdd);
  set(OpKind::Sub, cxSub);
  set(OpKind::Mul, cxMul);
  set(OpKind::Pow, cxPow);
  set(OpKind::Div, cxDiv);
  set(OpKind::Less, cxLess);
  set(OpKind::LessEqual, cxLessEqual);
  set(OpKind::Greater, cxGreater);
  set(OpKind::GreaterEqual, cxGreaterEqual);
  set(OpKind::NotEqual, cxNotEqual);
  set(OpKind::Equal, cxEqual);
  set(OpKind::Min, cxMin);
  set(OpKind::Max, cxMax);
  set(OpKind::Mean, cxMean);
  set(OpKind::Atan2, cxAtan);
  set(OpKind::Atanh, cxAtanh);
  set(OpKind::CutLessEqual, cxCutLessEqual);
  set(OpKind::CutGreater, cxCutGreater);
  return t;
}

}  // namespace

// Built once, on the first call. The pointer addresses kOpKindCount entries indexed by the integer
// value of an OpKind, and it stays valid for the life of the process.
const ComplexKernel* complexKernels() {
  static const std::array<ComplexKernel, kOpKindCount> table = makeComplexTable();
  return table.data();
}

void complexHiddenOutput(complexNum* out, const complexNum* v, bool useTanh) {
  // The tanh-or-copy choice is made per call and applies to all kBatch rows alike.
  for (int j = 0; j < kBatch; ++j) out[j] = useTanh ? tanh(v[j]) : v[j];
}

void complexMarkNonFinite(std::int32_t* dodgy, const complexNum* v, bool first) {
  // When first is true, each finite row is reset to 0, so the call starts a fresh mark; later
  // calls with first false only add -1 marks. Example: v = {1, NaN} with first gives {0, -1}; a
  // following v = {NaN, 2} without first gives {-1, -1}.
  for (int j = 0; j < kBatch; ++j)
    if (isnan(v[j]) || !isfinite(v[j]))
      dodgy[j] = -1;
    else if (first)
      dodgy[j] = 0;
}

}  // namespace tessavar::processor
