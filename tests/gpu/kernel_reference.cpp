// The reference includes the kernel texts' row evaluation once per metric and value kind, each
// time inside a namespace of its own, with the sizes and switches as run-time variables.
#include "kernel_reference.h"

#include <xmmintrin.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "device_texts.h"

namespace tessavar::testing::ref {

// The device macros below read these globals; Scope assigns them from the setup before each
// reference call, so one compiled kernel text serves every setup.
int numHidden, numClasses, maxTreeSize;
float learningRate;
bool normalizeRows, softmax;
// Set only in complex mode with a nonzero nanValue; missing() then compares against
// missingThreshold in the direction missingGreater selects.
bool hasMissing;
float missingThreshold;
bool missingGreater;
// Setup that step() reads; it points at the caller's setup and is valid only while that call's
// Scope exists.
const ReferenceSetup* active;
// The host function of every table entry's device text, looked up once per reference call.
std::vector<float (*)(float, float, float)> realEntries;
// Indexed like the setup's table; arity-0 entries stay null because step() evaluates constants
// itself.
std::vector<complexNum (*)(complexNum, complexNum, complexNum)> complexEntries;

// powf(x, 2.0f) is the product on the device (compilers fold it); keep it so without optimisation.
inline float powShim(float x, float y) { return y == 2.0f ? x * x : ::powf(x, y); }
// Example: nanValue -999 gives threshold -998.5 with missingGreater false, so -999 counts as
// missing while -998 does not.
inline bool missing(float x) {
  return hasMissing && (missingGreater ? x > missingThreshold : x < missingThreshold);
}

// One table entry applied to the stack as its interpreter-core case does; false for an index
// without a case (an input variable).
template <class T>
bool step(T* stack, int& top, std::uint32_t node);

}  // namespace tessavar::testing::ref

// The device's fast exponential; the processor backend uses the accurate one too.
inline float __expf(float x) { return expf(x); }

// The kernel text uses these macros; here they expand to the run-time globals instead of values
// fixed at compile time.
#define NUM_HIDDEN tessavar::testing::ref::numHidden
#define NUM_CLASSES tessavar::testing::ref::numClasses
#define MAX_TREE_SIZE tessavar::testing::ref::maxTreeSize
#define LEARNINGRATE tessavar::testing::ref::learningRate
#define NORMALIZEROWS tessavar::testing::ref::normalizeRows
#define SOFTMAX tessavar::testing::ref::softmax
#define MAX_FLOAT 3.40282e+38f
#define STACK_SIZE 128
#define TOP       ( stack[stack_top] )
#define POP       ( stack[stack_top--] )
// PUSH replaces arity operands with one result: with stack_top 5 and arity 2 the result goes to
// stack[4] and stack_top becomes 4.
#define PUSH(arity, exp) stack[stack_top + 1 - arity] = (exp); stack_top += 1 - arity;
#define PUSH_1( exp ) stack[stack_top] = (exp);
#define PUSH_2( exp ) stack[stack_top - 1] = (exp); --stack_top;
#define PUSH_3( exp ) stack[stack_top - 2] = (exp); stack_top -= 2;
#define ARG(n) (stack[stack_top - n])
#define NODE program[op]
#define MISSING(x) tessavar::testing::ref::missing(x)
// Cases 0 to 126 of the kernel's switch all go through step(); when it returns false the switch
// falls through to the label that follows, which handles input variables.
#define INTERPRETER_CORE case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23: case 24: case 25: case 26: case 27: case 28: case 29: case 30: case 31: case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 40: case 41: case 42: case 43: case 44: case 45: case 46: case 47: case 48: case 49: case 50: case 51: case 52: case 53: case 54: case 55: case 56: case 57: case 58: case 59: case 60: case 61: case 62: case 63: case 64: case 65: case 66: case 67: case 68: case 69: case 70: case 71: case 72: case 73: case 74: case 75: case 76: case 77: case 78: case 79: case 80: case 81: case 82: case 83: case 84: case 85: case 86: case 87: case 88: case 89: case 90: case 91: case 92: case 93: case 94: case 95: case 96: case 97: case 98: case 99: case 100: case 101: case 102: case 103: case 104: case 105: case 106: case 107: case 108: case 109: case 110: case 111: case 112: case 113: case 114: case 115: case 116: case 117: case 118: case 119: case 120: case 121: case 122: case 123: case 124: case 125: case 126:  \
  if (tessavar::testing::ref::step(stack, stack_top, NODE)) break; \
  [[fallthrough]];
// Routes every powf in the included kernel texts through powShim; it stays defined until the
// complex texts are included.
#define powf(x, y) tessavar::testing::ref::powShim(x, y)

#include "gpu/kernels/real_values.cuh"
#define ABSOLUTE_ERROR
// TV_NS names the namespace each inclusion of the metric file lands in, and the metric macro
// defined just before selects which error it builds.
#define TV_NS real_ABSOLUTE_ERROR
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef ABSOLUTE_ERROR
#define LEAST_SQUARE_ERROR
#define TV_NS real_LEAST_SQUARE_ERROR
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef LEAST_SQUARE_ERROR
#define MSPE
#define TV_NS real_MSPE
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef MSPE
#define MSLE
#define TV_NS real_MSLE
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef MSLE
#define ABSOLUTE_ERROR_TANH
#define TV_NS real_ABSOLUTE_ERROR_TANH
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef ABSOLUTE_ERROR_TANH
#define LEAST_SQUARE_ERROR_TANH
#define TV_NS real_LEAST_SQUARE_ERROR_TANH
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef LEAST_SQUARE_ERROR_TANH
#define MSPE_TANH
#define TV_NS real_MSPE_TANH
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef MSPE_TANH
#define MSLE_TANH
#define TV_NS real_MSLE_TANH
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef MSLE_TANH
#define LOG_ERROR
#define TV_NS real_LOG_ERROR
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef LOG_ERROR
#define LOG_REG_ERROR_MSE
#define TV_NS real_LOG_REG_ERROR_MSE
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef LOG_REG_ERROR_MSE
#define LOG_REG_ERROR_MAE
#define TV_NS real_LOG_REG_ERROR_MAE
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef LOG_REG_ERROR_MAE
#define LOG_LEAST_SQUARE_ERROR
#define TV_NS real_LOG_LEAST_SQUARE_ERROR
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef LOG_LEAST_SQUARE_ERROR
#undef PUSH_0
#undef CREATE_STACK
#undef VALUE_TYPE
#undef VALUE_TANH
#undef REAL_PART
#undef INPUT_VALUE
#include "gpu/kernels/complex_values.cuh"
#define ABSOLUTE_ERROR
// The same twelve metrics again, now with complex values from complex_values.cuh.
#define TV_NS complex_ABSOLUTE_ERROR
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef ABSOLUTE_ERROR
#define LEAST_SQUARE_ERROR
#define TV_NS complex_LEAST_SQUARE_ERROR
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef LEAST_SQUARE_ERROR
#define MSPE
#define TV_NS complex_MSPE
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef MSPE
#define MSLE
#define TV_NS complex_MSLE
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef MSLE
#define ABSOLUTE_ERROR_TANH
#define TV_NS complex_ABSOLUTE_ERROR_TANH
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef ABSOLUTE_ERROR_TANH
#define LEAST_SQUARE_ERROR_TANH
#define TV_NS complex_LEAST_SQUARE_ERROR_TANH
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef LEAST_SQUARE_ERROR_TANH
#define MSPE_TANH
#define TV_NS complex_MSPE_TANH
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef MSPE_TANH
#define MSLE_TANH
#define TV_NS complex_MSLE_TANH
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef MSLE_TANH
#define LOG_ERROR
#define TV_NS complex_LOG_ERROR
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef LOG_ERROR
#define LOG_REG_ERROR_MSE
#define TV_NS complex_LOG_REG_ERROR_MSE
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef LOG_REG_ERROR_MSE
#define LOG_REG_ERROR_MAE
#define TV_NS complex_LOG_REG_ERROR_MAE
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef LOG_REG_ERROR_MAE
#define LOG_LEAST_SQUARE_ERROR
#define TV_NS complex_LOG_LEAST_SQUARE_ERROR
#include "kernel_reference_metric.inc"
#undef TV_NS
#undef LOG_LEAST_SQUARE_ERROR
#undef powf

namespace tessavar::testing {
namespace ref {

using RealRow = bool (*)(const unsigned*, const float*, const float*, unsigned, unsigned, unsigned,
                         float, float*, float*, float*, float*);
using ComplexRow = bool (*)(const unsigned*, const float*, const float*, unsigned, unsigned,
                            unsigned, float, complexNum*, float*, float*, float*);
// The metric is a single bit value; each row pairs it with that namespace's error function and its
// real and complex row evaluators.
struct MetricFunctions {
  std::int32_t metric;
  float (*error)(float, float, float);
  RealRow realRow;
  ComplexRow complexRow;
};
const MetricFunctions kMetricFunctions[] = {
    {1, real_ABSOLUTE_ERROR::errorMetric, real_ABSOLUTE_ERROR::row, complex_ABSOLUTE_ERROR::row},
    {2, real_LEAST_SQUARE_ERROR::errorMetric, real_LEAST_SQUARE_ERROR::row, complex_LEAST_SQUARE_ERROR::row},
    {4, real_MSPE::errorMetric, real_MSPE::row, complex_MSPE::row},
    {8, real_MSLE::errorMetric, real_MSLE::row, complex_MSLE::row},
    {16, real_ABSOLUTE_ERROR_TANH::errorMetric, real_ABSOLUTE_ERROR_TANH::row, complex_ABSOLUTE_ERROR_TANH::row},
    {32, real_LEAST_SQUARE_ERROR_TANH::errorMetric, real_LEAST_SQUARE_ERROR_TANH::row, complex_LEAST_SQUARE_ERROR_TANH::row},
    {64, real_MSPE_TANH::errorMetric, real_MSPE_TANH::row, complex_MSPE_TANH::row},
    {128, real_MSLE_TANH::errorMetric, real_MSLE_TANH::row, complex_MSLE_TANH::row},
    {256, real_LOG_ERROR::errorMetric, real_LOG_ERROR::row, complex_LOG_ERROR::row},
    {512, real_LOG_REG_ERROR_MSE::errorMetric, real_LOG_REG_ERROR_MSE::row, complex_LOG_REG_ERROR_MSE::row},
    {1024, real_LOG_REG_ERROR_MAE::errorMetric, real_LOG_REG_ERROR_MAE::row, complex_LOG_REG_ERROR_MAE::row},
    {2048, real_LOG_LEAST_SQUARE_ERROR::errorMetric, real_LOG_LEAST_SQUARE_ERROR::row, complex_LOG_LEAST_SQUARE_ERROR::row},
};

// Linear search; a value matching no row, such as 0 or two bits combined, gets the first row,
// ABSOLUTE_ERROR.
const MetricFunctions& metricFunctions(std::int32_t metric) {
  for (const auto& m : kMetricFunctions)
    if (m.metric == metric) return m;
  return kMetricFunctions[0];  // anything else is ABSOLUTE_ERROR
}

// Exact match on the whole text; the first match is returned, nullptr when none matches.
template <class F>
const F* findText(const std::vector<F>& texts, const std::string& text) {
  for (const auto& t : texts)
    if (t.text == text) return &t;
  return nullptr;
}

template <class T>
bool step(T* stack, int& top, std::uint32_t node) {
  const std::uint32_t index = INDEX(node);
  const ReferenceSetup& s = *active;
  if (index == 126 && s.passThrough) return true;  // PUSH_1(ARG(0))
  // Indexes past the table return false so the switch falls through to input-variable handling.
  if (index >= s.table.size()) return false;
  const Operation& op = s.table[index];
  // Constants: an AS_FLOAT template reinterprets the node's bits, AS_INT converts its integer, and
  // any other template is a literal that strtof parses, stopping at the trailing 'f'.
  if (op.arity == 0) {
    float value;
    if (op.cudaTemplate == "AS_FLOAT( NODE )")
      value = AS_FLOAT(node);
    else if (op.cudaTemplate == "AS_INT( NODE )")
      value = static_cast<float>(AS_INT(node));
    else
      value = std::strtof(op.cudaTemplate.c_str(), nullptr);  // "F" followed by 'f'
    stack[++top] = T(value);
    return true;
  }
  // Operands are taken from the top down, so a[0] is the top of the stack, matching ARG(0) in the
  // device texts; unused slots stay 0.
  T a[3] = {T(0.0f), T(0.0f), T(0.0f)};
  for (int i = 0; i < op.arity; ++i) a[i] = stack[top - i];
  T result;
  if constexpr (std::is_same_v<T, float>)
    result = realEntries[index](a[0], a[1], a[2]);
  else
    result = complexEntries[index](a[0], a[1], a[2]);
  // Example: top 5 and arity 3 leave top at 3 with the result in stack[3]; arity 1 overwrites the
  // top in place.
  top -= op.arity - 1;
  stack[top] = result;
  return true;
}

// Sets the run-time "defines" for one reference call and flushes denormals like the device.
class Scope {
 public:
  // The saved control word is restored by the destructor; ORing in bits keeps the caller's other
  // settings.
  explicit Scope(const ReferenceSetup& s) : csr_(_mm_getcsr()) {
    _mm_setcsr(csr_ | 0x8040);
    numHidden = s.numHidden;
    numClasses = s.numClasses;
    maxTreeSize = s.maxTreeSize;
    learningRate = s.learningRate;
    normalizeRows = s.normalizeRows;
    softmax = s.softmax;
    hasMissing = s.complex && s.nanValue != 0;
    missingGreater = s.nanValue > 0;
    const float m = static_cast<float>(s.nanValue);
    // The threshold sits half a unit from nanValue toward zero, so exact float comparisons with an
    // integer marker hold: 999 gives 998.5.
    missingThreshold = s.nanValue > 0 ? m - 0.5f : m + 0.5f;
    active = &s;
    // Each non-constant table entry must have a generated host function for its exact text;
    // otherwise a runtime_error names the missing text.
    realEntries.assign(s.table.size(), nullptr);
    complexEntries.assign(s.table.size(), nullptr);
    for (std::size_t i = 0; i < s.table.size(); ++i) {
      const Operation& op = s.table[i];
      if (op.arity == 0) continue;
      if (s.complex) {
        const auto* f = findText(complexDeviceTexts(), op.cudaTemplate);
        if (f == nullptr) throw std::runtime_error("no host text for " + op.cudaTemplate);
        complexEntries[i] = f->evaluate;
      } else {
        const auto* f = findText(realDeviceTexts(), op.cudaTemplate);
        if (f == nullptr) throw std::runtime_error("no host text for " + op.cudaTemplate);
        realEntries[i] = f->evaluate;
      }
    }
  }
  ~Scope() { _mm_setcsr(csr_); }

 private:
  unsigned csr_;
};

// Evaluates row r of one individual; HL holds complex values in complex mode.
bool evaluate(const ReferenceSetup& s, const ReferenceData& d, const std::uint32_t* prog,
              unsigned r, float lr, float* VL, float* RAW, float* sum) {
  // Allocates the hidden-layer buffer with numHidden + 1 elements on each call; the returned flag
  // marks a row whose evaluation is unusable.
  const MetricFunctions& m = metricFunctions(s.metric);
  if (s.complex) {
    std::vector<complexNum> hl(static_cast<std::size_t>(s.numHidden) + 1);
    return m.complexRow(prog, d.x.data(), d.boost.data(), r, d.numPoints, d.xDim, lr, hl.data(),
                        VL, RAW, sum);
  }
  std::vector<float> hl(static_cast<std::size_t>(s.numHidden) + 1);
  return m.realRow(prog, d.x.data(), d.boost.data(), r, d.numPoints, d.xDim, lr, hl.data(), VL,
                   RAW, sum);
}

// One block of quorvexerror / quorvexoptimize: 1024 threads in turn, then the reduction.
float block(const ReferenceSetup& s, const ReferenceData& d, const std::uint32_t* prog, float lr) {
  const MetricFunctions& m = metricFunctions(s.metric);
  std::vector<float> PE(1024, 0.0f);
  std::vector<float> VL(static_cast<std::size_t>(s.numClasses) + 1);
  const unsigned iters = (unsigned)ceilf((float)d.numPoints / 1024.0f);
  for (unsigned i = 0; i < 1024; ++i) {
    for (unsigned iter = 0; iter < iters; ++iter) {
      const unsigned r = iter * 1024 + i;
      if (r < d.numPoints) {
        float sumofrow;
        const bool isdodgy = evaluate(s, d, prog, r, lr, VL.data(), nullptr, &sumofrow);
        // Without row normalization each output is divided by 1, so it is used unchanged.
        if (!s.normalizeRows) sumofrow = 1.0f;
        for (int t = 0; t < s.numClasses; ++t) {
          // A flagged row puts MAX_FLOAT into the thread's partial sum and skips its remaining
          // classes.
          if (isdodgy) {
            PE[i] = MAX_FLOAT;
            break;
          }
          PE[i] += m.error(VL[t] / sumofrow, d.y[d.numPoints * t + r], s.weights[t]);
          if (isnan(PE[i]) || !isfinite(PE[i])) {
            PE[i] = MAX_FLOAT;
            break;
          }
        }
      }
      // Once a thread's sum is NaN or infinite it processes no further rows.
      if (isnan(PE[i]) || !isfinite(PE[i])) break;
    }
  }
  // Pairwise reduction in the device's order: stride 512 adds PE[512..1023] into PE[0..511], then
  // 256, down to 1, leaving the total in PE[0]; the order affects float rounding.
  for (unsigned stride = 512; stride > 0; stride >>= 1)
    for (unsigned i = 0; i < stride; ++i) PE[i] += PE[i + stride];
  // The block's error is the mean over points; if the total has overflowed, for example two
  // threads at MAX_FLOAT, the result is MAX_FLOAT.
  return (isnan(PE[0]) || !isfinite(PE[0])) ? MAX_FLOAT : PE[0] / d.numPoints;
}

// Words per individual: with 2 hidden, 1 class and maxTreeSize 31 this gives 3 * 32 = 96.
std::size_t individualWords(const ReferenceSetup& s) {
  return static_cast<std::size_t>(s.numHidden + s.numClasses) * (s.maxTreeSize + 1);
}

}  // namespace ref

// Block b evaluates individual b, found at b times the individual size in the flat population, all
// with the setup's learning rate.
std::vector<float> referenceError(const ReferenceSetup& setup, const ReferenceData& data,
                                  const std::vector<std::uint32_t>& population,
                                  std::uint32_t popSize) {
  ref::Scope scope(setup);
  std::vector<float> e(popSize);
  for (std::uint32_t b = 0; b < popSize; ++b)
    e[b] = ref::block(setup, data, population.data() + b * ref::individualWords(setup),
                      setup.learningRate);
  return e;
}

// One individual is evaluated popSize times with learning rates falling linearly: popSize 5 gives
// rate times 1, 0.75, 0.5, 0.25 and 0; a single block keeps the full rate and avoids dividing by
// zero.
std::vector<float> referenceOptimize(const ReferenceSetup& setup, const ReferenceData& data,
                                     const std::vector<std::uint32_t>& individual,
                                     std::uint32_t popSize) {
  ref::Scope scope(setup);
  std::vector<float> e(popSize);
  for (std::uint32_t b = 0; b < popSize; ++b) {
    float lr = setup.learningRate;
    if (popSize > 1) {
      const float pert = (float)b / (float)(popSize - 1);
      lr = setup.learningRate * (1.0f - pert);
    }
    e[b] = ref::block(setup, data, individual.data(), lr);
  }
  return e;
}

// Per row and class, e gets the normalized output minus the target and v gets the raw output; both
// are class-major, index id + n * t, and a flagged row sets both to MAX_FLOAT.
void referenceDelta(const ReferenceSetup& setup, const ReferenceData& data,
                    const std::vector<std::uint32_t>& individual, std::vector<float>& e,
                    std::vector<float>& v) {
  ref::Scope scope(setup);
  const std::size_t n = data.numPoints;
  e.assign(n * setup.numClasses, 0.0f);
  v.assign(n * setup.numClasses, 0.0f);
  std::vector<float> VL(static_cast<std::size_t>(setup.numClasses) + 1);
  std::vector<float> RAW(static_cast<std::size_t>(setup.numClasses) + 1);
  for (unsigned id = 0; id < n; ++id) {
    float sumofrow;
    const bool isdodgy = ref::evaluate(setup, data, individual.data(), id, setup.learningRate,
                                       VL.data(), RAW.data(), &sumofrow);
    if (!setup.normalizeRows) sumofrow = 1.0f;
    for (int t = 0; t < setup.numClasses; ++t) {
      const std::size_t k = id + n * t;
      if (isdodgy) {
        v[k] = MAX_FLOAT;
        e[k] = MAX_FLOAT;
      } else {
        v[k] = RAW[t];
        e[k] = VL[t] / sumofrow - data.y[k];
      }
    }
  }
}

}  // namespace tessavar::testing
