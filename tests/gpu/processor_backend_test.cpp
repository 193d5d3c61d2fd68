// The processor backend against a plain row-by-row reference of the kernels, on random
// populations: every metric, real and complex, hidden outputs, several targets, soft-max and
// row normalisation, the three kernels. Arithmetic programs with the linear metrics must agree
// to the bit; where vectorised transcendental functions take part, within a small tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>

#include "gpu/evaluators.h"
#include "processor_test_support.h"

namespace tessavar::testing {
namespace {

// One configuration of the backend against the reference; name labels the instantiated test and
// exact chooses bitwise agreement over a relative tolerance.
struct BackendCase {
  const char* name;
  std::int32_t metric;
  int numHidden;
  int numClasses;
  bool complex;
  bool softmax;
  bool normalize;
  Functions functions;
  std::size_t rows;
  bool exact;
  bool noBoosting = false;     // every base value 0
  float learningRate = 0.75f;  // 1 (with weight 1) takes the error sums without the two products
};

// Bitwise comparison, so +0 and -0 differ, while any two NaNs count as equal whatever their
// payload.
bool sameFloat(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Bitwise when exact; otherwise a NaN must meet a NaN and other values may differ by 2e-4 of the
// wanted one, floored at 1e-6 so values near zero get an absolute bound: want 100 allows 0.02,
// want 0 allows 2e-10.
void expectAgree(float got, float want, bool exact, const std::string& where) {
  if (exact) {
    EXPECT_TRUE(sameFloat(got, want)) << where << ": got " << got << " want " << want;
    return;
  }
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << where;
    return;
  }
  const float scale = std::max(std::fabs(want), 1e-6f);
  EXPECT_LE(std::fabs(got - want), 2e-4f * scale) << where << ": got " << got << " want " << want;
}

// Metric value of the log least-square form, which the test writes into the source by hand.
constexpr std::int32_t kLogLeastSquare = 2048;

class ProcessorBackend : public ::testing::TestWithParam<BackendCase> {};

TEST_P(ProcessorBackend, AgreesWithTheRowByRowReference) {
  const BackendCase& c = GetParam();
  // The seed mixes in the metric and row count, so each case draws its own reproducible rows and
  // population.
  std::mt19937 g(20261216u + static_cast<unsigned>(c.metric) * 7u + c.rows);
  const int maxTreeSize = 14;
  const std::uint32_t inputs = 3;
  // Metric values 256 to 1024 are the classification ones in the case list, and randomRows is told
  // so when drawing targets.
  const bool classification = c.metric >= 256 && c.metric <= 1024;
  std::vector<float> cuts;
  if (c.functions == Functions::Everything) cuts = {0.5f, 2.0f};
  FunctionTableSettings settings = settingsFor(c.functions, c.complex);
  // Only the full table gets the cut values and a missing-value marker; the kernel's own marker is
  // set separately below.
  if (c.functions == Functions::Everything) settings.nanValue = 999;  // the missing-value marker
  const TestTable table = makeTable(settings, cuts);

  std::vector<float> weights;
  // Weights 1, 2.5 and 4 for three targets, so weighting changes the sums.
  for (int t = 0; t < c.numClasses; ++t) weights.push_back(t == 0 ? 1.0f : 1.0f + 1.5f * t);
  // The kernel's marker is 999 only in complex mode, where every seventh row below carries it in
  // column 1.
  const std::int32_t nanValue = c.complex ? 999 : 0;
  const float learningRate = c.learningRate;
  std::string source =
      completeSource(table, c.metric, c.numHidden, c.numClasses, maxTreeSize, learningRate,
                     c.complex, nanValue, c.softmax, c.normalize, weights);
  // No setting selects the log least-square form; its texts still define it.
  if (c.metric == kLogLeastSquare)
    source.replace(0, source.find('\n'), "#define LOG_LEAST_SQUARE_ERROR");
  LoadedModule m = loadModule(source);
  ASSERT_NE(m.kernels.device, nullptr) << m.device->lastLoadError();

  auto rows = randomRows(c.rows, inputs, c.numClasses, classification, g);
  if (c.complex)
    for (std::size_t r = 0; r < rows.size(); r += 7) rows[r][1] = 999.0f;  // missing values
  std::vector<float> boost(c.rows * c.numClasses);
  std::uniform_real_distribution<float> small(-0.5f, 0.5f);
  if (!c.noBoosting)
    for (float& b : boost) b = small(g);

  ReferenceSetup setup;
  setup.metric = c.metric;
  setup.numHidden = c.numHidden;
  setup.numClasses = c.numClasses;
  setup.maxTreeSize = maxTreeSize;
  setup.learningRate = learningRate;
  // The reference applies soft-max and row normalisation only with more than one target, so
  // single-target cases that set the flags also check that the kernels ignore them there.
  setup.softmax = c.softmax && c.numClasses > 1;
  setup.normalizeRows = c.normalize && c.numClasses > 1;
  setup.complex = c.complex;
  setup.nanValue = nanValue;
  setup.weights = weights;
  setup.table = table.table.records();
  setup.passThrough = table.noUnary;
  const ReferenceData data = referenceData(rows, boost, c.numClasses);

  // Words per program slot: a count followed by up to maxTreeSize nodes.
  const auto stride = static_cast<std::uint32_t>(maxTreeSize + 1);
  const auto hidden = static_cast<std::uint32_t>(c.numHidden);
  const auto classes = static_cast<std::uint32_t>(c.numClasses);

  // quorvexerror over a population
  const int popSize = 24;
  // The reference scores the very same words the kernel is given.
  const auto pop =
      randomPopulation(table, popSize, c.numHidden, c.numClasses, maxTreeSize, inputs, g);
  // Filled with -1 so a score the kernel never writes shows as a mismatch.
  std::vector<float> errors(popSize, -1.0f);
  CCudaError error(m.kernels, rows, boost, hidden, classes, popSize, stride, errors.data());
  error.evaluate(pop);
  const auto wantErrors = referenceError(setup, data, pop, popSize);
  for (int i = 0; i < popSize; ++i)
    expectAgree(errors[i], wantErrors[i], c.exact, "error of individual " + std::to_string(i));

  // quorvexoptimize and quorvexdelta on the first individual that is not dodgy everywhere
  std::size_t pick = 0;
  while (pick + 1 < static_cast<std::size_t>(popSize) && wantErrors[pick] > 1e30f) ++pick;
  // Each individual holds hidden plus target slots; with 2 hidden outputs, one target and stride
  // 15 that is 45 words.
  const std::size_t words = (hidden + classes) * stride;
  const std::vector<std::uint32_t> one(pop.begin() + pick * words,
                                       pop.begin() + (pick + 1) * words);

  // The optimizer writes one error per rate step into sweep.
  const int steps = 5;
  std::vector<float> sweep(steps, -1.0f);
  CCudaOptimizer optimizer(m.kernels, rows, boost, hidden, classes, steps, stride, sweep.data());
  optimizer.evaluate(one);
  const auto wantSweep = referenceOptimize(setup, data, one, steps);
  for (int i = 0; i < steps; ++i)
    expectAgree(sweep[i], wantSweep[i], c.exact, "rate step " + std::to_string(i));

  // Residuals and raw outputs, one per row and target.
  std::vector<float> e(c.rows * classes, -1.0f), v(c.rows * classes, -1.0f);
  CCudaDelta delta(m.kernels, rows, boost, hidden, classes, stride, e.data(), v.data());
  delta.evaluate(one);
  std::vector<float> wantE, wantV;
  referenceDelta(setup, data, one, wantE, wantV);
  for (std::size_t k = 0; k < e.size(); ++k) {
    expectAgree(e[k], wantE[k], c.exact, "residual " + std::to_string(k));
    expectAgree(v[k], wantV[k], c.exact, "raw output " + std::to_string(k));
    // Stops at the first mismatch, or after any earlier failure in the test, so a wrong case
    // yields one message instead of one per row.
    if (::testing::Test::HasFailure()) break;
  }
}

// Metric values are the single bits 1 to 1024 plus the unselected 2048; exact cases compare
// bitwise, and the two trailing fields keep their defaults unless given.
const BackendCase kCases[] = {
    // name, metric, hidden, classes, complex, softmax, normalize, functions, rows, exact
    {"AbsoluteArithmetic", 1, 0, 1, false, false, false, Functions::Arithmetic, 2500, true},
    {"SquareArithmetic", 2, 0, 1, false, false, false, Functions::Arithmetic, 1000, true},
    {"PercentArithmetic", 4, 0, 1, false, false, false, Functions::Arithmetic, 700, true},
    {"LogSquare", 8, 0, 1, false, false, false, Functions::Arithmetic, 700, false},
    {"AbsoluteTanh", 16, 0, 1, false, false, false, Functions::Arithmetic, 700, false},
    {"SquareTanh", 32, 0, 1, false, false, false, Functions::Arithmetic, 700, false},
    {"PercentTanh", 64, 0, 1, false, false, false, Functions::Arithmetic, 700, false},
    {"LogSquareTanh", 128, 0, 1, false, false, false, Functions::Arithmetic, 700, false},
    {"LogLoss", 256, 0, 1, false, false, false, Functions::Arithmetic, 700, false},
    {"LogisticSquare", 512, 0, 1, false, false, false, Functions::Arithmetic, 700, false},
    {"LogisticAbsolute", 1024, 0, 1, false, false, false, Functions::Arithmetic, 700, false},
    {"UnselectedLogLeastSquare", kLogLeastSquare, 0, 1, false, false, false, Functions::Arithmetic,
     300, false},
    {"HiddenOutputs", 2, 2, 1, false, false, false, Functions::Arithmetic, 1300, true},
    {"WeightedTargets", 2, 0, 3, false, false, false, Functions::Arithmetic, 900, true},
    {"NormalisedTargets", 1, 1, 2, false, false, true, Functions::Arithmetic, 900, true},
    {"SoftmaxLogLoss", 256, 0, 3, false, true, true, Functions::Arithmetic, 900, false},
    {"NormalisedLogistic", 512, 0, 3, false, false, true, Functions::Arithmetic, 600, false},
    {"SoftmaxWithoutNormalising", 1024, 1, 2, false, true, false, Functions::Arithmetic, 600,
     false},
    {"Transcendental", 2, 0, 1, false, false, false, Functions::Transcendental, 1500, false},
    {"EveryFunction", 1, 1, 2, false, false, false, Functions::Everything, 800, false},
    {"ComplexAbsolute", 1, 0, 1, true, false, false, Functions::Arithmetic, 900, true},
    {"ComplexHidden", 2, 2, 1, true, false, false, Functions::Transcendental, 700, true},
    {"ComplexTanhHidden", 32, 1, 2, true, false, false, Functions::Arithmetic, 500, false},
    {"ComplexEveryFunction", 1, 0, 1, true, false, false, Functions::Everything, 500, true},
    {"ComplexSoftmax", 256, 0, 2, true, true, true, Functions::Transcendental, 400, false},
    // Without boosting the error sums leave the base out; the scores stay the same to the bit.
    {"AbsoluteUnboosted", 1, 0, 1, false, false, false, Functions::Arithmetic, 1300, true, true},
    {"SquareUnboosted", 2, 0, 1, false, false, false, Functions::Arithmetic, 900, true, true},
    {"PercentUnboosted", 4, 0, 1, false, false, false, Functions::Arithmetic, 800, true, true},
    {"SquareHiddenUnboosted", 2, 1, 1, false, false, false, Functions::Arithmetic, 700, true, true},
    {"LogLossUnboosted", 256, 0, 1, false, false, false, Functions::Arithmetic, 700, false, true},
    {"TranscendentalUnboosted", 32, 0, 1, false, false, false, Functions::Transcendental, 900,
     false, true},
    {"AbsoluteAtRateOne", 1, 0, 1, false, false, false, Functions::Arithmetic, 900, true, false,
     1.0f},
    {"SquareAtRateOne", 2, 0, 1, false, false, false, Functions::Arithmetic, 900, true, false,
     1.0f},
    {"SquareUnboostedAtRateOne", 2, 0, 1, false, false, false, Functions::Arithmetic, 900, true,
     true, 1.0f},
};

// Shown in test listings instead of the bytes of the case.
void PrintTo(const BackendCase& c, std::ostream* os) { *os << c.name; }

// Each test is named after its case, so names must stay unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Configurations, ProcessorBackend, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessavar::testing
