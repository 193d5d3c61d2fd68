// The evaluators: construction checks and host arrays, the exact sequence of device calls of
// each evaluate, every failure message, the buffers freed after any failure, and the result
// arrays left alone when a call fails before its final copies.
#include "gpu/evaluators.h"

#include <gtest/gtest.h>

#include <ostream>

#include <stdexcept>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "project/quorvex_exception.h"

namespace tessavar {
namespace {

using Rows = std::vector<std::vector<float>>;

// A fake device with the three entry points loaded.
struct FakeKernels {
  // loadsSource true makes the fake search module images as source text, where an entry point is
  // its name followed by '(', which is why the image below lists each name with one.
  FakeDriver fake{true};
  KernelSet kernels;
  // moduleLoadData refuses to load without a live context, so one is created first; clearCalls
  // then empties the log so each test's expected list starts at its evaluator's own calls.
  FakeKernels() {
    DeviceContext context = nullptr;
    fake.ctxCreate(&context, 0, 0);
    DeviceModule module = nullptr;
    fake.moduleLoadData(&module, "quorvexerror( quorvexdelta( quorvexoptimize(");
    fake.moduleGetFunction(&kernels.quorvexerror, module, "quorvexerror");
    fake.moduleGetFunction(&kernels.quorvexdelta, module, "quorvexdelta");
    fake.moduleGetFunction(&kernels.quorvexoptimize, module, "quorvexoptimize");
    kernels.device = &fake;
    fake.clearCalls();
  }
};

// Cell (i, k) holds i·10 + k, so row 2, column 1 is 21 and a laid-out array shows which cell each
// value came from.
Rows makeRows(std::size_t count, std::size_t columns) {
  Rows rows(count, std::vector<float>(columns));
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t k = 0; k < columns; ++k) rows[i][k] = static_cast<float>(i * 10 + k);
  return rows;
}

// Returns what() of any std::exception thrown by f, or an empty string when f returns normally, so
// expected messages can be compared with EXPECT_EQ.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(Evaluators, ConstructionRefusesUnusableData) {
  FakeKernels k;
  std::vector<float> errors(4);
  struct Case {
    const char* name;
    Rows rows;
    std::vector<float> boost;
    std::uint32_t classes;
    const char* message;
  };
  // Columns must exceed the targets: with 2 targets, 2 or 1 columns leave no input column. The
  // boost array needs one value per row and target, 3·2 = 6 here, so 5 values are refused.
  const Case cases[] = {
      {"no rows", {}, {1.0f}, 1, "CudeBase:No Data"},
      {"no boost data", makeRows(3, 3), {}, 1, "CudaBase:No Boost Data"},
      {"columns equal to targets", makeRows(3, 2), std::vector<float>(6), 2,
       "OpenCLCPU:Not enough columns for number of targets"},
      {"fewer columns than targets", makeRows(3, 1), std::vector<float>(6), 2,
       "OpenCLCPU:Not enough columns for number of targets"},
      {"boost shorter than the targets", makeRows(3, 3), std::vector<float>(5), 2,
       "invalid vector subscript"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is checked against all three evaluators, which must refuse it with the same
    // message.
    EXPECT_EQ(messageOf([&] { CCudaError e(k.kernels, c.rows, c.boost, 0, c.classes, 4, 11, errors.data()); }),
              c.message);
    EXPECT_EQ(messageOf([&] { CCudaDelta e(k.kernels, c.rows, c.boost, 0, c.classes, 11, errors.data(), errors.data()); }),
              c.message);
    EXPECT_EQ(messageOf([&] { CCudaOptimizer e(k.kernels, c.rows, c.boost, 0, c.classes, 4, 11, errors.data()); }),
              c.message);
  }
  // A row shorter than the first is refused rather than read past its end.
  Rows ragged = makeRows(3, 4);
  ragged[2].resize(2);
  EXPECT_THROW(CCudaError(k.kernels, ragged, std::vector<float>(3), 0, 1, 4, 11, errors.data()),
               std::out_of_range);
}

TEST(Evaluators, HostArraysAreLaidOutForTheDevice) {
  FakeKernels k;
  const Rows rows = makeRows(3, 4);  // two inputs, two targets
  const std::vector<float> boost = {1, 2, 3, 4, 5, 6, 7};
  std::vector<float> errors(1);
  // Rows are 0..3, 10..13 and 20..23 with the last two columns as targets: hostX keeps each row's
  // two inputs in row order, hostY lists target 0 for every row and then target 1, and hostBoost
  // takes the first 3·2 = 6 of the 7 boost values.
  CCudaError e(k.kernels, rows, boost, 1, 2, 1, 11, errors.data());
  EXPECT_EQ(e.numPoints, 3u);
  EXPECT_EQ(e.xDim, 2u);
  EXPECT_EQ(e.hostX, (std::vector<float>{0, 1, 10, 11, 20, 21}));
  EXPECT_EQ(e.hostY, (std::vector<float>{2, 12, 22, 3, 13, 23}));
  EXPECT_EQ(e.hostBoost, (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST(Evaluators, ErrorEvaluationMakesTheDeviceCallsInOrder) {
  FakeKernels k;
  const Rows rows = makeRows(2500, 4);
  const std::vector<float> boost(2500);
  std::vector<float> errors(300, 7.0f);
  // two hidden outputs, one target, slot stride 11, 300 individuals
  CCudaError e(k.kernels, rows, boost, 2, 1, 300, 11, errors.data());
  // The launch handler writes i into slot i of kernel argument 5, the buffer copied back into
  // errors; errors[299] becoming 299 instead of 7 shows the copy back reached the caller's array.
  k.fake.onLaunch([](FakeDriver&, const FakeLaunch& launch) {
    float* out = argumentPointer<float>(launch, 5);
    for (int i = 0; i < 300; ++i) out[i] = static_cast<float>(i);
    return 0;
  });
  const std::vector<std::uint32_t> pop(3 * 11 * 300, 1u);
  e.evaluate(pop);
  // The population is 3·11·300 = 9900 uint32 values of 4 bytes, 39600 bytes.
  const std::string popBytes = std::to_string(4 * 3 * 11 * 300);
  // Byte counts: 2500 rows × 3 inputs × 4 = 30000 for X, 2500 × 1 target × 4 = 10000 each for Y
  // and boost, 300 × 4 = 1200 for the errors. X, Y and boost are all allocated before any is
  // copied, the grid has one block per individual, and each of the six buffers is freed once.
  const std::vector<std::string> expected = {
      "memAlloc 12",       "memcpyHtoD 12",     "memAlloc " + popBytes, "memcpyHtoD " + popBytes,
      "memAlloc 30000",    "memAlloc 10000",    "memAlloc 10000",       "memcpyHtoD 30000",
      "memcpyHtoD 10000",  "memcpyHtoD 10000",  "memAlloc 1200",        "memcpyHtoD 1200",
      "launchKernel quorvexerror 300x1x1 1024x1x1", "ctxSynchronize",     "memcpyDtoH 1200",
      "memFree",           "memFree",           "memFree",              "memFree",
      "memFree",           "memFree"};
  EXPECT_EQ(k.fake.calls(), expected);
  EXPECT_EQ(k.fake.liveAllocations(), 0u);
  EXPECT_EQ(errors[299], 299.0f);
}

TEST(Evaluators, DeltaEvaluationLaunchesOneThreadPerRow) {
  FakeKernels k;
  const Rows rows = makeRows(2500, 3);  // one input, two targets
  const std::vector<float> boost(5000);
  std::vector<float> errors(5000), values(5000);
  CCudaDelta d(k.kernels, rows, boost, 0, 2, 11, errors.data(), values.data());
  d.evaluate(std::vector<std::uint32_t>(2 * 11, 1u));
  // One thread per row: ceil(2500 / 1024) = 3 blocks of 1024 threads. Unlike the error evaluator
  // each buffer is copied right after its allocation, and the two 2500 × 2 × 4 = 20000-byte result
  // buffers both come back after the synchronize.
  const std::vector<std::string> expected = {
      "memAlloc 12",      "memcpyHtoD 12",    "memAlloc 88",      "memcpyHtoD 88",
      "memAlloc 10000",   "memcpyHtoD 10000", "memAlloc 20000",   "memcpyHtoD 20000",
      "memAlloc 20000",   "memcpyHtoD 20000", "memAlloc 20000",   "memcpyHtoD 20000",
      "memAlloc 20000",   "memcpyHtoD 20000", "launchKernel quorvexdelta 3x1x1 1024x1x1",
      "ctxSynchronize",   "memcpyDtoH 20000", "memcpyDtoH 20000", "memFree",
      "memFree",          "memFree",          "memFree",          "memFree",
      "memFree",          "memFree"};
  EXPECT_EQ(k.fake.calls(), expected);
  EXPECT_EQ(k.fake.liveAllocations(), 0u);
}

TEST(Evaluators, OptimizerUploadsOneIndividualForAllSteps) {
  FakeKernels k;
  const Rows rows = makeRows(10, 2);
  const std::vector<float> boost(10);
  std::vector<float> errors(5);
  CCudaOptimizer o(k.kernels, rows, boost, 0, 1, 5, 11, errors.data());
  o.evaluate(std::vector<std::uint32_t>(11, 1u));
  const auto& calls = k.fake.calls();
  ASSERT_GE(calls.size(), 13u);
  // Only one individual of 11 values, 44 bytes, is uploaded, yet the grid has 5 blocks, the count
  // given at construction; the launch is the thirteenth call, after the same twelve set-up calls
  // as the error evaluator.
  EXPECT_EQ(calls[2], "memAlloc 44");
  EXPECT_EQ(calls[12], "launchKernel quorvexoptimize 5x1x1 1024x1x1");
}

// Every failing step of every evaluator: the message, nothing left allocated (but the buffer
// whose own free failed), and no result written before the final copies.
struct FailureCase {
  const char* evaluator;
  FakeCall call;
  // Which occurrence of the call kind fails, counted from 1 among calls of that kind.
  int nth;
  const char* message;
};

class EvaluatorFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(EvaluatorFailures, ReportTheStepAndFreeTheBuffers) {
  const FailureCase& c = GetParam();
  FakeKernels k;
  const Rows rows = makeRows(20, 3);
  const std::vector<float> boost(40);
  std::vector<float> errors(40, 5.0f), values(40, 5.0f);
  // Each launch writes -1 into the first value of argument 5, so errors[0] moves away from 5 only
  // if a copy back completes.
  k.fake.onLaunch([](FakeDriver&, const FakeLaunch& launch) {
    argumentPointer<float>(launch, 5)[0] = -1.0f;
    return 0;
  });
  k.fake.failCall(c.call, c.nth);
  const std::vector<std::uint32_t> pop(4 * 2 * 11, 1u);
  std::string message;
  const std::string name = c.evaluator;
  if (name == "error") {
    CCudaError e(k.kernels, rows, boost, 0, 2, 4, 11, errors.data());
    message = messageOf([&] { e.evaluate(pop); });
  } else if (name == "delta") {
    CCudaDelta e(k.kernels, rows, boost, 0, 2, 11, errors.data(), values.data());
    message = messageOf([&] { e.evaluate(pop); });
  } else {
    CCudaOptimizer e(k.kernels, rows, boost, 0, 2, 4, 11, errors.data());
    message = messageOf([&] { e.evaluate(pop); });
  }
  EXPECT_EQ(message, c.message);
  // When a free fails, that buffer and only it stays allocated, so the evaluator must still free
  // the others; any other failure must leave nothing allocated.
  EXPECT_EQ(k.fake.liveAllocations(), c.call == FakeCall::MemFree ? 1u : 0u);
  // Results reach the caller only once the copies back ran: a failed free comes after them, and
  // delta's second copy back fails after its first has landed.
  const bool copiedBack = c.call == FakeCall::MemFree ||
                          (c.call == FakeCall::MemcpyDtoH && c.nth == 2);
  if (!copiedBack) {
    EXPECT_EQ(errors[0], 5.0f);
  }
}

// Frees run in the order POP, X, Y, Boost, E, then V for delta, and Settings, allocated first,
// last. The error evaluator allocates X, Y and Boost before copying them while delta copies each
// right after allocating it, so their MemAlloc and MemcpyHtoD numbers pair differently with the
// messages.
const FailureCase kFailures[] = {
    {"error", FakeCall::MemAlloc, 1, "Settings Allocation Failed"},
    {"error", FakeCall::MemcpyHtoD, 1, "Setting Copy Failed"},
    {"error", FakeCall::MemAlloc, 2, "POP Allocation Failed"},
    {"error", FakeCall::MemcpyHtoD, 2, "POP Copy Failed"},
    {"error", FakeCall::MemAlloc, 3, "X Allocation Failed"},
    {"error", FakeCall::MemAlloc, 4, "Y Allocation Failed"},
    {"error", FakeCall::MemAlloc, 5, "Boost Allocation Failed"},
    {"error", FakeCall::MemcpyHtoD, 3, "X Copy Failed"},
    {"error", FakeCall::MemcpyHtoD, 4, "Y Copy Failed"},
    {"error", FakeCall::MemcpyHtoD, 5, "Boost  Copy Failed"},
    {"error", FakeCall::MemAlloc, 6, "E Allocation Failed"},
    {"error", FakeCall::MemcpyHtoD, 6, "E Copy Failed"},
    {"error", FakeCall::LaunchKernel, 1, "cuLaunchKernel"},
    {"error", FakeCall::CtxSynchronize, 1, "cuCtxSynchronize"},
    {"error", FakeCall::MemcpyDtoH, 1, "E Copy Failed"},
    {"error", FakeCall::MemFree, 1, "POP Free Failed"},
    {"error", FakeCall::MemFree, 2, "X Free Failed"},
    {"error", FakeCall::MemFree, 3, "Y Free Failed"},
    {"error", FakeCall::MemFree, 4, "Boost Free Failed"},
    {"error", FakeCall::MemFree, 5, "E Free Failed"},
    {"error", FakeCall::MemFree, 6, "Settings Free Failed"},
    {"delta", FakeCall::MemAlloc, 1, "Settings Allocation Failed"},
    {"delta", FakeCall::MemcpyHtoD, 1, "Setting Copy Failed"},
    {"delta", FakeCall::MemAlloc, 2, "POP Allocation Failed"},
    {"delta", FakeCall::MemcpyHtoD, 2, "POP Copy Failed"},
    {"delta", FakeCall::MemAlloc, 3, "X Allocation Failed"},
    {"delta", FakeCall::MemcpyHtoD, 3, "X Copy Failed"},
    {"delta", FakeCall::MemAlloc, 4, "Y Allocation Failed"},
    {"delta", FakeCall::MemcpyHtoD, 4, "Y Copy Failed"},
    {"delta", FakeCall::MemAlloc, 5, "Boost Allocation Failed"},
    {"delta", FakeCall::MemcpyHtoD, 5, "Boost  Copy Failed"},
    {"delta", FakeCall::MemAlloc, 6, "E Allocation Failed"},
    {"delta", FakeCall::MemcpyHtoD, 6, "E Copy Failed"},
    {"delta", FakeCall::MemAlloc, 7, "V Allocation Failed"},
    {"delta", FakeCall::MemcpyHtoD, 7, "V Copy Failed"},
    {"delta", FakeCall::LaunchKernel, 1, "cuLaunchKernel"},
    {"delta", FakeCall::CtxSynchronize, 1, "cuCtxSynchronize"},
    {"delta", FakeCall::MemcpyDtoH, 1, "E Copy Failed"},
    {"delta", FakeCall::MemcpyDtoH, 2, "V Copy Failed"},
    {"delta", FakeCall::MemFree, 1, "POP Free Failed"},
    {"delta", FakeCall::MemFree, 2, "X Free Failed"},
    {"delta", FakeCall::MemFree, 3, "Y Free Failed"},
    {"delta", FakeCall::MemFree, 4, "Boost Free Failed"},
    {"delta", FakeCall::MemFree, 5, "E Free Failed"},
    {"delta", FakeCall::MemFree, 6, "V Free Failed"},
    {"delta", FakeCall::MemFree, 7, "Settings Free Failed"},
    {"optimizer", FakeCall::MemAlloc, 2, "POP Allocation Failed"},
    {"optimizer", FakeCall::MemcpyHtoD, 5, "Boost  Copy Failed"},
    {"optimizer", FakeCall::LaunchKernel, 1, "cuLaunchKernel"},
    {"optimizer", FakeCall::MemcpyDtoH, 1, "E Copy Failed"},
    {"optimizer", FakeCall::MemFree, 6, "Settings Free Failed"},
};

// Shown in test listings instead of the bytes of the case.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.evaluator << " call " << c.nth << ": " << c.message; }

// Test names join evaluator, call and occurrence, such as error_memAlloc_1, which is unique within
// the table.
INSTANTIATE_TEST_SUITE_P(EveryStep, EvaluatorFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) {
                           return std::string(info.param.evaluator) + "_" +
                                  fakeCallName(info.param.call) + "_" +
                                  std::to_string(info.param.nth);
                         });

// A default KernelSet still constructs; evaluate then fails at its first step, the settings
// allocation, with that step's message.
TEST(Evaluators, WithoutADeviceTheFirstStepFails) {
  KernelSet none;
  std::vector<float> errors(1);
  CCudaError e(none, makeRows(2, 2), {0.0f, 0.0f}, 0, 1, 1, 11, errors.data());
  EXPECT_EQ(messageOf([&] { e.evaluate(std::vector<std::uint32_t>(11, 1u)); }),
            "Settings Allocation Failed");
}

}  // namespace
}  // namespace tessavar
