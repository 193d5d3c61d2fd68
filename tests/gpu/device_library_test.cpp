// The host-compilable parts of the kernel texts: the complex number library and the metric
// block, compiled here by the host compiler exactly as the processor backend includes them.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <math.h>

// Host stand-ins for the two CUDA intrinsics the texts use.
#define __expf expf
// Reinterprets the int's bits as a float instead of converting its value, copying the bytes so no
// pointer is read through the wrong type; the static_assert stops the build where the two sizes
// differ.
static float __int_as_float(int bits) {
  float f;
  static_assert(sizeof f == sizeof bits);
  __builtin_memcpy(&f, &bits, sizeof f);
  return f;
}

#include "gpu/kernels/device_prelude.cuh"
#include "gpu/kernels/complex_number.cuh"

// Settings the metric macros read where they are used; set by each test.
static int numClasses = 1;
static bool normalizeRows = false;
static bool softmax = false;
// These macros expand to the variables' names, not their values, so each wrapped metric reads the
// current setting on every call and a test can change it between calls without recompiling.
#define NUM_CLASSES numClasses
#define NORMALIZEROWS normalizeRows
#define SOFTMAX softmax
// Host definition of VALUE_TANH for the metric block: plain tanhf, which the tests below compare
// with std::tanh.
#define VALUE_TANH(x) tanhf(x)

// One namespace per metric: the block defines macros only, so each instantiation wraps them in
// functions and the macros are dropped before the next metric.
#define INSTANTIATE_METRIC(space)                                                         \
  namespace space {                                                                       \
  float error(float a, float y, float w) { return ERROR_METRIC(a, y, w); }                \
  float delta(float lr, float b, float a) { return DELTA_METRIC(lr, b, a); }              \
  float raw(float lr, float a) { return RAWOUTPUT(lr, a); }                               \
  float hidden(float a) { return HIDDENOUTPUT(a); }                                       \
  }

#define ABSOLUTE_ERROR
#include "gpu/kernels/metrics.cuh"
// metrics.cuh is included once per selector macro, each time defining ERROR_METRIC and the other
// three macros for that metric; the #undef lines after each instantiation let the next include
// define them anew without a conflicting redefinition.
INSTANTIATE_METRIC(mae)
#undef ABSOLUTE_ERROR
#undef ERROR_METRIC
#undef DELTA_METRIC
#undef RAWOUTPUT
#undef HIDDENOUTPUT

#define MSPE
#include "gpu/kernels/metrics.cuh"
INSTANTIATE_METRIC(mspe)
#undef MSPE
#undef ERROR_METRIC
#undef DELTA_METRIC
#undef RAWOUTPUT
#undef HIDDENOUTPUT

#define MSLE_TANH
#include "gpu/kernels/metrics.cuh"
INSTANTIATE_METRIC(msleTanh)
#undef MSLE_TANH
#undef ERROR_METRIC
#undef DELTA_METRIC
#undef RAWOUTPUT
#undef HIDDENOUTPUT

#define LOG_ERROR
#include "gpu/kernels/metrics.cuh"
INSTANTIATE_METRIC(logError)
#undef LOG_ERROR
#undef ERROR_METRIC
#undef DELTA_METRIC
#undef RAWOUTPUT
#undef HIDDENOUTPUT

#define LOG_REG_ERROR_MSE
#include "gpu/kernels/metrics.cuh"
INSTANTIATE_METRIC(logRegMse)
#undef LOG_REG_ERROR_MSE
#undef ERROR_METRIC
#undef DELTA_METRIC
#undef RAWOUTPUT
#undef HIDDENOUTPUT

#define LOG_REG_ERROR_MAE
#include "gpu/kernels/metrics.cuh"
INSTANTIATE_METRIC(logRegMae)
#undef LOG_REG_ERROR_MAE
#undef ERROR_METRIC
#undef DELTA_METRIC
#undef RAWOUTPUT
#undef HIDDENOUTPUT

namespace tessavar {
namespace {

using Std = std::complex<double>;

::testing::AssertionResult near(const complexNum& got, Std expected, double tolerance = 2e-5) {
  // The tolerance is absolute for expected values of magnitude up to 1 and relative above: with
  // the default 2e-5 and an expected value of magnitude 10, each component may be off by 2e-4.
  const double scale = std::max(1.0, std::abs(expected));
  if (std::abs(got.real - expected.real()) <= tolerance * scale &&
      std::abs(got.imag - expected.imag()) <= tolerance * scale)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << got.real << ", " << got.imag << ") vs "
                                       << expected;
}

TEST(ComplexNumber, EdgeCasesOfDivisionRootsLogarithmAndOrdering) {
  // (1+2i)/(3+4i) = (1+2i)(3-4i)/25 = (11+2i)/25 = 0.44+0.08i, checked to 1e-7; division by zero
  // is only required to give some non-finite result, not a particular one.
  EXPECT_TRUE(near(complexNum(1, 2) / complexNum(3, 4), {0.44, 0.08}, 1e-7));
  const complexNum byZero = complexNum(1, 2) / complexNum(0, 0);
  EXPECT_FALSE(isfinite(byZero));
  // The principal root of -4 is 2i, the root on the positive imaginary axis.
  EXPECT_TRUE(near(sqrt(complexNum(-4, 0)), {0, 2}, 1e-6));
  // The root of zero must be exactly zero in both parts, so no NaN may come out at this point.
  const complexNum zeroRoot = sqrt(complexNum(0, 0));
  EXPECT_EQ(zeroRoot.real, 0.0f);
  EXPECT_EQ(zeroRoot.imag, 0.0f);
  // log(0) keeps its real part, the logarithm of the magnitude, at negative infinity.
  EXPECT_EQ(log(complexNum(0, 0)).real, -std::numeric_limits<float>::infinity());
  // min and max compare magnitudes: |3+4i| = 5 = |5|, and on this tie both return their first
  // argument.
  EXPECT_TRUE(min(complexNum(3, 4), complexNum(5, 0)) == complexNum(3, 4));
  EXPECT_TRUE(max(complexNum(3, 4), complexNum(5, 0)) == complexNum(3, 4));
  // |1| = 1 < |2i| = 2, so min picks (1, 0) and max picks (0, 2) although 1 has the larger real
  // part.
  EXPECT_TRUE(min(complexNum(1, 0), complexNum(0, 2)) == complexNum(1, 0));
  EXPECT_TRUE(max(complexNum(1, 0), complexNum(0, 2)) == complexNum(0, 2));
  // z = 1 is a branch point of acos, so only a loose tolerance of 1e-3 is asked there.
  EXPECT_TRUE(near(acos(complexNum(1, 0)), {0, 0}, 1e-3));
  // Smith's branch where the divisor's imaginary part dominates.
  EXPECT_TRUE(near(complexNum(1, 2) / complexNum(0.5f, 4), Std(1, 2) / Std(0.5, 4), 1e-6));
}

TEST(ComplexNumber, FunctionsAgreeWithTheStandardLibraryOffTheBranchCuts) {
  // None of the five points lies on either axis, where the branch cuts of log, sqrt and the
  // inverse functions run, so float and double results can be compared point by point.
  const Std inputs[] = {{0.3, 0.7}, {-1.2, 0.4}, {2.0, -1.5}, {0.5, -0.25}, {-0.8, -0.6}};
  for (const Std z : inputs) {
    const complexNum c(static_cast<float>(z.real()), static_cast<float>(z.imag()));
    // w and d hold the same second operand in double and float for the two-argument functions and
    // the arithmetic operators.
    const Std w(0.4, -1.1);
    const complexNum d(0.4f, -1.1f);
    SCOPED_TRACE(::testing::Message() << z);
    EXPECT_TRUE(near(exp(c), std::exp(z)));
    EXPECT_TRUE(near(log(c), std::log(z)));
    EXPECT_TRUE(near(log10(c), std::log10(z)));
    EXPECT_TRUE(near(log2(c), std::log(z) / std::log(2.0)));
    EXPECT_TRUE(near(exp10(c), std::pow(10.0, z)));
    EXPECT_TRUE(near(exp2(c), std::pow(2.0, z)));
    // pow with a complex exponent is allowed 1e-4, where the one-argument functions get the
    // default 2e-5.
    EXPECT_TRUE(near(pow(c, d), std::pow(z, w), 1e-4));
    EXPECT_TRUE(near(sqrt(c), std::sqrt(z)));
    EXPECT_TRUE(near(sin(c), std::sin(z)));
    EXPECT_TRUE(near(cos(c), std::cos(z)));
    EXPECT_TRUE(near(tan(c), std::tan(z)));
    EXPECT_TRUE(near(sinh(c), std::sinh(z)));
    EXPECT_TRUE(near(cosh(c), std::cosh(z)));
    EXPECT_TRUE(near(tanh(c), std::tanh(z)));
    EXPECT_TRUE(near(asinh(c), std::asinh(z)));
    EXPECT_TRUE(near(asin(c), std::asin(z)));
    EXPECT_TRUE(near(acos(c), std::acos(z)));
    EXPECT_TRUE(near(acosh(c), std::acosh(z)));
    EXPECT_TRUE(near(atan(c), std::atan(z)));
    EXPECT_TRUE(near(atanh(c), std::atanh(z)));
    // The two-argument atan and atanh are held to the one-argument functions of the quotient z /
    // w.
    EXPECT_TRUE(near(atan(c, d), std::atan(z / w)));
    EXPECT_TRUE(near(atanh(c, d), std::atanh(z / w)));
    // sigmoidal is checked against the logistic 1/(1+e^-z), and guass on the next line against
    // e^(-z^2).
    EXPECT_TRUE(near(sigmoidal(c), 1.0 / (1.0 + std::exp(-z))));
    EXPECT_TRUE(near(guass(c), std::exp(-(z * z))));
    EXPECT_TRUE(near(c * d, z * w));
    EXPECT_TRUE(near(c / d, z / w));
    EXPECT_TRUE(near(c - d, z - w));
    EXPECT_TRUE(near(mean(c, d), (z + w) / 2.0));
    // complexconj is compared with z times its own conjugate, the real value |z|^2: for 0.3+0.7i
    // that is 0.09 + 0.49 = 0.58.
    EXPECT_TRUE(near(complexconj(c), z * std::conj(z)));
    EXPECT_TRUE(near(pow4(c), z * z * z * z));
    EXPECT_NEAR(abs(c), std::abs(z), 1e-6);
  }
}

TEST(ComplexNumber, MixedExpressionsOfTheDeviceTextsConvertImplicitly) {
  const complexNum c(2, -3);
  // Each line mirrors a device-text expression in which an int or float operand must convert
  // implicitly: (2, -3) * -1 gives (-2, 3).
  EXPECT_TRUE(near(c * -1, {-2, 3}));                       // "(ARG(0) * -1)"
  EXPECT_TRUE(near(-.5f * (c * c), Std(-0.5) * Std(2, -3) * Std(2, -3)));
  // i times conj(2-3i) = i(2+3i) = -3+2i: the two parts of c change places, with a sign.
  EXPECT_TRUE(near(complexNum(0, 1) * conj(c), Std(0, 1) * Std(2, 3)));  // swap
  // The non-finite guard's value becomes (NaN, 0), which the kernels reject.
  const complexNum guard = true ? __int_as_float(0x7fffffff) : c;
  EXPECT_TRUE(isnan(guard));
  EXPECT_FALSE(isfinite(guard));
  // An infinite imaginary part alone is enough to make the value non-finite.
  EXPECT_FALSE(isfinite(complexNum(1, std::numeric_limits<float>::infinity())));
  EXPECT_TRUE(isfinite(c));
  // Ordering operators compare magnitudes and answer (1, 0) or (0, 0).
  EXPECT_TRUE((complexNum(3, 4) < complexNum(6, 0)) == complexNum(1));
  EXPECT_TRUE((complexNum(3, 4) > complexNum(0, 6)) == complexNum(0));
  // Equal magnitudes, 5 and |5i| = 5, make both <= and >= answer (1, 0).
  EXPECT_TRUE((complexNum(3, 4) <= complexNum(0, 5)) == complexNum(1));
  EXPECT_TRUE((complexNum(3, 4) >= complexNum(0, 5)) == complexNum(1));
  EXPECT_TRUE(complexNum(1, 2) != complexNum(1, 3));
}

TEST(MetricBlock, RegressionMetricsFollowTheirFormulas) {
  // Worked values: error(3, 1, 2) = 4 = 2·(3 − 1), delta(0.5, 1, 4) = 3 = 1 + 0.5·4, raw(0.5, 4) =
  // 2 = 0.5·4, and hidden passes its input through.
  EXPECT_FLOAT_EQ(mae::error(3.0f, 1.0f, 2.0f), 4.0f);
  EXPECT_FLOAT_EQ(mae::delta(0.5f, 1.0f, 4.0f), 3.0f);
  EXPECT_FLOAT_EQ(mae::raw(0.5f, 4.0f), 2.0f);
  EXPECT_FLOAT_EQ(mae::hidden(7.0f), 7.0f);
  // Rows whose target is 0 contribute nothing to MSPE.
  EXPECT_EQ(mspe::error(5.0f, 0.0f, 1.0f), 0.0f);
  // ((3 − 2)/2)²·2 = 0.25·2 = 0.5.
  EXPECT_FLOAT_EQ(mspe::error(3.0f, 2.0f, 2.0f), 0.5f);
  // a = e − 1 makes ln(1 + a) exactly 1 while y = 0 gives ln 1 = 0, so the expected 3 is the
  // weight times 1².
  EXPECT_FLOAT_EQ(msleTanh::error(std::exp(1.0f) - 1.0f, 0.0f, 3.0f), 3.0f);
  // delta adds lr·tanh(a) to b, 1 + 0.5·tanh(0.7); raw gives that term without b and hidden gives
  // tanh(a) alone.
  EXPECT_FLOAT_EQ(msleTanh::delta(0.5f, 1.0f, 0.7f), 1.0f + 0.5f * std::tanh(0.7f));
  EXPECT_FLOAT_EQ(msleTanh::raw(0.5f, 0.7f), 0.5f * std::tanh(0.7f));
  EXPECT_FLOAT_EQ(msleTanh::hidden(0.7f), std::tanh(0.7f));
}

TEST(MetricBlock, ClassificationMetricsWeighPlainAndNormalisedRowsDifferently) {
  struct Case {
    int classes;
    bool normalize;
    float y;
    float logLoss, regMse, regMae;  // with a = 0.25, w = 2
  };
  const float a = 0.25f, w = 2.0f;
  const float lnA = std::log(a), ln1A = std::log(1 - a);
  // With a = 0.25: (1 − a)² = 0.5625, a² = 0.0625, |1 − a| = 0.75 and |a| = 0.25. With one target
  // or unnormalised rows only a target of 1 is weighted by w = 2; normalised rows over three
  // targets are always weighted, and there a target of 0 adds no log loss.
  const Case cases[] = {
      // plain: one target, or rows not normalised
      {1, true, 1.0f, -(w * lnA), w * 0.5625f, w * 0.75f},
      {1, true, 0.0f, -ln1A, 0.0625f, 0.25f},
      {3, false, 0.0f, -ln1A, 0.0625f, 0.25f},
      // normalised probabilities over several targets: always weighted
      {3, true, 1.0f, -(w * lnA), w * 0.5625f, w * 0.75f},
      {3, true, 0.0f, 0.0f, w * 0.0625f, w * 0.25f},
  };
  for (const auto& c : cases) {
    // The settings are file-level statics read through NUM_CLASSES and NORMALIZEROWS, so each case
    // sets them before calling the metrics.
    numClasses = c.classes;
    normalizeRows = c.normalize;
    SCOPED_TRACE(::testing::Message() << c.classes << " classes, normalize " << c.normalize
                                      << ", y " << c.y);
    EXPECT_FLOAT_EQ(logError::error(a, c.y, w), c.logLoss);
    EXPECT_FLOAT_EQ(logRegMse::error(a, c.y, w), c.regMse);
    EXPECT_FLOAT_EQ(logRegMae::error(a, c.y, w), c.regMae);
  }
  // Restored to the starting values so tests that run later see one class and no normalisation.
  numClasses = 1;
  normalizeRows = false;
}

TEST(MetricBlock, ClassificationOutputIsClampedLogisticOrSoftMaxNumerator) {
  softmax = false;
  // Without softmax, delta is the logistic of b + lr·tanh(a): here 1/(1 + e^-(0.5 + tanh 0.3)).
  EXPECT_NEAR(logError::delta(1.0f, 0.5f, 0.3f), 1.0f / (1.0f + std::exp(-(0.5f + std::tanh(0.3f)))),
              1e-6);
  // The sum is clamped: b = -1000 gives exactly the logistic of -60, which stays above zero in
  // float, where e^1000 would overflow and the result would be 0.
  EXPECT_EQ(logError::delta(1.0f, -1000.0f, 0.0f), 1.0f / (1.0f + std::exp(60.0f)));
  EXPECT_GT(logError::delta(1.0f, -1000.0f, 0.0f), 0.0f);
  // The upper end rounds to exactly 1.0 in float.
  EXPECT_EQ(logRegMae::delta(1.0f, 1000.0f, 0.0f), 1.0f);
  softmax = true;
  // With softmax only the numerator e^(b + lr·tanh a) is produced, capped at e^60 for large sums
  // as the next line shows.
  EXPECT_FLOAT_EQ(logRegMse::delta(1.0f, 0.5f, 0.3f), std::exp(0.5f + std::tanh(0.3f)));
  EXPECT_FLOAT_EQ(logRegMse::delta(1.0f, 1000.0f, 0.0f), std::exp(60.0f));
  // Reset so the checks that follow, and later tests, run without softmax.
  softmax = false;
  EXPECT_FLOAT_EQ(logRegMae::raw(0.5f, 0.3f), 0.5f * std::tanh(0.3f));
  EXPECT_FLOAT_EQ(logRegMae::hidden(0.3f), std::tanh(0.3f));
}

}  // namespace
}  // namespace tessavar
