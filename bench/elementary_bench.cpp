// The candidates for the processor backend's sin, exp and log, side by side on 128-float columns
// held in L1 (the interpreter's unit of work): the backend's own column kernels (through the
// kernel table, guard included), the vector math library's 1-ulp and 3.5-ulp variants, Eigen's
// packet functions on eight floats, and the backend's previous forms (kept here for the
// comparison). Counter: elements_per_second. Needs AVX2 and FMA, like the product's kernels.
//
// Arguments: function (0 sin, 1 exp, 2 log), candidate (0 own, 1 library 1 ulp, 2 library 3.5
// ulp (sin and log only), 3 Eigen, 4 previous own form).
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <sleef.h>
#include <xmmintrin.h>

#include <Eigen/Core>
#include <cstdint>
#include <cstring>
#include <random>

#include "gpu/processor_ops.h"

namespace {

using tessavar::processor::kBatch;
using V8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));

// Adding a scalar to a zero vector broadcasts it to all eight lanes.
V8 splat(float x) { return V8{} + x; }
// Reinterprets the bits through memcpy, with no numeric conversion; bitsOf is the reverse.
V8 fromBits(I8 i) {
  V8 v;
  std::memcpy(&v, &i, sizeof v);
  return v;
}
I8 bitsOf(V8 v) {
  I8 i;
  std::memcpy(&i, &v, sizeof i);
  return i;
}

// The previous own forms: log with a degree-8 polynomial, exp with degree 7 and a two-step
// scaling, sin with the three-part reduction (its polynomial is unchanged).
V8 previousLog(V8 x) {
  using U8 = std::uint32_t __attribute__((vector_size(32)));
  const U8 bits = (U8)bitsOf(x);
  // The subtraction is done on unsigned bits, but the shift is on the signed I8, so it is
  // arithmetic and e can be negative.
  const I8 e = (I8)(bits - 0x3f3504f3u) >> 23;
  // Removes e from the exponent field, leaving m with the same mantissa and a scaled exponent.
  const V8 m = fromBits((I8)(bits - ((U8)e << 23)));
  const V8 f = m - 1.0f;
  const V8 z = f * f;
  constexpr float c[] = {7.0376836292E-2f,  -1.1514610310E-1f, 1.1676998740E-1f,
                         -1.2420140846E-1f, 1.4249322787E-1f,  -1.6668057665E-1f,
                         2.0000714765E-1f,  -2.4999993993E-1f, 3.3333331174E-1f};
  const V8 z2 = z * z;
  // Evaluates the polynomial in independent pairs joined through z and z2, which keeps each
  // dependency chain short.
  const V8 p0123 = (c[0] * f + c[1]) * z + (c[2] * f + c[3]);
  const V8 p4567 = (c[4] * f + c[5]) * z + (c[6] * f + c[7]);
  V8 y = (p0123 * z2 + p4567) * f + c[8];
  y = y * f * z;
  const V8 fe = __builtin_convertvector(e, V8);
  // The exponent's contribution is added in two parts: the small part here, before the larger
  // terms, and the large part at the very end.
  y = y + fe * -2.12194440e-4f;
  y = y + -0.5f * z;
  const V8 r = (f + y) + fe * 0.693359375f;
  // Lanes with x at or below zero, infinite x or NaN x are not normal. Their comparisons fail, and
  // those lanes become NaN.
  const I8 normal = (x > 0.0f) & (x < __builtin_inff());
  // When all eight lanes are normal (mask 0xff), the lane select is skipped.
  if (_mm256_movemask_ps(reinterpret_cast<__m256>(normal)) == 0xff) return r;
  return normal ? r : splat(__builtin_nanf(""));
}
V8 previousExp(V8 x) {
  // The clamp bounds qi so that both scale factors below have valid exponent fields. For x = 100,
  // qi ≈ 144, and h = 72 gives two factors of 2^72 with field 199. A single factor would need
  // field 271, past 255.
  const V8 xc = reinterpret_cast<V8>(_mm256_min_ps(
      _mm256_max_ps(reinterpret_cast<__m256>(x), _mm256_set1_ps(-104.0f)), _mm256_set1_ps(100.0f)));
  const V8 t = xc * 1.442695040888963407359924681001892137f + 12582912.0f;
  const V8 qv = t - 12582912.0f;
  // qv is the float value of the rounded quantity; qi is the same quantity as an integer, taken
  // from the difference between t's bits and the constant's bits.
  const I8 qi = bitsOf(t) - bitsOf(splat(12582912.0f));
  // The reduction subtracts qv times a constant split into two parts, so less precision is lost in
  // the subtraction.
  V8 s = xc - qv * 0.693145751953125f;
  s = s - qv * 1.428606765330187045e-06f;
  const V8 s2 = s * s;
  const V8 p01 = 0.000198527617612853646278381f * s + 0.00139304355252534151077271f;
  const V8 p23 = 0.00833336077630519866943359f * s + 0.0416664853692054748535156f;
  const V8 p45 = 0.166666671633720397949219f * s + 0.5f;
  V8 u = (p01 * s2 + p23) * s2 + p45;
  u = 1.0f + (s2 * u + s);
  // The arithmetic shift halves qi rounding down. For qi = -150, h = -75 and qi - h = -75, so both
  // fields are 52.
  const I8 h = qi >> 1;
  u = u * fromBits((h + 127) << 23);
  return u * fromBits((qi - h + 127) << 23);
}

// The enumerator values are the second benchmark argument.
enum Candidate { kOwn, kLibrary10, kLibrary35, kEigen, kPrevious };

template <class F>
void columns(benchmark::State& state, const float* in, float* out, F f) {
  // Works through one batch eight floats at a time; memcpy avoids any alignment demand on the
  // loads and stores.
  for (auto _ : state) {
    for (int s = 0; s < kBatch; s += 8) {
      V8 x;
      std::memcpy(&x, in + s, sizeof x);
      const V8 r = f(x);
      std::memcpy(out + s, &r, sizeof r);
    }
    // Forces the stores to out to count, so the results are not dropped.
    benchmark::ClobberMemory();
  }
}

__m256 toM(V8 v) { return reinterpret_cast<__m256>(v); }
V8 fromM(__m256 v) { return reinterpret_cast<V8>(v); }

void BM_elementary(benchmark::State& state) {
  const int function = static_cast<int>(state.range(0));
  const auto candidate = static_cast<Candidate>(state.range(1));
  // Stays in scope for the whole function, so every candidate's timed loop runs with it in place.
  tessavar::processor::FlushDenormals flush;
  alignas(64) float in[kBatch], out[kBatch];
  std::mt19937 g(5);
  // Typical operands: sin and exp of values in [-10, 10], log of values from 0.01 to 100.
  std::uniform_real_distribution<float> wide(-10.0f, 10.0f), exponent(-6.6f, 6.6f);
  // The log inputs are 2 raised to values in [-6.6, 6.6], which spans about 0.0103 to 97. This
  // spreads them evenly over the exponents.
  for (float& x : in) x = function == 2 ? std::exp2(exponent(g)) : wide(g);
  using Eigen::internal::Packet8f;
  // Indexed by the function argument, so its order (sin, exp, log) must match kNames and the
  // argument's meaning.
  static const tessavar::processor::OpKind kKinds[] = {tessavar::processor::OpKind::Sin,
                                                       tessavar::processor::OpKind::Exp,
                                                       tessavar::processor::OpKind::Log};
  static const char* const kNames[] = {"sin", "exp", "log"};
  static const char* const kCandidates[] = {"own", "library u10", "library u35", "Eigen",
                                            "previous own"};
  state.SetLabel(std::string(kNames[function]) + " " + kCandidates[candidate]);
  switch (candidate) {
    case kOwn: {
      const auto* table = tessavar::processor::avx2KernelTable();
      if (table == nullptr) {
        state.SkipWithError("no AVX2");
        return;
      }
      const auto kernel = table->ops[static_cast<int>(kKinds[function])];
      for (auto _ : state) {
        // A single call covers the whole batch, so the kernel path does not go through columns.
        kernel(out, in, nullptr, nullptr, 0.0f);
        benchmark::ClobberMemory();
      }
      break;
    }
    case kLibrary10:
      // Only the branch matching the function argument runs; the others are skipped.
      if (function == 0)
        columns(state, in, out, [](V8 x) { return fromM(Sleef_sinf8_u10avx2(toM(x))); });
      if (function == 1)
        columns(state, in, out, [](V8 x) { return fromM(Sleef_expf8_u10avx2(toM(x))); });
      if (function == 2)
        columns(state, in, out, [](V8 x) { return fromM(Sleef_logf8_u10avx2(toM(x))); });
      break;
    case kLibrary35:
      if (function == 0)
        columns(state, in, out, [](V8 x) { return fromM(Sleef_sinf8_u35avx2(toM(x))); });
      if (function == 1) {
        // Returning here means the skipped case sets no elements_per_second counter.
        state.SkipWithError("the library has no 3.5-ulp exp");
        return;
      }
      if (function == 2)
        columns(state, in, out, [](V8 x) { return fromM(Sleef_logf8_u35avx2(toM(x))); });
      break;
    case kEigen:
      if (function == 0)
        columns(state, in, out,
                [](V8 x) { return fromM(Eigen::internal::psin<Packet8f>(toM(x))); });
      if (function == 1)
        columns(state, in, out,
                [](V8 x) { return fromM(Eigen::internal::pexp<Packet8f>(toM(x))); });
      if (function == 2)
        columns(state, in, out,
                [](V8 x) { return fromM(Eigen::internal::plog<Packet8f>(toM(x))); });
      break;
    case kPrevious:
      if (function == 0) {
        state.SkipWithError("sin kept its form below 125");
        return;
      }
      // The previous forms are plain functions with the lambdas' signature, so they are passed
      // directly.
      if (function == 1) columns(state, in, out, previousExp);
      if (function == 2) columns(state, in, out, previousLog);
      break;
  }
  // Each iteration handles kBatch elements, so the rate is kBatch times the iterations per second.
  state.counters["elements_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}

// Registers all 15 combinations of function and candidate; the unsupported pairs skip themselves
// at run time.
void cases(benchmark::internal::Benchmark* b) {
  for (int function : {0, 1, 2})
    for (int candidate : {kOwn, kLibrary10, kLibrary35, kEigen, kPrevious})
      b->Args({function, candidate});
}

// Each case runs for at least 0.2 seconds.
BENCHMARK(BM_elementary)->Apply(cases)->ArgNames({"function", "candidate"})->MinTime(0.2);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
