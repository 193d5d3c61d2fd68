#pragma once
// The native operations of the processor backend and the column kernels that run them.
//
// A column is kBatch consecutive rows of one value, 32-byte aligned. Every real kernel computes
// exactly what the device expression of its function-table entry computes, guard included where
// the guard can change whether the result is finite (the other operations turn a non-finite
// operand into a non-finite result by themselves, which is all the row's verdict depends on).
// Arithmetic is exact; the transcendental functions are vectorised and stay within a few ulp of
// the C library's float functions. Callers run the kernels with denormals flushed (FTZ/DAZ).
//
// Two builds of the kernels exist, one for AVX2 and one for any x86-64; realKernels() picks one
// at first use.
#include <xmmintrin.h>

#include <cstdint>

namespace tessavar::processor {

inline constexpr int kBatch = 512;

// The mode the kernels run in: denormals flushed (FTZ and DAZ) for a scope, the caller's mode
// restored after it.
class FlushDenormals {
 public:
  FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }
  ~FlushDenormals() { _mm_setcsr(saved_); }
  FlushDenormals(const FlushDenormals&) = delete;
  FlushDenormals& operator=(const FlushDenormals&) = delete;

 private:
  unsigned saved_;
};

enum class OpKind : std::uint8_t {
  // leaves and the identity, resolved when a program is compiled
  Variable,
  Ephemeral,
  ClassConstant,
  Constant,
  PassThrough,
  // unary
  Pow2, Pow3, Pow4, Sqrt, Neg, Not, Round, Floor, Abs, Ceil, Log, Log10, Sin, Cos, Tan, Sinh,
  Cosh, Tanh, Sigmoid, Gauss, Step, Exp, Exp10, Exp2, Log2, Mul2, Div2, Asin, Acos, Asinh, Acosh,
  // unary, complex table only
  Conjugate, Swap,
  // binary
  Add, Sub, Mul, Div, And, Or, Xor, Pow, Less, LessEqual, Greater, GreaterEqual, NotEqual, Equal,
  Min, Max, Remainder, Mean, Atan2, Atanh,
  // ternary: conditional pair (parameter = threshold) and cut pair
  CondLessEqual, CondGreater, CutLessEqual, CutGreater,
  Count
};

inline constexpr int kOpKindCount = static_cast<int>(OpKind::Count);

// out[j] = op(a[j], b[j], c[j]) for j < kBatch; `k` is the operation's parameter (the gauss
// divisor, the conditional threshold). Unused operands may be null. `out` may alias an operand.
using RealKernel = void (*)(float* out, const float* a, const float* b, const float* c, float k);

// The metric a module was built for: the Metric values, plus the one the texts define but no
// setting selects.
inline constexpr std::int32_t kLogLeastSquareError = 2048;

// One batch of rows after the programs ran: what the kernels do with a row's outputs.
struct MetricBatch {
  std::int32_t metric = 0;
  int numClasses = 0;
  bool normalizeRows = false;
  bool softmax = false;
  float maxFloat = 0;
  float lr = 0;             // the rate of DELTA_METRIC
  float learningRate = 0;   // the rate of RAWOUTPUT
  int count = 0;            // valid rows of the batch (the rest is padding)
  const float* const* raw = nullptr;    // [numClasses] program values (real part)
  const float* const* boost = nullptr;  // [numClasses] base values
  bool boostZero = false;               // every base value is +0 (no boosting)
  const float* const* y = nullptr;      // [numClasses] targets
  const float* weights = nullptr;       // [numClasses]
  const std::int32_t* dodgy = nullptr;  // -1 where a program value was not finite
  // The last program's values when they are not in `dodgy` yet (checked by the metric stage on
  // the way), and whether they are the only ones (then `dodgy` is not read at all).
  const float* unchecked = nullptr;
  bool uncheckedOnly = false;
  float* scratch = nullptr;             // (numClasses + 2) * kBatch floats
  float* pe = nullptr;                  // accumulate: the batch's slice of the partial sums
  float* const* e = nullptr;            // deltas: [numClasses] residual columns
  float* const* v = nullptr;            // deltas: [numClasses] raw-output columns
};

struct RealKernelTable {
  RealKernel ops[kOpKindCount];
  // dodgy[j] = -1 where v[j] is NaN or infinite; others unchanged, or 0 when `first`
  void (*markNonFinite)(std::int32_t* dodgy, const float* v, bool first);
  // HIDDENOUTPUT: tanh for the tanh-form metrics, else a copy
  void (*hiddenOutput)(float* out, const float* v, bool useTanh);
  // The error kernels' per-row update of the thread sums PE.
  void (*accumulate)(const MetricBatch& batch);
  // The same for one target program (no hidden outputs, rows not normalised, the absolute or
  // squared error) whose last operation, + - * or /, runs here on its operands a and b: what that
  // operation's kernel and accumulate give, without the value's column.
  void (*accumulateFused)(const MetricBatch& batch, OpKind last, const float* a, const float* b);
  // The delta kernel's per-row residuals and raw outputs.
  void (*deltas)(const MetricBatch& batch);
  const char* name;  // "avx2" or "generic"
};

const RealKernelTable& realKernels();
// Both builds, for tests that compare them; avx2 is null when the processor lacks AVX2 or FMA.
const RealKernelTable* avx2KernelTable();
const RealKernelTable& genericKernelTable();

}  // namespace tessavar::processor
