// Every device text of the function tables, compiled for the host, against the processor
// backend's operation for it, on edge values: exact for arithmetic, within a few ulp for the
// transcendental functions, and non-finite exactly where the text is. Both builds of the real
// kernels (AVX2 where the processor has it, and the portable one) are checked.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "device_texts.h"
#include "gpu/processor_complex.h"
#include "gpu/processor_module.h"
#include "gpu/processor_ops.h"

namespace tessavar::testing {
namespace {

using processor::kBatch;

// Denormals flushed, as on the device and in the backend's workers.
class FlushDenormals {
 public:
  // The constructor ORs the flush-to-zero and denormals-are-zero bits into the current register
  // value, leaving rounding and exception masks as they were. The destructor writes the saved
  // value back, so the mode holds only while the object is in scope and later tests run in the
  // original mode.
  FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }
  ~FlushDenormals() { _mm_setcsr(saved_); }

 private:
  // The MXCSR value read at construction. It is restored unchanged on destruction.
  unsigned saved_;
};

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// These edge values feed the unary and binary tuples. They include signed zeros, denormals (1e-40f
// and -1e-40f), large magnitudes, values on either side of 998, both infinities and a NaN, so
// every finiteness branch of a text is reached. There are 20 values, giving 20 unary and 400
// binary tuples.
const std::vector<float> kEdges = {0.0f,   -0.0f,  1.0f,  -1.0f,  0.5f,   -2.75f, 3.0f,
                                   100.0f, -37.5f, 1e30f, -1e30f, 1e-30f, 1e-40f, -1e-40f,
                                   998.0f, 999.5f, 2.06825839e+27f, kInf, -kInf, kNaN};
// A shorter list for three operands: 9 values give 9*9*9 = 729 tuples instead of the 8000 that the
// full list would give.
const std::vector<float> kFewEdges = {0.0f, -1.0f, 0.5f, 2.0f, 998.0f, 1e30f, 1e-40f, kInf, kNaN};

// Entries named here are compared within 4 ulp. Every other real entry must match its host
// compilation bit for bit.
const std::set<std::string> kTranscendental = {
    "log", "log10", "log2", "sin", "cos", "tan", "sinh", "cosh", "tanh", "sigmoidal", "gauss",
    "exp", "exp10", "exp2", "asin", "acos", "asinh", "acosh", "pow", "atan", "atanh"};

// The device flushes denormal operands and results to zero (keeping the sign); the C library
// works on the bits of a denormal operand whatever the control register says, so the host
// reference sees the operands and results the device would.
// (Tested on the bits: with denormals-are-zero set, a comparison would already see zero.)
float flushed(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, 4);
  // An exponent field of zero marks a zero or a denormal. Masking down to the sign bit turns
  // 1e-40f into +0 and -1e-40f into -0, and leaves every normal, infinite or NaN value alone.
  if ((bits & 0x7f800000u) == 0) bits &= 0x80000000u;
  std::memcpy(&x, &bits, 4);
  return x;
}
// Flushes each part on its own, so a denormal real part becomes zero while a normal imaginary part
// stays as it is.
complexNum flushed(const complexNum& c) { return complexNum(flushed(c.real), flushed(c.imag)); }

// Maps each float's bits onto one integer line ordered like the floats, so adjacent floats are 1
// apart. Callers only compare values they have already found finite.
std::int64_t ulpDistance(float a, float b) {
  std::int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  // For a negative float, INT_MIN - bits mirrors it below zero. -0.0f (bits equal to INT_MIN) maps
  // to 0, the same as +0.0f, so the two zeros are 0 ulp apart. The smallest negative denormal maps
  // to -1, which puts it 2 ulp from the smallest positive one.
  if (ia < 0) ia = std::numeric_limits<std::int32_t>::min() - ia;
  if (ib < 0) ib = std::numeric_limits<std::int32_t>::min() - ib;
  // The difference is taken in 64 bits, because the distance between the largest positive and most
  // negative float exceeds the 32-bit range.
  return std::llabs(static_cast<std::int64_t>(ia) - ib);
}

// Operand tuples of an entry: all combinations of the edge values (fewer for three operands).
std::vector<std::vector<float>> operandTuples(int arity) {
  // Operands an entry does not use are set to 0, so every tuple has three slots. An arity other
  // than 1, 2 or 3 yields an empty list, and such an entry is then checked on nothing.
  std::vector<std::vector<float>> tuples;
  if (arity == 1)
    for (float a : kEdges) tuples.push_back({a, 0, 0});
  if (arity == 2)
    for (float a : kEdges)
      for (float b : kEdges) tuples.push_back({a, b, 0});
  if (arity == 3)
    for (float a : kFewEdges)
      for (float b : kFewEdges)
        for (float c : kFewEdges) tuples.push_back({a, b, c});
  return tuples;
}

std::vector<const processor::RealKernelTable*> builds() {
  // The portable table always comes first. The AVX2 table is appended only when the backend
  // returns one for this processor.
  std::vector<const processor::RealKernelTable*> b = {&processor::genericKernelTable()};
  if (processor::avx2KernelTable() != nullptr) b.push_back(processor::avx2KernelTable());
  return b;
}

TEST(ProcessorOperations, EveryRealDeviceTextAgreesWithItsHostCompilation) {
  FlushDenormals flush;
  for (const RealDeviceText& entry : realDeviceTexts()) {
    SCOPED_TRACE(std::string(entry.name) + ": " + std::string(entry.text));
    // The text is mapped to an operation kind and a parameter; the false argument selects the real
    // mode. An unmapped text fails the whole test here, before any build runs.
    const auto resolved = processor::resolveCaseText(entry.text, entry.arity, false);
    ASSERT_TRUE(resolved.has_value()) << "the backend does not know this text";
    const bool exact = kTranscendental.count(std::string(entry.name)) == 0;
    const auto tuples = operandTuples(entry.arity);
    for (const auto* build : builds()) {
      SCOPED_TRACE(build->name);
      // The build's operation table is indexed by the resolved kind. A null slot means that build
      // has no kernel for an operation the resolver accepts.
      const processor::RealKernel kernel = build->ops[static_cast<int>(resolved->kind)];
      ASSERT_NE(kernel, nullptr);
      // Tuples go through in batches of kBatch. The last batch holds tuples.size() - start rows,
      // and only those rows are checked.
      for (std::size_t start = 0; start < tuples.size(); start += kBatch) {
        // The zero initializers give the padding rows of a short final batch defined operands. The
        // 64-byte alignment matches full vector loads in the kernels.
        alignas(64) float a[kBatch] = {}, b[kBatch] = {}, c[kBatch] = {}, out[kBatch];
        const std::size_t n = std::min<std::size_t>(kBatch, tuples.size() - start);
        for (std::size_t j = 0; j < n; ++j) {
          a[j] = tuples[start + j][0];
          b[j] = tuples[start + j][1];
          c[j] = tuples[start + j][2];
        }
        // Each kernel call fills a whole batch of rows from the three operand columns, and the
        // parameter carries a constant taken from the text.
        kernel(out, a, b, c, resolved->parameter);
        for (std::size_t j = 0; j < n; ++j) {
          // The reference flushes the operands before evaluating and flushes the result
          // afterwards. The C library would otherwise use a denormal's bits even under the flush
          // mode, and the device would not.
          const float want = flushed(entry.evaluate(flushed(a[j]), flushed(b[j]), flushed(c[j])));
          const float got = flushed(out[j]);
          SCOPED_TRACE("operands " + std::to_string(a[j]) + ", " + std::to_string(b[j]) + ", " +
                       std::to_string(c[j]));
          // Finiteness must agree in both directions. A row where the text gives NaN or infinity
          // passes only if the kernel also gives a non-finite value, whatever its bits.
          ASSERT_EQ(std::isfinite(got), std::isfinite(want)) << got << " vs " << want;
          // For non-finite results only the finiteness is compared, since the device text writes
          // one NaN pattern and a kernel may produce another.
          if (!std::isfinite(want)) continue;
          if (exact)
            ASSERT_EQ(ulpDistance(got, want), 0) << got << " vs " << want;
          else
            ASSERT_LE(ulpDistance(got, want), 4) << got << " vs " << want;
        }
      }
    }
  }
}

// The functions with the backend's own vector kernels, across their ranges rather than on edge
// values only: the bounds between their branches (the sin and cos reduction up to 125, the
// tanh series below 0.55 and 1 from 9.5, exp near overflow and underflow, log around sqrt(1/2))
// and random operands, some vectors mixing finite and non-finite lanes.
TEST(ProcessorOperations, OwnVectorKernelsStayWithinAFewUlpAcrossTheirRanges) {
  FlushDenormals flush;
  // Fixed operands just below and at each branch bound named in the comment above, plus large
  // values that stress argument reduction.
  std::vector<float> operands = {124.99f, 125.0f,  -125.0f, 0.5499f,  0.55f,     9.49f,
                                 9.5f,    88.72f,  88.73f,  -87.33f,  -103.9f,   -104.1f,
                                 0.7071f, 0.7072f, 1.4142f, 1.17e-38f, 3.14159265f, 1.5707964f,
                                 1048575.9f, 1048576.0f, 4.63818338e+25f, 5.84039708e+26f,
                                 -1.19219883e+27f, 7.1e37f, -3.4e38f};
  // The fixed seed gives the same operands on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> wide(-130.0f, 130.0f), exponent(-30.0f, 30.0f);
  for (int i = 0; i < 2000; ++i) {
    operands.push_back(wide(rng));
    // Magnitudes from 2^-30 to 2^30 with a random sign, which cover the small and large ends that
    // uniform values near zero would miss.
    operands.push_back(std::copysign(std::exp2(exponent(rng)), wide(rng)));
  }
  // Every 97th operand becomes non-finite, alternating -inf at even indices (0, 194, …) and NaN at
  // odd ones (97, 291, …). Vectors therefore mix finite and non-finite lanes.
  for (std::size_t i = 0; i < operands.size(); i += 97) operands[i] = i % 2 ? kNaN : -kInf;
  const std::set<std::string> own = {"sin", "cos", "exp", "log", "tanh"};
  for (const RealDeviceText& entry : realDeviceTexts()) {
    if (own.count(std::string(entry.name)) == 0) continue;
    SCOPED_TRACE(entry.name);
    const auto resolved = processor::resolveCaseText(entry.text, entry.arity, false);
    ASSERT_TRUE(resolved.has_value());
    for (const auto* build : builds()) {
      SCOPED_TRACE(build->name);
      for (std::size_t start = 0; start < operands.size(); start += kBatch) {
        alignas(64) float a[kBatch] = {}, out[kBatch];
        const std::size_t n = std::min<std::size_t>(kBatch, operands.size() - start);
        std::copy_n(operands.begin() + static_cast<std::ptrdiff_t>(start), n, a);
        // These entries are unary, so null second and third columns are passed.
        build->ops[static_cast<int>(resolved->kind)](out, a, nullptr, nullptr, resolved->parameter);
        for (std::size_t j = 0; j < n; ++j) {
          const float want = flushed(entry.evaluate(flushed(a[j]), 0, 0));
          const float got = flushed(out[j]);
          // The operand is printed with the failure, because this test has no per-row trace.
          ASSERT_EQ(std::isfinite(got), std::isfinite(want)) << a[j] << ": " << got << " vs " << want;
          if (!std::isfinite(want)) continue;
          ASSERT_LE(ulpDistance(got, want), 4) << a[j] << ": " << got << " vs " << want;
        }
      }
    }
  }
}

// Every float in the ranges the own kernels serve, at an odd stride so that every mantissa bit
// takes part: exp over its finite range, log over all positive floats, sin and cos through both
// reductions (below 125, below 8192) and tanh through both forms.
TEST(ProcessorOperations, OwnVectorKernelsStayWithinAFewUlpOnDenseSweeps) {
  FlushDenormals flush;
  struct Sweep {
    const char* name;
    float low, high;
    std::uint32_t stride;
  };
  // Each sweep gives a function, its operand interval and a bit stride. The strides are odd, so
  // successive samples differ in their low mantissa bits as well as the high ones.
  const Sweep sweeps[] = {{"exp", -104.0f, 89.0f, 4093},
                          {"log", 0.0f, 3.4e38f, 4093},
                          {"sin", -8300.0f, 8300.0f, 1021},
                          {"cos", -8300.0f, 8300.0f, 1021},
                          {"tanh", -10.0f, 10.0f, 4093}};
  for (const Sweep& sweep : sweeps) {
    const RealDeviceText* entry = nullptr;
    for (const RealDeviceText& e : realDeviceTexts())
      if (std::string(e.name) == sweep.name) entry = &e;
    ASSERT_NE(entry, nullptr) << sweep.name;
    // Arity 1 is passed directly because all swept functions are unary.
    const auto resolved = processor::resolveCaseText(entry->text, 1, false);
    ASSERT_TRUE(resolved.has_value());
    std::vector<float> operands;
    // A 64-bit counter lets the loop run to 2^32 without wrapping. Bit patterns above 0x80000000
    // are the negative floats.
    for (std::uint64_t bits = 0; bits < 0x100000000u; bits += sweep.stride) {
      float x;
      const auto b = static_cast<std::uint32_t>(bits);
      std::memcpy(&x, &b, 4);
      // NaN patterns fail both comparisons and drop out. For log, the low bound 0 admits both +0
      // and -0, since -0 >= 0 holds.
      if (x >= sweep.low && x <= sweep.high) operands.push_back(x);
    }
    for (const auto* build : builds()) {
      SCOPED_TRACE(std::string(sweep.name) + " " + build->name);
      // The worst distance per build, so one EXPECT after the sweep reports the largest error
      // found.
      std::int64_t worst = 0;
      for (std::size_t start = 0; start < operands.size(); start += kBatch) {
        alignas(64) float a[kBatch] = {}, out[kBatch];
        const std::size_t n = std::min<std::size_t>(kBatch, operands.size() - start);
        std::copy_n(operands.begin() + static_cast<std::ptrdiff_t>(start), n, a);
        // The parameter is 0 here rather than the resolved one.
        build->ops[static_cast<int>(resolved->kind)](out, a, nullptr, nullptr, 0.0f);
        for (std::size_t j = 0; j < n; ++j) {
          const float want = flushed(entry->evaluate(flushed(a[j]), 0, 0));
          const float got = flushed(out[j]);
          ASSERT_EQ(std::isfinite(got), std::isfinite(want))
              << a[j] << ": " << got << " vs " << want;
          if (std::isfinite(want)) worst = std::max(worst, ulpDistance(got, want));
        }
      }
      // EXPECT rather than ASSERT, so the other build and the remaining sweeps still run after a
      // miss.
      EXPECT_LE(worst, 4);
    }
  }
}

// A row's value depends on its own operands only, whatever shares its vector: each operand alone
// in a whole column gives the bits it gives among others. Checked for the operations the backend
// computes itself; the vector library picks its method per vector (its long trigonometric
// reduction, from 8192 on for sin and cos, and its other functions).
TEST(ProcessorOperations, EveryLaneStandsAlone) {
  FlushDenormals flush;
  std::vector<float> mixed = kEdges;
  // Operands at or beyond 8192 are removed: 1e30f, -1e30f, the large float and both infinities.
  // NaN stays, because its fabs comparison is false. That leaves 15 of the 20 edge values.
  mixed.erase(
      std::remove_if(mixed.begin(), mixed.end(), [](float x) { return std::fabs(x) >= 8192.0f; }),
      mixed.end());
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> wide(-8191.0f, 8191.0f), narrow(-4.0f, 4.0f),
      exponent(-40.0f, 12.9f);
  // Random values are appended three at a time, so the list can pass kBatch. The resize after the
  // loop trims it back to exactly one vector.
  while (mixed.size() < static_cast<std::size_t>(kBatch)) {
    mixed.push_back(narrow(rng));
    mixed.push_back(wide(rng));
    mixed.push_back(std::copysign(std::exp2(exponent(rng)), narrow(rng)));
  }
  mixed.resize(kBatch);
  // The second column is the first one reversed, and the third takes the first column at index 7j
  // mod kBatch. Each row therefore pairs values that share no other arrangement.
  std::vector<float> second(mixed.rbegin(), mixed.rend()), third(kBatch);
  for (int j = 0; j < kBatch; ++j) third[j] = mixed[(j * 7) % kBatch];
  // Functions the vector library computes are skipped, because the library may choose its method
  // per vector. Bitwise lane independence is not expected of them.
  const std::set<std::string> library = {"tan",   "sinh",  "cosh", "exp2",  "exp10",
                                         "log2",  "log10", "asin", "acos",  "asinh",
                                         "acosh", "atanh", "pow",  "atan2", "atan"};
  for (const RealDeviceText& entry : realDeviceTexts()) {
    if (library.count(std::string(entry.name)) != 0) continue;
    const auto resolved = processor::resolveCaseText(entry.text, entry.arity, false);
    ASSERT_TRUE(resolved.has_value());
    for (const auto* build : builds()) {
      SCOPED_TRACE(std::string(entry.name) + " " + build->name);
      const processor::RealKernel kernel = build->ops[static_cast<int>(resolved->kind)];
      alignas(64) float together[kBatch], alone[kBatch], a[kBatch], b[kBatch], c[kBatch];
      // One call over the mixed columns gives every row's value with different neighbours in the
      // same vector.
      kernel(together, mixed.data(), second.data(), third.data(), resolved->parameter);
      for (int j = 0; j < kBatch; ++j) {
        // Every lane of a, b and c gets row j's operands, so lane 0 of alone is that row computed
        // among copies of itself.
        std::fill_n(a, kBatch, mixed[j]);
        std::fill_n(b, kBatch, second[j]);
        std::fill_n(c, kBatch, third[j]);
        kernel(alone, a, b, c, resolved->parameter);
        // NaNs of any payload count as equal, and any other pair must match to the bit. That also
        // tells +0 from -0.
        const bool same = (std::isnan(alone[0]) && std::isnan(together[j])) ||
                          std::memcmp(&alone[0], &together[j], 4) == 0;
        ASSERT_TRUE(same) << mixed[j] << ", " << second[j] << ", " << third[j] << ": " << alone[0]
                          << " alone vs " << together[j];
      }
    }
  }
}

bool sameComplex(const complexNum& a, const complexNum& b) {
  auto same = [](float x, float y) {
    // Bitwise comparison apart from NaN, so a sign difference on a zero part counts as a mismatch.
    return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, 4) == 0;
  };
  return same(a.real, b.real) && same(a.imag, b.imag);
}

TEST(ProcessorOperations, EveryComplexDeviceTextAgreesWithItsHostCompilation) {
  FlushDenormals flush;
  // Nine parts squared give 81 values, each combining signed zeros, denormals, large magnitudes,
  // an infinity or NaN in either part.
  const std::vector<float> parts = {0.0f, -0.0f, 1.0f, -2.5f, 0.5f, 1e30f, 1e-40f, kInf, kNaN};
  std::vector<complexNum> values;
  for (float re : parts)
    for (float im : parts) values.emplace_back(re, im);
  // One kernel array for complex operations, indexed by the kind resolved in complex mode.
  const processor::ComplexKernel* kernels = processor::complexKernels();
  for (const ComplexDeviceText& entry : complexDeviceTexts()) {
    SCOPED_TRACE(std::string(entry.name) + ": " + std::string(entry.text));
    const auto resolved = processor::resolveCaseText(entry.text, entry.arity, true);
    ASSERT_TRUE(resolved.has_value()) << "the backend does not know this text";
    const processor::ComplexKernel kernel = kernels[static_cast<int>(resolved->kind)];
    ASSERT_NE(kernel, nullptr);
    // Unary: every value; binary and ternary: every value against a spread of partners.
    std::vector<std::array<complexNum, 3>> tuples;
    // Unary entries get each value once, with k fixed at 0. Other entries pair each value with
    // every third value as a partner (k = 0, 3, …, 78), giving 81*27 = 2187 tuples, and the third
    // operand is the value at (i + k) mod 81.
    for (std::size_t i = 0; i < values.size(); ++i)
      for (std::size_t k = 0; k < (entry.arity == 1 ? 1 : values.size()); k += 3)
        tuples.push_back({values[i], values[k], values[(i + k) % values.size()]});
    for (std::size_t start = 0; start < tuples.size(); start += kBatch) {
      complexNum a[kBatch], b[kBatch], c[kBatch], out[kBatch];
      const std::size_t n = std::min<std::size_t>(kBatch, tuples.size() - start);
      for (std::size_t j = 0; j < n; ++j) {
        a[j] = tuples[start + j][0];
        b[j] = tuples[start + j][1];
        c[j] = tuples[start + j][2];
      }
      // Unlike the real path, these columns are not aligned; rows past n in the last batch hold
      // default-constructed values and are not checked.
      kernel(out, a, b, c, resolved->parameter);
      for (std::size_t j = 0; j < n; ++j) {
        // Both parts are flushed on the way in and on the way out, as in the real comparison.
        const complexNum want =
            flushed(entry.evaluate(flushed(a[j]), flushed(b[j]), flushed(c[j])));
        const complexNum got = flushed(out[j]);
        ASSERT_EQ(isfinite(got), isfinite(want))
            << "operands (" << a[j].real << "," << a[j].imag << ") (" << b[j].real << ","
            << b[j].imag << ")";
        if (isfinite(want)) {
          // Complex results are compared bitwise for all operations, with no ulp allowance.
          ASSERT_TRUE(sameComplex(got, want))
              << "(" << got.real << "," << got.imag << ") vs (" << want.real << "," << want.imag
              << ")";
        }
      }
    }
  }
}

TEST(ProcessorOperations, CaseTextsOutsideTheTablesAreRefused) {
  // Each case gives a text, the arity and mode to resolve it under, whether it should resolve,
  // and, when it should, the expected kind and parameter.
  struct Case {
    const char* text;
    int arity;
    bool complex;
    bool known;
    processor::OpKind kind;
    float parameter;
  };
  // Constants are accepted only in plain decimal form with an f suffix. The rows without the
  // suffix, with an exponent or as inff are refused. The conditional and Gauss rows show the
  // threshold or divisor being carried as the parameter.
  const Case cases[] = {
      {"AS_FLOAT( NODE )", 0, false, true, processor::OpKind::Ephemeral, 0},
      {"AS_INT( NODE )", 0, true, true, processor::OpKind::ClassConstant, 0},
      {"3.141593f", 0, false, true, processor::OpKind::Constant, 3.141593f},
      {"-1.250f", 0, true, true, processor::OpKind::Constant, -1.25f},
      {"0.00f", 0, false, true, processor::OpKind::Constant, 0.0f},
      {"12.5f", 0, false, true, processor::OpKind::Constant, 12.5f},
      {"ARG(0)", 1, false, true, processor::OpKind::PassThrough, 0},
      {"3.14", 0, false, false, processor::OpKind::Constant, 0},
      {"1e5f", 0, false, false, processor::OpKind::Constant, 0},
      {"inff", 0, false, false, processor::OpKind::Constant, 0},
      {"(!isfinite(ARG(0)))?__int_as_float(0x7fffffff):sinf(ARG(0)) + 1", 1, false, false,
       processor::OpKind::Sin, 0},
      // a known text under the wrong arity or mode
      {"(!isfinite(ARG(0))||!isfinite(ARG(1)))?__int_as_float(0x7fffffff):(ARG(0) + ARG(1))", 1,
       false, false, processor::OpKind::Add, 0},
      {"(!isfinite(ARG(0)))?__int_as_float(0x7fffffff):sinf(ARG(0))", 1, true, false,
       processor::OpKind::Sin, 0},
      {"(!isfinite(ARG(0))||!isfinite(ARG(1))||!isfinite(ARG(2)))?__int_as_float(0x7fffffff):"
       "(ARG(0) <= 998.0f)?ARG(1):ARG(2)",
       3, false, true, processor::OpKind::CondLessEqual, 998.0f},
      {"(!isfinite(ARG(0))||!isfinite(ARG(1))||!isfinite(ARG(2)))?__int_as_float(0x7fffffff):"
       "(ARG(0) > -998.0f)?ARG(1):ARG(2)",
       3, false, true, processor::OpKind::CondGreater, -998.0f},
      {"(!isfinite(ARG(0)))?__int_as_float(0x7fffffff):expf(-.5f*(ARG(0)*ARG(0)))/sqrt(6.28f)", 1,
       false, true, processor::OpKind::Gauss, std::sqrt(6.28f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = processor::resolveCaseText(c.text, c.arity, c.complex);
    // A refused text must give an empty result. Its kind and parameter columns are then never
    // read.
    ASSERT_EQ(r.has_value(), c.known);
    if (!c.known) continue;
    EXPECT_EQ(r->kind, c.kind);
    // The parameter is compared exactly, so the resolver must parse a constant to the same float
    // the compiler makes of the literal.
    EXPECT_EQ(r->parameter, c.parameter);
  }
}

}  // namespace
}  // namespace tessavar::testing

namespace tessavar::testing {
namespace {

// The metric stage of the two builds: the same sums and residuals for every metric (to the bit
// where no transcendental function takes part).
TEST(ProcessorOperations, BothBuildsScoreBatchesAlike) {
  // Skipped on processors where the backend offers no AVX2 table, since there is nothing to
  // compare against.
  if (processor::avx2KernelTable() == nullptr) GTEST_SKIP() << "no AVX2 here";
  FlushDenormals flush;
  std::mt19937 g(99);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  const std::int32_t metrics[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048};
  for (std::int32_t metric : metrics) {
    for (int classes : {1, 3}) {
      SCOPED_TRACE("metric " + std::to_string(metric) + ", targets " + std::to_string(classes));
      // Only metrics 1, 2 and 4 must match to the bit. The others are held to a relative
      // tolerance.
      const bool exact = metric == 1 || metric == 2 || metric == 4;
      // Three columns per target (raw, boost, target), plus one more column.
      std::vector<std::vector<float>> columns(3 * classes + 1, std::vector<float>(kBatch));
      for (auto& c : columns)
        for (float& x : c) x = value(g);
      // The first target's raw column gets NaN at rows 0, 9, 18 and so on, so both builds must
      // treat non-finite rows the same way.
      for (int j = 0; j < kBatch; j += 9) columns[0][j] = kNaN;  // some non-finite values
      std::vector<const float*> raw, boost, y;
      for (int t = 0; t < classes; ++t) {
        raw.push_back(columns[3 * t].data());
        boost.push_back(columns[3 * t + 1].data());
        // classification targets are 0 or 1
        for (float& x : columns[3 * t + 2]) x = metric >= 256 ? (x > 0 ? 1.0f : 0.0f) : x;
        y.push_back(columns[3 * t + 2].data());
      }
      std::vector<std::int32_t> dodgy(kBatch, 0);
      // Rows 5, 36, 67 and so on are marked -1 in the dodgy column, while all other rows stay 0.
      for (int j = 5; j < kBatch; j += 31) dodgy[j] = -1;
      const std::vector<float> weights(classes, 1.5f);
      // Scratch space of classes + 2 columns of kBatch floats, shared by both builds in turn.
      std::vector<float> scratch((classes + 2) * kBatch);
      std::vector<float> pe[2], e[2], v[2];
      const processor::RealKernelTable* tables[2] = {&processor::genericKernelTable(),
                                                     processor::avx2KernelTable()};
      // Both builds get identical inputs and settings. Only the table differs, and each fills its
      // own pe, e and v.
      for (int b = 0; b < 2; ++b) {
        processor::MetricBatch m;
        m.metric = metric;
        m.numClasses = classes;
        m.normalizeRows = classes > 1;
        m.softmax = classes > 1 && metric == 256;
        m.maxFloat = 3.40282e38f;
        m.lr = 0.75f;
        m.learningRate = 0.75f;
        // The count stops three rows short of a full vector, so the kernels must leave the
        // trailing rows of pe untouched.
        m.count = kBatch - 3;
        m.raw = raw.data();
        m.boost = boost.data();
        m.y = y.data();
        m.weights = weights.data();
        m.dodgy = dodgy.data();
        // The last target's raw column serves as the unchecked column.
        m.unchecked = raw.back();
        m.scratch = scratch.data();
        // pe starts at 0.25 in every row, so rows the accumulation skips keep a known value that
        // can be checked afterwards.
        pe[b].assign(kBatch, 0.25f);
        m.pe = pe[b].data();
        // accumulate fills pe first. The e and v columns are only attached after it returns, and
        // deltas then fills them from the same batch.
        tables[b]->accumulate(m);
        e[b].assign(classes * kBatch, 0.0f);
        v[b].assign(classes * kBatch, 0.0f);
        std::vector<float*> ec, vc;
        for (int t = 0; t < classes; ++t) {
          ec.push_back(e[b].data() + t * kBatch);
          vc.push_back(v[b].data() + t * kBatch);
        }
        m.e = ec.data();
        m.v = vc.data();
        tables[b]->deltas(m);
      }
      // A fatal assertion inside this lambda only returns from the lambda. The later agree calls
      // still run and report their own mismatches.
      auto agree = [&](const std::vector<float>& a, const std::vector<float>& b) {
        for (std::size_t j = 0; j < a.size(); ++j) {
          ASSERT_EQ(std::isfinite(a[j]), std::isfinite(b[j])) << j;
          if (!std::isfinite(a[j])) continue;
          if (exact)
            ASSERT_EQ(ulpDistance(a[j], b[j]), 0) << j << ": " << a[j] << " vs " << b[j];
          else
            ASSERT_LE(std::fabs(a[j] - b[j]), 1e-5f * std::max(1.0f, std::fabs(a[j]))) << j;
        }
      };
      agree(pe[0], pe[1]);
      // Only the generic build's last row is checked here; the agree call above already ties the
      // AVX2 build's row to it.
      EXPECT_EQ(pe[0][kBatch - 1], 0.25f);  // rows past the data keep their sums
      agree(e[0], e[1]);
      agree(v[0], v[1]);
    }
  }
}

}  // namespace
}  // namespace tessavar::testing
