// The processor backend as a device: memory and module calls, launches it refuses, compilation
// through it, and the kernels' results on hand-made programs whose scores are known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "gpu/device_selection.h"
#include "gpu/evaluators.h"
#include "gpu/kernel_compiler.h"
#include "project/quorvex_exception.h"
#include "processor_test_support.h"

namespace tessavar::testing {
namespace {

// The score a non-finite row receives; delta writes exactly this value, and the error checks
// compare means against fractions of it.
constexpr float kMaxFloat = 3.40282e38f;
// Nodes per program; a slot adds one word for the count.
constexpr int kTree = 6;
constexpr std::uint32_t kStride = kTree + 1;

// Arithmetic table: 0 ephemeral, 1 class, 2 add, 3 sub, 4 mul, 5 div.
const Node kAdd = makeNode(2, 2), kSub = makeNode(2, 3), kMul = makeNode(2, 4),
           kDiv = makeNode(2, 5);
// var(v) is variable v; integer(v) is a zeroth node of table entry 1 carrying v, which the tests
// read as the constant v (integer(2) doubles x1 in the hidden-output test).
Node var(std::uint32_t v) { return variableNode(v); }
Node integer(std::uint32_t v) { return makeNode(0, 1, v); }

// Sets the four lowest binary bits, giving the add, sub, mul and div entries listed above; the
// complex table has other entries.
FunctionTableSettings arithmetic(bool complex = false) {
  FunctionTableSettings s;
  s.binaryFunctions = 0xF;
  s.useComplex = complex;
  return s;
}

// One individual: a slot per program, each count-prefixed.
std::vector<std::uint32_t> individual(std::initializer_list<std::vector<Node>> programs) {
  // Programs are in prefix order, and each must have at most kTree nodes to fit its slot; unused
  // words stay zero.
  std::vector<std::uint32_t> words;
  for (const auto& p : programs) {
    std::vector<std::uint32_t> slot(kStride, 0);
    slot[0] = static_cast<std::uint32_t>(p.size());
    std::copy(p.begin(), p.end(), slot.begin() + 1);
    words.insert(words.end(), slot.begin(), slot.end());
  }
  return words;
}

// Defaults: metric 1 (mean absolute error in the tests below), one target, rate 1, and one weight
// of 1 per target when weights is empty.
struct KernelSetup {
  std::int32_t metric = 1;
  int hidden = 0;
  int classes = 1;
  bool complex = false;
  bool softmax = false;
  bool normalize = false;
  float learningRate = 1.0f;
  std::int32_t nanValue = 0;
  std::vector<float> weights;
};

LoadedModule load(const KernelSetup& s, int threads = 2) {
  const TestTable t = makeTable(arithmetic(s.complex));
  std::vector<float> w = s.weights;
  if (w.empty()) w.assign(static_cast<std::size_t>(s.classes), 1.0f);
  return loadModule(completeSource(t, s.metric, s.hidden, s.classes, kTree, s.learningRate,
                                   s.complex, s.nanValue, s.softmax, s.normalize, w),
                    threads);
}

// Scores a population with the error kernel; boost defaults to zeros, one per row and target, and
// unwritten scores stay -1.
std::vector<float> errorsOf(LoadedModule& m, const KernelSetup& s, const std::vector<std::vector<float>>& rows,
                            const std::vector<std::uint32_t>& pop, std::uint32_t popSize,
                            std::vector<float> boost = {}) {
  if (boost.empty()) boost.assign(rows.size() * static_cast<std::size_t>(s.classes), 0.0f);
  std::vector<float> e(popSize, -1.0f);
  CCudaError error(m.kernels, rows, boost, static_cast<std::uint32_t>(s.hidden),
                   static_cast<std::uint32_t>(s.classes), popSize, kStride, e.data());
  error.evaluate(pop);
  return e;
}

TEST(ProcessorDevice, MemoryCallsCheckTheirBuffers) {
  ProcessorDevice d(1);
  DevicePtr p = 0;
  ASSERT_EQ(d.memAlloc(&p, 16), 0);
  const float in[4] = {1, 2, 3, 4};
  float out[4] = {};
  EXPECT_EQ(d.memcpyHtoD(p, in, 16), 0);
  // Offset 8 bytes is the third float, so out[0] becomes 3; 16 + 4 bytes and 12 + 8 bytes both run
  // past the 16-byte buffer.
  EXPECT_EQ(d.memcpyDtoH(out, p + 8, 8), 0);  // inside the buffer
  EXPECT_EQ(out[0], 3.0f);
  EXPECT_NE(d.memcpyHtoD(p, in, 20), 0);      // past its end
  EXPECT_NE(d.memcpyDtoH(out, p + 12, 8), 0);
  EXPECT_NE(d.memcpyDtoH(out, 12345, 4), 0);  // no buffer at all
  EXPECT_EQ(d.memFree(p), 0);
  EXPECT_NE(d.memFree(p), 0);  // twice
  EXPECT_EQ(d.describe(), "Processor (1 thread)");
  // More threads than the processor has are not granted.
  const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(ProcessorDevice(hardware + 1).threads(), hardware);
}

TEST(ProcessorDevice, CompilationLoadsTheSourceOrNamesTheFailedStep) {
  const TestTable t = makeTable(arithmetic());
  const std::string good = completeSource(t, 2, 0, 1, kTree, 1.0f, false, 0, false, false, {1.0f});
  ProcessorDevice d(1);
  {
    KernelSet k;
    k.device = &d;
    DeviceContext context = nullptr;
    DeviceModule module = nullptr;
    // Compiles the unmodified source through the processor device, which must yield all three
    // kernels and then release module and context.
    compileKernels(k, &context, &module, 0, good);
    EXPECT_NE(k.quorvexerror, nullptr);
    EXPECT_NE(k.quorvexdelta, nullptr);
    EXPECT_NE(k.quorvexoptimize, nullptr);
    EXPECT_EQ(d.moduleUnload(module), 0);
    EXPECT_EQ(d.ctxDestroy(context), 0);
  }
  // Each case replaces the first occurrence of from with to in the good source and gives the step
  // name the exception must carry.
  struct Broken {
    const char* what;
    std::string from, to;
    const char* message;
  };
  // The first two changes fail when the module is loaded, the renamed kernel only when it is
  // looked up.
  const Broken cases[] = {
      {"an expression no table has", "(ARG(0) + ARG(1))", "(ARG(0) + ARG(1) + 1.0f)",
       "cuModuleLoadDataEx"},
      {"an unknown metric", "#define LEAST_SQUARE_ERROR", "#define SOME_ERROR",
       "cuModuleLoadDataEx"},
      {"a missing entry point", "quorvexdelta(", "quorvexdeltas(", "cuModuleGetFunction"},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.what);
    std::string source = good;
    const std::size_t at = source.find(c.from);
    ASSERT_NE(at, std::string::npos);
    source.replace(at, c.from.size(), c.to);
    KernelSet k;
    k.device = &d;
    DeviceContext context = nullptr;
    DeviceModule module = nullptr;
    try {
      compileKernels(k, &context, &module, 0, source);
      ADD_FAILURE() << "compiled";
    } catch (const quorvexexception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // Compilation may have created a module or context before throwing, so each is released here.
    if (module != nullptr) d.moduleUnload(module);
    if (context != nullptr) d.ctxDestroy(context);
  }
}

TEST(ProcessorDevice, LaunchesTheKernelsCannotServeAreRefused) {
  LoadedModule m = load(KernelSetup{});
  ProcessorDevice& d = *m.device;
  DevicePtr buffers[6] = {};
  // Each buffer is only 64 bytes, so the counts in this header cannot be served.
  const std::uint32_t settings[3] = {4, 100, 1};  // 4 individuals, 100 rows: far more than given
  for (DevicePtr& p : buffers) ASSERT_EQ(d.memAlloc(&p, 64), 0);
  ASSERT_EQ(d.memcpyHtoD(buffers[0], settings, 12), 0);
  void* params[6];
  // Launch parameters are pointers to the values, here to the device pointers.
  for (int i = 0; i < 6; ++i) params[i] = &buffers[i];
  // A 1024-thread block reports kLaunchFailed; 512 threads and an unknown kernel handle are
  // refused with some nonzero code.
  EXPECT_EQ(d.launchKernel(m.kernels.quorvexerror, 4, 1, 1, 1024, 1, 1, 0, nullptr, params, nullptr),
            ProcessorDevice::kLaunchFailed);
  EXPECT_NE(d.launchKernel(m.kernels.quorvexerror, 4, 1, 1, 512, 1, 1, 0, nullptr, params, nullptr),
            0);
  int unknown = 0;
  EXPECT_NE(d.launchKernel(&unknown, 4, 1, 1, 1024, 1, 1, 0, nullptr, params, nullptr), 0);
  for (DevicePtr p : buffers) d.memFree(p);
}

TEST(ProcessorKernels, NonFiniteRowsAndZeroTargets) {
  // x0 / x1; the second row divides by zero.
  const std::vector<std::vector<float>> rows = {{1, 2, 0.5f}, {1, 0, 0.0f}, {3, 1, 0.0f}};
  const auto pop = individual({{kDiv, var(0), var(1)}});
  {
    KernelSetup s;
    LoadedModule m = load(s);
    // One infinite row among three still pulls the mean to at least a third of kMaxFloat.
    const float e = errorsOf(m, s, rows, pop, 1)[0];
    EXPECT_GE(e, kMaxFloat / 3.0f);
  }
  {
    // MSPE: rows whose target is 0 contribute 0. Row 0: ((0.5 - 0.5) / 0.5)^2 = 0, so 0 overall;
    // x0 - x1 instead gives row 0 ((-1 - 0.5) / 0.5)^2 = 9.
    KernelSetup s;
    s.metric = 4;
    LoadedModule m = load(s);
    // Row 1 becomes 5, 1 so nothing divides by zero.
    const std::vector<std::vector<float>> finite = {{1, 2, 0.5f}, {5, 1, 0.0f}, {3, 1, 0.0f}};
    EXPECT_EQ(errorsOf(m, s, finite, pop, 1)[0], 0.0f);
    // Row 0 of x0 - x1 gives 9, and the zero-target rows still count in the mean, so 9 / 3 = 3.
    EXPECT_EQ(errorsOf(m, s, finite, individual({{kSub, var(0), var(1)}}), 1)[0], 3.0f);
  }
}

TEST(ProcessorKernels, DeltaWritesMaxFloatForNonFiniteRows) {
  KernelSetup s;
  s.classes = 2;
  LoadedModule m = load(s);
  const std::vector<std::vector<float>> rows = {{1, 0, 7, 8}, {1, 2, 7, 8}};
  // Rows are x0, x1, target 0, target 1; target 0 is x0 / x1 and target 1 is x0.
  const auto one = individual({{kDiv, var(0), var(1)}, {var(0)}});
  std::vector<float> e(4), v(4), boost(4, 0.0f);
  CCudaDelta delta(m.kernels, rows, boost, 0, 2, kStride, e.data(), v.data());
  delta.evaluate(one);
  // row 0 is dodgy for both targets; row 1: outputs 0.5 and 1
  EXPECT_EQ(e, (std::vector<float>{kMaxFloat, 0.5f - 7.0f, kMaxFloat, 1.0f - 8.0f}));
  EXPECT_EQ(v, (std::vector<float>{kMaxFloat, 0.5f, kMaxFloat, 1.0f}));
}

TEST(ProcessorKernels, SoftmaxPredictionsArePositiveAndSumToOne) {
  KernelSetup s;
  s.metric = 256;
  s.classes = 3;
  s.softmax = true;
  s.normalize = true;
  LoadedModule m = load(s);
  std::mt19937 g(11);
  const auto rows = randomRows(50, 2, 3, true, g);
  const auto one = individual({{kMul, var(0), var(1)}, {var(1)}, {kSub, var(0), integer(2)}});
  std::vector<float> e(150), v(150), boost(150, 0.1f);
  CCudaDelta delta(m.kernels, rows, boost, 0, 3, kStride, e.data(), v.data());
  delta.evaluate(one);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    float sum = 0;
    for (std::size_t t = 0; t < 3; ++t) {
      // Adding the target back to the residual gives the prediction, stored at r + 50 * t.
      const float prediction = e[r + 50 * t] + rows[r][2 + t];
      EXPECT_GT(prediction, 0.0f);
      sum += prediction;
    }
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
  }
}

TEST(ProcessorKernels, OptimizerSweepsTheLearningRate) {
  // MAE of lr * x0 against target 0 is lr * mean|x0| = lr * 1.5 (exact in binary).
  for (float rate : {1.0f, 0.5f}) {
    KernelSetup s;
    s.learningRate = rate;
    LoadedModule m = load(s);
    const std::vector<std::vector<float>> rows = {{1, 0}, {2, 0}};
    const auto one = individual({{var(0)}});
    std::vector<float> sweep(5), boost(2, 0.0f);
    CCudaOptimizer optimizer(m.kernels, rows, boost, 0, 1, 5, kStride, sweep.data());
    optimizer.evaluate(one);
    // The five steps run the rate down to zero in equal parts: rate * (1 - k / 4) * 1.5 for k =
    // 0..4, e.g. 1.125 * rate at k = 1.
    EXPECT_EQ(sweep, (std::vector<float>{1.5f * rate, 1.125f * rate, 0.75f * rate,
                                         0.375f * rate, 0.0f}));
    // One step is the full rate.
    std::vector<float> single(1);
    CCudaOptimizer full(m.kernels, rows, boost, 0, 1, 1, kStride, single.data());
    full.evaluate(one);
    EXPECT_EQ(single[0], 1.5f * rate);
  }
}

TEST(ProcessorKernels, TargetVariablesReadHiddenOutputs) {
  // hidden 0 = x1 * 2, hidden 1 = x0; the target program's variable 0 is hidden output 0,
  // not input column 0.
  KernelSetup s;
  s.hidden = 2;
  s.metric = 1;
  LoadedModule m = load(s);
  // Rows are x0, x1, target; hidden 0 is 2 and 6, equal to the targets, so residuals are 0,
  // whereas reading input column 0 would give 5 and 7.
  const std::vector<std::vector<float>> rows = {{5, 1, 2}, {7, 3, 6}};
  const auto one = individual({{kMul, var(1), integer(2)}, {var(0)}, {var(0)}});
  std::vector<float> e(2), v(2), boost(2, 0.0f);
  CCudaDelta delta(m.kernels, rows, boost, 2, 1, kStride, e.data(), v.data());
  delta.evaluate(one);
  EXPECT_EQ(v, (std::vector<float>{2, 6}));
  EXPECT_EQ(e, (std::vector<float>{0, 0}));
}

TEST(ProcessorKernels, ComplexMissingValuesEnterAsTheImaginaryUnit) {
  // x0 * x0: 999 is missing, so i * i = -1; 3 gives 9.
  KernelSetup s;
  s.complex = true;
  s.nanValue = 999;
  LoadedModule m = load(s);
  const std::vector<std::vector<float>> rows = {{999, 0}, {3, 0}};
  std::vector<float> e(2), v(2), boost(2, 0.0f);
  CCudaDelta delta(m.kernels, rows, boost, 0, 1, kStride, e.data(), v.data());
  // complex table: 0 ephemeral, 1 class, 2 conjugate, 3 swap, 4 add, 5 sub, 6 mul
  delta.evaluate(individual({{makeNode(2, 6), var(0), var(0)}}));
  EXPECT_EQ(v, (std::vector<float>{-1, 9}));
}

TEST(ProcessorKernels, ConstantSubtreesScoreAsEvaluatedInEveryRow) {
  // Over several batches of rows: a constant factor, a constant division by zero (every row
  // non-finite), a program that is constant as a whole, and constants beside hidden outputs,
  // which change from row to row.
  std::vector<std::vector<float>> rows;
  // x0 = r % 13 - 6 covers -6..6 and x1 = r % 5; targets are 0, so each score is a mean of
  // absolute outputs.
  for (int r = 0; r < 700; ++r)
    rows.push_back({static_cast<float>(r % 13) - 6.0f, static_cast<float>(r % 5), 0.0f});
  const float n = static_cast<float>(rows.size());
  KernelSetup s;
  LoadedModule m = load(s);
  std::vector<std::uint32_t> pop;
  // Programs in prefix order: x0 * (2 + 1), x0 + 3 / 0 and 7 - 2.
  for (const auto& p : {individual({{kMul, var(0), kAdd, integer(2), integer(1)}}),
                        individual({{kAdd, var(0), kDiv, integer(3), integer(0)}}),
                        individual({{kSub, integer(7), integer(2)}})})
    pop.insert(pop.end(), p.begin(), p.end());
  const auto e = errorsOf(m, s, rows, pop, 3);
  float sum = 0;  // |3 x0|: x0 runs over -6..6
  for (const auto& row : rows) sum += std::fabs(3.0f * row[0]);
  // The expectation sums in float in row order, and the kernel's mean must match it to the bit.
  EXPECT_EQ(e[0], sum / n);
  EXPECT_GE(e[1], kMaxFloat / n);
  // 7 - 2 = 5 in every row against target 0, so the mean is exactly 5.
  EXPECT_EQ(e[2], 5.0f);

  // hidden 0 = x1 * (2 + 1); the target is hidden 0 * (2 * 2)
  KernelSetup h;
  h.hidden = 1;
  LoadedModule hm = load(h);
  const auto one = individual(
      {{kMul, var(1), kAdd, integer(2), integer(1)}, {kMul, var(0), kMul, integer(2), integer(2)}});
  std::vector<float> ev(rows.size()), v(rows.size()), boost(rows.size(), 0.0f);
  CCudaDelta delta(hm.kernels, rows, boost, 1, 1, kStride, ev.data(), v.data());
  delta.evaluate(one);
  // x1 * 3 * 4 = 12 * x1 in every row; the ASSERT stops at the first wrong row.
  for (std::size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(v[r], 12.0f * rows[r][1]) << r;
}

TEST(ProcessorKernels, MalformedProgramsScoreAsNonFinite) {
  KernelSetup s;
  LoadedModule m = load(s);
  const std::vector<std::vector<float>> rows = {{1, 0}, {2, 0}};
  std::vector<std::uint32_t> pop;
  for (const auto& p : {individual({{}}),                       // no nodes
                        individual({{kAdd, var(0)}}),           // an operand short
                        individual({{var(0)}})}) {              // fine
    pop.insert(pop.end(), p.begin(), p.end());
  }
  auto tooLong = individual({{var(0)}});
  // The count word claims 7 nodes while the slot holds only 6.
  tooLong[0] = kTree + 1;  // more nodes than a slot holds
  pop.insert(pop.end(), tooLong.begin(), tooLong.end());
  const auto e = errorsOf(m, s, rows, pop, 4);
  EXPECT_GE(e[0], kMaxFloat / 2);
  EXPECT_GE(e[1], kMaxFloat / 2);
  // The valid program x0 scores the mean of |1| and |2|, 1.5.
  EXPECT_EQ(e[2], 1.5f);
  EXPECT_GE(e[3], kMaxFloat / 2);
}

TEST(ProcessorKernels, ScoresDoNotDependOnTheThreadCount) {
  KernelSetup s;
  s.metric = 2;
  std::mt19937 g(5);
  const TestTable t = makeTable(arithmetic());
  const auto rows = randomRows(3000, 3, 1, false, g);
  // Populations of 1, 3 and 40 individuals, fewer than, equal to and more than the three threads;
  // all draw from the same generator, so each is different.
  for (std::uint32_t popSize : {1u, 3u, 40u}) {
    const auto pop = randomPopulation(t, static_cast<int>(popSize), 0, 1, kTree, 3, g);
    LoadedModule one = load(s, 1), three = load(s, 3);
    const auto a = errorsOf(one, s, rows, pop, popSize);
    const auto b = errorsOf(three, s, rows, pop, popSize);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
  }
}

TEST(DeviceSelection, WithoutADriverTheProcessorScores) {
  // The thread count is shared, so it is saved and put back at the end.
  const int saved = processorThreads();
  setProcessorThreads(3);
  DeviceChoice choice = chooseDevice(0);
  ASSERT_NE(choice.device, nullptr);
  // chooseDevice(0) may find a real device, and threads are capped at the hardware count, so the
  // three-thread line is checked only when both allow it.
  if (choice.isProcessor && std::thread::hardware_concurrency() >= 3) {
    EXPECT_EQ(choice.logLine, "Device: Processor (3 threads)");
  }
  setProcessorThreads(1);
  // With -1 the test expects the processor, reported with the singular "thread".
  EXPECT_EQ(chooseDevice(-1).logLine, "Device: Processor (1 thread)");
  setProcessorThreads(saved);
}

}  // namespace
}  // namespace tessavar::testing
