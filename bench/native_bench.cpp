// The native path of quorvexerror against the interpreter, side by side: each round runs the same
// generation on both paths, one after the other, so that other load on the machine hits both
// alike. Counters: the median rates of each path over the rounds (wall clock, and per second of
// processor time times the threads, as evaluator_bench's nodes_per_busy_second), the median ratio
// native / interpreter and its spread (lowest and highest round). A node evaluation is one node
// (leaves included) applied to one row.
//
// BM_compile: the code generation of a whole generation on one thread, per program and per node,
// metric stage included.
// Arguments: population, largest program size, rows, function set (0: + - * /; 2: and sin exp
// log), threads.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "engine/output_evolver.h"
#include "gpu/evaluators.h"
#include "gpu/kernel_source.h"
#include "gpu/native_codegen.h"
#include "gpu/native_engine.h"
#include "gpu/processor_device.h"
#include "gpu/processor_module.h"
#include "project/metric.h"
#include "project/random_source.h"

namespace {

using namespace tessavar;

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Random programs as the engine draws them (OutputEvolver's initial population).
OutputEvolver makeEvolver(int functionSet, int maxSize, std::uint32_t inputs) {
  EvolverSettings s;
  s.minProgramSize = 1;
  s.maxProgramSize = maxSize;
  s.binaryFunctions = 0xF;
  if (functionSet == 2) s.unaryFunctions = (1u << 16) | (1u << 11) | (1u << 8);  // sin exp log
  OutputEvolver evolver(s);
  std::vector<std::string> names;
  for (std::uint32_t k = 0; k < inputs; ++k) {
    std::string name = "x";
    name += std::to_string(k);
    names.push_back(name);
  }
  evolver.buildFunctionTable(-1, {}, names, {});
  return evolver;
}

struct Setup {
  std::string source;
  std::vector<std::uint32_t> pop;
  double nodes = 0;  // over the population
  std::size_t stride = 0;
};

constexpr std::uint32_t kInputs = 5;

Setup makeSetup(std::uint32_t popSize, int maxSize, int functionSet, Generator& g) {
  const OutputEvolver evolver = makeEvolver(functionSet, maxSize, kInputs);
  Setup s;
  const std::string core =
      interpreterCore(evolver.flatNodes(), evolver.noUnary(), evolver.records());
  const std::string text =
      prepareKernelText(storedKernelText(false), formatWeights({1.0f}), false, 0, false, false, 1);
  s.source = assembleKernelSource(LEAST_SQUARE_ERROR, maxSize + 1, 0, 1, 1.0f, core, text);
  s.stride = static_cast<std::size_t>(maxSize) + 1;
  s.pop.resize(popSize * s.stride);
  evolver.initPopulation(s.pop.data(), popSize, g);
  for (std::uint32_t i = 0; i < popSize; ++i) s.nodes += s.pop[i * s.stride];
  return s;
}

void BM_sideBySide(benchmark::State& state) {
  const auto popSize = static_cast<std::uint32_t>(state.range(0));
  const int maxSize = static_cast<int>(state.range(1));
  const auto rowCount = static_cast<std::size_t>(state.range(2));
  const int functionSet = static_cast<int>(state.range(3));
  const int threads = static_cast<int>(state.range(4));

  Generator g(4242u);
  const Setup s = makeSetup(popSize, maxSize, functionSet, g);
  ProcessorDevice device(threads);
  DeviceModule module = nullptr;
  KernelSet kernels;
  if (device.moduleLoadData(&module, s.source.c_str()) != 0 ||
      device.moduleGetFunction(&kernels.quorvexerror, module, "quorvexerror") != 0) {
    state.SkipWithError("module did not load");
    return;
  }
  kernels.device = &device;
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  std::vector<std::vector<float>> rows(rowCount);
  for (auto& row : rows)
    for (std::uint32_t k = 0; k <= kInputs; ++k) row.push_back(value(g));
  const std::vector<float> boost(rowCount, 0.0f);
  std::vector<float> errors(popSize);
  CCudaError evaluator(kernels, rows, boost, 0, 1, popSize, static_cast<std::uint32_t>(s.stride),
                       errors.data());

  const processor::NativeMode saved = processor::nativeMode();
  const double evaluations = s.nodes * static_cast<double>(rowCount);
  std::vector<double> wall[2], busy[2], ratio;
  auto timed = [&](processor::NativeMode mode, int path) {
    processor::setNativeMode(mode);
    const double w0 = wallSeconds();
    const double c0 = processSeconds();
    evaluator.evaluate(s.pop);
    const double c = processSeconds() - c0;
    const double w = wallSeconds() - w0;
    wall[path].push_back(evaluations / w);
    busy[path].push_back(evaluations * threads / c);
    benchmark::DoNotOptimize(errors.data());
    return w;
  };
  for (auto _ : state) {
    // Alternate which path goes first, so neither always meets a warmer machine.
    const bool nativeFirst = ratio.size() % 2 == 1;
    double wInterp, wNative;
    if (nativeFirst) {
      wNative = timed(processor::NativeMode::On, 1);
      wInterp = timed(processor::NativeMode::Off, 0);
    } else {
      wInterp = timed(processor::NativeMode::Off, 0);
      wNative = timed(processor::NativeMode::On, 1);
    }
    ratio.push_back(wInterp / wNative);
  }
  processor::setNativeMode(saved);
  state.counters["interp_nodes_per_second"] = median(wall[0]);
  state.counters["native_nodes_per_second"] = median(wall[1]);
  state.counters["interp_nodes_per_busy_second"] = median(busy[0]);
  state.counters["native_nodes_per_busy_second"] = median(busy[1]);
  state.counters["ratio"] = median(ratio);
  state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
  state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
  state.counters["mean_nodes"] = s.nodes / popSize;
  state.SetLabel(functionSet == 0 ? "+-*/" : "+-*/ sin exp log");
  module = nullptr;
}

// Code generation of a whole generation, one thread.
void BM_compile(benchmark::State& state) {
  const auto popSize = static_cast<std::uint32_t>(state.range(0));
  const int maxSize = static_cast<int>(state.range(1));
  const int functionSet = static_cast<int>(state.range(3));
  Generator g(4242u);
  const Setup s = makeSetup(popSize, maxSize, functionSet, g);
  std::string error;
  const auto layout = processor::parseModuleSource(s.source, &error);
  if (!layout) {
    state.SkipWithError(error.c_str());
    return;
  }
  processor::NativeCompiler compiler(processor::nativeCodeBound(*layout));
  const processor::NativeShape shape{kInputs, 100096, 0};
  const processor::NativeMetric metric{LEAST_SQUARE_ERROR, 1.0f, 1.0f, layout->maxFloat};
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < popSize; ++i) {
      compiler.reset();
      const std::uint32_t* slot = s.pop.data() + i * s.stride;
      benchmark::DoNotOptimize(compiler.compile(*layout, shape, slot + 1, slot[0], false, &metric));
    }
  }
  const double generations = static_cast<double>(state.iterations());
  state.counters["us_per_program"] = benchmark::Counter(
      popSize * generations * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns_per_node"] = benchmark::Counter(
      s.nodes * generations * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["mean_nodes"] = s.nodes / popSize;
}

void sideBySideCases(benchmark::internal::Benchmark* b) {
  for (int set : {0, 2})
    for (int threads : {1, 2})
      for (int rows : {10000, 100000})
        for (int size : {10, 50}) b->Args({1024, size, rows, set, threads});
}

// Where native code starts to win: small data, the generation's compile time included.
void breakEvenCases(benchmark::internal::Benchmark* b) {
  for (int rows : {500, 1000, 2000, 4000, 8000, 16000})
    for (int size : {10, 50}) b->Args({1024, size, rows, 0, 2});
}

BENCHMARK(BM_sideBySide)
    ->Apply(sideBySideCases)
    ->ArgNames({"pop", "size", "rows", "set", "threads"})
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_sideBySide)
    ->Name("BM_breakEven")
    ->Apply(breakEvenCases)
    ->ArgNames({"pop", "size", "rows", "set", "threads"})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_compile)
    ->ArgsProduct({{1024}, {10, 50}, {0}, {0, 2}})
    ->ArgNames({"pop", "size", "rows", "set"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
