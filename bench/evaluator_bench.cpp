// Node evaluations per second of quorvexerror on the processor backend, and this machine's bound
// for the method: an element-wise binary operation over 128-float columns held in L1, on the
// same threads. A node evaluation is one node (leaves included) applied to one row.
//
// Counters per case: nodes_per_second (wall clock); nodes_per_busy_second, the rate per second
// of processor time times the threads (what an otherwise idle machine gives; equal to
// nodes_per_second there); bound_ratio = nodes_per_busy_second / the bound on as many threads,
// both taken in processor time so that other load on the machine cancels out.
// Arguments: population, largest program size, rows, function set (0: + - * /; 1: and sin cos
// exp log sqrt tanh; 2: and sin exp log), threads (0: all).
#include <benchmark/benchmark.h>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <time.h>

#include <random>
#include <thread>
#include <vector>

#include "engine/output_evolver.h"
#include "gpu/evaluators.h"
#include "gpu/kernel_source.h"
#include "gpu/processor_device.h"
#include "gpu/processor_ops.h"
#include "project/metric.h"
#include "project/random_source.h"

namespace {

using namespace tessavar;

int allThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Element operations per second of c = a + b over 128-float columns in L1, through the same
// column kernel the interpreter calls, on `threads` threads: per second of processor time
// times the threads, like nodes_per_busy_second, so the ratio holds on a busy machine too.
// Measured right before each case.
double boundFor(int threads) {
  const processor::RealKernel add =
      processor::realKernels().ops[static_cast<int>(processor::OpKind::Add)];
  constexpr int kColumns = 16;
  constexpr long kRepeats = 400000;
  tbb::task_arena arena(threads);
  const double start = processSeconds();
  arena.execute([&] {
    tbb::parallel_for(0, threads, [&](int) {
      alignas(64) static thread_local float columns[kColumns][processor::kBatch];
      for (int c = 0; c < kColumns; ++c)
        for (int j = 0; j < processor::kBatch; ++j) columns[c][j] = 0.001f * (c + j);
      for (long r = 0; r < kRepeats; ++r) {
        const int c = static_cast<int>(r % (kColumns - 2));
        add(columns[c + 2], columns[c], columns[c + 1], nullptr, 0.0f);
      }
      benchmark::DoNotOptimize(columns[0][0]);
    }, tbb::static_partitioner());
  });
  const double seconds = processSeconds() - start;
  return static_cast<double>(threads) * threads * kRepeats * processor::kBatch / seconds;
}

// Random programs as the engine draws them: OutputEvolver's initial population (sizes from 1 to
// the largest size minus one, nodes uniform over the flat node list).
OutputEvolver makeEvolver(int functionSet, int maxSize, std::uint32_t inputs) {
  EvolverSettings s;
  s.minProgramSize = 1;
  s.maxProgramSize = maxSize;
  s.binaryFunctions = 0xF;
  if (functionSet == 1)  // sin cos exp log sqrt tanh
    s.unaryFunctions = (1u << 16) | (1u << 17) | (1u << 11) | (1u << 8) | (1u << 4) | (1u << 21);
  if (functionSet == 2)  // sin exp log
    s.unaryFunctions = (1u << 16) | (1u << 11) | (1u << 8);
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

void BM_quorvexerror(benchmark::State& state) {
  const auto popSize = static_cast<std::uint32_t>(state.range(0));
  const int maxSize = static_cast<int>(state.range(1));
  const auto rowCount = static_cast<std::size_t>(state.range(2));
  const int functionSet = static_cast<int>(state.range(3));
  const int threads = state.range(4) > 0 ? static_cast<int>(state.range(4)) : allThreads();
  constexpr std::uint32_t kInputs = 5;

  Generator g(4242u);
  const OutputEvolver evolver = makeEvolver(functionSet, maxSize, kInputs);
  const std::string core =
      interpreterCore(evolver.flatNodes(), evolver.noUnary(), evolver.records());
  const std::string text = prepareKernelText(storedKernelText(false), formatWeights({1.0f}), false,
                                             0, false, false, 1);
  const std::string source =
      assembleKernelSource(LEAST_SQUARE_ERROR, maxSize + 1, 0, 1, 1.0f, core, text);

  ProcessorDevice device(threads);
  DeviceModule module = nullptr;
  KernelSet kernels;
  if (device.moduleLoadData(&module, source.c_str()) != 0 ||
      device.moduleGetFunction(&kernels.quorvexerror, module, "quorvexerror") != 0) {
    state.SkipWithError("module did not load");
    return;
  }
  kernels.device = &device;

  const std::size_t stride = static_cast<std::size_t>(maxSize) + 1;
  std::vector<std::uint32_t> pop(popSize * stride);
  evolver.initPopulation(pop.data(), popSize, g);
  double nodes = 0;
  for (std::uint32_t i = 0; i < popSize; ++i) nodes += pop[i * stride];
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  std::vector<std::vector<float>> rows(rowCount);
  for (auto& row : rows)
    for (std::uint32_t k = 0; k <= kInputs; ++k) row.push_back(value(g));
  const std::vector<float> boost(rowCount, 0.0f);
  std::vector<float> errors(popSize);
  CCudaError evaluator(kernels, rows, boost, 0, 1, popSize, static_cast<std::uint32_t>(stride),
                       errors.data());

  const double bound = boundFor(threads);
  const double cpuStart = processSeconds();
  for (auto _ : state) {
    evaluator.evaluate(pop);
    benchmark::DoNotOptimize(errors.data());
  }
  const double cpuSeconds = processSeconds() - cpuStart;
  const double evaluations = nodes * static_cast<double>(rowCount);
  state.counters["nodes_per_second"] =
      benchmark::Counter(evaluations * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  // On a shared machine: the rate per second of processor time, times the threads, i.e. what
  // the same threads would reach if nothing else ran. On an idle machine it equals
  // nodes_per_second.
  const double busyRate =
      cpuSeconds > 0 ? evaluations * static_cast<double>(state.iterations()) * threads / cpuSeconds
                     : 0.0;
  state.counters["nodes_per_busy_second"] = busyRate;
  state.counters["bound_ratio"] = busyRate / bound;
  state.counters["threads"] = threads;
  static const char* const kSets[] = {"+-*/", "+-*/ sin cos exp log sqrt tanh",
                                      "+-*/ sin exp log"};
  state.SetLabel(std::string(kSets[functionSet]) + " " + processor::realKernels().name);
  module = nullptr;
}

void cases(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 0})
    for (int set : {0, 1, 2})
      for (int rows : {1000, 10000, 100000})
        for (int size : {10, 50})
          for (int pop : {256, 1024}) b->Args({pop, size, rows, set, threads});
}

BENCHMARK(BM_quorvexerror)
    ->Apply(cases)
    ->ArgNames({"pop", "size", "rows", "set", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.3);

}  // namespace

BENCHMARK_MAIN();
