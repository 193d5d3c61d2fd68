// The native path through the processor device: a generation's scores equal the interpreter's to
// the bit (metrics, hidden outputs, several targets, every operation, rows that do not fill the
// last batch, few individuals split over row groups), and every fallback says why in a debug line.
#include "gpu/native_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "gpu/evaluators.h"
#include "processor_test_support.h"

namespace tessavar::testing {
namespace {

using processor::NativeMode;

// Sets the process-wide mode and collects the debug lines for one scope.
class NativeScope {
 public:
  // The current mode is saved and restored by the destructor. The sink captures this object, so
  // the scope must outlive every evaluation whose lines it should see.
  explicit NativeScope(NativeMode mode) : saved_(processor::nativeMode()) {
    processor::setNativeMode(mode);
    processor::setDebugSink([this](const std::string& line) { lines_.push_back(line); });
  }
  ~NativeScope() {
    processor::setDebugSink({});
    processor::setNativeMode(saved_);
  }
  bool saw(const std::string& text) const {
    for (const auto& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::string all() const {
    std::string s;
    for (const auto& line : lines_) s += line + "\n";
    return s;
  }

 private:
  NativeMode saved_;
  std::vector<std::string> lines_;
};

// One row vector per data row, one boost value per row and target, and the population flat with
// stride words per individual.
struct Generation {
  LoadedModule module;
  std::vector<std::vector<float>> rows;
  std::vector<float> boost;
  std::vector<std::uint32_t> pop;
  std::uint32_t stride = 0;
};

// Rows with a non-finite or extreme input.
enum class Awkward { Every37thRow, OneRow, None };

struct EngineCase {
  const char* name;
  std::int32_t metric;
  int numHidden;
  int numClasses;
  bool softmax;
  bool normalize;
  Functions set;
  std::size_t rows;
  int popSize;
  bool complex = false;
  Awkward awkward = Awkward::Every37thRow;
  float learningRate = 0.75f;
  float firstWeight = 1.0f;
  bool unboosted = false;  // every base value +0 (the first stage)
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

Generation makeGeneration(const EngineCase& c) {
  // The seed mixes rows and metric, so cases differ in data yet repeat from run to run.
  std::mt19937 g(777u + static_cast<unsigned>(c.rows) + static_cast<unsigned>(c.metric));
  const int maxTreeSize = 30;
  const std::uint32_t inputs = 4;
  // Cut values add the ternary cut pair.
  const TestTable table = makeTable(
      settingsFor(c.set, c.complex),
      c.set == Functions::Everything ? std::vector<float>{0.5f, 2.0f} : std::vector<float>{});
  std::vector<float> weights;
  for (int t = 0; t < c.numClasses; ++t)
    weights.push_back(t == 0 ? c.firstWeight : 1.0f + 0.5f * t);
  Generation gen;
  gen.module =
      loadModule(completeSource(table, c.metric, c.numHidden, c.numClasses, maxTreeSize,
                                c.learningRate, c.complex, 0, c.softmax, c.normalize, weights));
  // Metric values 256 to 1024 are the log-error forms, whose targets are drawn as class labels.
  const bool classification = c.metric >= 256 && c.metric <= 1024;
  gen.rows = randomRows(c.rows, inputs, c.numClasses, classification, g);
  // Non-finite and extreme inputs on some rows.
  const float awkward[] = {std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), 1e30f, 0.0f, 1e-39f};
  if (c.awkward == Awkward::OneRow) {
    // One non-finite row keeps the error of the individuals that read it below overflow.
    for (std::uint32_t k = 0; k < inputs && gen.rows.size() > 5; ++k) gen.rows[5][k] = awkward[0];
  } else if (c.awkward == Awkward::Every37thRow) {
    // Row r gets awkward[r % 5] in column r % 4: row 37 gets 1e30 in column 1, and row 74 gets
    // 1e-39 in column 2.
    for (std::size_t r = 0; r < gen.rows.size(); r += 37) gen.rows[r][r % inputs] = awkward[r % 5];
  }
  gen.boost.assign(c.rows * static_cast<std::size_t>(c.numClasses), c.unboosted ? 0.0f : 0.25f);
  gen.pop = randomPopulation(table, c.popSize, c.numHidden, c.numClasses, maxTreeSize, inputs, g);
  // Each individual takes maxTreeSize + 1 = 31 words in the population.
  gen.stride = static_cast<std::uint32_t>(maxTreeSize + 1);
  return gen;
}

std::vector<float> scores(Generation& gen, const EngineCase& c) {
  // Entries start at -1 so that one left unwritten shows up as a mismatch.
  std::vector<float> errors(static_cast<std::size_t>(c.popSize), -1.0f);
  CCudaError error(gen.module.kernels, gen.rows, gen.boost, static_cast<std::uint32_t>(c.numHidden),
                   static_cast<std::uint32_t>(c.numClasses), static_cast<std::uint32_t>(c.popSize),
                   gen.stride, errors.data());
  error.evaluate(gen.pop);
  return errors;
}

class NativeEngine : public ::testing::TestWithParam<EngineCase> {};

TEST_P(NativeEngine, GenerationScoresEqualTheInterpreterToTheBit) {
  const EngineCase& c = GetParam();
  if (processor::avx2KernelTable() == nullptr) GTEST_SKIP() << "no AVX2";
  Generation gen = makeGeneration(c);
  ASSERT_NE(gen.module.kernels.device, nullptr) << gen.module.device->lastLoadError();
  std::vector<float> interpreted, native;
  {
    NativeScope off(NativeMode::Off);
    interpreted = scores(gen, c);
    EXPECT_TRUE(off.saw("interpreter: native code is off")) << off.all();
  }
  {
    NativeScope on(NativeMode::On);
    native = scores(gen, c);
    EXPECT_TRUE(on.saw("native code: quorvexerror")) << on.all();
  }
  // Comparing bits means NaN results must also agree in payload.
  for (std::size_t i = 0; i < native.size(); ++i)
    EXPECT_EQ(std::memcmp(&native[i], &interpreted[i], sizeof(float)), 0)
        << "individual " << i << ": native " << native[i] << ", interpreter " << interpreted[i];
}

// Fields left out take their defaults: real mode, awkward values on every 37th row, rate 0.75,
// first weight 1.0 and boosted rows.
const EngineCase kEngineCases[] = {
    // name, metric, hidden, classes, softmax, normalize, set, rows, population
    {"SquareArithmetic", 2, 0, 1, false, false, Functions::Arithmetic, 2000, 40, false,
     Awkward::None},
    {"AbsoluteArithmeticShortBatch", 1, 0, 1, false, false, Functions::Arithmetic, 1000, 40},
    {"PercentEveryOperation", 4, 0, 1, false, false, Functions::Everything, 1300, 40},
    {"FewIndividualsSplitOverRows", 2, 0, 1, false, false, Functions::Arithmetic, 3000, 3},
    {"OneRow", 2, 0, 1, false, false, Functions::Arithmetic, 1, 9},
    {"OneNonFiniteRow", 2, 0, 1, false, false, Functions::Arithmetic, 2000, 40, false,
     Awkward::OneRow},
    {"UnitRateAndWeight", 2, 0, 1, false, false, Functions::Arithmetic, 3000, 40, false,
     Awkward::None, 1.0f},
    {"AbsoluteWeighted", 1, 0, 1, false, false, Functions::Arithmetic, 2100, 40, false,
     Awkward::None, 1.0f, 2.5f},
    {"SquareUnboosted", 2, 0, 1, false, false, Functions::Arithmetic, 2000, 40, false,
     Awkward::None, 1.0f, 1.0f, true},
    {"AbsoluteUnboostedAtRate", 1, 0, 1, false, false, Functions::Arithmetic, 1500, 40, false,
     Awkward::Every37thRow, 0.75f, 1.0f, true},
    {"PercentUnboosted", 4, 0, 1, false, false, Functions::Arithmetic, 1500, 40, false,
     Awkward::Every37thRow, 1.0f, 1.0f, true},
    {"Transcendental", 2, 0, 1, false, false, Functions::Transcendental, 1500, 40, false,
     Awkward::None},
    {"EveryOperationHiddenTargets", 1, 2, 2, false, false, Functions::Everything, 1100, 30},
    {"SoftmaxLogLossNormalised", 256, 0, 3, true, true, Functions::Transcendental, 900, 20},
    {"TanhHiddenPercent", 64, 1, 2, false, false, Functions::Arithmetic, 700, 20},
};

INSTANTIATE_TEST_SUITE_P(Generations, NativeEngine, ::testing::ValuesIn(kEngineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Through the device: the interpreter runs, says why, and gives its own results.
TEST(NativeFallback, ComplexModeFewRowsAndOtherKernelsUseTheInterpreter) {
  struct Case {
    EngineCase generation;
    NativeMode mode;
    const char* reason;
  };
  // FewRows runs in Auto mode with 600 rows, below the cost rule, so the interpreter is chosen
  // without being forced.
  const Case cases[] = {
      {{"Complex", 2, 0, 1, false, false, Functions::Arithmetic, 600, 8, true},
       NativeMode::On,
       "interpreter: complex mode has no native code"},
      {{"FewRows", 2, 0, 1, false, false, Functions::Arithmetic, 600, 8},
       NativeMode::Auto,
       "interpreter: 600 rows, native code pays from"},
  };
  for (const Case& c : cases) {
    Generation gen = makeGeneration(c.generation);
    ASSERT_NE(gen.module.kernels.device, nullptr);
    std::vector<float> forced, interpreted;
    {
      NativeScope scope(c.mode);
      forced = scores(gen, c.generation);
      EXPECT_TRUE(scope.saw(c.reason)) << c.generation.name << ":\n" << scope.all();
      EXPECT_FALSE(scope.saw("native code: quorvexerror")) << c.generation.name;
    }
    {
      NativeScope off(NativeMode::Off);
      interpreted = scores(gen, c.generation);
    }
    // A fallback must give exactly the interpreter's results, bit for bit.
    EXPECT_EQ(std::memcmp(forced.data(), interpreted.data(), forced.size() * sizeof(float)), 0)
        << c.generation.name;
  }

  // quorvexdelta stays with the interpreter even when native code is forced.
  EngineCase one{"Delta", 2, 0, 1, false, false, Functions::Arithmetic, 300, 1};
  Generation gen = makeGeneration(one);
  // With one individual, e and v take one value per row, 300 each.
  std::vector<float> e(300), v(300);
  NativeScope on(NativeMode::On);
  // The scope stays open to the end of the test, so the delta evaluation runs with native code
  // forced.
  CCudaDelta delta(gen.module.kernels, gen.rows, gen.boost, 0, 1, gen.stride, e.data(), v.data());
  delta.evaluate(gen.pop);
  EXPECT_TRUE(on.saw("interpreter: native code runs quorvexerror only, not quorvexdelta"))
      << on.all();
}

TEST(NativeFallback, DecisionNamesEveryReason) {
  processor::ModuleLayout real;
  // Case 3 is an add of arity 2; each variant copies this layout and changes one thing.
  real.cases[3] = processor::CaseEntry{processor::OpKind::Add, 2, 0};
  processor::ModuleLayout withSine = real;
  withSine.cases[5] = processor::CaseEntry{processor::OpKind::Sin, 1, 0};
  processor::ModuleLayout complex = real;
  complex.complex = true;
  // A case whose operation has no real kernel (the complex table's swap).
  processor::ModuleLayout swap = real;
  swap.cases[4] = processor::CaseEntry{processor::OpKind::Swap, 1, 0};
  using processor::KernelKind;
  struct Case {
    const processor::ModuleLayout* layout;
    KernelKind kind;
    std::size_t rows;
    std::size_t xDim;
    double meanNodes;
    NativeMode mode;
    bool avx2;
    const char* reason;  // empty: native
  };
  // The Auto rule needs rows x (mean nodes - 1.5) of at least 265000. At 28 nodes the factor is
  // 26.5, so 10000 rows suffice; at 4 nodes it is 2.5, so 106000 pass and 105999 fall short; at
  // 1.5 nodes the factor is zero and no row count pays. On mode skips the rule: 100 rows of 2-node
  // programs go native, and so does the sine layout.
  const Case cases[] = {
      {&real, KernelKind::Error, 100000, 5, 25.0, NativeMode::Auto, true, ""},
      {&real, KernelKind::Error, 100, 5, 2.0, NativeMode::On, true, ""},
      {&real, KernelKind::Error, 100000, 5, 25.0, NativeMode::Off, true, "native code is off"},
      // Auto: rows x (mean nodes - 1.5) >= 265000.
      {&real, KernelKind::Error, 100, 5, 28.0, NativeMode::Auto, true,
       "100 rows, native code pays from 10000 for programs of 28.0 nodes on average"},
      {&real, KernelKind::Error, 10000, 5, 28.0, NativeMode::Auto, true, ""},
      {&real, KernelKind::Error, 105999, 5, 4.0, NativeMode::Auto, true,
       "105999 rows, native code pays from 106000 for programs of 4.0 nodes on average"},
      {&real, KernelKind::Error, 106000, 5, 4.0, NativeMode::Auto, true, ""},
      {&real, KernelKind::Error, 100000000, 1, 1.5, NativeMode::Auto, true,
       "programs of 1.5 nodes on average, too short for native code to pay"},
      {&complex, KernelKind::Error, 100000, 5, 25.0, NativeMode::On, true,
       "complex mode has no native code"},
      {&real, KernelKind::Error, 100000, 5, 25.0, NativeMode::On, false,
       "the processor lacks AVX2"},
      {&swap, KernelKind::Error, 100000, 5, 25.0, NativeMode::On, true,
       "the operation of case 4 has no native form"},
      {&real, KernelKind::Optimize, 100000, 5, 0.0, NativeMode::On, true,
       "native code runs quorvexerror only, not quorvexoptimize"},
      {&real, KernelKind::Error, 100000000, 6, 25.0, NativeMode::On, true,
       "the data are too large for native code"},
      {&withSine, KernelKind::Error, 100000, 5, 25.0, NativeMode::Auto, true,
       "native code would call the interpreter's kernels for some operations and gain nothing"},
      {&withSine, KernelKind::Error, 100, 5, 25.0, NativeMode::On, true, ""},
  };
  for (const Case& c : cases) {
    const auto d =
        processor::decideNative(*c.layout, c.kind, c.rows, c.xDim, c.meanNodes, c.mode, c.avx2);
    // A decision is native exactly when it names no reason.
    EXPECT_EQ(d.native, std::string(c.reason).empty()) << c.reason;
    EXPECT_EQ(d.reason, c.reason);
  }
}

TEST(NativeFallback, ModeTexts) {
  EXPECT_EQ(processor::parseNativeMode("auto"), NativeMode::Auto);
  EXPECT_EQ(processor::parseNativeMode("on"), NativeMode::On);
  EXPECT_EQ(processor::parseNativeMode("off"), NativeMode::Off);
  // Only the exact lowercase words parse; case or trailing spaces give no mode.
  for (const char* bad : {"", "ON", "yes", "auto "})
    EXPECT_FALSE(processor::parseNativeMode(bad).has_value()) << bad;
}

}  // namespace
}  // namespace tessavar::testing
